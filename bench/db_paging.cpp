// Opening and paging a long chat, and full-text search, through DbService as the screens use it:
// each call is queued to the connection's worker and awaited on this thread's event loop.
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace vorel::bench::db_paging {

namespace {

constexpr int kChatMessages = 100000;
constexpr int kOtherMessages = 50000;  // other chats, interleaved in time
constexpr int kFtsRows = 200000;
const QString kChat = QStringLiteral("long-chat");

template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

std::string timestampAt(int second) {
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0));
    return base.addSecs(second).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toStdString();
}

// Chat-like text: 20,000 words drawn with Zipf's law (frequency of the word of rank r ~ 1/r), so a
// few words are in almost every message and most are rare. Word r is written "w<r>".
class Words {
public:
    static constexpr int kVocabulary = 20000;
    Words() : m_rng(42), m_uniform(0.0, 1.0) {
        double total = 0;
        for (int r = 1; r <= kVocabulary; ++r) m_cdf.push_back(total += 1.0 / r);
        for (double& c : m_cdf) c /= total;
    }
    std::string sentence(int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            const auto it = std::lower_bound(m_cdf.begin(), m_cdf.end(), m_uniform(m_rng));
            out += (i ? " w" : "w") + std::to_string(int(it - m_cdf.begin()) + 1);
        }
        return out;
    }

private:
    std::mt19937 m_rng;
    std::uniform_real_distribution<double> m_uniform;
    std::vector<double> m_cdf;
};

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<DbService> db;
    std::unique_ptr<DbChatRowStore> rows;  // the chat and message rows of the same file
    std::vector<qint64> chatIds;  // row ids of the long chat, oldest first

    Fixture() {
        db = std::make_unique<DbService>(dir.filePath(QStringLiteral("database/vorel_chat.db")));
        rows = std::make_unique<DbChatRowStore>(*db);
        Words words;
        std::vector<std::array<std::string, 4>> rows;
        for (int i = 0; i < kChatMessages + kOtherMessages; ++i) {
            const bool other = i % 3 == 2;
            rows.push_back({other ? "chat-" + std::to_string(i % 40) : toStd(kChat), i % 2 ? "assistant" : "user",
                            words.sentence(24), timestampAt(i * 7)});
        }
        const auto started = std::chrono::steady_clock::now();
        chatIds = await(db->transaction([rows](DbHandle& h) {
            std::vector<qint64> ids;
            for (const auto& r : rows) {
                h.run(
                    "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                    "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))), 0, 0)",
                    {r[0], r[1], r[2], r[3]});
                if (r[0] == toStd(kChat)) ids.push_back(h.lastInsertId());
            }
            return ids;
        }));
        std::printf("message rows written in %.1f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        await(db->transaction([](DbHandle& h) {
            for (int i = 0; i < 40; ++i)
                h.run("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, 't', ?, ?, ?)",
                      {"chat-" + std::to_string(i), timestampAt(i), timestampAt(i),
                       R"({"title":"t","updated_at":")" + timestampAt(i) + R"("})"});
            h.run("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, 't', 'a', 'b', ?)",
                  {toStd(kChat), R"({"title":"long","updated_at":"2025-01-01T00:00:00.000"})"});
        }));
        const auto ftsStarted = std::chrono::steady_clock::now();
        await(db->transaction([&words](DbHandle& h) {
            for (int i = 0; i < kFtsRows; ++i) {
                const std::string text = words.sentence(24);
                h.run(
                    "INSERT INTO fts_messages_v5 (chat_id, message_id, role, content, processed_content, timestamp) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {"chat-" + std::to_string(i % 50), std::to_string(i), "user", text, text, timestampAt(i)});
            }
        }));
        std::printf("full-text rows written in %.1f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - ftsStarted).count());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_NewestPage(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const Json page = await(f.rows->getChatMessagesPaginated(kChat, 100, std::nullopt));
        if (page.size() != 100) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
}

// One page further back from a point `depth` messages before the newest.
void BM_OlderPage(benchmark::State& state) {
    auto& f = fixture();
    const qint64 since = f.chatIds[f.chatIds.size() - size_t(state.range(0))];
    for (auto _ : state) {
        const Json page = await(f.rows->getChatMessagesPaginated(kChat, 100, since));
        if (page.size() != 100) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_CountMessages(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(await(f.rows->getChatMessagesCount(kChat)));
}

void BM_ChatList(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const Json list = await(f.rows->getChatConfigs());
        state.counters["chats"] = double(list.size());
        benchmark::DoNotOptimize(list);
    }
}

// Full-text search over 200,000 indexed messages: the 20 best matches of a two-word query.
void BM_FtsSearch(benchmark::State& state) {
    auto& f = fixture();
    // From a word in most messages down to rare words, single and combined, as a user searches.
    const std::vector<std::string> queries = {"w3",         "w30",      "w100",       "w300",         "w1000",
                                              "w5000",      "w30 w100", "w100 w1000", "w300 OR w301", "w2000 OR w9000",
                                              "w1000 w5000"};
    const std::string query = queries[size_t(state.range(0))];
    state.SetLabel(query);
    for (auto _ : state) {
        const Json rows = await(f.db->query(QStringLiteral("SELECT chat_id, message_id, content FROM fts_messages_v5 "
                                                           "WHERE fts_messages_v5 MATCH ? ORDER BY rank LIMIT 20"),
                                            {query}));
        state.counters["rows"] = double(rows.size());
        benchmark::DoNotOptimize(rows);
    }
}

// The same search limited to one chat, as the per-chat memory index asks it.
void BM_FtsSearchInChat(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const Json rows = await(f.db->query(QStringLiteral("SELECT message_id, content FROM fts_messages_v5 "
                                                           "WHERE fts_messages_v5 MATCH ? ORDER BY rank LIMIT 20"),
                                            {"chat_id:\"chat-7\" AND content:(w100 OR w300)"}));
        state.counters["rows"] = double(rows.size());
        benchmark::DoNotOptimize(rows);
    }
}

}  // namespace

// Every call waits on the event loop while the worker runs the statement, so this thread's CPU
// time says nothing: the figures are wall-clock time, and iteration counts follow from it.
VOREL_BENCHMARK(BM_NewestPage)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
VOREL_BENCHMARK(BM_OlderPage)
    ->Arg(100)
    ->Arg(50000)
    ->Arg(99900)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
VOREL_BENCHMARK(BM_CountMessages)->UseRealTime()->Unit(benchmark::kMillisecond);
VOREL_BENCHMARK(BM_ChatList)->UseRealTime()->Unit(benchmark::kMillisecond);
VOREL_BENCHMARK(BM_FtsSearch)
    ->DenseRange(0, 10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
VOREL_BENCHMARK(BM_FtsSearchInChat)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::db_paging
