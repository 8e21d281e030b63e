// The vendors' streamed answers as their servers send them (tests/ai/data/streams), replayed over
// loopback through every layer that reads them: the plain service, ChatService, the connection
// test and the agent (streamed and whole). Each recording goes out whole and cut at random places,
// as a network cuts it; every layer must end it the same way, with the same text.
#include "support/agent_wire.h"

#include "ai/agent/agent_service.h"
#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "ai/api_connection_test.h"
#include "ai/chat_service.h"
#include "prompt/think_tag_filter.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

#include <QFile>
#include <QRandomGenerator>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

// How one vendor's requests look, and what its model says in a turn after a tool round.
struct Vendor {
    const char* name;  // the folder of its recordings
    const char* spec;
    const char* basePath;
    const char* toolResultMarker;  // what a request that hands tool results back carries
    QByteArray (*followUp)(const QString&);
    const char* wholeAnswer;  // for the connection test's request that does not stream
    bool (*isStreamed)(const LoopbackHttpServer::Request&);
};

// Matches the raw body, so it depends on the client writing compact JSON with no space after the
// colon.
bool streamFlag(const LoopbackHttpServer::Request& r) { return r.body.contains("\"stream\":true"); }
// For Gemini the choice between streamed and whole shows in the method named in the request path,
// not in a body field.
bool streamPath(const LoopbackHttpServer::Request& r) { return r.target.contains("streamGenerateContent"); }

// The marker is also looked for in the raw body. It may occur only once a tool round has run, or
// the first request would get the follow-up turn in place of the recording.
const Vendor kOpenAIWire{"openai", "openai", "/v1", "\"role\":\"tool\"", &test::openAITextTurn,
                     R"({"choices":[{"message":{"role":"assistant","content":"Hello, I am Vorel."}}]})", &streamFlag};
const Vendor kClaudeWire{"claude", "claude", "/v1", "\"tool_result\"", &test::anthropicTextTurn,
                     R"({"content":[{"type":"text","text":"Hello, I am Vorel."}],"stop_reason":"end_turn"})",
                     &streamFlag};
const Vendor kGeminiWire{"gemini", "gemini", "/v1beta", "\"functionResponse\"", &test::geminiTextTurn,
                     R"({"candidates":[{"content":{"parts":[{"text":"Hello, I am Vorel."}]},"finishReason":"STOP"}]})",
                     &streamPath};

// A recorded answer and how every layer ends it.
struct WireCase {
    const char* file;
    QString shown;       // what reaches the person: the text that arrived, thinking between tags
    QString error;       // the failure every layer reports; empty for an answer
    QString agentShown;  // the agent's text when it differs: after a tool round its model says "Done."
    QStringList calls;   // the calls the agent runs: the name, a space and the arguments
};

// How one layer ended a stream: the text of its pieces and its first error.
struct Outcome {
    QString shown;
    QString error;
};

// Only the first error is kept, while text is collected to the end, even after an error. A layer
// that reads on past a bad chunk is thus compared with everything it showed.
Outcome outcomeOf(const std::vector<AIStreamEvent>& events) {
    Outcome out;
    for (const AIStreamEvent& e : events) {
        if (!e.isError())
            out.shown += e.chunk.content;
        else if (out.error.isEmpty())
            out.error = e.error;
    }
    return out;
}

// Gives a whole answer the same shape as a stream's, so both can be compared alike. An exception
// becomes the error and leaves the text empty, since no part of an answer comes back with it. The
// task is a parameter of a coroutine without captures, so it lives in the frame while the event
// loop runs.
Outcome wholeOutcome(QCoro::Task<AIChatResponse> task) {
    auto catching = [](QCoro::Task<AIChatResponse> t) -> QCoro::Task<Outcome> {
        try {
            const AIChatResponse answer = co_await std::move(t);
            co_return Outcome{answer.content, {}};
        } catch (const std::exception& e) {
            co_return Outcome{{}, QString::fromUtf8(e.what())};
        }
    };
    return QCoro::waitFor(catching(std::move(task)));
}

QByteArray recording(const Vendor& v, const char* file) {
    QFile f(QStringLiteral(AI_STREAMS_DIR "/%1/%2").arg(QLatin1String(v.name), QLatin1String(file)));
    // ASSERT_ macros need a void function, so a missing file is only noted as a failure here and
    // the run goes on with empty bytes.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    return f.readAll();
}

