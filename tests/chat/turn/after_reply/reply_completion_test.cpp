/*
 * Checks the work that follows a finished reply: memory extraction, the notebook update, clearing
 * the draft, restoring focus, read-aloud and LivePage opening. A test opens a chat with stored
 * messages, queues the model's answers in the order the steps will ask for them, and runs the
 * completion to its end. The results are then read from the stores, the toast, the log, the screen
 * host and the undo fields of the session state. An undo flagged in that state ends the work
 * early, both before it starts and while the extraction is waiting for its answer.
 */
#include "support/task_failure.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/turn_fixture.h"

#include "chat/turn/reply_completion.h"
#include "chat/turn/role_notebook_updater.h"
#include "chat/turn/undo_backups.h"
#include "storage/db/db_service.h"
#include "support/loopback_http_server.h"
#include "worldinfo/vectorization_service.h"

#include <QFile>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// A model service that marks an undo as soon as the extraction request reaches it.
class UndoDuringRequest : public test::ScriptedAIService {
public:
    explicit UndoDuringRequest(ChatSessionState& state) : m_state(state) {}
    // The flag is set before the request is passed on, so the answer still arrives with its
    // memories; what the test sees is how the completion treats a good answer after an undo.
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        m_state.undoTriggered = true;
        return ScriptedAIService::createChatCompletion(std::move(request));
    }

private:
    // Held by reference, because the completion reads the flag from this same state; the state has
    // to outlive the service.
    ChatSessionState& m_state;
};

class ReplyCompletionTest : public test::TurnTest {
protected:
    void prepareSession() override {
        // Any summary service the completion builds is the scripted one, so its requests are
        // recorded and answered from the queue.
        completion().summaryServiceFactory = [this](const Json&) {
            return std::static_pointer_cast<AIService>(service);
        };
        // No delay, so the tests don't wait for the event check.
        completion().eventCheckDelay = std::chrono::milliseconds(0);
    }

    ReplyCompletion& completion() { return engine->completion(); }

    // A chat with memory extraction on and `turns` stored user/assistant pairs ("u1", "a1", ...).
    void openWithTurns(int turns, Json extra = Json::object(), const QString& id = QStringLiteral("chat1")) {
        Json record = {{"long_term_memory_enabled", true}};
        // The extra keys are copied last and win over the default, which is how a test turns
        // long-term memory off.
        for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
        openChat(record, id);
        for (int i = 1; i <= turns; ++i) {
            add("user", QStringLiteral("u%1").arg(i));
            add("assistant", QStringLiteral("a%1").arg(i));
        }
    }
    void add(const char* role, const QString& content) {
        QCoro::waitFor(state().messageManager->addMessage(
            Json{{"role", role}, {"content", toStd(content)}, {"timestamp", "2024-05-01T10:00:01.000"}}));
    }
    // Gives the text of a failure; the tests compare it with an empty string to state that the
    // completion ended without an exception.
    QString run() { return test::failureOf(completion().handleResponseComplete()); }

    QString memoryFile() const { return env->documentsPath() + QStringLiteral("/memories/chat1.json"); }
    QStringList storedMemories() { return QCoro::waitFor(MemoryService().getMemories(QStringLiteral("chat1"))); }
    QString toast() const { return ToastUtils::rememberedText().value_or(QString()); }
    // The user message of the last extraction request.
    QString lastDialogue() const {
        // Message 0 holds the instructions and message 1 the dialogue. value(1) gives a default
        // message when there is no second one, so the result is then empty text.
        return service->requests.isEmpty() ? QString() : service->requests.last().messages.value(1).content;
    }
};

