/*
 * Drives a chat detail page over a real database in a temporary world through opening, paging,
 * editing, streaming, syncing and closing, and compares what the page shows with what the store
 * holds. A test stores the record and seeds its messages under the same chat id before it opens
 * the page, because the page fills its first window from the stored rows. Much of the work goes on
 * after a call returns, so tests poll with waitUntil or settle first and compare afterwards.
 * Replies and cloud answers come from a loopback server local to the test, so a request has to end
 * before the test does. Bubbles are compared by pointer to tell a row that was updated from one
 * that was built again. The two screenshot tests write pictures for a person and are skipped
 * unless a directory is set.
 */
#include "chat_detail_fixture.h"

#include "chat/session/chat_session_registry.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/ui/app_theme.h"
#include "plugins/json_preference_store.h"
#include "settings/cloud_sync_service.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/loopback_http_server.h"

#include <QDir>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Keeps the order of the messages, so a test can look for a text without knowing at which index it
// was merged in.
QStringList contents(const Json& messages) {
    QStringList out;
    for (const auto& m : messages) out << jsonText(m, "content");
    return out;
}

}  // namespace

// Opens the same id twice, once through the fixture and once on the registry with a changed
// record, and expects the same pointer back. After the close the id has to be free again: no
// registered page, no message manager and no session, so that the next open builds a page from the
// new record.
TEST_F(ChatPageTest, OneChatIdHasOnePageWhileItIsOpen) {
    store(record());
    ChatDetailPage* first = openPage(record());
    Json other = record();
    other["title"] = "Another title";
    ChatDetailPage* second = env->chatPages().open(other);
    EXPECT_EQ(first, second);
    EXPECT_EQ(jsonText(first->state().chatRecord, "title"), "Test chat");  // the second record is not used
    // This local hides the fixture's list of the same name. closePage still works on the fixture's
    // list.
    ChatPageRegistry& pages = env->chatPages();
    EXPECT_EQ(pages.count(), 1);
    EXPECT_FALSE(pages.anyRequesting());
    // With no chat requesting, the answer has to be yes without anybody being asked; no one is
    // there to answer a dialog in a test.
    EXPECT_TRUE(QCoro::waitFor(pages.confirmRefreshIfRequesting(nullptr)));

    // The flag is set by hand and no request is started, which is enough for the registry to
    // report the chat as busy. It is put back before the close so that the page closes as an idle
    // one.
    first->state().isRequesting = true;
    EXPECT_TRUE(pages.anyRequesting());
    first->state().isRequesting = false;

    // Deletes the page, so `first` and `second`, which are the same object, must not be used after
    // this.
    closePage(first);
    EXPECT_EQ(env->chatPages().registered("chat1"), nullptr);
    EXPECT_TRUE(waitUntil([this] { return env->messages().existing("chat1") == nullptr; }))
        << "the manager is released with the page";
    // The reopened page follows the stored record once it has read it, so the renamed record is stored
    // first: whichever arrives last, the page shows the new title.
    ASSERT_TRUE(waitUntil([this] { return env->sessions().find("chat1") == nullptr; }));
    store(other);
    ChatDetailPage* reopened = openPage(other);
    EXPECT_EQ(jsonText(reopened->state().chatRecord, "title"), "Another title");
}

// A missing list and an empty list are different things. A record without the key gets the
// defaults, written to the store once; a stored list stays as it is even when it is empty, because
// that is a choice already made.
TEST_F(ChatPageTest, PinnedActionsDefaultOnceAndAStoredListIsKept) {
    const QStringList defaults{"feedback", "search", "prompts", "eventbook", "share", "management"};
    struct Case {
        const char* name;
        Json extra;
        QStringList expected;
        // How many record writes opening the page may cause: one to store the defaults, none where
        // a list exists.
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
        // Each case has a chat of its own (pin1, pin2, pin3), so no case finds a list that an
        // earlier one stored.
        const QString id = QStringLiteral("pin%1").arg(++n);
        store(record(id, c.extra));
        // Set to zero after the record is stored and before the page opens, so that just the
        // writes caused by opening are counted.
        rows->configUpdates = 0;
        ChatDetailPage* page = openSettled(record(id, c.extra));
        // With no save expected the first half holds at once, so this wait alone would not notice
        // a needless write. Settling afterwards gives such a write the time to arrive, and the
        // exact comparison of the count below then catches it.
        ASSERT_TRUE(waitUntil(
            [&] { return rows->configUpdates >= c.saves && page->state().chatRecord.contains("pinned_buttons"); }));
        ASSERT_TRUE(settled());
        EXPECT_EQ(page->pinnedButtons(), c.expected);
        EXPECT_EQ(rows->configUpdates, c.saves);
        const Json stored = QCoro::waitFor(env->stores().chats().getChatRecord(id));
        EXPECT_EQ(jsonStringList(stored["pinned_buttons"]), c.expected);
        // record() stamps a fixed time, so any other value shows that saving the defaults also
        // renewed the stamp.
        if (c.saves) EXPECT_NE(jsonText(stored, "updated_at"), "2024-05-01T10:00:00.000");
        closePage(page);
    }
}

