/*
 * Runs chat turns from the send to the last detached write and checks what they leave behind:
 * stored rows, content writes, index updates, the input field, toasts and the request flags. A
 * test opens a chat, queues a scripted reply, starts a send and polls until the returned Running
 * is done. The recorders live as long as the fixture, so a test that opens several chats gives
 * each its own id or clears the recorders in between. One test talks to a loopback server instead
 * of the scripted service, and the tag test needs no chat.
 */
#include "chat/turn/turn_driver.h"
#include "chat/continue_marker.h"
#include "chat/turn/model_request.h"
#include "chat/turn/reply_completion.h"
#include "storage/message_manager_registry.h"
#include "support/loopback_http_server.h"
#include "support/turn_fixture.h"

#include <QTcpServer>

using namespace vorel;

namespace {

// A turn started without waiting for it, so a test can act while it runs.
struct Running {
    // Set last, after the task returned or its std::exception was recorded, so error can be read
    // as soon as done is true.
    bool done = false;
    QString error;
};

// A QCoro task runs at once up to its first real suspension, so that part of the turn is over when
// start returns; the tests of refused sends build on this. The inner lambda takes the task and the
// record as parameters because a coroutine keeps its parameters in its own frame, while captures
// would die with the temporary lambda. The shared record outlives a test that stops waiting early.
std::shared_ptr<Running> start(QCoro::Task<void> task) {
    auto running = std::make_shared<Running>();
    [](QCoro::Task<void> t, std::shared_ptr<Running> r) -> QCoro::Task<void> {
        // Only a std::exception becomes text. Anything else the task throws skips the last line,
        // so done stays false and the waiting test times out instead of seeing a finished turn.
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            r->error = QString::fromUtf8(e.what());
        }
        r->done = true;
    }(std::move(task), running);
    return running;
}

// With no toast remembered this gives a null string, which Qt compares equal to an empty one, so
// tests check for silence with QString().
QString lastToast() { return ToastUtils::rememberedText().value_or(QString()); }

class TurnDriverTest : public test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        index = std::make_shared<test::RecordingIndex>();
        // The factory hands out one and the same index each time it is asked, so the updates of
        // several chats gather in a single list. The lambda holds its own shared_ptr copy and does
        // not reach back into the fixture.
        env->messages().setIndexFactory([idx = index] { return idx; });
    }
    void TearDown() override { TurnTest::TearDown(); }

    // A chat whose messages are mirrored into the (recording) full-text index.
    void openIndexedChat(Json extra = Json::object(), const QString& id = QStringLiteral("chat1"),
                         bool scripted = true) {
        openChat(std::move(extra), id, scripted);
        // Comes after openChat because the switch sits on the message manager of the chat just
        // opened. Without it the tests that count index updates would have nothing to count.
        state().messageManager->setPersistentMemoryEnabled(true);
    }
    // Sends what the input holds and waits for the whole turn, post-processing included.
    void sendAndWait() {
        auto running = start(sendInput());
        // A fatal failure leaves only this helper, not the test that called it, so the caller's
        // own checks still run afterwards.
        ASSERT_TRUE(test::waitUntil([&] { return running->done; }));
        EXPECT_EQ(running->error, QString());
        ASSERT_TRUE(test::waitForDetachedWork());  // detached deletes of a rollback land
    }
    // Content writes that reached the store for `messageId`, in order.
    QStringList writesTo(const QString& messageId) const {
        QStringList out;
        // One list takes the writes for all rows, so it is filtered by message id; the order of
        // the matches is the order in which the store got them.
        for (const auto& w : rows->contentWrites)
            if (w.messageId == messageId) out << w.content;
        return out;
    }
    QStringList indexedContents(const QString& messageId) const {
        QStringList out;
        // Each update is a pair of message id and indexed text. A reply indexed twice gives two
        // entries, which is how a test tells a single update from several.
        for (const auto& u : index->updates)
            if (u.first == messageId) out << u.second;
        return out;
    }

    std::shared_ptr<test::RecordingIndex> index;
};

}  // namespace

