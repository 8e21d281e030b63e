/*
 * Drives the MCP client over HTTP against node servers, which show that it works with the SDK, and
 * against loopback servers, which can misbehave on demand. Most loopback tests install a
 * ScriptedServer that completes the handshake and then gives either its own scripted answer or the
 * one a test puts in `instead`. Tests that aim at a later request often connect first, so that a
 * failure or time limit falls on that request and not on the handshake. Outcomes are checked on
 * both sides: what the client returns or throws, and what the server received or saw cut off.
 */
#include "core/async.h"
#include "support/db_test_support.h"
#include "support/loopback_http_server.h"
#include "support/task_failure.h"
#include "tools/mcp/mcp_client.h"
#include "tools/mcp/mcp_fixture.h"

#include <gtest/gtest.h>

using namespace vorel;
using test::LoopbackHttpServer;
using test::NodeMcpServer;
using test::sync;

namespace {

// Keeps the order of the list, so comparing the names also checks the order in which the pages
// were joined.
QStringList namesOf(const AgentToolList& tools) {
    QStringList names;
    for (const AgentTool& t : tools) names << t.name;
    return names;
}

// The pointer leads into `tools`, so the list must stay alive and unchanged while it is used. It
// is nullptr when no name matches, which call() reports as a test failure.
const AgentTool* named(const AgentToolList& tools, const QString& name) {
    for (const AgentTool& t : tools)
        if (t.name == name) return &t;
    return nullptr;
}

// A missing tool records a failure and yields a null value instead of crashing, so the remaining
// cases of a table still run.
Json call(const AgentTool* tool, Json arguments) {
    EXPECT_NE(tool, nullptr);
    if (!tool) return {};
    return sync(tool->handler(std::move(arguments)));
}

class McpClientTest : public test::AppTest {};

TEST_F(McpClientTest, EverythingServerNegotiatesListsCallsAndEndsItsSession) {
    auto server = NodeMcpServer::everything();
    ASSERT_TRUE(server->started());
    auto client = McpClient::create(QStringLiteral("Everything"), QUrl(server->url()));
    const AgentToolList tools = sync(client->listAgentTools());
    EXPECT_EQ(client->protocolVersion(), QStringLiteral("2025-06-18"));
    ASSERT_FALSE(tools.isEmpty());
    EXPECT_EQ(tools.first().name, QStringLiteral("echo"));
    EXPECT_TRUE(tools.first().description.startsWith(QStringLiteral("Everything: ")));
    EXPECT_EQ(call(&tools.first(), {{"message", "hi"}}), Json({{"result", "Echo: hi"}}));

    // The tool is built by hand because the server does not list it. The handler turns the
    // server's JSON-RPC error into an "error" entry, which the model can read, and does not throw.
    auto unknown = client->agentTools({McpToolInfo{QStringLiteral("nope"), std::nullopt, Json::object()}});
    EXPECT_EQ(call(&unknown.first(), Json::object()), Json({{"error", "MCP error -32602: Tool nope not found"}}));

    client->close();
    // The server logs the end of the session on its own time, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return server->count(QStringLiteral("Received session termination request")) == 1; }));
    // A later call connects again.
    EXPECT_EQ(call(&tools.first(), {{"message", "again"}}), Json({{"result", "Echo: again"}}));
}

TEST_F(McpClientTest, JsonAnswersWithoutSessionsBehindABearerCheck) {
    auto server = NodeMcpServer::sdkFixture({"--json", "--stateless", "--bearer", "s3cret"});
    ASSERT_TRUE(server->started());

    // Without the header the listing fails, and the failure text begins with the HTTP status.
    auto refused = McpClient::create(QStringLiteral("Fixture"), QUrl(server->url()));
    EXPECT_TRUE(test::failureOf(refused->listTools()).startsWith(QStringLiteral("HTTP 401")));

    auto client = McpClient::create(QStringLiteral("Fixture"), QUrl(server->url()),
                                    McpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer s3cret")}});
    const AgentToolList tools = sync(client->listAgentTools());
    // Three pages, in the server's order.
    EXPECT_EQ(namesOf(tools), QStringList({"shout", "fail", "two_parts", "picture", "a.b"}));
    // A tool without a description stays without one: the server's name is put in front only when
    // there is text to follow it, so this is not "Fixture: ".
    EXPECT_EQ(named(tools, "two_parts")->description, QString());
    EXPECT_EQ(named(tools, "shout")->description, QStringLiteral("Fixture: Upper-cases text"));

    // The cases cover how a tool result is mapped: text goes under "result", a result marked as an
    // error under "error", several text parts are joined with nothing between them ("one" and
    // "two" give "onetwo"), and the picture leaves an empty object.
    struct Case {
        const char* tool;
        Json expected;
    } cases[] = {
        {"shout", {{"result", "LOUD"}}},
        {"fail", {{"error", "it broke: loud"}}},  // an error result is no success
        {"two_parts", {{"result", "onetwo"}}},
        {"picture", Json::object()},
        {"a.b", {{"result", "dotted loud"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(call(named(tools, c.tool), {{"text", "loud"}}), c.expected) << c.tool;
    EXPECT_FALSE(server->output().contains(QStringLiteral("s3cret")));
}

TEST_F(McpClientTest, CallersDuringASlowHandshakeShareOneConnection) {
    auto server = NodeMcpServer::sdkFixture({"--slow-init", "600"});
    ASSERT_TRUE(server->started());
    auto client = McpClient::create(QStringLiteral("Slow"), QUrl(server->url()));
    // QCoro tasks start running when they are created, so the second call is made while the first
    // is still in its handshake. Awaiting the first before creating the second would no longer
    // test the sharing.
    auto first = client->listTools();
    auto second = client->callTool(QStringLiteral("shout"), {{"text", "x"}});
    // Tasks can only be moved, so each is handed over to sync().
    EXPECT_EQ(sync(std::move(first)).size(), 5);
    EXPECT_EQ(McpClient::toolResultMap(sync(std::move(second))), Json({{"result", "X"}}));
    // One initialize, and the session's requests carry its id and version.
    EXPECT_EQ(server->count(QStringLiteral("POST /mcp session=- ")), 1);
    // A lower bound, because a listing that comes in several pages sends more than one request.
    EXPECT_GE(server->count(QStringLiteral("version=2025-06-18")), 3);
}

// A scripted server: a session id, an event stream with a notification and a request of the
// server before the answer, and the scripted failures.
class ScriptedServer {
public:
    // Sent back as the negotiated version whatever the client asked for. Set it before the client
    // connects.
    QString version = QStringLiteral("2025-06-18");
    // Works for one request only: the next one after a handshake gets 404 and the flag clears
    // itself, so the repeated request is answered.
    bool forgetSessionOnce = false;
    // Also numbers the session ids, so a test can tell from a header which handshake a request
    // belongs to.
    int initializes = 0;
    // Every message in order of arrival, including notifications and the client's answers to the
    // server. DELETE requests are not in it.
    QList<Json> received;
    // Answers every request after the handshake instead of the script, when set.
    std::function<LoopbackHttpServer::Response(const Json& message)> instead;

    // The handler keeps a pointer to this object, so the script must be alive whenever `http`
    // answers a request.
    void install(LoopbackHttpServer& http) {
        http.setHandler([this](const LoopbackHttpServer::Request& r) { return answer(r); });
    }

private:
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& r) {
        using Response = LoopbackHttpServer::Response;
        // In MCP's HTTP transport, 405 to a DELETE means that the server does not let clients end
        // sessions. It is answered before the body is parsed, so it never reaches `received`.
        if (r.method == "DELETE") return Response::text("", 405);
        const Json message = parseJson(r.body).value_or(Json());
        received.append(message);
        const QString method = jsonText(message, "method");
        // Handled ahead of the scripted failures, so neither forgetSessionOnce nor `instead` can
        // disturb a handshake.
        if (method == QLatin1String("initialize")) {
            ++initializes;
            Response out = Response::json(
                dumpCompact({{"jsonrpc", "2.0"},
                             {"id", message["id"]},
                             {"result", {{"protocolVersion", toStd(version)}, {"capabilities", Json::object()}}}})
                    .toUtf8());
            // The first handshake hands out "1-session", the next one "2-session".
            out.headers.append(qMakePair(QByteArray("Mcp-Session-Id"), QByteArray::number(initializes) + "-session"));
            return out;
        }
        // A message without an id is a notification, such as the one that ends the handshake. It
        // gets no JSON-RPC answer, just 202.
        if (!message.contains("id")) return Response::text("", 202);
        if (!message.contains("method")) return Response::text("", 202);  // our answer to the server's request
        // 404 is how a server says that it no longer knows the session id.
        if (forgetSessionOnce) {
            forgetSessionOnce = false;
            return Response::text("gone", 404);
        }
        if (instead) return instead(message);
        // The id is copied from the request, since the client matches answers to requests by it.
        const Json result = {{"jsonrpc", "2.0"},
                             {"id", message["id"]},
                             {"result", {{"tools", Json::array({{{"name", "t1"}, {"inputSchema", Json::object()}}})}}}};
        const Json notice = {{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"data", "hello"}}}};
        const Json ask = {{"jsonrpc", "2.0"}, {"id", 77}, {"method", "roots/list"}};
        // The pieces are cut in awkward places on purpose: the second ends one event and holds the
        // first 20 bytes of the result, and the third brings the rest. A reader that takes each
        // piece for a whole event would fail here.
        return Response::sse({"event: message\ndata: " + dumpCompact(notice).toUtf8() + "\n\n",
                              "data: " + dumpCompact(ask).toUtf8() + "\n\ndata: " + dumpCompact(result).toUtf8().left(20),
                              dumpCompact(result).toUtf8().mid(20) + "\n\n"});
    }
};

TEST_F(McpClientTest, StreamedAnswersSkipNoticesAndRefuseServerRequests) {
    LoopbackHttpServer http;
    ScriptedServer script;
    script.install(http);
    auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))),
                                    McpHeaders{{QStringLiteral("X-Team"), QStringLiteral("blue")}});
    EXPECT_EQ(sync(client->listTools()).size(), 1);
    // The refusal travels in a POST of its own and may arrive after listTools() has already
    // returned, so its arrival is awaited before received[3] is read.
    EXPECT_TRUE(test::waitUntil([&] { return script.received.size() == 4; }));
    // initialize, initialized, tools/list, then the refusal of the server's request.
    EXPECT_EQ(script.received[3], Json({{"jsonrpc", "2.0"}, {"id", 77}, {"error", {{"code", -32601}, {"message", "Method not found"}}}}));
    const auto& requests = http.requests();
    // No session exists yet at the first request. Index 2 below is tools/list, after initialize
    // and the initialized notification, and by then both the id and the version are known.
    EXPECT_EQ(requests.first().header("mcp-session-id"), QByteArray());
    EXPECT_EQ(requests.first().header("accept"), QByteArray("application/json, text/event-stream"));
    // The configured headers belong on every request, the handshake included.
    for (const auto& r : requests) EXPECT_EQ(r.header("x-team"), QByteArray("blue"));
    EXPECT_EQ(requests[2].header("mcp-session-id"), QByteArray("1-session"));
    EXPECT_EQ(requests[2].header("mcp-protocol-version"), QByteArray("2025-06-18"));

    client->close();
    EXPECT_TRUE(test::waitUntil([&] { return http.lastRequest().method == "DELETE"; }));
    EXPECT_EQ(http.lastRequest().header("mcp-session-id"), QByteArray("1-session"));
}