// When extraction runs: every `trigger` user turns once twice the turns reach the minimum; and
// how many of the shown messages it reads.
TEST_F(ReplyCompletionTest, ExtractionGateAndWindow) {
    struct Case {
        int trigger, minMessages, userTurns;
        bool extracts;
        int window;  // shown messages in the dialogue when it extracts
    };
    // The window is the larger of twice the trigger and the minimum: trigger 5 with minimum 6
    // reads 10 messages, trigger 1 with minimum 6 reads 6. With {3, 6, 4} the 8 messages are
    // enough, but 4 is no multiple of 3, so nothing runs. With {2, 10, 4} the turn count fits the
    // trigger, but 8 messages are below 10.
    const Case cases[] = {
        {1, 6, 1, false, 0},  {1, 6, 2, false, 0},  {1, 6, 3, true, 6},   {1, 6, 4, true, 6}, {3, 6, 2, false, 0},
        {3, 6, 3, true, 6},   {3, 6, 4, false, 0},  {3, 6, 6, true, 6},   {3, 6, 9, true, 6}, {5, 6, 5, true, 10},
        {5, 6, 10, true, 10}, {2, 10, 4, false, 0}, {2, 10, 6, true, 10},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("trigger %1, min %2, turns %3")
                         .arg(c.trigger)
                         .arg(c.minMessages)
                         .arg(c.userTurns)
                         .toStdString());
        // The service is shared by the cases, so old requests have to go before this case's are
        // counted.
        service->requests.clear();
        service->queue({QStringLiteral("[]")});
        // A chat id of its own for each case keeps the messages of earlier cases out of the turn
        // count.
        openWithTurns(c.userTurns,
                      {{"memory_extraction_trigger", c.trigger}, {"memory_extraction_min_messages", c.minMessages}},
                      QStringLiteral("gate%1").arg(n++));
        // Cleared after the chat is opened, so a skip line found below comes from this run.
        ThinkingLog::clear();
        EXPECT_EQ(run(), QString());
        EXPECT_EQ(service->requests.size(), c.extracts ? 1 : 0);
        if (!c.extracts) {
            EXPECT_TRUE(
                ThinkingLog::logs().contains(QStringLiteral("Auto extract memory is skiped, skip memory extraction")));
            // No request took the answer queued above, so it is dropped and can't be handed to a
            // later case.
            service->replies.clear();
            continue;
        }
        // The window is the newest shown messages, oldest first.
        QStringList expected;
        const int total = 2 * c.userTurns;
        // Even positions are user messages and odd ones are replies. With 4 turns and a window of
        // 6, i runs from 2 to 7, which gives User: u2 up to Assistant: a4.
        for (int i = total - c.window; i < total; ++i)
            expected << (i % 2 == 0 ? QStringLiteral("User: u%1") : QStringLiteral("Assistant: a%1")).arg(i / 2 + 1);
        EXPECT_EQ(lastDialogue(),
                  QStringLiteral("Dialog: ") + expected.join('\n') + QStringLiteral(", extract result (json):"));
        const AIChatRequest& request = service->requests.last();
        EXPECT_EQ(request.model, QStringLiteral("m1"));
        EXPECT_FALSE(request.temperature.has_value());
        ASSERT_EQ(request.messages.size(), 2);
        EXPECT_EQ(request.messages[0].role, AIMessageRole::system);
    }
}

// A continue marker is a user turn for the gate; thinking blocks never reach the extraction.
TEST_F(ReplyCompletionTest, ContinueMarkerCountsAndThinkingIsRemoved) {
    openWithTurns(2);
    // The marker brings the chat to three user turns, the number at which the other tests here see
    // an extraction with the default settings.
    add("user", QStringLiteral("<Continue the Chat/>"));
    add("assistant", QStringLiteral("<think>private</think>a3"));
    service->queue({QStringLiteral("[]")});
    EXPECT_EQ(run(), QString());
    ASSERT_EQ(service->requests.size(), 1);
    // The comma belongs to the prompt's closing words, so this pair ends the dialogue and nothing
    // of the think block is left around a3.
    EXPECT_TRUE(lastDialogue().contains(QStringLiteral("User: <Continue the Chat/>\nAssistant: a3,")));
    EXPECT_FALSE(lastDialogue().contains(QStringLiteral("private")));
}

TEST_F(ReplyCompletionTest, ExtractionOffOrAutoOffSendsNothing) {
    // No answer is queued in either half, since no request is expected: first the whole feature is
    // off, then only its automatic run, which has a log line of its own.
    openWithTurns(3, {{"long_term_memory_enabled", false}});
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(service->requests.isEmpty());

    openWithTurns(3, {{"auto_extract_memory", false}}, QStringLiteral("chat2"));
    ThinkingLog::clear();
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(service->requests.isEmpty());
    EXPECT_TRUE(ThinkingLog::logs().contains(QStringLiteral("Auto extract memory is off, skip memory extraction")));
}

