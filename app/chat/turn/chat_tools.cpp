/*
 * Builds the tool list of one chat from its record in two stages, awaited one after the other: the
 * built-in tools, then those of the MCP servers. createChatTools reads the switches from its own
 * copy of the record and appends to a single list, so the order of the stages is the order the
 * model sees. mcpChatToolsOf supplies the second stage as a function that picks the server ids out
 * of the record and asks one shared service for their tools.
 */
#include "chat/turn/chat_tools.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "tools/mcp/mcp_server_service.h"
#include "tools/tool_service.h"

namespace vorel {

namespace {

void chatToolsLog(const QString& line) { logLine(QStringLiteral("[CHATTOOLS] ") + line); }

// An absent or non-boolean value counts as off, so a stored 1 or "true" switches nothing on.
bool switchedOn(const Json& record, const char* key) {
    const Json* value = jsonMember(record, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The names a map switches on: only the boolean true counts.
bool enabledIn(const Json* map, const QString& name) {
    // Without an `enabled_tools` map no name is on, which leaves out all built-in tools of the
    // listing.
    if (!map || !map->is_object()) return false;
    auto it = map->find(toStd(name));
    return it != map->end() && it->is_boolean() && it->get<bool>();
}

QCoro::Task<AgentToolList> enabledServerTools(std::shared_ptr<McpServerService> service, Json record) {
    QStringList ids;
    if (const Json* servers = jsonMember(record, "enabled_mcp_servers"); servers && servers->is_object())
        for (const auto& [id, on] : servers->items())
            if (on.is_boolean() && on.get<bool>()) ids << toQ(id);
    // With no id left the service is not asked at all.
    if (ids.isEmpty()) co_return AgentToolList{};
    co_return co_await service->getToolsOfServers(ids);
}

}  // namespace

McpChatTools mcpChatToolsOf(std::shared_ptr<McpServerService> service) {
    // Service and record go into the coroutine by value, so the task stays valid even after this
    // function object is gone.
    return [service](Json record) { return enabledServerTools(service, std::move(record)); };
}

ChatTools::ChatTools(ChatToolsWiring wiring) : m_wiring(std::move(wiring)) {}

QCoro::Task<AgentToolList> ChatTools::createChatTools(Json record) const {
    // Copied out of the wiring before the first await: the coroutine holds its own share of the
    // service while it waits.
    const std::shared_ptr<ToolService> service = m_wiring.tools;
    const McpChatTools mcpTools = m_wiring.mcpTools;
    const QString chatId = jsonText(record, "id");
    // Points into `record`, which the coroutine owns, so it stays valid across the awaits below.
    const Json* enabled = jsonMember(record, "enabled_tools");
    const bool persistentMemory = switchedOn(record, "persistent_memory_enabled");
    const bool fullTextTool = switchedOn(record, "enable_full_text_search_tool");
    chatToolsLog(QStringLiteral("chat %1: enabled_tools %2, persistent memory %3, full-text tool %4")
                     .arg(chatId, enabled ? dumpCompact(*enabled) : QStringLiteral("(none)"))
                     .arg(persistentMemory)
                     .arg(fullTextTool));
    AgentToolList tools;
    if (!service) {
        chatToolsLog(QStringLiteral("no tool service: no built-in tools"));
    } else {
        auto listing = service->getChatBasicTools(chatId);
        const AgentToolList basic = co_await std::move(listing);
        chatToolsLog(QStringLiteral("%1 built-in tools available").arg(basic.size()));
        for (const AgentTool& tool : basic) {
            if (!enabledIn(enabled, tool.name)) continue;
            tools.append(tool);
            chatToolsLog(QStringLiteral("added %1: %2").arg(tool.name, tool.description));
        }
        if (persistentMemory && fullTextTool) {
            // The try covers both the check and the creation of the tool; the built-in tools
            // already in the list stay when either throws.
            try {
                auto checking = service->isFullTextSearchAvailable(chatId);
                if (co_await std::move(checking)) {
                    AgentTool search = service->createFullTextSearchTool(chatId);
                    chatToolsLog(QStringLiteral("added %1: %2").arg(search.name, search.description));
                    tools.append(std::move(search));
                } else {
                    chatToolsLog(QStringLiteral("full-text index of the chat is empty: no search tool"));
                }
            } catch (const std::exception& e) {
                chatToolsLog(QStringLiteral("full-text check failed: ") + errorText(e));
            }
        }
    }
    const Json* servers = jsonMember(record, "enabled_mcp_servers");
    if (!mcpTools || !servers || !servers->is_object() || servers->empty()) {
        chatToolsLog(QStringLiteral("no MCP servers for this chat"));
    } else {
        try {
            // The hook gets the whole record and does its own filtering. A map with only false
            // entries passes the check above, and the hook of mcpChatToolsOf then answers with an
            // empty list.
            auto listing = mcpTools(record);
            const AgentToolList fromServers = co_await std::move(listing);
            chatToolsLog(QStringLiteral("%1 MCP tools").arg(fromServers.size()));
            tools.append(fromServers);
        } catch (const std::exception& e) {
            chatToolsLog(QStringLiteral("MCP tools failed: ") + errorText(e));
        }
    }
    QStringList numbered;
    for (int i = 0; i < tools.size(); ++i) numbered << QStringLiteral("%1. %2").arg(i + 1).arg(tools[i].name);
    chatToolsLog(QStringLiteral("%1 tools: %2").arg(tools.size()).arg(numbered.join(QStringLiteral(", "))));
    co_return tools;
}

}  // namespace vorel