TEST_F(McpClientTest, AForgottenSessionIsOpenedAgainOnce) {
    LoopbackHttpServer http;
    ScriptedServer script;
    script.install(http);
    auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))));
    // Connecting first makes the 404 fall on tools/list within an established session.
    sync(client->connect());
    script.forgetSessionOnce = true;
    EXPECT_EQ(sync(client->listTools()).size(), 1);
    // The sequence is: initialize gives 1-session, tools/list gets 404, initialize gives
    // 2-session, tools/list is repeated and succeeds. The caller sees only the final list.
    EXPECT_EQ(script.initializes, 2);
    EXPECT_EQ(http.lastRequest().header("mcp-session-id"), QByteArray("2-session"));
}

TEST_F(McpClientTest, VersionsTheClientDoesNotSpeakAreRefused) {
    struct Case {
        const char* version;
        bool accepted;
    } cases[] = {{"2025-06-18", true}, {"2025-03-26", true}, {"2024-11-05", false}, {"", false}};
    // Each version gets its own server and client, so no session or negotiated version carries
    // over.
    for (const Case& c : cases) {
        LoopbackHttpServer http;
        ScriptedServer script;
        script.version = QString::fromLatin1(c.version);
        script.install(http);
        auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))));
        // failureOf() gives an empty string when the task succeeds, which is what the accepted
        // versions compare with.
        const QString failure = test::failureOf(client->connect());
        if (c.accepted)
            EXPECT_EQ(failure, QString()) << c.version;
        else
            EXPECT_EQ(failure, QStringLiteral("server answered protocol version %1, which this client does not support")
                                   .arg(QString::fromLatin1(c.version)));
    }
}

