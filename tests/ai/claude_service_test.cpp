#include "ai/claude_service.h"
#include "ai/ai_error.h"
#include "ai/claude_models.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class ClaudeServiceTest : public test::AppTest {
protected:
    LoopbackHttpServer server;
};

const QByteArray kStream =
    "event: message_start\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[],"
    "\"model\":\"claude-3-5-sonnet-20241022\",\"stop_reason\":null,\"usage\":{\"input_tokens\":25,\"output_tokens\":1}}}\n\n"
    "event: content_block_start\n"
    "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
    "event: ping\n"
    "data: {\"type\": \"ping\"}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"你好，\"}}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"世界😀\"}}\n\n"
    "event: content_block_stop\n"
    "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "event: message_delta\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\",\"stop_sequence\":null},\"usage\":{\"output_tokens\":15}}\n\n"
    "event: message_stop\n"
    "data: {\"type\":\"message_stop\"}\n\n";

}  // namespace

TEST_F(ClaudeServiceTest, RequestSendsEverySystemTextAsTheSystemFieldAndPictureBlocks) {
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(
            R"({"id":"msg_1","content":[{"type":"text","text":"Hi "},{"type":"tool_use","id":"t"},{"type":"text","text":"there"}],"usage":{"input_tokens":1,"output_tokens":2}})");
    });
    ClaudeService service("sk-ant-secret", server.url("/v1/"));
    AIChatRequest r;
    r.model = "CLAUDE-3.5-SONNET";
    r.messages << AIMessage{AIMessageRole::system, "You are Alice.", std::nullopt}
               << AIMessage{AIMessageRole::system, "", std::nullopt}
               << AIMessage{AIMessageRole::system, "The user is Bob.", std::nullopt}
               << AIMessage{AIMessageRole::user, "Look",
                            QStringList{"data:image/webp;base64,UklGRg==", "data:image/svg+xml;base64,PHN2Zz4=",
                                        "data:image/png;base64,AA,BB", "https://example.com/a.png"}}
               << AIMessage{AIMessageRole::assistant, "", std::nullopt}
               << AIMessage{AIMessageRole::assistant, "Seen", QStringList{"data:image/jpg;base64,/9j/"}};
    EXPECT_EQ(test::await(service.createChatCompletion(r)).content, "Hi there");
    const auto req = server.lastRequest();
    EXPECT_EQ(req.path(), "/v1/messages");
    EXPECT_EQ(req.header("x-api-key"), "sk-ant-secret");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_JSON_EQ(test::bodyOf(req.body), R"({
      "model": "claude-3-5-sonnet-20240620",
      "max_tokens": 1024,
      "system": "You are Alice.\n\nThe user is Bob.",
      "messages": [
        {"role": "user", "content": [
          {"type": "text", "text": "Look"},
          {"type": "image", "source": {"type": "base64", "media_type": "image/webp", "data": "UklGRg=="}},
          {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "PHN2Zz4="}}]},
        {"role": "assistant", "content": []},
        {"role": "assistant", "content": [
          {"type": "text", "text": "Seen"},
          {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "/9j/"}}]}],
      "stream": false})");
}

TEST_F(ClaudeServiceTest, BaseUrlsJoinTheMessagesPathOnce) {
    const std::pair<const char*, const char*> rows[] = {
        {"https://api.anthropic.com", "https://api.anthropic.com/v1/messages"},
        {"https://api.anthropic.com/v1", "https://api.anthropic.com/v1/messages"},
        {"https://proxy.example/v1///", "https://proxy.example/v1/messages"},
        {"https://proxy.example/anthropic/", "https://proxy.example/anthropic/v1/messages"},
    };
    for (const auto& [base, url] : rows) EXPECT_EQ(ClaudeService::messagesUrl(base), url) << base;
}

