/*
 * Lists the tools of the user's active MCP servers for an agent, one server after another, over
 * clients cached by server id. All working data sits in a shared State, which each coroutine holds
 * by itself, so a listing can outlive the service object. A listing first waits in waitForTurn,
 * then holds a Turn until it ends, which keeps two listings from using the cache at once. A
 * failure to read the records or to list a server is logged and yields an empty list, so one
 * server's trouble does not stop the next.
 */
#include "tools/mcp/mcp_server_service.h"

#include "core/async.h"
#include "core/completer.h"
#include "core/error_text.h"
#include "platform/log.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/mcp_server_store.h"
#include "tools/mcp/mcp_client.h"

#include <QCoreApplication>
#include <QHash>

namespace vorel {

struct McpServerService::State {
    std::shared_ptr<AppStores> stores;
    int timeLimitMs = kDefaultTimeLimitMs;
    QList<McpServerConfig> servers;
    QHash<QString, std::shared_ptr<McpClient>> clients;
    Completer<bool> loaded;
    // The call under way; the next one waits for it.
    std::shared_ptr<Completer<bool>> busy;
};

namespace {

using State = McpServerService::State;

// Replaces the whole list. An exception from the store or from a single unreadable row empties it,
// so a failed re-read does not leave older records in use.
QCoro::Task<void> loadServers(std::shared_ptr<State> state) {
    try {
        auto reading = state->stores->mcpServers().getAllMcpServers();
        const Json rows = co_await std::move(reading);
        state->servers = McpServerConfig::fromRows(rows);
        logLine(QStringLiteral("McpServerService - 加载了 %1 个MCP服务器配置").arg(state->servers.size()));
    } catch (const std::exception& e) {
        state->servers.clear();
        logLine(QStringLiteral("McpServerService - 加载服务器配置失败: ") + errorText(e));
    }
    // Stands after the try block so that a failed read also releases those waiting in
    // whenLoaded().
    state->loaded.complete(true);
}

// Holds the turn of one call: made when the previous call has ended, hands the turn on when it goes.
class Turn {
public:
    // Must be made right after waitForTurn() returns, with no co_await in between; otherwise
    // another waiter could take the turn as well.
    explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)), m_mine(std::make_shared<Completer<bool>>()) {
        m_state->busy = m_mine;
    }
    ~Turn() {
        // `busy` is cleared before completing, so a waiter that resumes at once finds the turn
        // free.
        if (m_state->busy == m_mine) m_state->busy.reset();
        m_mine->complete(true);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<Completer<bool>> m_mine;
};

QCoro::Task<void> waitForTurn(std::shared_ptr<State> state) {
    // A loop, because several calls may wait for the same completer. If B and C wait for A, B
    // takes the turn when A ends, and C finds B's completer in `busy` and waits again.
    while (state->busy) {
        const std::shared_ptr<Completer<bool>> previous = state->busy;
        co_await previous->future();
    }
}

QCoro::Task<AgentToolList> listServer(std::shared_ptr<State> state, McpServerConfig server) {
    const auto url = mcpServerUrl(server.url);
    if (!url) {
        logLine(QStringLiteral("McpServerService - 服务器 URL 无效: ") + server.name + QStringLiteral(" -> ") +
                mcpLoggableUrl(server.url));
        co_return AgentToolList{};
    }
    std::shared_ptr<McpClient> client;
    try {
        client = state->clients.value(server.id);
        // A record whose address or headers changed since the client was made gets a new client.
        if (client && (client->url() != *url || client->headers() != server.headers)) {
            state->clients.remove(server.id);
            client->close();
            client.reset();
        }
        if (!client) {
            client = McpClient::create(server.name, *url, server.headers);
            state->clients.insert(server.id, client);
        }
        // nullopt means the time ran out, whereas an empty list is a server without tools. After a
        // timeout the client stays cached for the next listing.
        const std::optional<QList<McpToolInfo>> listed = co_await client->listToolsWithin(state->timeLimitMs);
        AgentToolList tools;
        if (!listed) {
            logLine(QStringLiteral("McpServerService - 获取工具超时: ") + server.name);
        } else {
            // A failed conversion is caught here, apart from the outer catch, because the
            // connection itself worked: the client stays cached and only the tools are lost.
            try {
                tools = client->agentTools(*listed);
            } catch (const std::exception& e) {
                logLine(QStringLiteral("McpServerService - 工具类型转换失败: ") + errorText(e));
            }
        }
        logLine(QStringLiteral("McpServerService - 从 %1 获取了 %2 个工具").arg(server.name).arg(tools.size()));
        co_return tools;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("McpServerService - 从 %1 获取工具失败: ").arg(server.name) + errorText(e));
        // dispose() may have emptied the cache during the await; it has then closed this client
        // already. `client` is null when creating it threw.
        if (client && state->clients.value(server.id) == client) {
            state->clients.remove(server.id);
            client->close();
        }
    }
    co_return AgentToolList{};
}