// Memories go to the memory file after a backup of it; the toast names one memory or counts them,
// and a memory that already existed shows none.
TEST_F(ReplyCompletionTest, MemoryFileRouteSavesAndToasts) {
    openWithTurns(3, {{"add_time_to_memory", false}});
    // The array inside the think block must not be taken, and the words around the real array are
    // ignored.
    service->queue({QStringLiteral("<think>[\"no\"]</think>Sure: [\"likes tea\"] done")});
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(storedMemories(), QStringList{QStringLiteral("likes tea")});
    EXPECT_EQ(toast(), QStringLiteral("Remembered: likes tea"));
    // The backup path is set even though there was no memory file yet; the separate flag records
    // that absence, so an undo can tell the two situations apart.
    ASSERT_TRUE(state().undoMemoryBackupPath.has_value());
    EXPECT_FALSE(state().undoMemoryExisted);
    EXPECT_FALSE(state().undoKbContentBackupPath.has_value());

    // toast() returns the last remembered text, so without this the earlier message could pass for
    // a new one.
    ToastUtils::clearSnackBars();
    add("user", QStringLiteral("u4"));
    add("assistant", QStringLiteral("a4"));
    service->queue({QStringLiteral("[\"has a cat\", \"runs\", \"reads\"]")});
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(toast(), QStringLiteral("Remembered 3 new information"));
    EXPECT_TRUE(state().undoMemoryExisted) << "the second turn's backup saw the file the first one wrote";
    // The existing memories were part of the prompt.
    EXPECT_TRUE(service->requests.last().messages[0].content.contains(QStringLiteral("likes tea")));

    ToastUtils::clearSnackBars();
    add("user", QStringLiteral("u5"));
    add("assistant", QStringLiteral("a5"));
    service->queue({QStringLiteral("[\"likes tea\"]")});
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(toast(), QString()) << "a memory that already existed is not announced";

    ToastUtils::clearSnackBars();
    add("user", QStringLiteral("u6"));
    add("assistant", QStringLiteral("a6"));
    service->queue({QStringLiteral("nothing worth keeping")});
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(toast(), QString());
    // The first two answers account for four entries. The fifth came from a later run that showed
    // no toast, so a missing toast does not mean that nothing was stored.
    EXPECT_EQ(storedMemories().size(), 5);
}

// Into the memory knowledge book: the texts and, with an embedding model, their vectors, in the
// same order, after what the book already holds.
TEST_F(ReplyCompletionTest, KnowledgeBookRouteAppendsTextAndVectorsInOrder) {
    Server server;
    server.setHandler([](const Server::Request& r) {
        const Json body = parseJson(r.body).value_or(Json());
        Json data = Json::array();
        int i = 0;
        // Each vector starts with the length of its text, which ties it to that text: "likes tea"
        // gives 9 and "a cat" gives 5. A swapped order would therefore show in the comparison
        // below.
        for (const QString& text : jsonStringList(body["input"]))
            data.push_back({{"object", "embedding"}, {"index", i++}, {"embedding", {double(text.size()), 1.0}}});
        return Server::Response::json(toStd(dumpCompact({{"object", "list"}, {"data", data}})).c_str());
    });
    openWithTurns(3, {{"save_memory_to_kb", true}, {"memory_kb_file", "memory.txt"}});
    state().vectorizationService = std::make_shared<VectorizationService>(
        QStringLiteral("k"), server.url(QStringLiteral("/v1")), QStringLiteral("emb"));
    QCoro::waitFor(
        state().stores->knowledgeBooks().appendKnowledgeBookContent(QStringLiteral("memory.txt"), {QStringLiteral("old")}));
    // The old vector ends in 0.0, while the test server always answers with 1.0 there, so finding
    // it unchanged later proves that it was kept and not computed again.
    QCoro::waitFor(state().stores->knowledgeBooks().appendVectorizedContent(
        QStringLiteral("memory.txt"), Json::array({{{"content", "old"}, {"embeddings", {0.0, 0.0}}}})));

    // The book and its vectors are filled before the run, so the backup finds both files and the
    // new entries have something to follow.
    service->queue({QStringLiteral("[\"likes tea\", \"a cat\"]")});
    EXPECT_EQ(run(), QString());

    const QString sep = KnowledgeBookStore::knowledgeSegmentSeparator();
    EXPECT_EQ(QCoro::waitFor(state().stores->knowledgeBooks().readKnowledgeBookContent(QStringLiteral("memory.txt"))),
              QStringLiteral("old") + sep + QStringLiteral("likes tea") + sep + QStringLiteral("a cat"));
    const Json vectors = QCoro::waitFor(state().stores->knowledgeBooks().readVectorizedContent(QStringLiteral("memory.txt")));
    const Json expected = Json::array({{{"content", "old"}, {"embeddings", {0.0, 0.0}}},
                                       {{"content", "likes tea"}, {"embeddings", {9.0, 1.0}}},
                                       {{"content", "a cat"}, {"embeddings", {5.0, 1.0}}}});
    EXPECT_EQ(vectors, expected);
    // Both new texts go to the embedding server in a single request.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(toast(), QStringLiteral("Remembered 2 new information"));
    EXPECT_TRUE(storedMemories().isEmpty()) << "the memory file is not written on this route";
    // The backup covered both book files, not the memory file.
    EXPECT_TRUE(state().undoKbContentBackupPath && state().undoKbContentExisted);
    EXPECT_TRUE(state().undoKbVectorBackupPath && state().undoKbVectorExisted);
    EXPECT_FALSE(state().undoMemoryBackupPath);
}

