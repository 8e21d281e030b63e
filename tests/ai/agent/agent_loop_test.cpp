/*
 * Runs the agent's tool loop end to end against a loopback HTTP server that plays the model's
 * provider. A test sets a handler with scripted wire bytes, builds an AgentService whose base URL
 * is that server, and reads the answer as a stream or as a whole. Tool counters and the recorded
 * request bodies then show what ran and what was sent back. Handlers that change their answer go
 * by the number of recorded requests, which already includes the one being answered.
 */
#include "support/agent_wire.h"

#include "ai/agent/agent_service.h"
#include "ai/gemini_service.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

using CallTurn = QByteArray (*)(const QString&, const QString&, const QString&, const Json&);
using TextTurn = QByteArray (*)(const QString&);

// What differs between the three wire formats, so that one test body can run against each of them.
struct Protocol {
    const char* spec;
    const char* basePath;
    CallTurn callTurn;
    TextTurn textTurn;
};

const Protocol kOpenAI{"openai", "/v1", &test::openAICallTurn, &test::openAITextTurn};
const Protocol kAnthropic{"claude", "/v1", &test::anthropicCallTurn, &test::anthropicTextTurn};
const Protocol kGemini{"gemini", "/v1beta", &test::geminiCallTurn, &test::geminiTextTurn};

const Json kArguments{{"operation", "multiply"}, {"a", 15}, {"b", 27}};

// A calculator that counts its calls; its schema has what one protocol refuses.
struct CountingTool {
    int calls = 0;
    Json lastArguments;
    // The handler keeps a pointer to this object, so a CountingTool has to stay in place and
    // outlive the agent; the tests declare it before the agent, which is then destroyed first.
    AgentTool tool(const QString& name = QStringLiteral("calculator")) {
        AgentTool t;
        t.name = name;
        t.description = QStringLiteral("Multiplies");
        // The uri and date formats and the object with no properties are what the Gemini branch
        // expects to be gone from the request. Listing options under required as well shows that
        // dropping a property also drops its name there.
        t.inputSchema = Json::parse(R"({"type":"object","properties":{
            "operation":{"type":"string","enum":["multiply"],"description":"op"},
            "a":{"type":"number"},"b":{"type":"number"},
            "source":{"type":"string","format":"uri"},"when":{"type":"string","format":"date"},
            "options":{"type":"object","properties":{}}},"required":["operation","a","options"]})");
        // Counting happens in a plain lambda, and the awaitable work is an inner coroutine without
        // captures. A coroutine lambda reads its captures from the lambda object, which may be
        // gone when it resumes, while parameters taken by value live in the coroutine frame.
        t.handler = [this](Json arguments) -> QCoro::Task<Json> {
            ++calls;
            lastArguments = arguments;
            return [](Json args) -> QCoro::Task<Json> {
                // A missing operand counts as 0.0. Reading both as doubles makes 15 * 27 come out
                // as 405.0, which is why the expected results are written with a decimal point.
                co_return Json{{"result", args.value("a", 0.0) * args.value("b", 0.0)}, {"success", true}};
            }(std::move(arguments));
        };
        return t;
    }
};

std::unique_ptr<AgentService> agentFor(const Protocol& p, const LoopbackHttpServer& server, AgentToolList tools,
                                       const QString& key = QStringLiteral("k-test")) {
    const Json config{{"apiSpec", p.spec},
                      {"apiKey", toStd(key)},
                      {"apiBaseUrl", toStd(server.url(QString::fromLatin1(p.basePath)))},
                      {"chatModel", "m1"}};
    return test::await(AgentService::fromConfigWithChat(config, AgentChatData{std::move(tools)}));
}

AIChatRequest calculateRequest() {
    AIChatRequest request;
    request.model = QStringLiteral("not-used");
    request.temperature = 1.5;
    request.messages = {AIMessage{AIMessageRole::system, QStringLiteral("S"), std::nullopt},
                        AIMessage{AIMessageRole::user, QStringLiteral("Calculate 15 * 27"), std::nullopt}};
    return request;
}

