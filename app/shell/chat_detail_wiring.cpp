// How the chat list and the Roles tab open a conversation: the chat page of the record's chat,
// pushed onto the application's navigator, or brought back to the top when it is open already;
// a group chat opens a new room page each time.
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/group/chat_room_page.h"
#include "core/ui/app_navigator.h"
#include "platform/log.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

namespace vorel {
namespace {

QString routeFor(const QString& chatId) { return QLatin1String(routes::kChatDetail) + u'/' + chatId; }

}  // namespace

void openChatPage(AppContext& context, const Json& record) {
    if (!record.is_object()) return;
    if (record.value("is_group_chat", false) == true) {
        openChatRoom(context, record, false);
        return;
    }
    AppNavigator* nav = context.navigator();
    if (!nav) {
        logLine(QStringLiteral("ChatDetailPage - no navigator to open the chat in"));
        return;
    }
    const QString id = jsonText(record, "id");
    const QString route = routeFor(id);
    if (context.chatPages().registered(id) && nav->routeNames().contains(route)) {
        nav->popUntil(route);
        return;
    }
    ChatDetailPage* page = context.chatPages().open(record);
    attachReadAloud(page);
    nav->push(page, route);
    page->setFocus(Qt::OtherFocusReason);
}

void openChatRoom(AppContext& context, const Json& record, bool openSettings) {
    if (!record.is_object()) return;
    AppNavigator* nav = context.navigator();
    if (!nav) {
        logLine(QStringLiteral("ChatRoomPage - no navigator to open the group chat in"));
        return;
    }
    ChatRoomPage::Options options;
    options.openSettingsOnStart = openSettings;
    options.livePages = &context.livePageCards();
    QObject* speech = roomReadAloud(context.stores().preferences(), options);
    auto* page = new ChatRoomPage(context.chat(), record, std::move(options));
    speech->setParent(page);
    nav->push(page, QLatin1String(routes::kChatRoom));
    page->setFocus(Qt::OtherFocusReason);
}

RoleListPage::Hooks roleListHooks(AppContext& context) {
    RoleListPage::Hooks hooks;
    hooks.openChat = [&context](const Json& record) { openChatPage(context, record); };
    hooks.openMoments = [&context](const Json& role, std::function<void(const Json&)> onRoleUpdated) {
        openMomentsPage(context, role, std::move(onRoleUpdated));
    };
    return hooks;
}

}  // namespace vorel