// Servers are asked in sequence, so the waits add up: three that do not answer take about 30
// seconds at the default limit of 10000 ms.
QCoro::Task<AgentToolList> listServers(std::shared_ptr<State> state, QList<McpServerConfig> servers) {
    AgentToolList tools;
    for (const McpServerConfig& server : servers) {
        auto listing = listServer(state, server);
        tools.append(co_await std::move(listing));
    }
    logLine(QStringLiteral("McpServerService - 总共获取了 %1 个MCP工具").arg(tools.size()));
    co_return tools;
}

QList<McpServerConfig> activeOf(const QList<McpServerConfig>& servers) {
    QList<McpServerConfig> active;
    for (const McpServerConfig& s : servers)
        if (s.isActive) active.append(s);
    return active;
}

}  // namespace

McpServerService::McpServerService(std::shared_ptr<AppStores> stores, int timeLimitMs)
    : m_state(std::make_shared<State>()) {
    m_state->stores = std::move(stores);
    m_state->timeLimitMs = timeLimitMs;
    // The read starts from the event loop, so the list is empty for the rest of the caller's turn
    // whether or not the store answers at once.
    const std::shared_ptr<State> state = m_state;
    // The lambda holds the state and not `this`, so the service may be destroyed before the read
    // starts. The application object must already exist.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [state] { fireAndForget(loadServers(state)); }, Qt::QueuedConnection);
}

McpServerService::~McpServerService() = default;

QList<McpServerConfig> McpServerService::servers() const { return m_state->servers; }

QList<McpServerConfig> McpServerService::activeServers() const { return activeOf(m_state->servers); }

// Uses the records as last read, so before the first read has ended the result is empty; await
// whenLoaded() to avoid that.
QCoro::Task<AgentToolList> McpServerService::getActiveTools() {
    // Taken before the first await, since `this` may be gone when the coroutine resumes.
    const std::shared_ptr<State> state = m_state;
    co_await waitForTurn(state);
    const Turn turn(state);
    auto listing = listServers(state, activeOf(state->servers));
    co_return co_await std::move(listing);
}

QCoro::Task<AgentToolList> McpServerService::getToolsOfServers(QStringList serverIds) {
    const std::shared_ptr<State> state = m_state;
    co_await waitForTurn(state);
    const Turn turn(state);
    // Read while holding the turn. Results follow the order of the records, not of `serverIds`,
    // and ids without an active record are ignored.
    co_await loadServers(state);
    QList<McpServerConfig> chosen;
    for (const McpServerConfig& s : activeOf(state->servers))
        if (serverIds.contains(s.id)) chosen.append(s);
    auto listing = listServers(state, std::move(chosen));
    co_return co_await std::move(listing);
}

void McpServerService::dispose() {
    // The cache is emptied before any close(), so a listing that fails because of it no longer
    // finds its client there and does not close it again.
    const auto clients = std::exchange(m_state->clients, {});
    for (const auto& client : clients) client->close();
}

QCoro::Task<void> McpServerService::whenLoaded() const {
    const std::shared_ptr<State> state = m_state;
    const Completer<bool> loaded = state->loaded;
    co_await loaded.future();
}

int McpServerService::cachedClientCount() const { return int(m_state->clients.size()); }

}  // namespace vorel
