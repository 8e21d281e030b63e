#include "storage/backup/backup_creator.h"

#include "storage/db/db_schema.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/backup/archive_database.h"
#include "storage/backup/backup_media.h"
#include "storage/backup/backup_work_root.h"
#include "storage/backup/zip_writer.h"
#include "storage/db/db_service.h"
#include "storage/record_files_p.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace vorel {

namespace {

const QString kApiConfigs = QStringLiteral("api_configs");
const QString kMomentsAccessKey = QStringLiteral("moments_unsplash_access_key");
constexpr qint64 kMaxScannedChatFile = qint64(64) << 20;
// Share of the progress bar before the archive itself is written.
constexpr double kGatherShare = 0.1;

// Older versions kept cloud credentials under these names; the archive never carries them.
bool isCloudSecret(const QString& key) {
    return key.startsWith(QLatin1String("cloud_key")) || key.startsWith(QLatin1String("e2ee_"));
}

struct Gathered {
    std::vector<ZipEntrySource> entries;
    Json files = Json::array();
    Json memories = Json::array();
};

class Gatherer {
public:
    explicit Gatherer(QString documents) : m_documents(std::move(documents)) {}

    Gathered take() { return std::move(m_out); }

    // Lists the entry (once in the archive) and its name (every time) in "files".
    void add(const QString& name, const QString& path) {
        m_out.files.push_back(toStd(name));
        if (m_names.contains(name)) return;
        m_names.insert(name);
        m_out.entries.push_back({name, path, {}});
    }

    // Every plain file below `folder` (links are not followed), in a stable order.
    void addTree(const QString& top) {
        const QString root = m_documents + QLatin1Char('/') + top;
        if (!QFileInfo(root).isDir()) return;
        QStringList found;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            if (!info.isFile() || info.isSymLink()) continue;
            found << path.mid(root.size() + 1);
        }
        std::sort(found.begin(), found.end());
        for (const QString& relative : found) {
            if (!BackupMedia::isRestorablePath(top + QLatin1Char('/') + relative)) continue;
            add(top + QLatin1Char('/') + relative, root + QLatin1Char('/') + relative);
            if (top == QLatin1String("chats") && relative.endsWith(QLatin1String(".json")))
                scanForPictures(root + QLatin1Char('/') + relative);
        }
    }

    void addMemories() {
        const QString folder = m_documents + QStringLiteral("/memories");
        for (const QString& path : jsonFilesIn(folder)) {
            const QString name = QFileInfo(path).fileName();
            try {
                const auto parsed = parseJson(recordfiles::read(path));
                if (!parsed) throw StorageError(QStringLiteral("not JSON"));
                Json member = Json::object();
                member["chatId"] = toStd(name.chopped(5));
                member["fileName"] = toStd(name);
                member["count"] = parsed->is_array() ? parsed->size() : 0;
                member["path"] = toStd(QStringLiteral("memories/") + name);
                add(QStringLiteral("memories/") + name, path);
                m_out.memories.push_back(std::move(member));
            } catch (const std::exception& e) {
                logLine(QStringLiteral("备份长期记忆文件失败: ") + path + QStringLiteral(", ") + errorText(e));
            }
        }
    }

    void addMedia(const QStringList& storedPaths) {
        for (const QString& stored : storedPaths) {
            const auto entry = BackupMedia::entryForBackup(stored, m_documents);
            if (entry) add(*entry, m_documents + QLatin1Char('/') + *entry);
        }
    }

    void addEventBooks() {
        for (const QString& path : jsonFilesIn(m_documents + QStringLiteral("/eventbooks")))
            add(QStringLiteral("eventbooks/") + QFileInfo(path).fileName(), path);
    }

    // The pictures messages name live only in the image cache: they travel with the chats.
    void addPictures(const QString& snapshot) {
        try {
            ArchiveDatabase db(snapshot);
            if (db.hasTable("messages"))
                for (const Json& row :
                     db.query("SELECT content FROM messages WHERE content GLOB '*rel://image_cache/*'"))
                    m_pictures.unite(BackupMedia::imageCacheNames(jsonText(row, "content")));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("备份聊天图片失败: ") + errorText(e));
        }
        QStringList names(m_pictures.begin(), m_pictures.end());
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            const QString entry = QStringLiteral("image_cache/") + name;
            if (BackupMedia::entryForBackup(QStringLiteral("rel://") + entry, m_documents) == entry)
                add(entry, m_documents + QLatin1Char('/') + entry);
        }
    }

private:
    static QStringList jsonFilesIn(const QString& folder) {
        QStringList out;
        for (const QFileInfo& info :
             QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name))
            if (info.fileName().endsWith(QLatin1String(".json")) && info.isFile()) out << info.absoluteFilePath();
        return out;
    }

    void scanForPictures(const QString& path) {
        if (QFileInfo(path).size() > kMaxScannedChatFile) return;
        try {
            m_pictures.unite(BackupMedia::imageCacheNames(QString::fromUtf8(recordfiles::read(path))));
        } catch (const std::exception&) {
        }
    }

    QString m_documents;
    Gathered m_out;
    QSet<QString> m_names;
    QSet<QString> m_pictures;
};

QStringList mediaFieldsOf(const Json& roles, const Json& masks) {
    QStringList out;
    auto take = [&out](const Json& list, std::initializer_list<const char*> fields) {
        if (!list.is_array()) return;
        for (const Json& record : list)
            for (const char* field : fields) {
                const QString value = jsonText(record, field);
                if (!value.isEmpty()) out << value;
            }
    };
    take(roles, {"avatar", "background"});
    take(masks, {"avatar"});
    return out;
}

}  // namespace

