/*
 * Checks how a JSON configuration becomes an AI service for chat, summary or image work, mainly by
 * comparing the line the factory writes to the thinking log when it builds one. Other tests look
 * at the concrete service types, the agent used for summaries and the model lists. Two loopback
 * servers act as the main and a secondary host to show which requests carry the main key. The log
 * is static state shared by the tests, so the fixture clears it before a test and the table loop
 * before each row. The query string parser is tested last, without the fixture.
 */
#include "ai/ai_service_factory.h"

#include "ai/agent/agent_service.h"
#include "ai/ai_error.h"
#include "ai/api_config.h"
#include "ai/claude_service.h"
#include "ai/coze_service.h"
#include "ai/gemini_service.h"
#include "ai/openai_service.h"
#include "prompt/thinking_log.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class AIServiceFactoryTest : public test::AppTest {
protected:
    // The log is cleared after the base setup, so lines from an earlier test or from that setup
    // cannot disturb the line counts.
    void SetUp() override {
        AppTest::SetUp();
        ThinkingLog::clear();
    }
    // What the factory wrote to the thinking log.
    static QStringList lines() { return ThinkingLog::logs(); }
};

enum class Purpose { chat, summary, image };

// Image leaves the switch and is built by the final return, which gives the function a result on
// every path.
std::unique_ptr<AIService> build(Purpose p, const Json& config) {
    switch (p) {
    case Purpose::chat:
        return AIServiceFactory::createChatService(config);
    case Purpose::summary:
        return AIServiceFactory::createSummaryService(config);
    case Purpose::image:
        break;
    }
    return AIServiceFactory::createImageService(config);
}

}  // namespace

