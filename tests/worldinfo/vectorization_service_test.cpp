/*
 * Runs the embeddings client against a loopback HTTP server and checks its text splitting and
 * vector search as plain functions. The network tests go through embed(), which blocks until the
 * coroutine ends and returns either the vectors or the error, so both can be examined as values.
 * Texts named "t<n>" and vectors computed from that number let a test tell whether each vector
 * reached its own text. The static progress stream is shared by all service objects, so a test has
 * to listen before it starts a request.
 */
#include "worldinfo/vectorization_service.h"

#include "core/json.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <cmath>
#include <variant>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// Distinctive enough to be searched for in error texts, response bodies and logs, where it must
// not turn up.
const QString kKey = QStringLiteral("sk-Secret-9271");
const QString kModel = QStringLiteral("text-embedding-3-small");


using Outcome = std::variant<std::vector<EmbeddingVector>, EmbeddingError>;

// A thrown error would never reach QCoro::waitFor: catch it inside.
Outcome embed(const VectorizationService& service, QStringList texts) {
    // The lambda captures nothing and takes all it needs as parameters, because a coroutine copies
    // its parameters into its frame while captures would stay in the lambda object. The service is
    // passed by reference, which holds because waitFor does not return before the coroutine has
    // finished.
    return QCoro::waitFor([](const VectorizationService& s, QStringList t) -> QCoro::Task<Outcome> {
        try {
            std::vector<EmbeddingVector> vectors = co_await s.getEmbeddings(std::move(t));
            co_return Outcome(std::move(vectors));
        } catch (const EmbeddingError& e) {
            co_return Outcome(e);
        }
    }(service, std::move(texts)));
}

// The vector of text "t<n>" is {n, 1}.
EmbeddingVector vectorOf(const QString& text) { return {text.mid(1).toDouble(), 1.0}; }

// Answers each batch with one vector per input, listed in reverse with an "index" on each, as
// servers that parallelise do.
Server::Response answerReversed(const Server::Request& r) {
    const Json body = parseJson(r.body).value_or(Json());
    Json data = Json::array();
    const QStringList inputs = jsonStringList(body["input"]);
    // The counter is signed, so counting down past zero ends the loop. Three inputs are answered
    // in the order 2, 1, 0, each with its original place as "index".
    for (qsizetype i = inputs.size() - 1; i >= 0; --i) {
        const EmbeddingVector v = vectorOf(inputs[i]);
        data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", v}});
    }
    return Server::Response::json(
        toStd(dumpCompact({{"object", "list"}, {"data", data}, {"model", toStd(kModel)}})).c_str());
}

class VectorizationServiceTest : public test::AppTest {};

TEST_F(VectorizationServiceTest, SendsBatchesOfTenInSequenceAndReportsRunningCounts) {
    Server server;
    server.setHandler(answerReversed);
    QStringList texts;
    for (int i = 0; i < 23; ++i) texts << QStringLiteral("t%1").arg(i);
    // The spy is attached before the request starts, since signals sent earlier would not be
    // recorded.
    QSignalSpy progress(&VectorizationService::progressStream(), &VectorizationProgress::progress);

    // The base URL ends in a slash on purpose: the path checked below must still be
    // "/v1/embeddings", with no doubled slash.
    const VectorizationService service(kKey, server.url(QStringLiteral("/v1/")), kModel);
    const Outcome out = embed(service, texts);
    ASSERT_TRUE(std::holds_alternative<std::vector<EmbeddingVector>>(out)) << std::get<EmbeddingError>(out).what();
    const auto& vectors = std::get<std::vector<EmbeddingVector>>(out);
    ASSERT_EQ(vectors.size(), 23u);
    // Indexes count within a batch, so "t13" comes back as index 3 of the second batch and must
    // land at place 13 with the value {13, 1}. Taking the vectors in order of arrival would put
    // that of "t9" first.
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(vectors[size_t(i)], vectorOf(texts[i])) << "vector " << i << " placed by index";

    ASSERT_EQ(server.requests().size(), 3);
    // 23 texts split into 10, 10 and 3. The third batch starts at text 20.
    const QList<int> sizes = {10, 10, 3};
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const Server::Request& r = server.requests()[b];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path(), QStringLiteral("/v1/embeddings"));
        EXPECT_EQ(r.header("authorization"), "Bearer " + kKey.toUtf8());
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("accept"), "application/json");
        EXPECT_EQ(r.header("openai-beta"), "assistants=v2");
        const Json expected = {{"model", toStd(kModel)},
                               {"input", toJsonArray(texts.mid(b * 10, sizes[b]))},
                               {"encoding_format", "float"}};
        // Compared as bytes, so the compact form and the order of the keys count as well as the
        // values.
        EXPECT_EQ(r.body, dumpCompact(expected).toUtf8());
    }
    ASSERT_EQ(progress.size(), 3);
    // The signal carries the running total and not the size of the batch: 10, 20, then 23.
    EXPECT_EQ(progress[0][0].toInt(), 10);
    EXPECT_EQ(progress[1][0].toInt(), 20);
    EXPECT_EQ(progress[2][0].toInt(), 23);
}

