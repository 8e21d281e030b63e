/*
 * Drives the chat management page and an open chat page over one shared store, and checks what
 * each hand-over leaves in the chat's memory and in the stored record. A test stores a record,
 * opens the chat with openSettled, then builds the management page from the chat's current record
 * or calls saveManagedSettings directly. Changes reach the chat later, so the tests poll with
 * waitUntil, and several wait for detached work before they read the store. The remaining tests
 * cover opening the page through the navigator, resetting a chat, and refreshing its copies of
 * role, API and mask.
 */
#include "chat/ui/chat_detail_fixture.h"

#include "chat/session/chat_session.h"
#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/views/chat_input_box.h"
#include "core/ui/app_routes.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"

#include <QTest>
#include <QTextEdit>

#include <QVariantMap>
#include <memory>

using namespace vorel;
using namespace vorel::test;

namespace {

// The page as the chat page's route builds it, over the same world as the open chat page.
std::unique_ptr<ChatManagementPage> routedPage(AppContext& context, const Json& record) {
    // Installing comes first because the builder is looked up in the context's route table just
    // below. The record travels as compact JSON text in the argument map, so the page works on its
    // own parsed copy and not on the chat's live record.
    installChatManagement(context);
    QVariantMap args;
    args.insert(QLatin1String(routes::kChatRecordArgument), dumpCompact(record));
    QWidget* built = context.routes().table().value(QLatin1String(routes::kChatManagement))(args);
    // The built widget has no other owner here, so the unique_ptr takes it and a test can close
    // the page with reset(). The page is handed out only after waiting for its model to load,
    // since edits made earlier would meet a half-filled form.
    auto page = std::unique_ptr<ChatManagementPage>(qobject_cast<ChatManagementPage*>(built));
    EXPECT_TRUE(page);
    EXPECT_TRUE(waitUntil([&] { return page->model().isLoaded(); }));
    return page;
}

// Reads the record back through the chat list and blocks until the coroutine ends. Tests compare
// it with the chat's in-memory state to show that a change reached both.
Json storedRecord(AppContext& context, const char* id) {
    return QCoro::waitFor(context.chat().chatList->getChatRecord(QString::fromLatin1(id)));
}

TEST_F(ChatPageTest, AnOpenChatFollowsEveryHandOverAtOnceAndKeepsItsOwnPinnedActions) {
    Json r = record("chat1", {{"font_size", 16.0}, {"role", {{"id", "r1"}, {"name", "Gone"}}}});
    store(r);
    ChatDetailPage* chat = openSettled(r);
    // Opening the chat has already built services, so the later check counts from here: two
    // hand-overs must raise the number by at least two.
    const int builds = chat->serviceBuilds();
    const Json pinned = chat->state().chatRecord["pinned_buttons"];
    ASSERT_FALSE(pinned.is_null());

    auto page = routedPage(env->context(), chat->state().chatRecord);
    // The page gives the integer 20 and the chat is compared with 20.0; JSON numbers compare by
    // value, so both forms match. The lookup falls back to null, which keeps the poll from failing
    // on a missing key.
    page->model().applyNow("font_size", 20);
    EXPECT_TRUE(waitUntil([&] { return chat->state().chatRecord.value("font_size", Json()) == Json(20.0); }));
    page->model().applyNow("show_status_bar", false);
    EXPECT_TRUE(waitUntil([&] { return chat->state().chatRecord.value("show_status_bar", Json()) == Json(false); }));
    // The page was opened with a font size of 16, so this shows that the second hand-over does not
    // bring that old value back.
    EXPECT_EQ(chat->state().chatRecord["font_size"], Json(20.0));
    // The services are built again after each hand-over has been taken in.
    EXPECT_TRUE(waitUntil([&] { return chat->serviceBuilds() >= builds + 2; }))
        << "the chat's services follow each hand-over";

    // Leaving without Save keeps both; a page-only change does not reach the chat.
    page->model().setValue("user_bubble_opacity", 0.3);
    page.reset();
    // A write may still be running after the page is gone. Reading the store before it ends could
    // miss a value that was handed over.
    ASSERT_TRUE(waitForDetachedWork());
    Json stored = storedRecord(env->context(), "chat1");
    EXPECT_EQ(stored["font_size"], Json(20.0));
    EXPECT_EQ(stored["show_status_bar"], false);
    EXPECT_FALSE(stored.contains("user_bubble_opacity"));

    // Save without a role: the chat drops its role too, and its pinned actions stay its own.
    page = routedPage(env->context(), chat->state().chatRecord);
    page->model().tapRole(QStringLiteral("r1"));  // the picked (vanished) role is cleared
    ASSERT_FALSE(page->model().selectedRoleId.has_value());
    ASSERT_TRUE(page->handleSubmit());
    // The key itself has to disappear. A role left behind as null would still count as contained
    // and keep this wait from ending.
    EXPECT_TRUE(waitUntil([&] { return !chat->state().chatRecord.contains("role"); }));
    EXPECT_EQ(chat->state().chatRecord["pinned_buttons"], pinned);
    ASSERT_TRUE(waitForDetachedWork());
    stored = storedRecord(env->context(), "chat1");
    EXPECT_FALSE(stored.contains("role"));
    // The test sets neither value itself: they are what the stored record holds once the page has
    // been saved without a role.
    EXPECT_EQ(stored["title"], "New conversation");
    EXPECT_EQ(stored["max_memories"], 1000);
}

TEST_F(ChatPageTest, TheChatListAndTheChatPageOpenTheManagementPageOfSingleChatsOnly) {
    const Json r = record("chat1");
    store(r);
    // A navigator with a blank root page gives a known depth of 1, so an unwanted push shows up as
    // a larger depth.
    nav = std::make_unique<AppNavigator>();
    nav->resize(400, 800);
    nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QWidget(); });
    nav->pushNamed(QStringLiteral("/"));
    env->context().setNavigator(nav.get());
    installChatManagement(env->context());
    // The navigator receives the very builder that installChatManagement put in the table, so this
    // registration has to follow the installation.
    nav->registerRoute(QLatin1String(routes::kChatManagement),
                       env->routes().table().value(QLatin1String(routes::kChatManagement)));

    const ChatListPage::Wiring wiring = chatListWiring(env->context());
    wiring.settingsOpener(
        record("group", {{"is_group_chat", true}}), [] {}, [](Json) {});
    EXPECT_EQ(nav->depth(), 1) << "a group chat has its own settings in its room";
    wiring.settingsOpener(
        r, [] {}, [](Json) {});
    auto* fromList = qobject_cast<ChatManagementPage*>(nav->currentPage());
    ASSERT_NE(fromList, nullptr);
    EXPECT_EQ(fromList->model().chatId(), QStringLiteral("chat1"));
    // The list's management page is taken off first; otherwise the wait below could find it and
    // pass without the chat page having opened one.
    nav->pop();

    pagesOnNavigator = true;
    ChatDetailPage* chat = openSettled(r);
    chat->openChatManagement();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ChatManagementPage*>(nav->currentPage()) != nullptr; }));
    EXPECT_EQ(qobject_cast<ChatManagementPage*>(nav->currentPage())->model().record()["title"], "Test chat");
    nav->pop();
}

