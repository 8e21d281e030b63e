#include "ai/api_connection_test.h"
#include "ai/query_parameters.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class ApiConnectionTestTest : public test::AppTest {
protected:
    LoopbackHttpServer server;
};

QByteArray contentChunk(const char* content) {
    Json c = Json::parse(R"({"choices":[{"index":0,"delta":{},"finish_reason":null}]})");
    c["choices"][0]["delta"]["content"] = content;
    return "data: " + QByteArray::fromStdString(c.dump()) + "\n\n";
}

}  // namespace

TEST_F(ApiConnectionTestTest, BothModesSucceedAgainstALoopbackServer) {
    server.setHandler([](const LoopbackHttpServer::Request& req) {
        if (req.body.contains("\"stream\":true"))
            // Servers that report usage send a last chunk without choices: not a failure.
            return LoopbackHttpServer::Response::sse(
                {contentChunk(""), contentChunk("Hello, I am Vorel."),
                 QByteArray(R"(data: {"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":5}})"
                            "\n\n"),
                 QByteArray("data: [DONE]\n\n")});
        return LoopbackHttpServer::Response::json(R"({"choices":[{"message":{"content":"Hello, I am Vorel."}}]})");
    });
    const Json config = ApiConnectionTest::testConfig(" " + server.url("/v1") + " ", " sk ", " m ", " openai ");
    EXPECT_EQ(config["apiKey"], "sk");
    const ApiTestResults r = QCoro::waitFor(ApiConnectionTest::run(config));
    EXPECT_TRUE(r.plain.success) << toStd(r.plain.error);
    EXPECT_TRUE(r.streamed.success) << toStd(r.streamed.error);
    EXPECT_EQ(r.plain.contentLength, 18);
    EXPECT_EQ(r.streamed.contentLength, 18);
    EXPECT_TRUE(r.plain.msPerChar.has_value());
    EXPECT_FALSE(r.versionHint);
    ASSERT_GE(server.requests().size(), 2);
    const QString sent =
        toQ(Json::parse(server.requests()[0].body.toStdString())["messages"][0]["content"].get<std::string>());
    EXPECT_TRUE(sent.contains("Vorel"));
}

TEST_F(ApiConnectionTestTest, TheFiguresCountTheAnswerNotTheThinking) {
    server.setHandler([](const LoopbackHttpServer::Request& req) {
        if (req.body.contains("\"stream\":true"))
            return LoopbackHttpServer::Response::sse({contentChunk("<think>Let me"), contentChunk(" think.</think>"),
                                                      contentChunk("Hello, I am Vorel."),
                                                      QByteArray("data: [DONE]\n\n")});
        return LoopbackHttpServer::Response::json(
            R"({"choices":[{"message":{"content":"<think>Let me think.</think>Hello, I am Vorel."}}]})");
    });
    const ApiTestResults r = QCoro::waitFor(ApiConnectionTest::run(ApiConnectionTest::testConfig(
        server.url("/v1"), QStringLiteral("sk"), QStringLiteral("m"), QStringLiteral("openai"))));
    for (const ApiTestModeResult* mode : {&r.plain, &r.streamed}) {
        ASSERT_TRUE(mode->success) << toStd(mode->error);
        EXPECT_EQ(mode->contentLength, 18);
        ASSERT_TRUE(mode->msPerChar.has_value());
        EXPECT_EQ(*mode->msPerChar, QString::number(double(mode->totalMs) / 18.0, 'f', 2));
    }
}

TEST_F(ApiConnectionTestTest, FirstCharacterTimeIsWhenTheFirstTextArrivedNotTheEnd) {
    server.setHandler([](const LoopbackHttpServer::Request& req) {
        if (!req.body.contains("\"stream\":true"))
            return LoopbackHttpServer::Response::json(R"({"choices":[{"message":{"content":"Hi"}}]})");
        auto answer = LoopbackHttpServer::Response::sse(
            {contentChunk("Hi"), contentChunk(" there"), contentChunk("!"), QByteArray("data: [DONE]\n\n")});
        answer.pauseMs = 400;  // the first text at once, the end after more than a second
        return answer;
    });
    const ApiTestResults r = QCoro::waitFor(ApiConnectionTest::run(ApiConnectionTest::testConfig(
        server.url("/v1"), QStringLiteral("sk"), QStringLiteral("m"), QStringLiteral("openai"))));
    ASSERT_TRUE(r.streamed.success) << toStd(r.streamed.error);
    EXPECT_GE(r.streamed.totalMs, 1000);
    EXPECT_LT(r.streamed.firstCharMs, r.streamed.totalMs - 600);
}