// With 250 stored messages the page holds m151 to m250 after opening, 200 messages after one load
// and all 250 after the next. The last load brings only 50, and that is where the flag for more
// has to go down.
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
    // Older pages go in front of the ones already there, so the oldest message is first once
    // everything is loaded.
    EXPECT_EQ(jsonText(page->state().messages().front(), "content"), "m1");
    EXPECT_FALSE(page->hasMoreMessages());
    EXPECT_EQ(page->state().messageManager->loadedPages(), 3);  // the first page and two older ones
    // The list's load-more row goes with the flag.
    EXPECT_TRUE(waitUntil([page] { return !page->messageList()->args().hasMore; }));

    QCoro::waitFor(page->loadMoreMessages());  // nothing left: nothing happens
    EXPECT_EQ(page->state().messages().size(), 250u);
    EXPECT_EQ(toast(), QString());
}

// A page of the database that SQLite cannot read stays so: paging back into it says once that the
// older messages are damaged (with what to do), and paging back ends there instead of failing on
// every scroll or stopping without a word.
TEST_F(ChatPageTest, PagingBackIntoADamagedPageSaysSoOnceAndStops) {
    store(record());
    DbService db = env->stores().database();
    // One statement writes the rows, quicker than 3000 single messages. Each row carries 300 hex
    // digits from 150 random bytes, close to 1 MB in all, so the table spreads over many leaf
    // pages and losing one leaves the others readable. The number in the timestamp is padded with
    // zeros so that text order is row order: 00000009 sorts before 00000010.
    QCoro::waitFor(db.execute(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                       "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                       "SELECT 'chat1', 'user', 'message ' || i || ' ' || hex(randomblob(150)), "
                       "printf('2024-01-01T%08d', i), 'u' || i, 0, 0 FROM n")));
    // The leaf page of the oldest messages, overwritten with bytes that are no page at all.
    const Json leaf = QCoro::waitFor(db.query(QStringLiteral(
        "SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1")));
    const qint64 pageSize = QCoro::waitFor(db.query(QStringLiteral("PRAGMA page_size")))[0]["page_size"].get<qint64>();
    // Without a leaf page number there is nothing to overwrite, and leaf[0] below would be read
    // from an empty result.
    ASSERT_EQ(leaf.size(), 1u);
    // Closed before the file is changed from outside, so that no connection keeps a good copy of
    // the page in its cache or writes over the damage later.
    QCoro::waitFor(db.close());
    {
        // The file lives in a block of its own: leaving it flushes and closes the file before the
        // page reads the database.
        QFile file(QDir(env->documentsPath()).filePath(QStringLiteral("database/vorel_chat.db")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // SQLite numbers its pages from 1, so page n starts at byte (n - 1) * pageSize. With pages
        // of 4096 bytes, page 5 starts at 16384.
        ASSERT_TRUE(file.seek((leaf[0]["pageno"].get<qint64>() - 1) * pageSize));
        file.write(QByteArray(int(pageSize), char(0xAB)));
    }
    // Opening has to work in spite of the damage, since the newest 100 messages lie in other
    // leaves than the oldest ones.
    ChatDetailPage* page = openSettled(record());
    ASSERT_TRUE(waitUntil([page] { return page->state().messages().size() == 100; }));

    // Every toast the page and the database show, in order (each replaces the one before on screen).
    struct Said final : ToastPresenter {
        QStringList texts;
        void present(const Toast& toast) override { texts << toast.text; }
        void hideCurrent() override {}
    } said;
    ToastPresenter* const shown = ToastUtils::presenter();
    ToastUtils::setPresenter(&said);
    // `said` is a local, so the presenter from before has to be back before it dies. The guard is
    // declared after it and therefore runs first, also when an ASSERT leaves the test early.
    const auto restore = qScopeGuard([shown] { ToastUtils::setPresenter(shown); });
    // After the first 100 of 3000 messages, 29 loads of 100 would reach the start. The limit of 40
    // leaves room for that and still ends the loop if the flag never goes down.
    for (int pages = 0; pages < 40 && page->hasMoreMessages(); ++pages) QCoro::waitFor(page->loadMoreMessages());
    // A toast may still be on its way when the last load returns. Ending the detached work and
    // handling the queued events brings it in before the texts are counted.
    ASSERT_TRUE(waitForDetachedWork());
    QCoreApplication::processEvents();
    // Other toasts may be shown as well, so only the two texts about older messages are counted.
    // The general failure text is among them because it would be a second report of the same
    // damage. Cutting at 34 characters leaves exactly the first sentence of the long text, and the
    // general one, being shorter, stays whole.
    QStringList fromThePage;
    for (const QString& text : std::as_const(said.texts))
        if (text.startsWith(QStringLiteral("The older messages cannot be read. The database file is damaged")) ||
            text == QStringLiteral("Load history message failed"))
            fromThePage << text.left(34);
    EXPECT_EQ(fromThePage, QStringList{"The older messages cannot be read."}) << said.texts.join('\n').toStdString();
    EXPECT_FALSE(page->hasMoreMessages()) << "paging back ends at the damage";
    EXPECT_TRUE(waitUntil([page] { return !page->messageList()->args().hasMore; }));
    EXPECT_GT(page->state().messages().size(), 100u) << "the pages before the damage are shown";
    said.texts.clear();
    // One more load after the end was reached, as another scroll to the top would cause, has to
    // stay silent.
    QCoro::waitFor(page->loadMoreMessages());
    EXPECT_TRUE(said.texts.isEmpty()) << "said once";
}

// A read that fails for the moment is not the same as damage: the failure is reported, but the
// flag for more stays up and the window stays as it was, so the same load can be tried again and
// then brings the remaining 50 messages.
TEST_F(ChatPageTest, AFailedOlderPageIsReportedAndCanBeRetried) {
    store(record());
    seedMessages("chat1", 150);
    ChatDetailPage* page = openSettled(record());
    ASSERT_TRUE(waitUntil([page] { return page->state().messages().size() == 100; }));

    // The row store fails only reads that ask for messages relative to an id, so this touches the
    // older pages and not a first window.
    rows->failOlderPages = true;
    QCoro::waitFor(page->loadMoreMessages());
    EXPECT_EQ(toast(), "Loading the earlier messages failed");
    // The loading state has to end on failure too, or the page would look as if it were still
    // fetching.
    EXPECT_FALSE(page->isLoadingMore());
    EXPECT_TRUE(page->hasMoreMessages());
    EXPECT_EQ(page->state().messages().size(), 100u);

    rows->failOlderPages = false;
    QCoro::waitFor(page->loadMoreMessages());
    EXPECT_EQ(page->state().messages().size(), 150u);
    EXPECT_FALSE(page->hasMoreMessages());
}

TEST_F(ChatPageTest, FirstWindowIsShownAtItsEnd) {
    // The empty chat is the edge case: opening has to finish and lift the cover with no message to
    // scroll to. The other two counts differ by one, so the newest message is once a reply and
    // once a question.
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
        // An empty list has value and maximum both 0, so the comparison above holds without any
        // scrolling. Asking for a nonzero maximum makes it mean something for the chats with
        // messages.
        if (count) EXPECT_GT(bar->maximum(), 0);
        EXPECT_TRUE(waitUntil([page] { return page->initialScrollDone(); }));
        closePage(page);
    }
}