TEST_F(ChatPageTest, ASaveTakesOnlyWhatThePageChangedAndTheChatKeepsItsPins) {
    Json r = record("chat1", {{"mask", {{"id", "m1"}, {"name", "Bo"}}},
                              {"eventData", {{"step", 1}}},
                              {"font_size", 16.0}});
    store(r);
    ChatDetailPage* chat = openSettled(r);
    const Json pins = chat->state().chatRecord["pinned_buttons"];
    // The page now holds a snapshot with eventData at step 1. Saving that snapshot whole would
    // undo the step 2 that the chat stores next, so only the differences may be written.
    auto page = routedPage(env->context(), chat->state().chatRecord);

    // While the page is open the chat moves its event on.
    EXPECT_EQ(QCoro::waitFor(chat->session().storeRecordChanges(Json{{"eventData", {{"step", 2}}}})), "");
    page->model().setValue("font_size", 22);
    page->model().tapMask(QStringLiteral("m1"));  // the picked mask is cleared
    ASSERT_FALSE(page->model().selectedMaskId.has_value());
    ASSERT_TRUE(page->handleSubmit());
    ASSERT_TRUE(waitUntil([&] { return !chat->state().chatRecord.contains("mask"); }));
    ASSERT_TRUE(waitForDetachedWork());
    // The same expectations run on the chat's memory and on the store, because a save could update
    // one and leave the other behind.
    for (const Json& seen : {chat->state().chatRecord, storedRecord(env->context(), "chat1")}) {
        EXPECT_EQ(seen["eventData"], (Json{{"step", 2}})) << "written meanwhile, untouched by the page";
        EXPECT_EQ(seen["font_size"], Json(22));
        EXPECT_FALSE(seen.contains("mask"));
        EXPECT_EQ(seen["pinned_buttons"], pins);
    }

    // Pins handed over are never taken; a failing store changes nothing and says why.
    const Json opened = chat->state().chatRecord;
    // The first argument of saveManagedSettings is the record as it was opened and the second the
    // edited one. They differ here in pinned_buttons and title, and only the title may come
    // through.
    Json handed = opened;
    handed["pinned_buttons"] = Json::array({"debug"});
    handed["title"] = "Renamed";
    QCoro::waitFor(chat->saveManagedSettings(opened, handed));
    EXPECT_EQ(chat->state().chatRecord["pinned_buttons"], pins);
    EXPECT_EQ(chat->state().chatRecord["title"], "Renamed");
    // The failure is switched on just for the one save, so the reads that follow work normally.
    // The title has to stay "Renamed", which shows that the chat's memory does not run ahead of a
    // store that refused the change.
    rows->failConfigUpdates = true;
    handed["title"] = "Never";
    const int builds = chat->serviceBuilds();
    QCoro::waitFor(chat->saveManagedSettings(opened, handed));
    rows->failConfigUpdates = false;
    EXPECT_EQ(chat->state().chatRecord["title"], "Renamed");
    EXPECT_EQ(chat->serviceBuilds(), builds) << "nothing after a failed store runs";
    EXPECT_TRUE(toast().startsWith("Saving the chat's settings failed: "));
}

