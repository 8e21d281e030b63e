#pragma once

#include "core/json.h"
#include "platform/preference_store.h"
#include "platform/vorel_export.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_selection.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace vorel {

class ArchiveDatabase;
class AttachedArchive;
class BackupSection;
class DbHandle;

// What the rows of a restore brought in, for the logs and the stores' notices.
struct RestoredRows {
    QStringList chatIds;
    int messages = 0;
    QStringList momentIds;
    std::vector<std::tuple<QString, QString, QString>> notebookEntries;  // chat id, category, key
};

// One family's rows of a restore, run inside its one transaction on the live connection (the
// database's worker thread). `attached`: the archive's database attached to the live connection,
// when a step asked for it (null otherwise).
struct RestoreRowsStep {
    bool needsAttachedArchive = false;
    std::function<void(DbHandle& live, ArchiveDatabase& archive, const AttachedArchive* attached,
                       RestoredRows& restored)>
        run;
};

// The database part of a restore: which rows of the archive's database go into the live one.
struct RestoreRowsPlan {
    QString archiveDatabase;  // empty: no rows from the archive
    std::vector<RestoreRowsStep> steps;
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

// What a committed restore wrote, handed to each section so that its store announces it.
struct RestoreOutcome {
    // Each preference written, with its value before the restore.
    std::map<QString, std::optional<PrefValue>> priorPrefs;
    QStringList files;          // documents-relative targets written
    QStringList apiKeyConfigs;  // configurations whose keys came back
    bool momentsAccessKey = false;
    RestoredRows rows;

    [[nodiscard]] bool wrote(const QString& key) const { return priorPrefs.count(key) > 0; }
    // The JSON text a written preference held before (null when it held none or cannot be read).
    [[nodiscard]] Json priorJson(const QString& key) const {
        const auto it = priorPrefs.find(key);
        if (it == priorPrefs.end() || !it->second) return Json();
        const auto* text = std::get_if<QString>(&*it->second);
        return text ? parseJson(*text).value_or(Json()) : Json();
    }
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
    // The record families' sections, in the order they plan each step.
    std::vector<const BackupSection*> sections;
};

// Works out a restore from the unpacked archive and the live state: each record family's section
// plans its part of each step through the helpers below, which check every index path, every id
// that names a file, every JSON merged and the archive's database before anything is written; any
// problem is a BackupError and nothing is planned. Runs on a worker thread.
class VOREL_EXPORT RestorePlanner final {
public:
    explicit RestorePlanner(const RestoreInputs& inputs);
    ~RestorePlanner();
    [[nodiscard]] RestorePlan plan();

    // The preference keys and live tables of every section (their live state goes into the inputs).
    [[nodiscard]] static QStringList preferenceKeys(const std::vector<const BackupSection*>& sections);
    [[nodiscard]] static QStringList tables(const std::vector<const BackupSection*>& sections);

    // ---- for the sections ----
    [[nodiscard]] const RestoreInputs& inputs() const { return m_in; }
    [[nodiscard]] bool isChosen(const char* category) const;
    // The index's "files", every one checked as a safe relative path.
    [[nodiscard]] const QStringList& indexFiles() const { return m_files; }
    [[nodiscard]] RestorePlan& result() { return m_plan; }

    // Preferences.
    // A preference member of the index (an object), or null.
    [[nodiscard]] const Json* indexMember(const QString& key) const;
    // A member's value as the type it names; nothing for an unknown type; throws for damage.
    [[nodiscard]] static std::optional<PrefValue> typedValue(const QString& key, const Json& member);
    // An archived preference holding a JSON list as text; nothing when absent or empty.
    [[nodiscard]] std::optional<Json> archivedList(const QString& key) const;
    // The live value of a key holding JSON text: nothing when unset or empty; `null` when it cannot
    // be read (it is then kept).
    [[nodiscard]] std::optional<Json> liveJson(const QString& key) const;
    void writePref(const QString& key, PrefValue value);
    // A single setting restored as the archive holds it.
    void planTyped(const QString& key);
    // A list of records with ids in the preference store, merged into the live list by id.
    struct RecordList {
        const char* category;  // the restore page's category of its item choices
        QString key;
        // The record as the preview lists it (its selection key is made of that).
        std::function<Json(const Json& item)> listedAs;
        // Readies an archived record for the live list (keys out, pictures in); may be empty.
        std::function<void(Json& item)> takeIn;
    };
    void planRecordList(const RecordList& list);

    // Files.
    [[nodiscard]] QString source(const QString& entry) const;
    [[nodiscard]] QString checkedTarget(const QString& relative) const;
    // The file's planned or live content as JSON: nothing when missing or unreadable.
    [[nodiscard]] std::optional<Json> currentFile(const QString& target, bool* unreadable) const;
    // The index's entries under the folder `prefix`, each once, in index order.
    [[nodiscard]] QStringList entriesUnder(const QString& prefix) const;
    [[nodiscard]] static Json parseArchived(const QString& path, const QString& entry);
    // How a family merges an archived JSON file into its live one (nullopt: the live file stays).
    using FileMerge = std::function<std::optional<Json>(const Json& live, const Json& incoming)>;
    // The files of the archive's `folder` whose item (`itemIdOf` their file name) is chosen in
    // `category`, each merged into its live file or copied (see mergeOrMove).
    void planFolderFiles(const QString& folder, const char* category,
                         const std::function<QString(const QString& fileName)>& itemIdOf, const FileMerge& merge);
    void moveFile(const QString& entry);
    // A JSON entry whose live file is there is merged into it by `merge`; any other entry, and
    // every entry when `merge` is empty, is copied over the live file. A live file that cannot be
    // read is kept.
    void mergeOrMove(const QString& entry, const FileMerge& merge);
    void writeJson(const QString& target, const Json& value);
    // Pictures the restored records name; each comes back once the plan is done with records.
    [[nodiscard]] QSet<QString>& pictures() { return m_pictures; }
    // Records whose pictures follow them (role and mask records, with "_role" telling which).
    [[nodiscard]] Json& pictureRecords() { return m_pictureRecords; }

    // Rows.
    // The archive's database, opened and checked at the first call (every section's tables but
    // the messages, which their one reader checks as it goes); null when the archive has none.
    [[nodiscard]] ArchiveDatabase* archiveDatabase();
    // Every column of the archive's `table` must exist live: an archive of a newer schema is not
    // guessed at.
    void checkColumns(const QString& table);
    // The archive's `table` was read whole, which checked it.
    void tableRead(const QString& table) { m_tablesRead.insert(table); }

    // The archive is damaged (`what`, shortened, says how).
    [[nodiscard]] static BackupError damaged(const QString& what);

private:
    const RestoreInputs& m_in;
    RestorePlan m_plan;
    QStringList m_files;
    QSet<QString> m_targets;
    QHash<QString, Json> m_pendingJson;
    QSet<QString> m_pictures;
    Json m_pictureRecords = Json::array();
    std::unique_ptr<ArchiveDatabase> m_db;
    bool m_dbOpened = false;
    QSet<QString> m_tablesRead;
};

}  // namespace vorel