// Follows the bubbles of the last two messages by pointer through two edits. The first edit also
// changes the sync mark and may replace the edited row; the second changes just the text and must
// keep the bubble. The neighbour has to stay the same object through both.
TEST_F(ChatPageTest, AChangedMessageGrowsOnlyItsOwnBubble) {
    store(record());
    seedMessages("chat1", 6);
    ChatDetailPage* page = openSettled(record());
    ChatMessageList* list = page->messageList();
    // Indexes count from 0, so row 5 is the message "m6" and row 4 is "m5".
    ChatBubble* last = list->bubbleForMessage(5);
    ChatBubble* before = list->bubbleForMessage(4);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(before, nullptr);

    // The new text marks the message unsynced: its row alone is built again, with its mark gone.
    const QString lastId = jsonText(page->state().messages()[5], "id");
    QCoro::waitFor(page->state().messageManager->updateMessageContentById(lastId, "m6 and more"));
    ASSERT_TRUE(waitUntil([list] { return jsonText(list->args().messages[5], "content") == "m6 and more"; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(list->bubbleForMessage(4), before);
    // Fetched again because the row was rebuilt and the earlier pointer may refer to a deleted
    // bubble.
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

// Takes the record by value and replaces its whole "api" entry. The address is known only once the
// server exists, so the server has to be created first. The key is part of the record, so these
// tests put nothing into the configuration store.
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
    // Reads what the list was last given, not the page's state, so a wait on it covers the way
    // from the state to the view. A row that does not exist yet gives an empty string, which lets
    // a test poll for a reply before its row is there. The index must not be negative, as only the
    // upper end is checked.
    const Json& shown = page->messageList()->args().messages;
    return index < int(shown.size()) ? jsonText(shown[size_t(index)], "content") : QString();
}

}  // namespace

TEST_F(ChatPageTest, SyncMarksStoredByTheUploadShowOnTheirBubbles) {
    // Switched on before the page opens, because the marks show only while chat sync is on.
    env->stores().preferences().setCloudChatSyncEnabled(true);
    store(record());
    seedMessages("chat1", 2);
    ChatDetailPage* page = openSettled(record());
    ChatMessageList* list = page->messageList();
    const qint64 rowId = QCoro::waitFor(page->state().messageManager->addMessage(
        Json{{"role", "user"}, {"content", "not up yet"}, {"timestamp", "2024-05-01T11:00:00.000"}}));
    // The store reports the rows it marked by their ids as text, so the row number is turned into
    // the same form for the comparison.
    const QString id = QString::number(rowId);
    ASSERT_TRUE(waitUntil([&] { return list->bubbleForMessage(2) != nullptr; }));
    ChatBubble* before = list->bubbleForMessage(1);
    EXPECT_FALSE(list->bubbleForMessage(2)->showsSyncedMark());

    // The upload runs outside the page and marks the rows in the store; the bubble follows.
    const Json sent = QCoro::waitFor(env->stores().chats().getUnsyncedMessages("chat1"));
    // The seeded messages are stored as synced, so the one added above is the only row left to
    // upload.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(QCoro::waitFor(env->stores().chats().markMessagesAsSynced("chat1", sent)), QStringList{id});
    // The bubble is looked up again in each poll, since the new mark may come with a rebuilt row,
    // and a pointer kept from before could be stale.
    ASSERT_TRUE(
        waitUntil([&] { return list->bubbleForMessage(2) && list->bubbleForMessage(2)->showsSyncedMark(); }, 20000));
    EXPECT_EQ(list->bubbleForMessage(1), before) << "the other bubbles stay as they are";

    // Sync switched off on another page: the open page's marks go.
    env->stores().preferences().setCloudChatSyncEnabled(false);
    ASSERT_TRUE(
        waitUntil([&] { return list->bubbleForMessage(2) && !list->bubbleForMessage(2)->showsSyncedMark(); }, 20000));
}

// Streamed text reaches the bubble as it arrives, ahead of the store: these pieces never end on a
// length the partial writes are due at, so nothing but the finished reply is ever written. The
// server holds the stream after each step, so what is shown and stored mid-stream is read while the
// stream is known to be there.
TEST_F(ChatPageTest, StreamedTextReachesTheBubbleAheadOfTheStore) {
    LoopbackHttpServer server;
    streamFrom(server, {"ab", "cd", "ef", "gh"}, 5, 1);
    const Json r = streamingRecord(record("stream"), server);
    store(r);
    ChatDetailPage* page = openSettled(r);
    sendTyped(page, "go");

    // Both conditions are needed: the held stream shows that the server has stopped after its
    // first piece, the text shows that this piece has reached the list. Row 0 is the typed "go",
    // row 1 the reply.
    ASSERT_TRUE(waitUntil([&] { return server.heldStreams() == 1 && shownContent(page, 1) == "ab"; }));
    // The id is kept while the reply is still growing and looked up again at the end, which shows
    // that the finished text belongs to this same message and not to a new one.
    const QString placeholder = jsonText(page->state().messages()[1], "id");
    const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages("stream"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), "") << "the store has not seen the text yet";
    ChatBubble* bubble = page->messageList()->bubbleForMessage(1);
    ASSERT_NE(bubble, nullptr);
    // Lets a single further piece through before the server holds again, so the text goes from
    // "ab" to "abcd" and no further.
    server.release(1);
    ASSERT_TRUE(waitUntil([&] { return server.heldStreams() == 1 && shownContent(page, 1) == "abcd"; }));
    EXPECT_EQ(page->messageList()->bubbleForMessage(1), bubble) << "the growing reply keeps its bubble";
    EXPECT_EQ(bubble->textView()->content(), "abcd");

    server.release();
    // The request has to end here: the server is a local and is gone before TearDown closes the
    // page.
    ASSERT_TRUE(waitUntil([page] { return !page->state().isRequesting; }));
    EXPECT_EQ(jsonText(*page->state().messageManager->findMessage(placeholder), "content"), "abcdefgh");
    EXPECT_EQ(shownContent(page, 1), "abcdefgh");
}

// Closing the page while the reply streams in leaves the session running: the reply is stored, a
// page opened meanwhile shows the request and the text so far, and the session goes once done.
TEST_F(ChatPageTest, ClosingThePageMidStreamStillStoresTheReply) {
    LoopbackHttpServer server;
    // The server holds the stream after each step, so the request is known to run while the pages
    // close and open.
    streamFrom(server, {"Once ", "upon ", "a ", "time."}, 5, 1);
    const Json r = streamingRecord(record("tale"), server);
    store(r);
    ChatDetailPage* page = openSettled(r);
    sendTyped(page, "tell me");
    ASSERT_TRUE(waitUntil([&] { return server.heldStreams() == 1 && shownContent(page, 1) == "Once "; }));
    // The request cannot end while the server holds the stream. closePage counts the work already
    // running before it closes and waits only for what closing added; waiting for everything would
    // never succeed here.
    closePage(page);
    EXPECT_EQ(env->chatPages().registered("tale"), nullptr);
    ASSERT_NE(env->sessions().find("tale"), nullptr) << "the running session outlives its page";

    // A second page for the same chat joins the session that is still running. openSettled, like
    // closePage, leaves the running request out of its wait.
    ChatDetailPage* again = openSettled(r);
    EXPECT_TRUE(again->state().isRequesting) << "the reopened chat shows the running request";
    server.release(1);
    ASSERT_TRUE(waitUntil([&] { return server.heldStreams() == 1 && shownContent(again, 1).startsWith("Once upon"); }));
    closePage(again);
    // Released only after the second page is closed, so the last two pieces, "a " and "time.",
    // arrive with no page open.
    server.release();

    // The session's end is the signal that the reply has been written, so the rows are read from
    // the store only after it.
    ASSERT_TRUE(waitUntil([this] { return !env->sessions().find("tale"); }))
        << "the session goes once its reply is stored";
    EXPECT_EQ(env->messages().existing("tale"), nullptr);
    const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages("tale"));
    // Exactly two rows: opening the chat again in the middle of the reply must not have added a
    // second copy of the question or the reply.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[0], "content"), "tell me");
    EXPECT_EQ(jsonText(stored[1], "content"), "Once upon a time.");
    EXPECT_EQ(toast(), QString()) << "nothing is shown for a chat nobody looks at";
}

