#include "core/outside_fetcher.h"

#include "core/bundled_files.h"

#include "support/core_fixture.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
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
        // The host is a parameter by value, so it lives in the coroutine's frame. `this` lives in
        // the lambda object instead, so this table and the resolver made from it must both outlive
        // a lookup.
        return [this](QString host) -> QCoro::Task<QList<QHostAddress>> {
            ++calls;
            co_return table.value(host);
        };
    }
};

// The failures are sentences for the user, in the interface's language: English unless a test
// switches.
class OutsideFetcherTest : public test::CoreTest {};

}  // namespace

TEST_F(OutsideFetcherTest, AddressesOnThisMachineOrPrivateNetworksAreLocal) {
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

TEST_F(OutsideFetcherTest, OriginsMatchBySchemeHostAndPortWithDefaultPorts) {
    // The path plays no part in an origin: /v1 is configured and /other still matches. The host is
    // compared without regard to case, and https without a port means 443.
    const QList<QUrl> origins = {QUrl("https://api.example.com/v1"), QUrl("http://127.0.0.1:8080")};
    EXPECT_TRUE(OutsideFetcher::sameOrigin(QUrl("https://API.example.com:443/other"), origins));
    EXPECT_TRUE(OutsideFetcher::sameOrigin(QUrl("http://127.0.0.1:8080/x"), origins));
    EXPECT_FALSE(OutsideFetcher::sameOrigin(QUrl("http://api.example.com/v1"), origins)) << "another scheme";
    EXPECT_FALSE(OutsideFetcher::sameOrigin(QUrl("http://127.0.0.1:8081/x"), origins)) << "another port";
    EXPECT_FALSE(OutsideFetcher::sameOrigin(QUrl("https://evil.example.com"), origins));
}

TEST_F(OutsideFetcherTest, RefusesWhatItMayNotFetchWithoutSendingARequest) {
    Server server;
    server.setHandler([](const Server::Request&) { return Server::Response::text("secret"); });
    TableResolver names;
    names.table["intranet.test"] = {QHostAddress("10.0.0.5")};
    // The public address comes first, so a check of the first address alone would let this name
    // through; the failure has to name the second.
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
    // The fetcher was built before the language changes, so its sentence is worded when a fetch
    // fails and not when the fetcher is made.
    useLanguage("zh");
    EXPECT_EQ(failureOf(fetcher, loopback), QStringLiteral("不允许的地址（127.0.0.1 是本机或内网地址）"));
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing reached the server";
}

TEST_F(OutsideFetcherTest, AConfiguredEndpointOrATypedAddressMayBeLocal) {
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

TEST_F(OutsideFetcherTest, RedirectsAreFollowedByHandAndCheckedAgain) {
    Server server;
    Server other;  // another port on 127.0.0.1: not the configured endpoint
    other.setHandler([](const Server::Request&) { return Server::Response::text("internal"); });
    // Paths other than /b are answered with a 302. /a points to /b by a relative address, /inside
    // to the other server by a full one. Each /loop address leads to a longer one, /loop to /loopx
    // and that to /loopxx, so no address comes twice and the limit on redirects is what ends the
    // chain.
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

    // The trusted origin allows the first request, but the redirect leads to another port on the
    // same host, so the target is judged afresh and refused before a request goes out.
    EXPECT_EQ(failureOf(fetcher, trusted(server, "/inside")), "address not allowed (127.0.0.1 is local or private)");
    EXPECT_TRUE(other.requests().isEmpty());

    server.clearRequests();
    EXPECT_EQ(failureOf(fetcher, trusted(server, "/loop")), "too many redirects");
    // The first request plus kMaxRedirects followed ones; the answer to the last is a redirect
    // again, and that one ends the fetch.
    EXPECT_EQ(server.requests().size(), OutsideFetcher::kMaxRedirects + 1);
}

TEST_F(OutsideFetcherTest, BodiesPastTheCapAndSilentServersEndInAFailure) {
    Server server;
    server.setHandler([](const Server::Request& r) {
        if (r.path() == "/hang") {
            Server::Response response;
            response.hang = true;
            return response;
        }
        if (r.path() == "/streamed") {
            Server::Response response;
            // Eight pieces of 1024 bytes make 8192, past the 5120 allowed: five pieces still fit
            // exactly and the sixth crosses the cap.
            response.pieces = QList<QByteArray>(8, QByteArray(1024, 'x'));
            response.pauseMs = 1;
            return response;
        }
        return Server::Response::text(QByteArray(6 * 1024, 'x'));
    });
    const OutsideFetcher fetcher;
    auto capped = trusted(server, "/big");
    capped.maxBytes = 5 * 1024;
    // The cap is shown in units of 1,048,576 bytes with three significant digits: 5120 / 1048576
    // is 0.00488.
    EXPECT_EQ(failureOf(fetcher, capped), "the answer is larger than 0.00488 MB");
    auto streamed = trusted(server, "/streamed");  // no length announced: cut while it arrives
    streamed.maxBytes = 5 * 1024;
    EXPECT_EQ(failureOf(fetcher, streamed), "the answer is larger than 0.00488 MB");
    auto fits = trusted(server, "/big");
    // A body of exactly maxBytes passes: 6144 bytes against a cap of 6144.
    fits.maxBytes = 6 * 1024;
    EXPECT_EQ(QCoro::waitFor(fetcher.fetch(fits)).body.size(), 6 * 1024);

    auto silent = trusted(server, "/hang");
    silent.timeoutMs = 200;
    EXPECT_EQ(failureOf(fetcher, silent), "no answer in time");
}

// A host that never takes the connection fails on the head time-out, long before the fetch's own;
// a server that answered but is slow to send its body is not cut by it.
TEST_F(OutsideFetcherTest, AConnectionNotTakenInTimeFailsEarly) {
    // A listening socket whose one-entry queue is full: the kernel drops further connection
    // attempts, so they hang as they would against a host that does not answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the kernel for a free one. getsockname below writes the chosen port
    // back into `address`, so it has to run before the filler connects and the URL is built.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // This connection takes the queue's only place. Nothing accepts it, so it stays there while
    // both sockets are open, and they are closed only after the fetch has failed.
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    OutsideFetcher::Request request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/story.json").arg(ntohs(address.sin_port)));
    request.allowLocal = true;
    request.timeoutMs = 20000;
    request.headTimeoutMs = 300;
    QElapsedTimer clock;
    // Both time-outs end in the same sentence, so the clock tells them apart: less than 5 seconds
    // means that the 300 ms limit for the head fired and not the 20 seconds for the whole fetch.
    clock.start();
    EXPECT_EQ(failureOf(OutsideFetcher(), request), "no answer in time");
    EXPECT_LT(clock.elapsed(), 5000);
    ::close(filler);
    ::close(listener);

    Server server;
    server.setHandler([](const Server::Request&) {
        Server::Response response = Server::Response::text("late");
        // The empty first piece lets the head go out at once, with the text following 1.5 seconds
        // later. The fetch would fail if the head's limit of 1000 ms ran on after the head had
        // arrived.
        response.pieces = {QByteArray(), QByteArray("late")};
        response.body.clear();
        response.pauseMs = 1500;
        return response;
    });
    // The head arrives well within its limit even on a busy machine; the body comes after it.
    auto slow = trusted(server, "/slow");
    slow.headTimeoutMs = 1000;
    EXPECT_EQ(QCoro::waitFor(OutsideFetcher().fetch(slow)).body, "late");
}

TEST_F(OutsideFetcherTest, AStreamedBodyGoesToTheSinkPieceByPieceAndARedirectsBodyIsDropped) {
    Server server;
    server.setHandler([](const Server::Request& r) {
        if (r.path() == "/old") {
            Server::Response moved = Server::Response::text("moved away", 302);
            moved.headers << qMakePair(QByteArray("Location"), QByteArray("/video"));
            return moved;
        }
        Server::Response response;
        // The announced length is the three pieces together, 3 x 4096 = 12288, and it is the total
        // that onProgress reports.
        response.headers = {{"Content-Length", "12288"}};
        response.pieces = QList<QByteArray>(3, QByteArray(4096, 'v'));
        response.pauseMs = 50;
        return response;
    });
    const OutsideFetcher fetcher;
    auto request = trusted(server, "/old");
    QByteArray sunk;
    int pieces = 0;
    // Returning true lets the fetch go on; returning false ends it as a failure, as `refusing`
    // shows below.
    request.bodySink = [&](QByteArrayView piece) {
        sunk += piece.toByteArray();
        ++pieces;
        return true;
    };
    QList<QPair<qint64, qint64>> progress;
    request.onProgress = [&](qint64 done, qint64 total) { progress.append({done, total}); };
    const auto answer = QCoro::waitFor(fetcher.fetch(request));
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.isEmpty()) << "a streamed body is not collected";
    EXPECT_EQ(sunk, QByteArray(12288, 'v')) << "nothing of the redirect's own body";
    // The network may join neighbouring pieces, so the three sent can arrive as fewer; two are
    // enough to show that the body was not handed over in one block.
    EXPECT_GE(pieces, 2);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), qMakePair(qint64(12288), qint64(12288)));

    auto refusing = trusted(server, "/video");
    refusing.bodySink = [](QByteArrayView) { return false; };
    EXPECT_EQ(failureOf(fetcher, refusing), "the answer could not be stored");
}

