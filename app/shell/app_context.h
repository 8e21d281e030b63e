#pragma once

#include "platform/vorel_export.h"
#include "storage/chat_services.h"

#include <QPointer>
#include <memory>

namespace vorel {

class AppNavigator;
class AppRoutes;
class AppWindowListener;
class AppStores;
class ChatPageRegistry;
class ChatSessionRegistry;
class LivePageConfigCache;
class MomentsServices;
class ToolService;
class StorySessionRegistry;

// What the composition root builds once per world and hands on: the record stores, the chat list,
// the message windows, the model's built-in tools and the conversations running over them, and on
// the screen's side the route table, the root view's navigator, the live chat pages (one per chat)
// and the cache the message views read LivePage cards from. The application builds one over its
// plug-ins at start-up; each test builds one over its temporary world. Pages and services get the
// parts they need by reference from installAreas and the wiring it sets up, never from a global.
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

    // The routes installAreas registers; the root view's navigator opens them.
    [[nodiscard]] AppRoutes& routes() const { return *m_routes; }
    // The root view's navigator while the root view lives (null before it is built and after it
    // went): openers without a widget of their own push here.
    [[nodiscard]] AppNavigator* navigator() const;
    void setNavigator(AppNavigator* navigator);
    [[nodiscard]] ChatPageRegistry& chatPages() const { return *m_chatPages; }
    [[nodiscard]] LivePageConfigCache& livePageCards() const { return *m_livePageCards; }
    // From now on the window's bounds are stored in this world's preferences (until it goes).
    void followWindow();

private:
    ChatServices m_chat;
    std::shared_ptr<ToolService> m_tools;
    std::unique_ptr<ChatSessionRegistry> m_sessions;
    std::shared_ptr<MomentsServices> m_moments;
    std::unique_ptr<StorySessionRegistry> m_storySessions;
    std::unique_ptr<AppRoutes> m_routes;
    QPointer<AppNavigator> m_navigator;
    std::unique_ptr<ChatPageRegistry> m_chatPages;
    std::unique_ptr<LivePageConfigCache> m_livePageCards;
    std::unique_ptr<AppWindowListener> m_windowListener;
};

}  // namespace vorel
