/*
 * Runs SQL with JSON parameters on one SQLite connection and returns the rows as a JSON array of
 * objects keyed by column name. The coroutine methods do their work before they finish, without
 * suspending, by calling the plain ones, so a test can also call those directly. Every statement,
 * the transaction's own included, passes through queryNow, which does the counting, the injected
 * failures, the binding and the reading. An SQL error leaves it as a std::runtime_error; only
 * executeEach turns the errors of its listed statements into texts.
 */
#pragma once

#include "worldinfo/full_text_index_db.h"

#include <sqlite3.h>
#include <QCoro/QCoroTask>
#include <stdexcept>
#include <string>

namespace vorel::test {

// A real SQLite database (in memory unless a path is given) behind the index's database seam, run
// synchronously. `failWhen` makes every statement whose text contains it fail, for failure paths;
// `statements` counts what ran.
class SqliteIndexDb final : public FullTextIndexDb {
public:
    explicit SqliteIndexDb(const std::string& path = ":memory:") {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("cannot open test database");
    }
    ~SqliteIndexDb() override { sqlite3_close(m_db); }

    std::string failWhen;
    int statements = 0;

    Json queryNow(const std::string& sql, const std::vector<Json>& params = {}) {
        // Counted before the failure check, so a statement made to fail counts too.
        ++statements;
        if (!failWhen.empty() && sql.find(failWhen) != std::string::npos) throw std::runtime_error("injected failure");
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        for (size_t i = 0; i < params.size(); ++i) {
            const Json& v = params[i];
            // SQLite numbers parameters from 1, so params[0] binds to the first placeholder.
            const int at = int(i + 1);
            if (v.is_null())
                sqlite3_bind_null(stmt, at);
            else if (v.is_boolean())
                sqlite3_bind_int(stmt, at, v.get<bool>() ? 1 : 0);
            else if (v.is_number_integer())
                sqlite3_bind_int64(stmt, at, v.get<sqlite3_int64>());
            else if (v.is_number())
                sqlite3_bind_double(stmt, at, v.get<double>());
            else {
                // Arrays and objects are stored as their JSON text.
                const std::string text = v.is_string() ? v.get<std::string>() : v.dump();
                // SQLite must take its own copy, because `text` is gone before the statement is
                // stepped.
                sqlite3_bind_text(stmt, at, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
            }
        }
        Json rows = Json::array();
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            Json row = Json::object();
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const char* name = sqlite3_column_name(stmt, c);
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    row[name] = sqlite3_column_int64(stmt, c);
                    break;
                case SQLITE_FLOAT:
                    row[name] = sqlite3_column_double(stmt, c);
                    break;
                case SQLITE_NULL:
                    row[name] = nullptr;
                    break;
                default:
                    // The byte count keeps text with embedded zero bytes whole; blobs come through
                    // here too.
                    row[name] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                            size_t(sqlite3_column_bytes(stmt, c)));
                }
            }
            rows.push_back(std::move(row));
        }
        // The message is copied before finalizing, since later calls on the connection may
        // overwrite it, and thrown only after the statement is released.
        const std::string error = rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(m_db));
        sqlite3_finalize(stmt);
        if (!error.empty()) throw std::runtime_error(error);
        return rows;
    }
    int executeNow(const std::string& sql, const std::vector<Json>& params = {}) {
        (void)queryNow(sql, params);
        return sqlite3_changes(m_db);
    }

    QCoro::Task<Json> query(QString sql, std::vector<Json> params) override {
        co_return queryNow(sql.toStdString(), params);
    }
    QCoro::Task<int> execute(QString sql, std::vector<Json> params) override {
        co_return executeNow(sql.toStdString(), params);
    }
    QCoro::Task<QStringList> executeEach(QList<FullTextStatement> list) override {
        // Two listed statements add four to `statements`: BEGIN, both of them, and COMMIT.
        executeNow("BEGIN");
        QStringList errors;
        for (const FullTextStatement& s : list) {
            try {
                executeNow(s.sql.toStdString(), s.params);
                // An empty entry marks success, so errors[i] belongs to list[i]; a failure does
                // not stop the statements after it.
                errors << QString();
            } catch (const std::exception& e) {
                errors << QString::fromUtf8(e.what());
            }
        }
        executeNow("COMMIT");
        co_return errors;
    }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace vorel::test