TEST_F(TurnDriverTest, StreamedReplyGrowsAtMultiplesOfThreeAndIsStoredWholeAndIndexedOnce) {
    struct Case {
        const char* name;
        QStringList pieces;
        QString stored;
        // True when at least one write of unfinished text must come before the final one.
        bool expectPartial;
    };
    // The length of the text so far decides about a write after each piece. The first reply grows
    // through 2, 3, 6, 9 and 12 characters, so it passes multiples of three on the way. The second
    // stops at 2 and 4 and gets its final write only. In the third, "<PAT />Hi" is 9 characters
    // long with its tag, so a partial write is due before the tags are stripped.
    const Case cases[] = {
        {"growing reply", {"He", "l", "lo ", "wor", "ld!"}, "Hello world!", true},
        {"never a multiple of three at a piece's end", {"ab", "cd"}, "abcd", false},
        {"pat tags stripped before storing", {"<PAT />Hi", " <pat>there"}, "Hi there", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chat id per case keeps the two-row check below from counting the rows of the case
        // before; the two recorders are shared and have to be emptied by hand.
        openIndexedChat(Json::object(), QStringLiteral("stream%1").arg(++n));
        rows->contentWrites.clear();
        index->updates.clear();
        service->queue(c.pieces);
        host.input = QStringLiteral("  Hi  ");
        sendAndWait();

        const Json stored = storedMessages();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(jsonText(stored[0], "role"), "user");
        EXPECT_EQ(jsonText(stored[0], "content"), "Hi") << "the input's text is sent trimmed";
        EXPECT_EQ(jsonText(stored[1], "role"), "assistant");
        EXPECT_EQ(jsonText(stored[1], "content"), c.stored);
        // The assistant row exists before the reply is complete and is overwritten as text
        // arrives, so its id selects the writes of the stream.
        const QString placeholder = jsonText(stored[1], "id");

        const QStringList writes = writesTo(placeholder);
        ASSERT_FALSE(writes.isEmpty());
        EXPECT_EQ(writes.last(), c.stored) << "the final write is the last to reach the store";
        const QString streamed = c.pieces.join(QString());
        // Stops before the last write, which may have any length. Partial writes are compared with
        // the raw joined pieces, tags included, because tags are removed only from the final text.
        for (int i = 0; i + 1 < writes.size(); ++i) {
            EXPECT_EQ(writes[i].size() % 3, 0) << writes[i].toStdString();
            EXPECT_TRUE(streamed.startsWith(writes[i])) << writes[i].toStdString();
        }
        EXPECT_EQ(writes.size() > 1, c.expectPartial);
        EXPECT_EQ(indexedContents(placeholder), QStringList{c.stored}) << "only the final write updates the index";

        ASSERT_FALSE(service->requests.isEmpty());
        const AIChatRequest& asked = service->requests.last();
        EXPECT_EQ(asked.model, "m1");
        ASSERT_FALSE(asked.messages.isEmpty());
        EXPECT_EQ(asked.messages.last().content, "Hi");
        EXPECT_EQ(asked.messages.last().role, AIMessageRole::user);
        EXPECT_EQ(host.input, QString()) << "a typed message leaves the input empty";
        EXPECT_FALSE(state().isSending);
        EXPECT_FALSE(state().isRequesting);
        EXPECT_EQ(state().streamSubscription, nullptr);
    }
}

TEST_F(TurnDriverTest, AbortMidStreamStopsTheReplyDeletesBothRowsAndGivesTheTextBack) {
    openIndexedChat();
    // The third member holds the stream open after its pieces until release() is called. Both
    // pieces have three characters, so a partial write is due while the stream is held; the wait
    // below depends on that write and would time out with pieces such as "ab" and "cd".
    service->replies.push_back({{"abc", "def"}, {}, true});
    host.input = QStringLiteral("sent");
    auto running = start(sendInput());
    ASSERT_TRUE(test::waitUntil([&] { return !rows->contentWrites.isEmpty(); }));
    EXPECT_TRUE(state().isRequesting);

    host.input = QStringLiteral("typed");  // typed while the reply streamed
    QCoro::waitFor(session->abort());
    EXPECT_TRUE(service->lastStreamCancelled()) << "the network reply is aborted";
    EXPECT_FALSE(state().isRequesting);
    ASSERT_TRUE(test::waitUntil([&] { return running->done; }));
    // The deletes are detached from the turn and may land after it is done, so they get a wait of
    // their own before the writes are counted.
    ASSERT_TRUE(test::waitUntil([&] { return rows->deletes.size() == 2; }));
    const int writesAtAbort = int(rows->contentWrites.size());

    const Json all = rows->allRows(QStringLiteral("chat1"));
    // Deleting marks a row and leaves it in the table: allRows still finds both, while
    // storedMessages no longer shows them.
    ASSERT_EQ(all.size(), 2u);
    for (const Json& row : all) EXPECT_EQ(row["is_deleted"], 1) << row.dump();
    EXPECT_TRUE(storedMessages().empty());
    // The sent text comes back in front of what was typed meanwhile, with a separator line between
    // them, so neither is lost. With an empty input the text returns alone, as the next test
    // shows.
    EXPECT_EQ(host.input, "sent\n---\ntyped");
    EXPECT_EQ(lastToast(), "Request aborted");
    EXPECT_FALSE(state().isSending);

    // Taken before release(), so the wait below sees the count rise even if the stream ends at
    // once. Only after that end does an unchanged number of writes prove anything.
    const int ended = service->streamsEnded();
    service->release();  // the held stream would end now
    ASSERT_TRUE(test::waitUntil([&] { return service->streamsEnded() > ended; }));
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_EQ(rows->contentWrites.size(), writesAtAbort) << "nothing of the aborted request is written later";
    EXPECT_TRUE(index->updates.isEmpty());

    // The toast of the first abort would still be remembered and would hide whether the second one
    // stayed silent.
    ToastUtils::clearSnackBars();
    QCoro::waitFor(session->abort());
    EXPECT_EQ(lastToast(), QString()) << "aborting when nothing runs does nothing";
}

TEST_F(TurnDriverTest, LateAnswerOfAnAbortedRequestWritesNothingIntoTheNextTurn) {
    openIndexedChat(Json{{"stream_enabled", false}});
    // The delay keeps the first answer under way while its request is aborted and the second turn
    // is started. Streaming is off, so the answer comes in one piece and there is no stream whose
    // cancelling would hold it back.
    service->wholeReplyDelayMs = 150;
    service->queue({"late answer"});
    service->queue({"second answer"});

    host.input = QStringLiteral("first");
    auto first = start(sendInput());
    // Waits until the request has gone out; an earlier abort would end the turn before there was
    // an answer that could come late.
    ASSERT_TRUE(test::waitUntil([&] { return service->requests.size() == 1; }));
    QCoro::waitFor(session->abort());
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_EQ(host.input, "first");

    host.input = QStringLiteral("second");
    auto second = start(sendInput());
    ASSERT_TRUE(test::waitUntil([&] { return second->done; }));
    // The first request's answer has arrived too, and whatever it led to has ended.
    ASSERT_TRUE(test::waitUntil([&] { return service->wholeRepliesAnswered == 2; }));
    ASSERT_TRUE(test::waitForDetachedWork());

    // Looks at each recorded write and not just at the final rows, since a late write could be
    // overwritten by the second answer and leave no trace in them.
    for (const auto& w : rows->contentWrites) EXPECT_NE(w.content, "late answer");
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[0], "content"), "second");
    EXPECT_EQ(jsonText(stored[1], "content"), "second answer");
}