TEST_F(McpClientTest, ClosingFailsTheRequestsWaitingOnIt) {
    LoopbackHttpServer http;
    // Every request is left without an answer, so the listing is still waiting when the client
    // closes.
    http.setHandler([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response r;
        r.hang = true;
        return r;
    });
    auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))));
    auto pending = client->listTools();
    // The timer fires from the event loop while failureOf() waits below. The lambda holds its own
    // reference, which keeps the client alive until then.
    QTimer::singleShot(50, [client] { client->close(); });
    EXPECT_FALSE(test::failureOf(std::move(pending)).isEmpty());
    EXPECT_FALSE(client->isConnected());
}

}  // namespace

// A server that sends its requests to another host takes no header value there: the client says
// why it stops, and the other host receives nothing.
TEST_F(McpClientTest, ARedirectToAnotherHostIsRefused) {
    LoopbackHttpServer http;
    LoopbackHttpServer elsewhere;
    // The other host would answer readily, so its empty request list shows that the client never
    // went there.
    elsewhere.setHandler([](const auto&) { return LoopbackHttpServer::Response::json(R"({})"); });
    http.setHandler([&](const auto&) {
        LoopbackHttpServer::Response moved;
        // 307 keeps the method and the body, so following it would send the whole POST again to
        // the new address.
        moved.status = 307;
        moved.headers = {{"Location", elsewhere.url(QStringLiteral("/mcp")).toUtf8()}};
        return moved;
    });
    auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))),
                                    McpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer mcp-secret")},
                                               {QStringLiteral("X-Api-Key"), QStringLiteral("mcp-secret")}});
    // The failure has to name the cause without quoting a header value, since such texts may end
    // up in front of a user.
    const QString failure = test::failureOf(client->connect());
    EXPECT_TRUE(failure.contains(QStringLiteral("redirected the request to another host"))) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("mcp-secret")));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