TEST_F(ChatPageTest, BackAsksTwiceAndIsBlockedWhileARequestRuns) {
    store(record());
    // The bottom page makes the chat the second one on the stack, so there is something to go back
    // to. The chat page is opened on the registry and not through openPage because the navigator
    // deletes it, and the fixture's list need not know it.
    nav = std::make_unique<AppNavigator>();
    nav->push(new QWidget(), "/");
    ChatDetailPage* page = env->chatPages().open(record());
    nav->push(page, "/chat_detail/chat1");
    nav->resize(480, 800);
    nav->show();
    QPointer<ChatDetailPage> alive(page);
    QSignalSpy left(page, &ChatDetailPage::left);

    page->state().isRequesting = true;
    // Repeated to show that blocked presses do not add up: if one of them counted as the first of
    // the two presses, popAttempted would be true. The toast is cleared each time so that every
    // press has to bring its own.
    for (int i = 0; i < 3; ++i) {
        ToastUtils::clearSnackBars();
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([] {
            return toast() == "Processing request, please wait for completion before exiting";
        })) << toast().toStdString();
        EXPECT_FALSE(page->popAttempted());
    }
    page->state().isRequesting = false;

    // With no request running, the first press only asks and notes the attempt, and the stack
    // keeps its depth of 2.
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([] { return toast() == "Press again to exit chat"; })) << toast().toStdString();
    EXPECT_TRUE(page->popAttempted());
    EXPECT_EQ(nav->depth(), 2);

    // Escape serves as the second press, so the button and the key have to share the noted
    // attempt.
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the navigator deletes it later
        return !alive;
    }));
    EXPECT_EQ(left.size(), 1);
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(env->chatPages().registered("chat1"), nullptr);
}

