// The persistent memory index at its target size: 200,000 indexed messages over 50 chats in the
// application database (its own file, through the database service's worker). Search, count and delete work on one
// chat's rows through the full-text index (the chat id is matched as a phrase), so their cost follows the chat, not the
// table; the full-scan count is the baseline they avoid. Rebuild throughput includes the 10 ms pause per 100 messages.
#include "prompt/content_filter.h"
#include "storage/db/db_service.h"
#include "support/test_env.h"
#include "worldinfo/chinese_segmenter.h"
#include "worldinfo/db_service_index_db.h"
#include "worldinfo/persistent_memory_service.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <random>

namespace vorel::bench::recall_index {

namespace {

// Times search, count, delete and rebuild of a chat's indexed messages against one synthetic
// corpus in a temporary database. The first benchmark to call corpus() builds it, and the later
// ones in the process reuse it, so a benchmark that changes rows has to leave the chat whole
// again. Calls go through the memory service, except the full-scan count and the restoring
// inserts, which use the database object that the service also holds. Each asynchronous call is
// waited for before the next one starts.
constexpr int kChats = 50;
// 50 chats of 4,000 give the 200,000 rows. The rebuild's item count uses this number too, so it
// has to equal the length of each list in Corpus::messages.
constexpr int kMessagesPerChat = 4000;

// Words that read like chat: frequent dictionary words of two to four characters and some English.
QStringList vocabulary() {
    QStringList words;
    QFile dict(ChineseSegmenter::dictionaryDir() + QStringLiteral("/jieba.dict.utf8"));
    if (dict.open(QIODevice::ReadOnly)) {
        while (!dict.atEnd()) {
            const QList<QByteArray> f = dict.readLine().trimmed().split(' ');
            // A line counts only with exactly three space-separated fields and a number above 2000
            // in the second; text there converts to 0 and is dropped.
            if (f.size() == 3 && f[1].toLongLong() > 2000) {
                const QString w = QString::fromUtf8(f[0]);
                if (w.size() >= 2 && w.size() <= 4) words << w;
            }
        }
    }
    // These are added even when the dictionary can't be opened, so the list is never empty and the
    // 0 to size - 1 ranges drawn from it stay valid.
    for (const char* w :
         {"hello", "world", "coffee", "tomorrow", "weekend", "movie", "music", "travel", "dinner", "office"})
        words << QString::fromLatin1(w);
    return words;
}

// The vectors run in parallel: messages[i] holds the messages of chats[i]. The service shares
// ownership of db, so direct statements and service calls reach the same tables.
struct Corpus {
    QTemporaryDir dir;
    std::shared_ptr<DbServiceIndexDb> db;
    std::unique_ptr<PersistentMemoryService> service;
    QStringList chats;
    QStringList words;
    std::vector<QList<Json>> messages;  // per chat, as the message store hands them to a rebuild
};

// Draws a word count, then that many words with repeats allowed, advancing the caller's generator
// so that each call gives different text. The word list must not be empty.
QString sentence(std::mt19937& rng, const QStringList& words, int minWords, int maxWords) {
    std::uniform_int_distribution<int> count(minWords, maxWords);
    std::uniform_int_distribution<qsizetype> pick(0, words.size() - 1);
    QString s;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        const QString& w = words[pick(rng)];
        // Only a word starting with an ASCII character gets a space before it: "coffee" and
        // "movie" become "coffee movie", while Chinese words follow on directly.
        if (!s.isEmpty() && w.at(0).unicode() < 0x80) s += QLatin1Char(' ');
        s += w;
        // A comma follows every ninth word, so a sentence of 20 words has one after words 9 and
        // 18.
        if (i % 9 == 8) s += QStringLiteral("，");
    }
    return s + QStringLiteral("。");
}

Corpus& corpus() {
    // The static initializer runs once. Benchmarks call corpus() ahead of their timed loops, which
    // keeps the long build out of the measurements.
    static Corpus* c = [] {
        auto* out = new Corpus;
        out->db = std::make_shared<DbServiceIndexDb>(DbService(out->dir.filePath(QStringLiteral("bench.db"))));
        out->service = std::make_unique<PersistentMemoryService>(out->db);
        QCoro::waitFor(out->service->initialize());
        const auto segmenter = QCoro::waitFor(ChineseSegmenter::shared());
        out->words = vocabulary();
        // The fixed seed repeats the same draws in each run, so results stay comparable as long as
        // the dictionary and the standard library are the same.
        std::mt19937 rng(7);
        QDateTime time(QDate(2024, 1, 1), QTime(8, 0));
        // The id runs on across chats and never restarts: chat 0 has 1 to 4000, chat 7 has 28001
        // to 32000.
        qint64 id = 1;
        for (int c = 0; c < kChats; ++c) {
            // A version 5 UUID is computed from its name, so chat c gets the same id in every run.
            const QString chat = QUuid::createUuidV5(QUuid(), QString::number(c)).toString(QUuid::WithoutBraces);
            out->chats << chat;
            QList<Json> list;
            QList<FullTextStatement> rows;
            for (int m = 0; m < kMessagesPerChat; ++m, ++id) {
                // Even positions are short user messages and odd ones longer assistant replies,
                // 2,000 of each per chat.
                const bool user = m % 2 == 0;
                const QString content = user ? sentence(rng, out->words, 3, 12) : sentence(rng, out->words, 15, 80);
                const QString stamp = time.addSecs(id * 37).toString(Qt::ISODate);
                list << Json{{"id", id},
                             {"role", user ? "user" : "assistant"},
                             {"content", toStd(content)},
                             {"timestamp", toStd(stamp)}};
                // The index row carries the filtered text cut into words and joined by spaces,
                // beside the unfiltered content.
                const QString processed =
                    segmenter->cut(ContentFilter::filterForIndexing(content), ChineseSegmenter::Mode::Index).join(' ');
                // The insert names no columns, so the values must keep the table's column order.
                rows << FullTextStatement{QStringLiteral("INSERT INTO fts_messages_v5 VALUES (?, ?, ?, ?, ?, ?)"),
                                          {toStd(chat), std::to_string(id), user ? "user" : "assistant", toStd(content),
                                           toStd(processed), toStd(stamp)}};
            }
            QCoro::waitFor(out->db->executeEach(rows));
            out->messages.push_back(std::move(list));
        }
        return out;
    }();
    return *c;
}

void BM_SearchOneChat(benchmark::State& state) {
    Corpus& c = corpus();
    std::mt19937 rng(11);
    std::uniform_int_distribution<qsizetype> pick(0, c.words.size() - 1);
    std::uniform_int_distribution<int> chat(0, kChats - 1);
    qint64 hits = 0;
    for (auto _ : state) {
        // Drawing the words and the chat happens off the clock; only the search itself is timed.
        state.PauseTiming();
        const QString query = c.words[pick(rng)] + c.words[pick(rng)];
        const QString chatId = c.chats[chat(rng)];
        state.ResumeTiming();
        hits += QCoro::waitFor(c.service->searchMessages(chatId, query, 10)).size();
    }
    // Averages the hits by hand: 45 hits over 10 searches show as 4.5. A value near zero would
    // mean the timings mostly describe searches that find nothing.
    state.counters["hits/search"] = benchmark::Counter(double(hits) / double(state.iterations()));
}
// Wall time is used because the query runs on the database worker, whose work the calling thread's
// CPU time would miss.
VOREL_BENCHMARK(BM_SearchOneChat)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_CountOneChat(benchmark::State& state) {
    Corpus& c = corpus();
    int i = 0;
    // Steps through the chats in order and wraps after the fiftieth, so no single chat is asked
    // for repeatedly.
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(c.service->getChatIndexCount(c.chats[i++ % kChats])));
}
VOREL_BENCHMARK(BM_CountOneChat)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// The baseline the index avoids: the same count by comparing every row's chat id.
void BM_CountOneChatFullScan(benchmark::State& state) {
    Corpus& c = corpus();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(
            c.db->query(QStringLiteral("SELECT COUNT(*) AS count FROM fts_messages_v5 WHERE chat_id = ?"),
                        {toStd(c.chats[i++ % kChats])})));
}
// The fixed five iterations count chats 0 to 4 once each, which bounds the cost of reading the
// whole table.
VOREL_BENCHMARK(BM_CountOneChatFullScan)->Unit(benchmark::kMillisecond)->Iterations(5);

