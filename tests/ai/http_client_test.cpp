#include "ai/http_client.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <algorithm>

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

namespace {

// What a request met on its way through a redirect: the answer's status and failure and the
// requests each server received.
struct RedirectOutcome {
    HttpResponse end;
    QByteArray streamed;
};

RedirectOutcome runRequest(bool streamed, HttpRequest request) {
    auto http = HttpClient::create();
    RedirectOutcome out;
    if (!streamed) {
        out.end = QCoro::waitFor(http->send(std::move(request)));
        out.streamed = out.end.body;
        return out;
    }
    bool ended = false;
    HttpClient::StreamHandlers handlers;
    handlers.onData = [&out](const QByteArray& bytes) { out.streamed += bytes; };
    handlers.onEnd = [&](const HttpResponse& end) {
        out.end = end;
        ended = true;
    };
    http->stream(std::move(request), std::move(handlers));
    EXPECT_TRUE(test::waitUntil([&] { return ended; }, 30000));
    return out;
}

}  // namespace

// A redirect within the service's origin keeps the request whole; one to another origin is refused
// with a clear error unless the request allows it, and then it reaches the other host without a
// single credential header. Both for whole and streamed answers.
TEST(HttpClientTest, RedirectsKeepCredentialsWithTheirOrigin) {
    LoopbackHttpServer service;
    LoopbackHttpServer elsewhere;
    QByteArray location;
    service.setHandler([&](const LoopbackHttpServer::Request& r) {
        if (r.path() == QLatin1String("/moved")) {
            LoopbackHttpServer::Response moved;
            moved.status = 307;
            moved.headers = {{"Location", location}};
            moved.body = "see elsewhere";
            return moved;
        }
        return LoopbackHttpServer::Response::json(R"({"answer":"here"})");
    });
    elsewhere.setHandler([](const auto&) { return LoopbackHttpServer::Response::json(R"({"answer":"there"})"); });

    struct Case {
        const char* name;
        bool otherOrigin;
        bool follow;
        QByteArray answer;      // empty: refused
        bool credentialsArrive;  // at whichever server answered
    } cases[] = {
        {"same origin", false, false, R"({"answer":"here"})", true},
        {"other origin, refused", true, false, {}, false},
        {"other origin, followed bare", true, true, R"({"answer":"there"})", false},
    };
    for (const bool streamed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(QLatin1String(c.name), streamed ? "streamed" : "whole").toStdString());
            service.clearRequests();
            elsewhere.clearRequests();
            location = c.otherOrigin ? elsewhere.url(QStringLiteral("/v1/chat")).toUtf8() : QByteArray("/v1/chat");
            HttpRequest request;
            request.method = "POST";
            request.url = QUrl(service.url(QStringLiteral("/moved")));
            request.headers = {{"Authorization", "Bearer sk-secret-key"},
                               {"X-Api-Key", "sk-secret-key"},
                               {"X-Custom-Token", "tok"},
                               {"Content-Type", "application/json"}};
            request.body = R"({"messages":["the whole conversation"]})";
            request.followOtherOrigin = c.follow;
            const RedirectOutcome out = runRequest(streamed, request);
            if (c.answer.isEmpty()) {
                EXPECT_FALSE(out.end.ok());
                EXPECT_TRUE(HttpClient::describeFailure(out.end).contains(QStringLiteral("redirected")))
                    << HttpClient::describeFailure(out.end).toStdString();
                EXPECT_TRUE(elsewhere.requests().isEmpty()) << "nothing reaches the other host";
                EXPECT_TRUE(out.streamed.isEmpty()) << "the redirect's own body is not the answer";
                continue;
            }
            EXPECT_TRUE(out.end.ok()) << HttpClient::describeFailure(out.end).toStdString();
            EXPECT_EQ(out.streamed, c.answer);
            const LoopbackHttpServer& answered = c.otherOrigin ? elsewhere : service;
            ASSERT_FALSE(answered.requests().isEmpty());
            const auto last = answered.lastRequest();
            EXPECT_EQ(last.path(), QStringLiteral("/v1/chat"));
            EXPECT_EQ(last.body, request.body) << "a 307 keeps the method and the body";
            EXPECT_EQ(last.header("content-type"), "application/json");
            for (const char* name : {"authorization", "x-api-key", "x-custom-token"})
                EXPECT_EQ(last.header(name).isEmpty(), !c.credentialsArrive) << name;
        }
    }
}

// Redirects that are never followed, whatever the request allows: away from https, to another
// scheme, and in a loop.
TEST(HttpClientTest, RedirectsThatAreNeverFollowed) {
    struct Case {
        QUrl from;
        QByteArray location;
        int hop;
        const char* says;
    } cases[] = {
        {QUrl("https://api.example/v1"), "http://api.example/v1", 0, "unencrypted"},
        {QUrl("http://api.example/v1"), "file:///etc/passwd", 0, "invalid address"},
        {QUrl("http://api.example/v1"), "/v1", HttpClient::kMaxRedirects, "Too many redirects"},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = c.from;
        request.followOtherOrigin = true;
        const auto next = HttpClient::redirected(request, 302, c.location, c.hop);
        ASSERT_TRUE(std::holds_alternative<QString>(next)) << c.location.constData();
        EXPECT_TRUE(std::get<QString>(next).contains(QLatin1String(c.says))) << std::get<QString>(next).toStdString();
    }
    // A 303 goes on as GET without the body.
    HttpRequest post;
    post.method = "POST";
    post.url = QUrl("http://api.example/a");
    post.body = "x";
    const auto next = HttpClient::redirected(post, 303, "/b", 0);
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(next));
    EXPECT_EQ(std::get<HttpRequest>(next).method, "GET");
    EXPECT_TRUE(std::get<HttpRequest>(next).body.isEmpty());
    EXPECT_EQ(std::get<HttpRequest>(next).url, QUrl("http://api.example/b"));
}

