#include "storage/backup/restore_rows.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "storage/backup/archive_database.h"
#include "storage/db/db_error.h"
#include "storage/db/db_handle.h"
#include "storage/db/db_schema.h"
#include "storage/db/db_util.h"
#include "storage/safe_path.h"

#include <QUrl>
#include <sqlite3.h>
#include <memory>
#include <optional>

namespace vorel {

namespace {

constexpr const char* kMarkerTable = "restore_commits";
// Chats a restore brought in whose persistent-memory index is still to be built (at the next
// start, in the background). Written in the restore's own transaction, so a committed restore
// never forgets one.
constexpr const char* kIndexPendingTable = "memory_index_pending";

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    return Statement(stmt, sqlite3_finalize);
}

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)), rc);
}

// Column names come from the archive's schema after the planner found each of them among the
// live table's own columns; they are quoted all the same.
std::string quoted(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return "\"" + toStd(q) + "\"";
}

std::string joined(const QStringList& columns, const char* each = nullptr) {
    std::string out;
    for (const QString& c : columns) {
        if (!out.empty()) out += ", ";
        out += each ? std::string(each) : quoted(c);
    }
    return out;
}

QStringList without(QStringList columns, const QString& column) {
    columns.removeAll(column);
    return columns;
}

// Copies rows of an archive statement into a live statement, column by column; `prepareRow` may
// bind more and answer false to skip the row.
template <typename PrepareRow>
int copyRows(sqlite3* live, sqlite3_stmt* select, sqlite3_stmt* insert, int columns, PrepareRow prepareRow) {
    int copied = 0;
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        for (int i = 0; i < columns; ++i)
            check(live, sqlite3_bind_value(insert, i + 1, sqlite3_column_value(select, i)));
        if (!prepareRow(select)) continue;
        check(live, sqlite3_step(insert));
        ++copied;
    }
    if (rc != SQLITE_DONE) throw DbError(QStringLiteral("reading the archive's database failed"), rc);
    return copied;
}

// The restore's transaction written through a rollback journal instead of the write-ahead log: a
// large restore's pages would otherwise go to the log at the commit and be copied from there into
// the file right after (the log passes its checkpoint size), written twice. The rollback journal
// keeps only the pages the restore changes that were there before (few, in an empty world); the
// new pages go to the file once. A kill in between leaves the journal, which rolls the file back
// when it is next opened. With a rollback journal only full syncs keep the file whole through a
// power loss on every file system, so they are on for as long. The log (with its own syncs) comes
// back when the restore ends; when the mode cannot be changed (another process reads the file),
// the restore goes through the log as any transaction.
class RestoreJournalMode {
public:
    explicit RestoreJournalMode(DbHandle& live) : m_live(live) {
        const DbRow mode = live.queryFirst("PRAGMA journal_mode");
        if (!mode.is_object() || mode.value("journal_mode", std::string()) != "wal") return;
        try {
            const DbRow changed = live.queryFirst("PRAGMA journal_mode = DELETE");
            m_switched = changed.is_object() && changed.value("journal_mode", std::string()) == "delete";
            if (m_switched) live.exec("PRAGMA synchronous = FULL");
        } catch (const std::exception& e) {
            logLine(QStringLiteral("恢复时切换数据库日志模式失败: ") + errorText(e));
        }
    }
    ~RestoreJournalMode() {
        if (!m_switched) return;
        try {
            m_live.useWriteAheadLog();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("恢复后切回数据库日志模式失败: ") + errorText(e));
        }
    }
    RestoreJournalMode(const RestoreJournalMode&) = delete;
    RestoreJournalMode& operator=(const RestoreJournalMode&) = delete;

private:
    DbHandle& m_live;
    bool m_switched = false;
};

// A larger page cache for the restore's transaction, sized for the pages the copy comes back to:
// those of the indexes whose keys arrive in no order (uuids, times across chats). The rows' own
// pages are appended and never read again; a cache large enough to keep them all until the commit
// costs more in fresh memory to fill, and in the commit's long write of them all at once, than
// handing them to the file as it fills. The connection's own size comes back after.
class RestoreCache {
public:
    explicit RestoreCache(DbHandle& live) : m_live(live) {
        const DbRow row = live.queryFirst("PRAGMA cache_size");
        m_before = row.is_object() && !row.empty() ? row.begin()->get<int64_t>() : 0;
        live.exec("PRAGMA cache_size = -16384");  // 16 MiB, in KiB
    }
    ~RestoreCache() {
        try {
            if (m_before != 0) m_live.exec("PRAGMA cache_size = " + std::to_string(m_before));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("恢复数据库缓存大小失败: ") + errorText(e));
        }
    }
    RestoreCache(const RestoreCache&) = delete;
    RestoreCache& operator=(const RestoreCache&) = delete;