TEST_F(ChatPageTest, TheDraftFollowsTheInputAndComesBack) {
    store(record());
    ChatDetailPage* page = openSettled(record());
    QTextEdit* field = page->inputBox()->field();
    AppStores& storage = env->stores();

    // The draft is compared directly after the key press, without a wait, so it has to be stored
    // within the handling of the input itself.
    QTest::keyClicks(field, "h");
    EXPECT_EQ(storage.preferences().getDraftMessage("chat1"), "h");
    QTest::keyClicks(field, "ello");
    EXPECT_EQ(storage.preferences().getDraftMessage("chat1"), "hello");
    field->clear();
    EXPECT_EQ(storage.preferences().getDraftMessage("chat1"), "");
    // Emptying the field has to take the chat's entry out of the stored drafts altogether, not
    // leave an empty text under its id.
    EXPECT_FALSE(env->preferences().getString("draft_messages").value_or("").contains("chat1"));

    QTest::keyClicks(field, "see you");
    closePage(page);
    EXPECT_EQ(storage.preferences().getDraftMessage("chat1"), "see you");
    ChatDetailPage* again = openSettled(record());
    EXPECT_EQ(again->inputText(), "see you");
}

// Takes the services as they are after opening and then types, resizes and changes the language,
// none of which may build them again. Only saved settings may, and then each compared service has
// to be a new one.
TEST_F(ChatPageTest, ServicesAreBuiltOnOpenAndOnSavedSettingsOnly) {
    Json r = record();
    // With a vision model in the record there is a vision service to compare before and after.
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
        ASSERT_TRUE(settled());
    }
    QEvent language(QEvent::LanguageChange);
    QCoreApplication::sendEvent(page, &language);
    ASSERT_TRUE(settled());
    EXPECT_EQ(page->serviceBuilds(), 1);
    EXPECT_EQ(page->state().chatService, chat);
    EXPECT_EQ(page->state().visionService, vision);
    EXPECT_EQ(page->inputText(), "typed");

    // Starts from the page's own record and not from `r`, because opening has added to it, for
    // example the default pinned buttons.
    Json saved = page->state().chatRecord;
    saved["api"]["visionModel"] = "v2";
    QCoro::waitFor(page->applySavedSettings(saved));
    EXPECT_EQ(page->serviceBuilds(), 2);
    EXPECT_NE(page->state().chatService, chat);
    EXPECT_NE(page->state().visionService, vision);
    // The comparison above would also pass if the service had simply gone, so its presence is
    // checked separately.
    EXPECT_NE(page->state().visionService, nullptr);
}

