// A short chat whose reply is 4 or 1 MB of Markdown, opened in the chat page over the real
// database: from the open call to the first painted frame that shows it (chat_open_clock.h), with
// the steps the time went to. The 4 MB chat is opened first, so its first open is the first page
// this process opens (after the warm-up a started application has run by then, chat_open_clock.h);
// the 1 MB one follows. The page is closed between iterations.
// Counter longest_turn_after_ms: what the page still does after its first frame (rows built in
// idle turns, the rest of the reply rendered), the longest single turn of the event loop over the
// next half second.
#include "bench_support.h"
#include "chat_open_clock.h"
#include "storage/db/db_service.h"
#include "support/test_env.h"
#include "table_row.h"

#include "bench_suite.h"
#include <QCoro/QCoroTask>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vorel::bench::chat_open_huge {

namespace {

// The world goes before the application does: its database answers what its stores asked through
// the application's event loop, which a world left to the end of the process waits for forever.
std::unique_ptr<test::TestEnv>& worldSlot() {
    static std::unique_ptr<test::TestEnv> world;
    return world;
}

test::TestEnv& env() {
    if (!worldSlot()) worldSlot() = std::make_unique<test::TestEnv>();
    return *worldSlot();
}

// A chat of four messages whose second is a reply of `megabytes` MB of Markdown paragraphs, lists
// and emphasis; its record is returned.
Json seedHugeChat(const QString& chatId, int megabytes) {
    test::TestEnv& world = env();  // the database the rows go to
    std::string reply;
    for (int part = 0; reply.size() < size_t(megabytes) * 1024 * 1024; ++part)
        reply += "## Part " + std::to_string(part) +
                 "\n\nThe rain taps on the window while the **fire** crackles, and she *smiles* at the "
                 "old map.\n\n- the north road\n- the river crossing\n- the inn by the mill\n\n";
    DbService db;
    QCoro::waitFor(db.transaction([chatId, reply](DbHandle& h) {
        const char* texts[] = {"Tell me the whole story.", nullptr, "Thank you!", "You are welcome."};
        for (int i = 0; i < 4; ++i)
            h.run(
                "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))), 0, 1)",
                {toStd(chatId), i % 2 ? "assistant" : "user", texts[i] ? std::string(texts[i]) : reply,
                 bench::timestampAt(i)});
    }));
    bench::checkpointSeededLog();
    return bench::storedChatRecord(world, chatId, "Huge reply");
}

void BM_OpenChatWithHugeMessage(benchmark::State& state) {
    const int megabytes = int(state.range(0));
    const Json record = seedHugeChat(QStringLiteral("huge-%1").arg(megabytes), megabytes);
    static bool firstInProcess = true;
    const bool first = std::exchange(firstInProcess, false);
    warmAsAfterStart();
    std::vector<ChatOpen> opens;
    for (auto _ : state) {
        ChatDetailPage* page = nullptr;
        const ChatOpen open = openToFirstPaint(env(), record, 4, &page);
        if (!open.painted) state.SkipWithError("the chat was never painted");
        state.SetIterationTime(open.ms / 1e3);
        opens.push_back(open);
        double longest = 0;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
             std::chrono::steady_clock::now() < until;) {
            const auto turn = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - turn).count());
        }
        state.counters["longest_turn_after_ms"] = longest;
        closeChatPage(env(), page);
    }
    if (opens.empty()) return;
    const QString path = QStringLiteral("a %1 MB message → first paint").arg(megabytes);
    const QString firstLabel = first ? QStringLiteral(", first open in the process") : QStringLiteral(", first open");
    const std::vector<ChatOpen> warm(opens.begin() + 1, opens.end());
    printOpenSteps((path + firstLabel).toUtf8().constData(), {opens.front()});
    printOpenSteps((path + QStringLiteral(", warm")).toUtf8().constData(), warm);
    std::vector<double> warmMs;
    for (const ChatOpen& o : warm) warmMs.push_back(o.ms);
    printTableRow(path + firstLabel, QStringLiteral("< 150 ms"), {opens.front().ms}, "ms");
    printTableRow(path + QStringLiteral(", warm"), QStringLiteral("< 150 ms"), warmMs, "ms");
}

}  // namespace

VOREL_BENCHMARK(BM_OpenChatWithHugeMessage)->Arg(4)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    PhaseTimedApplication app(argc, argv);
    const int status = runBenchmarks(argc, argv);
    worldSlot().reset();
    return status;
}

}  // namespace vorel::bench::chat_open_huge