private:
    DbHandle& m_live;
    int64_t m_before = 0;
};

// The archive's database attached to the live connection, read-only and immutable (never locked,
// no journal beside it looked at), so that the messages go from file to file in one statement per
// chat instead of a row at a time through bound values. Its own untrusted handle checked it first
// (no triggers, no views, its tables checked or read whole); while it is attached the connection
// trusts no schema to call functions and checks every page as it reads it, as that handle does.
// Statements that read it run on the raw connection: a damaged archive fails the restore with the
// statement's error and never marks the live file as damaged. Detached when it goes, which is
// after the restore's transaction ended.
class AttachedArchive {
public:
    static constexpr const char* kSchema = "archive";

    AttachedArchive(DbHandle& live, const QString& path) : m_live(live.raw()) {
        Statement trusted = prepare(m_live, "PRAGMA trusted_schema");
        m_trustedBefore = sqlite3_step(trusted.get()) == SQLITE_ROW && sqlite3_column_int(trusted.get(), 0) != 0;
        trusted.reset();
        Statement cellCheck = prepare(m_live, "PRAGMA cell_size_check");
        m_cellCheckBefore = sqlite3_step(cellCheck.get()) == SQLITE_ROW && sqlite3_column_int(cellCheck.get(), 0) != 0;
        cellCheck.reset();
        check(m_live, sqlite3_exec(m_live, "PRAGMA trusted_schema = OFF", nullptr, nullptr, nullptr));
        check(m_live, sqlite3_exec(m_live, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr));
        const std::string uri = (QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&immutable=1").toStdString();
        Statement attach = prepare(m_live, std::string("ATTACH DATABASE ? AS ") + kSchema);
        sqlite3_bind_text(attach.get(), 1, uri.data(), int(uri.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(attach.get());
        if (rc != SQLITE_DONE) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(m_live));
            attach.reset();
            restoreTrust();
            throw DbError(QStringLiteral("attaching the archive's database failed: ") + message, rc);
        }
    }
    ~AttachedArchive() {
        if (sqlite3_exec(m_live, (std::string("DETACH DATABASE ") + kSchema).c_str(), nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            logLine(QStringLiteral("分离备份数据库失败: ") + QString::fromUtf8(sqlite3_errmsg(m_live)));
        restoreTrust();
    }
    AttachedArchive(const AttachedArchive&) = delete;
    AttachedArchive& operator=(const AttachedArchive&) = delete;

private:
    void restoreTrust() {
        if (m_trustedBefore) sqlite3_exec(m_live, "PRAGMA trusted_schema = ON", nullptr, nullptr, nullptr);
        if (!m_cellCheckBefore) sqlite3_exec(m_live, "PRAGMA cell_size_check = OFF", nullptr, nullptr, nullptr);
    }

    sqlite3* m_live;
    bool m_trustedBefore = false;
    bool m_cellCheckBefore = false;
};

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
        const std::string uuid = toStd(newUuidV4());
        sqlite3_reset(update.get());
        check(live, sqlite3_bind_text(update.get(), 1, uuid.data(), int(uuid.size()), SQLITE_TRANSIENT));
        check(live, sqlite3_bind_int64(update.get(), 2, id));
        check(live, sqlite3_step(update.get()));
    }
}

// `attached` is the same archive attached to the live connection when it has messages.
int importChats(DbHandle& liveHandle, ArchiveDatabase& archive, const AttachedArchive* attached,
                const QStringList& chatIds, int* messages) {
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
                 : Statement(nullptr, sqlite3_finalize);
    Statement lastId = prepare(live, "SELECT coalesce(max(id), 0) FROM messages");
    check(live, sqlite3_step(lastId.get()));
    const qint64 lastIdBefore = sqlite3_column_int64(lastId.get(), 0);
    int chats = 0;
    for (const QString& id : chatIds) {
        const std::string key = toStd(id);
        sqlite3_reset(selectChat.get());
        sqlite3_bind_text(selectChat.get(), 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        if (copyRows(live, selectChat.get(), insertChat.get(), int(chatColumns.size()),
                     [](sqlite3_stmt*) { return true; }) == 0)
            continue;
        ++chats;
        int count = 0;
        if (attached) {
            sqlite3_reset(insertMessages.get());
            check(live, sqlite3_bind_text(insertMessages.get(), 1, key.data(), int(key.size()), SQLITE_TRANSIENT));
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
        *messages += count;
        logLine(QStringLiteral("选择性恢复聊天记录: %1, %2 条消息").arg(id).arg(count));
    }
    if (attached && hasUuid) fillMissingUuids(live, lastIdBefore);
    return chats;
}

// A child row of a moment (picture, like, comment) is added with a new row id unless the live
// table holds the same row already (for likes: the same moment and user), so live rows of other
// moments are never overwritten and restoring twice adds nothing.
void importMomentChildren(DbHandle& liveHandle, ArchiveDatabase& archive, const char* table,
                          const QStringList& keyColumns) {
    if (!archive.hasTable(table)) return;
    sqlite3* live = liveHandle.raw();
    const QStringList columns = without(archive.columns(table), QStringLiteral("id"));
    if (columns.isEmpty()) return;
    const QStringList match = keyColumns.isEmpty() ? columns : keyColumns;
    std::string where;
    for (const QString& c : match) where += (where.empty() ? "" : " AND ") + quoted(c) + " IS ?";
    Statement select = prepare(archive.handle().raw(), "SELECT " + joined(columns) + " FROM " + table);
    Statement exists = prepare(live, std::string("SELECT 1 FROM ") + table + " WHERE " + where + " LIMIT 1");
    Statement insert = prepare(
        live, std::string("INSERT INTO ") + table + " (" + joined(columns) + ") VALUES (" + joined(columns, "?") + ")");
    copyRows(live, select.get(), insert.get(), int(columns.size()), [&](sqlite3_stmt* row) {
        sqlite3_reset(exists.get());
        sqlite3_clear_bindings(exists.get());
        for (int i = 0; i < match.size(); ++i)
            check(live,
                  sqlite3_bind_value(exists.get(), i + 1, sqlite3_column_value(row, int(columns.indexOf(match[i])))));
        const int rc = sqlite3_step(exists.get());
        check(live, rc);
        return rc != SQLITE_ROW;
    });
}

int importMoments(DbHandle& liveHandle, ArchiveDatabase& archive) {
    sqlite3* live = liveHandle.raw();
    const QStringList columns = archive.columns("moments");
    std::string updates;
    for (const QString& c : columns)
        if (c != QLatin1String("id")) updates += (updates.empty() ? "" : ", ") + quoted(c) + " = excluded." + quoted(c);
    // An upsert, not a replace: replacing would delete the live moment (and with it, where the
    // foreign keys act, its comments) first.
    Statement select = prepare(archive.handle().raw(), "SELECT " + joined(columns) + " FROM moments");
    Statement insert = prepare(
        live, "INSERT INTO moments (" + joined(columns) + ") VALUES (" + joined(columns, "?") + ")" +
                  (updates.empty() ? " ON CONFLICT(id) DO NOTHING" : " ON CONFLICT(id) DO UPDATE SET " + updates));
    const int count =
        copyRows(live, select.get(), insert.get(), int(columns.size()), [](sqlite3_stmt*) { return true; });
    importMomentChildren(liveHandle, archive, "moment_images", {});
    importMomentChildren(liveHandle, archive, "moment_likes",
                         {QStringLiteral("moment_id"), QStringLiteral("user_name")});
    importMomentChildren(liveHandle, archive, "moment_comments", {});
    return count;
}

int importNotebook(DbHandle& liveHandle, ArchiveDatabase& archive, const std::optional<QSet<QString>>& ids) {
    if (!DbSchema::tableExists(liveHandle, "kvdata")) DbSchema::checkMissingTables(liveHandle);
    int written = 0;
    for (const Json& row : archive.query("SELECT * FROM kvdata")) {
        const QString id = jsonText(row, "id");
        if (ids && !ids->contains(id)) continue;
        const QString chatId = jsonText(row, "chat_id");
        if (!SafePath::isSafeComponent(chatId)) {
            logLine(QStringLiteral("跳过不安全的记事本行: ") + id);
            continue;
        }
        DbParams params;
        bool complete = true;
        for (const char* column : {"chat_id", "category", "key", "value", "created_at", "updated_at"}) {
            const Json* value = jsonMember(row, column);
            if (!value) complete = false;
            params.push_back(value ? *value : Json(nullptr));
        }
        if (!complete) {
            logLine(QStringLiteral("跳过不完整的记事本行: ") + id);
            continue;
        }
        // Update first: an insert that turns into an update would still use up a row id.
        const DbParams values{params[3], params[4], params[5], params[0], params[1], params[2]};
        if (liveHandle.run("UPDATE kvdata SET value = ?, created_at = ?, updated_at = ? "
                           "WHERE chat_id = ? AND category = ? AND key = ?",
                           values) == 0)
            liveHandle.run(
                "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                params);
        ++written;
    }
    return written;
}

}  // namespace

RestoreRows::Counts RestoreRows::apply(DbHandle& live, const RestoreRowsPlan& plan, const QString& journalId,
                                       const std::function<void()>& beforeCommit) {
    Counts counts;
    const RestoreCache cache(live);
    const RestoreJournalMode journalMode(live);
    std::optional<ArchiveDatabase> archive;
    if (!plan.archiveDatabase.isEmpty()) archive.emplace(plan.archiveDatabase);
    // Attached before the transaction begins, so that it is detached after it ends.
    std::optional<AttachedArchive> attached;
    if (archive && !plan.chatIds.isEmpty() && archive->hasTable("messages"))
        attached.emplace(live, plan.archiveDatabase);
    DbTransaction transaction(live);
    live.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kMarkerTable + " (journal_id TEXT PRIMARY KEY)");
    live.run(std::string("INSERT OR REPLACE INTO ") + kMarkerTable + " (journal_id) VALUES (?)", {toStd(journalId)});
    if (archive) {
        if (!plan.chatIds.isEmpty()) {
            // The table's own indexes are kept up to date row by row: they fit in the cache, while
            // building each again after the copy would read the whole table once per index, which
            // a large restore no longer holds in memory.
            // The side index learns of the restored messages in one statement after they are all in.
            const std::optional<qint64> lastBefore = DbSchema::beginBulkMessageInsert(live);
            counts.chats = importChats(live, *archive, attached ? &*attached : nullptr, plan.chatIds, &counts.messages);
            DbSchema::endBulkMessageInsert(live, lastBefore);
            live.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kIndexPendingTable + " (chat_id TEXT PRIMARY KEY)");
            for (const QString& id : plan.chatIds)
                live.run(std::string("INSERT OR IGNORE INTO ") + kIndexPendingTable + " (chat_id) VALUES (?)",
                         {toStd(id)});
        }
        if (plan.moments) {
            counts.moments = importMoments(live, *archive);
            logLine(QStringLiteral("选择性恢复朋友圈动态: %1 条").arg(counts.moments));
        }
        if (plan.notebook) {
            counts.notebookRows = importNotebook(live, *archive, plan.notebookIds);
            logLine(QStringLiteral("选择性恢复记事本数据: %1 条").arg(counts.notebookRows));
        }
    }
    if (beforeCommit) beforeCommit();
    transaction.commit();
    return counts;
}

bool RestoreRows::isCommitted(DbHandle& live, const QString& journalId) {
    if (!DbSchema::tableExists(live, kMarkerTable)) return false;
    return !live.query(std::string("SELECT 1 FROM ") + kMarkerTable + " WHERE journal_id = ?", {toStd(journalId)})
                .empty();
}

void RestoreRows::clearMarker(DbHandle& live) { live.exec(std::string("DROP TABLE IF EXISTS ") + kMarkerTable); }

QStringList RestoreRows::chatsAwaitingIndex(DbHandle& live) {
    QStringList ids;
    if (!DbSchema::tableExists(live, kIndexPendingTable)) return ids;
    for (const Json& row : live.query(std::string("SELECT chat_id FROM ") + kIndexPendingTable + " ORDER BY rowid"))
        ids << jsonText(row, "chat_id");
    return ids;
}

void RestoreRows::chatIndexed(DbHandle& live, const QString& chatId) {
    if (!DbSchema::tableExists(live, kIndexPendingTable)) return;
    live.run(std::string("DELETE FROM ") + kIndexPendingTable + " WHERE chat_id = ?", {toStd(chatId)});
    if (live.query(std::string("SELECT 1 FROM ") + kIndexPendingTable + " LIMIT 1").empty())
        live.exec(std::string("DROP TABLE ") + kIndexPendingTable);
}

}  // namespace vorel
