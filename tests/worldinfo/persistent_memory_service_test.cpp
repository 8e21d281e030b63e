/*
 * Exercises the persistent memory index from cleaning and word segmentation through storing,
 * searching, deleting and rebuilding, mostly on a SQLite database that counts its statements and
 * can be told to fail. The fixture clears the thinking log and initializes one service on a new
 * database; its helpers then run the service's coroutines to their end with QCoro::waitFor.
 * Results are checked from two sides, through the service's own search and count and through SQL
 * that reads the table directly. Failures take two routes: deletions throw to their caller, while
 * adding, updating, searching and rebuilding leave a line in the shared thinking log and return
 * normally. That log is therefore part of what many tests assert.
 */
#include "worldinfo/persistent_memory_service.h"

#include "core/json.h"
#include "prompt/thinking_log.h"
#include "storage/db/db_service.h"
#include "support/sqlite_index_db.h"
#include "support/test_env.h"
#include "worldinfo/chinese_segmenter.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <tuple>

using namespace vorel;

namespace {

const QString kMemoryChat = QStringLiteral("3f2b8c1e-5d4a-4b6f-9e7d-0a1b2c3d4e5f");

// A thrown error never reaches QCoro::waitFor: catch it inside and answer its text.
QString errorOf(QCoro::Task<void> task) {
    // The task goes in as a parameter, not a capture, so it lives in the coroutine's own frame
    // instead of depending on the lambda object.
    return QCoro::waitFor([](QCoro::Task<void> t) -> QCoro::Task<QString> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            co_return QString::fromUtf8(e.what());
        }
        // An empty text stands for success, which is why callers compare with QString() when a
        // call must succeed and check isEmpty() when it must throw.
        co_return QString();
    }(std::move(task)));
}

// Holds the database through a shared pointer that the service also receives, so a test can change
// failWhen, read the statement counter or run its own SQL while the service is using the same
// database.
class PersistentMemoryServiceTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The log is static and outlives a single test. Without this, lines left by an earlier
        // test would break the checks for an empty log or an exact number of lines.
        ThinkingLog::clear();
        db = std::make_shared<test::SqliteIndexDb>();
        service = std::make_unique<PersistentMemoryService>(db);
        // Initialization finishes here, so its statements do not mix with the ones a test counts
        // later.
        QCoro::waitFor(service->initialize());
    }

    // Messages share one timestamp unless a test passes its own, so ranking by time plays no part
    // in tests that leave it out.
    void add(const QString& chat, int id, const QString& content,
             const QString& timestamp = QStringLiteral("2024-05-01T10:00:00"),
             const QString& role = QStringLiteral("user")) {
        QCoro::waitFor(service->addMessageToIndex(chat, QString::number(id), role, content, timestamp));
    }
    // Inserts a row with the given index text directly, to score against a known text.
    void addRaw(int id, const std::string& content, const std::string& processed, const std::string& timestamp) {
        // The statement names no columns, so the six values must stay in table order: chat,
        // message, role, content, processed text, timestamp. Segmentation is skipped, which lets
        // the processed text differ from the content.
        db->executeNow("INSERT INTO fts_messages_v5 VALUES (?, ?, ?, ?, ?, ?)",
                       {toStd(kMemoryChat), std::to_string(id), "user", content, processed, timestamp});
    }
    QList<Json> search(const QString& query, int limit = 10, const QString& chat = kMemoryChat) {
        return QCoro::waitFor(service->searchMessages(chat, query, limit));
    }
    int count(const QString& chat = kMemoryChat) { return QCoro::waitFor(service->getChatIndexCount(chat)); }
    QStringList messageIds(const QList<Json>& hits) {
        QStringList ids;
        for (const Json& h : hits) ids << jsonText(h, "message_id");
        return ids;
    }
    // Reads the table without the service, so a test sees what was really stored and not what a
    // search would return.
    Json rowsOf(const QString& chat = kMemoryChat) {
        return db->queryNow(
            "SELECT message_id, content, processed_content FROM fts_messages_v5 WHERE chat_id = ? ORDER BY rowid",
            {toStd(chat)});
    }

    std::shared_ptr<test::SqliteIndexDb> db;
    std::unique_ptr<PersistentMemoryService> service;
};

