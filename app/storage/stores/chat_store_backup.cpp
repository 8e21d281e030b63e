#include "storage/stores/chat_store_backup.h"

#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "storage/backup/archive_database.h"
#include "storage/backup/archive_gatherer.h"
#include "storage/backup/backup_media.h"
#include "storage/backup/backup_merge.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/backup/restore_rows_p.h"
#include "storage/db/db_error.h"
#include "storage/db/db_handle.h"
#include "storage/db/db_schema.h"
#include "storage/db/db_util.h"
#include "storage/record_files_p.h"
#include "storage/safe_path.h"
#include "storage/stores/chat_store.h"

#include <sqlite3.h>
#include <QFileInfo>
#include <algorithm>

namespace vorel {

using namespace restorerows;

namespace {

using Kind = BackupError::Kind;

// Larger chat files are not read for the pictures they name.
constexpr qint64 kLargestScannedChatFile = qint64(64) << 20;

bool chosen(const std::optional<QSet<QString>>& choices, const QString& id) {
    return !choices || choices->contains(id);
}

void scanForPictures(const QString& path, QSet<QString>& pictures) {
    if (QFileInfo(path).size() > kLargestScannedChatFile) return;
    try {
        pictures.unite(BackupMedia::imageCacheNames(QString::fromUtf8(recordfiles::read(path))));
    } catch (const std::exception&) {
    }
}

// The pictures messages name live only in the image cache: they travel with the chats.
void gatherPictures(ArchiveGatherer& gatherer) {
    try {
        ArchiveDatabase db(gatherer.databaseSnapshot());
        if (db.hasTable("messages"))
            for (const Json& row : db.query("SELECT content FROM messages WHERE content GLOB '*rel://image_cache/*'"))
                gatherer.pictures().unite(BackupMedia::imageCacheNames(jsonText(row, "content")));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("备份聊天图片失败: ") + errorText(e));
    }
    QStringList names(gatherer.pictures().begin(), gatherer.pictures().end());
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString entry = QStringLiteral("image_cache/") + name;
        if (BackupMedia::entryForBackup(QStringLiteral("rel://") + entry, gatherer.documents()) == entry)
            gatherer.add(entry, gatherer.documents() + QLatin1Char('/') + entry);
    }
}

// Messages match by their uuid when both carry one, else by their id.
bool sameMessage(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object()) return false;
    const QString ua = jsonText(a, "uuid");
    const QString ub = jsonText(b, "uuid");
    if (!ua.isEmpty() && !ub.isEmpty()) return ua == ub;
    const Json* ia = jsonMember(a, "id");
    const Json* ib = jsonMember(b, "id");
    return ia && ib && *ia == *ib;
}

Json mergeMessages(Json live, const Json& incoming) {
    for (const Json& message : incoming) {
        auto it = std::find_if(live.begin(), live.end(), [&](const Json& m) { return sameMessage(m, message); });
        if (it != live.end())
            *it = message;
        else if (std::find(live.begin(), live.end(), message) == live.end())
            live.push_back(message);
    }
    return live;
}

// A chat file merged into the live one: the archived members set over the live ones, except the
// messages, which merge message by message (by `uuid`, else `id`) instead of replacing the live
// list.
std::optional<Json> mergeChatFile(const Json& live, const Json& incoming) {
    if (!live.is_object() || !incoming.is_object()) return BackupMerge::mergeFiles(live, incoming);
    Json merged = BackupMerge::overlay(live, incoming);
    const Json* liveMessages = jsonMember(live, "messages");
    const Json* archived = jsonMember(incoming, "messages");
    if (liveMessages && archived && liveMessages->is_array() && archived->is_array())
        merged["messages"] = mergeMessages(*liveMessages, *archived);
    return merged;
}

// The chat files: older per-chat records merge into the live files; archived topics of the chosen
// chats replace theirs.
void planChatFiles(RestorePlanner& planner) {
    const auto ids = BackupSelection::chosenIds(planner.inputs().detailed, "chats");
    for (const QString& entry : planner.entriesUnder(QStringLiteral("chats"))) {
        const QString name = backuppaths::fileNameOf(entry);
        if (backuppaths::isArchivedTopic(entry)) {
            if (!chosen(ids, entry.section(QLatin1Char('/'), 1, 1))) continue;
            planner.moveFile(entry);
            if (QFileInfo(planner.source(entry)).size() < kLargestScannedChatFile)
                planner.pictures().unite(
                    BackupMedia::imageCacheNames(QString::fromUtf8(recordfiles::read(planner.source(entry)))));
            continue;
        }
        QString id = backuppaths::lessExtension(name);
        if (name.endsWith(QLatin1String(".json"))) {
            if (!QFileInfo(planner.source(entry)).isFile())
                throw RestorePlanner::damaged(entry + pickText(" 不在备份文件中", " is missing from the archive"));
            const Json chat = RestorePlanner::parseArchived(planner.source(entry), entry);
            if (!jsonString(chat, "id").isEmpty()) id = jsonString(chat, "id");
            if (!chosen(ids, id)) continue;
            if (!SafePath::isSafeComponent(id)) throw BackupError::of(Kind::RefusedEntry, id.left(120));
            planner.pictures().unite(BackupMedia::imageCacheNames(dumpCompact(chat)));
        }
        if (!chosen(ids, id)) continue;
        planner.mergeOrMove(entry, mergeChatFile);
    }
}

