#pragma once

#include "ai/agent/agent_tool.h"

#include <QCoro/QCoroTask>

namespace vorel {

// Where an agent gets the tools of the user's active MCP servers (the MCP server service implements
// it). The listing never fails as a whole: a server that cannot be reached gives no tools.
class McpToolSource {
public:
    virtual ~McpToolSource() = default;
    [[nodiscard]] virtual QCoro::Task<AgentToolList> getActiveTools() = 0;
};

}  // namespace vorel
