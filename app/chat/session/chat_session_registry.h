#pragma once

#include "chat/session/chat_session.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QHash>
#include <QString>
#include <memory>

namespace vorel {

// Hands out one session per chat id. A session lives while someone holds it (a page, a running
// action of its own) and goes once nobody does; the registry only remembers it, so the next page
// that opens the chat while its reply is still coming in gets that same session.
class VOREL_EXPORT ChatSessionRegistry final {
public:
    // Sessions of the chats of the world `services` stands for; their tools in agent mode are made
    // from `chatTools`.
    explicit ChatSessionRegistry(ChatServices services, ChatToolsWiring chatTools = {});

    [[nodiscard]] const ChatServices& services() const { return m_services; }

    // The session of the record's chat: the live one, else a new one for the record (the record
    // handed with a later call for a live session is not used: the session keeps its own).
    [[nodiscard]] std::shared_ptr<ChatSession> acquire(const Json& record);
    // The live session of the chat, or null.
    [[nodiscard]] std::shared_ptr<ChatSession> find(const QString& chatId) const;
    // Whether some live session runs a request.
    [[nodiscard]] bool anyRequesting() const;

    // What builds the AI services of new sessions (the real factories when unset).
    void setServiceBuilder(ChatSession::ServiceBuilder builder) { m_serviceBuilder = std::move(builder); }
    // Where new sessions find their role's moments.
    void setMomentsLookup(ChatSession::MomentsLookup lookup) { m_momentsLookup = std::move(lookup); }
    // Where new sessions get the tools of the MCP servers a chat switched on.
    void setMcpChatTools(McpChatTools tools) { m_chatTools.mcpTools = std::move(tools); }

private:
    ChatServices m_services;
    ChatToolsWiring m_chatTools;
    QHash<QString, std::weak_ptr<ChatSession>> m_sessions;
    ChatSession::ServiceBuilder m_serviceBuilder;
    ChatSession::MomentsLookup m_momentsLookup;
};

}  // namespace vorel