TEST_F(ChatPageTest, OpeningDownloadsTheChatsCloudChanges) {
    LoopbackHttpServer server;
    QByteArray key;
    // The key has 32 bytes to match the keyLength in the parameters below, which is the 256 bits
    // AES-256 needs. The values run from 3 to 31 * 7 + 3 = 220 and so fit a byte.
    for (int i = 0; i < 32; ++i) key.append(char(i * 7 + 3));
    env->preferences().setString(CloudSyncService::kBaseUrlKey, server.url());
    auto& secure = env->secureStore().values;
    secure[CloudSyncService::kCloudKeyItem] = QStringLiteral("ck-test");
    secure[CloudSyncService::kE2eeParamsItem] = QString::fromLatin1(
        R"({"alg":"AES-256-GCM","kdf":"PBKDF2-HMAC-SHA256","salt":"AAECAwQFBgcICQoLDA0ODw==","iterations":200000,"keyLength":32,"nonceSize":12})");
    secure[CloudSyncService::kE2eeKeyItem] = QString::fromLatin1(key.toBase64());
    // A separate service reads the same preferences and stored key and seals the text, so the
    // message can be opened with the settings the page finds. The settings therefore have to be in
    // place before init().
    CloudSyncService sealer(&env->stores().preferences());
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
    // Gives the same answer to any request, so the question the page asks has to be checked on the
    // recorded request and not by what comes back.
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::json(toStd(dumpCompact(Json{{"messages", cloudMessages}})).c_str());
    });

    struct Case {
        const char* id;
        int local;
        QByteArray since;
    };
    // The time asked for follows the newest local message. An empty chat asks from a fixed early
    // date; the one with three messages asks from 10:00:00 plus 3 seconds, the stamp of "m3", with
    // each colon sent as %3A. The message served names "chat1" in both cases and still has to land
    // in the chat that asked.
    for (const Case& c :
         {Case{"empty", 0, "2020-01-01T00%3A00%3A00Z"}, Case{"chat1", 3, "2024-05-01T10%3A00%3A03.000"}}) {
        SCOPED_TRACE(c.id);
        // Forgets the requests of the case before, so the last request is one this case made.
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
        // A downloaded message is stored as already synced, which keeps it out of the messages
        // waiting for upload.
        EXPECT_EQ(stored.back()["is_synced"], 1);
        closePage(page);
    }

    // Without automatic sync nothing is asked.
    server.clearRequests();
    // This record has no "auto_sync_enabled" entry, which has to count as off. The download step
    // still has to report itself done, since openSettled waits for that.
    store(record("quiet"));
    ChatDetailPage* quiet = openSettled(record("quiet"));
    EXPECT_TRUE(waitUntil([quiet] { return quiet->cloudDownloadDone(); }));
    EXPECT_TRUE(server.requests().isEmpty());
}

// With a picture behind the chat the display ratio gives the messages their share of the column,
// the picture the rest above; with no picture there is nothing to show above them, and the
// messages take the whole height on a plain backdrop.
TEST_F(ChatPageTest, TheDisplayRatioSplitsTheColumnOnlyWhenThereIsAPictureToShow) {
    struct Case {
        const char* name;
        Json extra;
        double ratio;
    };
    // No such file exists, so the split has to follow from the record naming a picture, not from
    // the picture having loaded.
    const Json picture = {{"id", "r1"}, {"name", "Ann"}, {"background", "/nowhere/bg.png"}};
    const Json video = {{"id", "r1"}, {"name", "Ann"}, {"idle_video", "https://v.test/idle.mp4"}};
    const Case cases[] = {
        {"no picture behind: the whole height", {{"chat_display_ratio", 50.0}}, 100},
        {"no picture behind, the smallest share stored", {{"chat_display_ratio", 30.0}}, 100},
        {"the role's picture behind, half", {{"chat_display_ratio", 50.0}, {"role", picture}}, 50},
        {"the role's standing video behind, a third", {{"chat_display_ratio", 30.0}, {"role", video}}, 30},
        {"a full ratio leaves no room", {{"chat_display_ratio", 100.0}, {"role", picture}}, 100},
        {"a record without a ratio, a picture behind, takes half", {{"role", picture}}, 50},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("ratio%1").arg(++n);
        store(record(id, c.extra));
        ChatDetailPage* page = openSettled(record(id, c.extra));
        auto* spacer = page->findChild<QWidget*>(QStringLiteral("displayRatioSpacer"));
        ASSERT_NE(spacer, nullptr);
        auto* list = page->findChild<ChatMessageList*>();
        ASSERT_NE(list, nullptr);
        // The expected ratio of 100 stands for no spacer at all, whatever ratio is stored: without
        // a picture, a stored 50 or 30 has no effect.
        EXPECT_EQ(spacer->isVisibleTo(page), c.ratio < 100);
        // Over the page's plain ground the list draws that ground itself; over a picture it stays clear.
        EXPECT_EQ(list->backdrop(), c.extra.contains("role") ? QColor() : AppTheme::scheme().surface);
        if (c.ratio < 100) {
            // The empty area and the messages share what the column leaves in the ratio's proportion,
            // once the layouts have placed what opening added (not at their first pass).
            ASSERT_TRUE(waitForLaidOut(page));
            ASSERT_TRUE(waitUntil([&] { return spacer->height() > 0 && list->height() > 0; }));
            // Only the list and the spacer count; the app bar and the input are outside the sum. A
            // list 210 high under a spacer of 490 gives 210 / 700 = 0.30.
            const double share = double(list->height()) / double(list->height() + spacer->height());
            // The tolerance accepts 0.24 to 0.36 for a ratio of 30 and 0.44 to 0.56 for 50, so the
            // two cannot be taken for each other.
            EXPECT_NEAR(share, c.ratio / 100.0, 0.06) << list->height() << " / " << spacer->height();
        } else {
            EXPECT_GT(list->height(), page->height() / 2);
        }
        closePage(page);
    }
}