TEST_F(TurnDriverTest, FailedOrEmptyRepliesRollBackWithTheirMessage) {
    struct Case {
        const char* name;
        test::ScriptedAIService::Reply reply;
        Json extra;
        // Only the start is compared, so a case may leave out the raw error that follows the
        // reason.
        QString toastStart;
    };
    // Same configuration as the default apart from the empty key. It shows that a missing key is
    // reported before the error text is looked at, here a refused connection that would otherwise
    // give the network reason.
    const Json noKey = {{"id", "api1"}, {"name", "Test API"}, {"apiKey", ""}, {"chatModel", "m1"}};
    // Each reply is a list of pieces and an error. Errors with a known keyword get a reason in
    // front, "boom" has none and gets the general text, and a reply whose text is empty once its
    // tags are gone counts as a failure too, streamed or whole.
    const Case cases[] = {
        {"401 names the key of the configuration",
         {{}, "HTTP 401: Incorrect API key provided"},
         Json::object(),
         "Possible reason: API key (Test API...) is invalid, please check if the key is correct or has expired\nHTTP 401"},
        {"refused connection",
         {{}, "Connection refused"},
         Json::object(),
         "Possible reason: network connection problem, please check your network status and try again\nConnection refused"},
        {"quota",
         {{}, "You exceeded your current quota"},
         Json::object(),
         "Possible reason: account balance insufficient"},
        {"no key, whatever the error",
         {{}, "Connection refused"},
         Json{{"api", noKey}},
         "Please set an API key first"},
        {"no keyword", {{}, "boom"}, Json::object(), "Sending the message failed (API Key: Test API...): boom"},
        {"streamed reply without text", {{}, {}}, Json::object(), "Empty response received"},
        {"stream that ended on an ignored error",
         {{"", ""}, "Bad state: No element"},
         Json::object(),
         "Empty response received"},
        {"reply of pat tags only", {{"<pat/>"}, {}}, Json::object(), "Empty response received"},
        {"empty reply in one piece", {{}, {}}, Json{{"stream_enabled", false}}, "Empty response received"},
        {"failed reply in one piece",
         {{}, "socket closed"},
         Json{{"stream_enabled", false}},
         "Possible reason: network connection problem"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openIndexedChat(c.extra, QStringLiteral("fail%1").arg(++n));
        // Without this the toast of the case before could satisfy the check when several cases in
        // a row expect the same text.
        ToastUtils::clearSnackBars();
        service->replies.push_back(c.reply);
        host.input = QStringLiteral("hello");
        sendAndWait();
        EXPECT_TRUE(lastToast().startsWith(c.toastStart)) << lastToast().toStdString();
        EXPECT_FALSE(lastToast().contains("sk-test"));
        EXPECT_TRUE(storedMessages().empty()) << "half a turn stays behind";
        // Counting the deleted rows as well tells a turn that was stored and rolled back from one
        // that never reached the store.
        EXPECT_EQ(rows->allRows(state().chatId()).size(), 2u) << "both rows were stored, then deleted";
        EXPECT_EQ(host.input, "hello");
        EXPECT_FALSE(state().isSending);
        EXPECT_FALSE(state().isRequesting);
    }
}

// The OpenAI-compatible service over a real loopback server: a streamed reply whose server-sent
// events are cut in the middle of lines, a 401 and a refused connection.
TEST_F(TurnDriverTest, RealServiceStreamsIntoThePlaceholderAndMapsItsFailures) {
    test::LoopbackHttpServer server;
    QByteArray wire;
    for (const char* piece : {"Hel", "lo, ", "loop", "back!"})
        wire +=
            QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"") + piece + "\"},\"finish_reason\":null}]}\n\n";
    // A chunk with a finish reason and no content ends the reply, then the [DONE] line ends the
    // event stream.
    wire += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    QList<QByteArray> pieces;
    // Seven bytes is shorter than one event line, so the client has to join pieces before it can
    // parse anything. The last mid() returns whatever is left.
    for (qsizetype i = 0; i < wire.size(); i += 7) pieces << wire.mid(i, 7);
    // The handler captures this by reference, so changing it later turns the running server from
    // streaming to refusing.
    int status = 200;
    server.setHandler([&](const test::LoopbackHttpServer::Request&) {
        if (status != 200)
            return test::LoopbackHttpServer::Response::json(R"({"error":{"message":"Incorrect API key provided"}})",
                                                            status);
        auto r = test::LoopbackHttpServer::Response::sse(pieces);
        r.pauseMs = 1;
        return r;
    });
    const auto apiFor = [](const QString& base) {
        return Json{{"id", "api9"},
                    {"name", "Loop"},
                    {"apiSpec", "openai"},
                    {"apiBaseUrl", toStd(base)},
                    {"apiKey", "sk-loop-secret"},
                    {"chatModel", "m1"}};
    };

    // The false picks the service described by the api configuration instead of the scripted one,
    // so the requests really go over the socket.
    openIndexedChat(Json{{"api", apiFor(server.url("/v1"))}}, QStringLiteral("loop1"), false);
    host.input = QStringLiteral("hi");
    sendAndWait();
    Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), "Hello, loopback!");
    EXPECT_EQ(indexedContents(jsonText(stored[1], "id")), QStringList{"Hello, loopback!"});
    const Json body = parseJson(server.lastRequest().body).value_or(Json());
    EXPECT_EQ(body["model"], "m1");
    EXPECT_EQ(body["messages"].back()["content"], "hi");
    EXPECT_EQ(body["stream"], true);

    status = 401;
    openIndexedChat(Json{{"api", apiFor(server.url("/v1"))}}, QStringLiteral("loop2"), false);
    host.input = QStringLiteral("hi");
    sendAndWait();
    EXPECT_TRUE(lastToast().startsWith("Possible reason: API key (Loop...) is invalid")) << lastToast().toStdString();
    EXPECT_FALSE(lastToast().contains("sk-loop-secret"));
    EXPECT_TRUE(storedMessages().empty());

    // Listening on a port chosen by the system and closing it again yields a port nobody listens
    // on, so the connection is refused at once and no fixed number is needed.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    openIndexedChat(Json{{"api", apiFor(QStringLiteral("http://127.0.0.1:%1/v1").arg(port))}}, QStringLiteral("loop3"),
                    false);
    host.input = QStringLiteral("hi");
    sendAndWait();
    EXPECT_TRUE(lastToast().startsWith("Possible reason: network connection problem")) << lastToast().toStdString();
    EXPECT_TRUE(storedMessages().empty());
    EXPECT_EQ(host.input, "hi");
}