TEST_F(ChatPageTest, ASaveWhileAReplyStreamsLetsTheReplyFinish) {
    LoopbackHttpServer server;
    // Held after its first piece, the reply streams for as long as the save takes.
    streamFrom(server, {"One ", "two ", "three ", "four."}, 5, 1);
    const Json api = storeLoopbackApi(server.url("/v1"));
    Json r = record("live", {{"api", api}});
    store(r);
    ChatDetailPage* chat = openSettled(r);
    QTest::keyClicks(chat->inputBox()->field(), "count");
    QTest::keyClick(chat->inputBox()->field(), Qt::Key_Return, Qt::ControlModifier);
    // Both conditions are needed: the server holds a stream and the chat is still requesting.
    // Without this wait the save could run before the reply had begun, and the test would prove
    // nothing about streaming.
    ASSERT_TRUE(waitUntil([&] { return server.heldStreams() == 1 && chat->state().isRequesting; }));
    const int builds = chat->serviceBuilds();

    const Json opened = chat->state().chatRecord;
    Json saved = opened;
    saved["title"] = "Counting";
    QCoro::waitFor(chat->saveManagedSettings(opened, saved));
    // One save builds exactly one new service, even while the old one is busy. The old one is kept
    // as retired, because dropping it now would cut off the reply.
    EXPECT_EQ(chat->serviceBuilds(), builds + 1);
    EXPECT_TRUE(chat->state().isRequesting) << "the reply still streams";
    EXPECT_GE(chat->session().retiredServices(), 1) << "the replaced service waits for the reply";

    server.release();
    ASSERT_TRUE(waitUntil([&] { return !chat->state().isRequesting; }));
    const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages("live"));
    // The two messages are the typed "count" and the finished reply. The full text shows that the
    // pieces sent after the save were still appended to the first one.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), "One two three four.");
    // The retired service may be let go slightly after isRequesting turns false, so the count is
    // polled and not read once.
    EXPECT_TRUE(waitUntil([&] { return chat->session().retiredServices() == 0; }));
}