// Gives each message the restore brought in without a uuid one of its own (sync and undo find
// messages by it); only archives from before the column was there, or rows that left it empty.
void fillMissingUuids(sqlite3* live, qint64 lastIdBefore) {
    Statement missing = prepare(live, "SELECT id FROM messages WHERE id > ? AND (uuid IS NULL OR uuid = '')");
    sqlite3_bind_int64(missing.get(), 1, lastIdBefore);
    std::vector<qint64> ids;
    int rc;
    while ((rc = sqlite3_step(missing.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(missing.get(), 0));
    check(live, rc);
    Statement update = prepare(live, "UPDATE messages SET uuid = ? WHERE id = ?");
    for (const qint64 id : ids) {
        sqlite3_reset(update.get());
        bindText(live, update.get(), 1, toStd(newUuidV4()));
        check(live, sqlite3_bind_int64(update.get(), 2, id));
        check(live, sqlite3_step(update.get()));
    }
}

// The chats with all their messages (new row ids in time order, uuids kept, a missing uuid made),
// and the list of restored chats whose persistent-memory index is still to be built.
// `attached` is the same archive attached to the live connection when it has messages.
void importChats(DbHandle& liveHandle, ArchiveDatabase& archive, const AttachedArchive* attached,
                 const QStringList& chatIds, RestoredRows& restored) {
    // The table's own indexes are kept up to date row by row: they fit in the cache, while
    // building each again after the copy would read the whole table once per index, which a large
    // restore no longer holds in memory. The side index learns of the restored messages in one
    // statement after they are all in.
    const std::optional<qint64> lastBefore = DbSchema::beginBulkMessageInsert(liveHandle);
    sqlite3* live = liveHandle.raw();
    sqlite3* source = archive.handle().raw();
    const QStringList chatColumns = archive.columns("chats");
    const QStringList messageColumns =
        attached ? without(archive.columns("messages"), QStringLiteral("id")) : QStringList();
    const bool hasUuid = DbSchema::columnExists(liveHandle, "messages", "uuid");

    Statement selectChat = prepare(source, "SELECT " + joined(chatColumns) + " FROM chats WHERE id = ?");
    Statement insertChat = prepare(
        live, "INSERT OR REPLACE INTO chats (" + joined(chatColumns) + ") VALUES (" + joined(chatColumns, "?") + ")");
    // A chat's messages get new row ids in time order.
    Statement insertMessages =
        attached ? prepare(live, "INSERT INTO main.messages (" + joined(messageColumns) + ") SELECT " +
                                     joined(messageColumns) + " FROM " + AttachedArchive::kSchema +
                                     ".messages WHERE chat_id = ? ORDER BY timestamp ASC, id ASC")
                 : none();
    Statement lastId = prepare(live, "SELECT coalesce(max(id), 0) FROM messages");
    check(live, sqlite3_step(lastId.get()));
    const qint64 lastIdBefore = sqlite3_column_int64(lastId.get(), 0);
    for (const QString& id : chatIds) {
        const std::string key = toStd(id);
        sqlite3_reset(selectChat.get());
        bindText(source, selectChat.get(), 1, key);
        if (copyRows(live, selectChat.get(), insertChat.get(), int(chatColumns.size()),
                     [](sqlite3_stmt*) { return true; }) == 0)
            continue;
        restored.chatIds << id;
        int count = 0;
        if (attached) {
            sqlite3_reset(insertMessages.get());
            bindText(live, insertMessages.get(), 1, key);
            const int rc = sqlite3_step(insertMessages.get());
            if (rc != SQLITE_DONE) {
                const QString message = QString::fromUtf8(sqlite3_errmsg(live));
                // The statement reads both files: the archive is refused as damaged when it is the
                // one that fails its check (only its picture scan read it whole before).
                if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) archive.checkTables({"messages"});
                throw DbError(QStringLiteral("copying the archive's messages failed: ") + message, rc);
            }
            count = sqlite3_changes(live);
        }
        restored.messages += count;
        logLine(QStringLiteral("选择性恢复聊天记录: %1, %2 条消息").arg(id).arg(count));
    }
    if (attached && hasUuid) fillMissingUuids(live, lastIdBefore);
    DbSchema::endBulkMessageInsert(liveHandle, lastBefore);
    liveHandle.exec(statement({"CREATE TABLE IF NOT EXISTS ", kIndexPendingTable, " (chat_id TEXT PRIMARY KEY)"}));
    const std::string addPending = statement({"INSERT OR IGNORE INTO ", kIndexPendingTable, " (chat_id) VALUES (?)"});
    for (const QString& id : chatIds) liveHandle.run(addPending, {toStd(id)});
}

void planChatRows(RestorePlanner& planner) {
    ArchiveDatabase* db = planner.archiveDatabase();
    if (!db || !db->hasTable("chats")) return;
    planner.checkColumns(QStringLiteral("chats"));
    const bool hasMessages = db->hasTable("messages");
    if (hasMessages) planner.checkColumns(QStringLiteral("messages"));
    const auto ids = BackupSelection::chosenIds(planner.inputs().detailed, "chats");
    QStringList chatIds;
    for (const Json& row : db->query("SELECT id FROM chats")) {
        const QString id = jsonText(row, "id");
        if (!chosen(ids, id)) continue;
        if (!SafePath::isSafeComponent(id)) throw BackupError::of(Kind::RefusedEntry, id.left(120));
        if (planner.inputs().liveChatIds.contains(id)) {
            logLine(QStringLiteral("聊天记录 ") + id + QStringLiteral(" 已存在，跳过导入"));
            continue;
        }
        if (!chatIds.contains(id)) chatIds << id;
    }
    // One pass over the table: reading the chosen chats one by one would visit their rows in the
    // order of the chat index, page by page all over the file. It runs whenever messages are
    // copied: it is their table's check too.
    const QSet<QString> restored(chatIds.begin(), chatIds.end());
    if (hasMessages && !restored.isEmpty()) {
        for (const Json& row :
             db->query("SELECT chat_id, content FROM messages WHERE content GLOB '*rel://image_cache/*'"))
            if (restored.contains(jsonText(row, "chat_id")))
                planner.pictures().unite(BackupMedia::imageCacheNames(jsonText(row, "content")));
        planner.tableRead(QStringLiteral("messages"));
    }
    if (chatIds.isEmpty()) return;
    RestoreRowsStep step;
    step.needsAttachedArchive = hasMessages;
    step.run = [chatIds](DbHandle& live, ArchiveDatabase& archive, const AttachedArchive* attached,
                         RestoredRows& rows) { importChats(live, archive, attached, chatIds, rows); };
    planner.result().rows.steps.push_back(std::move(step));
}

void planPictures(RestorePlanner& planner) {
    QStringList names(planner.pictures().begin(), planner.pictures().end());
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString entry = QStringLiteral("image_cache/") + name;
        // Cached pictures are named by their content: one already here is the same picture.
        if (QFileInfo(planner.source(entry)).isFile() &&
            !QFileInfo::exists(planner.inputs().documents + QLatin1Char('/') + entry))
            planner.moveFile(entry);
    }
}

}  // namespace

std::function<void(ArchiveGatherer&)> ChatStoreBackup::gathering(ArchivePart part) const {
    if (part == ArchivePart::ChatFiles)
        return [](ArchiveGatherer& gatherer) {
            gatherer.addTree(QStringLiteral("chats"), [&gatherer](const QString& name, const QString& path) {
                if (name.endsWith(QLatin1String(".json"))) scanForPictures(path, gatherer.pictures());
            });
        };
    if (part == ArchivePart::MessagePictures) return gatherPictures;
    return {};
}

QStringList ChatStoreBackup::restoredTables() const { return {QStringLiteral("chats"), QStringLiteral("messages")}; }

void ChatStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step == RestoreStep::Files && planner.isChosen("chats")) planChatFiles(planner);
    if (step == RestoreStep::Rows && planner.isChosen("chats")) planChatRows(planner);
    if (step == RestoreStep::MessagePictures) planPictures(planner);
}

void ChatStoreBackup::announce(const RestoreOutcome& outcome) {
    for (const QString& id : outcome.rows.chatIds) {
        m_store.noteChat(id, StoreChange::Added);
        m_store.noteMessage(id, QString(), StoreChange::Added);
    }
}

}  // namespace vorel