TEST_F(VectorizationServiceTest, EmptyListSendsNothingAndEmptyKeySendsNoAuthorization) {
    Server server;
    server.setHandler(answerReversed);
    const VectorizationService keyless(QString(), server.url(), kModel);
    const Outcome none = embed(keyless, {});
    ASSERT_TRUE(std::holds_alternative<std::vector<EmbeddingVector>>(none));
    EXPECT_TRUE(std::get<std::vector<EmbeddingVector>>(none).empty());
    // With no texts there is nothing to ask, so the result is an empty list and no request is
    // made.
    EXPECT_TRUE(server.requests().isEmpty());

    const Outcome one = embed(keyless, {QStringLiteral("t4")});
    ASSERT_TRUE(std::holds_alternative<std::vector<EmbeddingVector>>(one));
    ASSERT_EQ(server.requests().size(), 1);
    // Without a key the header is left out altogether, instead of being sent with nothing after
    // "Bearer".
    EXPECT_FALSE(server.lastRequest().headers.contains("authorization"));
}

TEST_F(VectorizationServiceTest, FailuresCarryStatusAndBodyAndNeverTheKey) {
    struct Case {
        const char* name;
        Server::Response response;
        int status;
        QByteArray bodyPart;
    };
    const QByteArray unauthorized =
        R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})";
    // Two texts are sent in each case, so a single vector is one short. In the repeated index case
    // the count is right but index 1 is never filled. Replies whose content is unusable are errors
    // too, and those keep the status 200 they came with. A key echoed by the server is replaced by
    // "***" in the body.
    const Case cases[] = {
        {"unauthorised", Server::Response::json(unauthorized, 401), 401, "Incorrect API key provided"},
        {"server echoes the key", Server::Response::json("{\"error\":\"bad key " + kKey.toUtf8() + "\"}", 403), 403,
         "bad key ***"},
        {"one vector short", Server::Response::json(R"({"data":[{"embedding":[1,2]}]})"), 200, "data"},
        {"empty data", Server::Response::json(R"({"data":[]})"), 200, "data"},
        {"index repeated",
         Server::Response::json(R"({"data":[{"index":0,"embedding":[1]},{"index":0,"embedding":[2]}]})"), 200, "index"},
        {"not json", Server::Response::text("<html>gateway</html>", 200), 200, "gateway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.setHandler([&](const Server::Request&) { return c.response; });
        // Created before the request so that it catches the line logged for the failure. Both it
        // and the server are new for each case, so nothing carries over from the case before.
        test::LogCapture logs;
        const VectorizationService service(kKey, server.url(), kModel);
        const Outcome out = embed(service, {QStringLiteral("t1"), QStringLiteral("t2")});
        ASSERT_TRUE(std::holds_alternative<EmbeddingError>(out));
        const EmbeddingError& e = std::get<EmbeddingError>(out);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_TRUE(e.body().contains(c.bodyPart)) << e.body().toStdString();
        // The message holds the status but not the key. The body is checked for the key
        // separately, because callers can read it on its own.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::number(c.status)));
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(kKey));
        EXPECT_FALSE(e.body().contains(kKey.toUtf8()));
        EXPECT_TRUE(logs.all().contains(kModel)) << "the failure is logged with the model";
        EXPECT_TRUE(logs.all().contains(server.url())) << "and the base URL";
        EXPECT_FALSE(logs.all().contains(kKey)) << "never the key";
    }
}

