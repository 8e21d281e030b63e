#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "support/turn_fixture.h"

#include "chat/turn/topic_controller.h"
#include "prompt/prompt_templates.h"
#include "storage/message_index.h"

#include <QFile>

using namespace vorel;

namespace {

// The persistent memory index, recording what the message manager asks of it.
class RecordingIndex : public MessageIndex {
public:
    // Entries are a verb and an id in call order; "clear" carries the chat's id, the others a
    // message id. The index test compares the whole list, so an extra call fails it as surely as a
    // lost one.
    QStringList calls;
    // QCoro tasks start running when they are called, so the entry is in the list before the
    // caller awaits the result.
    QCoro::Task<void> addMessageToIndex(QString, QString id, QString, QString, QString) override {
        calls << "add " + id;
        co_return;
    }
    QCoro::Task<void> updateMessageInIndex(QString, QString id, QString) override {
        calls << "update " + id;
        co_return;
    }
    QCoro::Task<void> deleteMessageFromIndex(QString, QString id) override {
        calls << "delete " + id;
        co_return;
    }
    QCoro::Task<void> clearChatIndex(QString chatId) override {
        calls << "clear " + chatId;
        co_return;
    }
    // Notes the id exactly as it was passed, so a test can tell which message the cut was asked
    // for.
    QCoro::Task<void> deleteChatIndexSince(QString, QString id) override {
        calls << "since " + id;
        co_return;
    }
    // Searches, counts and rebuilds give empty results and leave no entry, so they cannot disturb
    // a comparison of calls.
    QCoro::Task<Json> searchMessages(QString, QString, int) override { co_return Json::array(); }
    QCoro::Task<qint64> getChatIndexCount(QString) override { co_return 0; }
    QCoro::Task<void> rebuildChatIndexWithProgress(QString, Json, Progress) override { co_return; }
};

// The real chat rows with one switchable failure: storing the chat's row.
class FailingRowStore : public ChatRowStore {
public:
    // Shares ownership of the wrapped store. It must not be null, because the forwarding methods
    // dereference it unchecked.
    explicit FailingRowStore(std::shared_ptr<ChatRowStore> inner) : m(std::move(inner)) {}
    // Read at each call, so a test can open and fill a chat normally and turn the failure on just
    // for the archive step.
    bool failChatRow = false;

    QCoro::Task<Json> getChatConfigs() override { return m->getChatConfigs(); }
    QCoro::Task<Json> getChatRecord(QString id) override { return m->getChatRecord(id); }
    // Not a coroutine: the exception leaves the call itself, before a task exists. A caller that
    // calls and awaits inside one try block sees no difference. The text "disk full" returns at
    // the end of the toast that the failure test expects.
    QCoro::Task<void> saveChatMetaDataFromRecord(Json record) override {
        if (failChatRow) throw std::runtime_error("disk full");
        return m->saveChatMetaDataFromRecord(record);
    }
    // Shares the switch with the method above, so storing the row fails whichever of the two is
    // used.
    QCoro::Task<void> updateChatConfig(Json record) override {
        if (failChatRow) throw std::runtime_error("disk full");
        return m->updateChatConfig(record);
    }
    QCoro::Task<void> touchChat(QString id, QString at, std::optional<QString> last) override {
        return m->touchChat(id, at, last);
    }
    QCoro::Task<void> deleteChatRecord(QString id) override { return m->deleteChatRecord(id); }
    QCoro::Task<void> importChat(Json record, Json messages) override { return m->importChat(record, messages); }
    QCoro::Task<Json> getChatMessages(QString id) override { return m->getChatMessages(id); }
    // Message calls ignore the switch, so messages can still be removed and written back while the
    // chat's row cannot be stored. The restore test depends on that.
    QCoro::Task<qint64> appendChatMessage(QString id, Json message) override {
        return m->appendChatMessage(id, message);
    }
    QCoro::Task<void> saveChatMessages(QString id, Json messages) override { return m->saveChatMessages(id, messages); }
    QCoro::Task<void> updateChatMessage(QString id, QString messageId, Json changes) override {
        return m->updateChatMessage(id, messageId, changes);
    }
    QCoro::Task<void> deleteChatMessage(QString id, QString messageId) override {
        return m->deleteChatMessage(id, messageId);
    }
    QCoro::Task<void> deleteAllChatMessages(QString id) override { return m->deleteAllChatMessages(id); }
    QCoro::Task<void> deleteChatMessagesSince(QString id, QString messageId) override {
        return m->deleteChatMessagesSince(id, messageId);
    }
    QCoro::Task<Json> getChatMessagesPaginated(QString id, int limit, std::optional<qint64> since) override {
        return m->getChatMessagesPaginated(id, limit, since);
    }
    QCoro::Task<qint64> getChatMessagesCount(QString id) override { return m->getChatMessagesCount(id); }
    QCoro::Task<Json> searchChatMessages(QString id, QString keyword) override {
        return m->searchChatMessages(id, keyword);
    }

private:
    std::shared_ptr<ChatRowStore> m;
};

class TopicsTest : public test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        // The probe and the template cache are static. Answering false goes with the English texts
        // compared below, and clearing the cache drops templates loaded under an earlier probe.
        PromptTemplates::setLanguageProbe([] { return false; });
        PromptTemplates::clearCache();
        // Wraps the rows in use at this point and then takes their place, so data still reaches
        // the real store while the test keeps a handle on the switch.
        rows = std::make_shared<FailingRowStore>(env->stores().chats().rows());
        env->useChatRows(rows);
        // Hands out the same object at every call, so all entries land in one list whichever
        // manager asked for the index.
        env->messages().setIndexFactory([this] { return index; });

