// Notebook entries of a chat.
#include "support/db_test_support.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Tests the notebook, a store of text values addressed by chat, category and key. Entries are
// written with setKvData and read back by key, by category, for a whole chat or through a search
// on fields inside JSON values. Several tests' entries share a key or category but differ in
// another part of the address, so a lookup that ignores one part returns too much. Most entries
// belong to this one chat; those under "c2" are there to be left out.
const QString kNotebookChat = QStringLiteral("c1");

}  // namespace

class NotebookStoreTest : public DbTest {};

TEST_F(NotebookStoreTest, SetReplacesTheEntryAndKeepsOthersApart) {
    sync(notebook().setKvData(kNotebookChat, QStringLiteral("scene"), QStringLiteral("k"), QStringLiteral("v1")));
    const Json first = sync(notebook().getKvDataByKey(kNotebookChat, QStringLiteral("scene"), QStringLiteral("k")));
    sync(notebook().setKvData(kNotebookChat, QStringLiteral("scene"), QStringLiteral("k"), QStringLiteral("v2")));
    sync(notebook().setKvData(kNotebookChat, QStringLiteral("item"), QStringLiteral("k"),
                              QStringLiteral("other category")));
    sync(notebook().setKvData(QStringLiteral("c2"), QStringLiteral("scene"), QStringLiteral("k"),
                              QStringLiteral("other chat")));

    const Json second = sync(notebook().getKvDataByKey(kNotebookChat, QStringLiteral("scene"), QStringLiteral("k")));
    EXPECT_EQ(second["value"], "v2");
    // Setting an existing key gives the entry a new id and equal timestamps, as if it were newly
    // made, so an id must not be kept across a write.
    EXPECT_NE(second["id"], first["id"]);
    EXPECT_EQ(second["created_at"], second["updated_at"]);
    std::vector<std::string> columns;
    for (auto it = second.begin(); it != second.end(); ++it) columns.push_back(it.key());
    EXPECT_EQ(columns,
              (std::vector<std::string>{"id", "chat_id", "category", "key", "value", "created_at", "updated_at"}));
    // Four writes leave three rows, because v2 took the place of v1 while the other category and
    // the other chat kept their own.
    EXPECT_EQ(cli("SELECT count(*) FROM kvdata;"), "3");
    EXPECT_TRUE(
        sync(notebook().getKvDataByKey(kNotebookChat, QStringLiteral("scene"), QStringLiteral("missing"))).is_null());

    // Differs from "scene" only in its capital letter, and must count as a category of its own.
    sync(notebook().setKvData(kNotebookChat, QStringLiteral("Scene"), QStringLiteral("b"), QStringLiteral("x")));
    sync(notebook().setKvData(kNotebookChat, QStringLiteral("scene"), QStringLiteral("a"), QStringLiteral("x")));
    EXPECT_EQ(columnOf(sync(notebook().getKvDataByCategory(kNotebookChat, QStringLiteral("scene"))), "key"),
              (std::vector<std::string>{"a", "k"}));
    // Sorted by category, then key: Scene/b, item/k, scene/a, scene/k. Capitals sort before small
    // letters, which puts Scene ahead of item.
    EXPECT_EQ(columnOf(sync(notebook().getAllKvData(kNotebookChat)), "key"),
              (std::vector<std::string>{"b", "k", "a", "k"}));
    EXPECT_EQ(sync(notebook().getKvDataCategories(kNotebookChat)), (QStringList{"Scene", "item", "scene"}));
    EXPECT_TRUE(sync(notebook().getKvDataCategories(QStringLiteral("nobody"))).isEmpty());

    EXPECT_TRUE(sync(notebook().deleteKvDataByKey(kNotebookChat, QStringLiteral("scene"), QStringLiteral("a"))));
    // The second delete finds nothing and reports false instead of failing.
    EXPECT_FALSE(sync(notebook().deleteKvDataByKey(kNotebookChat, QStringLiteral("scene"), QStringLiteral("a"))));
    // Only k is left in "scene" by now; b under "Scene" is not touched.
    EXPECT_EQ(sync(notebook().deleteKvDataByCategory(kNotebookChat, QStringLiteral("scene"))), 1);
    EXPECT_EQ(sync(notebook().deleteKvDataByCategory(kNotebookChat, QStringLiteral("empty"))), 0);
}

TEST_F(NotebookStoreTest, SearchFiltersJsonValuesWithWhitelistedOperators) {
    const auto put = [&](const char* category, const char* key, const char* value) {
        sync(notebook().setKvData(kNotebookChat, QString::fromUtf8(category), QString::fromUtf8(key),
                                  QString::fromUtf8(value)));
    };
    put("character", "joanna", R"({"name":"Joanna","age":30})");
    put("character", "tim", R"({"name":"Tim","age":9})");
    // Not JSON, so no search may return it, not even one without a condition.
    put("character", "plain", "just text");
    put(" character ", "spaced", R"({"name":"Spaced","age":50})");
    put("scene", "inn", R"({"name":"Inn","age":"18"})");
    // Valid JSON in a matching category, so only the chat id keeps it out of the results.
    sync(notebook().setKvData(QStringLiteral("c2"), QStringLiteral("character"), QStringLiteral("elsewhere"),
                              QStringLiteral("{}")));

    struct Case {
        const char* name;
        QString category;
        // Either null or a list of field, operator and value; a list of two elements filters
        // nothing.
        Json condition;
        std::vector<std::string> keys;  // newest first
    };
    // The ages show why numbers must not be compared as text: with "> 18", Tim's 9 would pass,
    // since "9" sorts after "18", but as numbers only Joanna's 30 does. With "<= 18", Inn's "18"
    // stored as text counts as 18 and joins Tim. Expected keys run against the order of the put
    // calls above, so adding or moving an entry there changes these lists.
    const Case cases[] = {
        {"no filters: every JSON value of the chat", {}, nullptr, {"inn", "spaced", "tim", "joanna"}},
        {"blank category does not filter", QStringLiteral("   "), nullptr, {"inn", "spaced", "tim", "joanna"}},
        {"category matched as written", QStringLiteral(" character "), nullptr, {"spaced"}},
        {"numeric text compares as a number", QStringLiteral("character"), Json::array({"age", ">", "18"}), {"joanna"}},
        {"numeric field stored as text", {}, Json::array({"age", "<=", 18}), {"inn", "tim"}},
        {"like finds part of a text", {}, Json::array({"name", "like", "ann"}), {"joanna"}},
        {"== acts as = and a $. path stays", {}, Json::array({"$.name", "==", "Tim"}), {"tim"}},
        {"unknown operator becomes =", {}, Json::array({"name", "DROP", "Tim"}), {"tim"}},
        {"operator text cannot reach the statement", {}, Json::array({"name", "= 1 OR 1 = 1 --", "Inn"}), {"inn"}},
        {"null operator becomes =", {}, Json::array({"name", nullptr, "Inn"}), {"inn"}},
        {"two elements are ignored", {}, Json::array({"name", "="}), {"inn", "spaced", "tim", "joanna"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(columnOf(sync(notebook().searchKvData(kNotebookChat, c.category, c.condition)), "key"), c.keys);
    }
}
