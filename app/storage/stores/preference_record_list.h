#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"

#include <QString>
#include <functional>

namespace vorel {

class PreferenceStore;

// One list of records with an `id` each, kept as compact JSON text under one preference key (the
// roles, the masks, the injected prompts). Every write is an edit of the list as it is stored at
// that moment: it is read, changed and written back in one step on the store's thread, with no
// wait in between, so a write made elsewhere is never undone by a copy someone read earlier.
// Each record added, changed or removed is announced by its id.
class VOREL_EXPORT PreferenceRecordList final {
public:
    // How a stored text that is not a list of objects reads: as an error (`Strict`, the records
    // are copied into text-to-text maps) or as an empty list (`Lenient`, records as stored).
    enum class Reading { Strict, Lenient };
    // Where a record that is not stored yet goes.
    enum class Place { End, Front };
    using ListEdit = std::function<bool(Json& list)>;
    using RecordEdit = std::function<bool(Json& record)>;

    // `flushEachWrite`: the preference file is written at once, and a write answers whether it
    // reached the disk.
    PreferenceRecordList(PreferenceStore& prefs, QString key, Reading reading, ChangeNotices<QString>& notices,
                         bool flushEachWrite = false);

    [[nodiscard]] const QString& key() const { return m_key; }
    // Throws StorageError for an unreadable `Strict` list.
    [[nodiscard]] Json read() const;
    // The stored record of `id`; nothing when there is none.
    [[nodiscard]] std::optional<Json> find(const QString& id) const;

    // Runs `edit` on the list as stored now and writes the result when it answers true. False when
    // nothing was written: the edit declined, or the stored text cannot be read (it is then kept
    // as it is, never replaced by an edit of nothing), or the file could not be written.
    bool edit(const ListEdit& edit);
    // Replaces the stored record of the record's id where it stands, else adds it at `place`;
    // false only when it could not be written.
    bool put(const Json& record, Place place = Place::End);
    // Runs `edit` on the stored record of `id`; false when there is none or the edit declines.
    bool editOne(const QString& id, const RecordEdit& edit);
    // Removes every record of `id`; false when there was none.
    bool remove(const QString& id);

    // Announces how the list differs from `before` (a list as it was stored earlier), for a write
    // that reached the preference store past this class (a backup restore).
    void announceSince(const Json& before);

private:
    PreferenceStore& m_prefs;
    QString m_key;
    Reading m_reading;
    ChangeNotices<QString>& m_notices;
    bool m_flush;
};

}  // namespace vorel
