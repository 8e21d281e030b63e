#pragma once

#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/mcp_server_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/notebook_store.h"
#include "support/task_failure.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <exception>
#include <optional>

namespace vorel::test {

// Drives a task to its end on the event loop and hands back its value, or rethrows its failure
// (QCoro::waitFor would lose an exception and wait forever).
template <typename T>
T sync(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto wrap = [](QCoro::Task<T> t, std::exception_ptr* e) -> QCoro::Task<bool> {
            try {
                co_await std::move(t);
            } catch (...) {
                *e = std::current_exception();
            }
            co_return true;
        };
        QCoro::waitFor(wrap(std::move(task), &error));
        if (error) std::rethrow_exception(error);
    } else {
        auto wrap = [](QCoro::Task<T> t, std::exception_ptr* e) -> QCoro::Task<std::optional<T>> {
            try {
                co_return co_await std::move(t);
            } catch (...) {
                *e = std::current_exception();
            }
            co_return std::nullopt;
        };
        auto result = QCoro::waitFor(wrap(std::move(task), &error));
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

// One text column of a list of rows, in order.
inline std::vector<std::string> columnOf(const Json& rows, const char* column) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r[column].get<std::string>());
    return out;
}

// Runs SQL through the sqlite3 command line on a file (how fixtures of older versions are written
// and how results are checked independently of the code under test). Rows come back one per line,
// columns joined by '|'.
inline QString sqliteCli(const QString& file, const QString& sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
    p.waitForStarted();
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(30000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString() << "\n" << sql.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A fresh documents folder per test, the service on its database file, the world's stores of its
// tables, and every connection the test opened closed at the end.
class DbTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        db = std::make_unique<DbService>();
        // The rows run on the same handle: closing it closes them, and they open the file again.
        chatRows = DbChatRowStore(*db);
    }
    void TearDown() override {
        sync(db->close());
        db.reset();
        AppTest::TearDown();
    }
    QString dbPath() const { return QDir(env->documentsPath()).filePath(QStringLiteral("database/vorel_chat.db")); }
    NotebookStore& notebook() const { return env->stores().notebook(); }
    MomentStore& moments() const { return env->stores().moments(); }
    LivePageStore& livePages() const { return env->stores().livePages(); }
    McpServerStore& mcpServers() const { return env->stores().mcpServers(); }
    QString cli(const QString& sql) const { return sqliteCli(dbPath(), sql); }
    // Writes a file with the command line before the service first touches it.
    void writeFixture(const QString& sql) const {
        QDir().mkpath(QFileInfo(dbPath()).absolutePath());
        cli(sql);
    }

    std::unique_ptr<DbService> db;
    DbChatRowStore chatRows{DbService()};  // the chat and message rows, over `db`
};

}  // namespace vorel::test