namespace {

// A conversation of `count` messages of a few lines each, stored in one transaction.
void seedConversation(ChatStore& chats, const QString& chatId, int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
        // Odd numbers are short questions and even ones replies of two paragraphs. An even count
        // therefore ends on a long reply: with 30 messages, the one at index 29.
        const std::string text = i % 2 ? "Message " + std::to_string(i) + ": tell me more about the garden."
                                       : "Reply " + std::to_string(i) +
                                             ": the roses were painted red by the gardeners, who were afraid of "
                                             "the Queen.\n\nShe walked on past the fountain and the last line "
                                             "of this reply ends here.";
        list.push_back(
            {{"role", i % 2 ? "user" : "assistant"},
             {"content", text},
             {"timestamp",
              QDateTime(QDate(2024, 5, 1), QTime(10, 0)).addSecs(i).toString(Qt::ISODateWithMs).toStdString()},
             {"uuid", "look" + std::to_string(i)},
             {"is_deleted", 0},
             {"is_synced", 1}});
    }
    QCoro::waitFor(chats.saveChatMessages(chatId, list));
}

}  // namespace

// Messages never draw behind the app bar, and a list at its end shows the newest message whole
// just above the input: no band of empty list between them and no fade over its last line.
TEST_F(ChatPageTest, TheNewestMessageSitsWholeAboveTheInputAndNothingScrollsUnderTheAppBar) {
    Json r = record(QStringLiteral("look"));
    r["title"] = "Alice Liddell and the long afternoon";
    store(r);
    seedConversation(env->stores().chats(), QStringLiteral("look"), 30);
    for (const QSize size : {QSize(400, 800), QSize(1000, 700)}) {
        SCOPED_TRACE(size.width());
        ChatDetailPage* page = openSettled(r);
        page->resize(size);
        ChatMessageList* list = page->messageList();
        // The resize wraps the text anew and moves the end of the list, so each poll scrolls again
        // until the bar rests at a nonzero maximum and the last message has its bubble.
        ASSERT_TRUE(waitUntil([&] {
            list->scrollToBottom();
            const QScrollBar* bar = list->verticalScrollBar();
            return bar->maximum() > 0 && bar->value() == bar->maximum() && list->bubbleForMessage(29);
        }));
        const QWidget* appBar = page->findChild<QWidget*>(QStringLiteral("chatAppBar"));
        ASSERT_NE(appBar, nullptr);
        const QRect listOnPage(list->viewport()->mapTo(page, QPoint(0, 0)), list->viewport()->size());
        // QRect::bottom() is the last pixel row inside the rectangle: an app bar 56 high at the
        // top gives 55, and a list that starts at 56 passes.
        EXPECT_GE(listOnPage.top(), appBar->geometry().bottom()) << "the list starts below the app bar";

        ChatBubble* newest = list->bubbleForMessage(29);
        // Both edges are mapped into the page's coordinates, since the bubble and the input row
        // sit in different parents and their own positions cannot be compared.
        const int newestBottom = newest->mapTo(page, QPoint(0, newest->height())).y();
        // The row with the field and its buttons is the top of what the person sees of the input.
        const QWidget* inputRow = page->inputBox()->findChild<QWidget*>(QStringLiteral("chatInputRow"));
        ASSERT_NE(inputRow, nullptr);
        const int inputTop = inputRow->mapTo(page, QPoint(0, 0)).y();
        EXPECT_LE(newestBottom, inputTop);
        // Together with the line above this allows a gap of 0 to 48 pixels: with the input at 700,
        // the message has to end between 652 and 700.
        EXPECT_GE(newestBottom, inputTop - 48) << "no empty band above the input";
        EXPECT_EQ(newest->graphicsEffect(), nullptr) << "the newest message is not faded";
        closePage(page);
    }
}

// A list at its end follows a long reply as it streams in: once the reply is complete, its last
// line is in view without anyone scrolling, and the text is whole and in order.
TEST_F(ChatPageTest, AStreamedReplyIsFollowedToItsLastLine) {
    LoopbackHttpServer server;
    QStringList pieces;
    QString whole;
    for (int i = 0; i < 60; ++i) {
        pieces << QStringLiteral("Line %1 of a long answer that wraps across the bubble.\n\n").arg(i);
        whole += pieces.back();
    }
    // Without a hold the 60 pieces run through with a pause of 10 ms after each, so the list grows
    // in many steps and has to follow each of them.
    streamFrom(server, pieces, 10);
    Json r = streamingRecord(record(QStringLiteral("follow")), server);
    store(r);
    seedConversation(env->stores().chats(), QStringLiteral("follow"), 30);
    ChatDetailPage* page = openSettled(r);
    page->resize(400, 800);
    ChatMessageList* list = page->messageList();
    const QScrollBar* bar = list->verticalScrollBar();
    // The list is brought to its end before the question is sent, because following is promised
    // only to a list that is at its end.
    ASSERT_TRUE(waitUntil([&] {
        list->scrollToBottom();
        return bar->maximum() > 0 && bar->value() == bar->maximum() && list->bubbleForMessage(29);
    }));
    sendTyped(page, QStringLiteral("Tell me everything"));
    // The 30 seeded messages take rows 0 to 29, the question is row 30 and the reply row 31. Both
    // sides are trimmed so that the blank lines after the last piece make no difference.
    ASSERT_TRUE(waitUntil([&] { return shownContent(page, 31).trimmed() == whole.trimmed(); }));
    ChatBubble* reply = list->bubbleForMessage(31);
    ASSERT_NE(reply, nullptr);
    // Unlike the wait before sending, this one never scrolls, so only the list itself can have
    // reached the end. The bubble's bottom is measured in the viewport, where 0 is the upper edge
    // and the height the lower one.
    ASSERT_TRUE(waitUntil([&] {
        const int bottom = reply->mapTo(list->viewport(), QPoint(0, reply->height())).y();
        return bar->value() == bar->maximum() && bottom <= list->viewport()->height() && bottom > 0;
    })) << "the reply's end is in view";
    closePage(page);
}