// The recording whole, then cut at random places into pieces of 1 to 24 bytes (a fixed seed per
// recording, so a failure comes back the same way).
QList<QList<QByteArray>> splits(const QByteArray& wire, quint32 seed) {
    QList<QList<QByteArray>> out{{wire}};
    QRandomGenerator random(seed);
    for (int n = 0; n < 3; ++n) {
        QList<QByteArray> pieces;
        for (qsizetype at = 0; at < wire.size();) {
            // The upper bound is exclusive, so sizes are 1 to 24. The last piece may be shorter:
            // with 30 bytes, draws of 24 and then 10 give pieces of 24 and 6, because mid stops at
            // the end.
            const int size = int(random.bounded(1, 25));
            pieces << wire.mid(at, size);
            at += size;
        }
        out << pieces;
    }
    return out;
}

// Holds the server and the state that its handler and the agent's tools share with the running
// check. Both capture the fixture: the handler reads pieces when a request comes in, so a new
// split takes effect without setting the handler again, and the tools append to calls, which has
// to be cleared before each agent run.
class RecordedStreamsTest : public test::AppTest {
protected:
    LoopbackHttpServer server;
    QList<QByteArray> pieces;  // the recording as the run in progress sends it
    QStringList calls;         // what the agent's tools were asked

    // The vendor is held by reference, so it has to outlive the handler; the ones passed in are
    // constants of this namespace.
    void serve(const Vendor& v) {
        server.setHandler([this, &v](const LoopbackHttpServer::Request& r) {
            if (!v.isStreamed(r)) return LoopbackHttpServer::Response::json(v.wholeAnswer);
            // Tested before the recording is sent. Otherwise the agent's second request would get
            // the same calls again, and it would go round until its limit instead of ending with
            // "Done."
            if (r.body.contains(v.toolResultMarker))
                return LoopbackHttpServer::Response::sse({v.followUp(QStringLiteral("Done."))});
            auto response = LoopbackHttpServer::Response::sse(pieces);
            // Pieces can be a single byte, so even a short pause after each would add up over a
            // recording.
            response.pauseMs = 0;
            return response;
        });
    }

    Json config(const Vendor& v) const {
        return ApiConnectionTest::testConfig(server.url(QLatin1String(v.basePath)), QStringLiteral("k-test"),
                                             QStringLiteral("m1"), QLatin1String(v.spec));
    }

    static AIChatRequest request() {
        AIChatRequest r;
        r.model = QStringLiteral("m1");
        r.messages << AIMessage{AIMessageRole::user, QStringLiteral("Hi"), std::nullopt};
        return r;
    }

    AgentTool tool(const QString& name) {
        AgentTool t;
        t.name = name;
        t.description = name;
        t.inputSchema = Json::parse(R"({"type":"object","properties":{"city":{"type":"string"},"zone":{"type":"string"}}})");
        t.handler = [this, name](Json arguments) -> QCoro::Task<Json> {
            // Written as the cases list it, for example get_weather {"city":"Paris"}, so name,
            // arguments and order are compared in one step.
            calls << name + QLatin1Char(' ') + dumpCompact(arguments);
            return []() -> QCoro::Task<Json> { co_return Json{{"ok", true}}; }();
        };
        return t;
    }

    std::unique_ptr<AgentService> agent(const Vendor& v) {
        return test::await(AgentService::fromConfigWithChat(
            config(v), AgentChatData{{tool(QStringLiteral("get_weather")), tool(QStringLiteral("get_time"))}}));
    }