// Content keeps its readable form, with only the reasoning block gone, while the processed text is
// what gets searched. There the punctuation is dropped, Latin letters are lowered and a long word
// also brings its shorter parts: 天安门 gives both 天安 and 天安门.
TEST_F(PersistentMemoryServiceTest, IndexesFilteredContentAndSegmentedWords) {
    add(kMemoryChat, 1,
        QStringLiteral("<details><summary>x</summary><fakecot/>hidden plan</details>我爱北京天安门！Hello"));
    const Json rows = rowsOf();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(jsonText(rows[0], "content"), QStringLiteral("我爱北京天安门！Hello"))
        << "reasoning blocks removed, the rest kept";
    EXPECT_EQ(jsonText(rows[0], "processed_content"), QStringLiteral("我 爱 北京 天安 天安门 hello"));

    QCoro::waitFor(service->updateMessageInIndex(kMemoryChat, "1", QStringLiteral("今天天气不错")));
    // Message 2 has no row. The update must leave the table at one row and, as the log check below
    // shows, must not count as a failure.
    QCoro::waitFor(service->updateMessageInIndex(kMemoryChat, "2", QStringLiteral("never indexed")));
    const Json after = rowsOf();
    ASSERT_EQ(after.size(), 1u) << "an update never adds a row";
    EXPECT_EQ(jsonText(after[0], "content"), QStringLiteral("今天天气不错"));
    EXPECT_EQ(jsonText(after[0], "processed_content"), QStringLiteral("今天 天天 天气 今天天气 不错"));
    EXPECT_TRUE(ThinkingLog::logs().isEmpty());
}

