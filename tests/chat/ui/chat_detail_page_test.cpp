#include "chat_detail_fixture.h"

#include "chat/session/chat_session_registry.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "plugins/json_preference_store.h"
#include "settings/cloud_sync_service.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/loopback_http_server.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

QStringList contents(const Json& messages) {
    QStringList out;
    for (const auto& m : messages) out << jsonText(m, "content");
    return out;
}

}  // namespace

TEST_F(ChatPageTest, OneChatIdHasOnePageWhileItIsOpen) {
    store(record());
    ChatDetailPage* first = openPage(record());
    Json other = record();
    other["title"] = "Another title";
    ChatDetailPage* second = ChatDetailPage::open(env->sessions(), other);
    EXPECT_EQ(first, second);
    EXPECT_EQ(jsonText(first->state().chatRecord, "title"), "Test chat");  // the second record is not used
    EXPECT_EQ(ChatDetailPage::registeredCount(), 1);
    EXPECT_FALSE(ChatDetailPage::anyRequesting());
    EXPECT_TRUE(QCoro::waitFor(ChatDetailPage::confirmRefreshIfRequesting(nullptr)));

    first->state().isRequesting = true;
    EXPECT_TRUE(ChatDetailPage::anyRequesting());
    first->state().isRequesting = false;

    closePage(first);
    EXPECT_EQ(ChatDetailPage::registered("chat1"), nullptr);
    EXPECT_EQ(env->messages().existing("chat1"), nullptr);  // the manager is released with the page
    ChatDetailPage* reopened = openPage(other);
    EXPECT_EQ(jsonText(reopened->state().chatRecord, "title"), "Another title");
}

