// A send in a long chat, through the chat's session, against a loopback OpenAI-compatible server,
// with the real database: chats of 1,000, 10,000 and 100,000 stored messages.
// BM_SendReachesServer/N: from the send to its request arriving at the server (the turn then
// streams its short reply and is stored outside the timing).
// Counters: rss_KiB, the resident memory the first send of the chat took by the time its request
// arrived (it must not grow with the chat); read, the stored messages that send read by then.
#include "bench_support.h"
#include "chat/session/chat_session.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/reply_completion.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <map>

namespace vorel::bench::session_send {

using Clock = std::chrono::steady_clock;

namespace {

using bench::residentKiB;
using bench::spinUntil;

// Counts the stored messages reads hand out, a page or the whole chat at a time.
class CountingRows final : public DbChatRowStore {
public:
    using DbChatRowStore::DbChatRowStore;
    long long readRows = 0;
    QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) override {
        Json page = co_await DbChatRowStore::getChatMessagesPaginated(std::move(chatId), limit, sinceId);
        readRows += qint64(page.size());
        co_return page;
    }
    QCoro::Task<Json> getChatMessages(QString chatId) override {
        Json all = co_await DbChatRowStore::getChatMessages(std::move(chatId));
        readRows += qint64(all.size());
        co_return all;
    }
};

struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    std::shared_ptr<CountingRows> rows = std::make_shared<CountingRows>(DbService());
    test::LoopbackHttpServer server;
    std::optional<Clock::time_point> arrived;
    std::map<int, Json> records;

    World() {
        env->useChatRows(rows);
        server.setHandler([this](const test::LoopbackHttpServer::Request&) {
            if (!arrived) arrived = Clock::now();
            auto r = test::LoopbackHttpServer::Response::sse(
                {"data: {\"choices\":[{\"delta\":{\"content\":\"Fine.\"}}]}\n\n", "data: [DONE]\n\n"});
            r.pauseMs = 1;
            return r;
        });
        DbService db;
        for (int size : {10, 1000, 10000, 100000}) {
            const QString chatId = QStringLiteral("chat%1").arg(size);
            bench::seedMessages(chatId, size);
            Json record = {{"id", toStd(chatId)},
                           {"title", "Long chat"},
                           {"created_at", "2024-01-01T00:00:00.000"},
                           {"updated_at", "2024-01-01T00:00:00.000"},
                           {"api",
                            {{"id", "api1"},
                             {"name", "Loop"},
                             {"apiSpec", "openai"},
                             {"apiKey", "sk-bench"},
                             {"chatModel", "m1"},
                             {"apiBaseUrl", toStd(server.url("/v1"))}}}};
            QCoro::waitFor(env->stores().chats().saveChatMetaData(record));
            records[size] = record;
        }
        // The rows written above leave the database's log full; a send should not pay for moving
        // them into the file.
        QCoro::waitFor(db.query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), {}));
    }
};

World& world() {
    static World w;
    return w;
}

// The started session of the chat of `size` messages.
std::shared_ptr<ChatSession> openSession(World& w, int size) {
    auto session = std::make_shared<ChatSession>(w.records[size], w.env->chat());
    QCoro::waitFor(session->start());
    // The reply's follow-up waits a second before its event check; the benchmark need not.
    session->engine().completion().eventCheckDelay = std::chrono::milliseconds(0);
    spinUntil([&] { return session->messages().isInitialized(); });
    return session;
}

// One whole turn, ended. The first turn in a small chat warms up what any first send of the
// process sets up (the network stack, caches), so the counters show what the chat's length adds.
void runTurn(ChatSession& session) {
    bool done = false;
    [](QCoro::Task<void> turn, bool& finished) -> QCoro::Task<void> {
        co_await std::move(turn);
        finished = true;
    }(session.send(QStringLiteral("What next?")), done);
    spinUntil([&] { return done && !session.isRequesting(); }, 60000);
}

void BM_SendReachesServer(benchmark::State& state) {
    World& w = world();
    static const bool warm = [&w] {
        runTurn(*openSession(w, 10));
        return true;
    }();
    (void)warm;
    const int size = int(state.range(0));
    auto session = openSession(w, size);
    bool first = true;
    for (auto _ : state) {
        w.arrived.reset();
        w.rows->readRows = 0;
        const long before = residentKiB();
        const auto started = Clock::now();
        bool done = false;
        [](QCoro::Task<void> turn, bool& finished) -> QCoro::Task<void> {
            co_await std::move(turn);
            finished = true;
        }(session->send(QStringLiteral("What next?")), done);
        if (!spinUntil([&] { return w.arrived.has_value(); })) state.SkipWithError("the request never arrived");
        const long after = residentKiB();
        state.SetIterationTime(std::chrono::duration<double>(*w.arrived - started).count());
        if (first) {
            state.counters["rss_KiB"] = double(after - before);
            state.counters["read"] = double(w.rows->readRows);
            first = false;
        }
        if (!spinUntil([&] { return done && !session->isRequesting(); })) state.SkipWithError("the turn never ended");
    }
    session.reset();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace

VOREL_BENCHMARK(BM_SendReachesServer)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::session_send