TEST_F(PersistentMemoryServiceTest, ShortOrWordlessQueriesNeverReachTheDatabase) {
    add(kMemoryChat, 1, QStringLiteral("北京 abc 中 x"));
    // The cases stop at different gates. "ab" and "中" both have an effective length of only 2,
    // whereas "ab cd" has 4 and fails because neither of its words is long enough to keep.
    struct Case {
        const char* name;
        QString query;
    };
    const Case cases[] = {
        {"two Latin letters", "ab"},
        {"two digits", "12"},
        {"one Chinese character", "中"},
        {"only two-letter words", "ab cd"},
        {"emoji and punctuation", "😀!!"},
        {"punctuation only", "!!!???"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty result alone could also come from a search that found nothing. The unchanged
        // statement counter proves that the query was turned away before any SQL ran.
        const int before = db->statements;
        EXPECT_TRUE(search(c.query).isEmpty());
        EXPECT_EQ(db->statements, before);
    }
    EXPECT_EQ(messageIds(search(QStringLiteral("北京"))), QStringList{"1"}) << "two Chinese characters do search";
    EXPECT_TRUE(ThinkingLog::logs().isEmpty());
}

// Colons, NEAR, OR, the star and the caret have a meaning in full-text query syntax. Text typed by
// a person must lose that meaning, or it would restrict columns or raise a syntax error.
TEST_F(PersistentMemoryServiceTest, QueryTextIsAlwaysQuotedWords) {
    add(kMemoryChat, 1, QStringLiteral("content x and more"));
    add(kMemoryChat, 2, QStringLiteral("contentx"));
    for (const QString& query :
         {QStringLiteral("content:x"), QStringLiteral("NEAR(abc def)"), QStringLiteral("\"abc\" OR *"),
          QStringLiteral("chat_id: abc"), QStringLiteral("abc^def")}) {
        SCOPED_TRACE(query.toStdString());
        (void)search(query);
        // A failed search returns an empty list and notes the error in the log, so the log is the
        // place where a syntax error would show.
        EXPECT_TRUE(ThinkingLog::logs().isEmpty()) << ThinkingLog::getLogsAsString().toStdString();
    }
    // With the colon removed the query is the single word contentx, which only message 2 holds.
    // Read as a column filter it would have looked for x inside the content column and found
    // message 1.
    EXPECT_EQ(messageIds(search(QStringLiteral("content:x"))), QStringList{"2"}) << "the colon goes, the word stays";
    // Words are joined with OR, so one match is enough. A quote inside a word is doubled to keep
    // it from ending the quoted string: wo"rld becomes "wo""rld".
    EXPECT_EQ(PersistentMemoryService::wordsMatch({"hello", "wo\"rld"}), QStringLiteral("\"hello\" OR \"wo\"\"rld\""));
}

// The expected scores fit ten points for each different query word found plus one for each
// occurrence. Row 2 has two words once each, 20 + 2 = 22; row 5 has one word four times, 10 + 4 =
// 14; row 1 has one word three times, 10 + 3 = 13. Finding more different words therefore beats
// repeating one.
TEST_F(PersistentMemoryServiceTest, ScoresRanksAndCuts) {
    addRaw(1, "only world", "world world world", "2024-01-01T00:00:00");
    addRaw(2, "both", "hello world", "2024-01-02T00:00:00");
    addRaw(3, "both older", "world hello", "2024-01-01T12:00:00");
    // This row is the newest but holds neither word, so it must stay out of the hits whatever its
    // time.
    addRaw(4, "neither", "nothing here", "2024-01-03T00:00:00");
    addRaw(5, "hello many", "hello hello hello hello", "2024-01-01T06:00:00");
    const QList<Json> hits = search(QStringLiteral("Hello world"));
    // Rows 2 and 3 tie at 22: newest first. "world" three times and no "hello" scores 13.
    ASSERT_EQ(messageIds(hits), QStringList({"2", "3", "5", "1"}));
    // Score, number of different words matched and total occurrences, in the ranked order 2, 3, 5,
    // 1.
    const std::tuple<double, int, int> expected[] = {{22, 2, 2}, {22, 2, 2}, {14, 1, 4}, {13, 1, 3}};
    // The cut comes after ranking: the two best rows stay, not the first two that were inserted,
    // which would include row 1.
    EXPECT_EQ(messageIds(search(QStringLiteral("Hello world"), 2)), QStringList({"2", "3"}));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Json& h = hits[i];
        EXPECT_EQ(h["relevance_score"].get<double>(), std::get<0>(expected[i]));
        EXPECT_EQ(h["match_count"].get<int>(), std::get<1>(expected[i]));
        EXPECT_EQ(h["total_matches"].get<int>(), std::get<2>(expected[i]));
        // The order of the keys is checked too: the stored columns come first, then the values
        // computed for the hit.
        QStringList keys;
        for (auto it = h.begin(); it != h.end(); ++it) keys << toQ(it.key());
        EXPECT_EQ(keys, QStringList({"chat_id", "message_id", "role", "content", "processed_content", "timestamp",
                                     "relevance_score", "match_count", "total_matches", "snippet"}));
    }
}

// A hit is shown with up to 200 characters on either side, cut at the ends of the text. In the
// middle case the word starts at 300, so the window runs from 100 to 505. With no hit the first
// 400 characters are shown, and the extra dots appear only when something was left off.
TEST_F(PersistentMemoryServiceTest, SnippetWindows) {
    const QString filler = QString(1000, QLatin1Char('a'));
    QString hitAt50 = filler;
    // Position 50 is less than 200 from the start, so the window begins at 0 and ends at 50 + 5 +
    // 200 = 255.
    hitAt50.replace(50, 5, QStringLiteral("world"));
    const QString noHit401 = QString(401, QLatin1Char('b'));
    // The hit at 300 opens the window at 100, the second half of the pair at 99-100.
    QString pairAtStart = QString(400, QLatin1Char('c'));
    // The emoji takes two UTF-16 units and replaces two, so the text stays 400 long and the later
    // position 300 still holds. Starting at 100 would split the pair, so the window has to step
    // back to 99.
    pairAtStart.replace(99, 2, QStringLiteral("😀"));
    pairAtStart.replace(300, 5, QStringLiteral("world"));
    struct Case {
        const char* name;
        QString content;
        QString piece;
    };
    const Case cases[] = {
        {"hit at 50", hitAt50, hitAt50.left(50 + 5 + 200)},
        {"hit in the middle", QString(300, 'd') + "world" + QString(300, 'd'),
         QString(200, 'd') + "world" + QString(200, 'd')},
        {"no hit, 401 characters", noHit401, noHit401.left(400) + "..."},
        {"no hit, 400 characters", noHit401.left(400), noHit401.left(400)},
        {"window starts on a whole character", pairAtStart, pairAtStart.mid(99)},
        {"case-sensitive", QStringLiteral("Hello there"), QStringLiteral("Hello there")},
    };
    // Each case gets the same word list. "Hello there" is no hit for the lowercase hello, but it
    // is short enough to come back whole, so it shows that the comparison takes no account of the
    // other case without losing text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PersistentMemoryService::buildSnippet(c.content, {"", "hello", "world"}),
                  "\n..." + c.piece + "...\n");
    }
}