namespace {
// Warnings Qt prints while it lives, from any thread.
class WarningCapture {
public:
    WarningCapture() { s_previous = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture() { qInstallMessageHandler(s_previous); }
    static QStringList lines() {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        QMutexLocker lock(&s_mutex);
        s_lines << message;
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
}  // namespace

// Many short streams, half of them cancelled at once, each on a client its caller lets go of at
// once: every stream ends exactly once, and each client (with its network thread) goes on the
// thread that made it, never on the network thread, which cannot wait for itself.
TEST(HttpClientTest, ShortAndCancelledStreamsEndOnceAndTheirClientsGoOnTheirOwnThread) {
    LoopbackHttpServer server;
    server.setHandler([](const auto&) { return LoopbackHttpServer::Response::sse({"data: a\n\n", "data: b\n\n"}); });
    WarningCapture warnings;
    constexpr int kStreams = 60;
    auto ends = std::make_shared<std::vector<int>>(kStreams, 0);
    std::vector<std::weak_ptr<HttpClient>> clients;
    for (int i = 0; i < kStreams; ++i) {
        HttpRequest request;
        request.url = QUrl(server.url(QStringLiteral("/stream")));
        HttpClient::StreamHandlers handlers;
        handlers.onEnd = [ends, i](const HttpResponse&) { ++(*ends)[size_t(i)]; };
        const std::shared_ptr<HttpClient> client = HttpClient::create();
        clients.push_back(client);
        std::function<void()> abort = client->stream(std::move(request), std::move(handlers));
        if (i % 2) abort();
    }
    ASSERT_TRUE(test::waitUntil([&] { return std::all_of(ends->begin(), ends->end(), [](int n) { return n > 0; }); }, 60000));
    // Every client goes once its stream has ended, with the deletions left for the event loop (which
    // a nested wait does not run by itself).
    EXPECT_TRUE(test::waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c.expired(); });
        },
        30000));
    for (int i = 0; i < kStreams; ++i) EXPECT_EQ((*ends)[size_t(i)], 1) << "stream " << i;
    for (const QString& line : WarningCapture::lines())
        EXPECT_FALSE(line.contains(QStringLiteral("wait on itself"))) << line.toStdString();
}

// A fast stream reaches its caller whole and in order but in batches, the first piece at once (not
// held for a batch); an abort ends it on the spot, and nothing of it arrives after.
TEST(HttpClientTest, AFastStreamArrivesInBatchesAndAnAbortEndsItAtOnce) {
    LoopbackHttpServer server;
    constexpr int kPieces = 200;
    QList<QByteArray> pieces;
    QByteArray whole;
    for (int i = 0; i < kPieces; ++i) {
        pieces << QByteArray("data: ") + QByteArray::number(i) + "\n\n";
        whole += pieces.back();
    }
    bool held = true;
    server.setHandler([&](const auto&) {
        auto r = LoopbackHttpServer::Response::sse(held ? QList<QByteArray>{pieces.first(), "data: more\n\n"} : pieces);
        r.pauseMs = 1;
        if (held) r.holdAfter = 1;
        return r;
    });
    const auto http = HttpClient::create();
    QList<QByteArray> got;
    int ends = 0;
    HttpResponse end;
    const auto run = [&] {
        got.clear();
        ends = 0;
        HttpRequest request;
        request.url = QUrl(server.url(QStringLiteral("/stream")));
        HttpClient::StreamHandlers handlers;
        handlers.onData = [&](const QByteArray& bytes) { got << bytes; };
        handlers.onEnd = [&](const HttpResponse& e) {
            end = e;
            ++ends;
        };
        return http->stream(std::move(request), std::move(handlers));
    };

    // Held after its first piece: that piece is here although no batch has filled.
    std::function<void()> abort = run();
    ASSERT_TRUE(test::waitUntil([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got.join(), pieces.first());
    abort();
    EXPECT_EQ(ends, 1) << "the abort ends the stream before it returns";
    EXPECT_TRUE(end.cancelled);
    server.release();
    EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; })) << "the connection is closed";
    test::endEventLoopTurn(3);
    EXPECT_EQ(got.join(), pieces.first()) << "nothing arrives after the abort";
    EXPECT_EQ(ends, 1);

    held = false;
    run();
    ASSERT_TRUE(test::waitUntil([&] { return ends == 1; }));
    EXPECT_TRUE(end.ok()) << HttpClient::describeFailure(end).toStdString();
    EXPECT_EQ(got.join(), whole);
    EXPECT_LT(got.size(), kPieces / 2) << "pieces a millisecond apart come in batches";
}