TEST_F(ReplyCompletionTest, KnowledgeBookRouteWithoutEmbeddingModelAppendsTextOnly) {
    openWithTurns(3, {{"save_memory_to_kb", true}, {"memory_kb_file", "memory.txt"}});
    service->queue({QStringLiteral("[\"likes tea\"]")});
    EXPECT_EQ(run(), QString());
    // In an empty book the first memory is stored without a separator in front of it.
    EXPECT_EQ(QCoro::waitFor(state().stores->knowledgeBooks().readKnowledgeBookContent(QStringLiteral("memory.txt"))),
              QStringLiteral("likes tea"));
    EXPECT_FALSE(QFile::exists(env->documentsPath() + QStringLiteral("/vectorBook/memory.txt.vector.json")));
    EXPECT_TRUE(state().undoKbContentBackupPath.has_value());
    // Without an embedding model the vector file is neither written nor backed up, so its undo
    // field stays unset.
    EXPECT_FALSE(state().undoKbVectorBackupPath.has_value());
    EXPECT_EQ(toast(), QStringLiteral("Remembered: likes tea"));
}

// A failed extraction request is logged, shows nothing, and the rest of the post-processing runs.
TEST_F(ReplyCompletionTest, FailedExtractionStillFinishesTheTurn) {
    openWithTurns(3);
    state().stores->preferences().saveDraftMessage(QStringLiteral("chat1"), QStringLiteral("draft"));
    // Lost focus and a saved draft are the markers for the later steps: the completion gives the
    // focus back and clears the draft only if it gets that far.
    host.focused = false;
    service->queue({}, QStringLiteral("model overloaded"));
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(ThinkingLog::getLogsAsString().contains(QStringLiteral("Error extracting memory: model overloaded")));
    EXPECT_EQ(toast(), QString());
    EXPECT_TRUE(storedMemories().isEmpty());
    EXPECT_TRUE(host.focused);
    EXPECT_EQ(state().stores->preferences().getDraftMessage(QStringLiteral("chat1")), QString());
}

// An undo that arrives while the memories are being extracted stops everything after it.
TEST_F(ReplyCompletionTest, UndoDuringExtractionStopsBeforeTheBackup) {
    openWithTurns(3, {{"update_role_info_to_notebook", true}});
    auto undoing = std::make_shared<UndoDuringRequest>(state());
    undoing->queue({QStringLiteral("[\"likes tea\"]")});
    // Replaces the fixture's factory. The lambda holds its own shared pointer, so the service
    // lives as long as the factory does.
    completion().summaryServiceFactory = [undoing](const Json&) {
        return std::static_pointer_cast<AIService>(undoing);
    };
    state().stores->preferences().saveDraftMessage(QStringLiteral("chat1"), QStringLiteral("draft"));
    host.focused = false;
    bool spoke = false;
    state().autoSpeechEnabled = true;
    host.speak = [&](QString, Json, Json, QString) -> QCoro::Task<void> {
        spoke = true;
        co_return;
    };

    EXPECT_EQ(run(), QString());
    // The notebook setting is on, so without the undo a second request would have followed the
    // extraction.
    EXPECT_EQ(undoing->requests.size(), 1) << "no notebook request follows";
    // The undo is noticed between the answer and the backup, so there is neither a backup nor a
    // stored memory to take back.
    EXPECT_FALSE(state().undoMemoryBackupPath.has_value());
    EXPECT_TRUE(storedMemories().isEmpty());
    EXPECT_FALSE(host.focused);
    // The draft is still there and the focus was not given back, so the closing steps were skipped
    // as well.
    EXPECT_EQ(state().stores->preferences().getDraftMessage(QStringLiteral("chat1")), QStringLiteral("draft"));
    EXPECT_FALSE(spoke);
}

