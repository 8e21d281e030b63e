#pragma once

#include "ai/mcp_tool_source.h"
#include "platform/vorel_export.h"
#include "tools/mcp/mcp_server_config.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <memory>

namespace vorel {

class AppStores;

// Turns the user's active MCP servers into agent tools. Reads the server records once when made,
// keeps one connected client per server id until that client fails or the service is disposed,
// and lists the tools of each server within a time limit, so a slow or broken server costs at most
// that limit and never fails the whole listing. One per open chat; calls wait for each other, so
// no listing ever meets a client that another listing is still connecting. Work still under way
// when the service goes keeps what it needs alive on its own.
class VOREL_EXPORT McpServerService final : public McpToolSource {
public:
    static constexpr int kDefaultTimeLimitMs = 10000;

    explicit McpServerService(std::shared_ptr<AppStores> stores, int timeLimitMs = kDefaultTimeLimitMs);
    ~McpServerService() override;
    McpServerService(const McpServerService&) = delete;
    McpServerService& operator=(const McpServerService&) = delete;

    // Every server read, newest first (empty until the first read has ended).
    [[nodiscard]] QList<McpServerConfig> servers() const;
    [[nodiscard]] QList<McpServerConfig> activeServers() const;
    // The tools of every active server that answers in time, server by server, in each server's
    // order. Never fails.
    [[nodiscard]] QCoro::Task<AgentToolList> getActiveTools() override;
    // The same for one chat: the server records are read anew, and only the active servers whose
    // ids are in `serverIds` are listed.
    [[nodiscard]] QCoro::Task<AgentToolList> getToolsOfServers(QStringList serverIds);
    // Closes every cached client and empties the cache; the server list stays.
    void dispose();

    // Resolves once the first read of the records has ended.
    [[nodiscard]] QCoro::Task<void> whenLoaded() const;
    [[nodiscard]] int cachedClientCount() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vorel