    // Plays one recording in four splits to each layer and compares how it ended. Two differences
    // between layers are allowed for: the chat service and the connection test put a prefix before
    // the error, and the agent may show other text after a tool round.
    void check(const Vendor& v, const WireCase& c) {
        serve(v);
        const QByteArray wire = recording(v, c.file);
        // An empty agentShown means the agent's text is the same as the other layers'.
        const QString agentShown = c.agentShown.isEmpty() ? c.shown : c.agentShown;
        const QString chatError = c.error.isEmpty() ? QString() : QStringLiteral("Streaming the message failed: ") + c.error;
        int n = 0;
        for (const QList<QByteArray>& split : splits(wire, qHash(QByteArray(c.file)))) {
            SCOPED_TRACE(QStringLiteral("%1 in %2 pieces").arg(QLatin1String(c.file)).arg(split.size()).toStdString());
            pieces = split;
            ++n;

            auto service = AIServiceFactory::createChatService(config(v));
            AIStream plainStream = service->createChatCompletionStream(request());
            const Outcome plain = outcomeOf(test::drainNow(plainStream));
            EXPECT_EQ(plain.error, c.error) << "plain service";
            EXPECT_EQ(plain.shown, c.shown) << "plain service";

            ChatService chat;
            const Json messages = Json::array({Json{{"role", "user"}, {"content", "Hi"}}});
            AIStream sentences = chat.sendMessageStream(config(v), messages);
            const Outcome byChat = outcomeOf(test::drainNow(sentences));
            EXPECT_EQ(byChat.error, chatError) << "chat service";
            if (c.error.isEmpty()) EXPECT_EQ(byChat.shown, c.shown) << "chat service";

            const ApiTestResults tested = QCoro::waitFor(ApiConnectionTest::run(config(v)));
            EXPECT_EQ(tested.streamed.success, c.error.isEmpty()) << "connection test";
            EXPECT_EQ(tested.streamed.error, chatError) << "connection test";
            // The length is counted with the thinking taken out, so the expected text goes through
            // the same filter.
            if (c.error.isEmpty())
                EXPECT_EQ(tested.streamed.contentLength, ThinkTagFilter::filter(c.shown).size()) << "connection test";

            calls.clear();
            auto streaming = agent(v);
            AIStream agentStream = streaming->createChatCompletionStream(request());
            const Outcome byAgent = outcomeOf(test::drainNow(agentStream));
            EXPECT_EQ(byAgent.error, c.error) << "agent, streamed";
            // A failed answer has no tool round after it, so the agent then shows just the text
            // that had arrived.
            EXPECT_EQ(byAgent.shown, c.error.isEmpty() ? agentShown : c.shown) << "agent, streamed";
            EXPECT_EQ(calls, c.calls) << "agent, streamed";

            calls.clear();
            const Outcome whole = wholeOutcome(agent(v)->createChatCompletion(request()));
            EXPECT_EQ(whole.error, c.error) << "agent, whole";
            // On failure the whole call throws, so the partial text that the stream did show is
            // not expected here.
            EXPECT_EQ(whole.shown, c.error.isEmpty() ? agentShown : QString()) << "agent, whole";
            EXPECT_EQ(calls, c.calls) << "agent, whole";
        }
        // One whole and three random splits; the count fails the test if the loop ran fewer.
        EXPECT_EQ(n, 4);
    }
};

// A whole answer (not streamed) and what it comes to.
struct WholeCase {
    const Vendor* vendor;
    const char* file;
    QString text;
};

const QString kRefusal = QStringLiteral("The model refused to answer this request (stop reason: refusal)");
// Follows the server's message in the cases where an error body trails text already sent. With
// error_body_only.sse no text came, and the message stands alone.
const QString kCutOff = QStringLiteral(" (the answer was cut off)");

}  // namespace

TEST_F(RecordedStreamsTest, OpenAICompatibleStreamsEndAlikeEverywhere) {
    // An empty error marks an answer that ends well, even one with no text, as in
    // empty_content.sse. For tool_calls.sse the other layers end with empty text, while the agent
    // runs both calls in the listed order and shows the next turn's "Done."
    const WireCase cases[] = {
        {"reasoning_content.sse", "<think>用户用法语打招呼，我也用法语回答。</think>Bonjour ! Comment allez-vous ? 👋", {}},
        {"reasoning_field.sse",
         "<think>Counting the r's in strawberry: s-t-r-a-w-b-e-r-r-y gives three.</think>There are three r's.", {}},
        {"reasoning_cut_by_length.sse", "<think>First, list the primes below 100</think>", {}},
        {"keep_alive_crlf.sse", "The tide turns at six — ☾ tonight.", {}},
        {"usage_only.sse", "Four seasons.", {}},
        {"empty_content.sse", "", {}},
        {"tool_calls.sse", "", {}, "Done.", {R"(get_weather {"city":"Paris"})", R"(get_time {"zone":"CET"})"}},
        {"error_chunk.sse", "Hello", "Upstream overloaded"},
        {"trailing_error_body.sse", "Partial answer",
         "The server had an error while processing your request." + kCutOff},
        {"error_body_only.sse", "", "This model's maximum context length is 8192 tokens."},
        {"invalid_json.sse", "Hi there",
         R"(Unreadable chunk: {"id":"chatcmpl-9f2c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":" the)"},
    };
    for (const WireCase& c : cases) check(kOpenAIWire, c);
}

