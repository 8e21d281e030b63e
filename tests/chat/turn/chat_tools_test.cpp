/*
 * Checks which tools a chat record is offered, comparing only names and their order. Each call
 * builds a new ChatTools over the environment's stores, so results differ only through the record,
 * the message index and the MCP callback passed in. Built-in tools come first, then the history
 * search, then those from MCP servers.
 */
#include "chat/turn/chat_tools.h"
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "support/test_env.h"
#include "tools/tool_service.h"
#include "worldinfo/persistent_memory_service.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

class ChatToolsTest : public test::AppTest {
protected:
    QStringList namesFor(const Json& record, McpChatTools mcp = {}) {
        const ChatTools chatTools(ChatToolsWiring{std::make_shared<ToolService>(env->chat().stores), std::move(mcp)});
        QStringList out;
        for (const AgentTool& t : QCoro::waitFor(chatTools.createChatTools(record))) out << t.name;
        return out;
    }
    void indexOneMessage(const QString& chatId) {
        PersistentMemoryService index(env->stores().database());
        QCoro::waitFor(index.addMessageToIndex(chatId, "1", "user", "the dragon sleeps", "2024-05-01T10:00:00.000"));
    }
};

McpChatTools mcpGiving(QStringList names, int* calls) {
    // The outer lambda is no coroutine: it counts the call at once and hands the names to the
    // inner one as a parameter. The coroutine keeps its own copy of them, so it does not depend on
    // captures of a closure that may be gone when it resumes.
    return [names, calls](Json) -> QCoro::Task<AgentToolList> {
        ++*calls;
        return [](QStringList list) -> QCoro::Task<AgentToolList> {
            // An empty list plays the failing server; the exception reaches the caller when the
            // task is awaited.
            if (list.isEmpty()) throw std::runtime_error("server down");
            AgentToolList tools;
            for (const QString& n : list) tools.append(AgentTool{n, {}, Json::object(), {}});
            co_return tools;
        }(names);
    };
}

}  // namespace

TEST_F(ChatToolsTest, OnlyToolsTheChatSwitchedOnAreOfferedInTheServicesOrder) {
    struct Row {
        const char* name;
        const char* enabled;
        QStringList tools;
    };
    // A null pointer leaves the key out altogether, unlike "{}". In the third row the map names
    // scrape_webpage first, yet calculator is expected first; the false switch and the unknown
    // name yield nothing.
    const Row rows[] = {
        {"no switches at all", nullptr, {}},
        {"an empty map", "{}", {}},
        {"true only, in the service's order",
         R"({"scrape_webpage":true,"calculator":true,"item_notebook":false,"nonsense":true})",
         {"calculator", "scrape_webpage"}},
        {"a text is not a switch", R"({"calculator":"true"})", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json record{{"id", "c1"}};
        if (row.enabled) record["enabled_tools"] = Json::parse(row.enabled);
        EXPECT_EQ(namesFor(record), row.tools);
    }
}

TEST_F(ChatToolsTest, FullTextSearchNeedsBothSwitchesAndIndexedMessages) {
    Json record{{"id", "c1"},
                {"enabled_tools", {{"calculator", true}}},
                {"persistent_memory_enabled", true},
                {"enable_full_text_search_tool", true}};
    EXPECT_EQ(namesFor(record), QStringList({"calculator"})) << "the index is still empty";
    // Uses the record's own chat id; this one message is all that changes between the two checks.
    indexOneMessage("c1");
    EXPECT_EQ(namesFor(record), QStringList({"calculator", "search_chat_history"}));
    // The message stays indexed, so the switch alone removes the tool.
    record["enable_full_text_search_tool"] = false;
    EXPECT_EQ(namesFor(record), QStringList({"calculator"}));
}

TEST_F(ChatToolsTest, McpToolsComeLastAndOnlyForAChatWithServers) {
    int calls = 0;
    Json record{{"id", "c1"}, {"enabled_tools", {{"calculator", true}}}};
    EXPECT_EQ(namesFor(record, mcpGiving({"weather"}, &calls)), QStringList({"calculator"}));
    EXPECT_EQ(calls, 0) << "no servers switched on: not asked";
    record["enabled_mcp_servers"] = {{"s1", true}};
    EXPECT_EQ(namesFor(record, mcpGiving({"weather", "news"}, &calls)), QStringList({"calculator", "weather", "news"}));
    // The empty list makes the callback throw, and the built-in tool still has to come through.
    EXPECT_EQ(namesFor(record, mcpGiving({}, &calls)), QStringList({"calculator"})) << "a failing listing is left out";
    EXPECT_EQ(namesFor(record), QStringList({"calculator"})) << "without the MCP wiring";
    // With no tool service wired, even the switched-on calculator is missing, and the call returns
    // an empty list rather than failing.
    EXPECT_TRUE(QCoro::waitFor(ChatTools(ChatToolsWiring{}).createChatTools(record)).isEmpty());
}
