#pragma once

#include "core/json.h"

#include <QString>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vorel {

// Values bound to `?` placeholders, in order: null, booleans (as 0/1), integers, reals and texts;
// an object or array is bound as its compact JSON text. Nothing is ever spliced into SQL.
using DbParams = std::vector<Json>;
// One result row: column name to value, in the statement's column order.
using DbRow = Json;

// The SQLite connection as the worker thread sees it. Only the connection's worker thread touches
// it, so it has no locks. Prepared statements are cached by their SQL text.
class DbHandle final {
public:
    enum class Mode {
        // Read and write, creating the file when missing.
        ReadWrite,
        // A file from outside (a backup archive's database): read-only and never locked or journalled,
        // in defensive mode, with the schema untrusted and triggers and views switched off, so that
        // nothing its schema declares runs while it is read.
        ReadOnlyUntrusted,
    };

    // Opens the file; throws DbError when SQLite refuses it.
    explicit DbHandle(const QString& path, Mode mode = Mode::ReadWrite);
    ~DbHandle();
    DbHandle(const DbHandle&) = delete;
    DbHandle& operator=(const DbHandle&) = delete;

    // Runs SQL text without parameters, possibly several statements (schema steps only).
    void exec(const std::string& sql);
    // Runs one statement with bound values; answers the number of rows it changed.
    int run(const std::string& sql, const DbParams& params = {});
    // Runs one statement and collects every row.
    [[nodiscard]] std::vector<DbRow> query(const std::string& sql, const DbParams& params = {});
    // The first row, or null.
    [[nodiscard]] DbRow queryFirst(const std::string& sql, const DbParams& params = {});
    [[nodiscard]] qint64 lastInsertId() const;
    [[nodiscard]] bool inTransaction() const;
    [[nodiscard]] sqlite3* raw() const { return m_db; }
    // The DbDamagedError a statement met (the file is damaged), null while none did.
    [[nodiscard]] std::exception_ptr damage() const { return m_damage; }

private:
    sqlite3_stmt* prepare(const std::string& sql);
    void bind(sqlite3_stmt* stmt, const DbParams& params);
    [[noreturn]] void fail(int rc) const;
    // Throws DbError with `message`, or DbDamagedError when `rc` says the file is damaged.
    [[noreturn]] void fail(int rc, const QString& message) const;

    QString m_path;
    mutable std::exception_ptr m_damage;
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

// BEGIN in the constructor, ROLLBACK in the destructor unless commit() ran.
class DbTransaction final {
public:
    explicit DbTransaction(DbHandle& db, bool exclusive = false);
    ~DbTransaction();
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;
    void commit();

private:
    DbHandle& m_db;
    bool m_done = false;
};

}  // namespace vorel