TEST_F(ChatPageTest, PinnedActionsDefaultOnceAndAStoredListIsKept) {
    const QStringList defaults{"feedback", "search", "prompts", "eventbook", "share", "management"};
    struct Case {
        const char* name;
        Json extra;
        QStringList expected;
        int saves;
    };
    const Case cases[] = {
        {"no pinned_buttons", Json::object(), defaults, 1},
        {"empty list", Json{{"pinned_buttons", Json::array()}}, {}, 0},
        {"own list", Json{{"pinned_buttons", Json::array({"share", "search"})}}, {"share", "search"}, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("pin%1").arg(++n);
        store(record(id, c.extra));
        rows->configUpdates = 0;
        ChatDetailPage* page = openSettled(record(id, c.extra));
        waitUntil([&] { return rows->configUpdates >= c.saves && page->state().chatRecord.contains("pinned_buttons"); },
                  2000);
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(page->pinnedButtons(), c.expected);
        EXPECT_EQ(rows->configUpdates, c.saves);
        const Json stored = QCoro::waitFor(env->stores().chats().getChatRecord(id));
        EXPECT_EQ(jsonStringList(stored["pinned_buttons"]), c.expected);
        if (c.saves) EXPECT_NE(jsonText(stored, "updated_at"), "2024-05-01T10:00:00.000");
        closePage(page);
    }
}

TEST_F(ChatPageTest, PagesBackThroughHistoryUntilNothingIsLeft) {
    store(record());
    seedMessages("chat1", 250);
    ChatDetailPage* page = openSettled(record());
    ASSERT_TRUE(waitUntil([page] { return page->state().messages().size() == 100; }));
    EXPECT_TRUE(page->hasMoreMessages());
    EXPECT_EQ(jsonText(page->state().messages().back(), "content"), "m250");

    QCoro::waitFor(page->loadMoreMessages());
    EXPECT_EQ(page->state().messages().size(), 200u);
    EXPECT_TRUE(page->hasMoreMessages());
    EXPECT_FALSE(page->isLoadingMore());

    QCoro::waitFor(page->loadMoreMessages());
    EXPECT_EQ(page->state().messages().size(), 250u);
    EXPECT_EQ(jsonText(page->state().messages().front(), "content"), "m1");
    EXPECT_FALSE(page->hasMoreMessages());
    EXPECT_EQ(page->state().messageManager->loadedPages(), 3);  // the first page and two older ones
    // The list's load-more row goes with the flag.
    waitUntil([] { return false; }, 20);
    EXPECT_FALSE(page->messageList()->args().hasMore);

    QCoro::waitFor(page->loadMoreMessages());  // nothing left: nothing happens
    EXPECT_EQ(page->state().messages().size(), 250u);
    EXPECT_EQ(toast(), QString());
}

TEST_F(ChatPageTest, AFailedOlderPageIsReportedAndCanBeRetried) {
    store(record());
    seedMessages("chat1", 150);
    ChatDetailPage* page = openSettled(record());
    ASSERT_TRUE(waitUntil([page] { return page->state().messages().size() == 100; }));

    rows->failOlderPages = true;
    QCoro::waitFor(page->loadMoreMessages());
    EXPECT_EQ(toast(), "Load history message failed");
    EXPECT_FALSE(page->isLoadingMore());
    EXPECT_TRUE(page->hasMoreMessages());
    EXPECT_EQ(page->state().messages().size(), 100u);

    rows->failOlderPages = false;
    QCoro::waitFor(page->loadMoreMessages());
    EXPECT_EQ(page->state().messages().size(), 150u);
    EXPECT_FALSE(page->hasMoreMessages());
}

TEST_F(ChatPageTest, FirstWindowIsShownAtItsEnd) {
    for (int count : {0, 40, 41}) {
        SCOPED_TRACE(count);
        const QString id = QStringLiteral("first%1").arg(count);
        store(record(id));
        seedMessages(id, count);
        ChatDetailPage* page = openSettled(record(id));
        EXPECT_EQ(int(page->state().messages().size()), count);
        EXPECT_FALSE(page->loadingCover()->isVisible());
        QScrollBar* bar = page->messageList()->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        if (count) EXPECT_GT(bar->maximum(), 0);
        EXPECT_TRUE(waitUntil([page] { return page->initialScrollDone(); }, 2000));
        closePage(page);
    }
}

TEST_F(ChatPageTest, AChangedMessageGrowsOnlyItsOwnBubble) {
    store(record());
    seedMessages("chat1", 6);
    ChatDetailPage* page = openSettled(record());
    ChatMessageList* list = page->messageList();
    ChatBubble* last = list->bubbleForMessage(5);
    ChatBubble* before = list->bubbleForMessage(4);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(before, nullptr);

    // The new text marks the message unsynced: its row alone is built again, with its mark gone.
    const QString lastId = jsonText(page->state().messages()[5], "id");
    QCoro::waitFor(page->state().messageManager->updateMessageContentById(lastId, "m6 and more"));
    ASSERT_TRUE(waitUntil([list] { return jsonText(list->args().messages[5], "content") == "m6 and more"; }));
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(list->bubbleForMessage(4), before);
    last = list->bubbleForMessage(5);
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->showsSyncedMark());
    // A change of the text alone reaches the same bubble.
    QCoro::waitFor(page->state().messageManager->updateMessageContentById(lastId, "m6 and more still"));
    ASSERT_TRUE(waitUntil([list] { return jsonText(list->args().messages[5], "content") == "m6 and more still"; }));
    EXPECT_EQ(list->bubbleForMessage(5), last);
    EXPECT_EQ(list->bubbleForMessage(4), before);
    ASSERT_NE(last->textView(), nullptr);
    EXPECT_EQ(last->textView()->content(), "m6 and more still");

    // A new message is a new window.
    QCoro::waitFor(page->state().messageManager->addMessage({{"role", "assistant"}, {"content", "new"}}));
    EXPECT_TRUE(waitUntil([list] { return list->args().messages.size() == 7; }));
    EXPECT_EQ(jsonText(list->args().messages[6], "content"), "new");
}

namespace {

Json streamingRecord(Json r, const LoopbackHttpServer& server) {
    r["api"] = {{"id", "api1"},     {"name", "Loop"},   {"apiSpec", "openai"}, {"apiBaseUrl", toStd(server.url("/v1"))},
                {"apiKey", "sk-x"}, {"chatModel", "m1"}};
    return r;
}

// Types `text` into the page's input and sends it with Ctrl+Enter, as a person does.
void sendTyped(ChatDetailPage* page, const QString& text) {
    QTest::keyClicks(page->inputBox()->field(), text);
    QTest::keyClick(page->inputBox()->field(), Qt::Key_Return, Qt::ControlModifier);
}

QString shownContent(ChatDetailPage* page, int index) {
    const Json& shown = page->messageList()->args().messages;
    return index < int(shown.size()) ? jsonText(shown[size_t(index)], "content") : QString();
}

}  // namespace