TEST_F(TurnDriverTest, SecondSendWhileOneRunsIsIgnored) {
    openIndexedChat();
    // Held open so that the first turn is surely still running when the other two sends are tried.
    service->replies.push_back({{"abc"}, {}, true});
    host.input = QStringLiteral("one");
    auto first = start(sendInput());
    ASSERT_TRUE(test::waitUntil([&] { return service->requests.size() == 1; }));

    host.input = QStringLiteral("two");
    auto second = start(sendInput());
    auto third = start(session->sendText(QStringLiteral("three")));
    // Checked without any wait: a refused send has to return before its first suspension, for
    // typed input as well as for sendText.
    EXPECT_TRUE(second->done);
    EXPECT_TRUE(third->done);
    EXPECT_EQ(host.input, "two") << "the refused send leaves the input alone";

    service->release();
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_EQ(service->requests.size(), 1);
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[0], "content"), "one");
    EXPECT_EQ(jsonText(stored[1], "content"), "abc");
}

TEST_F(TurnDriverTest, SecondSendDuringTheEventCheckIsIgnored) {
    openIndexedChat();
    service->queue({"fine"});
    host.input = QStringLiteral("one");
    // Both start before the first one's event check has read anything.
    auto first = start(sendInput());
    auto second = start(session->sendText(QStringLiteral("two")));
    ASSERT_TRUE(test::waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(service->requests.size(), 1);
    EXPECT_EQ(storedMessages().size(), 2u);
}

TEST_F(TurnDriverTest, ContinueTurnStoresTheHiddenMarkerAndKeepsTheInput) {
    openIndexedChat();
    service->queue({"and then…"});
    host.input = QStringLiteral("half-typed");
    auto running = start(session->continueChat());
    ASSERT_TRUE(test::waitUntil([&] { return running->done; }));
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[0], "content"), "<Continue the Chat/>");
    EXPECT_EQ(host.input, "half-typed");

    // The first entry is the marker once its blanks are trimmed and goes. The third has more text
    // after the marker and stays, so four entries become three and the one without content moves
    // to the front.
    const Json messages = Json::parse(R"([
        {"role":"user","content":"  <Continue the Chat/>\n"},
        {"role":"assistant"},
        {"role":"user","content":"<Continue the Chat/> please"},
        {"role":"assistant","content":"ok"}])");
    const Json shown = withoutContinueMessages(messages);
    ASSERT_EQ(shown.size(), 3u) << "only the marker itself is hidden; no content counts as empty";
    EXPECT_FALSE(shown[0].contains("content"));
}

