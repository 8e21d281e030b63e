// LivePage and MCP server rows, and the persistent-memory flag over all chats.
#include "core/l10n.h"
#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_service.h"
#include "storage/db/db_service_p.h"

namespace vorel {

using dbdetail::logged;
using dbdetail::toArray;

namespace {

// Column names are taken from these fixed lists only; a row's other keys are not stored.
const std::vector<std::string> kLivePageColumns = {"id",        "name",       "slug",        "icon",
                                                   "show_icon", "html_code",  "data_define", "data_demo",
                                                   "note",      "created_at", "updated_at"};
// Serves both insertMcpServer and updateMcpServer.
const std::vector<std::string> kMcpServerColumns = {"id",        "name",       "url",       "headers",
                                                    "is_active", "created_at", "updated_at"};

// The two lists run in parallel: values[i] belongs to names[i]. The SQL builders below number
// their placeholders by names, so both must grow together.
struct ColumnValues {
    std::vector<std::string> names;
    DbParams values;
};

// Picks the allowed columns out of a row, in the order of the list and not of the row. A missing
// key is left out altogether, which lets an update leave that column alone; a key present with
// null is kept as null. A row that is not an object gives no columns, which callers have to handle
// before building SQL.
ColumnValues presentColumns(const Json& row, const std::vector<std::string>& allowed) {
    ColumnValues out;
    if (!row.is_object()) return out;
    for (const auto& name : allowed) {
        auto it = row.find(name);
        if (it == row.end()) continue;
        out.names.push_back(name);
        // Booleans are stored as integers: "show_icon": true is bound as 1, false as 0.
        out.values.push_back(it->is_boolean() ? Json(it->get<bool>() ? 1 : 0) : *it);
    }
    return out;
}

// For the columns id and name this gives "INSERT INTO live_pages (id, name) VALUES (?, ?)". The
// verb and table are literals of the callers and the names come from the fixed lists, so no text
// of the row enters the statement.
std::string insertSql(const char* verb, const char* table, const ColumnValues& c) {
    std::string names;
    std::string marks;
    for (const auto& n : c.names) {
        names += (names.empty() ? "" : ", ") + n;
        marks += marks.empty() ? "?" : ", ?";
    }
    return std::string(verb) + " INTO " + table + " (" + names + ") VALUES (" + marks + ")";
}

// The statement has one placeholder more than c has values: the caller appends the id last, for
// the WHERE clause. At least one column is required, or the SET list would be empty.
std::string updateSql(const char* table, const ColumnValues& c) {
    std::string sets;
    for (const auto& n : c.names) sets += (sets.empty() ? "" : ", ") + n + " = ?";
    return std::string("UPDATE ") + table + " SET " + sets + " WHERE id = ?";
}

}  // namespace

// The slug check, the choice between insert and update, and the write form one job and one
// transaction, so no other job of this connection can take the slug between the check and the
// write.
QCoro::Task<void> DbService::saveLivePage(Json row) {
    auto job = [row = std::move(row)](DbHandle& db) {
        // Checked inside the job, so the error takes the same logged path as a database failure.
        // It also guarantees that presentColumns finds at least the id, which keeps the generated
        // statements from being empty.
        if (!row.is_object() || !row.contains("id") || !row["id"].is_string())
            throw DbError(QStringLiteral("LivePage row without a text id"));
        const Json id = row["id"];
        const ColumnValues c = presentColumns(row, kLivePageColumns);
        // Each throw below leaves before commit(), which rolls the transaction back.
        DbTransaction tx(db);
        // A slug belongs to one page: saving another page under it is refused, never resolved by
        // deleting the page that has it.
        if (row.contains("slug") &&
            !db.query("SELECT id FROM live_pages WHERE slug = ? AND id != ?", {row["slug"], id}).empty()) {
            const QString slug =
                row["slug"].is_string() ? toQ(row["slug"].get<std::string>()) : toQ(row["slug"].dump());
            throw DbError(pickText("页面标识已被其他页面使用: ", "The slug is already used by another page: ") + slug);
        }
        // A plain INSERT or UPDATE is chosen instead of a replace, so an existing page keeps the
        // columns that the row does not carry: saving only id and name changes the name and leaves
        // html_code as stored.
        if (db.queryFirst("SELECT id FROM live_pages WHERE id = ?", {id}).is_null()) {
            db.run(insertSql("INSERT", "live_pages", c), c.values);
        } else {
            DbParams values = c.values;
            // The id appears twice: for id "p1" and name "A" the statement is "SET id = ?, name =
            // ? WHERE id = ?" with the values p1, A, p1.
            values.push_back(id);
            db.run(updateSql("live_pages", c), values);
        }
        tx.commit();
    };
    co_await logged("DbService.saveLivePage - 保存LivePage失败: ", run(std::move(job)));
}

// Gives null when no page has the id. Unlike the writes, the LivePage readers do not log a
// failure; it goes straight to the caller.
QCoro::Task<Json> DbService::getLivePageById(QString id) {
    auto job = [pageId = toStd(id)](DbHandle& db) {
        return db.queryFirst("SELECT * FROM live_pages WHERE id = ?", {pageId});
    };
    co_return co_await run(std::move(job));
}

QCoro::Task<Json> DbService::getLivePageBySlug(QString slug) {
    auto job = [wanted = toStd(slug)](DbHandle& db) {
        return db.queryFirst("SELECT * FROM live_pages WHERE slug = ?", {wanted});
    };
    co_return co_await run(std::move(job));
}

QCoro::Task<Json> DbService::getLivePages() {
    auto job = [](DbHandle& db) { return toArray(db.query("SELECT * FROM live_pages ORDER BY updated_at DESC")); };
    co_return co_await run(std::move(job));
}

// Null and empty differ for excludeId: null checks against all pages, any other text leaves out
// the page with that id. A page being edited passes its own id so that its present slug does not
// count as taken.
QCoro::Task<bool> DbService::livePageSlugExists(QString slug, QString excludeId) {
    auto job = [wanted = toStd(slug),
                exclude = excludeId.isNull() ? std::optional<std::string>() : toStd(excludeId)](DbHandle& db) {
        if (exclude)
            return !db.query("SELECT id FROM live_pages WHERE slug = ? AND id != ?", {wanted, *exclude}).empty();
        return !db.query("SELECT id FROM live_pages WHERE slug = ?", {wanted}).empty();
    };
    co_return co_await run(std::move(job));
}

QCoro::Task<void> DbService::deleteLivePage(QString id) {
    // The number of deleted rows is not looked at, so an unknown id passes silently.
    auto job = [pageId = toStd(id)](DbHandle& db) { db.run("DELETE FROM live_pages WHERE id = ?", {pageId}); };
    co_await logged("DbService.deleteLivePage - 删除失败: ", run(std::move(job)));
}

// A server row that conflicts with a stored one replaces it whole: columns missing from the new
// row do not keep their old values, as they do in updateMcpServer.
QCoro::Task<void> DbService::insertMcpServer(Json row) {
    const ColumnValues c = presentColumns(row, kMcpServerColumns);
    auto job = [c](DbHandle& db) {
        // Reached when the row is not an object or has none of the known columns; there would be
        // nothing to name in the INSERT.
        if (c.names.empty()) throw DbError(QStringLiteral("empty MCP server row"));
        db.run(insertSql("INSERT OR REPLACE", "mcp_servers", c), c.values);
    };
    co_await logged("DbService.insertMcpServer - 添加MCP服务器失败: ", run(std::move(job)));
}

QCoro::Task<void> DbService::updateMcpServer(QString id, Json row) {
    const ColumnValues c = presentColumns(row, kMcpServerColumns);
    auto job = [c, id](DbHandle& db) {
        // Nothing known to change counts as success; going on would build an UPDATE with an empty
        // SET list.
        if (c.names.empty()) return;
        DbParams values = c.values;
        values.push_back(toStd(id));
        // Zero changed rows means that the id is unknown. This is only logged, and the caller sees
        // a normal return.
        if (db.run(updateSql("mcp_servers", c), values) == 0)
            logLine(QStringLiteral("DbService.updateMcpServer - 未找到要更新的MCP服务器: ") + id);
    };
    co_await logged("DbService.updateMcpServer - 更新MCP服务器失败: ", run(std::move(job)));
}

QCoro::Task<void> DbService::deleteMcpServer(QString id) {
    auto job = [id](DbHandle& db) {
        if (db.run("DELETE FROM mcp_servers WHERE id = ?", {toStd(id)}) == 0)
            logLine(QStringLiteral("DbService.deleteMcpServer - 未找到要删除的MCP服务器: ") + id);
    };
    co_await logged("DbService.deleteMcpServer - 删除MCP服务器失败: ", run(std::move(job)));
}

QCoro::Task<Json> DbService::getAllMcpServers() {
    auto job = [](DbHandle& db) { return toArray(db.query("SELECT * FROM mcp_servers ORDER BY created_at DESC")); };
    co_return co_await logged("DbService.getAllMcpServers - 获取MCP服务器失败: ", run(std::move(job)));
}

// Scans the chats until the first one with the flag. A failed query is logged and answered with
// false, but a database that cannot be opened is reported to the caller.
QCoro::Task<bool> DbService::hasAnyPersistentMemoryEnabled() {
    try {
        auto job = [](DbHandle& db) {
            for (const auto& row : db.query("SELECT id, data FROM chats")) {
                const QString id = row["id"].is_string() ? toQ(row["id"].get<std::string>()) : toQ(row["id"].dump());
                // Data that is not text and text that does not parse both end up as no value, so
                // one check below covers them.
                const auto data = row["data"].is_string() ? parseJson(row["data"].get<std::string>()) : std::nullopt;
                // An unreadable chat is passed over; it does not hide a later chat that has the flag.
                if (!data || !data->is_object()) {
                    logLine(QStringLiteral("DbService.hasAnyPersistentMemoryEnabled - 检查失败: 无法读取聊天 ") + id);
                    continue;
                }
                auto it = data->find("persistent_memory_enabled");
                // Only the JSON boolean true counts; the text "true" does not.
                if (it != data->end() && *it == Json(true)) {
                    logLine(QStringLiteral("DbService.hasAnyPersistentMemoryEnabled - 发现聊天 ") + id +
                            QStringLiteral(" 开启了永久记忆功能"));
                    return true;
                }
            }
            return false;
        };
        co_return co_await run(std::move(job));
    } catch (const DbOpenError&) {
        // This handler has to stand before the catch-all, which would otherwise turn a failed open
        // into false.
        throw;
    } catch (...) {
        logLine(QStringLiteral("DbService.hasAnyPersistentMemoryEnabled - 检查失败: ") +
                errorText(std::current_exception()));
    }
    co_return false;
}

}  // namespace vorel
