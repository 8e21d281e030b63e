// Keyword search in one chat and the run of messages around a hit, over a chat of many messages
// beside as many in other chats, through DbChatRowStore as the search pages use it (each call is
// queued to the connection's worker and awaited on this thread's event loop).
// BM_Search/k: the substring search of keyword k; three characters or more go through the trigram
// side index, shorter ones scan the chat's rows. The label names the keyword and the counter the
// hits. BM_ScanWithoutIndex/k: the same keyword answered by the scan alone, for comparison.
// BM_OpenHit / BM_LoadMore: the page of messages up to a hit deep in the chat, and the page after.
// BM_StreamedWrite/0|1: rewriting a reply's text 2,000 times as it grows by 10 characters (the
// partial write of a streamed reply), without (0) and with (1) the index's triggers.
// The default run uses a chat of 40,000 messages beside 40,000; VOREL_BENCH_FULL=1 uses 200,000
// beside 200,000 (and prints the index's size and the time its migration step takes).
#include "bench_support.h"
#include "chat_text.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace vorel::bench::history_search {

namespace {

const QString kChat = QStringLiteral("long-chat");

int chatMessages() { return qEnvironmentVariableIntValue("VOREL_BENCH_FULL") ? 200000 : 40000; }

using bench::await;
using bench::timestampAt;

// Chat-like text (chat_text.h) with some rare marker words planted, so that keywords of known
// frequency exist.
class MarkedText {
public:
    std::string message(int index) {
        std::string out = m_text.words(m_text.between(8, 40));
        // Marker words: one message in 50, one in 2,000, one in 20,000.
        if (index % 50 == 17) out += " Lighthouse";
        if (index % 2000 == 999) out += " 守夜人的钥匙";
        if (index % 20000 == 4321) out += " Zephyrine";
        return out;
    }

private:
    ChatText m_text;
};

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<DbService> db;
    std::unique_ptr<DbChatRowStore> rows;
    std::vector<qint64> chatIds;  // the long chat's row ids, oldest first