        // Notes the question before answering, so a cancelled dialog counts too. An empty
        // topicAnswer cancels; the default one returns "Trip" with the index option unchecked.
        host.answerText = [this](const ChatSessionHost::TextQuestion& q) -> std::optional<ChatSessionHost::TextAnswer> {
            dialogs.push_back({!q.optionLabel.isEmpty(), !q.message.isEmpty()});
            if (!topicAnswer) return std::nullopt;
            return ChatSessionHost::TextAnswer{jsonText(*topicAnswer, "title"),
                                               topicAnswer->value("clearIndex", false) == true, false};
        };
        // Choice 1 accepts the summary and 0 declines it; a declined offer is counted as well.
        host.answerChoice = [this](const ChatSessionHost::Question&) {
            ++summaryOffers;
            return acceptSummary ? 1 : 0;
        };
        prepareSession();
    }
    // Whatever configuration is passed in, the scripted service comes back, so titles and
    // summaries use queued replies and their requests can be inspected.
    void prepareSession() override {
        engine->topics().summaryServiceFactory = [this](const Json&) { return std::shared_ptr<AIService>(service); };
    }
    // The static hooks outlive the fixture, so they are reset here to keep them from reaching the
    // next test.
    void TearDown() override {
        PromptTemplates::setLanguageProbe({});
        PromptTemplates::clearCache();
        TurnTest::TearDown();
    }

    // A chat of `count` messages "m1".."mN", alternating user and assistant; their ids.
    QStringList openConversation(int count, Json extra = Json::object()) {
        openChat(std::move(extra));
        // Set on the manager directly, apart from the chat's persistent_memory_enabled key, which
        // only the index test passes.
        state().messageManager->setPersistentMemoryEnabled(true);
        QStringList ids;
        for (int i = 1; i <= count; ++i) {
            // The number becomes the seconds of the timestamp, so message 3 gets 10:00:03.000 and
            // times rise in sending order. Counts must stay below 60 for the times to be valid.
            Json m{{"role", i % 2 ? "user" : "assistant"},
                   {"content", toStd(QStringLiteral("m%1").arg(i))},
                   {"timestamp", toStd(QStringLiteral("2024-05-01T10:00:%1.000").arg(i, 2, 10, QLatin1Char('0')))}};
            ids << QString::number(QCoro::waitFor(state().messageManager->addMessage(m)));
        }
        // Drops the entries made while filling the chat.
        index->calls.clear();
        return ids;
    }
    QStringList contents(const Json& messages) {
        QStringList out;
        for (const Json& m : messages) out << jsonText(m, "content");
        return out;
    }
    Json histories() { return QCoro::waitFor(state().stores->chatHistories().getChatHistories(state().chatId())); }
    // Mirrors the texts written by openConversation; 0 gives the empty list expected after a new
    // topic.
    QStringList firstN(int n) {
        QStringList out;
        for (int i = 1; i <= n; ++i) out << QStringLiteral("m%1").arg(i);
        return out;
    }

    std::shared_ptr<RecordingIndex> index = std::make_shared<RecordingIndex>();
    std::shared_ptr<FailingRowStore> rows;
    std::optional<Json> topicAnswer = Json{{"title", "Trip"}, {"clearIndex", false}};
    QList<std::pair<bool, bool>> dialogs;  // (persistent memory on, description given)
    int summaryOffers = 0;
    bool acceptSummary = false;
};

}  // namespace

