// MCP server rows.
#include "storage/stores/mcp_server_store.h"

#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_service_p.h"
#include "storage/db/row_columns_p.h"

namespace vorel {

namespace {

// Column names are taken from this fixed list only; a row's other keys are not stored.
const std::vector<std::string> kMcpServerColumns = {"id",        "name",       "url",       "headers",
                                                    "is_active", "created_at", "updated_at"};

}  // namespace

McpServerStore::McpServerStore(DbService db, QPointer<McpServerStore> announcer, QObject* parent)
    : QObject(parent), m_db(std::move(db)), m_announcer(std::move(announcer)),
      m_notices(this, [this](const QString& id, StoreChanges kinds) { emit mcpServerChanged(id, kinds); }) {}

McpServerStore::~McpServerStore() = default;

void McpServerStore::announce(const QString& id, StoreChanges kinds) {
    McpServerStore* target = m_announcer ? m_announcer.data() : this;
    target->m_notices.note(id, kinds);
}

QCoro::Task<void> McpServerStore::insertMcpServer(Json row) {
    const dbdetail::ColumnValues c = dbdetail::presentColumns(row, kMcpServerColumns);
    const Json* given = jsonMember(row, "id");
    const Json id = given ? *given : Json();
    auto job = [c, id](DbHandle& db) {
        if (c.names.empty()) throw DbError(QStringLiteral("empty MCP server row"));
        const bool existed =
            !id.is_null() && db.queryFirst("SELECT id FROM mcp_servers WHERE id = ?", {id}).is_object();
        db.run(dbdetail::insertSql("INSERT OR REPLACE", "mcp_servers", c), c.values);
        return existed;
    };
    const bool existed =
        co_await dbdetail::logged("DbService.insertMcpServer - 添加MCP服务器失败: ", m_db.run(std::move(job)));
    announce(jsonAsText(id), existed ? StoreChange::Updated : StoreChange::Added);
}

QCoro::Task<void> McpServerStore::updateMcpServer(QString id, Json row) {
    const dbdetail::ColumnValues c = dbdetail::presentColumns(row, kMcpServerColumns);
    auto job = [c, id](DbHandle& db) {
        if (c.names.empty()) return false;
        DbParams values = c.values;
        values.push_back(toStd(id));
        if (db.run(dbdetail::updateSql("mcp_servers", c), values) == 0) {
            logLine(QStringLiteral("DbService.updateMcpServer - 未找到要更新的MCP服务器: ") + id);
            return false;
        }
        return true;
    };
    if (co_await dbdetail::logged("DbService.updateMcpServer - 更新MCP服务器失败: ", m_db.run(std::move(job))))
        announce(id, StoreChange::Updated);
}

QCoro::Task<void> McpServerStore::deleteMcpServer(QString id) {
    auto job = [id](DbHandle& db) {
        if (db.run("DELETE FROM mcp_servers WHERE id = ?", {toStd(id)}) == 0) {
            logLine(QStringLiteral("DbService.deleteMcpServer - 未找到要删除的MCP服务器: ") + id);
            return false;
        }
        return true;
    };
    if (co_await dbdetail::logged("DbService.deleteMcpServer - 删除MCP服务器失败: ", m_db.run(std::move(job))))
        announce(id, StoreChange::Removed);
}

QCoro::Task<Json> McpServerStore::getAllMcpServers() {
    auto job = [](DbHandle& db) {
        return dbdetail::toArray(db.query("SELECT * FROM mcp_servers ORDER BY created_at DESC"));
    };
    co_return co_await dbdetail::logged("DbService.getAllMcpServers - 获取MCP服务器失败: ", m_db.run(std::move(job)));
}

}  // namespace vorel