TEST_F(RecordedStreamsTest, ClaudeStreamsEndAlikeEverywhere) {
    // In tool_use.sse a blank line parts the text before the call from "Done."; tool_use_only.sse
    // has no text, so none is added. In invalid_json.sse the chunk with " wor" is lost but reading
    // goes on: "Hello" and "ld" make "Hellold", and the error still reports the chunk.
    const WireCase cases[] = {
        {"thinking.sse",
         "<think>The person asks for 27 × 453. 27 × 453 = 12,231 — checked twice ✓</think>27 × 453 = 12,231.", {}},
        {"crlf_ping.sse", "Lanterns on the water.", {}},
        {"empty_content.sse", "", {}},
        {"tool_use.sse", "Let me check the weather.", {}, "Let me check the weather.\n\nDone.",
         {R"(get_weather {"city":"Paris"})"}},
        {"tool_use_only.sse", "", {}, "Done.", {R"(get_time {"zone":"CET"})"}},
        {"refusal.sse", "I can help with", kRefusal},
        {"refusal_no_text.sse", "", kRefusal},
        {"error_event.sse", "Once upon", "overloaded_error: Overloaded"},
        {"trailing_error_body.sse", "The first half", "api_error: Internal server error" + kCutOff},
        {"invalid_json.sse", "Hellold",
         R"(Unreadable chunk: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" wor)"},
    };
    for (const WireCase& c : cases) check(kClaudeWire, c);
}

TEST_F(RecordedStreamsTest, GeminiStreamsEndAlikeEverywhere) {
    // Unlike with the other two vendors, an answer with no text and no call is an error here, as
    // empty_content.sse shows. In thought_then_call.sse "Done." follows the thinking with no blank
    // line, since no visible text came before it.
    const WireCase cases[] = {
        {"thoughts.sse",
         "<think>**Choosing an image**\n\nThe person wants a haiku about autumn.</think>Autumn moonlight—\na worm digs "
         "silently\ninto the chestnut. 🌰",
         {}},
        {"function_call.sse", "", {}, "Done.", {R"(get_weather {"city":"Paris"})"}},
        {"thought_then_call.sse", "<think>I need the time in Berlin first.</think>", {},
         "<think>I need the time in Berlin first.</think>Done.", {R"(get_time {"zone":"CET"})"}},
        {"safety.sse", "Here is how", "The generated content was blocked for safety"},
        {"recitation.sse", "It was the best of times, ", "The generated content was blocked as recitation"},
        {"recitation_no_content.sse", "", "The generated content was blocked as recitation"},
        {"prompt_blocked.sse", "", "Prompt was blocked: SAFETY"},
        {"trailing_error_body.sse", "First Second ",
         "INTERNAL: An internal error has occurred. Please retry or report in "
         "https://developers.generativeai.google/guide/troubleshooting" +
             kCutOff},
        {"error_chunk.sse", "The answer ", "UNAVAILABLE: The model is overloaded. Please try again later." + kCutOff},
        {"invalid_json.sse", "", R"(Unreadable chunk: {"candidates": [{"content": {"parts": [{"text": "Hel)"},
        {"empty_content.sse", "", "Empty response received"},
        {"malformed_content.sse", "", "Empty response received"},
    };
    for (const WireCase& c : cases) check(kGeminiWire, c);
}

// The same rules for answers that come whole: reasoning shows as thinking, and an answer that only
// asks for tool calls is an empty answer in every protocol, at the service, ChatService and the
// connection test.
TEST_F(RecordedStreamsTest, WholeAnswersEndAlikeEverywhere) {
    const WholeCase cases[] = {
        {&kOpenAIWire, "whole_reasoning_content.json", "<think>用户用法语打招呼。</think>Bonjour !"},
        {&kOpenAIWire, "whole_reasoning_field.json", "<think>s-t-r-a-w-b-e-r-r-y: three.</think>There are three r's."},
        {&kOpenAIWire, "whole_tool_calls.json", ""},
        {&kClaudeWire, "whole_tool_use.json", ""},
        {&kGeminiWire, "whole_function_call.json", ""},
    };
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray answer = recording(*c.vendor, c.file);
        // Set anew for each case: it refers to the loop's case and answer, which live only until
        // the end of this pass.
        server.setHandler([&](const LoopbackHttpServer::Request& r) {
            // The connection test also asks for a stream. It gets an empty turn, and only its
            // plain result is checked below.
            if (c.vendor->isStreamed(r)) return LoopbackHttpServer::Response::sse({c.vendor->followUp(QString())});
            return LoopbackHttpServer::Response::json(answer);
        });
        auto service = AIServiceFactory::createChatService(config(*c.vendor));
        EXPECT_EQ(wholeOutcome(service->createChatCompletion(request())).shown, c.text) << "plain service";
        ChatService chat;
        const Json messages = Json::array({Json{{"role", "user"}, {"content", "Hi"}}});
        EXPECT_EQ(test::await(chat.sendMessage(config(*c.vendor), messages)), c.text) << "chat service";
        const ApiTestResults tested = QCoro::waitFor(ApiConnectionTest::run(config(*c.vendor)));
        EXPECT_TRUE(tested.plain.success) << tested.plain.error.toStdString();
        EXPECT_EQ(tested.plain.contentLength, ThinkTagFilter::filter(c.text).size()) << "connection test";
    }
}
