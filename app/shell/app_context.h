#pragma once

#include "platform/vorel_export.h"
#include "storage/chat_services.h"

#include <memory>

namespace vorel {

class AppStores;
class ChatSessionRegistry;
class MomentsServices;
class ToolService;
class StorySessionRegistry;

// What the composition root builds once per world and hands on: the record stores, the chat list,
// the message windows, the model's built-in tools and the conversations running over them. The application builds one
// over its plug-ins at start-up; each test builds one over its temporary world. Pages and services get the parts they
// need by reference from installAreas and the wiring it sets up, never from a global.
class VOREL_EXPORT AppContext final {
public:
    explicit AppContext(std::shared_ptr<AppStores> stores);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    [[nodiscard]] AppStores& stores() const { return *m_chat.stores; }
    [[nodiscard]] const ChatServices& chat() const { return m_chat; }
    [[nodiscard]] ToolService& tools() const { return *m_tools; }
    [[nodiscard]] std::shared_ptr<ToolService> sharedTools() const { return m_tools; }
    [[nodiscard]] ChatSessionRegistry& sessions() const { return *m_sessions; }
    [[nodiscard]] MomentsServices& moments() const { return *m_moments; }
    [[nodiscard]] std::weak_ptr<MomentsServices> momentsHandle() const { return m_moments; }
    [[nodiscard]] StorySessionRegistry& storySessions() const { return *m_storySessions; }

private:
    ChatServices m_chat;
    std::shared_ptr<ToolService> m_tools;
    std::unique_ptr<ChatSessionRegistry> m_sessions;
    std::shared_ptr<MomentsServices> m_moments;
    std::unique_ptr<StorySessionRegistry> m_storySessions;
};

}  // namespace vorel