// Streamed text reaches the bubble as it arrives, ahead of the store: these pieces never end on a
// length the partial writes are due at, so nothing but the finished reply is ever written.
TEST_F(ChatPageTest, SyncMarksStoredByTheUploadShowOnTheirBubbles) {
    env->stores().preferences().setCloudChatSyncEnabled(true);
    store(record());
    seedMessages("chat1", 2);
    ChatDetailPage* page = openSettled(record());
    ChatMessageList* list = page->messageList();
    const qint64 rowId = QCoro::waitFor(page->state().messageManager->addMessage(
        Json{{"role", "user"}, {"content", "not up yet"}, {"timestamp", "2024-05-01T11:00:00.000"}}));
    const QString id = QString::number(rowId);
    ASSERT_TRUE(waitUntil([&] { return list->bubbleForMessage(2) != nullptr; }));
    ChatBubble* before = list->bubbleForMessage(1);
    EXPECT_FALSE(list->bubbleForMessage(2)->showsSyncedMark());

    // The upload runs outside the page and marks the rows in the store; the bubble follows.
    const Json sent = QCoro::waitFor(env->stores().chats().getUnsyncedMessages("chat1"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(QCoro::waitFor(env->stores().chats().markMessagesAsSynced("chat1", sent)), QStringList{id});
    ASSERT_TRUE(waitUntil([&] { return list->bubbleForMessage(2) && list->bubbleForMessage(2)->showsSyncedMark(); },
                          20000));
    EXPECT_EQ(list->bubbleForMessage(1), before) << "the other bubbles stay as they are";
}

TEST_F(ChatPageTest, StreamedTextReachesTheBubbleAheadOfTheStore) {
    LoopbackHttpServer server;
    streamFrom(server, {"ab", "cd", "ef", "gh"}, 150);
    const Json r = streamingRecord(record("stream"), server);
    store(r);
    ChatDetailPage* page = openSettled(r);
    sendTyped(page, "go");

    ASSERT_TRUE(waitUntil([page] { return shownContent(page, 1) == "ab"; }, 5000));
    const QString placeholder = jsonText(page->state().messages()[1], "id");
    const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages("stream"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), "") << "the store has not seen the text yet";
    ChatBubble* bubble = page->messageList()->bubbleForMessage(1);
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(waitUntil([page] { return shownContent(page, 1) == "abcd"; }, 5000));
    EXPECT_EQ(page->messageList()->bubbleForMessage(1), bubble) << "the growing reply keeps its bubble";
    EXPECT_EQ(bubble->textView()->content(), "abcd");

    ASSERT_TRUE(waitUntil([page] { return !page->state().isRequesting; }, 10000));
    EXPECT_EQ(jsonText(*page->state().messageManager->findMessage(placeholder), "content"), "abcdefgh");
    EXPECT_EQ(shownContent(page, 1), "abcdefgh");
}

// Closing the page while the reply streams in leaves the session running: the reply is stored, a
// page opened meanwhile shows the request and the text so far, and the session goes once done.
TEST_F(ChatPageTest, ClosingThePageMidStreamStillStoresTheReply) {
    LoopbackHttpServer server;
    streamFrom(server, {"Once ", "upon ", "a ", "time."}, 200);
    const Json r = streamingRecord(record("tale"), server);
    store(r);
    ChatDetailPage* page = openSettled(r);
    sendTyped(page, "tell me");
    ASSERT_TRUE(waitUntil([page] { return shownContent(page, 1) == "Once "; }, 5000));
    closePage(page);
    EXPECT_EQ(ChatDetailPage::registered("tale"), nullptr);
    ASSERT_NE(env->sessions().find("tale"), nullptr) << "the running session outlives its page";

    ChatDetailPage* again = openSettled(r);
    EXPECT_TRUE(again->state().isRequesting) << "the reopened chat shows the running request";
    ASSERT_TRUE(waitUntil([again] { return shownContent(again, 1).startsWith("Once upon"); }, 5000));
    closePage(again);

    ASSERT_TRUE(waitUntil([this] { return !env->sessions().find("tale"); }, 10000))
        << "the session goes once its reply is stored";
    EXPECT_EQ(env->messages().existing("tale"), nullptr);
    const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages("tale"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[0], "content"), "tell me");
    EXPECT_EQ(jsonText(stored[1], "content"), "Once upon a time.");
    EXPECT_EQ(toast(), QString()) << "nothing is shown for a chat nobody looks at";
}

