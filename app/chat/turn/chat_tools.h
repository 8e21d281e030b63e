#pragma once

#include "ai/agent/agent_tool.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace vorel {

class McpServerService;
class ToolService;

// The tools of the MCP servers one chat switched on, by its record (the MCP servers' wiring fills
// it; without it a chat offers no MCP tools).
using McpChatTools = std::function<QCoro::Task<AgentToolList>(Json chatRecord)>;

// What a chat's tool set is made from: the world's tool service (none: no built-in tools) and the
// MCP hook. Without a hook, a session given `mcpServers` makes one MCP server service of its own
// and lists the chat's servers through it (mcpChatToolsOf).
struct ChatToolsWiring {
    std::shared_ptr<ToolService> tools;
    McpChatTools mcpTools;
    std::function<std::shared_ptr<McpServerService>()> mcpServers;
};

// The hook over one MCP server service: the active servers whose ids the record's
// `enabled_mcp_servers` maps to true.
[[nodiscard]] VOREL_EXPORT McpChatTools mcpChatToolsOf(std::shared_ptr<McpServerService> service);

// Decides which tools a chat in agent mode offers its model: the built-in tools the chat switched on
// (`enabled_tools`, in the tool service's order), the full-text search of the chat's memory when
// both its switches are on and the index holds messages, then the tools of its MCP servers. Writes
// "[CHATTOOLS] " lines on the console as it goes.
class VOREL_EXPORT ChatTools final {
public:
    explicit ChatTools(ChatToolsWiring wiring);

    // A failing full-text check or MCP listing leaves that part out; a failure of the built-in tool
    // list reaches the caller.
    [[nodiscard]] QCoro::Task<AgentToolList> createChatTools(Json chatRecord) const;

private:
    ChatToolsWiring m_wiring;
};

}  // namespace vorel