// The notebook update follows the extraction even when no memory was found, with the same dialogue.
TEST_F(ReplyCompletionTest, RoleNotebookUpdateFollowsExtraction) {
    openWithTurns(3, {{"update_role_info_to_notebook", true}});
    // Answers are used in the order they are queued: this one goes to the extraction, the next to
    // the notebook update.
    service->queue({QStringLiteral("[]")});
    service->queue({QStringLiteral("[{\"name\": \"Alice\", \"upserted_info\": \"a friend\"}]")});
    EXPECT_EQ(run(), QString());
    ASSERT_EQ(service->requests.size(), 2);
    EXPECT_TRUE(service->requests[1].messages[0].content.contains(QStringLiteral("User: u3\nAssistant: a3")));
    const Json rows =
        QCoro::waitFor(env->stores().notebook().getKvDataByCategory(QStringLiteral("chat1"), QStringLiteral("character")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(jsonText(rows[0], "key"), QStringLiteral("Alice"));
    EXPECT_EQ(jsonText(rows[0], "value"), QStringLiteral("a friend"));
    // A snapshot that is set but empty means the notebook had no rows, which differs from no
    // snapshot having been taken.
    ASSERT_TRUE(state().roleNotebookSnapshot.has_value());
    EXPECT_TRUE(state().roleNotebookSnapshot->empty()) << "the snapshot is the notebook before the turn";
}

// Read-aloud and LivePage opening go through the screen showing the session, only after an
// assistant reply and only when the chat asks for them; a screen that cannot do either leaves
// both to a log line.
TEST_F(ReplyCompletionTest, ReadAloudAndLivePageHooks) {
    openChat({{"auto_launch_livepage", true},
              {"role", {{"name", "R"}, {"language_params", "en"}}},
              {"api", {{"chatModel", "m1"}, {"speechModel", "tts"}}}});
    add("user", QStringLiteral("hi"));
    add("assistant", QStringLiteral("hello <LivePage slug=\"x\"></LivePage>"));
    state().autoSpeechEnabled = true;

    EXPECT_EQ(run(), QString()) << "without hooks both steps only log";

    QStringList spoken;
    QStringList opened;
    QString key;
    host.speak = [&](QString text, Json api, Json role, QString filter) -> QCoro::Task<void> {
        // Each call adds four values, so the four expected below also prove that the text was read
        // once.
        spoken << text << jsonText(api, "speechModel") << jsonText(role, "name") << filter;
        key = jsonText(api, "apiKey");
        co_return;
    };
    host.openLive = [&](const QString& content) { opened << content; };
    // The record's API copy holds no key; the reading gets the session's.
    state().apiKeys = Json{{"apiKey", "sk-session"}};
    // The chat is unchanged since the run without hooks and still ends with the assistant's reply,
    // so the same message now reaches both hooks.
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(key, "sk-session");
    // The text is handed over with its LivePage tag in place, together with a filter name that
    // this test did not set itself.
    EXPECT_EQ(spoken, (QStringList{QStringLiteral("hello <LivePage slug=\"x\"></LivePage>"), QStringLiteral("tts"),
                                   QStringLiteral("R"), QStringLiteral("outside_brackets")}));
    EXPECT_EQ(opened, QStringList{QStringLiteral("hello <LivePage slug=\"x\"></LivePage>")});

    // A role without speech settings is not read; a last message from the user opens nothing.
    spoken.clear();
    opened.clear();
    // Replacing the whole role drops its language_params, and with them the reading.
    state().chatRecord["role"] = {{"name", "R"}};
    add("user", QStringLiteral("again"));
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(spoken.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ReplyCompletionTest, ClearsSendingAndRewriteFlags) {
    // A chat opened without messages is enough here, since only the flags are looked at.
    openChat();
    state().isSending = true;
    state().isRewriteRequest = true;
    EXPECT_EQ(run(), QString());
    EXPECT_FALSE(state().isSending);
    EXPECT_FALSE(state().isRewriteRequest);

    // An undo before the post-processing starts leaves everything else alone.
    state().undoTriggered = true;
    state().isRewriteRequest = true;
    state().stores->preferences().saveDraftMessage(QStringLiteral("chat1"), QStringLiteral("draft"));
    EXPECT_EQ(run(), QString());
    // The first run cleared this flag, so finding it still set shows that the completion stopped
    // before that step.
    EXPECT_TRUE(state().isRewriteRequest);
    EXPECT_EQ(state().stores->preferences().getDraftMessage(QStringLiteral("chat1")), QStringLiteral("draft"));
}

}  // namespace