// The first request answers with a text and a call, every later one with the final text; both are
// cut into small pieces, so boundaries fall inside JSON and inside multi-byte characters.
void scriptCallThenAnswer(LoopbackHttpServer& server, const Protocol& p) {
    server.setHandler([&server, p](const LoopbackHttpServer::Request&) {
        if (server.requests().size() == 1)
            return SSE_CUT(p.callTurn(QStringLiteral("Let me compute ✓."), QStringLiteral("call_abc"),
                                      QStringLiteral("calculator"), kArguments),
                           7);
        return SSE_CUT(p.textTurn(QStringLiteral("15 × 27 = 405")), 5);
    });
}

// The agent puts a blank line between the text of the first round and the text of the next one.
const QString kAnswer = QStringLiteral("Let me compute ✓.\n\n15 × 27 = 405");

class AgentLoopTest : public test::AppTest {};

}  // namespace

TEST_F(AgentLoopTest, EachProtocolRunsTheCallOnceAndHandsItsResultBack) {
    for (const Protocol* p : {&kOpenAI, &kAnthropic, &kGemini}) {
        SCOPED_TRACE(p->spec);
        LoopbackHttpServer server;
        scriptCallThenAnswer(server, *p);
        CountingTool calculator;
        auto agent = agentFor(*p, server, {calculator.tool()});

        AIStream stream = agent->createChatCompletionStream(calculateRequest());
        const auto events = test::drainNow(stream);
        EXPECT_EQ(test::joined(events), kAnswer);
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(events.back().chunk.done);
        for (const auto& e : events) EXPECT_FALSE(e.isError()) << e.error.toStdString();
        EXPECT_EQ(calculator.calls, 1);
        EXPECT_EQ(calculator.lastArguments, kArguments);
        ASSERT_EQ(server.requests().size(), 2);

        const Json first = test::bodyOf(server.requests()[0].body);
        const Json second = test::bodyOf(server.requests()[1].body);
        // OpenAI and Anthropic take a tool result as text, so it is compared as compact JSON with
        // its keys in order; Gemini takes the object itself.
        const std::string result = R"({"result":405.0,"success":true})";
        if (p == &kOpenAI) {
            EXPECT_EQ(server.requests()[0].path(), "/v1/chat/completions");
            EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer k-test");
            EXPECT_EQ(first["model"], "m1") << "the configured model, not the request's";
            EXPECT_FALSE(first.contains("temperature"));
            EXPECT_EQ(first["tools"][0]["function"]["name"], "calculator");
            const Json& messages = second["messages"];
            ASSERT_EQ(messages.size(), 4u);
            EXPECT_EQ(messages[0], Json({{"role", "system"}, {"content", "S"}}));
            EXPECT_EQ(messages[2]["content"], "Let me compute ✓.");
            EXPECT_EQ(messages[2]["tool_calls"][0]["id"], "call_abc");
            // Arguments travel as a string of JSON in this format, so they are parsed first and
            // compared by value, not by spacing or key order.
            EXPECT_EQ(Json::parse(messages[2]["tool_calls"][0]["function"]["arguments"].get<std::string>()),
                      kArguments);
            EXPECT_EQ(messages[3], Json({{"role", "tool"}, {"tool_call_id", "call_abc"}, {"content", result}}));
        } else if (p == &kAnthropic) {
            EXPECT_EQ(server.requests()[0].path(), "/v1/messages");
            EXPECT_EQ(server.requests()[0].header("x-api-key"), "k-test");
            EXPECT_EQ(first["system"], "S");
            EXPECT_FALSE(first.contains("temperature"));
            EXPECT_EQ(first["tools"][0]["input_schema"]["properties"]["source"]["format"], "uri");
            const Json& messages = second["messages"];
            // The system prompt has its own top-level field, so only the user, the assistant's
            // turn and the tool result are left. In the assistant's content the text is item 0 and
            // the call item 1.
            ASSERT_EQ(messages.size(), 3u);
            EXPECT_EQ(messages[1]["content"][1],
                      Json({{"type", "tool_use"}, {"id", "call_abc"}, {"name", "calculator"}, {"input", kArguments}}));
            EXPECT_EQ(
                messages[2],
                Json({{"role", "user"},
                      {"content",
                       Json::array({{{"type", "tool_result"}, {"tool_use_id", "call_abc"}, {"content", result}}})}}));
        } else {
            EXPECT_EQ(server.requests()[0].path(), "/v1beta/models/m1:streamGenerateContent");
            EXPECT_EQ(server.requests()[0].header("x-goog-api-key"), "k-test");
            EXPECT_EQ(first["systemInstruction"]["parts"][0]["text"], "S");
            EXPECT_EQ(first["safetySettings"], GeminiService::safetySettings());
            const Json& parameters = first["tools"][0]["functionDeclarations"][0]["parameters"];
            // Searching the dumped schema finds the word at any depth, so both the uri and the
            // date format must be gone.
            EXPECT_EQ(QString::fromStdString(parameters.dump()).indexOf("format"), -1) << parameters.dump();
            EXPECT_FALSE(parameters["properties"].contains("options")) << "an object without properties is refused";
            // The tool lists operation, a and options; the last goes with its property.
            EXPECT_EQ(parameters["required"], Json::array({"operation", "a"}));
            const Json& contents = second["contents"];
            ASSERT_EQ(contents.size(), 3u);
            EXPECT_EQ(contents[1]["parts"][1]["thoughtSignature"], "c2lnbmF0dXJl") << "the call goes back as received";
            EXPECT_EQ(contents[2]["parts"][0]["functionResponse"],
                      Json({{"name", "calculator"}, {"response", {{"result", 405.0}, {"success", true}}}}));
        }

        // The whole answer is the stream's text.
        server.clearRequests();
        // With the record cleared the script starts again at the call turn, and the same agent
        // runs it a second time.
        calculator.calls = 0;
        EXPECT_EQ(test::await(agent->createChatCompletion(calculateRequest())).content, kAnswer);
        EXPECT_EQ(calculator.calls, 1);
    }
}

