/*
 * Carries out the database part of a restore as one transaction on the live connection. apply()
 * first sets the cache size and journal mode, opens and if needed attaches the archive, then
 * writes a marker row, runs the planned steps and commits. Because the marker shares the
 * transaction with the rows, isCommitted() can later tell a finished restore from one that was
 * rolled back, until clearMarker() drops the table. A second table lists chats still to be
 * indexed, and it shrinks through chatIndexed().
 */
#include "storage/backup/restore_rows.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "storage/backup/archive_database.h"
#include "storage/backup/restore_rows_p.h"
#include "storage/db/db_error.h"
#include "storage/db/db_handle.h"
#include "storage/db/db_schema.h"
#include "storage/db/db_util.h"

#include <sqlite3.h>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <optional>

namespace vorel {

namespace restorerows {

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    // SQLite leaves the statement null on failure, so finalizing it does nothing and the
    // connection's message is still that of the failed prepare.
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    return Statement(stmt, sqlite3_finalize);
}

std::string statement(std::initializer_list<const char*> parts) {
    std::string out;
    for (const char* part : parts) out.append(part);
    return out;
}

Statement none() { return Statement(nullptr, sqlite3_finalize); }

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)), rc);
}

// Doubles embedded quotes, the SQL escape inside a quoted identifier: a"b becomes "a""b".
std::string quoted(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return "\"" + toStd(q) + "\"";
}

// For columns id and text this gives "id", "text" with the quotes included, or ?, ? when `each` is
// "?".
std::string joined(const QStringList& columns, const char* each) {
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

int copyRows(sqlite3* live, sqlite3_stmt* select, sqlite3_stmt* insert, int columns,
             const std::function<bool(sqlite3_stmt* row)>& prepareRow) {
    int copied = 0;
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        // The reset has to come before binding, as SQLite refuses to bind to a statement that has
        // been stepped. Clearing sets the parameters beyond `columns` to NULL, so a value
        // prepareRow bound for one row cannot reach the next.
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        // Result columns count from 0 and parameters from 1. Parameters after number `columns` are
        // left for prepareRow to bind.
        for (int i = 0; i < columns; ++i)
            check(live, sqlite3_bind_value(insert, i + 1, sqlite3_column_value(select, i)));
        if (!prepareRow(select)) continue;
        check(live, sqlite3_step(insert));
        ++copied;
    }
    // The loop also ends on a read error, so anything but DONE means that rows are missing and the
    // copy must not count as complete.
    if (rc != SQLITE_DONE) throw DbError(QStringLiteral("reading the archive's database failed"), rc);
    return copied;
}

void bindText(sqlite3* db, sqlite3_stmt* statement, int parameter, const std::string& text) {
    check(db, sqlite3_bind_text(statement, parameter, text.data(), int(text.size()), SQLITE_TRANSIENT));
}

}  // namespace restorerows

using namespace restorerows;