TEST_F(PersistentMemoryServiceTest, EffectiveLengthAndWordGate) {
    // A Chinese character counts 2, other characters 1 and spaces nothing: "中 a" gives 2 + 0 + 1 =
    // 3. The emoji counts once although it is stored as two UTF-16 units.
    const std::pair<QString, int> lengths[] = {{"ab", 2},      {"中", 2},   {"中文", 4},
                                               {" a b c ", 3}, {"中 a", 3}, {"😀", 1}};
    for (const auto& [text, n] : lengths)
        EXPECT_EQ(PersistentMemoryService::effectiveLengthCount(text), n) << text.toStdString();
    // A word is not judged by effective length alone: "中" and "ab" both count 2, yet the single
    // Chinese character is kept and the two letters are dropped.
    const std::pair<QString, bool> words[] = {{"中", true},  {"ab", false}, {"abc", true},
                                              {"12", false}, {"123", true}, {" ", false}};
    for (const auto& [word, kept] : words)
        EXPECT_EQ(PersistentMemoryService::shouldIncludeWord(word), kept) << word.toStdString();
}

// The id a-b is contained in x-a-b, so matching chat ids by their parts instead of as a whole
// would mix the two chats. The rows of the outer chat are the ones at risk when the inner one is
// cleared, and both must survive.
TEST_F(PersistentMemoryServiceTest, ChatsStayApartEvenWhenTheirIdsOverlap) {
    const QString inner = QStringLiteral("a-b");
    const QString outer = QStringLiteral("x-a-b");
    const QString chinese = QStringLiteral("聊天一");
    add(inner, 1, QStringLiteral("北京欢迎你"));
    add(outer, 2, QStringLiteral("北京欢迎你"));
    add(outer, 3, QStringLiteral("北京欢迎你"));
    add(chinese, 4, QStringLiteral("北京欢迎你"));
    EXPECT_EQ(count(inner), 1);
    EXPECT_EQ(count(outer), 2);
    EXPECT_EQ(count(chinese), 1);
    EXPECT_EQ(messageIds(search(QStringLiteral("北京"), 10, inner)), QStringList{"1"});
    EXPECT_EQ(messageIds(search(QStringLiteral("北京"), 10, chinese)), QStringList{"4"});
    EXPECT_EQ(errorOf(service->clearChatIndex(inner)), QString());
    EXPECT_EQ(errorOf(service->deleteMessageFromIndex(chinese, "4")), QString());
    EXPECT_EQ(count(inner), 0);
    EXPECT_EQ(count(chinese), 0);
    EXPECT_EQ(count(outer), 2);
}

TEST_F(PersistentMemoryServiceTest, DeletesByMessageAndSince) {
    // The ids are chosen so that number order and text order disagree. Compared as text, "9" sorts
    // after "15" and would be deleted, while "100" sorts before it and would stay.
    for (int id : {9, 15, 16, 100}) add(kMemoryChat, id, QStringLiteral("消息内容"));
    add(QStringLiteral("other"), 200, QStringLiteral("消息内容"));
    EXPECT_EQ(errorOf(service->deleteChatIndexSince(kMemoryChat, "15")), QString());
    // The given message itself is kept and only later ones go: 16 and 100 disappear, 9 and 15
    // remain.
    EXPECT_EQ(messageIds(search(QStringLiteral("消息"))), QStringList({"9", "15"}));
    EXPECT_EQ(count(QStringLiteral("other")), 1);
    EXPECT_EQ(errorOf(service->deleteMessageFromIndex(kMemoryChat, "9")), QString());
    EXPECT_EQ(messageIds(search(QStringLiteral("消息"))), QStringList({"15"}));
    EXPECT_FALSE(errorOf(service->deleteChatIndexSince(kMemoryChat, "abc")).isEmpty())
        << "a message id that is not a number is passed on";
    EXPECT_EQ(count(), 1);

    // A caller that deletes must learn when the rows are still there, so the error is passed on.
    // Counting behaves differently: with its statement failing it answers 0, even though a row
    // remains.
    db->failWhen = "DELETE";
    EXPECT_FALSE(errorOf(service->deleteMessageFromIndex(kMemoryChat, "15")).isEmpty());
    EXPECT_FALSE(errorOf(service->clearChatIndex(kMemoryChat)).isEmpty());
    db->failWhen = "COUNT";
    EXPECT_EQ(count(), 0);
}

