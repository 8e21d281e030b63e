// The moments feed over the real database: a role with 2,000 moments, each with one picture, two
// likes and three comments, and a chat of 100,000 messages beside it.
// BM_FeedFirstPage: the feed's first page of 20 with its count (target: under 5 ms).
// BM_FeedRefreshTenPages: a refresh of ten loaded pages, 200 moments (target: under 20 ms).
// BM_PickSources/0: the feed's refresh choosing its messages from the long chat it selects; /1:
// the same found through the chat list; /2: the scheduler's choice (target: under 20 ms each).
#include "bench_support.h"
#include "moments/moments_chat_sources.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "moments/moments_services.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/test_env.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <QCoro/QCoroTask>

namespace vorel::bench::moments_feed {

namespace {

// Moments are stamped 60 seconds apart and messages 30, so the chat runs on to 99,999 × 30 =
// 2,999,970 seconds, far past the newest moment at 1,999 × 60 = 119,940. The cut-off in
// BM_PickSources is worked out from kMessages, so it moves with the chat's length.
constexpr int kMoments = 2000;
constexpr int kMessages = 100000;
const QString kRole = QStringLiteral("r1");
const QString kChat = QStringLiteral("long-chat");

// Seeded once and shared by the three benchmarks. The members are declared in the order they
// depend on each other: services is built from env's chat and manager comes from services, so
// destruction in reverse order lets go of the manager first and the database last.
struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    std::unique_ptr<MomentsServices> services;
    std::shared_ptr<MomentsManager> manager;
    Json role = {{"id", "r1"}, {"name", "Ann"}};

    World() {
        services = std::make_unique<MomentsServices>(env->chat());
        AppStores& stores = env->stores();
        // One transaction holds all 2,000 × (1 + 1 + 2 + 3) = 14,000 inserts, so the seeding
        // commits once and not per row.
        auto moments = [](DbHandle& db) {
            for (int i = 0; i < kMoments; ++i) {
                const std::string id = "r1_" + std::to_string(i);
                const std::string at = bench::timestampAt(i * 60);
                // The insert names no columns, so the values must match the moments table in
                // number and order; a column added to the table has to be added here too.
                db.run("INSERT INTO moments VALUES (?, 'r1', 'Ann', '', ?, ?, ?, ?, '[\"1\",\"2\"]')",
                       {id, "moment " + std::to_string(i), at, at, at});
                db.run("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, 0, ?)",
                       {id, "https://images.example/" + id + ".jpg", at});
                for (const char* who : {"ME", "Bob"})
                    db.run("INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES (?, ?, ?)",
                           {id, who, at});
                for (int c = 0; c < 3; ++c)
                    db.run(
                        "INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)",
                        {id, c % 2 ? "Ann" : "ME", "comment " + std::to_string(c), at});
            }
        };
        QCoro::waitFor(stores.database().transaction(std::move(moments)));
        // The chat record carries the same role JSON that BM_PickSources later passes in, and the
        // messages below are tied to it by chat_id. The role member has its value already, because
        // default member initialisers run before the constructor body.
        const Json record = {{"id", toStd(kChat)},
                             {"title", "Long"},
                             {"created_at", "2024-01-01T00:00:00.000"},
                             {"updated_at", "2024-03-01T00:00:00.000"},
                             {"role", role}};
        QCoro::waitFor(stores.chats().saveChatMetaData(record));
        auto messages = [](DbHandle& db) {
            // Even numbers are the user's messages and odd ones the assistant's. SQLite makes each
            // uuid itself, as 32 lower-case hex digits from 16 random bytes.
            for (int i = 0; i < kMessages; ++i)
                db.run(
                    "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                    "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))), 0, 1)",
                    {toStd(kChat), i % 2 ? "assistant" : "user", "Message " + std::to_string(i),
                     bench::timestampAt(i * 30)});
        };
        QCoro::waitFor(stores.database().transaction(std::move(messages)));
        // The manager is taken only after the seeding, and its initialisation is awaited here so
        // that no timed loop pays for it.
        manager = services->managers().instance(kRole);
        QCoro::waitFor(manager->ensureInitialized());
    }
};

// Built on the first call. The benchmarks call it ahead of their timed loops, which keeps the
// seeding out of the figures.
World& world() {
    static World w;
    return w;
}

void BM_FeedFirstPage(benchmark::State& st) {
    World& w = world();
    for (auto _ : st) {
        // The manager is shared and remembers its loaded pages, so each turn resets it first;
        // without this a run after BM_FeedRefreshTenPages could measure a longer list.
        w.manager->resetLoadedPages();
        const Json list = QCoro::waitFor(w.manager->refreshMoments());
        benchmark::DoNotOptimize(list.size());
    }
    st.counters["moments"] = double(w.manager->moments().size());
}

void BM_FeedRefreshTenPages(benchmark::State& st) {
    World& w = world();
    // The ten pages are loaded outside the timing, and the loop below measures only the refresh of
    // them. The loading loop ends only when loadedPages reaches 10, so the seed must hold enough
    // moments: 10 × 20 = 200 of the 2,000.
    w.manager->resetLoadedPages();
    (void)QCoro::waitFor(w.manager->refreshMoments());
    while (w.manager->loadedPages() < 10) (void)QCoro::waitFor(w.manager->loadMoreMoments());
    for (auto _ : st) {
        const Json list = QCoro::waitFor(w.manager->refreshMoments());
        benchmark::DoNotOptimize(list.size());
    }
    st.counters["moments"] = double(w.manager->moments().size());
}

void BM_PickSources(benchmark::State& st) {
    World& w = world();
    const int way = int(st.range(0));
    // The feed reads messages newer than its newest moment: the last hour of the chat.
    const QDateTime cutOff =
        QDateTime::fromString(QString::fromStdString(bench::timestampAt((kMessages - 120) * 30)), Qt::ISODateWithMs);
    size_t picked = 0;
    for (auto _ : st) {
        MomentsChatSources& sources = w.services->sources();
        // The scheduler's choice takes no cut-off time, while both feed variants do. With the
        // cut-off at (100,000 - 120) × 30 = 2,996,400 seconds, 120 messages are stamped at or
        // after it, more than the 20 asked for.
        const Json messages = way == 2   ? QCoro::waitFor(sources.forSchedule(w.role, kChat, 20))
                              : way == 1 ? QCoro::waitFor(sources.forFeed(w.role, cutOff, QString(), 20))
                                         : QCoro::waitFor(sources.forFeed(w.role, cutOff, kChat, 20));
        picked = messages.size();
    }
    // Shows how many messages the last turn picked; a 0 here would mean that the time was spent
    // finding nothing.
    st.counters["messages"] = double(picked);
}

}  // namespace

VOREL_BENCHMARK(BM_FeedFirstPage)->Unit(benchmark::kMillisecond)->Iterations(50);
VOREL_BENCHMARK(BM_FeedRefreshTenPages)->Unit(benchmark::kMillisecond)->Iterations(30);
VOREL_BENCHMARK(BM_PickSources)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(30);

// The application object must exist before the first benchmark runs, because QCoro::waitFor spins
// a Qt event loop. Initialize takes its own flags out of argv, so whatever is left is reported as
// unknown and ends the run with 1.
VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::moments_feed