namespace {

constexpr const char* kMarkerTable = "restore_commits";

// Takes a WAL database to a rollback journal for the life of the object and back afterwards. A
// database in another mode is left as it is.
class RestoreJournalMode {
public:
    explicit RestoreJournalMode(DbHandle& live) : m_live(live) {
        const DbRow mode = live.queryFirst("PRAGMA journal_mode");
        if (!mode.is_object() || mode.value("journal_mode", std::string()) != "wal") return;
        try {
            const DbRow changed = live.queryFirst("PRAGMA journal_mode = DELETE");
            m_switched = changed.is_object() && changed.value("journal_mode", std::string()) == "delete";
            // With a rollback journal, FULL adds the syncs that guard the file against a power
            // cut. If this throws, m_switched is already set and the destructor still switches
            // back.
            if (m_switched) live.exec("PRAGMA synchronous = FULL");
        } catch (const std::exception& e) {
            logLine(QStringLiteral("恢复时切换数据库日志模式失败: ") + errorText(e));
        }
    }
    // Exceptions end here because the destructor may run while another one is unwinding the
    // restore.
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
        // A positive size counts pages and a negative one KiB, and either is put back as read.
        // Zero stands for a size that could not be read, and the destructor then changes nothing.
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

}  // namespace

AttachedArchive::AttachedArchive(DbHandle& live, const QString& path) : m_live(live.raw()) {
    Statement trusted = prepare(m_live, "PRAGMA trusted_schema");
    m_trustedBefore = sqlite3_step(trusted.get()) == SQLITE_ROW && sqlite3_column_int(trusted.get(), 0) != 0;
    trusted.reset();
    Statement cellCheck = prepare(m_live, "PRAGMA cell_size_check");
    m_cellCheckBefore = sqlite3_step(cellCheck.get()) == SQLITE_ROW && sqlite3_column_int(cellCheck.get(), 0) != 0;
    cellCheck.reset();
    check(m_live, sqlite3_exec(m_live, "PRAGMA trusted_schema = OFF", nullptr, nullptr, nullptr));
    check(m_live, sqlite3_exec(m_live, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr));
    const std::string uri = (QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&immutable=1").toStdString();
    Statement attach = prepare(m_live, statement({"ATTACH DATABASE ? AS ", kSchema}));
    sqlite3_bind_text(attach.get(), 1, uri.data(), int(uri.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(attach.get());
    if (rc != SQLITE_DONE) {
        // The message is copied first, since later calls on the connection overwrite it. The
        // settings are put back by hand because no destructor runs for an object whose constructor
        // throws.
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_live));
        attach.reset();
        restoreTrust();
        throw DbError(QStringLiteral("attaching the archive's database failed: ") + message, rc);
    }
}

// SQLite refuses DETACH inside a transaction, so the object has to outlive the one that used it.
// The settings are put back even when detaching fails.
AttachedArchive::~AttachedArchive() {
    if (sqlite3_exec(m_live, statement({"DETACH DATABASE ", kSchema}).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        logLine(QStringLiteral("分离备份数据库失败: ") + QString::fromUtf8(sqlite3_errmsg(m_live)));
    restoreTrust();
}

void AttachedArchive::restoreTrust() {
    if (m_trustedBefore) sqlite3_exec(m_live, "PRAGMA trusted_schema = ON", nullptr, nullptr, nullptr);
    if (!m_cellCheckBefore) sqlite3_exec(m_live, "PRAGMA cell_size_check = OFF", nullptr, nullptr, nullptr);
}

RestoredRows RestoreRows::apply(DbHandle& live, const RestoreRowsPlan& plan, const QString& journalId,
                                const std::function<void()>& beforeCommit) {
    RestoredRows restored;
    // Locals go in reverse order: the transaction ends first, then the archive is detached, its
    // own handle is closed, and the journal mode and cache size come back. SQLite can neither
    // detach nor leave or enter WAL mode inside a transaction, so this order of declarations
    // matters.
    const RestoreCache cache(live);
    const RestoreJournalMode journalMode(live);
    std::optional<ArchiveDatabase> archive;
    // Without an archive path no step runs, yet the marker is still written and committed.
    if (!plan.archiveDatabase.isEmpty()) archive.emplace(plan.archiveDatabase);
    // Attached before the transaction begins, so that it is detached after it ends.
    std::optional<AttachedArchive> attached;
    const bool attach = std::any_of(plan.steps.begin(), plan.steps.end(),
                                    [](const RestoreRowsStep& step) { return step.needsAttachedArchive; });
    if (archive && attach) attached.emplace(live, plan.archiveDatabase);
    DbTransaction transaction(live);
    live.exec(statement({"CREATE TABLE IF NOT EXISTS ", kMarkerTable, " (journal_id TEXT PRIMARY KEY)"}));
    // REPLACE lets the same journal id be written again without a key conflict.
    live.run(statement({"INSERT OR REPLACE INTO ", kMarkerTable, " (journal_id) VALUES (?)"}), {toStd(journalId)});
    if (archive)
        for (const RestoreRowsStep& step : plan.steps)
            step.run(live, *archive, attached ? &*attached : nullptr, restored);
    if (beforeCommit) beforeCommit();
    transaction.commit();
    return restored;
}

bool RestoreRows::isCommitted(DbHandle& live, const QString& journalId) {
    // The table is missing before a first restore and after clearMarker(), and querying it then
    // would be an error instead of a plain "no".
    if (!DbSchema::tableExists(live, kMarkerTable)) return false;
    return !live.query(statement({"SELECT 1 FROM ", kMarkerTable, " WHERE journal_id = ?"}), {toStd(journalId)})
                .empty();
}

// Drops the markers of all journals, not just one.
void RestoreRows::clearMarker(DbHandle& live) { live.exec(statement({"DROP TABLE IF EXISTS ", kMarkerTable})); }

QStringList RestoreRows::chatsAwaitingIndex(DbHandle& live) {
    QStringList ids;
    if (!DbSchema::tableExists(live, kIndexPendingTable)) return ids;
    // Rows get growing rowids as they are added, which gives the order of arrival.
    for (const Json& row : live.query(statement({"SELECT chat_id FROM ", kIndexPendingTable, " ORDER BY rowid"})))
        ids << jsonText(row, "chat_id");
    return ids;
}

void RestoreRows::chatIndexed(DbHandle& live, const QString& chatId) {
    if (!DbSchema::tableExists(live, kIndexPendingTable)) return;
    live.run(statement({"DELETE FROM ", kIndexPendingTable, " WHERE chat_id = ?"}), {toStd(chatId)});
    if (live.query(statement({"SELECT 1 FROM ", kIndexPendingTable, " LIMIT 1"})).empty())
        live.exec(statement({"DROP TABLE ", kIndexPendingTable}));
}

}  // namespace vorel
