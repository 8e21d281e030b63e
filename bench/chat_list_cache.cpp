// The chat list with 5,000 chats.
// BM_SortChatRecords, BM_FilterByTitle: the cache's static sort and title filter over the list.
// BM_FilterAndBuildRows: the model's share of a keystroke; BM_BuildRows: every row at once.
// BM_TimeAgoFormat: one relative time as a card shows it.
// BM_SearchKeystroke: one keystroke in the page's search field, end to end: the filter, the rows
// and the view's layout and paint, as the user sees it.
// BM_ReplyStoredElsewhereReachesTheList: a reply stored in one chat of the loaded list reaches its
// row; the longest UI-thread stall until it shows.
// BM_StartupLongestStall: the application's start-up with 5,000 chats in the real database, from
// the moment the root view is built and shown (the window activated at once) until the list has
// shown every chat and stood still for two seconds. A 2 ms timer on the UI thread notes every gap
// between its ticks; the reported time is the longest one (how long the UI thread was blocked at
// once). Counters: the time until the list showed every chat, how often it was rebuilt, and how
// long building the root view took before the event loop ran (the home screen and its first tab;
// the other tabs' pages, the chat list's first, follow its first frame one per turn, inside the
// measured time).
#include "chat/ui/chat_list_model.h"
#include "chat/ui/chat_list_page.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/time_ago_utils.h"
#include "core/ui/app_navigator.h"
#include "plugins/json_preference_store.h"
#include "shell/home/my_home_page.h"
#include "shell/my_app.h"
#include "storage/chat_meta_manager.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_manager.h"
#include "storage/record_clock.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/test_env.h"

#include "bench_suite.h"
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <memory>

