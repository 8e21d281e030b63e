#pragma once

#include "ai/agent/agent_tool.h"
#include "core/completer.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "tools/mcp/mcp_server_config.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vorel {

class HttpClient;

// A failure of an MCP server or of the way to it (HTTP status, refused connection, JSON-RPC error,
// unsupported protocol version). The text carries no header value.
class VOREL_EXPORT McpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One tool as a server lists it.
struct McpToolInfo {
    QString name;
    std::optional<QString> description;
    Json inputSchema = Json::object();
};

// Our client of one remote MCP server over streamable HTTP. Every JSON-RPC message is a POST of its
// own to the server's URL carrying the user's headers; the answer is JSON or an event stream. The
// first use connects (initialize, then notifications/initialized) and every later caller awaits that
// same connection; the session id and the negotiated version go with each later request. A session
// the server no longer knows (404) is opened again once and the request repeated.
//
// Shared-owned: the agent tools it lists and every request in flight hold it, so work that ends
// after its caller gave up touches nothing freed.
class VOREL_EXPORT McpClient final : public std::enable_shared_from_this<McpClient> {
public:
    static constexpr const char* kProtocolVersion = "2025-06-18";

    [[nodiscard]] static std::shared_ptr<McpClient> create(QString name, QUrl url,
                                                           std::optional<McpHeaders> headers = std::nullopt);
    ~McpClient();
    McpClient(const McpClient&) = delete;
    McpClient& operator=(const McpClient&) = delete;

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] const QUrl& url() const { return m_url; }
    [[nodiscard]] const std::optional<McpHeaders>& headers() const { return m_headers; }
    [[nodiscard]] bool isConnected() const { return m_connected; }
    // The version the server chose; empty before the handshake.
    [[nodiscard]] const QString& protocolVersion() const { return m_version; }

    // Connects unless connected; joins a connection under way. Throws McpError.
    [[nodiscard]] QCoro::Task<void> connect();
    // tools/list, every page. Throws McpError.
    [[nodiscard]] QCoro::Task<QList<McpToolInfo>> listTools();
    // listTools(), or nullopt when `limitMs` passes first (connecting included). A listing past its
    // time is stopped: a connected client is closed (its requests aborted), a handshake still under
    // way finishes for the next use without listing. Throws McpError for a listing that fails in time.
    [[nodiscard]] QCoro::Task<std::optional<QList<McpToolInfo>>> listToolsWithin(int limitMs);
    // The server's tools as agent tools: the description prefixed with this client's name and ": "
    // (empty when the server gives none); each handler calls the tool through this client.
    [[nodiscard]] QCoro::Task<AgentToolList> listAgentTools();
    // Listed tools as agent tools of this client.
    [[nodiscard]] AgentToolList agentTools(const QList<McpToolInfo>& listed);
    // tools/call; the raw result object. Throws McpError.
    [[nodiscard]] QCoro::Task<Json> callTool(QString toolName, Json arguments);

    // Forgets the connection: requests in flight fail, the session is ended with a DELETE (not
    // awaited), and the next use connects again.
    void close();

    // The most text of one tool result the model is given; a longer one is cut with a note.
    static constexpr qsizetype kMaxToolResultChars = 200000;
    // The map a tool result answers the model: {"result": texts joined} when the content has text
    // parts, {} otherwise; a result flagged isError answers {"error": texts joined}.
    [[nodiscard]] static Json toolResultMap(const Json& result);

    // One HTTP exchange's outcome (internal).
    struct Answer;

private:
    McpClient(QString name, QUrl url, std::optional<McpHeaders> headers);

    [[nodiscard]] QCoro::Task<Json> request(QString method, Json params, int idleTimeoutMs);
    [[nodiscard]] QCoro::Task<Answer> post(Json message, bool withSession, int idleTimeoutMs);
    [[nodiscard]] QCoro::Task<void> handshake(int generation);
    [[nodiscard]] QCoro::Task<void> runConnect(std::shared_ptr<Completer<QString>> done, int generation);
    void answerServerRequest(const Json& message);
    [[nodiscard]] QList<QPair<QByteArray, QByteArray>> requestHeaders(bool withSession) const;

    QString m_name;
    QUrl m_url;
    std::optional<McpHeaders> m_headers;
    std::shared_ptr<HttpClient> m_http;
    qint64 m_nextId = 1;
    int m_generation = 0;  // bumped by close(): a handshake of an older generation changes nothing
    bool m_connected = false;
    std::shared_ptr<Completer<QString>> m_connecting;  // error text, empty on success
    QByteArray m_sessionId;
    QString m_version;
};

}  // namespace vorel