TEST_F(VectorizationServiceTest, UnreachableServerFailsWithoutStatusAndLaterBatchesAreNotSent) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    // Listening and then closing yields a port number where nothing answers any more, so the
    // connection fails before there is any HTTP response. That is why the status is 0.
    closed.close();
    const VectorizationService service(kKey, url, kModel);
    const Outcome out = embed(service, {QStringLiteral("t1")});
    ASSERT_TRUE(std::holds_alternative<EmbeddingError>(out));
    EXPECT_EQ(std::get<EmbeddingError>(out).status(), 0);

    Server server;
    int calls = 0;
    server.setHandler([&](const Server::Request& r) {
        // 25 texts make batches of 10, 10 and 5, and the second one fails. The first batch's
        // vectors are not handed out as a partial result, and the third batch is never requested,
        // which leaves two requests.
        return ++calls == 2 ? Server::Response::json("{\"error\":\"busy\"}", 503) : answerReversed(r);
    });
    QStringList texts;
    for (int i = 0; i < 25; ++i) texts << QStringLiteral("t%1").arg(i);
    // The service is a temporary, which lives until the end of this statement. That is long enough
    // because embed() blocks until the work is done.
    const Outcome second = embed(VectorizationService(kKey, server.url(), kModel), texts);
    ASSERT_TRUE(std::holds_alternative<EmbeddingError>(second));
    EXPECT_EQ(std::get<EmbeddingError>(second).status(), 503);
    EXPECT_EQ(server.requests().size(), 2);
}

QString repeat(QChar c, int n) { return QString(n, c); }

// There are two ways of splitting. Text with separators is cut at them, and each piece is trimmed
// and held to 3,000 units, with the rest dropped. Text without them is cut into windows of 500
// units that end early after a sentence mark. Blank results are left out in both.
TEST_F(VectorizationServiceTest, SplitsTextIntoChunks) {
    const QString sep = QString::fromLatin1(VectorizationService::kSeparator);
    const QString fiveThousand = repeat(QLatin1Char('x'), 5000);
    QString marked = repeat(QChar(0x6587), 1200);
    // The first window covers 0 to 499 and ends after the mark at 480, giving 481 units. The next
    // starts at 481 and ends after the mark at 950, giving 470. The remaining 249 form the last
    // chunk.
    marked[480] = QChar(0x3002);
    marked[950] = QChar(0x3002);
    const QString plain = repeat(QLatin1Char('a'), 1100);
    QString markAtStart = repeat(QLatin1Char('b'), 1200);
    // The window from 500 to 999 has one mark on its first unit and another just past its last.
    // Ending at the first would leave a chunk of a single mark, so the window keeps its full 500
    // units.
    markAtStart[500] = QLatin1Char('.');   // the second window's start
    markAtStart[1000] = QLatin1Char('.');  // exactly at its end
    // A pair of surrogates straddling the 500th unit, and another straddling 3,000.
    const QString emoji = QStringLiteral("😀");
    // The emoji takes units 499 and 500, so a cut at 500 would separate its halves. The first
    // chunk stops at 499 and the emoji opens the second.
    const QString straddle = repeat(QLatin1Char('c'), 499) + emoji + repeat(QLatin1Char('c'), 100);
    // Here the emoji takes units 2999 and 3000, so the piece is cut to 2,999. The case puts a
    // separator in front because the 3,000 limit belongs to separated text, and the empty piece
    // before it is skipped.
    const QString longPiece = repeat(QLatin1Char('d'), 2999) + emoji + QStringLiteral("tail");

    struct Case {
        const char* name;
        QString text;
        QStringList chunks;
    };
    const Case cases[] = {
        {"separators, blank pieces skipped, pieces trimmed",
         QStringLiteral(" one ") + sep + QStringLiteral("two\n") + sep + QStringLiteral("  \n ") + sep +
             QStringLiteral("three"),
         {"one", "two", "three"}},
        {"a long piece cut to 3,000", QStringLiteral("head") + sep + fiveThousand, {"head", fiveThousand.left(3000)}},
        {"sentence marks end windows", marked, {marked.mid(0, 481), marked.mid(481, 470), marked.mid(951)}},
        {"no marks: plain windows", plain, {plain.left(500), plain.mid(500, 500), plain.mid(1000)}},
        {"mark at window start or end does not end it",
         markAtStart,
         {markAtStart.left(500), markAtStart.mid(500, 500), markAtStart.mid(1000)}},
        {"blank window left out",
         repeat(QLatin1Char('e'), 500) + repeat(QLatin1Char(' '), 500) + QStringLiteral("f"),
         {repeat(QLatin1Char('e'), 500), "f"}},
        {"window never splits a surrogate pair", straddle, {straddle.left(499), straddle.mid(499)}},
        {"separator cut never splits a surrogate pair", sep + longPiece, {longPiece.left(2999)}},
        {"empty text", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VectorizationService::splitTextIntoChunks(c.text), c.chunks);
    }
}

