#include "context_fixture.h"

#include "core/ui/app_navigator.h"
#include "core/ui/textarea_with_full_screen.h"
#include "storage/message_index.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "worldinfo/ui/injected_prompts_page.h"
#include "worldinfo/ui/prompt_edit_dialog.h"
#include "worldinfo/ui/prompt_settings_page.h"

using namespace vorel;

namespace {

using ContextAssemblerTest = test::ContextTest;

const QString kTimeLine = QStringLiteral("Current time: 2024/05/01 09:30");

Json prompt(const char* id, const char* content, const char* position, int depth = 0, const char* status = "global") {
    return Json{{"id", id},
                {"name", id},
                {"content", content},
                {"role", "system"},
                {"position", position},
                {"depth", depth},
                {"enableStatus", status}};
}

// A full-text index that answers every search with the same hits.
class ScriptedIndex : public MessageIndex {
public:
    Json hits = Json::array();
    QString lastQuery;
    QCoro::Task<void> addMessageToIndex(QString, QString, QString, QString, QString) override { co_return; }
    QCoro::Task<void> updateMessageInIndex(QString, QString, QString) override { co_return; }
    QCoro::Task<void> deleteMessageFromIndex(QString, QString) override { co_return; }
    QCoro::Task<void> clearChatIndex(QString) override { co_return; }
    QCoro::Task<void> deleteChatIndexSince(QString, QString) override { co_return; }
    QCoro::Task<Json> searchMessages(QString, QString query, int) override {
        lastQuery = query;
        co_return hits;
    }
    QCoro::Task<qint64> getChatIndexCount(QString) override { co_return 0; }
    QCoro::Task<void> rebuildChatIndexWithProgress(QString, Json, Progress) override { co_return; }
};

}  // namespace