TEST_F(OutsideFetcherTest, ABodyCutShortOrSilentTooLongIsAFailureNotAnAnswer) {
    Server server;
    server.setHandler([](const Server::Request& r) {
        Server::Response response;
        if (r.path() == "/hang") {
            response.hang = true;
            return response;
        }
        // Announces more than it sends, then closes: the connection dropped mid-body.
        response.headers = {{"Content-Length", "9999"}};
        response.pieces = {QByteArray(4096, 'x')};
        response.pauseMs = 1;
        if (r.path() == "/stall") {
            response.pieces = {QByteArray(1000, 'x'), QByteArray(1000, 'x')};
            response.pauseMs = 3000;
        }
        return response;
    });
    const OutsideFetcher fetcher;
    struct Case {
        const char* name;
        const char* path;
        bool streamed;
        int headTimeoutMs;
        int idleTimeoutMs;
        bool networkFailure;  // the message names the host and the network layer's reason
    };
    const Case cases[] = {
        {"dropped, buffered", "/drop", false, 0, 0, true},
        {"dropped, streamed", "/drop", true, 0, 0, true},
        {"no head in time", "/hang", true, 300, 0, false},
        {"silence mid-body", "/stall", true, 0, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = trusted(server, QString::fromLatin1(c.path));
        // Zero does not mean at once: the dropped rows have zero for all three limits and still
        // end in the network's failure. The other two rows set a single limit, which must be the
        // one that fires.
        request.timeoutMs = 0;
        request.headTimeoutMs = c.headTimeoutMs;
        request.idleTimeoutMs = c.idleTimeoutMs;
        if (c.streamed) request.bodySink = [](QByteArrayView) { return true; };
        const QString failure = failureOf(fetcher, request);
        if (c.networkFailure)
            EXPECT_TRUE(failure.startsWith("127.0.0.1: ")) << failure.toStdString();
        else
            EXPECT_EQ(failure, "no answer in time");
    }
}

TEST_F(OutsideFetcherTest, TextIsDecodedInTheCharacterSetThePageDeclares) {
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
        // Markup in front of the text stays in the result, so only the end is compared.
        EXPECT_TRUE(response.text().endsWith(dragon)) << response.text().toStdString();
    }
}

