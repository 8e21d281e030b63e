/*
 * Runs the web scraping tool from its JSON arguments to its JSON result, covering address rules,
 * redirects, decoding, conversion to Markdown, size limits and the wording of failures. The pages
 * come from servers on the loopback address, which the tool refuses unless it belongs to a
 * configured endpoint. A test that expects to reach a server therefore calls configure() with that
 * server's address before scrape(). The test of refused addresses leaves that step out and fills
 * the host table with the answers that name lookups should give.
 */
#include "tools_fixture.h"

#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/turndown_oracle.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

// A file that cannot be opened gives an empty array, so the mistake shows up as a failed
// comparison in the test that uses it.
QByteArray dataFile(const QString& name) {
    QFile f(QStringLiteral(VOREL_TOOLS_DATA_DIR "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Python's own file server over the data folder, on a port of its choosing.
class PythonFileServer {
public:
    // Port 0 lets the system pick a free port, which the server then announces in its output. The
    // -u switch keeps Python from buffering that line while it writes to a pipe. The loop ends
    // when the port is found, when ten seconds pass without output or when the process ends; in
    // the last two cases the port stays 0, which the test checks.
    PythonFileServer() {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("python3"), {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                                    "--directory", QStringLiteral(VOREL_TOOLS_DATA_DIR)});
        static const QRegularExpression port(QStringLiteral("port (\\d+)"));
        QByteArray seen;
        while (m_port == 0 && m_process.waitForReadyRead(10000)) {
            seen += m_process.readAll();
            const QRegularExpressionMatch m = port.match(QString::fromUtf8(seen));
            if (m.hasMatch()) m_port = m.captured(1).toInt();
        }
    }
    ~PythonFileServer() {
        // The file server runs until it is stopped, so it is killed, and the wait lets the process
        // end before the QProcess object is destroyed.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString url(const QString& path = {}) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

class WebPageToolTest : public test::ToolsTest {
protected:
    // The address becomes a configured endpoint: the base URL of the one API configuration.
    void configure(const QString& baseUrl) {
        // The pages scraped later lie outside "/v1" and are still fetched, so the permission
        // follows the endpoint's host and port, not its path. The configuration must be stored
        // before the first scrape.
        const Json api{{"id", "api1"},
                       {"name", "Local"},
                       {"apiSpec", "openai"},
                       {"apiKey", "k"},
                       {"apiBaseUrl", toStd(baseUrl + "/v1")},
                       {"isActive", "true"}};
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(env->stores().apiConfigs(), Json::array({api}))));
    }
    Json scrape(const QString& url, Json extra = Json::object()) {
        Json arguments{{"url", toStd(url)}};
        // Extra arguments are laid over the address, so a test can add one option such as a
        // timeout without repeating the rest.
        for (auto it = extra.begin(); it != extra.end(); ++it) arguments[it.key()] = it.value();
        return call(tools->createWebScrapingTool(), arguments);
    }
};

// Gives the reference output the same tidying as the tool's: three or more line breaks become two
// and the ends are trimmed, so "a", four breaks and "b" become "a", two breaks and "b".
QString cleaned(const QString& markdown) {
    static const QRegularExpression blankRuns(QStringLiteral("\\n{3,}"));
    return QString(markdown).replace(blankRuns, QStringLiteral("\n\n")).trimmed();
}

}  // namespace

TEST_F(WebPageToolTest, DebianPagesComeBackAsTheReferenceConverterWritesThem) {
    PythonFileServer files;
    ASSERT_NE(files.port(), 0);
    configure(files.url());
    const struct {
        const char* file;
        const char* title;
    } pages[] = {{"users-and-groups.html", ""},  // its end tag reads "</TITLE >", which the title pattern does not take
                 {"zlib_how.html", "zlib Usage Example"},
                 {"libffi-the-basics.html", "The Basics (libffi: the portable foreign function interface library)"},
                 {"libxslttutorial.html", "libxslt Tutorial"}};
    for (const auto& page : pages) {
        // Each page is converted with and without main content extraction, and the reference
        // converter gets the same flag.
        for (const bool mainContent : {true, false}) {
            SCOPED_TRACE(std::string(page.file) + (mainContent ? " web style" : " defaults"));
            // Decoded as the tool decodes the page (two of them are Latin-1).
            OutsideFetcher::Response served;
            served.body = dataFile(QString::fromLatin1(page.file));
            served.contentType = "text/html";
            const QString html = served.text();
            const Json result = scrape(files.url("/") + page.file, Json{{"extract_main_content", mainContent}});
            ASSERT_TRUE(result["success"].get<bool>()) << result.dump();
            EXPECT_EQ(result["title"], page.title);
            // The length counts the UTF-16 units of the decoded text, not the bytes served. An
            // accented letter counts as one here, though it takes two bytes in UTF-8.
            EXPECT_EQ(result["original_html_length"], html.size());
            const QString content = toQ(result["content"].get<std::string>());
            EXPECT_EQ(result["content_length"], content.size());
            const auto reference = test::turndownOracle(html, mainContent);
            ASSERT_TRUE(reference) << "node-turndown is missing (scripts/bootstrap.sh installs it)";
            // Whitespace is normalized on both sides, so words and Markdown marks must agree while
            // spacing may differ.
            EXPECT_EQ(test::normalizedWhitespace(content), test::normalizedWhitespace(cleaned(*reference)));
        }
    }
}

TEST_F(WebPageToolTest, CompressedAndGbkPagesAreDecoded) {
    LoopbackHttpServer site;
    site.setHandler([](const LoopbackHttpServer::Request& r) {
        // The stored bytes are already compressed and go out unchanged; the header tells the
        // client to unpack them before the tool reads the page.
        if (r.path() == "/packed") {
            auto response = LoopbackHttpServer::Response::text(dataFile("packed_page.html.gz"), 200, "text/html");
            response.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
            return response;
        }
        // The content type names no charset, so the tool cannot learn the page's encoding from
        // this header.
        return LoopbackHttpServer::Response::text(dataFile("gbk_page.html"), 200, "text/html");
    });
    configure(site.url());
    const Json packed = scrape(site.url("/packed"));
    EXPECT_EQ(packed["title"], "Packed page");
    // The page title comes first as a plain paragraph, followed by the converted body with its own
    // heading.
    EXPECT_EQ(packed["content"], "Packed page\n\n# Packed\n\nThis page travels *compressed* and arrives whole.");
    // These two checks look at the latest request, so they have to come before the next scrape.
    EXPECT_TRUE(site.lastRequest().header("accept-encoding").contains("gzip")) << "the network layer asked for it";
    EXPECT_EQ(site.lastRequest().header("accept-language"), "zh-CN,zh;q=0.9,en;q=0.8");

    const Json gbk = scrape(site.url("/gbk"));
    EXPECT_EQ(gbk["title"], "中文页面");
    EXPECT_EQ(gbk["content"], "中文页面\n\n## 龙的传说\n\n很久以前，山里住着一条龙。");
}

TEST_F(WebPageToolTest, AddressesOutsideTheRulesAreRefusedBeforeAnyRequest) {
    // Each name stands for one kind of forbidden address: private, loopback, IPv4 mapped into
    // IPv6, shared carrier space, unique local and link-local. The last name resolves to a public
    // address and a link-local one, which shows that a single bad answer is enough to refuse the
    // host.
    hosts = {{"inside.example", {QHostAddress("10.0.0.5")}},
             {"loop.example", {QHostAddress("127.0.0.1")}},
             {"mapped.example", {QHostAddress("::ffff:192.168.1.1")}},
             {"shared.example", {QHostAddress("100.64.1.1")}},
             {"unique.example", {QHostAddress("fc00::1")}},
             {"link.example", {QHostAddress("fe80::1")}},
             {"half.example", {QHostAddress("93.184.216.34"), QHostAddress("169.254.169.254")}}};
    // The wording tells which check refused the address. The ftp address and the plain text fail
    // the format check, while "httpx" gets past it and is stopped later by its scheme. The name
    // "nowhere.example" is missing from the host table, so it cannot be resolved.
    const struct {
        const char* url;
        const char* error;
    } rows[] = {
        {"ftp://host/file", "Invalid URL format, please provide a valid HTTP/HTTPS URL"},
        {"not a url", "Invalid URL format, please provide a valid HTTP/HTTPS URL"},
        {"http://127.0.0.1:9/", "Web scraping failed: address not allowed (127.0.0.1 is local or private)"},
        {"http://inside.example/", "Web scraping failed: address not allowed (10.0.0.5 is local or private)"},
        {"http://loop.example/", "Web scraping failed: address not allowed (127.0.0.1 is local or private)"},
        {"http://mapped.example/", "Web scraping failed: address not allowed (::ffff:192.168.1.1 is local or private)"},
        {"http://shared.example/", "Web scraping failed: address not allowed (100.64.1.1 is local or private)"},
        {"https://unique.example/", "Web scraping failed: address not allowed (fc00::1 is local or private)"},
        {"http://link.example/", "Web scraping failed: address not allowed (fe80::1 is local or private)"},
        {"http://half.example/", "Web scraping failed: address not allowed (169.254.169.254 is local or private)"},
        {"http://nowhere.example/", "Web scraping failed: nowhere.example could not be resolved"},
        {"httpx://host/", "Web scraping failed: only http and https addresses can be fetched"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        const Json result = scrape(QString::fromLatin1(row.url));
        // The whole object is compared, so a refusal may carry no further keys, such as a title or
        // content.
        EXPECT_EQ(result, Json({{"error", row.error}, {"success", false}}));
    }
}

TEST_F(WebPageToolTest, RedirectsAndSizesAreCheckedOnTheWay) {
    // Both servers listen on the loopback address and differ only in port, and only the first is
    // configured.
    LoopbackHttpServer configured, other;
    other.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text("<p>secret</p>", 200, "text/html");
    });
    configured.setHandler([&other](const LoopbackHttpServer::Request& r) {
        if (r.path() == "/away") {
            auto response = LoopbackHttpServer::Response::text("", 302);
            response.headers << qMakePair(QByteArray("Location"), other.url("/admin").toUtf8());
            return response;
        }
        // Six times 1024 times 1024 is 6,291,456 bytes, which is over the limit whether a megabyte
        // is counted in thousands or in 1024s.
        if (r.path() == "/big")
            return LoopbackHttpServer::Response::text(QByteArray(6 * 1024 * 1024, 'a'), 200, "text/html");
        if (r.path() == "/picture") return LoopbackHttpServer::Response::text("\x89PNG", 200, "image/png");
        if (r.path() == "/empty") return LoopbackHttpServer::Response::text("", 204, "text/html");
        if (r.path() == "/missing") return LoopbackHttpServer::Response::text("gone", 404, "text/html");
        if (r.path() == "/long") {
            // Each emoji takes two UTF-16 units, so the text has 120,001 units with the leading x.
            // That x puts the pairs at odd positions: a cut at 100,000 would split the pair that
            // starts at 99,999.
            QString text = QStringLiteral("<pre>x");
            for (int i = 0; i < 60000; ++i) text += QStringLiteral("😀");
            return LoopbackHttpServer::Response::text(text.toUtf8() + "</pre>", 200, "text/html; charset=utf-8");
        }
        // The pre element keeps its line breaks through the conversion; in ordinary HTML text they
        // would collapse before the tidying of blank lines could be seen.
        return LoopbackHttpServer::Response::text("<pre>a\n\n\n\n\n\nb</pre>", 200, "text/html");
    });
    configure(configured.url());

    // Being configured covers one port only: the redirect leads to the same host on another port
    // and is refused like any local address.
    EXPECT_EQ(scrape(configured.url("/away"))["error"],
              "Web scraping failed: address not allowed (127.0.0.1 is local or private)");
    EXPECT_TRUE(other.requests().isEmpty()) << "the redirect was refused before it was followed";
    EXPECT_EQ(scrape(configured.url("/big"))["error"], "Web scraping failed: the answer is larger than 5 MB");
    EXPECT_EQ(scrape(configured.url("/picture"))["error"], "Web scraping failed: the page is not text (image/png)");
    // A 204 is no HTTP error, yet it is no page either. It gets its own message and a separate
    // status field, while the 404 below is reported through the general failure text.
    EXPECT_EQ(scrape(configured.url("/empty")),
              Json::parse(R"({"error":"HTTP request failed, status code: 204","status_code":204,"success":false})"));
    EXPECT_EQ(scrape(configured.url("/missing"))["error"], "Web scraping failed: HTTP error 404");

    // A timeout of 0 does not expire at once; the page still arrives.
    const Json blank = scrape(configured.url("/blank"), Json{{"timeout", 0}});
    EXPECT_EQ(blank["content"], "a\n\nb") << "five blank lines become one";
    EXPECT_EQ(blank["title"], "");

    const Json longPage = scrape(configured.url("/long"));
    const QString content = toQ(longPage["content"].get<std::string>());
    const QString marker = QStringLiteral("\n\n[Content truncated]");
    ASSERT_TRUE(content.endsWith(marker));
    const QString kept = content.chopped(marker.size());
    // The limit applies to the text before the marker. It may be one unit short, because a pair
    // that would be split is dropped whole: 99,999 units instead of 100,000.
    EXPECT_LE(kept.size(), 100000);
    EXPECT_GE(kept.size(), 99999);
    EXPECT_FALSE(kept.back().isHighSurrogate()) << "never cut inside a surrogate pair";
}