// The character budget walks the history from the newest message and stops at the first that
// does not fit; the system block and the message to answer are always sent whole.
TEST_F(ContextAssemblerTest, HistoryIsCutByTheCharacterBudgetFromTheNewestMessage) {
    struct Case {
        const char* name;
        int maxTokens;
        QStringList expectedHistory;
        bool excludedNotice;
    };
    const QString h = QStringLiteral("h%1");
    const QList<Case> cases = {
        // 1,000 of system block + 4 × 100 = 1,400 ≤ 1,450; a fifth would make 1,500.
        {"four of ten fit", 1500, {"h7", "h8", "h9", "h10"}, false},
        {"exact fit is kept", 1550, {"h6", "h7", "h8", "h9", "h10"}, false},
        {"budget below the message to answer", 40, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThinkingLog::clear();
        ToastUtils::clearSnackBars();
        openChat({{"enable_time_prompt", false}});
        setGlobalSystemPrompt(QString(1000, QLatin1Char('s')));
        state().maxTokens = c.maxTokens;
        state().historyCount = 10;
        const Json messages = conversation(10, QString(50, QLatin1Char('c')), 100);

        const Json context = build(messages);

        QStringList history;
        for (size_t i = 1; i + 1 < context.size(); ++i)
            history << jsonText(context[i], "content").section(QLatin1Char('.'), 0, 0);
        EXPECT_EQ(history, c.expectedHistory);
        EXPECT_EQ(jsonText(context.front(), "content").size(), 1000);
        EXPECT_EQ(jsonText(context.back(), "content"), QString(50, QLatin1Char('c')));
        EXPECT_EQ(logged("Due to the token limit, history messages were excluded from the context"), c.excludedNotice);
        EXPECT_EQ(ToastUtils::rememberedText().value_or(QString()),
                  c.excludedNotice
                      ? QStringLiteral("History messages were excluded. Increase Max Tokens in chat settings "
                                       "to include more history.")
                      : QString());
        // The debug holder keeps what was returned; the caller's list is untouched.
        EXPECT_EQ(ChatContextDebug::lastContextMessages(), context);
        EXPECT_EQ(messages.size(), 11u);
        EXPECT_EQ(jsonText(messages[0], "content").size(), 100);
    }
}

// Depth prompts: a prompt of depth d is followed by d − 1 conversation messages; prompts of one
// depth keep their stored order; a depth beyond the history lands before the oldest message;
// depth 0, a negative depth, empty content and a manual prompt the chat did not enable are never
// placed. History entries copied from the conversation keep their keys.
TEST_F(ContextAssemblerTest, DepthPromptsArePlacedInsideTheHistory) {
    setInjectedPrompts(Json::array(
        {prompt("a", "A", "chat_history", 2), prompt("x", "X", "chat_history", 0), prompt("b", "B", "chat_history", 2),
         prompt("n", "N", "chat_history", -1), prompt("m", "M", "chat_history", 1, "manual"),
         prompt("empty", "", "chat_history", 1),
         Json{{"id", 7}, {"content", "E"}, {"position", "chat_history"}, {"depth", 1}, {"enableStatus", "manual"}},
         prompt("g", "G", "chat_history", 9), prompt("off", "O", "chat_history", 1, "disabled")}));
    struct Case {
        const char* name;
        int historyCount;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"five messages", 5, {"G", "h1", "h2", "h3", "h4", "A", "B", "h5", "E", "now"}},
        {"no history", 0, {"G", "A", "B", "E", "now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openChat({{"enable_time_prompt", false}, {"config", {{"enabledPromptIds", Json::array({7})}}}});
        state().historyCount = c.historyCount;
        const Json context = build(conversation(5, "now"));
        EXPECT_EQ(contents(context), c.expected);
        if (c.historyCount == 5) {
            EXPECT_EQ(jsonText(context[1], "id"), "1");
            EXPECT_EQ(jsonText(context[5], "role"), "system");
            EXPECT_FALSE(context[5].contains("depth"));
        }
    }
}

// With role play off nothing is expanded, no role, persona or post-history entry is added, and
// the time line is the plain one. A history message that holds only a thinking block is dropped.
TEST_F(ContextAssemblerTest, RolePlayOffSendsPromptsAsStored) {
    setGlobalSystemPrompt("Talk to {{user}} as {{char}}");
    setInjectedPrompts(
        Json::array({prompt("r", "Rel {{char}}", "relative"), prompt("d", "Depth {{char}}", "chat_history", 1)}));
    openChat({{"role_play_enabled", false},
              {"role", {{"name", "Alice"}, {"desp", "a knight"}, {"post_history_instructions", "stay {{char}}"}}},
              {"mask", {{"name", "Bob"}, {"desp", "a bard"}}},
              {"api", {{"id", "api1"}, {"apiSystemPrompt", "Api {{user}}"}}},
              {"system_prompt", "Chat {{char}} {{hour}}"}});
    Json messages = conversation(2, "now");
    messages[1]["content"] = "<think>only thinking</think>";

    const Json context = build(messages);

    EXPECT_EQ(contents(context), (QStringList{"Talk to {{user}} as {{char}}", "Rel {{char}}", "Api {{user}}",
                                              "Chat {{char}} {{hour}}", kTimeLine, "h1", "Depth {{char}}", "now"}));
}

// With role play on every row of the system block appears in its place, texts inserted into a
// template have their names replaced, and the post-history instructions follow the history.
TEST_F(ContextAssemblerTest, RolePlayOnBuildsTheCharacterRowsInOrder) {
    setOverrides({{"rolePlaySystem", "RP {{char}}/{{user}}"},
                  {"roleSettings", "SET {{settings}}"},
                  {"personalityPrompt", "PER {{personality}}"},
                  {"scenarioPrompt", "SCN {{scenario}}"},
                  {"messageExamplePrompt", "EX {{message_example}}"},
                  {"maskSettings", "MASK {{settings}}"}});
    setGlobalSystemPrompt("Talk to {{user}}");
    const Json role = {{"name", "Alice"},
                       {"desp", "{{char}} is a knight at {{hour}}"},
                       {"system_prompt", "Role sys {{user}}"},
                       {"personality", "brave {{char}}"},
                       {"scenario", "castle"},
                       {"mes_example", "hi"},
                       {"post_history_instructions", "Stay as {{char}} {{hour}}"}};
    openChat({{"role_play_enabled", true},
              {"role", role},
              {"mask", {{"name", "Bob"}, {"desp", "{{user}} the bard"}}},
              {"system_prompt", "Chat {{char}}"}});

    const Json context = build(conversation(1, "now"));

    EXPECT_EQ(contents(context),
              (QStringList{"Talk to Bob", "RP Alice/Bob", "Chat Alice", "SET Alice is a knight at 9", "Role sys Bob",
                           "PER brave Alice", "SCN castle", "EX hi", "MASK Bob the bard",
                           "If role card no time set use system time: 2024/05/01 09:30", "h1",
                           "Stay as Alice {{hour}}\n", "now"}));

    // A role without "desp" gets none of the character rows; an empty "desp" still gets its settings row.
    Json noDesp = role;
    noDesp.erase("desp");
    openChat({{"role_play_enabled", true}, {"role", noDesp}, {"enable_time_prompt", false}});
    EXPECT_EQ(contents(build(conversation(0, "now"))),
              (QStringList{"Talk to User", "RP Alice/User", "Stay as Alice {{hour}}\n", "now"}));
    Json emptyDesp = role;
    emptyDesp["desp"] = "";
    openChat({{"role_play_enabled", true}, {"role", emptyDesp}, {"enable_time_prompt", false}});
    EXPECT_EQ(contents(build(conversation(0, "now"))).mid(2, 2), (QStringList{"SET ", "Role sys User"}));
}

// The notebook's auto-loaded categories and the long-term memories become system entries.
TEST_F(ContextAssemblerTest, NotebookAndLongTermMemoryRows) {
    setOverrides({{"notebookAutoLoadPrompt", "NB {{char}}/{{user}}:\n{{notebook_content}}{{hour}}"},
                  {"memoryPrompt", "MEM {{memories}} @{{current_time}} for {{user}}"}});
    openChat({{"role", {{"name", "Alice"}}}, {"long_term_memory_enabled", true}, {"enable_time_prompt", false}});
    state().stores->preferences().saveNotebookAutoLoadCategories("chat1", {"character"});
    NotebookStore& db = env->stores().notebook();
    QCoro::waitFor(db.setKvData("chat1", "character", "Alice", "a knight"));
    QCoro::waitFor(db.setKvData("chat1", "character", "Bob", "a bard"));
    QCoro::waitFor(db.setKvData("chat1", "eventbook", "quest", "hidden"));
    QCoro::waitFor(state().memoryService->saveMemory("chat1", {"likes tea", "fears rain"}, false));

    const Json context = build(conversation(0, "now"));

    EXPECT_EQ(contents(context), (QStringList{"NB Alice/User:\n- Alice: a knight\n- Bob: a bard\n{{hour}}",
                                              "MEM likes tea\nfears rain @2024/05/01 09:30 for User", "now"}));
}

// Persistent-memory hits whose message is among the newest history-count messages are left out,
// even when the budget later drops that message from the window.
TEST_F(ContextAssemblerTest, PersistentMemorySkipsMessagesTheHistoryAlreadyCarries) {
    auto index = std::make_shared<ScriptedIndex>();
    env->messages().setIndexFactory([index] { return index; });
    setOverrides({{"persistentMemoryPrompt", "PM[{{persistent_memory_content}}]"}});
    openChat({{"persistent_memory_enabled", true},
              {"enable_time_prompt", false},
              {"role", {{"name", "Alice"}}},
              {"mask", {{"name", "Bob"}}}});
    state().historyCount = 3;
    // The memory entry (29) and the message to answer (4) leave room for the newest message (3) only.
    state().maxTokens = 36;
    const Json messages = conversation(10, "tea?");

    index->hits = Json::array({Json{{"message_id", "9"}, {"role", "user"}, {"content", "dup"}},
                               Json{{"message_id", 2}, {"role", "assistant"}, {"content", "<think>x</think>old tea"}},
                               Json{{"role", "user"}, {"content", "no id"}}});
    Json context = build(messages);
    EXPECT_EQ(index->lastQuery, "tea?");
    EXPECT_EQ(contents(context), (QStringList{"PM[Alice: old tea\nBob: no id]", "h10", "tea?"}));
    EXPECT_TRUE(logged("Found 3 related history conversations from persistent memory"));
    EXPECT_TRUE(logged("Persistent memory filter: filtered out 2 unique messages"));

    index->hits = Json::array({Json{{"message_id", "8"}, {"role", "user"}, {"content", "dup"}}});
    context = build(messages);
    EXPECT_EQ(contents(context), (QStringList{"h8", "h9", "h10", "tea?"}));
    EXPECT_TRUE(logged("Persistent memory search results are all duplicate messages, skip addition"));

    index->hits = Json::array();
    build(messages);
    EXPECT_TRUE(logged("Persistent memory search did not find related history conversations"));
}

// "{{knowledge_slot}}" receives the whole knowledge message in place; without a slot the knowledge
// follows the post-history entry; when the system block and the knowledge exceed the budget the
// knowledge is left out but remembered for the memory extraction.
TEST_F(ContextAssemblerTest, KnowledgeGoesIntoItsSlotOrAfterThePostHistoryEntry) {
    writeBook("lore.txt", {{"The castle has three towers.", {1.0, 0.0}}});
    setOverrides({{"knowledgeBasePrompt", "KB<{{knowledge_content}}>"}});
    const QString knowledge = QStringLiteral("KB<- The castle has three towers.>");
    struct Case {
        const char* name;
        QString systemPrompt;
        int maxTokens;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"slot in the global prompt",
         "Know: {{knowledge_slot}} / {{knowledge_slot}}",
         10000,
         {"Know: " + knowledge + " / " + knowledge, "h1", "post\n", "now"}},
        {"no slot", "Plain", 10000, {"Plain", "h1", "post\n", knowledge, "now"}},
        {"over the budget", "Plain", 20, {"Plain", "post\n", "now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThinkingLog::clear();
        Json extra = knowledgeChat("lore.txt");
        extra["role_play_enabled"] = true;
        extra["role"]["post_history_instructions"] = "post";
        extra["role"].erase("name");
        setOverrides({{"knowledgeBasePrompt", "KB<{{knowledge_content}}>"}, {"rolePlaySystem", ""}});
        setGlobalSystemPrompt(c.systemPrompt);
        openChat(extra);
        engine->recall().initializeKnowledgeSettings();
        state().maxTokens = c.maxTokens;

        EXPECT_EQ(contents(build(conversation(1, "now"))), c.expected) << ThinkingLog::getLogsAsString().toStdString();
        EXPECT_EQ(state().lastKnowledgeBaseContent.value_or("<none>"), "- The castle has three towers.");
        EXPECT_EQ(logged("Due to token limit, cannot add knowledge base content"), c.maxTokens == 20);
    }
}

// Moment placeholders in depth prompts become numbered lines of the newest moments; without a
// moments source they become empty text.
TEST_F(ContextAssemblerTest, MomentItemsFillTheirPlaceholders) {
    openChat({{"role", {{"name", "Alice"}}}});
    const auto expand = [this](const QString& text) {
        return QCoro::waitFor(
            engine->context().processPromptWithMomentItems(text, Json{{"char", "Alice"}, {"user", "Bob"}}));
    };
    EXPECT_EQ(expand("[{{moment_items_2}}] {{char}}"), "[] Alice");

    engine->context().setMomentsSource([] {
        Json moments = Json::array();
        moments.push_back(
            Json{{"content", "Rode out"}, {"timestamp", "2024-04-30 10:00"}, {"images", {"a.png", "b.png"}}});
        moments.push_back(Json{{"content", "Fed {{user}}'s horse"}, {"timestamp", ""}, {"images", Json::array()}});
        for (int i = 3; i <= 5; ++i) moments.push_back(Json{{"content", "m" + std::to_string(i)}});
        return std::optional<Json>(moments);
    });
    EXPECT_EQ(expand("{{moment_items_2}}|{{moment_items_2}}|{{moment_items_1}}"),
              "1. Rode out(Published time: 2024-04-30 10:00)[Contains 2 images]\n2. Fed Bob's horse|"
              "1. Rode out(Published time: 2024-04-30 10:00)[Contains 2 images]\n2. Fed Bob's horse|"
              "1. Rode out(Published time: 2024-04-30 10:00)[Contains 2 images]");

    engine->context().setMomentsSource([]() -> std::optional<Json> { throw std::runtime_error("feed gone"); });
    EXPECT_EQ(expand("x{{moment_items_3}}y"), "xy");
}

// The user's overrides: "{{original}}" stands for the built-in text; names fall back when unset.
TEST_F(ContextAssemblerTest, TemplateOverridesAndNames) {
    state().customPrompts = {{"titlePrompt", "<{{original}}>"}, {"broken", 3}};
    EXPECT_EQ(engine->context().processPromptTemplate("titlePrompt", "T"), "<T>");
    EXPECT_EQ(engine->context().processPromptTemplate("memoryPrompt", "M"), "M");
    EXPECT_EQ(engine->context().processPromptTemplate("broken", "B"), "B");

    openChat();
    EXPECT_EQ(engine->context().getCharName(), "Assistant");
    EXPECT_EQ(engine->context().getUserName(), "User");
    const Json other = {{"role", {{"name", "Alice"}}}, {"mask", {{"name", "Bob"}}}};
    EXPECT_EQ(engine->context().getCharName(other), "Alice");
    EXPECT_EQ(engine->context().getUserName(other), "Bob");
}

// What cannot be assembled fails the build, and nothing is published for the debug view.
TEST_F(ContextAssemblerTest, UnusableInputFailsTheBuild) {
    openChat();
    EXPECT_EQ(buildFailure(Json::array()), "The message list is empty");
    setInjectedPrompts(
        Json::array({Json{{"id", "p"}, {"content", 5}, {"position", "relative"}, {"enableStatus", "global"}}}));
    EXPECT_EQ(buildFailure(conversation(1, "now")), "A stored value has the wrong type: content");
    EXPECT_TRUE(ChatContextDebug::lastContextMessages().empty());
}

namespace {

// `count` stored messages: alternating user and assistant texts of some 60 characters, a system
// message every 50th, a blank reply every 7th.
void seedLongChat(ChatRowStore& db, const QString& chatId, int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
        const char* role = i % 50 == 0 ? "system" : i % 2 ? "user" : "assistant";
        const QString text = i % 7 == 0 ? QString() : QStringLiteral("message %1 ").arg(i).leftJustified(60, u'~');
        list.push_back(
            {{"role", role},
             {"content", toStd(text)},
             {"timestamp", toStd(QDateTime(QDate(2024, 5, 1), QTime(0, 0)).addSecs(i).toString(Qt::ISODateWithMs))},
             {"uuid", "u" + std::to_string(i)},
             {"is_deleted", 0},
             {"is_synced", 1}});
    }
    QCoro::waitFor(db.saveChatMessages(chatId, list));
}

}  // namespace

// A send reads the stored conversation newest first and stops once its context can use no more:
// at the history count, earlier when the budget is full (unless something may still change the
// lengths), later when the recall wants more earlier messages. The context is the very one the
// whole conversation gives.
TEST_F(ContextAssemblerTest, TheSendReadsOnlyWhatItsContextCanUse) {
    writeBook("a.txt", {{"A1", {1, 0}}});
    struct Case {
        const char* name;
        int historyCount;
        int maxTokens;
        Json extra;
        int maxRead;  // messages read from the store at most
        int minRead;  // and at least
    };
    const Case cases[] = {
        {"the history count", 10, 100000, Json::object(), 30, 10},
        {"the budget fills first", 500, 1000, Json::object(), 200, 16},
        {"the count with a budget to spare", 500, 100000, Json::object(), 700, 500},
        {"persistent memory needs the whole count", 500, 1000, Json{{"persistent_memory_enabled", true}}, 700, 500},
        {"regex rules may shorten the texts", 300, 1000,
         Json{{"api",
               {{"regexEnabled", "true"},
                {"regexSettings", Json::array({{{"id", "r"},
                                                {"scriptName", "r"},
                                                {"findRegex", "~+"},
                                                {"replaceString", ""},
                                                {"placement", "BEFORE_TO_API"}}})}}}},
         500, 300},
        {"the recall reaches further back", 2, 100000, Json{{"recent_history_count", 40}}, 80, 40},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json extra = knowledgeChat("a.txt");
        extra["role_play_enabled"] = true;
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) {
            if (it.key() != "api")
                extra[it.key()] = it.value();
            else
                extra["api"].update(it.value());
        }
        const QString id = QStringLiteral("long%1").arg(++n);
        openChat(extra, id);
        QCoro::waitFor(engine->regex().loadRegexConfig());
        engine->recall().initializeKnowledgeSettings();
        DbChatRowStore seeding(rows->database());
        seedLongChat(seeding, id, 1000);
        state().historyCount = c.historyCount;
        state().maxTokens = c.maxTokens;
        const Json user = message("user", QStringLiteral("and now?"));

        rows->pagedRows = 0;
        Json part = QCoro::waitFor(engine->context().loadConversation(user));
        const int read = rows->pagedRows;
        EXPECT_LE(read, c.maxRead);
        EXPECT_GE(read, c.minRead);

        Json whole = Json::array();
        for (const Json& m : storedMessages())
            if (jsonText(m, "role") != "system") whole.push_back(m);
        part.push_back(user);
        whole.push_back(user);
        embeddings.clearRequests();
        const Json fromPart = build(part);
        const Json fromWhole = build(whole);
        EXPECT_EQ(fromPart, fromWhole);
        ASSERT_EQ(embeddings.requests().size(), 2);
        EXPECT_EQ(embeddings.requests()[0].body, embeddings.requests()[1].body) << "the recall asked the same";
    }
}

namespace {

// An override saved in the prompt template settings is what the next turn is built from, and an
// injected prompt switched to "manual" on the library page is sent only where the chat enabled it.
TEST_F(ContextAssemblerTest, TheNextTurnUsesWhatThePromptPagesStored) {
    QWidget window;
    window.resize(480, 800);
    auto* nav = new AppNavigator(&window);
    nav->resize(window.size());
    window.show();
    auto* settings = new PromptSettingsPage(env->stores().prompts());
    nav->push(settings, QStringLiteral("/creator/custom_prompts"));
    auto editing = settings->editPrompt(PromptKey::rolePlaySystem);
    PromptEditDialog* editor = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (editor = window.findChild<PromptEditDialog*>()) != nullptr; }));
    editor->customArea()->setText(QStringLiteral("Mine {{char}}"));
    editor->save();
    QCoro::waitFor(std::move(editing));

    setInjectedPrompts(Json::array({prompt("p1", "Injected", "relative")}));
    auto* library = new InjectedPromptsPage(env->stores().prompts());
    nav->push(library, QStringLiteral("/creator/injected_prompts"));
    QCoro::waitFor(library->toggleEnableStatus(0));  // global → manual

    openChat({{"role_play_enabled", true}, {"role", {{"name", "Alice"}}}, {"enable_time_prompt", false}});
    QStringList sent = contents(build(conversation(0, "now")));
    EXPECT_TRUE(sent.contains(QStringLiteral("Mine Alice"))) << sent.join(" | ").toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("Injected")));
    openChat({{"role_play_enabled", true},
              {"role", {{"name", "Alice"}}},
              {"enable_time_prompt", false},
              {"config", {{"enabledPromptIds", {"p1"}}}}},
             QStringLiteral("chat2"));
    sent = contents(build(conversation(0, "now")));
    EXPECT_TRUE(sent.contains(QStringLiteral("Injected")));
}

}  // namespace
