// MCP server rows.
#include "support/db_test_support.h"

using namespace vorel;
using namespace vorel::test;

class McpServerStoreTest : public DbTest {};

TEST_F(McpServerStoreTest, McpServersInsertUpdateDeleteAndList) {
    // One date fills both time columns, so each server has a single clear place in the list.
    const auto server = [](const char* id, const char* created) {
        return Json{{"id", id},
                    {"name", "S"},
                    {"url", "http://127.0.0.1:1/mcp"},
                    {"headers", nullptr},
                    {"is_active", true},
                    {"created_at", created},
                    {"updated_at", created}};
    };
    sync(mcpServers().insertMcpServer(server("s1", "2025-01-01T00:00:00.000")));
    sync(mcpServers().insertMcpServer(server("s2", "2025-02-01T00:00:00.000")));
    Json replaced = server("s1", "2025-01-01T00:00:00.000");
    replaced["headers"] = R"({"X-Token":"abc"})";
    // Inserting an id that exists replaces the row: the list keeps two entries and s1 now has
    // headers.
    sync(mcpServers().insertMcpServer(replaced));
    Json list = sync(mcpServers().getAllMcpServers());
    // The later-dated s2 comes first although s1 was written last, so write order does not decide
    // the listing.
    EXPECT_EQ(columnOf(list, "id"), (std::vector<std::string>{"s2", "s1"}));
    EXPECT_EQ(list[1]["headers"], R"({"X-Token":"abc"})");
    // The flag went in as a JSON true and comes back as the integer 1.
    EXPECT_EQ(list[1]["is_active"], 1);

    Json changed = replaced;
    changed["name"] = "Renamed";
    changed["is_active"] = 0;
    sync(mcpServers().updateMcpServer(QStringLiteral("s1"), changed));
    // Index 1 is still s1, because the update left its dates alone.
    EXPECT_EQ(sync(mcpServers().getAllMcpServers())[1]["name"], "Renamed");
    // Unknown ids change nothing and raise nothing.
    sync(mcpServers().updateMcpServer(QStringLiteral("nope"), changed));
    sync(mcpServers().deleteMcpServer(QStringLiteral("nope")));
    // Only this delete hits a row, so s1 must be all that is left, with the unknown id neither
    // removing nor adding anything.
    sync(mcpServers().deleteMcpServer(QStringLiteral("s2")));
    EXPECT_EQ(columnOf(sync(mcpServers().getAllMcpServers()), "id"), (std::vector<std::string>{"s1"}));
}
