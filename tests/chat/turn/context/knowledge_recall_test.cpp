#include "context_fixture.h"

#include "storage/storage_error.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "worldinfo/vectorization_service.h"

#include <QFileInfo>
#include <random>

using namespace vorel;

namespace {

using KnowledgeRecallTest = test::ContextTest;

std::optional<Json> recallFor(ChatTurnEngine& engine, const Json& messages) {
    return QCoro::waitFor(engine.recall().recall(messages, messages.back()));
}

QString knowledgeOf(const std::optional<Json>& k) { return k ? jsonText(*k, "content") : QStringLiteral("<none>"); }

}  // namespace

// Settings come from the role and the API configuration; what is missing or unreadable falls back.
TEST_F(KnowledgeRecallTest, SettingsFallBackToTheirDefaults) {
    struct Case {
        const char* name;
        Json record;
        QStringList books;
        double threshold;
        int count;
        bool service;
    };
    const QList<Case> cases = {
        {"no role", Json{{"api", {{"embeddingModel", "e"}}}}, {}, 0.5, 5, false},
        {"parsed texts",
         Json{{"role",
               {{"enabled_knowledge_books", " a.txt , ,b.md,, "},
                {"similarity_threshold", "0.7"},
                {"max_recall_count", "3"}}},
              {"api", {{"embeddingModel", "e"}}}},
         {"a.txt", "", "b.md", ""},
         0.7,
         3,
         true},
        {"numbers and junk",
         Json{{"role", {{"similarity_threshold", 0.25}, {"max_recall_count", "many"}}},
              {"api", {{"embeddingModel", ""}}}},
         {},
         0.25,
         5,
         false},
        {"unreadable threshold", Json{{"role", {{"similarity_threshold", "high"}}}}, {}, 0.5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().chatRecord = c.record;
        state().knowledgeBookNames = {"stale"};
        engine->recall().updateKnowledgeSettings();
        EXPECT_EQ(state().knowledgeBookNames, c.books);
        EXPECT_DOUBLE_EQ(state().similarityThreshold, c.threshold);
        EXPECT_EQ(state().maxRecallCount, c.count);
        EXPECT_EQ(bool(state().vectorizationService), c.service);
    }
}

// Three books and a recall count of 5: each book gives at most 5 / 3 + 1 = 2 results, the five most
// similar of the pool are chosen, and the embedding request goes out once with the main key.
TEST_F(KnowledgeRecallTest, ThreeBooksShareTheRecallCount) {
    writeBook("a.txt", {{"A1", {1, 0}}, {"A2", {24, 7}}, {"A3", {12, 5}}});
    writeBook("b.txt", {{"B1", {15, 8}}, {"B2", {4, 3}}, {"B3", {21, 20}}});
    writeBook("c.txt", {{"C1", {20, 21}}, {"C2", {3, 4}}, {"C3", {1, 1}}});
    setOverrides({{"knowledgeBasePrompt", "KB<{{knowledge_content}}>{{char}}"}});
    openChat(knowledgeChat("a.txt,b.txt,c.txt"));
    engine->recall().initializeKnowledgeSettings();

    const auto k = recallFor(*engine, conversation(0, "now"));

    EXPECT_EQ(knowledgeOf(k), "KB<- A1\n\n- A2\n\n- B1\n\n- B2\n\n- C3>{{char}}");
    EXPECT_EQ(jsonText(*k, "role"), "system");
    EXPECT_EQ(state().lastKnowledgeBaseContent.value_or("<none>"), "- A1\n\n- A2\n\n- B1\n\n- B2\n\n- C3");
    const QStringList expectedLog = {
        "Start knowledge base search...",
        "Knowledge base query text: now",
        "Successfully converted the question to a vector, starting to search for related information in the knowledge base...",
        "Read 3 records from knowledge base \"a.txt\"",
        "Found 2 related records in knowledge base \"a.txt\" (similarity threshold: 0.5)",
        "Read 3 records from knowledge base \"b.txt\"",
        "Found 2 related records in knowledge base \"b.txt\" (similarity threshold: 0.5)",
        "Read 3 records from knowledge base \"c.txt\"",
        "Found 2 related records in knowledge base \"c.txt\" (similarity threshold: 0.5)",
        "   Query result #1: similarity=1.0, content preview=A1",
        "   Query result #2: similarity=0.96, content preview=A2",
        "   Query result #3: similarity=0.8823529411764706, content preview=B1",
        "Selected 5 related records in knowledge base (maximum recall count limit: 5)",
    };
    EXPECT_EQ(ThinkingLog::logs(), expectedLog);
    ASSERT_EQ(embeddings.requests().size(), 1);
    EXPECT_EQ(embeddings.lastRequest().header("authorization"), "Bearer sk-test");
    EXPECT_EQ(parseJson(embeddings.lastRequest().body).value_or(Json())["input"], Json::array({"now"}));
}

// The same paragraph in two books, once with a bullet and Windows line endings: only the more
// similar copy stays, and the thinking log reports the change.
TEST_F(KnowledgeRecallTest, DuplicateSegmentsAcrossBooksAreRemoved) {
    writeBook("a.txt", {{"The gate opens at dawn.\nGuards change at noon.", {24, 7}}});
    writeBook("b.txt", {{"- The gate opens at dawn.\r\n   Guards change at noon.  ", {1, 0}}, {"Other", {4, 3}}});
    setOverrides({{"knowledgeBasePrompt", "{{knowledge_content}}"}});
    openChat(knowledgeChat("a.txt,b.txt"));
    engine->recall().initializeKnowledgeSettings();

    const auto k = recallFor(*engine, conversation(0, "gate?"));

    EXPECT_EQ(knowledgeOf(k), "- - The gate opens at dawn.\r\n   Guards change at noon.\n\n- Other");
    EXPECT_TRUE(logged("知识库结果去重: 3 -> 2"));
}

TEST_F(KnowledgeRecallTest, CanonicalFormsAndDedupe) {
    struct Case {
        QString text;
        QString canonical;
    };
    const QList<Case> cases = {
        {"  - a\r\n\r\n  b  \rc ", "a\nb\nc"},
        {"• bullet", "bullet"},
        {"-no space", "-no space"},
        {" \r\n ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnowledgeRecall::canonicalizeKbContent(c.text), c.canonical) << c.text.toStdString();

    const QList<Json> pool = {Json{{"content", "x"}, {"similarity", 0.9}}, Json{{"content", "  "}, {"similarity", 0.8}},
                              Json{{"similarity", 0.7}}, Json{{"content", "- x"}, {"similarity", 0.6}},
                              Json{{"content", "y"}, {"similarity", 0.5}}};
    const QList<Json> kept = KnowledgeRecall::dedupeSortedKbResults(pool);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0], pool[0]);
    EXPECT_EQ(kept[1], pool[4]);
}

// A segment exactly at the threshold is chosen; one just below it is not.
TEST_F(KnowledgeRecallTest, ThresholdIsInclusive) {
    writeBook("a.txt", {{"at 0.6", {3, 4}}, {"at 0.28", {7, 24}}});
    setOverrides({{"knowledgeBasePrompt", "{{knowledge_content}}"}});
    openChat(knowledgeChat("a.txt", "0.6"));
    engine->recall().initializeKnowledgeSettings();
    EXPECT_EQ(knowledgeOf(recallFor(*engine, conversation(0, "q"))), "- at 0.6");

    ThinkingLog::clear();
    state().lastKnowledgeBaseContent.reset();
    openChat(knowledgeChat("a.txt", "0.61"));
    engine->recall().initializeKnowledgeSettings();
    EXPECT_EQ(knowledgeOf(recallFor(*engine, conversation(0, "q"))), "<none>");
    EXPECT_EQ(ThinkingLog::logs().last(),
              "No relevant knowledge base content found, please check if the knowledge base configuration is correct");
    EXPECT_FALSE(state().lastKnowledgeBaseContent.has_value());
}

// The query: earlier non-blank messages in front when the chat asks for them, cut to its last
// 4,000 characters, previewed in the log by its first 30.
TEST_F(KnowledgeRecallTest, QueryTakesRecentMessagesAndKeepsItsLastCharacters) {
    writeBook("a.txt", {{"A", {1, 0}}});
    Json extra = knowledgeChat("a.txt");
    extra["recent_history_count"] = 2;
    openChat(extra);
    engine->recall().initializeKnowledgeSettings();
    Json messages = conversation(4, "now");
    messages[1]["content"] = "   ";
    messages[3]["content"] = "c";

    recallFor(*engine, messages);
    EXPECT_EQ(parseJson(embeddings.lastRequest().body).value_or(Json())["input"][0], "h3\nc\nnow");

    const QString longText = QString(2000, QLatin1Char('x')) + QString(4000, QLatin1Char('y'));
    recallFor(*engine, conversation(0, longText));
    EXPECT_EQ(toQ(parseJson(embeddings.lastRequest().body).value_or(Json())["input"][0].get<std::string>()),
              QString(4000, QLatin1Char('y')));
    EXPECT_TRUE(logged("Knowledge base query text: " + QString(30, QLatin1Char('y')) + "..."));
}

// Each way the recall gives up leaves one line and no knowledge; one unreadable book costs only itself.
TEST_F(KnowledgeRecallTest, FailuresEndInALogLine) {
    writeBook("a.txt", {{"A", {1, 0}}});
    QCoro::waitFor(state().stores->knowledgeBooks().createEmptyKnowledgeBook("novectors.txt"));
    struct Case {
        const char* name;
        Json record;
        std::function<void()> prepare;
        QString line;
        bool knowledge;
    };
    const QList<Case> cases = {
        {"no books",
         knowledgeChat(""),
         {},
         "No knowledge base enabled, skip knowledge base search (please enable knowledge base in role settings)",
         false},
        {"book does not exist",
         knowledgeChat("gone.txt"),
         {},
         "No knowledge base enabled, skip knowledge base search (please enable knowledge base in role settings)",
         false},
        {"no embedding model",
         [this] {
             Json r = knowledgeChat("a.txt");
             r["api"].erase("embeddingModel");
             return r;
         }(),
         {},
         "Vectorization service not initialized, cannot use knowledge base (please check the vector model configuration in "
         "the API settings)",
         false},
        {"missing side file",
         knowledgeChat("novectors.txt,a.txt"),
         {},
         "Search knowledge base \"novectors.txt\" failed: Failed to read vectorized content: Vector file not found",
         true},
        {"embedding endpoint fails", knowledgeChat("a.txt"),
         [this] {
             embeddings.setHandler(
                 [](const auto&) { return test::LoopbackHttpServer::Response::json("{\"error\":\"down\"}", 500); });
         },
         "Knowledge base search failed: Embeddings request failed with status 500: {\"error\":\"down\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThinkingLog::clear();
        if (c.prepare) c.prepare();
        openChat(c.record);
        engine->recall().initializeKnowledgeSettings();
        EXPECT_EQ(recallFor(*engine, conversation(0, "q")).has_value(), c.knowledge);
        EXPECT_TRUE(logged(c.line)) << ThinkingLog::getLogsAsString().toStdString();
    }
}

// A book's vectors are decoded once and served from memory while the side file keeps its size and
// modification time; a changed file, or a write through the record store, is read again.
TEST_F(KnowledgeRecallTest, VectorsAreReadOnceUntilTheSideFileChanges) {
    writeBook("a.txt", {{"first", {1, 0}}});
    setOverrides({{"knowledgeBasePrompt", "{{knowledge_content}}"}});
    openChat(knowledgeChat("a.txt"));
    engine->recall().initializeKnowledgeSettings();
    EXPECT_EQ(knowledgeOf(recallFor(*engine, conversation(0, "q"))), "- first");
    EXPECT_EQ(VectorBookCache::cachedCount(), 1);

    // Same size and time, different bytes: still the decoded copy.
    const QString path = sideFilePath("a.txt");
    const QDateTime modified = QFileInfo(path).lastModified();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    file.write(QByteArray(size, ' ').replace(0, 4, "nope"));
    file.flush();
    file.setFileTime(modified, QFileDevice::FileModificationTime);
    file.close();
    for (int turn = 0; turn < 2; ++turn) EXPECT_EQ(knowledgeOf(recallFor(*engine, conversation(0, "q"))), "- first");

    // A new modification time: decoded again (and now unreadable).
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(modified.addSecs(5), QFileDevice::FileModificationTime);
    file.close();
    ThinkingLog::clear();
    EXPECT_EQ(knowledgeOf(recallFor(*engine, conversation(0, "q"))), "<none>");
    EXPECT_TRUE(logged("Search knowledge base \"a.txt\" failed: Failed to read vectorized content: not a JSON list"));

    // A write through the record store is seen at once.
    QCoro::waitFor(state().stores->knowledgeBooks().saveVectorizedContent(
        "a.txt", Json::array({Json{{"content", "second"}, {"embeddings", {1, 0}}}})));
    EXPECT_EQ(knowledgeOf(recallFor(*engine, conversation(0, "q"))), "- second");
}

// A chat that opens starts decoding its books, and a send asks for its message's embedding before
// its other checks: the turn's search takes both on their way instead of asking again. A read of a
// book while it is being decoded waits for that decode; a prefetched query the search does not use
// is dropped and the search asks for its own.
TEST_F(KnowledgeRecallTest, BooksAndTheQueryAreOnTheirWayBeforeTheSearch) {
    writeBook("a.txt", {{"A1", {1, 0}}, {"A2", {0, 1}}});
    writeBook("b.txt", {{"B1", {1, 1}}});
    setOverrides({{"knowledgeBasePrompt", "{{knowledge_content}}"}});
    openChat(knowledgeChat("a.txt,b.txt"));
    engine->recall().initializeKnowledgeSettings();

    engine->recall().prepareBooks();
    auto reading = state().stores->knowledgeBooks().readVectorBook("a.txt");
    auto again = state().stores->knowledgeBooks().readVectorBook("a.txt");
    const auto first = QCoro::waitFor(std::move(reading));
    EXPECT_EQ(first.get(), QCoro::waitFor(std::move(again)).get()) << "one decode for reads that met";
    ASSERT_TRUE(test::waitUntil([] { return VectorBookCache::cachedCount() == 2; }));

    engine->recall().prefetchQuery("now");
    ASSERT_TRUE(test::waitUntil([this] { return embeddings.requests().size() == 1; }));
    EXPECT_EQ(knowledgeOf(recallFor(*engine, conversation(0, "now"))), "- A1\n\n- B1");
    EXPECT_EQ(embeddings.requests().size(), 1);

    engine->recall().prefetchQuery("something else");
    EXPECT_EQ(knowledgeOf(recallFor(*engine, conversation(0, "now"))), "- A1\n\n- B1");
    ASSERT_TRUE(test::waitUntil([this] { return embeddings.requests().size() == 3; }));
    // The dropped prefetch and the search's own request may reach the server in either order.
    QStringList asked;
    for (qsizetype i = 1; i < 3; ++i)
        asked << QString::fromStdString(parseJson(embeddings.requests()[i].body).value_or(Json())["input"].dump());
    asked.sort();
    EXPECT_EQ(asked, QStringList({R"(["now"])", R"(["something else"])"}));
}

// The search over a decoded book gives what the search over the stored list gives, to the last bit,
// and fails where it fails.
TEST(VectorBookSearchTest, MatchesTheSearchOverStoredSegments) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise;
    Json stored = Json::array();
    for (int i = 0; i < 300; ++i) {
        std::vector<double> v(48);
        for (double& x : v) x = noise(rng);
        if (i % 50 == 0) v.assign(48, 0.0);
        stored.push_back(Json{{"content", "s" + std::to_string(i % 120)}, {"embeddings", v}, {"extra", i}});
    }
    const Json tie = stored[7];
    stored.push_back(tie);
    std::vector<double> query(48);
    for (double& x : query) x = noise(rng);
    const VectorBook book = VectorBook::decode(QByteArray::fromStdString(stored.dump()));
    const QList<Json> items(stored.begin(), stored.end());
    for (const auto& [topK, threshold] :
         {std::pair{5, -1.0}, std::pair{20, 0.1}, std::pair{1000, 0.0}, std::pair{0, -1.0}}) {
        EXPECT_EQ(VectorizationService::searchSimilarContent(book, query, topK, threshold),
                  VectorizationService::searchSimilarContent(items, query, topK, threshold));
    }

    const auto failure = [&query](const Json& list) -> QString {
        try {
            (void)VectorizationService::searchSimilarContent(VectorBook::decode(QByteArray::fromStdString(list.dump())),
                                                             query, 5, 0);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    };
    EXPECT_EQ(failure(Json::array({Json{{"content", "a"}}})), "stored segment without \"content\" or \"embeddings\"");
    EXPECT_EQ(failure(Json::array({Json{{"content", "a"}, {"embeddings", {1, 2}}}})),
              "Vector length mismatch: 48 vs 2");
    EXPECT_THROW((void)VectorBook::decode("{\"not\": \"a list\"}"), StorageError);
}