// One model turn asks for four calls, of which one succeeds and three fail in different ways. Each
// failure has to become a tool result with an error field, so that the loop goes on and the model
// can still answer "done".
TEST_F(AgentLoopTest, ToolNamesAreMappedAndBadCallsAnswerErrorsToTheModel) {
    LoopbackHttpServer server;
    CountingTool dotted, first, second;
    AgentTool throwing;
    throwing.name = QStringLiteral("boom");
    throwing.handler = [](Json) -> QCoro::Task<Json> {
        return []() -> QCoro::Task<Json> {
            throw std::runtime_error("kaboom");
            // Never reached, but its presence makes this lambda a coroutine. The exception is
            // therefore kept in the task and thrown when that is awaited; without this line the
            // call to the handler itself would throw.
            co_return Json();
        }();
    };
    server.setHandler([&server](const LoopbackHttpServer::Request&) {
        if (server.requests().size() > 1) return SSE_CUT(test::openAITextTurn(QStringLiteral("done")), 9);
        auto call = [](int index, const char* id, const char* name, const char* arguments) {
            return test::sseData(
                {{"choices",
                  Json::array({{{"index", 0},
                                {"delta",
                                 {{"tool_calls",
                                   Json::array({{{"index", index},
                                                 {"id", id},
                                                 {"function", {{"name", name}, {"arguments", arguments}}}}})}}}}})}});
        };
        // In order: a name that was mapped, a name no tool has, arguments that do not parse, and a
        // tool that throws. The last call sends empty arguments and still reaches its handler, so
        // empty text is not treated as bad JSON.
        const QByteArray wire = call(0, "c0", "my_tool", R"({"a":2,"b":3})") + call(1, "c1", "nope", "{}") +
                                call(2, "c2", "calc", "not json") + call(3, "c3", "boom", "") + "data: [DONE]\n\n";
        return SSE_CUT(wire, 11);
    });
    auto agent = agentFor(kOpenAI, server, {dotted.tool("my.tool"), first.tool("calc"), second.tool("calc"), throwing});
    EXPECT_EQ(test::await(agent->createChatCompletion(calculateRequest())).content, "done");

    const Json firstBody = test::bodyOf(server.requests()[0].body);
    Json names = Json::array();
    for (const Json& t : firstBody["tools"]) names.push_back(t["function"]["name"]);
    EXPECT_EQ(names, Json::array({"my_tool", "calc", "boom"})) << "the second tool named calc is left out";
    EXPECT_EQ(dotted.calls, 1) << "the mapped name reaches its tool";
    EXPECT_EQ(first.calls + second.calls, 0) << "arguments that are not JSON never reach a handler";
    const Json secondBody = test::bodyOf(server.requests()[1].body);
    Json results = Json::array();
    for (const Json& m : secondBody["messages"])
        if (m["role"] == "tool") results.push_back(Json::parse(m["content"].get<std::string>()));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]["result"], 6.0);
    EXPECT_EQ(results[1], Json({{"error", "Unknown tool: nope"}}));
    EXPECT_TRUE(
        QString::fromStdString(results[2]["error"].get<std::string>()).startsWith("Invalid arguments for calc"));
    EXPECT_EQ(results[3], Json({{"error", "kaboom"}}));
}

