#include "core/outside_fetcher.h"

#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QStringEncoder>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// The text of the failure a fetch ends with, empty when it succeeded.
QString failureOf(const OutsideFetcher& fetcher, OutsideFetcher::Request request) {
    return test::failureOf(fetcher.fetch(std::move(request)));
}

OutsideFetcher::Request trusted(const Server& server, const QString& path) {
    OutsideFetcher::Request request;
    request.url = QUrl(server.url(path));
    request.trustedOrigins = {QUrl(server.url())};
    return request;
}

// A resolver that answers from a table and counts its calls.
struct TableResolver {
    QHash<QString, QList<QHostAddress>> table;
    int calls = 0;
    OutsideFetcher::Resolver resolver() {
        return [this](QString host) -> QCoro::Task<QList<QHostAddress>> {
            ++calls;
            co_return table.value(host);
        };
    }
};

}  // namespace

TEST(OutsideFetcherTest, AddressesOnThisMachineOrPrivateNetworksAreLocal) {
    const struct {
        const char* address;
        bool local;
    } rows[] = {
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"169.254.169.254", true},
        {"100.64.0.1", true},
        {"100.128.0.1", false},
        {"0.0.0.0", true},
        {"224.0.0.251", true},
        {"255.255.255.255", true},
        {"8.8.8.8", false},
        {"93.184.216.34", false},
        {"::1", true},
        {"::", true},
        {"fc00::1", true},
        {"fd12:3456::1", true},
        {"fe80::1", true},
        {"ff02::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"2001:4860:4860::8888", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OutsideFetcher::isLocalOrPrivate(QHostAddress(QString::fromLatin1(row.address))), row.local)
            << row.address;
}

TEST(OutsideFetcherTest, OriginsMatchBySchemeHostAndPortWithDefaultPorts) {
    const QList<QUrl> origins = {QUrl("https://api.example.com/v1"), QUrl("http://127.0.0.1:8080")};
    EXPECT_TRUE(OutsideFetcher::sameOrigin(QUrl("https://API.example.com:443/other"), origins));
    EXPECT_TRUE(OutsideFetcher::sameOrigin(QUrl("http://127.0.0.1:8080/x"), origins));
    EXPECT_FALSE(OutsideFetcher::sameOrigin(QUrl("http://api.example.com/v1"), origins)) << "another scheme";
    EXPECT_FALSE(OutsideFetcher::sameOrigin(QUrl("http://127.0.0.1:8081/x"), origins)) << "another port";
    EXPECT_FALSE(OutsideFetcher::sameOrigin(QUrl("https://evil.example.com"), origins));
}

TEST(OutsideFetcherTest, RefusesWhatItMayNotFetchWithoutSendingARequest) {
    Server server;
    server.setHandler([](const Server::Request&) { return Server::Response::text("secret"); });
    TableResolver names;
    names.table["intranet.test"] = {QHostAddress("10.0.0.5")};
    names.table["mixed.test"] = {QHostAddress("93.184.216.34"), QHostAddress("192.168.0.2")};
    const OutsideFetcher fetcher(names.resolver());
    const struct {
        const char* url;
        const char* failure;
    } rows[] = {
        {"ftp://example.com/file", "only http and https addresses can be fetched"},
        {"file:///etc/passwd", "only http and https addresses can be fetched"},
        {"http://intranet.test/", "address not allowed (10.0.0.5 is local or private)"},
        {"http://mixed.test/", "address not allowed (192.168.0.2 is local or private)"},
        {"http://nowhere.test/", "nowhere.test could not be resolved"},
    };
    for (const auto& row : rows) {
        OutsideFetcher::Request request;
        request.url = QUrl(QString::fromLatin1(row.url));
        EXPECT_EQ(failureOf(fetcher, request), QString::fromLatin1(row.failure)) << row.url;
    }
    OutsideFetcher::Request loopback;
    loopback.url = QUrl(server.url("/"));
    EXPECT_EQ(failureOf(fetcher, loopback), "address not allowed (127.0.0.1 is local or private)");
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing reached the server";
}

TEST(OutsideFetcherTest, AConfiguredEndpointOrATypedAddressMayBeLocal) {
    Server server;
    server.setHandler([](const Server::Request&) { return Server::Response::text("hello", 404); });
    const OutsideFetcher fetcher;
    const auto answer = QCoro::waitFor(fetcher.fetch(trusted(server, "/page")));
    EXPECT_EQ(answer.status, 404) << "an answer with any status is returned";
    EXPECT_EQ(answer.body, "hello");
    EXPECT_TRUE(answer.contentType.startsWith("text/plain"));

    OutsideFetcher::Request typed;
    typed.url = QUrl(server.url("/typed"));
    typed.allowLocal = true;
    EXPECT_EQ(QCoro::waitFor(fetcher.fetch(typed)).body, "hello");
    EXPECT_TRUE(server.lastRequest().header("cookie").isEmpty());
}

TEST(OutsideFetcherTest, RedirectsAreFollowedByHandAndCheckedAgain) {
    Server server;
    Server other;  // another port on 127.0.0.1: not the configured endpoint
    other.setHandler([](const Server::Request&) { return Server::Response::text("internal"); });
    server.setHandler([&](const Server::Request& r) {
        Server::Response response = Server::Response::text("", 302);
        if (r.path() == "/a") response.headers = {{"Location", "/b"}};
        if (r.path() == "/b") return Server::Response::text("arrived");
        if (r.path() == "/inside") response.headers = {{"Location", other.url("/admin").toUtf8()}};
        if (r.path().startsWith("/loop")) response.headers = {{"Location", ("/loop" + r.path().mid(5) + "x").toUtf8()}};
        return response;
    });
    const OutsideFetcher fetcher;
    const auto answer = QCoro::waitFor(fetcher.fetch(trusted(server, "/a")));
    EXPECT_EQ(answer.body, "arrived");
    EXPECT_EQ(answer.finalUrl.path(), "/b");

    EXPECT_EQ(failureOf(fetcher, trusted(server, "/inside")), "address not allowed (127.0.0.1 is local or private)");
    EXPECT_TRUE(other.requests().isEmpty());

    server.clearRequests();
    EXPECT_EQ(failureOf(fetcher, trusted(server, "/loop")), "too many redirects");
    EXPECT_EQ(server.requests().size(), OutsideFetcher::kMaxRedirects + 1);
}

TEST(OutsideFetcherTest, BodiesPastTheCapAndSilentServersEndInAFailure) {
    Server server;
    server.setHandler([](const Server::Request& r) {
        if (r.path() == "/hang") {
            Server::Response response;
            response.hang = true;
            return response;
        }
        if (r.path() == "/streamed") {
            Server::Response response;
            response.pieces = QList<QByteArray>(8, QByteArray(1024, 'x'));
            response.pauseMs = 1;
            return response;
        }
        return Server::Response::text(QByteArray(6 * 1024, 'x'));
    });
    const OutsideFetcher fetcher;
    auto capped = trusted(server, "/big");
    capped.maxBytes = 5 * 1024;
    EXPECT_EQ(failureOf(fetcher, capped), "the answer is larger than 0.00488 MB");
    auto streamed = trusted(server, "/streamed");  // no length announced: cut while it arrives
    streamed.maxBytes = 5 * 1024;
    EXPECT_EQ(failureOf(fetcher, streamed), "the answer is larger than 0.00488 MB");
    auto fits = trusted(server, "/big");
    fits.maxBytes = 6 * 1024;
    EXPECT_EQ(QCoro::waitFor(fetcher.fetch(fits)).body.size(), 6 * 1024);

    auto silent = trusted(server, "/hang");
    silent.timeoutMs = 200;
    EXPECT_EQ(failureOf(fetcher, silent), "no answer in time");
}

TEST(OutsideFetcherTest, TextIsDecodedInTheCharacterSetThePageDeclares) {
    const QString dragon = QStringLiteral("龙的传说 café");
    QStringEncoder gbk("GBK");
    ASSERT_TRUE(gbk.isValid());
    const QByteArray inGbk = gbk.encode(dragon);
    const struct {
        const char* name;
        QByteArray contentType;
        QByteArray body;
    } rows[] = {
        {"the header's charset", "text/html; charset=GBK", inGbk},
        {"a meta charset (the older label reads as its superset)", "text/html", "<meta charset=\"gb2312\">" + inGbk},
        {"the http-equiv form", "text/html",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GBK\">" + inGbk},
        {"a byte-order mark", "text/html", "\xEF\xBB\xBF" + dragon.toUtf8()},
        {"nothing declared", "text/html", dragon.toUtf8()},
        {"an unknown set", "text/html; charset=x-made-up", dragon.toUtf8()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OutsideFetcher::Response response;
        response.contentType = row.contentType;
        response.body = row.body;
        EXPECT_TRUE(response.text().endsWith(dragon)) << response.text().toStdString();
    }
}