BackupCreator::BackupCreator(std::shared_ptr<AppStores> stores) : m_stores(std::move(stores)) {}

QCoro::Task<Json> BackupCreator::preferencesData(std::shared_ptr<AppStores> stores, bool withSecrets) {
    PreferenceStore& prefs = stores->preferenceStore();
    Json out = Json::object();
    for (const QString& key : prefs.keys()) {
        if (isCloudSecret(key)) continue;
        const auto value = prefs.get(key);
        if (!value) continue;
        Json member = Json::object();
        if (const auto* text = std::get_if<QString>(&*value)) {
            QString stored = *text;
            if (key == kApiConfigs) {
                // Keys live in the secure store; only a protected archive carries them, an
                // unprotected one holds every key field empty (even one an older version left).
                if (auto list = parseJson(stored); list && list->is_array()) {
                    Json configs = Json::array();
                    for (const Json& config : *list) {
                        if (withSecrets) {
                            Json filled = co_await stores->apiConfigs().withApiKeys(config);
                            configs.push_back(std::move(filled));
                        } else {
                            configs.push_back(ApiConfigStore::withoutApiKeys(config));
                        }
                    }
                    stored = dumpCompact(configs);
                }
            } else if (key == kMomentsAccessKey) {
                stored.clear();
                if (withSecrets) stored = co_await stores->preferences().getMomentsUnsplashAccessKey();
            }
            member["type"] = "String";
            member["value"] = toStd(stored);
        } else if (const auto* flag = std::get_if<bool>(&*value)) {
            member["type"] = "bool";
            member["value"] = *flag;
        } else if (const auto* integer = std::get_if<qint64>(&*value)) {
            member["type"] = "int";
            member["value"] = *integer;
        } else if (const auto* real = std::get_if<double>(&*value)) {
            member["type"] = "double";
            member["value"] = *real;
        } else {
            continue;  // lists of texts are not part of the archive
        }
        out[toStd(key)] = std::move(member);
    }
    co_return out;
}

QCoro::Task<QString> BackupCreator::createBackup(QString password, Progress progress) {
    const auto stores = m_stores;
    // Progress from the writing thread reaches the caller on its own thread.
    QObject* home = QCoreApplication::instance();
    auto report = [progress, home](double done) {
        if (!progress || !home) return;
        QMetaObject::invokeMethod(
            home, [progress, done] { progress(done); }, Qt::QueuedConnection);
    };
    try {
        co_await stores->database().database();
        const QString documents = stores->documents().path();
        const BackupWorkRoot root(documents);
        const QString work = root.freshFolder(QStringLiteral("create"));
        const ScopedFolder workGuard(work);
        logLine(QStringLiteral("开始创建备份"));

        // A consistent copy of the database through its own connection, in its queue.
        const QString whole = work + QStringLiteral("/whole.db");
        const QString snapshot = work + QStringLiteral("/vorel_chat.db");
        auto vacuum = [whole](DbHandle& db) { db.run("VACUUM INTO ?", {toStd(whole)}); };
        co_await stores->database().run(std::move(vacuum));
        BackupWorkRoot::makePrivateFile(whole);
        // The archive carries the rows, not the live file's derived search index and its triggers.
        // The index is about as large as the rows: dropped from the copy, it would leave half the
        // file free pages that every restore unpacks and checks. So the copy without it is copied
        // once more, compact, away from the person's queue.
        auto compacting = recordfiles::offThread([whole, snapshot]() {
            {
                DbHandle copy(whole);
                // A scratch file, thrown away whatever happens: no journal.
                copy.exec("PRAGMA journal_mode = OFF");
                DbSchema::dropDerivedIndexes(copy);
                copy.run("VACUUM INTO ?", {toStd(snapshot)});
            }
            QFile::remove(whole);
            return true;
        });
        co_await std::move(compacting);
        BackupWorkRoot::makePrivateFile(snapshot);
        report(kGatherShare / 2);

        const Json preferences = co_await preferencesData(stores, !password.isEmpty());
        const QStringList media = mediaFieldsOf(stores->roles().getRoleConfigs(), stores->roles().getMaskConfigs());

        auto gathering = recordfiles::offThread([documents, snapshot, media]() {
            Gatherer gatherer(documents);
            gatherer.addTree(QStringLiteral("chats"));
            gatherer.addTree(QStringLiteral("stories"));
            gatherer.addTree(QStringLiteral("vectorBook"));
            gatherer.addMemories();
            gatherer.addMedia(media);
            gatherer.add(QStringLiteral("database/vorel_chat.db"), snapshot);
            gatherer.addEventBooks();
            gatherer.addPictures(snapshot);
            return std::make_shared<Gathered>(gatherer.take());
        });
        const std::shared_ptr<Gathered> gathered = co_await std::move(gathering);

        Json index = Json::object();
        index["shared_preferences"] = preferences;
        index["files"] = gathered->files;
        index["memories"] = gathered->memories;
        gathered->entries.insert(gathered->entries.begin(),
                                 ZipEntrySource{QStringLiteral("index.json"), {}, dumpCompact(index).toUtf8()});
        report(kGatherShare);

        root.pruneArchives();
        const QString archive = root.archivesFolder() + QStringLiteral("/vorel_backup_") +
                                QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".zip");
        const QByteArray secret = password.toUtf8();
        auto writing = recordfiles::offThread([archive, gathered, secret, report]() {
            ZipWriter::write(archive, gathered->entries, secret,
                             [&report](double done) { report(kGatherShare + (1 - kGatherShare) * done); });
            return true;
        });
        co_await std::move(writing);
        logLine(QStringLiteral("备份创建完成: ") + archive);
        co_return archive;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("创建备份失败: ") + errorText(e));
        throw;
    }
}

}  // namespace vorel
