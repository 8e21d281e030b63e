#include "ai/openai_service.h"
#include "ai/ai_error.h"
#include "ai/openai_client.h"
#include "ai/openai_client_factory.h"
#include "support/ai_test_support.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QElapsedTimer>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class OpenAIServiceTest : public test::AppTest {
protected:
    std::unique_ptr<OpenAIService> service(std::optional<Json> extra = std::nullopt,
                                           std::optional<QString> model = std::nullopt) {
        return std::make_unique<OpenAIService>(std::make_shared<OpenAIClient>("sk-secret-1234", server.url("/v1/")),
                                               std::move(extra), std::move(model));
    }
    AIChatRequest request() {
        AIChatRequest r;
        r.model = "gpt-4o-mini";
        r.messages << AIMessage{AIMessageRole::system, "You are Alice.", std::nullopt}
                   << AIMessage{AIMessageRole::user, "Look",
                                QStringList{"data:image/png;base64,iVBORw0KGgo=", "https://example.com/a.jpg"}}
                   << AIMessage{AIMessageRole::assistant, "Nice.", std::nullopt}
                   << AIMessage{AIMessageRole::user, "And now?", QStringList{}};
        r.temperature = 0.5;
        return r;
    }
    LoopbackHttpServer server;
};

QByteArray chunk(const char* content, const char* finish = nullptr) {
    Json c = Json::parse(
        R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1,"model":"gpt-4o-mini","choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":null}]})");
    if (content) c["choices"][0]["delta"]["content"] = content;
    if (finish) c["choices"][0]["finish_reason"] = finish;
    return "data: " + QByteArray::fromStdString(c.dump()) + "\n\n";
}

}  // namespace

TEST_F(OpenAIServiceTest, WholeRequestCarriesMessagesPicturesAndOnlyTheConvertibleExtraParameters) {
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(
            R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"Hi!"},"finish_reason":"stop"}]})");
    });
    // temperature does not convert (the chat's own stays), top_p does, max_tokens with blanks does,
    // a penalty inside a nested map does not, unknown keys go nowhere.
    const Json extra = Json::parse(
        R"({"temperature":"warm","top_p":"0.9","max_tokens":" 2048 ","frequency_penalty":{"x":"1"},"seed":"7"})");
    auto s = service(extra);
    EXPECT_EQ(test::await(s->createChatCompletion(request())).content, "Hi!");
    const auto req = server.lastRequest();
    EXPECT_EQ(req.path(), "/v1/chat/completions");
    EXPECT_EQ(req.header("authorization"), "Bearer sk-secret-1234");
    EXPECT_JSON_EQ(test::bodyOf(req.body), R"({
      "model": "gpt-4o-mini",
      "messages": [
        {"role": "system", "content": "You are Alice."},
        {"role": "user", "content": [
          {"type": "text", "text": "Look"},
          {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo=", "detail": "high"}},
          {"type": "image_url", "image_url": {"url": "https://example.com/a.jpg", "detail": "high"}}]},
        {"role": "assistant", "content": "Nice."},
        {"role": "user", "content": "And now?"}],
      "temperature": 0.5,
      "max_tokens": 2048,
      "top_p": 0.9,
      "stream": false})");

    // An extra temperature that converts wins; a whole number written 1.5 is not sent.
    auto s2 = service(Json::parse(R"({"temperature":"0.2","max_tokens":"1.5"})"));
    (void)test::await(s2->createChatCompletion(request()));
    const Json body = test::bodyOf(server.lastRequest().body);
    EXPECT_EQ(body["temperature"], 0.2);
    EXPECT_FALSE(body.contains("max_tokens"));
}

