/*
 * Checks what the tool service offers a chat: which tools it lists and in what order, which
 * language their texts use, and how the full-text search depends on an index. The list is
 * assembled anew at each call, so a key saved in the preferences shows up in the next one. The
 * search reads the index that the memory service writes into the same database, so messages have
 * to be indexed there before it can find them.
 */
#include "tools_fixture.h"

#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "worldinfo/persistent_memory_service.h"

using namespace vorel;

namespace {

using ToolServiceTest = test::ToolsTest;

QStringList namesOf(const AgentToolList& list) {
    QStringList out;
    for (const AgentTool& t : list) out << t.name;
    return out;
}

// The order counts, because the lists are compared element by element: the first five are the
// basic tools that need no chat, the others follow for a chat.
const QStringList kChatSet{"calculator",          "scrape_webpage", "read_calendar_events",
                           "add_calendar_event",  "list_calendars", "query_chat_messages",
                           "character_notebook",  "scene_notebook", "item_notebook",
                           "custom_notebook",     "generate_image", "get_livepage_list",
                           "get_livepage_detail", "save_livepage",  "create_livepage_by_prompt"};

}  // namespace

TEST_F(ToolServiceTest, TheChatSetHasFifteenToolsAndTheImageSearchWithAKey) {
    EXPECT_EQ(namesOf(tools->getBasicTools()), kChatSet.mid(0, 5));
    EXPECT_EQ(namesOf(QCoro::waitFor(tools->getChatBasicTools("c1"))), kChatSet);
    AppStores& storage = env->stores();
    ASSERT_TRUE(QCoro::waitFor(storage.preferences().saveMomentsUnsplashAccessKey(QStringLiteral("access-1"))));
    // The saved key adds one tool at the end and leaves the order of the fifteen as it was.
    EXPECT_EQ(namesOf(QCoro::waitFor(tools->getChatBasicTools("c1"))), QStringList(kChatSet)
                                                                           << QStringLiteral("search_unsplash_images"));
    for (const AgentTool& t : QCoro::waitFor(tools->getChatBasicTools("c1"))) {
        SCOPED_TRACE(t.name.toStdString());
        EXPECT_FALSE(t.description.isEmpty());
        EXPECT_EQ(t.inputSchema["type"], "object");
    }
}

TEST_F(ToolServiceTest, DescriptionsKeepTheirLanguageWhileErrorTextsFollowTheSwitch) {
    // Created before the switch on purpose: its description is fixed at creation, while its error
    // text is looked up when the call fails.
    const AgentTool calculator = tools->createCalculatorTool();
    useChinese();
    EXPECT_EQ(calculator.description, "Perform basic mathematical calculations");
    EXPECT_EQ(tools->createCalculatorTool().description, "执行基本的数学计算");
    // The words around it are translated, but "Invalid argument(s):" stays the same in both
    // languages.
    EXPECT_EQ(call(calculator, R"({"operation":"divide","a":1,"b":0})")["error"],
              "计算失败: Invalid argument(s): 除数不能为零");
}

TEST_F(ToolServiceTest, FullTextSearchNeedsIndexedMessagesAndFiltersByRoleAfterTheLimit) {
    EXPECT_FALSE(QCoro::waitFor(tools->isFullTextSearchAvailable("c1")));
    PersistentMemoryService index(env->stores().database());
    // Each row holds id, role and text. The id also serves as the day, so message 2 is dated
    // 2024-05-02.
    const char* rows[][3] = {{"1", "user", "the dragon sleeps under the mountain"},
                             {"2", "assistant", "the dragon wakes at dawn"},
                             {"3", "user", "where does the dragon live"}};
    for (const auto& r : rows)
        QCoro::waitFor(
            index.addMessageToIndex("c1", r[0], r[1], r[2], QStringLiteral("2024-05-0%1T10:00:00.000").arg(r[0])));
    EXPECT_TRUE(QCoro::waitFor(tools->isFullTextSearchAvailable("c1")));
    EXPECT_FALSE(QCoro::waitFor(tools->isFullTextSearchAvailable("other")));

    const AgentTool search = tools->createFullTextSearchTool("c1");
    // Only message 1 holds both words, yet all three are found: one matching word is enough, and
    // more of them rank higher.
    const Json all = call(search, R"({"query":"dragon mountain"})");
    ASSERT_TRUE(all["success"].get<bool>()) << all.dump();
    EXPECT_EQ(all["total_found"], 3);
    EXPECT_EQ(all["results"][0]["message_id"], "1") << "best match first";
    // The limit picks two hits first and the role is filtered afterwards, so an assistant message
    // among the two leaves fewer. That is why the count is checked as at most 2 and not as exactly
    // 2.
    const Json users = call(search, R"({"query":"dragon","limit":2,"role_filter":"user"})");
    EXPECT_LE(users["total_found"].get<int>(), 2);
    for (const Json& r : users["results"]) EXPECT_EQ(r["role"], "user");
    EXPECT_EQ(call(search, R"({"query":"   "})")["error"], "Search query cannot be empty");
    EXPECT_EQ(call(search, R"({"query":"dragon","limit":0})")["total_found"], 3) << "a limit below 1 is the default";
    EXPECT_EQ(call(search, R"({"query":7})")["error"],
              "Search failed: argument \"query\" must be a text, not an integer");
}
