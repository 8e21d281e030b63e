#include "storage/backup/backup_creator.h"

#include "storage/db/db_schema.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/backup/archive_gatherer.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/backup/backup_section.h"
#include "storage/backup/backup_work_root.h"
#include "storage/backup/zip_writer.h"
#include "storage/db/db_service.h"
#include "storage/record_files_p.h"
#include "storage/stores/app_stores.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace vorel {

namespace {

// Share of the progress bar before the archive itself is written.
constexpr double kGatherShare = 0.1;

// Older versions kept cloud credentials under these names; the archive never carries them.
bool isCloudSecret(const QString& key) {
    return key.startsWith(QLatin1String("cloud_key")) || key.startsWith(QLatin1String("e2ee_"));
}

// The archive lists its parts in this order; the database sits between the record pictures and
// the event books.
constexpr ArchivePart kPartsBeforeDatabase[] = {ArchivePart::ChatFiles, ArchivePart::Stories,
                                                ArchivePart::KnowledgeBooks, ArchivePart::Memories,
                                                ArchivePart::RecordPictures};
constexpr ArchivePart kPartsAfterDatabase[] = {ArchivePart::EventBooks, ArchivePart::MessagePictures};

// The section that keeps `key` in the preference store, if any.
BackupSection* ownerOf(const std::vector<BackupSection*>& sections, const QString& key) {
    for (BackupSection* section : sections)
        if (section->preferenceKeys().contains(key)) return section;
    return nullptr;
}

}  // namespace

BackupCreator::BackupCreator(std::shared_ptr<AppStores> stores) : m_stores(std::move(stores)) {}

QCoro::Task<Json> BackupCreator::preferencesData(std::shared_ptr<AppStores> stores, bool withSecrets) {
    PreferenceStore& prefs = stores->preferenceStore();
    const std::vector<BackupSection*> sections = stores->backupSections();
    Json out = Json::object();
    for (const QString& key : prefs.keys()) {
        if (isCloudSecret(key)) continue;
        const auto value = prefs.get(key);
        if (!value) continue;
        Json member = Json::object();
        if (const auto* text = std::get_if<QString>(&*value)) {
            // The family's own form in the archive (keys filled in or emptied).
            QString stored = *text;
            if (BackupSection* owner = ownerOf(sections, key))
                stored = co_await owner->archivedPreference(key, stored, withSecrets);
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
        // Each family's files, in the archive's order of parts: the steps are made here, from
        // what the stores hold now, and run on the worker.
        using Step = std::function<void(ArchiveGatherer&)>;
        std::vector<Step> before;
        std::vector<Step> after;
        for (const ArchivePart part : kPartsBeforeDatabase)
            for (BackupSection* section : stores->backupSections())
                if (Step step = section->gathering(part)) before.push_back(std::move(step));
        for (const ArchivePart part : kPartsAfterDatabase)
            for (BackupSection* section : stores->backupSections())
                if (Step step = section->gathering(part)) after.push_back(std::move(step));

        auto gathering = recordfiles::offThread([documents, snapshot, before, after]() {
            ArchiveGatherer gatherer(documents, snapshot);
            for (const Step& step : before) step(gatherer);
            gatherer.add(backuppaths::kDatabaseEntry, snapshot);
            for (const Step& step : after) step(gatherer);
            return std::make_shared<ArchiveGatherer::Gathered>(gatherer.take());
        });
        const std::shared_ptr<ArchiveGatherer::Gathered> gathered = co_await std::move(gathering);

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