TEST_F(TurnDriverTest, FailureAfterTheReplyIsStoredKeepsTheTurn) {
    openIndexedChat(Json{{"auto_launch_livepage", true}});
    service->queue({"kept reply"});
    // A step after the reply that fails in a way none of its own guards expects.
    host.openLive = [](const QString&) { throw QStringLiteral("launch failed"); };
    // Takes out the pause before the event check, which is part of the work after the reply that
    // sendAndWait waits for.
    engine->completion().eventCheckDelay = std::chrono::milliseconds(0);
    host.input = QStringLiteral("hi");
    sendAndWait();
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u) << "a failure after storing never rolls the turn back";
    EXPECT_EQ(jsonText(stored[1], "content"), "kept reply");
    EXPECT_EQ(host.input, QString());
    EXPECT_FALSE(state().isRequesting);
    // Shown only when the work after the reply really failed; never the send failure.
    EXPECT_EQ(lastToast(), "The reply was saved, but the steps after it failed: launch failed");
}

// Nobody shows the session any more: the reply still finishes and is stored, silently.
TEST_F(TurnDriverTest, ClosedPageLetsTheReplyFinishWithoutToasts) {
    openIndexedChat();
    service->replies.push_back({{"abc", "def"}, {}, true});
    host.input = QStringLiteral("bye");
    auto running = start(sendInput());
    ASSERT_TRUE(test::waitUntil([&] { return !rows->contentWrites.isEmpty(); }));
    host.close(*session);
    // Cleared after the page is closed, so whatever is remembered at the end must have come from
    // the unwatched rest of the turn.
    ToastUtils::clearSnackBars();
    service->release();
    ASSERT_TRUE(test::waitUntil([&] { return running->done; }));
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), "abcdef");
    EXPECT_EQ(lastToast(), QString());
    EXPECT_FALSE(state().isRequesting);
}