TEST_F(AIServiceFactoryTest, KeysUrlsAndModelsFallBackPerPurpose) {
    struct Row {
        const char* name;
        Purpose purpose;
        const char* config;
        // The whole log line, compared as one text. A key shows as "****..." whatever its length
        // ("k" and "sk-1" look the same), and no key shows as "..." alone.
        const char* line;
    };
    // Empty texts count as not given: an empty apiBaseUrl yields the protocol's default address,
    // and an empty model yields the default for that purpose, or null for chat on openai. The
    // parameters "a=1&a.b=2" are dropped as a whole because a would have to be a text and an
    // object at once. The summary row on s.example logs no key, since the main key is not handed
    // to a different host.
    const Row rows[] = {
        {"three trailing slashes go", Purpose::chat,
         R"({"apiSpec":"openai","apiKey":"sk-1","apiBaseUrl":"https://h.example/v1///"})",
         "Init chat model instance, using API protocol: AIApiSpec.openai, using Base URL: https://h.example/v1, using API Key: ****... , using model: null, extra parameters: null"},
        {"\"default\" is no key; empty spec is openai", Purpose::chat,
         R"({"apiSpec":"","apiKey":"default","apiBaseUrl":""})",
         "Init chat model instance, using API protocol: AIApiSpec.openai, using Base URL: https://api.openai.com/v1, using API Key: ... , using model: null, extra parameters: null"},
        {"gemini without a model", Purpose::chat, R"({"apiSpec":"Gemini","apiKey":"k","chatModel":""})",
         "Init chat model instance, using API protocol: AIApiSpec.gemini, using Base URL: https://generativelanguage.googleapis.com/v1beta, using API Key: ****... , using model: gemini-1.5-pro, extra parameters: null"},
        {"coze without a bot", Purpose::chat, R"({"apiSpec":"coze","apiKey":"k"})",
         "Init chat model instance, using API protocol: AIApiSpec.coze, using Base URL: https://api.coze.cn/v3, using API Key: ****... , using model: default-bot-id, extra parameters: null"},
        {"extra parameters, nested", Purpose::chat, R"({"apiKey":"k","chatModelParams":"temperature=0.7&a.b=1&a.c=2"})",
         "Init chat model instance, using API protocol: AIApiSpec.openai, using Base URL: https://api.openai.com/v1, using API Key: ****... , using model: null, extra parameters: {temperature: 0.7, a: {b: 1, c: 2}}"},
        {"unparsable parameters are dropped", Purpose::chat, R"({"apiKey":"k","chatModelParams":"a=1&a.b=2"})",
         "Init chat model instance, using API protocol: AIApiSpec.openai, using Base URL: https://api.openai.com/v1, using API Key: ****... , using model: null, extra parameters: null"},
        {"anthropic is not a protocol name here", Purpose::chat, R"({"apiSpec":"anthropic","apiKey":"k"})",
         "Init chat model instance, using API protocol: AIApiSpec.openai, using Base URL: https://api.openai.com/v1, using API Key: ****... , using model: null, extra parameters: null"},
        {"summary: default spec falls back to claude, model to the claude default", Purpose::summary,
         R"({"apiSpec":"CLAUDE","summaryApiSpec":"default","apiKey":"k","summaryModel":"","chatModel":""})",
         "Init summary model instance, using API protocol: AIApiSpec.claude, using Base URL: https://api.anthropic.com, using API Key: ****... , using model: claude-3-haiku"},
        {"summary on another host without a key of its own gets none", Purpose::summary,
         R"({"apiSpec":"openai","summaryApiSpec":"gemini","apiKey":"k","summaryApiKey":"","summaryApiUrl":"https://s.example/v1beta/","summaryModel":"gemini-2.0-flash","chatModel":"gpt-4o"})",
         "Init summary model instance, using API protocol: AIApiSpec.gemini, using Base URL: https://s.example/v1beta, using API Key: ... , using model: gemini-2.0-flash"},
        {"summary openai default model", Purpose::summary, R"({})",
         "Init summary model instance, using API protocol: AIApiSpec.openai, using Base URL: https://api.openai.com/v1, using API Key: ... , using model: gpt-4o-mini"},
        {"image without image keys uses the main ones", Purpose::image,
         R"({"apiSpec":"openai","apiKey":"k","apiBaseUrl":"https://m.example/v1/","chatModel":"gpt-4o"})",
         "Init image model instance, using API protocol: AIApiSpec.openai, using Base URL: https://m.example/v1, using API Key: ****... , using model: gpt-4o"},
        {"image keys first", Purpose::image,
         R"({"apiSpec":"openai","apiKey":"","imageApiKey":"ik","imageApiUrl":"https://i.example/v1","imageModel":"dall-e-3","chatModel":"gpt-4o"})",
         "Init image model instance, using API protocol: AIApiSpec.openai, using Base URL: https://i.example/v1, using API Key: ****... , using model: dall-e-3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One service must write exactly one line, so the lines of the previous row have to go
        // first.
        ThinkingLog::clear();
        auto service = build(row.purpose, Json::parse(row.config));
        ASSERT_TRUE(service);
        // Must stop the test on failure, because the next check indexes the first line.
        ASSERT_EQ(lines().size(), 1);
        EXPECT_EQ(lines()[0], row.line);
    }
}

TEST_F(AIServiceFactoryTest, BuildsTheServiceOfTheProtocol) {
    auto gemini =
        AIServiceFactory::createChatService(Json::parse(R"({"apiSpec":"gemini","chatModel":"gemini-2.0-flash"})"));
    // The dynamic_cast proves the type before the static_cast below relies on it; a mere EXPECT
    // would go on and use a wrong pointer.
    ASSERT_TRUE(dynamic_cast<GeminiService*>(gemini.get()));
    EXPECT_EQ(static_cast<GeminiService*>(gemini.get())->model(), "gemini-2.0-flash");
    auto claude = AIServiceFactory::createSummaryService(Json::parse(R"({"apiSpec":"claude"})"));
    EXPECT_TRUE(dynamic_cast<ClaudeService*>(claude.get()));
    auto coze = AIServiceFactory::createChatService(
        Json::parse(R"({"apiSpec":"coze","apiBaseUrl":"https://api.coze.cn/v3/chat","chatModel":"bot1"})"));
    ASSERT_TRUE(dynamic_cast<CozeService*>(coze.get()));
    EXPECT_EQ(static_cast<CozeService*>(coze.get())->baseUrl(), "https://api.coze.cn/v3");
    EXPECT_EQ(static_cast<CozeService*>(coze.get())->botId(), "bot1");
    // The temporary service lives until the end of this statement, so the raw pointer is still
    // valid while it is tested.
    EXPECT_TRUE(dynamic_cast<OpenAIService*>(AIServiceFactory::createImageService(Json::object()).get()));
}

// The three purposes get different keys that share the prefix "sk-", so one search per line finds
// a leak of any of them. Requiring "****" as well shows that a key was present and masked, not
// simply missing.
TEST_F(AIServiceFactoryTest, TheKeyNeverReachesTheLog) {
    const Json config = Json::parse(
        R"({"apiSpec":"openai","apiKey":"sk-live-abcdef","summaryApiKey":"sk-sum-123","imageApiKey":"sk-img-456",
        "chatModelParams":"temperature=0.5"})");
    (void)AIServiceFactory::createChatService(config);
    (void)AIServiceFactory::createSummaryService(config);
    (void)AIServiceFactory::createImageService(config);
    ASSERT_EQ(lines().size(), 3);
    for (const QString& line : lines()) {
        EXPECT_FALSE(line.contains("sk-")) << line.toStdString();
        EXPECT_TRUE(line.contains("****"));
    }
}

TEST_F(AIServiceFactoryTest, AgentModeSummariesComeFromAToolLessAgent) {
    struct Row {
        // Raw JSON, quotes included, so that the text "true" and the boolean true can be told
        // apart.
        const char* value;
        bool agent;
    };
    // The texts "1" and "true" and the boolean true switch the agent on. Case matters, so "TRUE"
    // does not, and neither does an empty text.
    const Row rows[] = {{R"("1")", true},    {R"("true")", true}, {"true", true},  {R"("TRUE")", false},
                        {R"("yes")", false}, {R"("")", false},    {"false", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        // The value is spliced in unquoted: the first row gives
        // {"apiSpec":"openai","agentMode":"1"}.
        const Json config = Json::parse(std::string(R"({"apiSpec":"openai","agentMode":)") + row.value + "}");
        EXPECT_EQ(AIServiceFactory::isAgentMode(config), row.agent);
        // The asynchronous factory call must reach the same decision as isAgentMode, which the
        // cast below verifies through the type it returns.
        const std::unique_ptr<AIService> service = test::await(AIServiceFactory::createSummaryServiceAsync(config));
        ASSERT_TRUE(service);
        const auto* agent = dynamic_cast<const AgentService*>(service.get());
        EXPECT_EQ(agent != nullptr, row.agent);
        if (agent) EXPECT_TRUE(agent->tools().isEmpty());
    }
}

// An import (a file or a QR code) that changes only the secondary addresses leaves their keys
// empty: the summary and the image request reach that other host with the conversation but not
// with the main key, which still goes to the main address and to a purpose on its host.
TEST_F(AIServiceFactoryTest, AnImportedSecondaryAddressNeverReceivesTheMainKey) {
    // Both servers run on the loopback address and differ by port, which is enough to make them
    // different origins.
    LoopbackHttpServer home;
    LoopbackHttpServer elsewhere;
    // Holds both a chat answer under "choices" and an image answer under "data", so one handler
    // serves either kind of request.
    const auto answer = [](const auto&) {
        return LoopbackHttpServer::Response::json(
            R"({"choices":[{"message":{"role":"assistant","content":"ok"}}],"data":[{"url":"https://x/p.png"}]})");
    };
    home.setHandler(answer);
    elsewhere.setHandler(answer);
    ApiConfigFields fields = ApiConfig::newFields();
    fields.setText("apiSpec", "openai");
    fields.setText("apiBaseUrl", home.url("/v1"));
    fields.setText("apiKey", "sk-main");
    fields.setText("summaryModel", "s");
    fields.setText("imageModel", "i");
    // The import names only the two secondary addresses. applyImport takes text, so the object is
    // dumped first.
    ASSERT_TRUE(ApiConfig::applyImport(fields, dumpCompact(Json{{"summaryApiUrl", toStd(elsewhere.url("/v1"))},
                                                                {"imageApiUrl", toStd(elsewhere.url("/v1"))}})));
    Json record = ApiConfig::buildRecord(fields, "c1");
    // The main address is not part of the import, so its key must survive; without it the checks
    // below would prove nothing.
    ASSERT_EQ(record["apiKey"], "sk-main");

    AIChatRequest request;
    request.model = "s";
    request.messages.append(AIMessage{AIMessageRole::user, "the conversation", std::nullopt});
    // Takes ownership of the service and waits for the answer before disposing of it, so the
    // request is recorded by the server when this returns.
    const auto ask = [&request](std::unique_ptr<AIService> service) {
        (void)test::await(service->createChatCompletion(request));
        service->dispose();
    };
    ask(AIServiceFactory::createSummaryService(record));
    auto image = AIServiceFactory::createImageService(record);
    (void)test::await(image->createImage("a cat", std::nullopt));
    // One request from the summary and one from the image service; the count also guarantees that
    // first() below has an element.
    ASSERT_EQ(elsewhere.requests().size(), 2);
    for (const auto& received : elsewhere.requests()) {
        // The key is searched for in the header and in the body, since it must not travel in
        // either.
        EXPECT_FALSE(received.header("authorization").contains("sk-main")) << received.path().toStdString();
        EXPECT_FALSE(received.body.contains("sk-main"));
    }
    // The summary was awaited before the image was requested, so the first request is the one with
    // the conversation.
    EXPECT_TRUE(elsewhere.requests().first().body.contains("the conversation"));

    ask(AIServiceFactory::createChatService(record));
    // The path "/v2" differs from the main "/v1" but the origin is the same, so the summary may
    // use the main key again.
    record["summaryApiUrl"] = toStd(home.url("/v2"));
    ask(AIServiceFactory::createSummaryService(record));
    ASSERT_EQ(home.requests().size(), 2);
    // Covers the chat and the summary request, both with the main key as a bearer token.
    for (const auto& received : home.requests()) EXPECT_EQ(received.header("authorization"), "Bearer sk-main");
}

TEST_F(AIServiceFactoryTest, ModelListsWithoutALogLine) {
    LoopbackHttpServer server;
    server.setHandler(
        [](const auto&) { return LoopbackHttpServer::Response::json(R"({"data":[{"id":"m1"},{"id":"m2"}]})"); });
    EXPECT_EQ(test::await(AIServiceFactory::getModelList(
                  Json{{"apiSpec", "openai"}, {"apiKey", "k"}, {"apiBaseUrl", toStd(server.url("/v1/"))}})),
              (QStringList{"m1", "m2"}));
    // The base address ended in a slash, which must not be doubled in front of "models".
    EXPECT_EQ(server.lastRequest().path(), "/v1/models");
    // Coze is given neither key nor address here and still answers with its single default bot.
    EXPECT_EQ(test::await(AIServiceFactory::getModelList(Json{{"apiSpec", "coze"}})), QStringList{"default-bot-id"});
    server.setHandler(
        [](const auto&) { return LoopbackHttpServer::Response::json(R"({"error":{"message":"bad key"}})", 401); });
    // The server now answers with status 401, which has to surface as an AIError and not as an
    // empty list.
    EXPECT_THROW((void)test::await(
                     AIServiceFactory::getModelList(Json{{"apiKey", "k"}, {"apiBaseUrl", toStd(server.url("/v1"))}})),
                 AIError);
    // Checked last so that it covers the successful lists as well as the failed one.
    EXPECT_TRUE(lines().isEmpty());
}

TEST(ParseNestedQueryStringTest, Table) {
    struct Row {
        const char* input;
        const char* expected;  // JSON text, or nullptr when the parse fails
    };
    // Dots nest and a repeated key takes its last value, so "x=1&y=3&x=2" gives x "2". Only the
    // first equals sign splits a piece: "k=v=w" gives "v=w". Pieces that are empty or have no key
    // are skipped. The last four rows fail: a cannot be both text and object, "%zz" is not
    // hexadecimal, "%4" is cut short, and the byte FF is not valid UTF-8.
    const Row rows[] = {
        {"temperature=0.7&top_p=0.9", R"({"temperature":"0.7","top_p":"0.9"})"},
        {"a.b=1&a.c=2", R"({"a":{"b":"1","c":"2"}})"},
        {"flag", R"({"flag":""})"},
        {"x=1&y=3&x=2", R"({"x":"2","y":"3"})"},
        {"a+b=c%20d", R"({"a b":"c d"})"},
        {"=skip&&k=v=w", R"({"k":"v=w"})"},
        {"name=%E4%BD%A0%E5%A5%BD", R"({"name":"你好"})"},
        {"a.b.c=1&a.b.d=2", R"({"a":{"b":{"c":"1","d":"2"}}})"},
        {"", R"({})"},
        {"a=1&a.b=2", nullptr},
        {"a=%zz", nullptr},
        {"a=%4", nullptr},
        {"a=%FF", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const auto parsed = AIServiceFactory::parseNestedQueryString(QString::fromUtf8(row.input));
        // Failure is a missing result and differs from the empty input, which succeeds with an
        // empty object.
        if (!row.expected) {
            EXPECT_FALSE(parsed.has_value());
        } else {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_JSON_EQ(*parsed, row.expected);
        }
    }
}
