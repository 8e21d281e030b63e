#include "storage/db/db_service.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/db/db_error.h"
#include "storage/db/db_registry.h"
#include "storage/db/db_schema.h"
#include "storage/db/search_index_catch_up.h"

#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

// Opens the file on the worker thread and brings its schema to the current version. Any failure
// leaves nothing open and is reported once, with the path, in plain words.
std::unique_ptr<DbHandle> openDatabase(const QString& path) {
    try {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            throw DbError(pickText("无法创建数据库文件夹: ", "Cannot create the database folder: ") + folder);
        auto db = std::make_unique<DbHandle>(path);
        DbSchema::prepare(*db);
        // After the schema check, so a file that is not ours (or from a newer version) stays as it was.
        db->useWriteAheadLog();
        return db;
    } catch (const std::exception& e) {
        // SQLite never writes to a file it cannot read as a database, so the user's file stays as it was.
        const QString message =
            pickText("无法打开数据库 ", "Cannot open the database ") + path + QStringLiteral(": ") +
            QString::fromUtf8(e.what()) +
            pickText(
                "。文件未被改动：请把它移到别处或用备份替换，然后重新启动 Vorel。",
                ". The file was left unchanged: move it elsewhere or replace it with a backup, then restart Vorel.");
        logLine(QStringLiteral("DbService._initDatabase - 打开数据库失败: ") + message);
        const auto* dbError = dynamic_cast<const DbError*>(&e);
        throw DbOpenError(message, dbError ? dbError->code() : 0);
    }
}

}  // namespace

DbService::DbService() = default;

DbService::DbService(QString databasePath) : m_path(std::move(databasePath)) {}

DbService DbService::reopening(QString databasePath) {
    DbService db(std::move(databasePath));
    db.m_reopensClosed = true;
    return db;
}

QString DbService::getDatabasePath() const {
    if (!m_path.isEmpty()) return m_path;
    auto* paths = plugin<PathProvider>();
    if (!paths) return {};
    return QDir(paths->documentsPath()).filePath(QStringLiteral("database/vorel_chat.db"));
}

std::shared_ptr<DbConnection> DbService::connection() {
    auto& db = *m_cache;
    if (db &&
        (db->state() == DbConnection::State::Failed || (m_reopensClosed && db->state() == DbConnection::State::Closed)))
        db.reset();
    if (!db) {
        const QString path = getDatabasePath();
        if (path.isEmpty()) throw DbError(pickText("没有文档文件夹", "No documents folder is available"));
        db = DbRegistry::instance().acquire(path, &openDatabase, SearchIndexCatchUp());
    }
    return db;
}

void DbService::forgetIfFailed(const Cache& cache, const std::shared_ptr<DbConnection>& connection) {
    // A failed open is not kept: the next use of this instance starts the open again.
    if (connection && connection->state() == DbConnection::State::Failed && *cache == connection) cache->reset();
}

QCoro::Task<std::shared_ptr<DbConnection>> DbService::database() {
    auto conn = connection();
    auto job = [](DbHandle&) {};
    co_await run(std::move(job));
    co_return conn;
}

QCoro::Task<void> DbService::close() {
    if (!*m_cache) co_return;
    auto conn = std::move(*m_cache);
    m_cache->reset();
    DbRegistry::instance().remove(conn->path(), conn);
    co_await conn->close();
}

QCoro::Task<Json> DbService::query(QString sql, DbParams params) {
    auto job = [text = toStd(sql), values = std::move(params)](DbHandle& db) {
        Json rows = Json::array();
        for (auto& row : db.query(text, values)) rows.push_back(std::move(row));
        return rows;
    };
    co_return co_await run(std::move(job));
}

QCoro::Task<int> DbService::execute(QString sql, DbParams params) {
    auto job = [text = toStd(sql), values = std::move(params)](DbHandle& db) { return db.run(text, values); };
    co_return co_await run(std::move(job));
}

}  // namespace vorel