namespace {

// Sends `first` once and then `repeat` over and over, with a pause of 1 ms, until the client drops
// the connection.
LoopbackHttpServer::Response endless(const QByteArray& type, const QByteArray& first, const QByteArray& repeat) {
    LoopbackHttpServer::Response r = LoopbackHttpServer::Response::text({}, 200, type);
    r.pieces = {first};
    r.repeat = repeat;
    r.pauseMs = 1;
    return r;
}

// Wraps a result in a JSON-RPC answer that carries the request's own id; with another id the
// client could not match it.
QByteArray rpcResult(const Json& message, const Json& result) {
    return dumpCompact({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}).toUtf8();
}

}  // namespace

// Answers that never end (one endless line, an event whose data lines never meet a blank line, a
// JSON body without end) are cut off at the cap with a clear failure instead of growing until the
// memory is gone; the connection is closed.
TEST_F(McpClientTest, EndlessAnswersAreCutOffAtTheCap) {
    // Each piece is 256 KB or a little more, so the 64 MB cap is reached after roughly 256 pieces
    // (256 x 256 KB = 64 MB).
    struct Case {
        const char* name;
        LoopbackHttpServer::Response answer;
    } cases[] = {
        {"endless data line", endless("text/event-stream", "data: ", QByteArray(256 * 1024, 'x'))},
        {"event without its blank line",
         endless("text/event-stream", "data: [\n", "data: " + QByteArray(256 * 1024, 'x') + "\n")},
        {"endless JSON body", endless("application/json", "[", QByteArray("{\"jsonrpc\":\"2.0\"},").repeated(16384))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer http;
        ScriptedServer script;
        script.install(http);
        script.instead = [&c](const Json&) { return c.answer; };
        auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))));
        // The handshake still gets its normal answer, because `instead` applies to later requests
        // only.
        sync(client->connect());
        // No value means still running, an empty string means success, other text is the failure.
        // It is shared because the coroutine may still write to it after a failed ASSERT has left
        // the test.
        auto failure = std::make_shared<std::optional<QString>>();
        // Everything comes in as a parameter because the coroutine's frame keeps copies of those,
        // while captures would vanish with the lambda object, which is gone before a long listing
        // ends.
        auto listing = [](std::shared_ptr<McpClient> client, std::shared_ptr<std::optional<QString>> out) -> QCoro::Task<void> {
            try {
                co_await client->listTools();
                *out = QString();
            } catch (const std::exception& e) {
                *out = QString::fromUtf8(e.what());
            }
        };
        // Started without waiting so that the limit of 60 seconds below applies; a plain sync()
        // has no such limit here.
        fireAndForget(listing(client, failure));
        ASSERT_TRUE(test::waitUntil([&] { return failure->has_value(); }, 60000)) << "the listing never ended";
        EXPECT_EQ(**failure, QStringLiteral("The MCP server's answer is larger than 64 MB; it was stopped"));
        // Counted on the server's side: reporting the failure is not enough, the connection must
        // really be dropped.
        EXPECT_TRUE(test::waitUntil([&] { return http.endlessAnswersCut() == 1; }, 30000)) << "the answer was aborted";
    }
}