TEST_F(AgentLoopTest, BusyAnswersAreTriedAgainBeforeAnyText) {
    struct Row {
        const Protocol* protocol;
        int busyStatus;
        int busyAnswers;
        bool succeeds;
    };
    // The busy count decides how many retries a row needs: 1 and 2 must fit within
    // Agent::kMaxRetries, and 4 must outlast the first try and all retries. The table therefore
    // holds for a limit of 2 or 3.
    const Row rows[] = {{&kOpenAI, 429, 1, true}, {&kAnthropic, 529, 2, true}, {&kOpenAI, 429, 4, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.busyAnswers);
        LoopbackHttpServer server;
        server.setHandler([&server, row](const LoopbackHttpServer::Request&) {
            if (server.requests().size() <= row.busyAnswers) {
                auto busy = LoopbackHttpServer::Response::json(R"({"error":{"message":"slow down"}})", row.busyStatus);
                // Zero seconds tells the client that it may retry at once, which keeps the test
                // short.
                busy.headers << qMakePair(QByteArray("Retry-After"), QByteArray("0"));
                return busy;
            }
            return SSE_CUT(row.protocol->textTurn(QStringLiteral("fine")), 6);
        });
        auto agent = agentFor(*row.protocol, server, {});
        AIStream stream = agent->createChatCompletionStream(calculateRequest());
        const QStringList seen = test::describe(test::drainNow(stream));
        if (row.succeeds) {
            EXPECT_EQ(seen, QStringList({"fine", "<DONE>"})) << "no text twice";
            EXPECT_EQ(server.requests().size(), row.busyAnswers + 1);
        } else {
            ASSERT_EQ(seen.size(), 1);
            EXPECT_EQ(seen[0], "ERR:HTTP 429: slow down");
            EXPECT_EQ(server.requests().size(), 1 + Agent::kMaxRetries);
        }
    }
}

// Every answer asks for the tool again and carries no text, so nothing but the limit ends the
// loop. The call in the eleventh answer is not run: ten rounds give ten tool runs but eleven
// requests, and the stream holds only the error.
TEST_F(AgentLoopTest, AModelThatKeepsCallingStopsAfterTenRounds) {
    LoopbackHttpServer server;
    server.setHandler([](const LoopbackHttpServer::Request&) {
        return SSE_CUT(test::openAICallTurn({}, QStringLiteral("c"), QStringLiteral("calculator"), kArguments), 40);
    });
    CountingTool calculator;
    auto agent = agentFor(kOpenAI, server, {calculator.tool()});
    AIStream stream = agent->createChatCompletionStream(calculateRequest());
    EXPECT_EQ(test::describe(test::drainNow(stream)), QStringList({"ERR:Agent stopped after 10 tool rounds"}));
    EXPECT_EQ(calculator.calls, Agent::kMaxToolRounds);
    EXPECT_EQ(server.requests().size(), Agent::kMaxToolRounds + 1);
}

TEST_F(AgentLoopTest, CancellingDisconnectsAndSendsNoDonePiece) {
    LoopbackHttpServer server;
    server.setHandler([](const LoopbackHttpServer::Request&) {
        auto r = LoopbackHttpServer::Response::sse(
            {test::sseData({{"choices", Json::array({{{"index", 0}, {"delta", {{"content", "first"}}}}})}}),
             test::openAITextTurn(QStringLiteral("late"))});
        // The pause keeps the answer unfinished while the test cancels, so "late" is text that
        // must not arrive.
        r.pauseMs = 4000;
        return r;
    });
    auto agent = agentFor(kOpenAI, server, {});
    AIStream stream = agent->createChatCompletionStream(calculateRequest());
    const auto first = QCoro::waitFor(stream.next());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk.content, "first");
    stream.cancel();
    // The server learns of the disconnect through the event loop, so this waits for it instead of
    // looking once.
    EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; })) << "the request was aborted";
    EXPECT_FALSE(QCoro::waitFor(stream.next())) << "nothing after a cancel, no done piece";
}