// What the chat page looks like, for a person to look at: a conversation with a long title at the
// end and scrolled up, at 400x800 and 1000x700, in Chinese and English. Set VOREL_SCREENSHOT_DIR
// and run under Xvfb.
TEST_F(ChatPageTest, ScreenshotsOfAConversation) {
    const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to write the screenshots";
    QDir().mkpath(dir);
    Json r = record(QStringLiteral("shots"));
    r["title"] = "Alice Liddell and the long afternoon";
    store(r);
    seedConversation(env->stores().chats(), QStringLiteral("shots"), 30);
    for (const char* language : {"zh", "en"}) {
        // The language and its texts are in place before the page opens, so the page is built in
        // that language from the start.
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(language)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        for (const QSize size : {QSize(400, 800), QSize(1000, 700)}) {
            ChatDetailPage* page = openSettled(r);
            page->resize(size);
            ChatMessageList* list = page->messageList();
            ASSERT_TRUE(waitUntil([&] {
                list->scrollToBottom();
                return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum() &&
                       list->bubbleForMessage(29);
            }));
            // The picture is taken once the page has settled: two grabs in a row show the same.
            const auto settled = [&](bool atEnd) {
                // Starts as a null image, so the first grab cannot match and at least two are
                // taken. The lambda around it hides the fixture's settled() and compares pixels,
                // where that one waits for background work.
                QImage last;
                return waitUntil([&] {
                    // Scrolling again in each poll keeps the list at its end while late layouts
                    // still change its height. For the picture halfway up this must not happen, or
                    // the position set before it would be lost.
                    if (atEnd) list->scrollToBottom();
                    const QImage now = page->grab().toImage();
                    const bool same = now == last;
                    last = now;
                    return same;
                });
            };
            settled(true);
            const QString name = QStringLiteral("%1/chat-%2-%3x%4")
                                     .arg(dir, QLatin1String(language))
                                     .arg(size.width())
                                     .arg(size.height());
            page->grab().save(name + QStringLiteral("-end.png"));
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
            settled(false);
            page->grab().save(name + QStringLiteral("-scrolled.png"));
            closePage(page);
        }
    }
    // The locale service is shared by the whole process, so a language left set here would carry
    // over into tests that run afterwards.
    LocaleService::instance().reset();
}

// The chat page while a reply streams in, at the end of the list, at 400x800 in Chinese and
// English: the growing reply above the input, the request's outline on the input. Set
// VOREL_SCREENSHOT_DIR and run under Xvfb.
TEST_F(ChatPageTest, ScreenshotsWhileAReplyStreams) {
    const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to write the screenshots";
    QDir().mkpath(dir);
    for (const char* language : {"zh", "en"}) {
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(language)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        LoopbackHttpServer server;
        QStringList pieces;
        // Every twelfth piece ends a paragraph, so 12 pieces make 11 * 10 + 11 = 121 characters.
        // The 400 pieces, with 20 ms after each, keep the stream going for at least 8 seconds.
        for (int i = 0; i < 400; ++i)
            pieces << (i % 12 == 11 ? QStringLiteral("she said.\n\n") : QStringLiteral("word word "));
        streamFrom(server, pieces, 20);
        // Each language has a chat of its own, so both begin with the 30 seeded messages and the
        // reply is at row 31 both times.
        const QString chatId = QStringLiteral("streaming-") + QLatin1String(language);
        Json r = streamingRecord(record(chatId), server);
        r["title"] = "Alice Liddell and the long afternoon";
        store(r);
        seedConversation(env->stores().chats(), chatId, 30);
        ChatDetailPage* page = openSettled(r);
        page->resize(400, 800);
        ChatMessageList* list = page->messageList();
        ASSERT_TRUE(waitUntil([&] {
            list->scrollToBottom();
            return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum() &&
                   list->bubbleForMessage(29);
        }));
        sendTyped(page, QStringLiteral("Tell me a story"));
        // 1500 characters are passed at about piece 149, some 3 seconds into the stream, so the
        // picture is taken while most of the reply is still to come.
        ASSERT_TRUE(waitUntil([&] { return shownContent(page, 31).size() > 1500; }));
        page->grab().save(QStringLiteral("%1/chat-streaming-%2-400x800.png").arg(dir, QLatin1String(language)));
        // The rest of the stream takes seconds, hence the longer limit. It has to end in this
        // round, because the server goes out of scope with it.
        ASSERT_TRUE(waitUntil([page] { return !page->state().isRequesting; }, 60000));
        closePage(page);
    }
    LocaleService::instance().reset();
}
