// Opening a chat of 100,000 messages in the chat page, in a temporary world with the real
// database: from the open call to the first painted frame that shows the newest page (loading
// cover gone, window adopted, the newest message's bubble placed in sight, list painted), with the
// steps the time went to (chat_open_clock.h). The page is closed between iterations, so every open
// loads its window anew; the first open is the first page this process opens, after the warm-up a
// started application has run by then (chat_open_clock.h).
// BM_PageAloneOpen: the page's open path alone, without the application around it (record without
// messages, as the chat page keeps it); the person's open is BM_OpenFromList (person_paths).
// BM_OpenerRecordLoad: what the chat list and the role list read before they call the opener
// (the record with fresh copies of its configuration, role and mask, without its messages).
// BM_OpenGroupRoom / BM_GroupPageBack: the same chat opened as a group chat in its room page (to
// the first painted frame of the newest page), and one older page loaded and painted there.
// BM_PagingMemory: resident memory after opening and after paging back 1, 5 and 20 pages: it
// grows with the loaded pages, not with the chat.
// A chat with one reply of megabytes is opened by the chat_open_huge suite.
#include "bench_support.h"
#include "chat_open_clock.h"
#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/group/group_chat_room.h"
#include "chat/ui/group/chat_room_page.h"
#include "chat/ui/group/group_chat_message_list.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_message_list.h"
#include "storage/chat_meta_manager.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/test_env.h"
#include "table_row.h"

#include "bench_suite.h"
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <vector>

namespace vorel::bench::chat_open {

namespace {

constexpr int kMessages = 100000;
const QString kChat = QStringLiteral("long-chat");

using bench::residentKiB;

struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    Json record;