// Adding, updating and searching must not break the chat that triggers them, so the three calls
// return normally and each leaves one line, in call order. Each new value of failWhen replaces the
// last one, so a single kind of statement fails at a time.
TEST_F(PersistentMemoryServiceTest, FailuresAreNotedInTheThinkingLog) {
    db->failWhen = "INSERT";
    add(kMemoryChat, 1, QStringLiteral("北京欢迎你"));
    db->failWhen = "UPDATE";
    QCoro::waitFor(service->updateMessageInIndex(kMemoryChat, "1", QStringLiteral("北京")));
    db->failWhen = "SELECT chat_id";
    EXPECT_TRUE(search(QStringLiteral("北京")).isEmpty());
    const QStringList lines = ThinkingLog::logs();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Adding to persistent memory failed: ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Updating persistent memory failed: ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Searching persistent memory failed: ")));
}

TEST_F(PersistentMemoryServiceTest, RebuildReportsEachBatchAndIndexesEveryMessage) {
    // This row is not among the messages of the rebuild. If the rebuild did not clear first, the
    // count below would be 251.
    add(kMemoryChat, 999, QStringLiteral("旧的索引"));
    QList<Json> messages;
    for (int i = 1; i <= 250; ++i)
        messages << Json{
            {"id", i}, {"role", i % 2 ? "user" : "assistant"}, {"content", "第" + std::to_string(i) + "条消息"}};
    messages[5].erase("timestamp");
    // Message 7 keeps nothing but its id. It must still get a row, with empty content and a time
    // filled in, or the final count would fall short of 250.
    messages[6] = Json{{"id", 7}};
    QList<std::tuple<int, int, QString>> calls;
    QCoro::waitFor(service->rebuildChatIndexWithProgress(
        kMemoryChat, messages,
        [&](int done, int total, const QString& text) { calls << std::make_tuple(done, total, text); }));
    // Batches hold 100 messages, so 250 make three. A batch is reported before it runs, which is
    // why the done count reads 0, 100 and 200 beside 1/3, 2/3 and 3/3; only the closing call
    // reaches 250.
    const QList<std::tuple<int, int, QString>> expected = {
        {0, 250, "Preparing to clean existing index... 250 messages"},
        {0, 250, "Preparing to rebuild index... 1/3 messages"},
        {100, 250, "Preparing to rebuild index... 2/3 messages"},
        {200, 250, "Preparing to rebuild index... 3/3 messages"},
        {250, 250, "The persistent memory index was rebuilt"},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(count(), 250) << "the old row cleared, every message added";
    const Json empty = db->queryNow("SELECT role, content, timestamp FROM fts_messages_v5 WHERE message_id = '7'");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(jsonText(empty[0], "content"), QString());
    EXPECT_FALSE(jsonText(empty[0], "timestamp").isEmpty()) << "a missing time becomes now";

    // Without messages there are no batches, but the opening and closing reports still come, so
    // whoever shows progress gets an end.
    calls.clear();
    QCoro::waitFor(service->rebuildChatIndexWithProgress(
        kMemoryChat, {},
        [&](int done, int total, const QString& text) { calls << std::make_tuple(done, total, text); }));
    EXPECT_EQ(calls, (QList<std::tuple<int, int, QString>>{{0, 0, "Preparing to clean existing index... 0 messages"},
                                                           {0, 0, "The persistent memory index was rebuilt"}}));

    // The clearing step fails, so no batch starts. The rebuild does not throw: it ends with a
    // failure report at 0 of 250 and a line in the log.
    db->failWhen = "DELETE";
    calls.clear();
    QCoro::waitFor(service->rebuildChatIndexWithProgress(
        kMemoryChat, messages,
        [&](int done, int total, const QString& text) { calls << std::make_tuple(done, total, text); }));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], std::make_tuple(0, 250, QStringLiteral("Rebuilding the persistent memory index failed")));
    EXPECT_TRUE(ThinkingLog::logs().last().startsWith(QStringLiteral("永久记忆索引重建失败: ")));
}

