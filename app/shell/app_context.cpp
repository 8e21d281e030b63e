/*
 * Builds one world's services on top of each other and takes them down in a deliberate order. The
 * chat services come first, because the tools, sessions and story sessions all draw on their
 * stores. Following the window is a separate step that needs the window manager plug-in and does
 * nothing without it.
 */
#include "shell/app_context.h"

#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_window_listener.h"
#include "core/ui/app_routes.h"
#include "core/toast_utils.h"
#include "moments/moments_services.h"
#include "platform/plugin_registry.h"
#include "platform/window_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "story/story_session_registry.h"
#include "tools/mcp/mcp_server_service.h"
#include "tools/tool_service.h"

namespace vorel {

namespace {
// Each chat session gets an MCP server service of its own over the world's stores.
std::function<std::shared_ptr<McpServerService>()> mcpServerServicesOver(std::shared_ptr<AppStores> stores) {
    // The captured shared pointer keeps the stores alive for as long as the factory exists.
    return [stores] { return std::make_shared<McpServerService>(stores); };
}
}  // namespace

// Members initialise in the header's declaration order. `stores` is moved from in the first step,
// so later ones read m_chat.stores, and m_chatPages needs m_sessions to exist already.
AppContext::AppContext(std::shared_ptr<AppStores> stores)
    : m_chat(ChatServices::over(std::move(stores))), m_tools(std::make_shared<ToolService>(m_chat.stores)),
      m_sessions(std::make_unique<ChatSessionRegistry>(m_chat, ChatToolsWiring{m_tools, {}, mcpServerServicesOver(m_chat.stores)})),
      m_moments(std::make_shared<MomentsServices>(m_chat)),
      m_storySessions(std::make_unique<StorySessionRegistry>(m_chat.stores, ToastUtils::notices())),
      m_routes(std::make_unique<AppRoutes>()), m_chatPages(std::make_unique<ChatPageRegistry>(*m_sessions)),
      m_livePageCards(std::make_unique<LivePageConfigCache>()) {}

AppContext::~AppContext() {
    // The window manager holds a raw pointer, which must be withdrawn before the listener is
    // destroyed.
    if (m_windowListener)
        if (auto* wm = plugin<WindowManager>()) wm->removeListener(m_windowListener.get());
    // Left to member order, the page registry would outlive m_livePageCards, and both it and the
    // moments would still be held during releaseAll().
    m_chatPages.reset();
    m_moments.reset();
    // The windows go with their world; a session still finishing a reply keeps its own manager.
    m_chat.messages->releaseAll();
}

void AppContext::followWindow() {
    auto* wm = plugin<WindowManager>();
    if (!wm) return;
    // On a repeated call the old listener must be unregistered before the assignment below
    // destroys it.
    if (m_windowListener) wm->removeListener(m_windowListener.get());
    m_windowListener = std::make_unique<AppWindowListener>(stores().preferences());
    wm->addListener(m_windowListener.get());
}

AppNavigator* AppContext::navigator() const { return m_navigator.data(); }
void AppContext::setNavigator(AppNavigator* navigator) { m_navigator = navigator; }

}  // namespace vorel