// The starter catalogue's addresses read the files shipped with the application, and nothing
// outside their folder.
TEST_F(OutsideFetcherTest, StarterCatalogueAddressesReadOnlyTheShippedFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.filePath("catalogue/en/cards")));
    // ASSERT_TRUE returns from this lambda only, so a file that cannot be opened marks the test as
    // failed but does not stop it.
    const auto put = [&](const QString& relative, const QByteArray& bytes) {
        QFile file(root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    put("catalogue/en/cards.json", R"({"cards":[]})");
    put("catalogue/en/cards/a.png", QByteArray(64, 'x'));
    // This file really exists, two levels above catalogue/en, so a 404 for the two ways out shows
    // that the path was refused and not merely that nothing was there.
    put("secret.txt", "not for the catalogue");
    BundledFiles::setRootOverride(root.path());
    const OutsideFetcher fetcher;
    struct Row {
        const char* name;
        const char* url;
        int status;
        QByteArray contentType;
    };
    // What is missing, outside the folder or itself a folder is answered with status 404 and
    // neither type nor body; it is not a failure, so waitFor returns normally.
    const Row rows[] = {
        {"the index", "vorel-starter://catalogue/en/cards.json", 200, "application/json"},
        {"a picture", "vorel-starter://catalogue/en/cards/a.png", 200, "image/png"},
        {"a file that is not there", "vorel-starter://catalogue/en/cards/b.png", 404, ""},
        {"a way out of the folder", "vorel-starter://catalogue/en/../../secret.txt", 404, ""},
        {"an escaped way out", "vorel-starter://catalogue/en/%2e%2e/%2e%2e/secret.txt", 404, ""},
        {"another host", "vorel-starter://elsewhere/en/cards.json", 404, ""},
        {"a folder", "vorel-starter://catalogue/en/cards", 404, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OutsideFetcher::Request request;
        request.url = QUrl(QString::fromLatin1(row.url));
        const OutsideFetcher::Response response = QCoro::waitFor(fetcher.fetch(request));
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.contentType, row.contentType);
        if (row.status == 404) EXPECT_TRUE(response.body.isEmpty());
    }
    OutsideFetcher::Request small;
    small.url = QUrl(QStringLiteral("vorel-starter://catalogue/en/cards/a.png"));
    small.maxBytes = 10;
    EXPECT_EQ(failureOf(fetcher, small), QStringLiteral("the answer is larger than 9.54e-06 MB"));
    OutsideFetcher::Request post;
    post.url = QUrl(QStringLiteral("vorel-starter://catalogue/en/cards.json"));
    post.method = "POST";
    EXPECT_EQ(failureOf(fetcher, post), QStringLiteral("the starter catalogue can only be read"));
    // The root is shared by the whole process and this folder is deleted when `root` goes out of
    // scope, so an override left in place would send later tests to a missing folder.
    BundledFiles::setRootOverride(std::nullopt);
}