// Backtracking to the third of ten messages archives all ten and keeps the first three; a typed
// title needs no model and a backtrack never offers a summary.
TEST_F(TopicsTest, BacktrackKeepsTheFirstThreeOfTen) {
    // Long-term memory is on so that the missing summary offer is due to the backtrack and not to
    // a disabled setting.
    const QStringList ids = openConversation(10, Json{{"long_term_memory_enabled", true}});
    topicAnswer = Json{{"title", "  Trip  "}, {"clearIndex", false}};
    // The ids count from zero, so ids[2] is "m3", and the chosen message itself stays.
    QCoro::waitFor(engine->topics().confirmAndStartBacktrack(ids[2]));

    EXPECT_EQ(contents(storedMessages()), firstN(3));
    const Json saved = histories();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(jsonText(saved[0], "title"), "Trip");
    // The snapshot is a copy of the whole conversation, including the three messages that remain
    // live.
    EXPECT_EQ(contents(saved[0]["messages"]), firstN(10));
    EXPECT_EQ(saved[0]["message_count"], 10);
    EXPECT_TRUE(service->requests.isEmpty());
    EXPECT_EQ(summaryOffers, 0);
    EXPECT_TRUE(state().showTopicsButton);
    EXPECT_FALSE(state().isSending);
    EXPECT_EQ(host.scrolls, 1);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].second);
    EXPECT_EQ(ToastUtils::rememberedText(), std::optional<QString>("The archived conversation was restored"));
}

