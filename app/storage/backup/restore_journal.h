#pragma once

#include "core/json.h"
#include "platform/preference_store.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vorel {

// The undo journal of a restore: before the first live write it records, durably, the prior
// state of every file and preference the restore will write (a hard link to each file that
// exists, the absence of each that does not, the folders it will create, each preference's value
// or absence). Rolling back puts every one of them back, whether the restore got to it or not, so
// a failed restore, or one killed and settled at the next start, leaves the state as it was.
// The journal holds no secret: a restore's keys wait in the secure store until its rows are
// committed, and go into place after.
class VOREL_EXPORT RestoreJournal final {
public:
    struct PriorPref {
        QString key;
        std::optional<PrefValue> value;
    };

    // Writes the journal into `folder` (created fresh, 0700). File work only: runs on any thread.
    // Throws BackupError (Failed).
    // `keysStaged`: the restore puts keys into the secure store before its commit, to be written
    // after it.
    static RestoreJournal write(const QString& folder, const QString& id, const QString& documents,
                                const QStringList& targets, const std::vector<PriorPref>& prefs,
                                bool keysStaged = false);
    // The journal in `folder`; nullopt when there is none (or it was never completed, in which
    // case nothing was written after it either).
    [[nodiscard]] static std::optional<RestoreJournal> load(const QString& folder);

    [[nodiscard]] const QString& id() const { return m_id; }
    // Whether the restore staged keys in the secure store (they are written after its commit).
    [[nodiscard]] bool keysStaged() const { return m_keysStaged; }

    // Puts every recorded file back and removes the folders the restore made. Any thread.
    void rollBackFiles() const;
    // Puts every recorded preference back and writes the store out. The store's thread.
    void rollBackPreferences(PreferenceStore& prefs) const;
    // Removes the journal.
    void discard() const;

private:
    RestoreJournal() = default;

    QString m_folder;
    QString m_id;
    QString m_documents;
    Json m_files = Json::array();
    Json m_dirs = Json::array();
    Json m_prefs = Json::array();
    bool m_keysStaged = false;
};

}  // namespace vorel
