#include "ai/chat_service.h"
#include "ai/ai_error.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

#include <QElapsedTimer>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class ChatServiceTest : public test::AppTest {
protected:
    Json config(const char* spec = "openai") const {
        return Json{
            {"apiSpec", spec}, {"apiKey", "sk-x"}, {"apiBaseUrl", toStd(server.url("/v1"))}, {"chatModel", "m"}};
    }
    static Json messages() {
        return Json::parse(R"([{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}])");
    }
    LoopbackHttpServer server;
};

QByteArray replyChunk(const QString& content, bool finish = false) {
    Json c = Json::parse(R"({"choices":[{"index":0,"delta":{},"finish_reason":null}]})");
    c["choices"][0]["delta"]["content"] = toStd(content);
    if (finish) c["choices"][0]["finish_reason"] = "stop";
    return "data: " + QByteArray::fromStdString(c.dump()) + "\n\n";
}

QStringList sentences(const std::vector<AIStreamEvent>& events) { return test::describe(events); }

}  // namespace

TEST_F(ChatServiceTest, SentencesAreCutAfterRunsOfSentenceEnds) {
    struct Row {
        const char* name;
        QString buffer;
        QStringList out;
        QString rest;
    };
    const Row rows[] = {
        {"question mark then the start of the next", "你好吗？我很", {"你好吗？"}, "我很"},
        {"a run stays together", "Wow!!! Next", {"Wow!!!"}, " Next"},
        {"blank between two runs emits nothing", "好！ ！", {"好！"}, ""},
        {"full stops, commas, newlines, ellipses do not end", "One. Two, three\nfour…", {}, "One. Two, three\nfour…"},
        {"the ideographic full stop does", "一。二", {"一。"}, "二"},
        {"mixed widths", "是吗?对!", {"是吗?", "对!"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString buffer = row.buffer;
        EXPECT_EQ(ChatService::takeSentences(buffer), row.out);
        EXPECT_EQ(buffer, row.rest);
    }
}

TEST_F(ChatServiceTest, WholeAnswerTemperatureAndMaxTokens) {
    server.setHandler([](const LoopbackHttpServer::Request& req) {
        if (req.path() == "/v1/messages")
            return LoopbackHttpServer::Response::json(R"({"content":[{"type":"text","text":"Hello"}]})");
        return LoopbackHttpServer::Response::json(R"({"choices":[{"message":{"content":"Hello"}}]})");
    });
    ChatService chat;
    Json c = config("claude");
    EXPECT_EQ(test::await(chat.sendMessage(c, messages())), "Hello");
    Json body = test::bodyOf(server.lastRequest().body);
    EXPECT_EQ(body["max_tokens"], 1000) << "no maxTokens in the configuration";
    EXPECT_FALSE(body.contains("temperature"));

    struct Row {
        const char* name;
        const char* enable;
        const char* temperature;
        std::optional<double> argument;
        std::optional<double> sent;
    };
    const Row rows[] = {
        {"switched on", "true", "0.8", std::nullopt, 0.8},
        {"switched off", "false", "0.8", std::nullopt, std::nullopt},
        {"the argument wins", "true", "0.8", 0.3, 0.3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json cfg = config();
        cfg["enableTemperature"] = row.enable;
        cfg["temperature"] = row.temperature;
        (void)test::await(chat.sendMessage(cfg, messages(), row.argument));
        body = test::bodyOf(server.lastRequest().body);
        if (row.sent)
            EXPECT_EQ(body["temperature"], *row.sent);
        else
            EXPECT_FALSE(body.contains("temperature"));
    }

    Json warm = config();
    warm["enableTemperature"] = "true";
    warm["temperature"] = "warm";
    try {
        (void)test::await(chat.sendMessage(warm, messages()));
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_TRUE(e.message().startsWith("Sending the message failed: ")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("warm"));
    }
    // The streamed call goes out without a temperature instead.
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::sse({replyChunk("Hi!", true), "data: [DONE]\n\n"});
    });
    AIStream stream = chat.sendMessageStream(warm, messages());
    EXPECT_EQ(sentences(test::drainNow(stream)), QStringList{"Hi!"});
    EXPECT_FALSE(test::bodyOf(server.lastRequest().body).contains("temperature"));

    try {
        (void)test::await(chat.sendMessage(Json{{"apiSpec", "openai"}}, messages()));
        ADD_FAILURE();
    } catch (const AIError& e) {
        EXPECT_TRUE(e.message().startsWith("Sending the message failed: "));
    }
}

TEST_F(ChatServiceTest, StreamEmitsSentencesAsTheyComplete) {
    struct Row {
        const char* name;
        QList<QByteArray> pieces;
        QStringList expected;
    };
    const Row rows[] = {
        {"sentences, then the rest at done",
         {replyChunk("第一句？第二"), replyChunk("句！！！ ！"), replyChunk("English. Still one"),
          replyChunk(" sentence."), replyChunk("尾巴", true), "data: [DONE]\n\n"},
         {"第一句？", "第二句！！！", "English. Still one sentence.尾巴"}},
        {"an answer that ends without its done piece keeps its last sentence",
         {replyChunk("完整的。"), replyChunk("没有结束")},
         {"完整的。", "没有结束"}},
        {"a failure after sentences",
         {replyChunk("好的！还有"), "data: {\"error\":{\"message\":\"upstream died\"}}\n\n"},
         {"好的！", "ERR:Streaming the message failed: upstream died"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.setHandler([&](const auto&) { return LoopbackHttpServer::Response::sse(row.pieces); });
        ChatService chat;
        AIStream stream = chat.sendMessageStream(config(), messages());
        EXPECT_EQ(sentences(test::drainNow(stream)), row.expected);
        EXPECT_EQ(test::bodyOf(server.lastRequest().body)["stream"], true);
    }
}

TEST_F(ChatServiceTest, CancellingTheSentenceStreamCancelsTheRequest) {
    QList<QByteArray> pieces{replyChunk("第一句。好！")};
    for (int i = 0; i < 100; ++i) pieces << replyChunk("更多");
    server.setHandler([&](const auto&) {
        auto r = LoopbackHttpServer::Response::sse(pieces);
        r.pauseMs = 50;
        return r;
    });
    ChatService chat;
    AIStream stream = chat.sendMessageStream(config(), messages());
    QElapsedTimer clock;
    clock.start();
    auto firstThenCancel = [](AIStream& s) -> QCoro::Task<QStringList> {
        QStringList seen;
        if (auto first = co_await s.next()) seen << first->chunk.content;
        s.cancel();
        while (auto more = co_await s.next()) seen << more->chunk.content;
        co_return seen;
    };
    EXPECT_EQ(QCoro::waitFor(firstThenCancel(stream)), QStringList{"第一句。"});
    EXPECT_LT(clock.elapsed(), 2500);
}
