/*
 * Carries event books into a backup archive, merges archived ones back into the live folder and
 * tells the store what changed. Gathering hands over the live JSON files under
 * "eventbooks/<name>", the same entry form that planning later looks for. Planning only queues
 * writes on the planner: it matches each archived book to a live file by id, then merges events or
 * adds the book. Once files are restored, announcing drops the store's parsed copies first and
 * then notes an update per book, so a listener does not get the old parse.
 */
#include "storage/stores/event_book_store_backup.h"

#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "storage/backup/archive_gatherer.h"
#include "storage/backup/backup_merge.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/record_files_p.h"
#include "storage/stores/event_book_store.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>

namespace vorel {

namespace {

// A live event book with the archived book's events merged into its own by id (the live events
// first); every other member of the live book stays.
Json mergeEventBook(Json live, const Json& incoming, BackupMerge::Counts* counts) {
    // An "events" member that is missing or not a list counts as an empty list on either side, so
    // the merge gets two lists.
    const Json liveEvents =
        live.is_object() && live.contains("events") && live["events"].is_array() ? live["events"] : Json::array();
    const Json incomingEvents = incoming.is_object() && incoming.contains("events") && incoming["events"].is_array()
                                    ? incoming["events"]
                                    : Json::array();
    if (!live.is_object()) live = Json::object();
    live["events"] = BackupMerge::mergeById(liveEvents, incomingEvents, counts);
    return live;
}

using Kind = BackupError::Kind;

const QString kEventBookFolder = QStringLiteral("eventbooks");

void planBooks(RestorePlanner& planner) {
    // Without a detailed choice `ids` is empty and each archived book is taken. Otherwise the test
    // below goes by the archived file's name, not by the id inside the book.
    const auto ids = BackupSelection::chosenIds(planner.inputs().detailed, "eventBooks");
    const QString folder = planner.source(kEventBookFolder);
    if (!QFileInfo(folder).isDir()) return;
    // The live books by id: the store names files by id, but an older file may carry another name.
    QHash<QString, QString> live;
    const QString liveFolder = planner.inputs().documents + QLatin1Char('/') + kEventBookFolder;
    if (QFileInfo(liveFolder).isDir())
        for (const QString& path : recordfiles::jsonFiles(liveFolder)) {
            // One live file that fails to read is logged and left out of the map, and the scan
            // goes on.
            try {
                const auto book = parseJson(recordfiles::read(path));
                const QString id = book ? jsonString(*book, "id") : QString();
                // When two live files carry the same id, the first one listed stays the merge
                // target.
                if (!id.isEmpty() && !live.contains(id))
                    live.insert(id, kEventBookFolder + QLatin1Char('/') + QFileInfo(path).fileName());
            } catch (const std::exception& e) {
                logLine(QStringLiteral("读取事件书文件失败: ") + errorText(e));
            }
        }
    QStringList files = recordfiles::jsonFiles(folder);
    std::sort(files.begin(), files.end());
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        if (ids && !ids->contains(BackupSelection::eventBookItemId(name))) continue;
        const QString entry = kEventBookFolder + QLatin1Char('/') + name;
        Json book = RestorePlanner::parseArchived(path, entry);
        // A damaged archive entry ends the planning with an exception, while an unreadable live
        // file further down is merely skipped.
        if (!book.is_object()) throw RestorePlanner::damaged(entry + pickText(" 不是事件书", " is not an event book"));
        QString bookId = jsonString(book, "id");
        // An archived book without an id member takes its file name, so "b1.json" becomes "b1". An
        // id that is there but gives no text is refused.
        if (bookId.isEmpty()) {
            if (jsonMember(book, "id")) throw BackupError::of(Kind::RefusedEntry, entry);
            bookId = backuppaths::lessExtension(name);
            book["id"] = toStd(bookId);
        }
        // The id becomes a file name below, so it must pass the store's name rule before a path is
        // built from it.
        if (!EventBookStore::isValidBookId(bookId)) throw BackupError::of(Kind::RefusedEntry, bookId.left(120));
        // If live file "old.json" holds id "b1", the target is "eventbooks/old.json"; without such
        // a file it is "eventbooks/b1.json".
        const QString target =
            live.value(bookId, kEventBookFolder + QLatin1Char('/') + bookId + QStringLiteral(".json"));
        bool unreadable = false;
        const auto current = planner.currentFile(planner.checkedTarget(target), &unreadable);
        if (unreadable) {
            logLine(QStringLiteral("处理事件书文件失败: ") + target + QStringLiteral(", the live book cannot be read"));
            continue;
        }
        if (current) {
            BackupMerge::Counts counts;
            const Json merged = mergeEventBook(*current, book, &counts);
            logLine(QStringLiteral("合并事件书 %1: 原有 %2, 新增 %3, 更新 %4, 合计 %5")
                        .arg(bookId)
                        .arg(counts.stored)
                        .arg(counts.added)
                        .arg(counts.updated)
                        .arg(counts.total));
            // A merge that changes nothing queues no write.
            if (merged != *current) planner.writeJson(target, merged);
        } else {
            planner.writeJson(target, EventBookStore::normalizedBook(book));
            live.insert(bookId, target);
        }
    }
}

}  // namespace

std::function<void(ArchiveGatherer&)> EventBookStoreBackup::gathering(ArchivePart part) const {
    if (part != ArchivePart::EventBooks) return {};
    return [](ArchiveGatherer& gatherer) {
        for (const QString& path :
             ArchiveGatherer::jsonFilesIn(gatherer.documents() + QLatin1Char('/') + kEventBookFolder))
            gatherer.add(kEventBookFolder + QLatin1Char('/') + QFileInfo(path).fileName(), path);
    };
}

void EventBookStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step == RestoreStep::Files && planner.isChosen("eventBooks")) planBooks(planner);
}

void EventBookStoreBackup::announce(const RestoreOutcome& outcome) {
    // A restored file may keep the size and time of the one it replaced: what was parsed before goes.
    if (!outcome.files.isEmpty()) m_store.m_parsed->forgetAll();
    for (const QString& target : outcome.files) {
        // Takes files directly in the folder: "eventbooks/b1.json" has one slash and passes, a
        // deeper path does not.
        if (!target.startsWith(kEventBookFolder + QLatin1Char('/')) || target.count(QLatin1Char('/')) != 1) continue;
        // The store names a book's file by its id; an older file of another name says its own.
        QString id = backuppaths::fileNameOf(target).chopped(5);
        // If the restored file cannot be read, the id taken from its name stands.
        try {
            const Json book = recordfiles::readObject(m_store.m_documents.path() + QLatin1Char('/') + target);
            if (!jsonString(book, "id").isEmpty()) id = jsonString(book, "id");
        } catch (const std::exception&) {
        }
        m_store.m_notices.note(id, StoreChange::Updated);
    }
}

}  // namespace vorel
