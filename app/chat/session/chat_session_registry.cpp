/*
 * Maps chat ids to weak references: `acquire` reuses what `find` can still lock and otherwise
 * builds a session. The builder and lookup set on the registry reach only sessions created
 * afterwards.
 */
#include "chat/session/chat_session_registry.h"

namespace vorel {

ChatSessionRegistry::ChatSessionRegistry(ChatServices services, ChatToolsWiring chatTools)
    : m_services(std::move(services)), m_chatTools(std::move(chatTools)) {}

std::shared_ptr<ChatSession> ChatSessionRegistry::acquire(const Json& record) {
    const QString id = jsonText(record, "id");
    if (auto live = find(id)) return live;
    // Sessions that went are forgotten here, so the table never grows with chats opened long ago.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) it = it->expired() ? m_sessions.erase(it) : ++it;
    // The builder and lookup go in before the session is handed out, so no caller can start it
    // without them.
    auto session = std::make_shared<ChatSession>(record, m_services, m_chatTools);
    if (m_serviceBuilder) session->setServiceBuilder(m_serviceBuilder);
    if (m_momentsLookup) session->setMomentsLookup(m_momentsLookup);
    m_sessions.insert(id, session);
    return session;
}

std::shared_ptr<ChatSession> ChatSessionRegistry::find(const QString& chatId) const {
    // An unknown id yields an empty weak pointer, which locks to null just as an expired one does.
    return m_sessions.value(chatId).lock();
}

bool ChatSessionRegistry::anyRequesting() const {
    for (const auto& weak : m_sessions)
        if (const auto session = weak.lock(); session && session->isRequesting()) return true;
    return false;
}

}  // namespace vorel