namespace vorel::bench::chat_list_cache {

namespace {

constexpr int kChats = 5000;

// `count` summaries shaped like the record store's: a tenth pinned, times spread over a year in
// no particular order, titles in two languages, last messages with and without reasoning.
Json makeSummaries(int count) {
    Json list = Json::array();
    const QDateTime base = QDateTime::fromString(QStringLiteral("2024-01-01T00:00:00.000"), Qt::ISODateWithMs);
    for (int i = 0; i < count; ++i) {
        const qint64 offset = (qint64(i) * 7919 % 525600) * 60;  // scattered minutes of a year
        Json s = Json::object();
        s["id"] = toStd(QStringLiteral("chat-%1").arg(i));
        s["title"] =
            toStd(i % 3 ? QStringLiteral("Evening talk %1 with Aria").arg(i) : QStringLiteral("晚餐计划 %1").arg(i));
        s["created_at"] = "2024-01-01T00:00:00.000";
        s["updated_at"] = toStd(base.addSecs(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
        s["role"] = Json{{"id", "r"}, {"name", "Aria"}, {"avatar", ""}};
        s["last_message"] = toStd(i % 4 ? QStringLiteral("<think>plan</think>See you tomorrow by the old bridge, then.")
                                        : QStringLiteral("Short reply"));
        s["is_group_chat"] = false;
        s["is_pinned"] = i % 10 == 0;
        list.push_back(std::move(s));
    }
    return list;
}

void BM_SortChatRecords(benchmark::State& state) {
    const Json list = makeSummaries(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ChatMetaManager::sortChatRecords(list));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
VOREL_BENCHMARK(BM_SortChatRecords)->Arg(kChats)->Unit(benchmark::kMillisecond);

void BM_FilterByTitle(benchmark::State& state) {
    const Json list = ChatMetaManager::sortChatRecords(makeSummaries(int(state.range(0))));
    const QString queries[] = {QStringLiteral("a"), QStringLiteral("aria"), QStringLiteral("晚餐"),
                               QStringLiteral("talk 49")};
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ChatMetaManager::filterByTitle(list, queries[i++ % 4]));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
VOREL_BENCHMARK(BM_FilterByTitle)->Arg(kChats)->Unit(benchmark::kMillisecond);

// What one keystroke in the search field costs in the model: the rows the query keeps.
void BM_FilterAndBuildRows(benchmark::State& state) {
    ChatListModel model;
    model.setChats(makeSummaries(int(state.range(0))));
    const QString queries[] = {
        QStringLiteral("a"),   QStringLiteral("ar"), QStringLiteral("ari"), QStringLiteral("aria"),
        QStringLiteral("ari"), QStringLiteral("ar"), QStringLiteral("a"),   QString()};
    size_t i = 0;
    for (auto _ : state) model.setFilter(queries[i++ % 8]);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
VOREL_BENCHMARK(BM_FilterAndBuildRows)->Arg(kChats)->Unit(benchmark::kMillisecond);

// Building every row of the list, as the page does once at start-up.
void BM_BuildRows(benchmark::State& state) {
    const Json list = makeSummaries(int(state.range(0)));
    ChatListModel model;
    for (auto _ : state) model.setChats(list);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
VOREL_BENCHMARK(BM_BuildRows)->Arg(kChats)->Unit(benchmark::kMillisecond);

// One relative time in the active language, as every shown card asks for it.
void BM_TimeAgoFormat(benchmark::State& state) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime then = now.addSecs(-3 * 3600);
    for (auto _ : state) benchmark::DoNotOptimize(TimeAgoUtils::format(then, now));
}
VOREL_BENCHMARK(BM_TimeAgoFormat)->Unit(benchmark::kMicrosecond);

// ---- The page in a temporary world with the real database ----

// 5,000 chats written through the database as the application stores them (a record per chat,
// three messages each), plus the consent the home screen asks for once.
struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();

    World() {
        env->preferences().setBool(MyHomePage::kPrivacyKey, true);
        const Json summaries = makeSummaries(kChats);
        DbService db;
        QCoro::waitFor(db.transaction([summaries](DbHandle& h) {
            int n = 0;
            for (const Json& s : summaries) {
                Json record = s;
                record.erase("last_message");
                record["api"] = Json{{"id", "api1"}, {"name", "Main"}, {"chatModel", "model-1"}};
                record["mask"] = Json{{"id", "m"}, {"name", "Me"}};
                const std::string id = s["id"].get<std::string>();
                const std::string at = s["updated_at"].get<std::string>();
                h.run("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
                      {id, s["title"], s["created_at"], at, record.dump()});
                for (int m = 0; m < 3; ++m)
                    h.run(
                        "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                        "VALUES (?, ?, ?, ?, ?, 0, 1)",
                        {id, m % 2 ? "assistant" : "user", m == 2 ? s["last_message"] : Json("Hello there"),
                         at.substr(0, 20) + std::to_string(100 + m), std::to_string(++n)});
            }
        }));
    }
};

// The world goes before the application does: its database answers what its stores asked through
// the application's event loop, which a world left to the end of the process waits for forever.
std::unique_ptr<World>& worldSlot() {
    static std::unique_ptr<World> w;
    return w;
}

World& world() {
    if (!worldSlot()) worldSlot() = std::make_unique<World>();
    return *worldSlot();
}

// Notes every gap between the ticks of a short timer on the UI thread.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    [[nodiscard]] double longestMs() const { return m_longest; }
    [[nodiscard]] int over50() const { return m_over50; }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const double gap = double(now - m_last) / 1e6;
        m_last = now;
        if (gap > 30 && qEnvironmentVariableIsSet("CHAT_LIST_STALLS"))
            std::printf("stall of %.1f ms ending at %.1f ms\n", gap, double(now) / 1e6);
        m_longest = std::max(m_longest, gap);
        if (gap > 50) ++m_over50;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
    int m_over50 = 0;
};

int shownRows(ChatListPage* page) { return page ? page->listView()->model()->rowCount() : 0; }

// Runs the event loop until `done` holds (checked every few milliseconds) or `limitMs` passes.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer check;
    bool held = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            held = true;
            loop.quit();
        } else if (clock.elapsed() > limitMs) {
            loop.quit();
        }
    });
    check.start(5);
    loop.exec();
    return held;
}

