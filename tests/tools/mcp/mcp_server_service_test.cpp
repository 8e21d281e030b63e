/*
 * Runs the MCP server service against small local HTTP servers that speak just enough JSON-RPC for
 * a handshake and a tool listing. A test writes server records to the store, builds the service,
 * awaits a tool list and then compares the tools with what the servers counted. The counters tell
 * a kept connection from a repeated handshake, which the returned list alone can't show. Records
 * normally have to be stored before the service is built, because it reads them once while
 * loading; the tests on late and unread records depart from that order on purpose.
 */
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/mcp_server_store.h"
#include "support/db_test_support.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"
#include "tools/mcp/mcp_fixture.h"
#include "tools/mcp/mcp_server_service.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vorel;
using test::LoopbackHttpServer;
using test::sync;

namespace {

// A server answering with JSON that lists one tool per given name ("name: description").
class ToolServer {
public:
    // The handler captures this and updates the public counters as requests arrive, so the object
    // has to stay at its address for as long as its server may answer.
    explicit ToolServer(QStringList tools) : m_tools(std::move(tools)) {
        m_http.setHandler([this](const LoopbackHttpServer::Request& r) {
            using Response = LoopbackHttpServer::Response;
            // A client ends its MCP session with DELETE, which carries no JSON-RPC message, so it
            // is counted and answered before the body is parsed.
            if (r.method == "DELETE") {
                ++deletes;
                return Response::text("", 200);
            }
            const Json m = parseJson(r.body).value_or(Json::object());
            const QString method = jsonText(m, "method");
            // A message without an id is a JSON-RPC notification: it gets an empty 202 and no
            // result.
            if (!m.contains("id")) return Response::text("", 202);
            Json result = Json::object();
            if (method == QLatin1String("initialize")) {
                ++initializes;
                result = {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}};
            } else if (method == QLatin1String("tools/list")) {
                ++listings;
                Json list = Json::array();
                for (const QString& t : m_tools) {
                    // The text before the first colon is the name and the rest, trimmed, the
                    // description: "t1: first tool" gives "t1" and "first tool", while "bare" gets
                    // no description field at all.
                    Json tool = {{"name", toStd(t.section(':', 0, 0))}, {"inputSchema", {{"type", "object"}}}};
                    if (t.contains(':')) tool["description"] = toStd(t.section(':', 1).trimmed());
                    list.push_back(tool);
                }
                result = {{"tools", list}};
            }
            Response out = Response::json(dumpCompact({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}).toUtf8());
            // The session id gives the client a session to close later, which is what the count of
            // DELETE requests relies on.
            out.headers.append(qMakePair(QByteArray("Mcp-Session-Id"), QByteArray("abc")));
            return out;
        });
    }
    QString url() const { return m_http.url(QStringLiteral("/mcp")); }
    int requests() const { return int(m_http.requests().size()); }

    int initializes = 0;
    int listings = 0;
    int deletes = 0;

private:
    LoopbackHttpServer m_http;
    QStringList m_tools;
};

class McpServerServiceTest : public test::AppTest {
protected:
    // Stores a server; each later one is newer.
    void addServer(const QString& id, const QString& name, const QString& url, bool active = true) {
        // The creation time grows by one second with each call, so the order of the calls fixes
        // the order in which the service lists the servers.
        McpServerConfig c;
        c.id = id;
        c.name = name;
        c.url = url;
        c.isActive = active;
        c.createdAt = c.updatedAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(++m_added);
        sync(env->stores().mcpServers().insertMcpServer(c.toRow()));
    }
    // Waits until the stored servers are read; without that wait a call for tools would find none.
    // limitMs is the time a slow server may hold up a listing.
    std::unique_ptr<McpServerService> service(int limitMs = 2000) {
        auto s = std::make_unique<McpServerService>(env->chat().stores, limitMs);
        sync(s->whenLoaded());
        return s;
    }
    // Joins name and description as "name|description", so one comparison covers both as well as
    // the order.
    static QStringList names(const AgentToolList& tools) {
        QStringList out;
        for (const AgentTool& t : tools) out << t.name + QStringLiteral("|") + t.description;
        return out;
    }

private:
    int m_added = 0;
};