    Fixture() {
        db = std::make_unique<DbService>(dir.filePath(QStringLiteral("database/vorel_chat.db")));
        rows = std::make_unique<DbChatRowStore>(*db);
        const int perSide = chatMessages();
        MarkedText text;
        std::vector<std::array<std::string, 4>> all;
        for (int i = 0; i < 2 * perSide; ++i) {
            const bool other = i % 2 == 1;
            all.push_back({other ? "chat-" + std::to_string(i % 97) : toStd(kChat), i % 4 < 2 ? "user" : "assistant",
                           text.message(i / 2), timestampAt(i * 5)});
        }
        const auto started = std::chrono::steady_clock::now();
        chatIds = await(db->transaction([all](DbHandle& h) {
            std::vector<qint64> ids;
            for (const auto& r : all) {
                h.run(
                    "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                    "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))), 0, 0)",
                    {r[0], r[1], r[2], r[3]});
                if (r[0] == toStd(kChat)) ids.push_back(h.lastInsertId());
            }
            return ids;
        }));
        std::printf("%d + %d message rows written (and indexed) in %.1f s\n", perSide, perSide,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        reportSizes();
    }

    void reportSizes() {
        const Json sizes = await(db->query(
            QStringLiteral("SELECT (SELECT sum(pgsize) FROM dbstat WHERE name = 'messages') AS messages, "
                           "(SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'messages_trigram%') AS side_index, "
                           "(SELECT sum(pgsize) FROM dbstat) AS whole")));
        if (sizes.empty()) return;
        const auto mb = [](const Json& v) { return v.is_number() ? v.get<double>() / 1048576.0 : 0.0; };
        std::printf("database %.1f MB: message rows %.1f MB, trigram side index %.1f MB (+%.0f%% of the rows)\n",
                    mb(sizes[0]["whole"]), mb(sizes[0]["messages"]), mb(sizes[0]["side_index"]),
                    100.0 * mb(sizes[0]["side_index"]) / std::max(0.001, mb(sizes[0]["messages"])));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// From a word in one message of 50 to one in 20,000, Chinese and English, and the short ones
// that scan.
const char* const kKeywords[] = {"Lighthouse", "lighthouse", "守夜人的钥匙", "Zephyrine", "w4512x", "灯塔", "的", "w"};

void BM_Search(benchmark::State& state) {
    auto& f = fixture();
    const QString keyword = QString::fromUtf8(kKeywords[state.range(0)]);
    state.SetLabel(keyword.toStdString());
    for (auto _ : state) {
        const Json hits = await(f.rows->searchChatMessages(kChat, keyword));
        state.counters["hits"] = double(hits.size());
        benchmark::DoNotOptimize(hits);
    }
}

void BM_ScanWithoutIndex(benchmark::State& state) {
    auto& f = fixture();
    const std::string keyword = kKeywords[state.range(0)];
    state.SetLabel(keyword);
    for (auto _ : state) {
        const Json hits =
            await(f.db->query(QStringLiteral("SELECT * FROM messages WHERE chat_id = ? AND content LIKE ? ESCAPE '\\' "
                                             "AND is_deleted = 0 ORDER BY timestamp DESC, id DESC"),
                              {toStd(kChat), "%" + keyword + "%"}));
        state.counters["hits"] = double(hits.size());
        benchmark::DoNotOptimize(hits);
    }
}

void BM_OpenHit(benchmark::State& state) {
    auto& f = fixture();
    const QString target = QString::number(f.chatIds[f.chatIds.size() / 3]);
    for (auto _ : state) {
        const MessageSlice slice = await(f.rows->getMessagesUpTo(kChat, target, 100));
        if (slice.messages.size() != 100 || !slice.more) state.SkipWithError("wrong window");
        benchmark::DoNotOptimize(slice);
    }
}

void BM_LoadMore(benchmark::State& state) {
    auto& f = fixture();
    const QString anchor = QString::number(f.chatIds[f.chatIds.size() / 3]);
    for (auto _ : state) {
        const MessageSlice slice = await(f.rows->getMessagesAfter(kChat, anchor, 100));
        if (slice.messages.size() != 100) state.SkipWithError("wrong page");
        benchmark::DoNotOptimize(slice);
    }
}

// A small database of its own per variant: the write cost does not depend on the chat's length.
void BM_StreamedWrite(benchmark::State& state) {
    QTemporaryDir dir;
    DbService db(dir.filePath(QStringLiteral("stream.db")));
    DbChatRowStore rows(db);
    if (state.range(0) == 0)
        for (const char* trigger : {"messages_trigram_insert", "messages_trigram_delete", "messages_trigram_update"})
            await(db.execute(QStringLiteral("DROP TRIGGER ") + QLatin1String(trigger)));
    for (int i = 0; i < 50; ++i)
        await(
            rows.appendChatMessage(kChat, Json{{"role", "user"}, {"content", "earlier message " + std::to_string(i)}}));
    state.SetLabel(state.range(0) ? "with index triggers" : "without");
    for (auto _ : state) {
        const QString id =
            QString::number(await(rows.appendChatMessage(kChat, Json{{"role", "assistant"}, {"content", ""}})));
        std::string text;
        const auto started = std::chrono::steady_clock::now();
        for (int d = 0; d < 2000; ++d) {
            text += "word word ";
            await(rows.updateChatMessage(kChat, id, Json{{"content", text}, {"is_synced", 0}}));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                               2000);
    }
}

// The migration step on the whole database: the index and its triggers built over every stored
// message (what opening a database of the previous version costs once). Full size only.
void BM_IndexMigration(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        await(f.db->transaction(
            [](DbHandle& h) { h.exec("INSERT INTO messages_trigram (messages_trigram) VALUES ('rebuild')"); }));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
}

}  // namespace

// Every call waits on the event loop while the worker runs the statement: wall-clock figures, the
// median of five repetitions.
VOREL_BENCHMARK(BM_Search)
    ->DenseRange(0, int(std::size(kKeywords)) - 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
VOREL_BENCHMARK(BM_ScanWithoutIndex)->Arg(0)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
VOREL_BENCHMARK(BM_OpenHit)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
VOREL_BENCHMARK(BM_LoadMore)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
VOREL_BENCHMARK(BM_StreamedWrite)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
VOREL_BENCHMARK(BM_IndexMigration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::history_search