    World() {
        const auto started = std::chrono::steady_clock::now();
        bench::seedMessages(kChat, kMessages);
        bench::checkpointSeededLog();
        std::printf("%d message rows written in %.1f s\n", kMessages,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        record = bench::storedChatRecord(*env, kChat, "Long chat");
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

bool spinUntil(const std::function<bool()>& pred) { return bench::spinUntil(pred, 10000); }

void closeAndSettle(ChatDetailPage* page) { bench::closeChatPage(*world().env, page); }

void BM_PageAloneOpen(benchmark::State& state) {
    World& w = world();
    const bench::WarmUp warming = bench::warmAsAfterStart();
    // The idle turns the home gives it: a tap waits at most the longest of them.
    std::printf("the start's warm-up: %.1f ms in %d turns of the event loop, the longest %.1f ms\n", warming.totalMs,
                warming.parts, warming.longestMs);
    std::vector<bench::ChatOpen> opens;
    for (auto _ : state) {
        ChatDetailPage* page = nullptr;
        const bench::ChatOpen open = bench::openToFirstPaint(*w.env, w.record, 100, &page);
        if (!open.painted) state.SkipWithError("the newest page was never painted");
        if (qEnvironmentVariableIsSet("CHAT_OPEN_PHASES")) bench::printOpenSteps("open", {open});
        state.SetIterationTime(open.ms / 1e3);
        opens.push_back(open);
        if (jsonText(page->state().messages().back(), "content").left(13) != QStringLiteral("Message 99999"))
            state.SkipWithError("not the newest page");
        closeAndSettle(page);
    }
    if (opens.empty()) return;
    const std::vector<bench::ChatOpen> warm(opens.begin() + 1, opens.end());
    bench::printOpenSteps("open a 100k chat, first open in the process", {opens.front()});
    bench::printOpenSteps("open a 100k chat, warm", warm);
    std::vector<double> warmMs;
    for (const bench::ChatOpen& o : warm) warmMs.push_back(o.ms);
    bench::printPartRow(QStringLiteral("chat page alone, a 100k chat: open call → first paint, first in the process"),
                        QStringLiteral("—"), {opens.front().ms}, "ms");
    bench::printPartRow(QStringLiteral("chat page alone, a 100k chat: open call → first paint, warm"), QStringLiteral("—"),
                        warmMs, "ms");
}

// The message manager's first window on its own (what the page waits for before it can draw).
void BM_ManagerFirstWindow(benchmark::State& state) {
    world();
    for (auto _ : state) {
        world().env->messages().releaseAll();
        auto manager = world().env->messages().instance(kChat);
        const Json window = QCoro::waitFor(manager->refreshMessages());
        if (window.size() != 100) state.SkipWithError("short window");
    }
    world().env->messages().releaseAll();
}

void BM_OpenerRecordLoad(benchmark::State& state) {
    world();
    for (auto _ : state) {
        const Json record = QCoro::waitFor(world().env->chatList().getLatestChatRecord(kChat, false));
        benchmark::DoNotOptimize(record);
        if (record.contains("messages")) state.SkipWithError("the record carried its messages");
    }
}

// The first paint of a view once `ready` holds.
class ReadyPaint : public QObject {
public:
    std::function<bool()> ready;
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && ready && ready()) painted = true;
        return false;
    }
};

Json groupRecord() {
    Json r = world().record;
    r["is_group_chat"] = true;
    r["roles"] = Json::array({{{"name", "Anna"}}, {{"name", "Bob"}}});
    return r;
}

ChatRoomPage* openRoom(ReadyPaint& watch, size_t shown) {
    auto* page = new ChatRoomPage(world().env->chat(), groupRecord(), ChatRoomPage::Options{});
    watch.ready = [page, shown] { return page->messageList()->args().messages.size() == shown; };
    page->messageList()->viewport()->installEventFilter(&watch);
    page->resize(480, 900);
    page->show();
    return page;
}

void closeRoom(ChatRoomPage* page) {
    delete page;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    world().env->messages().releaseAll();
}

void BM_OpenGroupRoom(benchmark::State& state) {
    world();
    for (auto _ : state) {
        ReadyPaint watch;
        const auto started = std::chrono::steady_clock::now();
        ChatRoomPage* page = openRoom(watch, 100);
        if (!spinUntil([&] { return watch.painted; })) state.SkipWithError("the newest page was never painted");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (jsonText(page->room().messages().back(), "content").left(13) != QStringLiteral("Message 99999"))
            state.SkipWithError("not the newest page");
        closeRoom(page);
    }
}

void BM_GroupPageBack(benchmark::State& state) {
    world();
    ReadyPaint opened;
    ChatRoomPage* page = openRoom(opened, 100);
    spinUntil([&] { return opened.painted; });
    size_t shown = 100;
    for (auto _ : state) {
        ReadyPaint watch;
        shown += 100;
        const size_t target = shown;
        watch.ready = [page, target] { return page->messageList()->args().messages.size() == target; };
        page->messageList()->viewport()->installEventFilter(&watch);
        const auto started = std::chrono::steady_clock::now();
        QCoro::waitFor(page->loadMoreMessages());
        page->messageList()->viewport()->update();
        if (!spinUntil([&] { return watch.painted; })) state.SkipWithError("the older page was never painted");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        page->messageList()->viewport()->removeEventFilter(&watch);
    }
    closeRoom(page);
}

void BM_PagingMemory(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const long before = residentKiB();
        ChatDetailPage* page = w.env->chatPages().open(w.record);
        page->resize(480, 900);
        page->show();
        spinUntil([&] { return !page->isInitialLoading() && page->state().messages().size() == 100; });
        const long opened = residentKiB();
        state.counters["open_KiB"] = double(opened - before);
        int loaded = 0;
        for (int target : {1, 5, 20}) {
            while (loaded < target) {
                QCoro::waitFor(page->loadMoreMessages());
                ++loaded;
            }
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            state.counters["pages_" + std::to_string(target + 1) + "_KiB"] = double(residentKiB() - before);
            state.counters["window_" + std::to_string(target + 1)] = double(page->state().messages().size());
        }
        closeAndSettle(page);
    }
}

}  // namespace

VOREL_BENCHMARK(BM_PageAloneOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
VOREL_BENCHMARK(BM_OpenGroupRoom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
VOREL_BENCHMARK(BM_GroupPageBack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
VOREL_BENCHMARK(BM_ManagerFirstWindow)->Unit(benchmark::kMillisecond)->Iterations(10);
VOREL_BENCHMARK(BM_OpenerRecordLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
VOREL_BENCHMARK(BM_PagingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::PhaseTimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    worldSlot().reset();
    return 0;
}

}  // namespace vorel::bench::chat_open