// Ending the session itself (disposed, or gone) stops the request and rolls the turn back.
TEST_F(TurnDriverTest, SessionEndingDuringTheStreamRemovesTheTurnWithoutToasts) {
    openIndexedChat();
    service->replies.push_back({{"abc"}, {}, true});
    host.input = QStringLiteral("bye");
    auto running = start(sendInput());
    ASSERT_TRUE(test::waitUntil([&] { return !rows->contentWrites.isEmpty(); }));
    host.close(*session);
    session->dispose();
    // Read right after dispose() with no wait, so the stream has to be cancelled inside that call
    // and not at some later turn of the event loop.
    EXPECT_TRUE(service->lastStreamCancelled());
    ASSERT_TRUE(test::waitUntil([&] { return running->done; }));
    ASSERT_TRUE(test::waitUntil([&] { return rows->deletes.size() == 2; }));
    EXPECT_TRUE(storedMessages().empty());
    EXPECT_EQ(lastToast(), QString());

    // The engine going away mid-turn rolls back as well.
    openIndexedChat();
    service->replies.push_back({{"abc"}, {}, true});
    host.input = QStringLiteral("again");
    // Both recorders still hold the first half's entries. Left in place they would satisfy the
    // waits below at once, and the engine would be destroyed before this stream had written
    // anything.
    rows->deletes.clear();
    rows->contentWrites.clear();
    // Keeps the message manager alive for the last check, whatever becomes of the engine.
    const auto kept = state().messageManager;
    // A second engine on the same state and session, so that destroying it leaves the fixture's
    // own engine alone.
    auto engineGoes = std::make_unique<ChatTurnEngine>(state(), *session);
    running = start(engineGoes->driver().sendMessage(QStringLiteral("again"), true));
    ASSERT_TRUE(test::waitUntil([&] { return !rows->contentWrites.isEmpty(); }));
    // The turn is suspended in the middle of its stream here. It still has to come to an end and
    // delete its rows although the engine that started it is gone.
    engineGoes.reset();
    ASSERT_TRUE(test::waitUntil([&] { return running->done; }));
    ASSERT_TRUE(test::waitUntil([&] { return rows->deletes.size() == 2; }));
    EXPECT_TRUE(QCoro::waitFor(kept->getAllMessages()).empty());
}

