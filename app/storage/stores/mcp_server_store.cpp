// MCP server rows.
#include "storage/stores/mcp_server_store.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "storage/storage_error.h"
#include "storage/db/db_error.h"
#include "storage/db/db_service_p.h"
#include "storage/db/row_columns_p.h"

namespace vorel {

namespace {

// Column names are taken from this fixed list only; a row's other keys are not stored.
const std::vector<std::string> kMcpServerColumns = {"id",        "name",       "url",       "headers",
                                                    "is_active", "created_at", "updated_at"};

// Server id "a1" gives the entry "mcp_server/a1". Writing, reading and removing all build the key
// here; a key built differently elsewhere would miss the stored values.
QString headersEntry(const QString& serverId) { return QStringLiteral("mcp_server/") + serverId; }

}  // namespace

// `secrets` is held as a plain pointer and not deleted here, so it has to outlive this store and
// its running tasks.
McpServerStore::McpServerStore(DbService db, SecureStore* secrets, QObject* parent)
    : QObject(parent), m_db(std::move(db)), m_secrets(secrets),
      m_notices(this, [this](const QString& id, StoreChanges kinds) { emit mcpServerChanged(id, kinds); }) {}

McpServerStore::~McpServerStore() = default;

void McpServerStore::announce(const QString& id, StoreChanges kinds) {
    m_notices.note(id, kinds);
}

// Insert and update both await this before their database job, so a secret that cannot be kept
// throws while the table is still untouched.
QCoro::Task<Json> McpServerStore::keepHeaderValues(QString id, Json row) {
    // A row without the column leaves the kept values alone; a null column means no headers.
    if (!row.is_object() || !row.contains("headers")) co_return row;
    const Json& headers = row["headers"];
    // The column holds JSON as text inside the JSON row, hence the second parse. Null, text that
    // does not parse and text that is not an object all count as no headers.
    const auto map = headers.is_string() ? parseJson(headers.get<std::string>()) : std::nullopt;
    if (!map || !map->is_object()) {
        // No headers (or a text that holds none): no secret is kept for the server.
        if (m_secrets && !id.isEmpty()) co_await m_secrets->remove(headersEntry(id));
        co_return row;
    }
    Json names = Json::object();
    Json values = Json::object();
    bool anyValue = false;
    // {"X-Key":"k1","X-Mode":""} becomes names {"X-Key":"","X-Mode":""} and values equal to the
    // input; "k1" alone sets anyValue. A value that is not text, such as a number, counts as a
    // value too.
    for (const auto& [name, value] : map->items()) {
        names[name] = "";
        values[name] = value;
        anyValue = anyValue || !(value.is_string() && value.get<std::string>().empty());
    }
    if (anyValue) {
        // The order matters: an empty id has no entry of its own to write to and the store may be
        // null, so both are tested before the write.
        if (id.isEmpty() || !m_secrets || !co_await m_secrets->write(headersEntry(id), dumpCompact(values))) {
            logLine(QStringLiteral("McpServerStore - the header values of an MCP server could not be kept in secure "
                                   "storage; nothing was saved"));
            throw StorageError(pickText("无法安全保存 Header 的值", "The header values could not be kept securely"));
        }
    } else if (m_secrets && !id.isEmpty()) {
        // All values are empty now, so an older entry has to go; otherwise the next read would
        // fill its values back in under the same names.
        co_await m_secrets->remove(headersEntry(id));
    }
    // From here the row carries only the names; the values were written or dropped above.
    row["headers"] = toStd(dumpCompact(names));
    co_return row;
}

// The way back from keepHeaderValues. Whatever is missing or unreadable on the way, the row is
// returned as stored, with its empty values, and no error is raised.
QCoro::Task<Json> McpServerStore::withHeaderValues(Json row) const {
    const Json* headers = jsonMember(row, "headers");
    const QString id = jsonText(row, "id");
    if (!m_secrets || id.isEmpty() || !headers || !headers->is_string()) co_return row;
    auto names = parseJson(headers->get<std::string>());
    if (!names || !names->is_object()) co_return row;
    const auto secret = co_await m_secrets->read(headersEntry(id));
    const auto values = secret ? parseJson(*secret) : std::nullopt;
    if (!values || !values->is_object()) co_return row;
    // The column's names lead: a name without a kept value stays as it is, and a kept value whose
    // name is not in the column is ignored.
    for (auto& [name, value] : names->items())
        if (values->contains(name)) value = (*values)[name];
    row["headers"] = toStd(dumpCompact(*names));
    co_return row;
}

QCoro::Task<void> McpServerStore::insertMcpServer(Json row) {
    row = co_await keepHeaderValues(jsonText(row, "id"), std::move(row));
    const dbdetail::ColumnValues c = dbdetail::presentColumns(row, kMcpServerColumns);
    const Json* given = jsonMember(row, "id");
    const Json id = given ? *given : Json();
    auto job = [c, id](DbHandle& db) {
        if (c.names.empty()) throw DbError(QStringLiteral("empty MCP server row"));
        // The replacing insert does not tell whether a row was there, so that is looked up first,
        // in the same job. A null id counts as new.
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
    row = co_await keepHeaderValues(id, std::move(row));
    const dbdetail::ColumnValues c = dbdetail::presentColumns(row, kMcpServerColumns);
    auto job = [c, id](DbHandle& db) {
        // A row with none of the known columns would leave the UPDATE nothing to set, so it ends
        // without a statement or a notice.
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
    const bool deleted =
        co_await dbdetail::logged("DbService.deleteMcpServer - 删除MCP服务器失败: ", m_db.run(std::move(job)));
    // Runs after the database job, so a failed delete leaves the surviving row its values. It also
    // runs when no row matched, which clears an entry left under that id.
    if (m_secrets) co_await m_secrets->remove(headersEntry(id));
    if (deleted) announce(id, StoreChange::Removed);
}

QCoro::Task<Json> McpServerStore::getAllMcpServers() {
    auto job = [](DbHandle& db) {
        return dbdetail::toArray(db.query("SELECT * FROM mcp_servers ORDER BY created_at DESC"));
    };
    Json rows = co_await dbdetail::logged("DbService.getAllMcpServers - 获取MCP服务器失败: ", m_db.run(std::move(job)));
    if (!rows.is_array()) co_return rows;
    // Each row is moved out, completed and put back in its place, so the query's order holds. The
    // entries are read one after another.
    for (Json& row : rows) row = co_await withHeaderValues(std::move(row));
    co_return rows;
}

QCoro::Task<Json> McpServerStore::getMcpServer(QString id) {
    auto job = [key = toStd(id)](DbHandle& db) { return Json(db.queryFirst("SELECT * FROM mcp_servers WHERE id = ?", {key})); };
    Json row = co_await dbdetail::logged("McpServerStore.getMcpServer - 获取MCP服务器失败: ", m_db.run(std::move(job)));
    // Anything but a row becomes a plain null, the header's sign for no such server.
    if (!row.is_object()) co_return Json();
    co_return co_await withHeaderValues(std::move(row));
}

}  // namespace vorel