TEST_F(VectorizationServiceTest, CosineSimilarityAndSearch) {
    struct Case {
        const char* name;
        EmbeddingVector a, b;
        double expected;
    };
    // A vector of zeros has no length to divide by, so its similarity is defined as 0 and does not
    // become NaN. The 45 degree case is 1 divided by the square root of 2, which is the square
    // root of 0.5.
    const Case cases[] = {
        {"same direction", {1, 2, 3}, {2, 4, 6}, 1.0},  {"orthogonal", {1, 0}, {0, 5}, 0.0},
        {"opposite", {1, 1}, {-1, -1}, -1.0},           {"zero vector", {0, 0, 0}, {1, 2, 3}, 0.0},
        {"45 degrees", {1, 0}, {1, 1}, std::sqrt(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(VectorizationService::cosineSimilarity(c.a, c.b), c.expected, 1e-12);
    }
    try {
        (void)VectorizationService::cosineSimilarity({1, 2, 3}, {1, 2, 3, 4});
        // Reached when nothing was thrown. A plain try block is used because the text of the
        // message is checked as well as the type.
        ADD_FAILURE() << "lengths 3 and 4 must throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Vector length mismatch: 3 vs 4");
    }

    // Similarities to {1, 0}: exactly 0.5 passes the threshold.
    const QList<Json> items = {
        {{"content", "half"}, {"embeddings", {0.5, std::sqrt(0.75)}}},
        {{"content", "same"}, {"embeddings", {2.0, 0.0}}},
        {{"content", "below"}, {"embeddings", {0.4, std::sqrt(0.84)}}},
        {{"content", "near"}, {"embeddings", {0.9, std::sqrt(0.19)}}},
    };
    // Apart from "same", each stored vector has length 1, so its similarity to {1, 0} is simply
    // its first number. "same" has length 2 and still scores 1, as length does not count. "below"
    // scores 0.4 and falls under the threshold, and the others come back from the highest score
    // down.
    const QList<Json> top = VectorizationService::searchSimilarContent(items, {1, 0}, 10, 0.5);
    QStringList order;
    for (const Json& r : top) order << jsonText(r, "content");
    EXPECT_EQ(order, QStringList({"same", "near", "half"}));
    // Three items pass the threshold, and the limit then cuts them to two.
    EXPECT_EQ(VectorizationService::searchSimilarContent(items, {1, 0}, 2, 0.5).size(), 2);
    // A query of the wrong length, or an item without "embeddings", throws instead of being passed
    // over, so a caller must be ready for the exception.
    EXPECT_THROW((void)VectorizationService::searchSimilarContent(items, {1, 0, 0}, 2, 0.5), std::invalid_argument);
    EXPECT_THROW((void)VectorizationService::searchSimilarContent({{{"content", "x"}}}, {1, 0}, 2, 0.5),
                 std::invalid_argument);
}

}  // namespace