TEST(TurnDriverPatTags, RemovesPatTagsInAnyCaseButKeepsOtherTags) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Blanks may stand before the slash but not between the slash and the bracket, so "<pat  / >"
    // stays. "<path>" stays because the name has to end after "pat".
    const Case cases[] = {
        {"<PAT />hello", "hello"},    {"a<pat>b", "ab"},
        {"x<Pat/>y<pAt  />z", "xyz"}, {"<path>keep</path>", "<path>keep</path>"},
        {"<pat  / >", "<pat  / >"},   {"no tags", "no tags"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ModelRequest::removePatTags(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

TEST_F(TurnDriverTest, ExtraContextGoesLastAndTheDeepSeekBaseDropsALeadingGreeting) {
    struct Case {
        const char* name;
        const char* base;
        bool greetingSent;
    };
    const Case cases[] = {{"deepseek", "https://api.deepseek.com/v1", false},
                          {"other provider", "https://api.example.com/v1", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json api = {
            {"id", "api1"}, {"name", "Test API"}, {"apiKey", "sk-test"}, {"chatModel", "m1"}, {"apiBaseUrl", c.base}};
        openIndexedChat(Json{{"api", api}}, QStringLiteral("ds%1").arg(++n));
        // Stored before the user's message, so the history sent to the model would open with an
        // assistant message.
        QCoro::waitFor(state().messageManager->addMessage(Json{{"role", "assistant"}, {"content", "Welcome"}}));
        service->queue({"ok"});
        auto running = start(engine->driver().sendMessage(QStringLiteral("hi"), false, QStringLiteral("note")));
        ASSERT_TRUE(test::waitUntil([&] { return running->done; }));
        // Taking the request out leaves the list empty for the next case. The size check below
        // protects the access to the last but one message.
        const QList<AIMessage> sent = service->requests.takeLast().messages;
        ASSERT_GE(sent.size(), 2);
        EXPECT_EQ(sent.last().role, AIMessageRole::system);
        EXPECT_EQ(sent.last().content, "note");
        EXPECT_EQ(sent[sent.size() - 2].content, "hi");
        bool greeting = false;
        for (const AIMessage& m : sent) greeting = greeting || m.content == "Welcome";
        EXPECT_EQ(greeting, c.greetingSent);
    }
}

TEST_F(TurnDriverTest, TemperatureAndStreamingFollowTheChatAndItsConfiguration) {
    struct Case {
        const char* name;
        Json api;
        bool globalOn;
        std::optional<double> sent;
        bool fails;
    };
    // The configuration's value wins, then the chat's global 0.3 steps in. In the third case both
    // switches are off, so the stored 0.9 is ignored and no temperature is sent. Text that is no
    // number ends the request before it reaches the service.
    const Case cases[] = {
        {"the configuration's own", {{"enableTemperature", "true"}, {"temperature", "0.7"}}, true, 0.7, false},
        {"enabled without a value: the global one", {{"enableTemperature", "true"}}, true, 0.3, false},
        {"neither", {{"enableTemperature", "false"}, {"temperature", "0.9"}}, false, std::nullopt, false},
        {"unreadable value fails the request",
         {{"enableTemperature", "true"}, {"temperature", "warm"}},
         true,
         std::nullopt,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json api = {{"id", "api1"}, {"name", "Test API"}, {"apiKey", "sk-test"}, {"chatModel", "m1"}};
        // Lays the case's keys over the base configuration, replacing any of the same name.
        for (auto it = c.api.begin(); it != c.api.end(); ++it) api[it.key()] = it.value();
        openIndexedChat(Json{{"api", api}}, QStringLiteral("t%1").arg(++n));
        state().enableTemperature = c.globalOn;
        state().temperature = 0.3;
        if (!c.fails) service->queue({"ok"});
        // processAIRequest is called here without the driver, so the test has to store the empty
        // assistant row that the reply is written into.
        const qint64 id =
            QCoro::waitFor(state().messageManager->addMessage(Json{{"role", "assistant"}, {"content", ""}}));
        QString error;
        const bool stored = QCoro::waitFor(engine->request().processAIRequest(
            QString::number(id), Json::array({Json{{"role", "user"}, {"content", "x"}}}), [] {},
            [&error](QString e) { error = e; }));
        EXPECT_EQ(stored, !c.fails);
        EXPECT_EQ(error.isEmpty(), !c.fails);
        if (c.fails) {
            // Holds only because the cases before took their requests out of the list with
            // takeLast.
            EXPECT_TRUE(service->requests.isEmpty()) << "nothing is sent";
            continue;
        }
        const AIChatRequest asked = service->requests.takeLast();
        EXPECT_EQ(asked.temperature, c.sent);
    }
}
