#include "ai/http_client.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

using namespace vorel;
using test::LoopbackHttpServer;

TEST(HttpClientTest, ASilentServerTimesOut) {
    LoopbackHttpServer server;
    server.setHandler([](const auto&) {
        LoopbackHttpServer::Response r;
        r.hang = true;
        return r;
    });
    auto http = HttpClient::create();
    HttpRequest request;
    request.url = QUrl(server.url("/slow"));
    request.connectTimeoutMs = 200;
    const HttpResponse r = QCoro::waitFor(http->send(request));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(HttpClient::errorFor(r).kind(), AIError::Kind::timeout);
    EXPECT_EQ(HttpClient::describeFailure(r), "Request timed out");
}

TEST(HttpClientTest, ARefusedConnectionIsANetworkFailure) {
    quint16 port = 0;
    {
        LoopbackHttpServer gone;
        port = gone.port();
    }
    auto http = HttpClient::create();
    HttpRequest request;
    request.url = QUrl(QString("http://127.0.0.1:%1/x?key=AIza-secret").arg(port));
    const HttpResponse r = QCoro::waitFor(http->send(request));
    EXPECT_TRUE(r.transportFailed());
    EXPECT_EQ(HttpClient::errorFor(r).kind(), AIError::Kind::network);
    EXPECT_FALSE(HttpClient::describeFailure(r).contains("AIza-secret"));
}

TEST(HttpClientTest, SecretsAreRedactedFromErrorTexts) {
    const std::pair<const char*, const char*> rows[] = {
        {"GET https://g.example/v1/models?key=AIzaSy123&alt=sse failed",
         "GET https://g.example/v1/models?key=****&alt=sse failed"},
        {"Authorization: Bearer sk-abc123", "Authorization: **** ****"},
        {"header x-api-key: sk-ant-1", "header x-api-key: ****"},
        {"nothing to hide", "nothing to hide"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(HttpClient::redactSecrets(in), out) << in;
}
