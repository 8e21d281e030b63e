// How the chat list and the Roles tab open a conversation: the chat page of the record's chat,
// pushed onto the application's navigator, or brought back to the top when it is open already.
#include "shell/area_wiring.h"

#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_list_page.h"
#include "chat/ui/chat_routes.h"
#include "core/ui/app_navigator.h"
#include "platform/log.h"
#include "roles/ui/role_list_page.h"

namespace vorel {
namespace {

QString routeFor(const QString& chatId) { return QLatin1String(routes::kChatDetail) + u'/' + chatId; }

void openChatPage(const Json& record) {
    if (!record.is_object()) return;
    if (record.value("is_group_chat", false) == true) {
        logLine(QStringLiteral("ChatDetailPage - group chats open in the group chat room"));
        return;
    }
    AppNavigator* nav = AppNavigator::navigatorKey();
    if (!nav) {
        logLine(QStringLiteral("ChatDetailPage - no navigator to open the chat in"));
        return;
    }
    const QString id = jsonText(record, "id");
    const QString route = routeFor(id);
    if (ChatDetailPage::registered(id) && nav->routeNames().contains(route)) {
        nav->popUntil(route);
        return;
    }
    ChatDetailPage* page = ChatDetailPage::open(record);
    nav->push(page, route);
    page->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void installChatOpeners() {
    ChatListPage::setChatOpener(&openChatPage);
    RoleListPage::hooks().openChat = &openChatPage;
}

}  // namespace vorel
