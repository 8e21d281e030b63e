// A streamed reply of 20,000 characters in 2,000 deltas of 10, shown in the chat page with 100 or
// 2,000 loaded messages, over the real database (its partial writes included). Each delta is
// handed to the stream and the event loop runs until the reply's bubble holds it, then once more
// for the list's layout and whatever else the delta queued.
// BM_StreamDeltaToBubble/N: the UI thread's time per delta (the manual time is the median; p90_us
// and mean_us beside it). The bubble's Markdown render runs at most once per frame and falls on a
// few deltas only: the median leaves it out, the mean includes it.
#include "bench_support.h"
#include "hand_fed_service.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "plugins/json_preference_store.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/test_env.h"

#include "bench_suite.h"
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <vector>

namespace vorel::bench::session_stream {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDeltas = 2000;
const QString kDelta = QStringLiteral("word word ");

using bench::spinUntil;

using bench::HandFedService;

struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    std::shared_ptr<HandFedService> service = std::make_shared<HandFedService>();

    World() {
        env->sessions().setServiceBuilder([this](const Json&) {
            ChatSession::Services built;
            built.chat = service;
            built.summary = service;
            return built;
        });
    }
};

World& world() {
    static World w;
    return w;
}

// A stored chat of `loaded` messages, shown whole in its page.
Json seedChat(int loaded) {
    const QString chatId = QStringLiteral("stream%1").arg(loaded);
    bench::seedMessages(chatId, loaded);
    world().env->preferences().setInt("chat_message_page_size", loaded);
    Json record = {{"id", toStd(chatId)},
                   {"title", "Streaming"},
                   {"created_at", "2024-01-01T00:00:00.000"},
                   {"updated_at", "2024-01-01T00:00:00.000"},
                   {"pinned_buttons", Json::array()},
                   {"api", {{"id", "api1"}, {"name", "Hand"}, {"apiKey", "sk-bench"}, {"chatModel", "m1"}}}};
    QCoro::waitFor(world().env->stores().chats().saveChatMetaData(record));
    return record;
}

void BM_StreamDeltaToBubble(benchmark::State& state) {
    World& w = world();
    const int loaded = int(state.range(0));
    const Json record = seedChat(loaded);
    for (auto _ : state) {
        ChatDetailPage* page = ChatDetailPage::open(w.env->sessions(), record);
        page->resize(480, 900);
        page->show();
        if (!spinUntil([&] { return page->servicesReady() && int(page->state().messages().size()) == loaded; }))
            state.SkipWithError("the window never loaded");
        w.service->channel.reset();
        bool done = false;
        [](QCoro::Task<void> turn, bool& finished) -> QCoro::Task<void> {
            co_await std::move(turn);
            finished = true;
        }(page->session().send(QStringLiteral("Tell me a long story.")), done);
        ChatMessageList* list = page->messageList();
        if (!spinUntil([&] { return w.service->channel && !page->state().streamingMessageId.isEmpty(); }))
            state.SkipWithError("the reply never started");
        const QString replyId = page->state().streamingMessageId;

        std::vector<double> micros;
        micros.reserve(kDeltas);
        double total = 0;
        for (int i = 1; i <= kDeltas; ++i) {
            const qsizetype expected = qsizetype(i) * kDelta.size();
            const auto bubbleHasIt = [&] {
                ChatBubble* bubble = list->bubbleForMessage(list->indexOfMessage(replyId));
                return bubble && bubble->textView() && bubble->textView()->content().size() == expected;
            };
            const auto started = Clock::now();
            w.service->channel->pushPiece(kDelta);
            while (!bubbleHasIt()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                if (Clock::now() - started > std::chrono::seconds(10)) break;
            }
            if (!bubbleHasIt()) {
                state.SkipWithError("a delta never reached its bubble");
                break;
            }
            // The list lays the grown bubble out in the same event-loop pass that follows.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
            micros.push_back(us);
            total += us;
        }
        w.service->channel->close();
        if (!spinUntil([&] { return done; })) state.SkipWithError("the turn never ended");

        std::sort(micros.begin(), micros.end());
        const double median = micros[micros.size() / 2];
        state.SetIterationTime(median / 1e6);
        state.counters["p90_us"] = micros[micros.size() * 9 / 10];
        state.counters["mean_us"] = total / kDeltas;
        state.counters["loaded"] = double(page->state().messages().size());
        delete page;
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
}

}  // namespace

VOREL_BENCHMARK(BM_StreamDeltaToBubble)->Arg(100)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::session_stream