// A server that hands out new cursors forever, each page full of tools, is listed to a bounded
// number of tools and pages.
TEST_F(McpClientTest, EndlessCursorPagesAreBounded) {
    LoopbackHttpServer http;
    ScriptedServer script;
    script.install(http);
    int pages = 0;
    script.instead = [&pages](const Json& message) {
        Json tools = Json::array();
        // Names go on from page to page (t0 to t49, then t50 to t99), so no tool repeats an
        // earlier one.
        for (int i = 0; i < 50; ++i) tools.push_back({{"name", "t" + std::to_string(pages * 50 + i)}});
        ++pages;
        return LoopbackHttpServer::Response::json(
            rpcResult(message, {{"tools", tools}, {"nextCursor", "page-" + std::to_string(pages)}}));
    };
    auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))));
    const QList<McpToolInfo> tools = sync(client->listTools());
    // The two numbers agree: 20 pages of 50 tools make 1000.
    EXPECT_EQ(tools.size(), 1000);
    EXPECT_EQ(pages, 20);
}

// A listing past its time limit is stopped: the request is aborted and the session ended, so a
// server that keeps streaming costs nothing more.
TEST_F(McpClientTest, AListingPastItsTimeIsAbortedAndClosed) {
    LoopbackHttpServer http;
    ScriptedServer script;
    script.install(http);
    // Lines that begin with a colon are comments in an event stream. Bytes keep coming but no
    // event ever does, so only a limit on the total time can end this.
    script.instead = [](const Json&) { return endless("text/event-stream", ": still working\n", ": still working\n"); };
    auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))));
    // Connected beforehand, so the 300 ms are spent on the listing alone.
    sync(client->connect());
    // nullopt stands for running out of time and differs from an empty list, which would mean a
    // server without tools.
    EXPECT_EQ(sync(client->listToolsWithin(300)), std::nullopt);
    EXPECT_TRUE(test::waitUntil([&] { return http.lastRequest().method == "DELETE"; }, 30000)) << "session ended";
    EXPECT_TRUE(test::waitUntil([&] { return http.endlessAnswersCut() == 1; }, 30000)) << "the stream was aborted";
    EXPECT_FALSE(client->isConnected());
}

// A large tool result is read (off the UI thread) and handed to the model cut to its limit, with a
// note of how much there was.
TEST_F(McpClientTest, ALargeToolResultReachesTheModelCutWithANote) {
    LoopbackHttpServer http;
    ScriptedServer script;
    script.install(http);
    // 3 MB is far below the 64 MB cap on answers, so it is read in full and only the later cut
    // applies.
    const std::string big(3 * 1024 * 1024, 'r');
    script.instead = [&big](const Json& message) {
        const Json content = Json::array({{{"type", "text"}, {"text", big}}});
        return LoopbackHttpServer::Response::json(rpcResult(message, {{"content", content}}));
    };
    auto client = McpClient::create(QStringLiteral("S"), QUrl(http.url(QStringLiteral("/mcp"))));
    const Json result = sync(client->callTool(QStringLiteral("big"), Json::object()));
    // callTool() returns the whole text; the cut is made in toolResultMap().
    ASSERT_EQ(jsonMember(result, "content")->at(0)["text"].get<std::string>().size(), big.size());
    const QString shown = jsonText(McpClient::toolResultMap(result), "result");
    // The 200 characters leave room for the note that follows the kept text.
    EXPECT_LT(shown.size(), McpClient::kMaxToolResultChars + 200);
    EXPECT_TRUE(shown.startsWith(QString(1000, u'r')));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("[The tool's result was too long and was cut: %1 characters, the first %2 kept]")
                                   .arg(big.size())
                                   .arg(McpClient::kMaxToolResultChars)))
        << shown.right(200).toStdString();
}
