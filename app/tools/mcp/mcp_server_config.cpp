/*
 * Converts MCP server records between McpServerConfig and its outside forms: database rows, a JSON
 * object and an import text. Reading a row is strict, and the first column that does not fit ends
 * it with an McpConfigError, which fromRows passes on. Importing instead reports bad text through
 * the result's error message, and checks each header before it is stored. The URL helpers at the
 * end serve two separate needs: deciding whether a text can be an endpoint, and printing it
 * without its private parts. No state is kept between calls.
 */
#include "tools/mcp/mcp_server_config.h"

#include "core/http_headers.h"
#include "core/l10n.h"
#include "storage/record_clock.h"

namespace vorel {

namespace {

// A missing column, a null and a value of another type all fail alike; the message names the
// column but not the value it held.
QString requiredText(const Json& row, const char* column) {
    const Json* value = jsonMember(row, column);
    if (!value || !value->is_string())
        throw McpConfigError(std::string("MCP server row: column ") + column + " is not a text");
    return toQ(value->get<std::string>());
}

QDateTime requiredTime(const Json& row, const char* column) {
    const QDateTime t = RecordClock::parseIso(requiredText(row, column));
    if (!t.isValid()) throw McpConfigError(std::string("MCP server row: column ") + column + " is not a date-time");
    return t;
}

// The text form of an imported header value: texts as they are, numbers and booleans as written.
QString importedValueText(const Json& value) {
    // A text has to skip dump(), which would put JSON quotes around it. Other values take their
    // JSON form: 42 becomes "42", true becomes "true" and null becomes "null".
    if (value.is_string()) return toQ(value.get<std::string>());
    return toQ(value.dump());
}

QString parseFailure(const QString& description) {
    return pickText("JSON 解析失败: ", "JSON parse failed: ") + description;
}

}  // namespace

// With A=1, B=2 in the list, setting A to 3 gives A=3, B=2, while setting C appends it at the end.
void setMcpHeader(McpHeaders& headers, const QString& name, const QString& value) {
    for (auto& pair : headers) {
        if (pair.first == name) {
            pair.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QString McpServerConfig::toString() const {
    // The four texts go into one arg() call, which fills all places in a single pass, so a "%1"
    // inside a name is not replaced in turn. Headers are left out of the text.
    return QStringLiteral("McpServerConfig(id: %1, name: %2, url: %3, isActive: %4)")
        .arg(id, name, mcpLoggableUrl(url), isActive ? QStringLiteral("true") : QStringLiteral("false"));
}

// For name, URL and headers, nullopt means "keep". `active` and `updated` are always taken, and id
// and createdAt stay as they are.
McpServerConfig McpServerConfig::copyWith(std::optional<QString> newName, std::optional<QString> newUrl,
                                          std::optional<McpHeaders> newHeaders, bool active, QDateTime updated) const {
    McpServerConfig copy = *this;
    if (newName) copy.name = *newName;
    if (newUrl) copy.url = *newUrl;
    // An empty list is how a caller removes the headers; it is stored as nullopt to keep the rule
    // that `headers` never holds an empty list.
    if (newHeaders) copy.headers = newHeaders->isEmpty() ? std::nullopt : newHeaders;
    copy.isActive = active;
    copy.updatedAt = std::move(updated);
    return copy;
}

namespace {
Json headersJson(const std::optional<McpHeaders>& headers) {
    if (!headers) return nullptr;
    Json map = Json::object();
    for (const auto& [key, value] : *headers) map[toStd(key)] = toStd(value);
    return map;
}
}  // namespace

Json McpServerConfig::toJson() const {
    Json j = Json::object();
    j["id"] = toStd(id);
    j["name"] = toStd(name);
    j["url"] = toStd(url);
    j["headers"] = headersJson(headers);
    j["isActive"] = isActive;
    j["createdAt"] = createdAt.toMSecsSinceEpoch();
    j["updatedAt"] = updatedAt.toMSecsSinceEpoch();
    return j;
}

// Differs from toJson() in three forms that fromRow expects back: headers are JSON text inside a
// text column, the active flag is 1 or 0, and times are ISO text.
Json McpServerConfig::toRow() const {
    Json row = Json::object();
    row["id"] = toStd(id);
    row["name"] = toStd(name);
    row["url"] = toStd(url);
    row["headers"] = headers ? Json(toStd(dumpCompact(headersJson(headers)))) : Json(nullptr);
    row["is_active"] = isActive ? 1 : 0;
    row["created_at"] = toStd(RecordClock::toIso(createdAt));
    row["updated_at"] = toStd(RecordClock::toIso(updatedAt));
    return row;
}

McpServerConfig McpServerConfig::fromRow(const Json& row) {
    if (!row.is_object()) throw McpConfigError("MCP server row is not a map");
    McpServerConfig c;
    c.id = requiredText(row, "id");
    c.name = requiredText(row, "name");
    c.url = requiredText(row, "url");
    const Json* headers = jsonMember(row, "headers");
    // An absent column and a null both mean no headers. Otherwise the text is parsed a second
    // time, since the column holds JSON as a text and not as an object.
    if (headers && !headers->is_null()) {
        if (!headers->is_string()) throw McpConfigError("MCP server row: headers is not a text");
        const auto map = parseJson(headers->get<std::string>());
        if (!map || !map->is_object()) throw McpConfigError("MCP server row: headers is not a JSON object");
        McpHeaders pairs;
        for (const auto& [key, value] : map->items()) {
            if (!value.is_string()) throw McpConfigError("MCP server row: header " + key + " is not a text");
            pairs.append({toQ(key), toQ(value.get<std::string>())});
        }
        // The stored text "{}" gives no pairs and leaves `headers` at nullopt, so it reads the
        // same as null.
        if (!pairs.isEmpty()) c.headers = std::move(pairs);
    }
    const Json* active = jsonMember(row, "is_active");
    if (!active || !active->is_number_integer()) throw McpConfigError("MCP server row: is_active is not an integer");
    // Only 1 counts as active; 0 and any other integer read as inactive without an error.
    c.isActive = active->get<long long>() == 1;
    c.createdAt = requiredTime(row, "created_at");
    c.updatedAt = requiredTime(row, "updated_at");
    return c;
}

// Rows that are not a list throw before `readSoFar` is touched. With three rows of which the
// second is bad, `readSoFar` receives the first, the third is not looked at and the exception goes
// on to the caller.
QList<McpServerConfig> McpServerConfig::fromRows(const Json& rows, QList<McpServerConfig>* readSoFar) {
    QList<McpServerConfig> out;
    if (!rows.is_array()) throw McpConfigError("MCP server rows are not a list");
    for (const Json& row : rows) {
        try {
            out.append(fromRow(row));
        } catch (...) {
            if (readSoFar) *readSoFar = out;
            throw;
        }
    }
    if (readSoFar) *readSoFar = out;
    return out;
}

// Strict mode makes the parser refuse malformed text instead of repairing it. An ftp address fails
// at the scheme, and an http address with a path but no host fails at the last check.
std::optional<QUrl> mcpServerUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

// Parsed in the tolerant default mode, so a text that mcpServerUrl refuses can still be shown.
// What does not parse is replaced by a fixed text rather than echoed into the log. A path stays
// visible; a query such as ?k=1 does not.
QString mcpLoggableUrl(const QString& text) {
    QUrl url(text);
    if (!url.isValid()) return QStringLiteral("(invalid URL)");
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString mcpHeaderProblem(const QString& name, const QString& value) { return HttpHeaders::problem(name, value); }

// Each early return sets `error` and leaves `server` empty; only the end of the function sets
// `server`. Callers can therefore tell success by `server` alone.
McpImportResult importMcpServer(const QString& text) {
    McpImportResult result;
    Json doc;
    const std::string bytes = toStd(text);
    // Nesting is measured on the raw bytes before parsing, so that too deep a text is turned down
    // before the parser builds a tree from it.
    if (!jsonNestingWithin(bytes.data(), bytes.data() + bytes.size())) {
        result.error = parseFailure(pickText("嵌套过深", "nested too deeply"));
        return result;
    }
    try {
        doc = Json::parse(bytes);
    } catch (const std::exception& e) {
        result.error = parseFailure(QString::fromUtf8(e.what()));
        return result;
    }
    if (!doc.is_object()) {
        result.error = parseFailure(pickText("顶层不是 JSON 对象", "the top value is not a JSON object"));
        return result;
    }
    // Points into `doc`, either at the whole document or at its "mcpServers" member. When that
    // member exists it must be an object; it is not taken for a server of that name.
    const Json* servers = &doc;
    if (const Json* wrapped = jsonMember(doc, "mcpServers")) {
        if (!wrapped->is_object()) {
            result.error = parseFailure(pickText("\"mcpServers\" 不是 JSON 对象", "\"mcpServers\" is not a JSON object"));
            return result;
        }
        servers = wrapped;
    }
    if (servers->empty()) {
        result.error = pickText("JSON 中未找到服务器配置", "JSON no server config");
        return result;
    }
    const auto first = servers->items().begin();
    const QString name = toQ(first.key());
    const Json& entry = first.value();
    if (!entry.is_object()) {
        result.error = parseFailure(pickText("服务器 \"%1\" 的配置不是 JSON 对象", "the entry of server \"%1\" is not a JSON object")
                                        .arg(name));
        return result;
    }
    // Tests presence only: "url": null passes here and fails below as not a text. "command" is
    // looked at just to choose the clearer message.
    if (!entry.contains("url")) {
        result.error = entry.contains("command")
                           ? pickText("服务器 \"%1\" 是本地命令（command），只支持带 \"url\" 的 HTTP 服务器",
                                      "Server \"%1\" runs a local command; only HTTP servers with a \"url\" are supported")
                                 .arg(name)
                           : pickText("服务器 \"%1\" 缺少 \"url\"", "Server \"%1\" has no \"url\"").arg(name);
        return result;
    }
    // The lookup on a const object requires the key to exist, which the contains() check above
    // ensures.
    const Json& url = entry["url"];
    if (!url.is_string()) {
        result.nameBeforeFailure = name;
        result.error = parseFailure(pickText("\"url\" 不是文本", "\"url\" is not a text"));
        return result;
    }
    // The URL is copied as text without judging it; mcpServerUrl makes that decision when the
    // server is listed.
    McpImportedServer server{name, toQ(url.get<std::string>()), {}};
    if (const Json* headers = jsonMember(entry, "headers"); headers && !headers->is_null()) {
        if (!headers->is_object()) {
            result.error = parseFailure(pickText("\"headers\" 不是 JSON 对象", "\"headers\" is not a JSON object"));
            return result;
        }
        for (const auto& [key, value] : headers->items()) {
            const QString headerName = toQ(key);
            const QString headerValue = importedValueText(value);
            const QString problem = mcpHeaderProblem(headerName, headerValue);
            // One header that cannot be sent fails the whole import, and the headers collected
            // before it are dropped with the local `server`.
            if (!problem.isEmpty()) {
                result.error = problem;
                return result;
            }
            setMcpHeader(server.headers, headerName, headerValue);
        }
    }
    result.server = std::move(server);
    return result;
}

}  // namespace vorel
