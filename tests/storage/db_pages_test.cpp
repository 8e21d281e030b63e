// LivePage and MCP server rows, and the persistent-memory flag query.
#include "storage/db_test_support.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Every column is present, nulls and integers included, because a test below compares a row read
// back with the Json it saved, using ==. The updated value is what sets the order of the page
// list.
Json page(const std::string& id, const std::string& slug, int64_t updated) {
    return Json{{"id", id},        {"name", "Page " + id}, {"slug", slug},           {"icon", nullptr},
                {"show_icon", 1},  {"html_code", "<p/>"},  {"data_define", nullptr}, {"data_demo", "{}"},
                {"note", nullptr}, {"created_at", 1000},   {"updated_at", updated}};
}

// Row order is kept, so comparing the result with a literal list checks the sort order as well as
// which rows exist.
std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"].get<std::string>());
    return out;
}

}  // namespace

class DbPagesTest : public DbTest {};

TEST_F(DbPagesTest, LivePagesSaveReadAndGuardTheirSlug) {
    sync(db->saveLivePage(page("p1", "one", 2000)));
    sync(db->saveLivePage(page("p2", "two", 3000)));
    EXPECT_EQ(ids(sync(db->getLivePages())), (std::vector<std::string>{"p2", "p1"}));

    // Saving under an id already stored replaces that row: updated_at goes from 2000 to 4000, past
    // p2's 3000, so p1 moves to the front and the list still holds two pages.
    Json renamed = page("p1", "one", 4000);
    renamed["name"] = "Renamed";
    sync(db->saveLivePage(renamed));
    EXPECT_EQ(ids(sync(db->getLivePages())), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(sync(db->getLivePageById(QStringLiteral("p1"))), renamed) << "rows come back with their stored types";
    EXPECT_EQ(sync(db->getLivePageBySlug(QStringLiteral("two")))["id"], "p2");
    EXPECT_TRUE(sync(db->getLivePageById(QStringLiteral("none"))).is_null());
    EXPECT_TRUE(sync(db->getLivePageBySlug(QStringLiteral("none"))).is_null());

    EXPECT_TRUE(sync(db->livePageSlugExists(QStringLiteral("one"))));
    // The second argument names a page to leave out of the search. Page p1 owns the slug, so
    // leaving out p1 finds nobody, while leaving out p2 still finds p1.
    EXPECT_FALSE(sync(db->livePageSlugExists(QStringLiteral("one"), QStringLiteral("p1"))));
    EXPECT_TRUE(sync(db->livePageSlugExists(QStringLiteral("one"), QStringLiteral("p2"))));

    // A new page, or a renamed one, under a taken slug is refused; the page that has it stays.
    for (const Json& conflicting : {page("p3", "two", 5000), page("p1", "two", 5000)}) {
        SCOPED_TRACE(conflicting.dump());
        EXPECT_TRUE(failureOf(db->saveLivePage(conflicting)).contains("slug"));
        // A save that settled the conflict by replacing rows would delete p2 and take its slug;
        // the owner and the count of two rule that out for the new page and for the changed one.
        EXPECT_EQ(sync(db->getLivePageBySlug(QStringLiteral("two")))["id"], "p2");
        EXPECT_EQ(sync(db->getLivePages()).size(), 2u);
    }

    sync(db->deleteLivePage(QStringLiteral("p2")));
    EXPECT_EQ(ids(sync(db->getLivePages())), (std::vector<std::string>{"p1"}));
}

TEST_F(DbPagesTest, McpServersInsertUpdateDeleteAndList) {
    const auto server = [](const char* id, const char* created) {
        return Json{{"id", id},
                    {"name", "S"},
                    {"url", "http://127.0.0.1:1/mcp"},
                    {"headers", nullptr},
                    {"is_active", true},
                    {"created_at", created},
                    {"updated_at", created}};
    };
    sync(db->insertMcpServer(server("s1", "2025-01-01T00:00:00.000")));
    sync(db->insertMcpServer(server("s2", "2025-02-01T00:00:00.000")));
    // A second insert under s1 replaces the stored row: the list keeps two entries, s2 with the
    // later dates first, and s1 now carries headers.
    Json replaced = server("s1", "2025-01-01T00:00:00.000");
    replaced["headers"] = R"({"X-Token":"abc"})";
    sync(db->insertMcpServer(replaced));
    Json list = sync(db->getAllMcpServers());
    EXPECT_EQ(ids(list), (std::vector<std::string>{"s2", "s1"}));
    EXPECT_EQ(list[1]["headers"], R"({"X-Token":"abc"})");
    // Saved as the boolean true, read back as the integer 1.
    EXPECT_EQ(list[1]["is_active"], 1);

    Json changed = replaced;
    changed["name"] = "Renamed";
    changed["is_active"] = 0;
    sync(db->updateMcpServer(QStringLiteral("s1"), changed));
    EXPECT_EQ(sync(db->getAllMcpServers())[1]["name"], "Renamed");
    // Unknown ids change nothing and raise nothing.
    sync(db->updateMcpServer(QStringLiteral("nope"), changed));
    sync(db->deleteMcpServer(QStringLiteral("nope")));
    sync(db->deleteMcpServer(QStringLiteral("s2")));
    EXPECT_EQ(ids(sync(db->getAllMcpServers())), (std::vector<std::string>{"s1"}));
}

TEST_F(DbPagesTest, PersistentMemoryFlagLooksAtEveryReadableChat) {
    struct Case {
        const char* name;
        QString rows;
        bool expected;
    };
    // The last case puts NULL, a JSON array and text that is not JSON ahead of the flagged chat,
    // so a query that fails or gives up at a bad row misses 'd'.
    const Case cases[] = {
        {"no chats", "", false},
        {"flag as text does not count", "('a', '{\"persistent_memory_enabled\":\"true\"}')", false},
        {"one chat with the flag", "('a', '{}'), ('b', '{\"persistent_memory_enabled\":true}')", true},
        {"a bad row before the flagged chat",
         "('a', NULL), ('b', '[1]'), ('c', 'oops'), "
         "('d', '{\"persistent_memory_enabled\":true}')",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's chats, and on the first round proves the table is there
        // before the command line inserts into it.
        sync(db->execute(QStringLiteral("DELETE FROM chats")));
        if (!c.rows.isEmpty()) cli("INSERT INTO chats (id, data) VALUES " + c.rows + ";");
        EXPECT_EQ(sync(db->hasAnyPersistentMemoryEnabled()), c.expected);
    }
}
