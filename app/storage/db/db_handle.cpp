/*
 * Runs SQL on one SQLite connection, turning rows into JSON and error codes into exceptions. run()
 * and query() take the same path: prepare() finds or compiles the statement, a StatementReset
 * guards it, bind() fills its placeholders, and stepping ends in SQLITE_DONE or in fail(). fail()
 * also remembers damage, so the connection's owner can still see it after a caller has swallowed
 * the exception. In write-ahead mode a commit hook records the log's size, and checkpointIfDue()
 * later decides by that count whether to copy the log.
 */
#include "storage/db/db_handle.h"

#include "core/l10n.h"
#include "storage/db/db_error.h"

#include <sqlite3.h>
#include <QUrl>

namespace vorel {

namespace {

// Statement texts are a fixed set, but a few are built from column lists; past this many the cache
// starts over rather than grow without bound.
constexpr size_t kMaxCachedStatements = 256;

// Past this many pages (some 40 MB) a commit checkpoints at once, even when the connection never
// idles, so the log cannot grow without bound.
constexpr int kForcedCheckpointPages = 10000;

// Resets a cached statement however its use ends, so it never holds a read lock or stale bindings.
class StatementReset {
public:
    explicit StatementReset(sqlite3_stmt* s) : m_stmt(s) {}
    ~StatementReset() {
        // When a statement fails, this runs during unwinding, after fail() has already copied the
        // error text from the connection.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    sqlite3_stmt* m_stmt;
};

Json columnValue(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return Json(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return Json(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
        // The text is fetched before its byte count, so the count is that of the UTF-8 form;
        // passing it keeps embedded NULs.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return Json(std::string(text, size_t(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        // SQLite answers a null pointer for a zero-length blob, which std::string must not be
        // given.
        return Json(std::string(data ? data : "", size_t(sqlite3_column_bytes(stmt, i))));
    }
    default:
        return Json(nullptr);
    }
}

}  // namespace

DbHandle::DbHandle(const QString& path, Mode mode) : m_path(path) {
    const bool untrusted = mode == Mode::ReadOnlyUntrusted;
    // "immutable" reads the file as it is: no lock, no journal or -shm file beside it.
    const QByteArray file = untrusted ? QUrl::fromLocalFile(path).toEncoded() + "?immutable=1" : path.toUtf8();
    const int flags = untrusted ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                      // A restore attaches an archive's database by a read-only URI.
                                      SQLITE_OPEN_URI;
    // Opening does not read the file yet, so one that is no database may fail only at the first
    // statement that reads it.
    int rc = sqlite3_open_v2(file.constData(), &m_db, flags, nullptr);
    if (rc == SQLITE_OK && untrusted) {
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        rc = sqlite3_exec(m_db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle to close, and the destructor does not run
        // when the constructor throws. A null handle means SQLite could not allocate one.
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw DbError(message, rc);
    }
    // From here on codes carry detail above the low byte, and DbError::code() passes it on: a
    // unique violation is 2067, and 2067 & 0xFF gives the plain SQLITE_CONSTRAINT, 19.
    sqlite3_extended_result_codes(m_db, 1);
    // Another process (a backup tool, the command line) may hold the file for a moment.
    sqlite3_busy_timeout(m_db, 5000);
}

DbHandle::~DbHandle() {
    // Statements go first: sqlite3_close_v2 keeps the connection alive for as long as one of them
    // is not finalized.
    for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
    m_statements.clear();
    if (m_db) sqlite3_close_v2(m_db);
}

void DbHandle::fail(int rc) const { fail(rc, QString::fromUtf8(sqlite3_errmsg(m_db))); }

void DbHandle::fail(int rc, const QString& message) const {
    // The low byte is the primary code, so the variants of damage count too: SQLITE_CORRUPT_VTAB
    // is 267, and 267 & 0xFF is 11, SQLITE_CORRUPT.
    const int primary = rc & 0xFF;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) throw DbError(message, rc);
    const QString text =
        pickText("数据库文件已损坏：%1（%2）。为免丢失更多数据，已停止写入，新的内容不会保存。请关闭 Vorel，把该文件移到别处"
                 "（或用 sqlite3 的 .recover 修复），然后重新启动 Vorel 并从备份恢复。",
                 "The database file is damaged: %1 (%2). Writing to it has stopped so that nothing more is lost, and "
                 "nothing new is saved. Close Vorel, move the file elsewhere (or repair it with sqlite3's .recover), "
                 "then start Vorel again and restore a backup.")
            .arg(m_path, message);
    // Kept as well as thrown, because the worker checks damage() after each job, whatever the job
    // did with the exception.
    m_damage = std::make_exception_ptr(DbDamagedError(text, rc));
    std::rethrow_exception(m_damage);
}

// Stops at the first statement that fails; those before it keep their effect unless the caller
// opened a transaction.
void DbHandle::exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString message = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite allocated this text, so it is freed before fail() throws.
        sqlite3_free(err);
        fail(rc, message);
    }
}