// The index switch reaches the manager: a new topic clears the chat's whole index, a backtrack only
// the entries after the chosen message; with the switch off the index is kept.
TEST_F(TopicsTest, ArchiveWithAndWithoutClearingTheIndex) {
    struct Case {
        const char* name;
        bool backtrack;
        bool clearIndex;
        QStringList expectedCalls;  // with "<id>" for the chosen message's id
        int kept;
    };
    const std::vector<Case> cases = {
        {"new topic, clear", false, true, {"clear chat1"}, 0},
        {"new topic, keep", false, false, {}, 0},
        {"backtrack, clear", true, true, {"since <id>"}, 2},
        {"backtrack, keep", true, false, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one chat, and a backtrack leaves two messages behind, so it is emptied
        // before four new ones go in. On the first pass there may be no manager yet. Index calls
        // made here are wiped by openConversation.
        if (state().messageManager) QCoro::waitFor(state().messageManager->clearMessages(false));
        const QStringList ids = openConversation(4, Json{{"persistent_memory_enabled", true}});
        topicAnswer = Json{{"title", "T"}, {"clearIndex", c.clearIndex}};
        dialogs.clear();
        if (c.backtrack)
            QCoro::waitFor(engine->topics().confirmAndStartBacktrack(ids[1]));
        else
            QCoro::waitFor(engine->topics().confirmAndStartNewTopic());
        QStringList expected = c.expectedCalls;
        // Message ids are known only at run time. ids[1] is "m2", which is why the backtrack cases
        // keep two messages.
        expected.replaceInStrings("<id>", ids[1]);
        EXPECT_EQ(index->calls, expected);
        EXPECT_EQ(contents(storedMessages()), firstN(c.kept));
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_TRUE(dialogs[0].first);
    }
    // Snapshots are not cleared between cases, so four archives leave four entries.
    EXPECT_EQ(histories().size(), 4u);
}

// A blank title is written by the summary model from the last six messages (thinking removed).
TEST_F(TopicsTest, BlankTitleIsGeneratedFromTheLastSixMessages) {
    openConversation(8);
    topicAnswer = Json{{"title", nullptr}, {"clearIndex", false}};
    // Besides the thinking block, the reply has outer spaces and a line break: the title loses the
    // former and turns the latter into one space, giving "Weekend plans".
    service->queue({"<think>hmm</think>\n  Weekend\nplans  "});
    QCoro::waitFor(engine->topics().confirmAndStartNewTopic());

    ASSERT_EQ(service->requests.size(), 1);
    const AIChatRequest& request = service->requests.front();
    EXPECT_EQ(request.model, "m1");
    ASSERT_EQ(request.messages.size(), 1);
    EXPECT_TRUE(request.messages[0].content.contains(
        "User: m3\nAssistant: m4\nUser: m5\nAssistant: m6\nUser: m7\nAssistant: m8\n<Conversation Content>"));
    // The match above would also succeed with older lines in front of "m3", so the cut needs its
    // own check.
    EXPECT_FALSE(request.messages[0].content.contains("m2"));
    const Json saved = histories();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(jsonText(saved[0], "title"), "Weekend plans");
    EXPECT_TRUE(storedMessages().empty());
}

// A failure before or after the messages are removed leaves the conversation as it was.
TEST_F(TopicsTest, FailedArchiveLeavesTheConversation) {
    const QStringList ids = openConversation(4);
    // Kept as full messages, so the first failure must leave ids and timestamps untouched as well;
    // the later checks compare texts only.
    const Json before = storedMessages();

    // The snapshot cannot be written: its folder is taken by a file.
    const QString chats = world().documentsPath() + "/chats";
    QDir().mkpath(chats);
    QFile blocker(chats + "/chat1");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCoro::waitFor(engine->topics().confirmAndStartNewTopic());
    EXPECT_EQ(storedMessages(), before);
    // Only the start is compared, since the rest describes the file error.
    EXPECT_TRUE(ToastUtils::rememberedText().value_or(QString()).startsWith("Start new topic failed: "));
    EXPECT_FALSE(state().isSending);
    EXPECT_FALSE(state().showTopicsButton);
    // The path must be free again, or the next attempts would stop at the snapshot and never reach
    // the row failure.
    ASSERT_TRUE(QFile::remove(chats + "/chat1"));

    // The chat's row cannot be stored after the messages were cleared: they come back.
    for (bool backtrack : {false, true}) {
        // The second pass backtracks to ids[0] on the messages that the first pass put back.
        SCOPED_TRACE(backtrack ? "backtrack" : "new topic");
        rows->failChatRow = true;
        ToastUtils::clearSnackBars();
        if (backtrack)
            QCoro::waitFor(engine->topics().confirmAndStartBacktrack(ids[0]));
        else
            QCoro::waitFor(engine->topics().confirmAndStartNewTopic());
        rows->failChatRow = false;
        EXPECT_EQ(contents(storedMessages()), firstN(4));
        // The session's window is checked besides the store, since a restore has to reach both.
        EXPECT_EQ(contents(state().messages()), firstN(4));
        EXPECT_EQ(ToastUtils::rememberedText(),
                  std::optional<QString>("Start new topic failed: Saving the chat's settings failed: disk full"));
        EXPECT_FALSE(state().isSending);
    }
    // One snapshot per pass of the loop; the blocked attempt wrote none.
    EXPECT_EQ(histories().size(), 2u);  // the written snapshots stay
}

// New topic on an empty chat: a warning and no dialog.
TEST_F(TopicsTest, EmptyConversationIsRefused) {
    openConversation(0);
    QCoro::waitFor(engine->topics().confirmAndStartNewTopic());
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_EQ(ToastUtils::rememberedText(), std::optional<QString>("Current conversation is empty"));
}

// The summary takes the newest lines that fit the budget, drops the older ones, and the answer
// becomes one memory item.
TEST_F(TopicsTest, SummaryBudgetCutsFromTheOldestSide) {
    openConversation(6, Json{{"long_term_memory_enabled", true}, {"add_time_to_memory", false}});
    const Json archived = storedMessages();
    // Room for the last two lines ("User: m5\n", "Assistant: m6\n") and not for a third.
    const int fixed = engine->topics().summaryHistoryBudget() - state().maxTokens;
    // With the budget at maxTokens plus a constant, this makes it 28. The two newest lines take 9
    // + 14 = 23, and the 5 left over cannot hold "Assistant: m4\n", which needs 14.
    state().maxTokens = -fixed + 9 + 14 + 5;
    // Lines are chosen from the newest end but come out in conversation order.
    EXPECT_EQ(engine->topics().summaryHistoryText(archived, engine->topics().summaryHistoryBudget()),
              "User: m5\nAssistant: m6\n");

    acceptSummary = true;
    service->queue({"<think>x</think>  They talked.  "});
    topicAnswer = Json{{"title", "T"}, {"clearIndex", false}};
    QCoro::waitFor(engine->topics().confirmAndStartNewTopic());
    const QString added = QStringLiteral("Summary has been added to long term memory");
    // The summary may finish after the archive call has returned, so the test waits for its toast
    // before reading the memories.
    ASSERT_TRUE(test::waitUntil([&] { return ToastUtils::rememberedText() == added; }));
    EXPECT_EQ(summaryOffers, 1);
    EXPECT_EQ(QCoro::waitFor(state().memoryService->getEnabledMemories("chat1")), QStringList{"They talked."});
    // The typed title needs no model, so the single request is the summary's.
    ASSERT_EQ(service->requests.size(), 1);
    const QList<AIMessage>& sent = service->requests.front().messages;
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0].content.contains("<Conversation History>\nUser: m5\nAssistant: m6\n\n</Conversation History>"));
    EXPECT_FALSE(sent[0].content.contains("m4"));
    EXPECT_EQ(sent[1].content, "Please analyze the above conversation history and generate detailed summary");
}