// Initialization looks for the table and creates it when absent. A failure there is logged and not
// thrown, and the service still counts as initialized, so a later count runs, fails without its
// table and answers 0.
TEST_F(PersistentMemoryServiceTest, CreatesTheTableWhenMissingAndSurvivesFailingToCreateIt) {
    auto fresh = std::make_shared<test::SqliteIndexDb>();
    EXPECT_TRUE(fresh->queryNow("SELECT name FROM sqlite_master").empty());
    PersistentMemoryService creating(fresh);
    QCoro::waitFor(creating.initialize());
    EXPECT_EQ(fresh->queryNow("SELECT sql FROM sqlite_master WHERE name = 'fts_messages_v5'").size(), 1u);

    auto failing = std::make_shared<test::SqliteIndexDb>();
    failing->failWhen = "CREATE";
    PersistentMemoryService broken(failing);
    QCoro::waitFor(broken.initialize());
    EXPECT_TRUE(ThinkingLog::logs().last().startsWith(QStringLiteral("Starting persistent memory failed: ")));
    EXPECT_EQ(QCoro::waitFor(broken.getChatIndexCount(kMemoryChat)), 0)
        << "initialised anyway; statements fail by their own rule";
}

TEST_F(PersistentMemoryServiceTest, CallsStartedTogetherShareOneInitialization) {
    add(kMemoryChat, 1, QStringLiteral("北京欢迎你"));
    // The table already exists in this database, so initializing the second service costs just one
    // lookup statement.
    PersistentMemoryService fresh(db);
    const int before = db->statements;
    // QCoro tasks start running when they are created, so all three calls are under way before the
    // first wait. Had each initialized for itself, the lookups would number three and the
    // statements five.
    auto first = fresh.getChatIndexCount(kMemoryChat);
    auto second = fresh.searchMessages(kMemoryChat, QStringLiteral("北京"), 10);
    auto third = fresh.initialize();
    EXPECT_EQ(QCoro::waitFor(std::move(first)), 1);
    EXPECT_EQ(messageIds(QCoro::waitFor(std::move(second))), QStringList{"1"});
    QCoro::waitFor(std::move(third));
    EXPECT_EQ(db->statements - before, 3) << "one table lookup, one count, one search";
}