TEST_F(ChatPageTest, BackAsksTwiceAndIsBlockedWhileARequestRuns) {
    store(record());
    nav = std::make_unique<AppNavigator>();
    AppNavigator::navigatorKey() = nav.get();
    nav->push(new QWidget(), "/");
    ChatDetailPage* page = ChatDetailPage::open(env->sessions(), record());
    nav->push(page, "/chat_detail/chat1");
    nav->resize(480, 800);
    nav->show();
    QPointer<ChatDetailPage> alive(page);
    QSignalSpy left(page, &ChatDetailPage::left);

    page->state().isRequesting = true;
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        waitUntil([] { return false; }, 10);
        EXPECT_EQ(toast(), "Processing request, please wait for completion before exiting");
        EXPECT_FALSE(page->popAttempted());
    }
    page->state().isRequesting = false;

    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    waitUntil([] { return false; }, 10);
    EXPECT_EQ(toast(), "Press again to exit chat");
    EXPECT_TRUE(page->popAttempted());
    EXPECT_EQ(nav->depth(), 2);

    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the navigator deletes it later
        return !alive;
    }));
    EXPECT_EQ(left.size(), 1);
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(ChatDetailPage::registered("chat1"), nullptr);
    AppNavigator::navigatorKey() = nullptr;
}

TEST_F(ChatPageTest, TheDraftFollowsTheInputAndComesBack) {
    store(record());
    ChatDetailPage* page = openSettled(record());
    QTextEdit* field = page->inputBox()->field();
    AppStores& storage = env->stores();

    QTest::keyClicks(field, "h");
    EXPECT_EQ(storage.preferences().getDraftMessage("chat1"), "h");
    QTest::keyClicks(field, "ello");
    EXPECT_EQ(storage.preferences().getDraftMessage("chat1"), "hello");
    field->clear();
    EXPECT_EQ(storage.preferences().getDraftMessage("chat1"), "");
    EXPECT_FALSE(env->preferences().getString("draft_messages").value_or("").contains("chat1"));

    QTest::keyClicks(field, "see you");
    closePage(page);
    EXPECT_EQ(storage.preferences().getDraftMessage("chat1"), "see you");
    ChatDetailPage* again = openSettled(record());
    EXPECT_EQ(again->inputText(), "see you");
}

TEST_F(ChatPageTest, ServicesAreBuiltOnOpenAndOnSavedSettingsOnly) {
    Json r = record();
    r["api"]["visionModel"] = "v1";
    store(r);
    ChatDetailPage* page = openSettled(r);
    EXPECT_EQ(page->serviceBuilds(), 1);
    auto chat = page->state().chatService;
    auto vision = page->state().visionService;
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(vision, nullptr);
    EXPECT_NE(page->state().summaryService, nullptr);

    QTest::keyClicks(page->inputBox()->field(), "typed");
    for (QSize size : {QSize(900, 700), QSize(320, 480), QSize(1280, 1000)}) {
        page->resize(size);
        waitUntil([] { return false; }, 20);
    }
    QEvent language(QEvent::LanguageChange);
    QCoreApplication::sendEvent(page, &language);
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(page->serviceBuilds(), 1);
    EXPECT_EQ(page->state().chatService, chat);
    EXPECT_EQ(page->state().visionService, vision);
    EXPECT_EQ(page->inputText(), "typed");

    Json saved = page->state().chatRecord;
    saved["api"]["visionModel"] = "v2";
    QCoro::waitFor(page->applySavedSettings(saved));
    EXPECT_EQ(page->serviceBuilds(), 2);
    EXPECT_NE(page->state().chatService, chat);
    EXPECT_NE(page->state().visionService, vision);
    EXPECT_NE(page->state().visionService, nullptr);
}