// Deleting one chat's 4,000 rows; the rows are put back (untimed) for the next round.
void BM_DeleteOneChat(benchmark::State& state) {
    Corpus& c = corpus();
    const QString chat = c.chats[3];
    // Read once before the loop, while the chat is whole. Every round puts back this same copy, so
    // each delete meets the same 4,000 rows.
    const Json saved =
        QCoro::waitFor(c.db->query(QStringLiteral("SELECT * FROM fts_messages_v5 WHERE chat_id = ?"), {toStd(chat)}));
    for (auto _ : state) {
        QCoro::waitFor(c.service->clearChatIndex(chat));
        state.PauseTiming();
        QList<FullTextStatement> rows;
        for (const Json& r : saved)
            rows << FullTextStatement{
                QStringLiteral("INSERT INTO fts_messages_v5 VALUES (?, ?, ?, ?, ?, ?)"),
                {r["chat_id"], r["message_id"], r["role"], r["content"], r["processed_content"], r["timestamp"]}};
        // The inserts must finish before timing resumes, or their cost would leak into the next
        // delete, which might also find only part of the rows.
        QCoro::waitFor(c.db->executeEach(rows));
        state.ResumeTiming();
    }
}
VOREL_BENCHMARK(BM_DeleteOneChat)->Unit(benchmark::kMillisecond)->Iterations(5);

// Rebuilding one chat of 4,000 messages inside the full table, pauses included.
void BM_RebuildOneChat(benchmark::State& state) {
    Corpus& c = corpus();
    // The id and the messages must share the index 7, or one chat would be rebuilt from another's
    // messages. At 10 ms per 100 messages the pauses add about 0.4 s a round, which wall time
    // includes and CPU time would not.
    for (auto _ : state) QCoro::waitFor(c.service->rebuildChatIndexWithProgress(c.chats[7], c.messages[7], {}));
    state.SetItemsProcessed(state.iterations() * kMessagesPerChat);
}
VOREL_BENCHMARK(BM_RebuildOneChat)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    // The application object has to exist before the benchmarks run, since waiting for a coroutine
    // spins a Qt event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so a mistyped flag ends the
    // program here, before the corpus is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::recall_index