void BM_StartupLongestStall(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // As the start-up does: the chat list starts loading before the window is built.
        w.env->chatList();
        QCoro::waitFor(LocaleService::instance().initialize(QString()));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        const qint64 before = clock.nsecsElapsed();
        auto app = std::make_unique<MyApp>(w.env->context(), QColor(0x67, 0x50, 0xa4));
        app->resize(420, 860);
        app->show();
        const double constructMs = double(clock.nsecsElapsed() - before) / 1e6;
        // From here on the event loop runs: the home paints its first tab, then builds the chat
        // list's page, which loads, builds and refreshes.
        StallProbe probe;
        QPointer<ChatListPage> page;
        if (!runUntil([&] { return (page = app->findChild<ChatListPage*>()); }, 10000)) {
            state.SkipWithError("the home screen made no chat list");
            return;
        }
        int rebuilds = 0;
        qint64 lastRebuild = clock.elapsed();
        QObject::connect(page->listView()->model(), &QAbstractItemModel::modelReset, [&] {
            ++rebuilds;
            lastRebuild = clock.elapsed();
        });
        QObject::connect(page->listView()->model(), &QAbstractItemModel::rowsInserted,
                         [&] { lastRebuild = clock.elapsed(); });
        // The desktop activates the new window, and the person soon opens the Chat tab.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        qint64 readyAt = -1;
        const bool settled = runUntil(
            [&] {
                if (readyAt < 0 && shownRows(page) == kChats) readyAt = clock.elapsed();
                return readyAt >= 0 && clock.elapsed() - lastRebuild > 2000;
            },
            30000);
        if (!settled) state.SkipWithError("the list never showed every chat and stood still");
        state.SetIterationTime(probe.longestMs() / 1000);
        state.counters["list_ready_ms"] = double(readyAt);
        state.counters["rebuilds"] = rebuilds;
        state.counters["stalls_over_50ms"] = probe.over50();
        state.counters["root_view_ms"] = constructMs;
        app.reset();
        // The next start-up gets a world of its own over the same files.
        w.env->reopenPreferences();
        runUntil([] { return false; }, 200);
    }
}
VOREL_BENCHMARK(BM_StartupLongestStall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A loaded list of 5,000 chats in a page of its own, the start-up refreshes passed.
ChatListPage* openLoadedPage(QWidget& root) {
    world();
    root.resize(420, 860);
    auto* nav = new AppNavigator(&root);
    nav->resize(420, 860);
    root.show();
    ChatListPage::Wiring wiring;
    wiring.services = world().env->chat();
    auto* page = new ChatListPage(wiring);
    nav->push(page, "/");
    if (!runUntil([&] { return page->isInitialized() && !page->isLoading() && shownRows(page) == kChats; }, 30000))
        return nullptr;
    runUntil([] { return false; }, 1500);
    return page;
}

void closePage(ChatListPage* page) {
    delete page;
    // The next benchmark starts from a world of its own over the same files.
    world().env->reopenPreferences();
}

// A reply stored in one chat of a loaded list of 5,000 chats, as a chat page or a session stores
// it: the list follows the store's notice and moves that one row. The time is the longest UI-thread
// stall until the row shows the reply.
void BM_ReplyStoredElsewhereReachesTheList(benchmark::State& state) {
    QWidget root;
    ChatListPage* page = openLoadedPage(root);
    if (!page) return state.SkipWithError("the list never showed every chat");
    ChatMetaManager& list = *world().env->chat().chatList;
    ChatStore& chats = world().env->stores().chats();
    int n = 0;
    for (auto _ : state) {
        const std::string reply = "reply " + std::to_string(n++);
        StallProbe probe;
        QCoro::waitFor(chats.appendChatMessage(
            QStringLiteral("chat-7"),
            Json{{"role", "assistant"}, {"content", reply}, {"timestamp", toStd(RecordClock::nowIso())}}));
        const bool shown = runUntil(
            [&] {
                const Json* summary = list.chatSummary(QStringLiteral("chat-7"));
                return summary && summary->value("last_message", Json()) == reply;
            },
            10000);
        if (!shown) return state.SkipWithError("the list never showed the reply");
        runUntil([] { return false; }, 50);
        state.SetIterationTime(probe.longestMs() / 1000);
    }
    closePage(page);
}
VOREL_BENCHMARK(BM_ReplyStoredElsewhereReachesTheList)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// One keystroke in the search field of a loaded list of 5,000 chats, through the view: typing
// "aria" letter by letter and erasing it again, each key timed until the events it caused are done.
void BM_SearchKeystroke(benchmark::State& state) {
    QWidget root;
    ChatListPage* page = openLoadedPage(root);
    if (!page) return state.SkipWithError("the list never showed every chat");
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("chatListSearch")), Qt::LeftButton);
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("chatListSearchField"));
    const QList<Qt::Key> keys = {Qt::Key_A,         Qt::Key_R,         Qt::Key_I,         Qt::Key_A,
                                 Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace};
    qsizetype i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(field, keys[i++ % keys.size()]);
        QCoreApplication::processEvents();
        page->listView()->viewport()->repaint();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["rows_after"] = shownRows(page);
    closePage(page);
}
VOREL_BENCHMARK(BM_SearchKeystroke)->UseManualTime()->Iterations(80)->Unit(benchmark::kMillisecond);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    worldSlot().reset();
    return 0;
}

}  // namespace vorel::bench::chat_list_cache