TEST_F(ChatPageTest, ResetPutsTheRolesFirstMessageBackWhenRolePlayIsOn) {
    const Json role = {{"id", "r1"}, {"name", "Ann"}, {"first_message", "{{user}} meets {{char}}"}};
    const Json mask = {{"id", "m1"}, {"name", "Bo"}};
    // Each round uses its own chat id, so messages left by the first round cannot enter the counts
    // of the second.
    for (const bool rolePlay : {true, false}) {
        SCOPED_TRACE(rolePlay ? "role play" : "no role play");
        const QString id = rolePlay ? QStringLiteral("play") : QStringLiteral("plain");
        Json r = record(id, {{"role", role}, {"mask", mask}, {"role_play_enabled", rolePlay}});
        store(r);
        seedMessages(id, 4);
        ChatDetailPage* chat = openSettled(r);
        ASSERT_EQ(chat->state().messages().size(), 4u);
        auto page = routedPage(env->context(), chat->state().chatRecord);
        page->resetChat();
        // The four seeded messages go in both rounds. With role play on, the role's first message
        // is put back and one remains; with it off the chat ends empty.
        const size_t expected = rolePlay ? 1 : 0;
        ASSERT_TRUE(waitUntil([&] { return chat->state().messages().size() == expected; }));
        const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages(id));
        ASSERT_EQ(stored.size(), expected);
        if (rolePlay) {
            // The placeholders are filled before storing: {{user}} takes the mask's name and
            // {{char}} the role's, so "{{user}} meets {{char}}" becomes "Bo meets Ann".
            EXPECT_EQ(jsonText(stored[0], "content"), "Bo meets Ann");
            EXPECT_EQ(jsonText(stored[0], "role"), "assistant");
        }
        closePage(chat);
    }
}

TEST_F(ChatPageTest, OpeningAChatRefreshesRoleAndApiTogetherAndTheMaskAlone) {
    AppStores& storage = env->stores();
    // The stores hold newer versions of the role and mask than the copies inside the chat's
    // record, so a refresh is visible as a name ending in "v2".
    test::storeRoles(storage.roles(), Json::array({{{"id", "r1"}, {"name", "Ann v2"}}}));
    test::storeMasks(storage.roles(), Json::array({{{"id", "m1"}, {"name", "Bo v2"}}}));
    const Json r = record("chat1", {{"role", {{"id", "r1"}, {"name", "Ann"}}}, {"mask", {{"id", "m1"}, {"name", "Bo"}}}});
    store(r);
    // The chat's API configuration ("api1") is not among the stored ones.
    ChatDetailPage* chat = openSettled(r);
    // The mask's new name is the sign that the refresh has run. Only then does an unchanged role
    // mean that it was held back, since role and API are replaced as a pair and "api1" cannot be
    // found.
    ASSERT_TRUE(waitUntil([&] { return jsonText(chat->state().chatRecord["mask"], "name") == "Bo v2"; }));
    EXPECT_EQ(jsonText(chat->state().chatRecord["role"], "name"), "Ann");
    EXPECT_EQ(jsonText(chat->state().chatRecord["api"], "name"), "Test API");
    closePage(chat);
    // The session must leave the registry before the chat is opened again, or the second opening
    // could meet the old session in place of a fresh one.
    ASSERT_TRUE(waitUntil([this] { return !env->sessions().find("chat1"); }));

    // With the configuration stored again the role follows its original.
    ASSERT_TRUE(QCoro::waitFor(
        test::storeApiConfigs(storage.apiConfigs(), Json::array({{{"id", "api1"}, {"name", "Stored API"}}}))));
    ChatDetailPage* again = openSettled(storedRecord(env->context(), "chat1"));
    ASSERT_TRUE(waitUntil([&] { return jsonText(again->state().chatRecord["role"], "name") == "Ann v2"; }));
    EXPECT_EQ(jsonText(again->state().chatRecord["api"], "name"), "Stored API");
}

}  // namespace
