#pragma once

#include "core/json.h"
#include "platform/preference_store.h"
#include "platform/vorel_export.h"
#include "storage/backup/backup_selection.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace vorel {

// The database part of a restore: which rows of the archive's database go into the live one.
struct RestoreRowsPlan {
    QString archiveDatabase;  // empty: no rows from the archive
    QStringList chatIds;      // chats to import, none of them live yet
    bool moments = false;
    bool notebook = false;
    std::optional<QSet<QString>> notebookIds;  // nullopt: every row
};

// Everything a restore will write, worked out and checked before the first write.
struct RestorePlan {
    struct FileWrite {
        QString target;  // relative to the documents folder
        QString source;  // an unpacked file moved into place; empty: `bytes`
        QByteArray bytes;
    };
    struct PrefWrite {
        QString key;
        PrefValue value;
    };
    // Keys of one API configuration, by key field; only those the archive holds filled in.
    struct ApiKeys {
        QString configId;
        Json keys;
    };

    std::vector<FileWrite> files;
    std::vector<PrefWrite> prefs;
    std::vector<ApiKeys> apiKeys;
    std::optional<QString> momentsAccessKey;
    RestoreRowsPlan rows;
};

// What the planner needs of the live state, read on the thread that owns it.
struct RestoreInputs {
    QString unpacked;  // the unpacked archive
    Json index;        // its index.json
    RestoreOptions options;
    DetailedOptions detailed;
    QString documents;
    std::map<QString, std::optional<PrefValue>> livePrefs;  // every key the plan may write
    QSet<QString> liveChatIds;
    QHash<QString, QStringList> liveColumns;  // live table -> its columns
};

// Works out a restore from the unpacked archive and the live state. Checks every index path,
// every id that names a file, every JSON it merges and the archive's database before anything is
// written; any problem is a BackupError and nothing is planned. Runs on a worker thread.
class VOREL_EXPORT RestorePlanner final {
public:
    explicit RestorePlanner(const RestoreInputs& inputs);
    [[nodiscard]] RestorePlan plan();

    // The preference keys a restore may write (their live values go into the inputs).
    [[nodiscard]] static const QStringList& preferenceKeys();
    // The tables whose live columns the planner compares with the archive's.
    [[nodiscard]] static const QStringList& tables();

private:
    void planPreferences();
    void planRecordList(const char* category, const QString& key, bool mediaFollow);
    void planTyped(const QString& key);
    void planCustomPrompts();
    void planMoments();
    void planHomeSettings();
    void planFiles(const QString& prefix, const char* category);
    void planEventBooks();
    void planMemories();
    void planMedia();
    void planPictures();
    void planRows();

    [[nodiscard]] std::optional<Json> liveJson(const QString& key) const;
    [[nodiscard]] const Json* indexMember(const QString& key) const;
    [[nodiscard]] std::optional<Json> archivedList(const QString& key) const;
    // The file's planned or live content as JSON: nullopt when missing or unreadable.
    [[nodiscard]] std::optional<Json> currentFile(const QString& target, bool* unreadable) const;
    [[nodiscard]] QString checkedTarget(const QString& relative) const;
    void moveFile(const QString& entry);
    void mergeOrMove(const QString& entry);
    void writeJson(const QString& target, const Json& value);
    void writePref(const QString& key, PrefValue value);
    [[nodiscard]] QString source(const QString& entry) const;

    const RestoreInputs& m_in;
    RestorePlan m_plan;
    QStringList m_files;
    QSet<QString> m_targets;
    QHash<QString, Json> m_pendingJson;
    QSet<QString> m_pictures;
    // Restored role and mask records, for the pictures that follow them.
    Json m_mediaRecords = Json::array();
};

}  // namespace vorel