TEST_F(WebPageToolTest, FailuresOnTheWayAreNamedByTheirKind) {
    LoopbackHttpServer server;
    server.setHandler([](const LoopbackHttpServer::Request& r) {
        if (r.path() == "/silent") {
            LoopbackHttpServer::Response response;
            response.hang = true;
            return response;
        }
        // The head and the page's beginning, then a silence longer than the tool waits.
        LoopbackHttpServer::Response response = LoopbackHttpServer::Response::text("", 200, "text/html");
        response.pieces = {"<p>the beginning", "</p>"};
        // The second piece follows after four seconds, well past the timeout of 1 that the calls
        // below pass.
        response.pauseMs = 4000;
        return response;
    });
    configure(server.url());
    // The same timeout has two names: with no answer at all it is a connection timeout, and once
    // the head and the first piece have arrived it is a receive timeout.
    EXPECT_EQ(scrape(server.url("/silent"), Json{{"timeout", 1}})["error"], "Web scraping failed: Connection timeout");
    EXPECT_EQ(scrape(server.url("/stalls"), Json{{"timeout", 1}})["error"], "Web scraping failed: Receive timeout");

    // A port nobody listens on.
    QTcpServer probe;
    // Listening without a port number makes the system choose a free one. The number is read
    // before close(), because a closed server reports port 0.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    // The closed port is configured too; otherwise the address rule would refuse it and no
    // connection would be attempted.
    configure(closed);
    EXPECT_EQ(scrape(closed + "/page")["error"], "Web scraping failed: Connection error");
}
