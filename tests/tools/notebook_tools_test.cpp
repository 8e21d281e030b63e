/*
 * Calls the notebook tools the way a model would, with JSON arguments in and a JSON answer out,
 * and compares the answers with what the notebook then holds. The chat id is bound when a tool is
 * created, not passed in a call, and the character and item tools have a fixed category as well,
 * while the custom tool takes its category from the arguments. Within a test the calls build on
 * each other, since each one reads the entries left by those before it.
 */
#include "tools_fixture.h"

#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"

using namespace vorel;

namespace {

using NotebookToolsTest = test::ToolsTest;

}  // namespace

// The key is trimmed on the way in, so "  Alice " is answered and stored as "Alice". An object
// value is kept as compact JSON text, which is why the answer holds it as a quoted string and not
// as a nested object.
TEST_F(NotebookToolsTest, SetTrimsTheKeyStoresObjectsAsJsonAndSearchesByPath) {
    const AgentTool characters = tools->createCharacterNotebookTool("c1");
    const Json set = call(characters, R"({"action":"set","key":"  Alice ","value":{"age":15,"city":"Oslo"}})");
    EXPECT_EQ(set, Json::parse(R"({"message":"Data set successfully","category":"character","key":"Alice",
                                   "value":"{\"age\":15,\"city\":\"Oslo\"}","success":true})"));
    const Json stored = QCoro::waitFor(env->stores().notebook().getKvDataByKey("c1", "character", "Alice"));
    EXPECT_EQ(stored["value"], R"({"age":15,"city":"Oslo"})");

    struct Row {
        const char* query;
        int count;
    };
    // Alice is the only entry so far, so a count is 1 or 0. Her age of 15 is above 10 but not
    // above 20, and "sl" is found inside "Oslo". A path works with or without the leading "$.".
    // The unknown operator and the query of two parts still find her and give no error.
    for (const Row& row :
         {Row{R"(["age",">","10"])", 1}, Row{R"(["age",">","20"])", 0}, Row{R"(["$.city","like","sl"])", 1},
          Row{R"(["age","DROP TABLE","15"])", 1}, Row{R"(["age",">"])", 1}}) {
        SCOPED_TRACE(row.query);
        Json arguments{{"action", "search"}, {"json_query", Json::parse(row.query)}};
        EXPECT_EQ(call(characters, arguments)["count"], row.count);
        // Models pass nested arguments as an array or as a string holding one, and both forms must
        // give the same count.
        arguments["json_query"] = row.query;  // the same query given as text
        EXPECT_EQ(call(characters, arguments)["count"], row.count);
    }
    // A plain-text value is listed but never searched.
    call(characters, R"({"action":"set","key":"Bob","value":"tall"})");
    EXPECT_EQ(call(characters, R"({"action":"list"})")["keys"], Json::array({"Alice", "Bob"}));
    // Of the two entries only Alice holds JSON, so a search without a query finds one, while the
    // listing below it counts both.
    EXPECT_EQ(call(characters, R"({"action":"search"})")["count"], 1);
    EXPECT_EQ(call(characters, R"({"action":"list_with_value"})")["count"], 2);
}

