// Opening a chat of 100,000 messages in the chat page, in a temporary world with the real
// database: from the open call to the first painted frame that shows the newest page (loading
// cover gone, window adopted, the newest message's bubble placed in sight, list painted). The page is closed between iterations, so every
// open loads its window anew.
// BM_OpenChatPage: the page's open path (record without messages, as the chat page keeps it).
// BM_OpenerRecordLoad: what the chat list and the role list read before they call the opener
// (the record with fresh copies of its configuration, role and mask, without its messages).
// BM_OpenGroupRoom / BM_GroupPageBack: the same chat opened as a group chat in its room page (to
// the first painted frame of the newest page), and one older page loaded and painted there.
// BM_PagingMemory: resident memory after opening and after paging back 1, 5 and 20 pages: it
// grows with the loaded pages, not with the chat.
// BM_OpenChatWithHugeMessage: a short chat whose reply is 1 or 4 MB of Markdown, from the open
// call to the first painted frame that shows it.
#include "bench_support.h"
#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_detail_page.h"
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
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace vorel::bench::chat_open {

namespace {

constexpr int kMessages = 100000;
const QString kChat = QStringLiteral("long-chat");

using bench::residentKiB;

// The stored record of a chat over an unreachable model server.
Json storedChatRecord(test::TestEnv& env, const QString& chatId, const char* title) {
    Json record = {{"id", toStd(chatId)},
                   {"title", title},
                   {"created_at", "2024-01-01T00:00:00.000"},
                   {"updated_at", "2024-01-01T00:00:00.000"},
                   {"pinned_buttons", Json::array()},
                   {"api", {{"id", "api1"}, {"chatModel", "m1"}, {"apiBaseUrl", "http://127.0.0.1:9"}}}};
    QCoro::waitFor(env.stores().chats().saveChatMetaData(record));
    return record;
}

struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    Json record;

    World() {
        const auto started = std::chrono::steady_clock::now();
        bench::seedMessages(kChat, kMessages);
        std::printf("%d message rows written in %.1f s\n", kMessages,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        record = storedChatRecord(*env, kChat, "Long chat");
    }
};

World& world();

// A short chat whose second message is a reply of `megabytes` MB of Markdown paragraphs, lists and
// emphasis; its record is returned.
Json seedHugeChat(const QString& chatId, int megabytes) {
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
    return storedChatRecord(*world().env, chatId, "Huge reply");
}

World& world() {
    static World w;
    return w;
}

bool spinUntil(const std::function<bool()>& pred) { return bench::spinUntil(pred, 10000); }

// Notes the first paint of the list's viewport after the newest page is in place.
class PaintWatch : public QObject {
public:
    ChatDetailPage* page = nullptr;
    size_t expected = 100;
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && page && !page->isInitialLoading() &&
            page->state().messages().size() == expected && page->messageList()->args().messages.size() == expected &&
            newestPlaced())
            painted = true;
        return false;
    }
    // The newest message's bubble is built and lies in the visible part of the list.
    [[nodiscard]] bool newestPlaced() const {
        ChatMessageList* list = page->messageList();
        const QWidget* newest = list->bubbleForMessage(int(expected) - 1);
        return newest && newest->isVisible() && newest->geometry().intersects(list->viewport()->rect());
    }
};

void closeAndSettle(ChatDetailPage* page) {
    delete page;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    world().env->messages().releaseAll();
}

void BM_OpenChatPage(benchmark::State& state) {
    World& w = world();
    std::vector<double> firstOpen;
    std::vector<double> warm;
    for (auto _ : state) {
        PaintWatch watch;
        const auto started = std::chrono::steady_clock::now();
        ChatDetailPage* page = ChatDetailPage::open(w.env->sessions(), w.record);
        watch.page = page;
        page->messageList()->viewport()->installEventFilter(&watch);
        page->resize(480, 900);
        page->show();
        const auto phase = [&] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        };
        const double constructed = phase();
        QCoreApplication::processEvents();
        const double shown = phase();
        spinUntil([&] { return page->state().messages().size() == 100; });
        const double delivered = phase();
        spinUntil([&] { return page->messageList()->args().messages.size() == 100; });
        const double listed = phase();
        if (!spinUntil([&] { return watch.painted; })) state.SkipWithError("the newest page was never painted");
        if (qEnvironmentVariableIsSet("CHAT_OPEN_PHASES"))
            std::printf("shown %.1f constructed %.1f delivered %.1f listed %.1f painted %.1f ms\n", shown, constructed,
                        delivered, listed, phase());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        (firstOpen.empty() ? firstOpen : warm).push_back(seconds * 1e3);
        if (jsonText(page->state().messages().back(), "content").left(13) != QStringLiteral("Message 99999"))
            state.SkipWithError("not the newest page");
        closeAndSettle(page);
    }
    bench::printTableRow(QStringLiteral("open a 100k chat → first paint, first open in the process"),
                         QStringLiteral("< 50 ms"), firstOpen, "ms");
    bench::printTableRow(QStringLiteral("open a 100k chat → first paint, warm"), QStringLiteral("< 50 ms"), warm, "ms");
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
        ChatDetailPage* page = ChatDetailPage::open(w.env->sessions(), w.record);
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

void BM_OpenChatWithHugeMessage(benchmark::State& state) {
    World& w = world();
    const int megabytes = int(state.range(0));
    const Json record = seedHugeChat(QStringLiteral("huge-%1").arg(megabytes), megabytes);
    std::vector<double> firstOpen;
    std::vector<double> warm;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        ChatDetailPage* page = ChatDetailPage::open(w.env->sessions(), record);
        PaintWatch watch;
        watch.expected = 4;
        watch.page = page;
        page->messageList()->viewport()->installEventFilter(&watch);
        page->resize(480, 900);
        page->show();
        if (!spinUntil([&] { return watch.painted; })) state.SkipWithError("the chat was never painted");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        (firstOpen.empty() ? firstOpen : warm).push_back(seconds * 1e3);
        // What the page still does after its first frame (rows built in idle turns): the longest
        // single turn of the event loop over the next half second.
        double longest = 0;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
             std::chrono::steady_clock::now() < until;) {
            const auto turn = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - turn).count());
        }
        state.counters["longest_turn_after_ms"] = longest;
        closeAndSettle(page);
    }
    const QString path = QStringLiteral("a %1 MB message → first paint").arg(megabytes);
    bench::printTableRow(path + QStringLiteral(", first open"), QStringLiteral("< 150 ms"), firstOpen, "ms");
    bench::printTableRow(path + QStringLiteral(", warm"), QStringLiteral("< 150 ms"), warm, "ms");
}

}  // namespace

VOREL_BENCHMARK(BM_OpenChatWithHugeMessage)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
VOREL_BENCHMARK(BM_OpenChatPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
VOREL_BENCHMARK(BM_OpenGroupRoom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
VOREL_BENCHMARK(BM_GroupPageBack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
VOREL_BENCHMARK(BM_ManagerFirstWindow)->Unit(benchmark::kMillisecond)->Iterations(10);
VOREL_BENCHMARK(BM_OpenerRecordLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
VOREL_BENCHMARK(BM_PagingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::chat_open