TEST_F(ApiConnectionTestTest, BothFailingWithoutVersionSegmentOffersTheHint) {
    server.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::json(R"({"error":{"message":"not found"}})", 404);
    });
    const ApiTestResults r =
        QCoro::waitFor(ApiConnectionTest::run(ApiConnectionTest::testConfig(server.url(""), "k", "m", "openai")));
    EXPECT_FALSE(r.plain.success);
    EXPECT_FALSE(r.streamed.success);
    EXPECT_FALSE(r.plain.error.isEmpty());
    EXPECT_TRUE(r.versionHint);
    EXPECT_EQ(ApiConnectionTest::withVersion("  http://h:1/api  "), "http://h:1/api/v1");
}

TEST_F(ApiConnectionTestTest, VersionHintAndReportLines) {
    ApiTestResults failed;
    struct Row {
        const char* url;
        bool hint;
    };
    const Row rows[] = {{"http://h/v1", false},
                        {"http://h/api/v12  ", false},
                        {"http://h/v1/", true},
                        {"http://h", true},
                        {"http://h/v1beta", true}};
    for (const Row& row : rows) EXPECT_EQ(ApiConnectionTest::needsVersionHint(failed, row.url), row.hint) << row.url;
    ApiTestResults oneWorked;
    oneWorked.streamed.success = true;
    EXPECT_FALSE(ApiConnectionTest::needsVersionHint(oneWorked, "http://h"));

    ApiTestModeResult ok{true, 1234, 200, 12, QString("102.83"), {}};
    EXPECT_EQ(ApiConnectionTest::reportLines(ok, true),
              QStringList({"Status: Success", "Total Time: 1.2340s", "First Character Time: 0.2000s",
                           "Content Length: 12 chars", "Time per Character: 0.1028s"}));
    ApiTestModeResult bad;
    bad.error = "Sending the message failed: boom";
    EXPECT_EQ(ApiConnectionTest::reportLines(bad, false),
              QStringList({"Status: Failed", "Error: Sending the message failed: boom"}));
}

TEST(QueryParameters, ParseAndBuild) {
    struct Row {
        const char* name;
        QString text;
        std::optional<QueryParameters::Pairs> pairs;
        QString rebuilt;
    };
    using P = QueryParameters::Pairs;
    const Row rows[] = {
        {"empty", "", P{}, ""},
        {"two in order", "max_tokens=4096&top_p=0.9", P{{"max_tokens", "4096"}, {"top_p", "0.9"}},
         "max_tokens=4096&top_p=0.9"},
        {"space and dot", "role.name=a%20b", P{{"role.name", "a b"}}, "role.name=a%20b"},
        {"plus stays plus, written encoded", "a=1+2", P{{"a", "1+2"}}, "a=1%2B2"},
        {"pieces without or with two equals skipped", "a&b=1=2&c=3&", P{{"c", "3"}}, "c=3"},
        {"repeated name keeps first position", "a=1&b=2&a=3", P{{"a", "3"}, {"b", "2"}}, "a=3&b=2"},
        {"empty name and value", "=x&n=", P{{"", "x"}, {"n", ""}}, "=x&n="},
        {"utf-8 escapes", "v=%E4%B8%AD", P{{"v", "中"}}, "v=%E4%B8%AD"},
        {"non-ASCII fails", "v=中", std::nullopt, ""},
        {"bad escape fails", "v=%G1", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        const auto parsed = QueryParameters::parse(row.text, &error);
        ASSERT_EQ(parsed.has_value(), row.pairs.has_value());
        if (!parsed) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(*parsed, *row.pairs);
        EXPECT_EQ(QueryParameters::build(*parsed), row.rebuilt);
    }
    const QueryParameters::Pairs rows2{{" a ", " 1 "}, {"  ", "x"}, {"b", ""}, {"a", "2"}};
    EXPECT_EQ(QueryParameters::normalizeRows(rows2), (QueryParameters::Pairs{{"a", "2"}, {"b", ""}}));
}