TEST_F(NotebookToolsTest, ValuesBecomeTextAndMissingEntriesAnswerAsTheToolSays) {
    const AgentTool items = tools->createItemNotebookTool("c1");
    EXPECT_EQ(call(items, R"({"action":"set","key":"coins","value":15})")["value"], "15");
    // A value of blanks is refused before anything is written: the update further down still
    // reports "15" as the old value.
    EXPECT_EQ(call(items, R"({"action":"set","key":"coins","value":"   "})"),
              Json::parse(R"({"error":"Value parameter cannot be empty","success":false})"));
    EXPECT_EQ(call(items, R"({"action":"set","value":"x"})")["error"], "Key parameter cannot be empty");

    // The update answers with both texts, the stored "15" and the new "true", since numbers and
    // booleans are turned into text like any other value.
    const Json updated = call(items, R"({"action":"update","key":"coins","value":true})");
    EXPECT_EQ(updated["old_value"], "15");
    EXPECT_EQ(updated["new_value"], "true");
    EXPECT_EQ(call(items, R"({"action":"update","key":"ghost","value":"1"})"),
              Json::parse(R"({"error":"Specified data not found","success":false})"));
    // For a missing entry, get and delete put the text under "message", whereas update puts the
    // same text under "error"; success is false in all three.
    EXPECT_EQ(call(items, R"({"action":"get","key":"ghost"})"),
              Json::parse(R"({"message":"Specified data not found","success":false})"));
    EXPECT_EQ(call(items, R"({"action":"delete","key":"ghost"})"),
              Json::parse(R"({"message":"Specified data not found","success":false})"));
    EXPECT_EQ(call(items, R"({"action":"fly"})")["error"], "Operation failed: fly");
    EXPECT_EQ(call(items, R"({"action":3})")["error"], "操作失败: argument \"action\" must be a text, not an integer")
        << "the fixed-category tools' catch-all is the same in both languages";
    EXPECT_EQ(call(items, R"({"action":"get","key":"coins"})")["data"]["value"], "true");
    EXPECT_TRUE(call(items, R"({"action":"delete","key":"coins"})")["success"].get<bool>());
    // Another chat's notebook is never reached.
    EXPECT_EQ(call(tools->createItemNotebookTool("c2"), R"({"action":"list"})")["count"], 0);
}

TEST_F(NotebookToolsTest, TheCustomNotebookNeedsACategoryExceptToListAndSearch) {
    const AgentTool custom = tools->createCustomNotebookTool("c1");
    EXPECT_EQ(call(custom, R"({"action":"set","key":"k","value":"v"})")["error"], "Category is required");
    // The category is checked before the action, so an unknown action without a category is
    // reported as a missing category. With a category, the same action gets its own error at the
    // end of this test.
    EXPECT_EQ(call(custom, R"({"action":"fly"})")["error"], "Category is required");
    EXPECT_TRUE(call(custom, R"({"action":"set","category":"  my spells ","key":"fire","value":{"mana":5}})")["success"]
                    .get<bool>());
    call(custom, R"({"action":"set","category":"weather","key":"today","value":{"rain":1}})");
    EXPECT_EQ(call(custom, R"({"action":"list_categories"})")["categories"], Json::array({"  my spells ", "weather"}))
        << "stored with its blanks";
    EXPECT_EQ(call(custom, R"({"action":"search"})")["count"], 2) << "every category";
    // The search trims the category it is given, so " weather " finds the entries stored under
    // "weather".
    EXPECT_EQ(call(custom, R"({"action":"search","category":" weather "})")["category"], "weather");
    EXPECT_EQ(call(custom, R"({"action":"get","category":"weather","query_type":"all"})")["count"], 1);
    EXPECT_EQ(call(custom, R"({"action":"fly","category":"weather"})")["error"], "Operation failed: fly");
}

TEST_F(NotebookToolsTest, OnlyAnExplicitCategoryDeleteEmptiesACategory) {
    const AgentTool custom = tools->createCustomNotebookTool("c1");
    for (const char* key : {"a", "b"})
        call(custom, Json{{"action", "set"}, {"category", "spells"}, {"key", key}, {"value", "x"}});
    // An unknown delete_type must end in an error. Falling back to a default here could wipe
    // entries nobody asked to remove, so the listing afterwards checks that both are still there.
    EXPECT_EQ(call(custom, R"({"action":"delete","category":"spells","delete_type":"everything"})"),
              Json::parse(R"({"error":"Operation failed: everything","success":false})"));
    EXPECT_EQ(call(custom, R"({"action":"list","category":"spells"})")["count"], 2) << "nothing was deleted";
    // The first call removes both entries and answers 2. Repeating it on the emptied category
    // answers 0 rather than an error.
    EXPECT_EQ(call(custom, R"({"action":"delete","category":"spells","delete_type":"by_category"})")["deleted_count"],
              2);
    EXPECT_EQ(call(custom, R"({"action":"delete","category":"spells","delete_type":"by_category"})")["deleted_count"],
              0);
}