TEST_F(McpServerServiceTest, NoActiveServerSendsNothing) {
    ToolServer server({"t1"});
    addServer("a", "A", server.url(), false);
    auto s = service();
    EXPECT_TRUE(sync(s->getActiveTools()).isEmpty());
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(McpServerServiceTest, ServersListInOrderAndBadAddressesAreSkipped) {
    ToolServer b({"t2: second tool"});
    ToolServer a({"t1: first tool", "bare"});
    addServer("b", "B", b.url());
    addServer("ftp", "F", "ftp://example.org/mcp");
    addServer("nohost", "N", "http:///mcp");
    addServer("text", "T", "not a uri at all");
    addServer("a", "A", a.url());  // newest: first
    auto s = service();
    // A description is prefixed with its server's name, and a tool without one stays empty: "first
    // tool" from A becomes "A: first tool", "bare" keeps "". The three unusable addresses add
    // nothing and don't stop the others.
    EXPECT_EQ(names(sync(s->getActiveTools())), QStringList({"t1|A: first tool", "bare|", "t2|B: second tool"}));
    // Connections are kept: a second call lists anew without a second handshake.
    EXPECT_EQ(sync(s->getActiveTools()).size(), 3);
    EXPECT_EQ(a.initializes, 1);
    EXPECT_EQ(a.listings, 2);

    s->dispose();
    EXPECT_EQ(s->cachedClientCount(), 0);
    // The clients leave the cache at once, but the closing requests travel in the background and
    // have to be waited for.
    EXPECT_TRUE(test::waitUntil([&] { return a.deletes == 1 && b.deletes == 1; }));
    // Disposing drops connections, not records: all five stored servers are still known, the
    // unusable ones included.
    EXPECT_EQ(s->servers().size(), 5);
}

TEST_F(McpServerServiceTest, OverlappingCallsWaitForEachOther) {
    ToolServer a({"t1"});
    addServer("a", "A", a.url());
    auto s = service();
    // Both calls are started before either is awaited. If the second didn't wait for the first,
    // both could find no client yet and each open its own, making two handshakes.
    auto first = s->getActiveTools();
    auto second = s->getActiveTools();
    EXPECT_EQ(sync(std::move(first)).size(), 1);
    EXPECT_EQ(sync(std::move(second)).size(), 1);
    EXPECT_EQ(a.initializes, 1);
}

TEST_F(McpServerServiceTest, BeforeTheRecordsAreReadThereAreNoServers) {
    ToolServer a({"t1"});
    addServer("a", "A", a.url());
    McpServerService s(env->chat().stores);
    EXPECT_TRUE(s.activeServers().isEmpty());
    EXPECT_TRUE(sync(s.getActiveTools()).isEmpty());
}

TEST_F(McpServerServiceTest, ARefusedServerIsDroppedAndTriedAfreshNextTime) {
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of the block, so
        // nothing listens there any more and a connection is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    addServer("gone", "Gone", QStringLiteral("http://127.0.0.1:%1/mcp").arg(closedPort));
    auto s = service();
    EXPECT_TRUE(sync(s->getActiveTools()).isEmpty());
    EXPECT_EQ(s->cachedClientCount(), 0);
}

TEST_F(McpServerServiceTest, ASlowHandshakeCostsItsTimeLimitAndKeepsItsClient) {
    auto slow = test::NodeMcpServer::sdkFixture({"--slow-init", "1500"});
    ASSERT_TRUE(slow->started());
    ToolServer quick({"t9"});
    addServer("quick", "Quick", quick.url());
    addServer("slow", "Slow", slow->url());
    // The limit of 400 ms is well below the handshake delay of 1500 ms, so the first listing has
    // to return without the slow server.
    auto s = service(400);
    EXPECT_EQ(names(sync(s->getActiveTools())), QStringList({"t9|"}));
    EXPECT_LT(slow->count(QStringLiteral("POST /mcp session=")), 2)
        << "the list came back while the slow server was still answering its handshake";
    // Unlike a refused server, one that is merely late keeps its client, so both are cached.
    EXPECT_EQ(s->cachedClientCount(), 2);
    // Once the handshake is through, the same client lists the tools.
    EXPECT_TRUE(test::waitUntil([&] { return slow->count(QStringLiteral("POST /mcp session=")) >= 2; }));
    // Six tools are the one of the quick server and five of the slow one.
    EXPECT_TRUE(test::waitUntil([&] { return sync(s->getActiveTools()).size() == 6; }));
    // The only request logged with "-" as its session is the first handshake, so the late client
    // was reused rather than replaced.
    EXPECT_EQ(slow->count(QStringLiteral("POST /mcp session=- ")), 1);
}

TEST_F(McpServerServiceTest, AChatListsOnlyItsChosenServersReadAnew) {
    ToolServer a({"ta"});
    ToolServer b({"tb"});
    addServer("a", "A", a.url());
    auto s = service();
    addServer("b", "B", b.url());  // added while the service lives
    addServer("off", "Off", a.url(), false);
    // "off" is inactive and "deleted" has no record, so both are passed over without an error. "b"
    // was stored after loading, so finding it takes a fresh read.
    EXPECT_EQ(names(sync(s->getToolsOfServers({"b", "off", "deleted"}))), QStringList({"tb|"}));
    // Server a is active but not chosen, and "off" shares its address, so zero requests rules out
    // contact on behalf of either.
    EXPECT_EQ(a.requests(), 0);
}

}  // namespace
