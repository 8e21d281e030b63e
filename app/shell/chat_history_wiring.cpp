// The routes of the chat's history, search and share pages and of the context inspector, each
// page built over the parts of the world it reads.
#include "chat/turn/chat_context_debug.h"
#include "chat/ui/chat_history_page.h"
#include "chat/ui/chat_history_viewer_page.h"
#include "chat/ui/chat_route_args.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/chat_search_page.h"
#include "chat/ui/chat_search_result_page.h"
#include "chat/ui/context_debug_dialog.h"
#include "chat/ui/screenshot_preview_page.h"
#include "core/ui/app_routes.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"

#include <QObject>

namespace vorel {

// Nothing is built while the routes are added: each lambda makes its page only when it is called,
// and looks the stores up then. The lambdas that use the context hold it by reference, so it has
// to outlive the routes.
void installChatHistoryRoutes(AppContext& context) {
    // The message manager is dereferenced as the page is made, so the chat services must be set up
    // before this route is opened.
    context.routes().add(QLatin1String(routes::kChatHistory), [&context](const QVariant& arguments) -> QWidget* {
        return new ChatHistoryPage(context.stores().chatHistories(),
                                   ChatRouteArgs(arguments).text(routes::args::kChatId), *context.chat().messages);
    });
    // Works from the snapshot in the arguments alone, hence no captured context.
    context.routes().add(QLatin1String(routes::kChatHistoryViewer), [](const QVariant& arguments) -> QWidget* {
        return new ChatHistoryViewerPage(ChatRouteArgs(arguments).object(routes::args::kSnapshot));
    });
    context.routes().add(QLatin1String(routes::kChatSearch), [&context](const QVariant& arguments) -> QWidget* {
        AppStores& stores = context.stores();
        return new ChatSearchPage(stores.chats(), stores.preferences(), ChatSearchPage::Args::fromRoute(arguments));
    });
    // The page size and the cloud sync setting are read at each opening, so a result page opened
    // after a change gets the new values.
    context.routes().add(QLatin1String(routes::kChatSearchResult), [&context](const QVariant& arguments) -> QWidget* {
        AppStores& stores = context.stores();
        return new ChatSearchResultPage(stores.chats(), context.chat().messages->pageSize(),
                                        stores.preferences().getCloudChatSyncEnabled(),
                                        ChatSearchResultPage::Args::fromRoute(arguments));
    });
    // Like the history route, this needs a message manager to be there, besides the chat and role
    // stores.
    context.routes().add(QLatin1String(routes::kSharePreview), [&context](const QVariant& arguments) -> QWidget* {
        AppStores& stores = context.stores();
        return new ScreenshotPreviewPage(*context.chat().messages, stores.chats(), stores.roles(),
                                         ScreenshotPreviewPage::Args::fromRoute(arguments));
    });
    // Arguments are ignored, and the messages come from a static call, so no context is captured.
    context.routes().add(QLatin1String(routes::kContextDebug), [](const QVariant&) -> QWidget* {
        // A copy: a later context assembly does not change what an open inspector shows.
        return new ContextDebugDialog(ChatContextDebug::lastContextMessages());
    });
}

}  // namespace vorel