// Only the first statement in the text is compiled; anything after it is ignored. The returned
// pointer belongs to the cache and may be finalized by a later prepare(), so it must not be kept.
sqlite3_stmt* DbHandle::prepare(const std::string& sql) {
    if (auto it = m_statements.find(sql); it != m_statements.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    if (m_statements.size() >= kMaxCachedStatements) {
        // No cached statement is in use here, since run() and query() finish with theirs before
        // returning.
        for (auto& [text, cached] : m_statements) sqlite3_finalize(cached);
        m_statements.clear();
    }
    m_statements.emplace(sql, stmt);
    return stmt;
}

void DbHandle::bind(sqlite3_stmt* stmt, const DbParams& params) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    // SQLite would read an unbound placeholder as NULL, so two placeholders with one value throw
    // here instead of quietly storing a null.
    if (expected != int(params.size()))
        throw DbError(
            QStringLiteral("bind count mismatch: %1 placeholders, %2 values").arg(expected).arg(params.size()));
    for (int i = 0; i < int(params.size()); ++i) {
        const Json& v = params[size_t(i)];
        int rc = SQLITE_OK;
        if (v.is_null()) {
            // SQLite numbers placeholders from 1, hence i + 1.
            rc = sqlite3_bind_null(stmt, i + 1);
        } else if (v.is_boolean()) {
            rc = sqlite3_bind_int(stmt, i + 1, v.get<bool>() ? 1 : 0);
        } else if (v.is_number_integer()) {
            rc = sqlite3_bind_int64(stmt, i + 1,
                                    v.is_number_unsigned() ? sqlite3_int64(v.get<uint64_t>()) : v.get<int64_t>());
        } else if (v.is_number_float()) {
            rc = sqlite3_bind_double(stmt, i + 1, v.get<double>());
        } else {
            // Invalid UTF-8 inside an object or array is replaced, as dump() would otherwise
            // throw.
            const std::string text =
                v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, Json::error_handler_t::replace);
            // SQLITE_TRANSIENT makes SQLite copy the text, which is destroyed at the end of this
            // block, before the statement is stepped.
            rc = sqlite3_bind_text(stmt, i + 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail(rc);
    }
}

int DbHandle::run(const std::string& sql, const DbParams& params) {
    sqlite3_stmt* stmt = prepare(sql);
    StatementReset reset(stmt);
    bind(stmt, params);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc);
    // SQLite updates this count only for INSERT, UPDATE and DELETE; after another kind of
    // statement it still holds the earlier number.
    return sqlite3_changes(m_db);
}

std::vector<DbRow> DbHandle::query(const std::string& sql, const DbParams& params) {
    sqlite3_stmt* stmt = prepare(sql);
    StatementReset reset(stmt);
    bind(stmt, params);
    std::vector<DbRow> rows;
    const int columns = sqlite3_column_count(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        DbRow row = Json::object();
        // Columns are keyed by name, so of two with the same name the later value wins; a join
        // needs aliases to keep both.
        for (int i = 0; i < columns; ++i) row[sqlite3_column_name(stmt, i)] = columnValue(stmt, i);
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) fail(rc);
    return rows;
}

// Collects the whole result before taking its front, so a query that can match many rows should
// carry its own LIMIT 1.
DbRow DbHandle::queryFirst(const std::string& sql, const DbParams& params) {
    auto rows = query(sql, params);
    return rows.empty() ? Json(nullptr) : std::move(rows.front());
}

void DbHandle::useWriteAheadLog() {
    const DbRow mode = queryFirst("PRAGMA journal_mode = WAL");
    if (!mode.is_object() || mode.value("journal_mode", std::string()) != "wal") return;
    exec("PRAGMA synchronous = NORMAL");
    // Replaces SQLite's own checkpoint after every commit that passes 1,000 pages.
    sqlite3_wal_hook(
        m_db,
        [](void* self, sqlite3* db, const char*, int pages) {
            auto* handle = static_cast<DbHandle*>(self);
            // With 1,200 pages the hook only notes the number, leaving the copy to
            // checkpointIfDue(); from 10,000 it copies at once.
            handle->m_logPages = pages;
            if (pages >= kForcedCheckpointPages &&
                sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK)
                handle->m_logPages = 0;
            // The commit has already happened, and an error returned here would make its statement
            // look failed.
            return SQLITE_OK;
        },
        this);
}

bool DbHandle::checkpointIfDue(int minPages) {
    // SQLite refuses a checkpoint while this connection has a write transaction open.
    if (m_logPages < minPages || inTransaction()) return false;
    // PASSIVE never waits on a reader; the pages it could not copy are copied next time.
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Interrupted by a job: the pages left are copied next time.
    if (rc == SQLITE_INTERRUPT) return false;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) fail(rc);
    // Nothing more is due until the next commit, when the hook stores the log's actual size again.
    m_logPages = 0;
    return true;
}

qint64 DbHandle::lastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

bool DbHandle::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

DbTransaction::DbTransaction(DbHandle& db, bool exclusive) : m_db(db) {
    // Both forms take the write lock at once, so waiting for another writer happens here and not
    // halfway through the job. BEGIN fails inside an open transaction, so these do not nest.
    m_db.exec(exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
}

DbTransaction::~DbTransaction() {
    if (m_done) return;
    try {
        // SQLite may have rolled back by itself, after a full disk for example, and ROLLBACK would
        // then be an error.
        if (m_db.inTransaction()) m_db.exec("ROLLBACK");
    } catch (...) {
        // A failed rollback leaves SQLite to undo the transaction when the connection closes.
    }
}

void DbTransaction::commit() {
    m_db.exec("COMMIT");
    // Set only once COMMIT succeeded; if it throws, the destructor still rolls back.
    m_done = true;
}

}  // namespace vorel