TEST_F(ClaudeServiceTest, ModelNamesAndOptions) {
    const std::pair<const char*, const char*> rows[] = {
        {"claude-3-haiku", "claude-3-haiku-20240307"},
        {"Claude-3-Opus", "claude-3-opus-20240229"},
        {"claude-3.5-sonnet-latest", "claude-3-5-sonnet-latest"},
        {"claude-3-5-sonnet-20240620", "claude-3-5-sonnet-20240620"},
        {"My-Custom-Model", "My-Custom-Model"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(ClaudeModels::getModel(in), out) << in;

    AIChatRequest r;
    r.model = "x";
    r.messages << AIMessage{AIMessageRole::user, "Hi", std::nullopt};
    r.temperature = 0.3;
    r.options = Json{{"max_tokens", 300}};
    const Json body = ClaudeService::buildRequestBody(r, true);
    EXPECT_EQ(body["max_tokens"], 300);
    EXPECT_EQ(body["temperature"], 0.3);
    EXPECT_FALSE(body.contains("system"));
    r.options = Json{{"max_tokens", "300"}};
    EXPECT_THROW((void)ClaudeService::buildRequestBody(r, false), AIError);
    ClaudeService service("k", server.url());
    AIStream failed = service.createChatCompletionStream(r);
    const auto events = test::drainNow(failed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].fatal);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ClaudeServiceTest, StreamMapsEveryEventAndAnErrorEventEndsIt) {
    for (int size : {5, 11, 300}) {
        SCOPED_TRACE(size);
        server.setHandler([&](const auto&) { return SSE_CUT(kStream, size); });
        ClaudeService service("k", server.url("/v1"));
        AIChatRequest r;
        r.model = "claude-3-5-sonnet-latest";
        r.messages << AIMessage{AIMessageRole::user, "Hi", std::nullopt};
        AIStream stream = service.createChatCompletionStream(r);
        EXPECT_EQ(test::describe(test::drainNow(stream)),
                  (QStringList{"", "", "", "你好，", "世界😀", "", "", "<DONE>"}));
        EXPECT_EQ(server.lastRequest().header("accept"), "text/event-stream");
    }
    const QByteArray withError =
        kStream.left(kStream.indexOf("event: content_block_stop")) +
        "event: error\ndata: {\"type\": \"error\", \"error\": {\"type\": \"overloaded_error\", \"message\": \"Overloaded\"}}\n\n";
    server.setHandler([&](const auto&) { return SSE_CUT(withError, 9); });
    ClaudeService service("k", server.url());
    AIChatRequest r;
    r.messages << AIMessage{AIMessageRole::user, "Hi", std::nullopt};
    AIStream stream = service.createChatCompletionStream(r);
    const auto events = test::drainNow(stream);
    EXPECT_EQ(test::describe(events), (QStringList{"", "", "", "你好，", "世界😀", "ERR:overloaded_error: Overloaded"}));
    EXPECT_TRUE(events.back().fatal) << "the server gave up: nothing after it is read";
}

// Reasoning is thinking, not answer; a refusal is an error, never an empty success.
TEST_F(ClaudeServiceTest, ThinkingIsWrappedAndARefusalFails) {
    const auto event = [](const char* json) { return QByteArray("event: x\ndata: ") + json + "\n\n"; };
    const QByteArray thinking =
        event(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Hmm"}})") +
        event(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":", yes."}})") +
        event(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})") +
        event(R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hi"}})") +
        event(R"({"type":"message_stop"})");
    const QByteArray refused =
        event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"I"}})") +
        event(R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})") + event(R"({"type":"message_stop"})");
    const QByteArray onlyThinking =
        event(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Hmm"}})") +
        event(R"({"type":"message_stop"})");
    const struct {
        const char* name;
        QByteArray wire;
        QString text;
        QString error;
    } rows[] = {
        {"thinking then answer", thinking, "<think>Hmm, yes.</think>Hi", {}},
        {"refusal", refused, "I", "The model refused to answer this request (stop reason: refusal)"},
        {"thinking only", onlyThinking, "<think>Hmm</think>", {}},
    };
    AIChatRequest r;
    r.messages << AIMessage{AIMessageRole::user, "Hi", std::nullopt};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.setHandler([&](const auto&) { return SSE_CUT(row.wire, 7); });
        ClaudeService service("k", server.url());
        AIStream stream = service.createChatCompletionStream(r);
        const auto events = test::drainNow(stream);
        EXPECT_EQ(test::joined(events), row.text);
        const bool failed = !events.empty() && events.back().isError();
        EXPECT_EQ(failed ? events.back().error : QString(), row.error);
    }

    ClaudeService service("k", server.url());
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(
            R"({"content":[{"type":"thinking","thinking":"Hmm","signature":"s"},{"type":"text","text":"Hi"}],"stop_reason":"end_turn"})");
    });
    EXPECT_EQ(test::await(service.createChatCompletion(r)).content, "<think>Hmm</think>Hi");
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(R"({"content":[{"type":"text","text":""}],"stop_reason":"refusal"})");
    });
    EXPECT_EQ(test::failureOf(service.createChatCompletion(r)),
              "The model refused to answer this request (stop reason: refusal)");
}

TEST_F(ClaudeServiceTest, RefusesImagesWithoutTrafficAndListsItsModels) {
    ClaudeService service("k", server.url());
    try {
        (void)test::await(service.createImage("a cat", std::nullopt));
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_EQ(e.message(), "Image generation is not supported by Claude service");
    }
    const QStringList models = test::await(service.getModelList());
    EXPECT_EQ(models.size(), 15);
    EXPECT_EQ(models[1], "claude-3-7-sonnet-latest");
    EXPECT_EQ(models[11], "claude-3-7-sonnet-latest");
    EXPECT_TRUE(server.requests().isEmpty());
    server.setHandler([](const auto&) { return LoopbackHttpServer::Response::json(R"({"content":[]})"); });
    AIChatRequest r;
    r.messages << AIMessage{AIMessageRole::user, "Hi", std::nullopt};
    EXPECT_THROW((void)test::await(service.createChatCompletion(r)), AIError);
}