TEST_F(ChatPageTest, OpeningDownloadsTheChatsCloudChanges) {
    LoopbackHttpServer server;
    QByteArray key;
    for (int i = 0; i < 32; ++i) key.append(char(i * 7 + 3));
    env->preferences().setString(CloudSyncService::kBaseUrlKey, server.url());
    auto& secure = env->secureStore().values;
    secure[CloudSyncService::kCloudKeyItem] = QStringLiteral("ck-test");
    secure[CloudSyncService::kE2eeParamsItem] = QString::fromLatin1(
        R"({"alg":"AES-256-GCM","kdf":"PBKDF2-HMAC-SHA256","salt":"AAECAwQFBgcICQoLDA0ODw==","iterations":200000,"keyLength":32,"nonceSize":12})");
    secure[CloudSyncService::kE2eeKeyItem] = QString::fromLatin1(key.toBase64());
    CloudSyncService sealer;
    QCoro::waitFor(sealer.init());
    ASSERT_TRUE(sealer.isReady());
    const Json sealed = sealer.encryptData("from the phone");

    Json cloudMessages = Json::array({Json{{"id", "cloud-1"},
                                           {"chat_id", "chat1"},
                                           {"role", "assistant"},
                                           {"timestamp", "2024-05-01T11:00:00.000"},
                                           {"content_cipher", sealed["cipher"]},
                                           {"nonce", sealed["nonce"]},
                                           {"alg", "AES-256-GCM"},
                                           {"is_deleted", 0}}});
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::json(toStd(dumpCompact(Json{{"messages", cloudMessages}})).c_str());
    });

    struct Case {
        const char* id;
        int local;
        QByteArray since;
    };
    for (const Case& c :
         {Case{"empty", 0, "2020-01-01T00%3A00%3A00Z"}, Case{"chat1", 3, "2024-05-01T10%3A00%3A03.000"}}) {
        SCOPED_TRACE(c.id);
        server.clearRequests();
        const Json r = record(c.id, Json{{"auto_sync_enabled", true}});
        store(r);
        seedMessages(c.id, c.local);
        ChatDetailPage* page = openSettled(r);
        ASSERT_TRUE(waitUntil([page] { return page->cloudDownloadDone(); }));
        ASSERT_FALSE(server.requests().isEmpty());
        EXPECT_EQ(server.lastRequest().target, "/api/messages/" + QByteArray(c.id) + "/updated?since=" + c.since);
        ASSERT_TRUE(waitUntil([page] { return contents(page->state().messages()).contains("from the phone"); }));
        EXPECT_EQ(int(page->state().messages().size()), c.local + 1);
        const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages(c.id));
        EXPECT_EQ(stored.back()["is_synced"], 1);
        closePage(page);
    }

    // Without automatic sync nothing is asked.
    server.clearRequests();
    store(record("quiet"));
    ChatDetailPage* quiet = openSettled(record("quiet"));
    EXPECT_TRUE(waitUntil([quiet] { return quiet->cloudDownloadDone(); }));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChatPageTest, TheEmptyAreaAboveTheMessagesShowsOnlyOverAPicture) {
    struct Case {
        const char* name;
        Json extra;
        bool spacer;
    };
    const Case cases[] = {
        {"no picture behind: the messages take the column", {{"chat_display_ratio", 50.0}}, false},
        {"the role's picture leaves room above",
         {{"chat_display_ratio", 50.0}, {"role", {{"id", "r1"}, {"name", "Ann"}, {"background", "/nowhere/bg.png"}}}},
         true},
        {"a full ratio leaves none", {{"chat_display_ratio", 100.0}, {"role", {{"background", "/nowhere/bg.png"}}}},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("ratio%1").arg(++n);
        store(record(id, c.extra));
        ChatDetailPage* page = openSettled(record(id, c.extra));
        auto* spacer = page->findChild<QWidget*>(QStringLiteral("displayRatioSpacer"));
        ASSERT_NE(spacer, nullptr);
        EXPECT_EQ(spacer->isVisibleTo(page), c.spacer);
        auto* list = page->findChild<ChatMessageList*>();
        ASSERT_NE(list, nullptr);
        if (!c.spacer) EXPECT_GT(list->height(), page->height() / 2);
        closePage(page);
    }
}