// The same paths on the application database itself, whose schema owns the table.
TEST_F(PersistentMemoryServiceTest, RunsOnTheApplicationDatabase) {
    DbService appDb;
    {
        // The inner scope destroys the service before the application database is closed at the
        // end of the test.
        PersistentMemoryService index(appDb);
        QCoro::waitFor(index.initialize());
        for (int id = 1; id <= 3; ++id)
            QCoro::waitFor(index.addMessageToIndex(kMemoryChat, QString::number(id), "user",
                                                   QStringLiteral("今天北京的天气不错"),
                                                   QStringLiteral("2024-05-0%1T10:00:00").arg(id)));
        QCoro::waitFor(index.addMessageToIndex("other", "9", "user", QStringLiteral("北京"), "2024"));
        // The three messages have the same text and so the same score. Time decides, and the limit
        // of 2 leaves out message 1, the oldest.
        EXPECT_EQ(messageIds(QCoro::waitFor(index.searchMessages(kMemoryChat, QStringLiteral("北京天气"), 2))),
                  QStringList({"3", "2"}));
        for (const QString& query : {QStringLiteral("😀!!"), QStringLiteral("content:x")})
            EXPECT_TRUE(QCoro::waitFor(index.searchMessages(kMemoryChat, query, 10)).isEmpty());
        EXPECT_EQ(QCoro::waitFor(index.getChatIndexCount(kMemoryChat)), 3);
        EXPECT_EQ(errorOf(index.deleteChatIndexSince(kMemoryChat, "1")), QString());
        EXPECT_EQ(QCoro::waitFor(index.getChatIndexCount(kMemoryChat)), 1);

        QList<Json> messages;
        for (int i = 1; i <= 120; ++i)
            messages << Json{{"id", i}, {"role", "user"}, {"content", "消息" + std::to_string(i)}};
        // Only the last reported count is kept. The 120 messages need more than one batch of 100,
        // so this covers a batch boundary on this database too.
        int last = -1;
        QCoro::waitFor(index.rebuildChatIndexWithProgress(kMemoryChat, messages,
                                                          [&](int done, int, const QString&) { last = done; }));
        EXPECT_EQ(last, 120);
        EXPECT_EQ(QCoro::waitFor(index.getChatIndexCount(kMemoryChat)), 120);
        EXPECT_EQ(errorOf(index.clearChatIndex(kMemoryChat)), QString());
        EXPECT_EQ(QCoro::waitFor(index.getChatIndexCount(kMemoryChat)), 0);
        EXPECT_EQ(QCoro::waitFor(index.getChatIndexCount("other")), 1);
    }
    EXPECT_TRUE(ThinkingLog::logs().isEmpty()) << ThinkingLog::getLogsAsString().toStdString();
    QCoro::waitFor(appDb.close());
}

// Last: it makes the shared segmenter load again.
TEST_F(PersistentMemoryServiceTest, WithoutSegmenterWritesAndSearchesPauseWhileCountAndClearRun) {
    // Written by the fixture's service while the segmenter still works, so there is a row for the
    // paused service to count and clear.
    add(kMemoryChat, 1, QStringLiteral("北京欢迎你"));
    QTemporaryDir empty;
    // The directory holds no dictionary, so loading must fail. The override is static and would
    // reach other tests, so it is undone right after initialization, before the first assertion
    // that could leave the test early.
    ChineseSegmenter::overrideDictionaryDir(empty.path());
    ThinkingLog::clear();
    PersistentMemoryService paused(db);
    QCoro::waitFor(paused.initialize());
    ChineseSegmenter::overrideDictionaryDir({});
    ASSERT_EQ(ThinkingLog::logs().size(), 1);
    EXPECT_TRUE(ThinkingLog::logs()[0].startsWith(
        QStringLiteral("Persistent memory is paused: setting up the word segmenter failed: ")));

    // The dictionary setting is back to normal by now, yet this service stays paused: what it
    // found during its own initialization decides.
    QCoro::waitFor(paused.addMessageToIndex(kMemoryChat, "2", "user", QStringLiteral("北京"), "2024"));
    EXPECT_TRUE(QCoro::waitFor(paused.searchMessages(kMemoryChat, QStringLiteral("北京"), 10)).isEmpty());
    QList<QString> texts;
    QCoro::waitFor(paused.rebuildChatIndexWithProgress(kMemoryChat, {Json{{"id", 3}}},
                                                       [&](int, int, const QString& t) { texts << t; }));
    EXPECT_EQ(texts, QList<QString>{QStringLiteral("分词器不可用，索引重建已暂停")});
    // One line from initialization and one each from the add, the search and the rebuild.
    EXPECT_EQ(ThinkingLog::logs().size(), 4);
    EXPECT_EQ(QCoro::waitFor(paused.rebuildChatIndex(kMemoryChat, {Json{{"id", 3}}}, {})),
              QStringLiteral("the word segmenter is unavailable"))
        << "whoever asked for the rebuild learns that it did not happen";
    EXPECT_EQ(QCoro::waitFor(paused.getChatIndexCount(kMemoryChat)), 1) << "the add was paused, count still runs";
    // Clearing needs no words, so it works while paused. The fixture's service then sees the empty
    // table because both use the same database.
    EXPECT_EQ(errorOf(paused.clearChatIndex(kMemoryChat)), QString());
    EXPECT_EQ(count(), 0);
}

}  // namespace