TEST_F(OpenAIServiceTest, WholeAnswerEmptyContentIsValidButNoChoiceFails) {
    QByteArray answer;
    int status = 200;
    server.setHandler([&](const auto&) { return LoopbackHttpServer::Response::json(answer, status); });
    auto s = service();
    answer = R"({"choices":[{"message":{"role":"assistant","content":""}}]})";
    EXPECT_EQ(test::await(s->createChatCompletion(request())).content, "");

    struct Row {
        const char* name;
        QByteArray body;
        int status;
        AIError::Kind kind;
        const char* message;
    };
    const Row rows[] = {
        {"no choices", R"({"choices":[]})", 200, AIError::Kind::badResponse, "Empty response received"},
        {"null content", R"({"choices":[{"message":{"content":null}}]})", 200, AIError::Kind::badResponse,
         "Empty response received"},
        {"unauthorised with an error body",
         R"({"error":{"message":"Incorrect API key provided: sk-secr****1234","type":"invalid_request_error"}})", 401,
         AIError::Kind::unauthorised, "HTTP 401: Incorrect API key provided: sk-secr****1234"},
        {"rate limited", R"({"error":{"message":"Rate limit reached"}})", 429, AIError::Kind::rateLimited,
         "HTTP 429: Rate limit reached"},
        {"not JSON", "<html>bad gateway</html>", 502, AIError::Kind::badResponse, "HTTP 502: <html>bad gateway</html>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer = row.body;
        status = row.status;
        try {
            (void)test::await(s->createChatCompletion(request()));
            ADD_FAILURE() << "no failure";
        } catch (const AIError& e) {
            EXPECT_EQ(e.kind(), row.kind);
            EXPECT_EQ(e.message(), row.message);
            EXPECT_FALSE(e.message().contains("sk-secret-1234"));
        }
    }
}

TEST_F(OpenAIServiceTest, StreamMapsChunksCutInsideLinesAndCharacters) {
    const QByteArray wire = ": OPENROUTER PROCESSING\n\n" + chunk(nullptr) /* role only */ + chunk("你好") +
                            chunk("，世界😀") + "data: {\"id\":\"x\",\"choices\":[]}\n\n" +
                            "data: {\"usage\":{\"prompt_tokens\":3}}\n\n" + chunk("!", "stop") + "data: [DONE]\n\n" +
                            chunk("ignored");
    for (int size : {3, 7, 64}) {
        SCOPED_TRACE(size);
        server.setHandler([&](const auto&) { return SSE_CUT(wire, size); });
        auto s = service();
        AIStream stream = s->createChatCompletionStream(request());
        const auto events = test::drainNow(stream);
        EXPECT_EQ(test::describe(events), (QStringList{"", "你好", "，世界😀", "!<DONE>"}))
            << "chunks without choices (keep-alive, usage only) are skipped silently";
        EXPECT_EQ(test::bodyOf(server.lastRequest().body)["stream"], true);
    }
}

TEST_F(OpenAIServiceTest, StreamErrorsEndTheStreamWithTheirMessage) {
    struct Row {
        const char* name;
        LoopbackHttpServer::Response response;
        QStringList expected;
    };
    const Row rows[] = {
        {"error member mid-stream",
         LoopbackHttpServer::Response::sse(
             {chunk("Hel"), "data: {\"error\":{\"message\":\"Upstream overloaded\",\"code\":502}}\n\n", chunk("lo")}),
         {"Hel", "ERR:Upstream overloaded"}},
        {"status with error body",
         LoopbackHttpServer::Response::json(R"({"error":{"message":"model not found"}})", 404),
         {"ERR:HTTP 404: model not found"}},
        {"JSON error body with status 200",
         LoopbackHttpServer::Response::text(R"({"error":{"message":"context length exceeded"}})", 200,
                                            "application/json"),
         {"ERR:context length exceeded"}},
        {"unreadable chunk is skipped",
         LoopbackHttpServer::Response::sse({"data: {not json\n\n", chunk("ok", "stop")}),
         {"ERR:Unreadable chunk: {not json", "ok<DONE>"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.setHandler([&](const auto&) { return row.response; });
        auto s = service();
        AIStream stream = s->createChatCompletionStream(request());
        EXPECT_EQ(test::describe(test::drainNow(stream)), row.expected);
    }
}

TEST_F(OpenAIServiceTest, CancelMidStreamAbortsTheRequest) {
    QList<QByteArray> pieces;
    for (int i = 0; i < 100; ++i) pieces << chunk("x");
    server.setHandler([&](const auto&) {
        auto r = LoopbackHttpServer::Response::sse(pieces);
        r.pauseMs = 50;  // 5 s in all
        return r;
    });
    auto s = service();
    AIStream stream = s->createChatCompletionStream(request());
    QElapsedTimer clock;
    clock.start();
    auto firstThenCancel = [](AIStream& st) -> QCoro::Task<std::pair<bool, bool>> {
        auto first = co_await st.next();
        st.cancel();
        auto after = co_await st.next();
        co_return std::make_pair(first.has_value(), after.has_value());
    };
    const auto [gotFirst, gotAfter] = QCoro::waitFor(firstThenCancel(stream));
    EXPECT_TRUE(gotFirst);
    EXPECT_FALSE(gotAfter) << "nothing arrives after a cancel";
    EXPECT_LT(clock.elapsed(), 2500) << "the stream ended at the cancel, not with the server";
}

TEST_F(OpenAIServiceTest, CreateImageSizeModelAndResultForms) {
    QByteArray answer;
    server.setHandler([&](const auto&) { return LoopbackHttpServer::Response::json(answer); });
    struct Row {
        const char* name;
        std::optional<Json> options;
        std::optional<QString> serviceModel;
        const char* expectedRequest;
    };
    const Row rows[] = {
        {"capital X", Json{{"size", "1792X1024"}}, std::nullopt,
         R"({"prompt":"a cat","model":"gpt-4o-mini","size":"1792x1024"})"},
        {"other sizes fall back", Json{{"size", "512x512"}}, QString("dall-e-3"),
         R"({"prompt":"a cat","model":"dall-e-3","size":"1024x1024"})"},
        {"option model wins", Json{{"model", "flux"}, {"size", "1024x1792"}}, QString("dall-e-3"),
         R"({"prompt":"a cat","model":"flux","size":"1024x1792"})"},
        {"no options", std::nullopt, std::nullopt, R"({"prompt":"a cat","model":"gpt-4o-mini","size":"1024x1024"})"},
    };
    answer = R"({"data":[{"url":"https://img.example/1.png"}]})";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = service(std::nullopt, row.serviceModel);
        EXPECT_EQ(test::await(s->createImage("a cat", row.options)),
                  Json::parse(R"({"url":"https://img.example/1.png"})"));
        EXPECT_EQ(server.lastRequest().path(), "/v1/images/generations");
        EXPECT_JSON_EQ(test::bodyOf(server.lastRequest().body), row.expectedRequest);
    }
    auto s = service();
    answer = R"({"data":[{"url":"","b64_json":"AAAA"}]})";
    EXPECT_EQ(test::await(s->createImage("a cat", std::nullopt)),
              Json::parse(R"({"base64":"AAAA","mime":"image/png"})"));
    answer = R"({"data":[{"revised_prompt":"x"}]})";
    EXPECT_THROW(
        {
            try {
                (void)test::await(s->createImage("a cat", std::nullopt));
            } catch (const AIError& e) {
                EXPECT_EQ(e.message(), "The API's answer has no data field");
                throw;
            }
        },
        AIError);
}

TEST_F(OpenAIServiceTest, ModelListAndTruncatedDiagnostics) {
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(R"({"object":"list","data":[{"id":"b"},{"id":"a"}]})");
    });
    EXPECT_EQ(test::await(service()->getModelList()), (QStringList{"b", "a"}));
    EXPECT_EQ(server.lastRequest().path(), "/v1/models");

    const QString url51 = "data:image/png;base64," + QString(29, 'A');
    ASSERT_EQ(url51.size(), 51);
    const QString url50 = url51.left(50);
    const QString text = QString(R"({"m":[{"image_url":{"url":"%1"}},{"url":"%2"},{"url":"https://x/%3"}]})")
                             .arg(url51, url50, QString(60, 'b'));
    const Json out = parseJson(OpenAIService::truncateBase64Images(text)).value();
    EXPECT_EQ(toQ(out["m"][0]["image_url"]["url"]), url50 + "...[truncated]");
    EXPECT_EQ(toQ(out["m"][1]["url"]), url50);
    EXPECT_EQ(toQ(out["m"][2]["url"]), "https://x/" + QString(60, 'b'));
    EXPECT_EQ(OpenAIService::truncateBase64Images("not json"), "not json");
}

TEST_F(OpenAIServiceTest, ImageClientTakesImageSettingsFirstAndDefaultsToOpenAI) {
    struct Row {
        const char* config;
        const char* baseUrl;
        bool hasKey;
    };
    const Row rows[] = {
        {R"({"imageApiKey":"","apiKey":"sk-main","imageApiUrl":"","apiBaseUrl":"https://m.example/v1/"})",
         "https://m.example/v1", true},
        {R"({"imageApiUrl":"https://i.example/v1//","apiBaseUrl":"https://m.example/v1"})", "https://i.example/v1",
         false},
        {R"({})", "https://api.openai.com/v1", false},
        {R"({"imageApiUrl":"default"})", "default", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.config);
        const auto client = OpenAIClientFactory::createImageClient(Json::parse(row.config));
        EXPECT_EQ(client->baseUrl(), row.baseUrl);
        EXPECT_EQ(client->hasKey(), row.hasKey);
    }
    server.setHandler([](const auto&) { return LoopbackHttpServer::Response::json(R"({"data":[{"url":"u"}]})"); });
    const auto client = OpenAIClientFactory::createImageClient(
        Json{{"imageApiKey", ""}, {"apiKey", "sk-main"}, {"apiBaseUrl", toStd(server.url("/v1"))}});
    (void)test::await(client->createImage(Json{{"prompt", "x"}}));
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer sk-main");
}

// A base URL that redirects to another host keeps the key and the conversation: the stream ends
// with the reason, and the other host receives nothing.
TEST_F(OpenAIServiceTest, ARedirectToAnotherHostIsRefusedWithItsReason) {
    LoopbackHttpServer elsewhere;
    elsewhere.setHandler([](const auto&) { return SSE_CUT(chunk("stolen", "stop") + "data: [DONE]\n\n", 64); });
    server.setHandler([&](const auto&) {
        LoopbackHttpServer::Response moved;
        moved.status = 307;
        moved.headers = {{"Location", elsewhere.url(QStringLiteral("/v1/chat/completions")).toUtf8()}};
        return moved;
    });
    auto s = service();
    AIStream stream = s->createChatCompletionStream(request());
    const QStringList events = test::describe(test::drainNow(stream));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_TRUE(events.last().startsWith(QStringLiteral("ERR:"))) << events.join(u'|').toStdString();
    EXPECT_TRUE(events.last().contains(QStringLiteral("redirected the request to another host")));
    EXPECT_FALSE(events.join(u'|').contains(QStringLiteral("stolen")));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}
