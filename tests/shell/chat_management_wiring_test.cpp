#include "chat/ui/chat_detail_fixture.h"

#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_routes.h"
#include "core/ui/app_routes.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/chat_meta_manager.h"

#include <QVariantMap>
#include <memory>

using namespace vorel;
using namespace vorel::test;

namespace {

// The page as the chat page's route builds it, over the same world as the open chat page.
std::unique_ptr<ChatManagementPage> routedPage(AppContext& context, const Json& record) {
    installChatManagement(context);
    QVariantMap args;
    args.insert(QLatin1String(routes::kChatRecordArgument), dumpCompact(record));
    QWidget* built = AppRoutes::table().value(QLatin1String(routes::kChatManagement))(args);
    auto page = std::unique_ptr<ChatManagementPage>(qobject_cast<ChatManagementPage*>(built));
    EXPECT_TRUE(page);
    EXPECT_TRUE(waitUntil([&] { return page->model().isLoaded(); }));
    return page;
}

Json storedRecord(AppContext& context, const char* id) {
    return QCoro::waitFor(context.chat().chatList->getChatRecord(QString::fromLatin1(id)));
}

TEST_F(ChatPageTest, AnOpenChatFollowsEveryHandOverAtOnceAndKeepsItsOwnPinnedActions) {
    Json r = record("chat1", {{"font_size", 16.0}, {"role", {{"id", "r1"}, {"name", "Gone"}}}});
    store(r);
    ChatDetailPage* chat = openSettled(r);
    const int builds = chat->serviceBuilds();
    const Json pinned = chat->state().chatRecord["pinned_buttons"];
    ASSERT_FALSE(pinned.is_null());

    auto page = routedPage(env->context(), chat->state().chatRecord);
    page->model().applyNow("font_size", 20);
    EXPECT_TRUE(waitUntil([&] { return chat->state().chatRecord.value("font_size", Json()) == Json(20.0); }));
    page->model().applyNow("show_status_bar", false);
    EXPECT_TRUE(waitUntil([&] { return chat->state().chatRecord.value("show_status_bar", Json()) == Json(false); }));
    EXPECT_EQ(chat->state().chatRecord["font_size"], Json(20.0));
    EXPECT_GE(chat->serviceBuilds(), builds + 2) << "the chat's services follow each hand-over";

    // Leaving without Save keeps both; a page-only change does not reach the chat.
    page->model().setValue("user_bubble_opacity", 0.3);
    page.reset();
    waitUntil([] { return false; }, 50);
    Json stored = storedRecord(env->context(), "chat1");
    EXPECT_EQ(stored["font_size"], Json(20.0));
    EXPECT_EQ(stored["show_status_bar"], false);
    EXPECT_FALSE(stored.contains("user_bubble_opacity"));

    // Save without a role: the chat drops its role too, and its pinned actions stay its own.
    page = routedPage(env->context(), chat->state().chatRecord);
    page->model().tapRole(QStringLiteral("r1"));  // the picked (vanished) role is cleared
    ASSERT_FALSE(page->model().selectedRoleId.has_value());
    ASSERT_TRUE(page->handleSubmit());
    EXPECT_TRUE(waitUntil([&] { return !chat->state().chatRecord.contains("role"); }));
    EXPECT_EQ(chat->state().chatRecord["pinned_buttons"], pinned);
    waitUntil([] { return false; }, 50);
    stored = storedRecord(env->context(), "chat1");
    EXPECT_FALSE(stored.contains("role"));
    EXPECT_EQ(stored["title"], "New conversation");
    EXPECT_EQ(stored["max_memories"], 1000);
}

TEST_F(ChatPageTest, TheChatListAndTheChatPageOpenTheManagementPageOfSingleChatsOnly) {
    const Json r = record("chat1");
    store(r);
    nav = std::make_unique<AppNavigator>();
    nav->resize(400, 800);
    nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QWidget(); });
    nav->pushNamed(QStringLiteral("/"));
    AppNavigator::navigatorKey() = nav.get();
    installChatManagement(env->context());
    nav->registerRoute(QLatin1String(routes::kChatManagement),
                       AppRoutes::table().value(QLatin1String(routes::kChatManagement)));

    const ChatListPage::Wiring wiring = chatListWiring(env->context());
    wiring.settingsOpener(
        record("group", {{"is_group_chat", true}}), [] {}, [](Json) {});
    EXPECT_EQ(nav->depth(), 1) << "a group chat has its own settings in its room";
    wiring.settingsOpener(
        r, [] {}, [](Json) {});
    auto* fromList = qobject_cast<ChatManagementPage*>(nav->currentPage());
    ASSERT_NE(fromList, nullptr);
    EXPECT_EQ(fromList->model().chatId(), QStringLiteral("chat1"));
    nav->pop();

    ChatDetailPage* chat = openSettled(r);
    chat->openChatManagement();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ChatManagementPage*>(nav->currentPage()) != nullptr; }));
    EXPECT_EQ(qobject_cast<ChatManagementPage*>(nav->currentPage())->model().record()["title"], "Test chat");
    nav->pop();
    AppNavigator::navigatorKey() = nullptr;
}

}  // namespace
