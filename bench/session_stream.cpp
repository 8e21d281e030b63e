// A streamed reply in the chat page with 100 or 2,000 loaded messages, over the real database (its
// partial writes included), handed to the page one delta at a time.
// BM_DeltaHandOver/N: the UI thread's CPU time for one delta of 10 characters on its own, from the
// piece given to the stream until the reply's bubble holds it and the turn that follows (the list's
// layout and whatever else the delta queued) has run: the session's piece, the page's hand-over, the
// bubble's append and the render of its open Markdown block. The page joins pieces that come closer
// together than its hand-overs (StreamedPieces::kFrameMs), so each delta is given after that spell
// has passed since the last one reached the bubble; the loop sleeps meanwhile and its waiting is not
// counted. Manual time: the median over 500 deltas; p90_us and
// mean_us beside it. BM_StreamedReplyFromKeys (person_paths) times a whole reply as it streams.
#include "bench_support.h"
#include "hand_fed_service.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/detail/streamed_pieces.h"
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
#include <ctime>
#include <vector>

namespace vorel::bench::session_stream {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDeltas = 500;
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

double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void BM_DeltaHandOver(benchmark::State& state) {
    World& w = world();
    const int loaded = int(state.range(0));
    const Json record = seedChat(loaded);
    for (auto _ : state) {
        ChatDetailPage* page = w.env->chatPages().open(record);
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
            // A hand-over's spell after the last one: this piece is handed over on its own.
            const auto handedAt = Clock::now();
            bench::waitIdleUntil(
                [&] { return Clock::now() - handedAt > std::chrono::milliseconds(StreamedPieces::kFrameMs); }, 1000, 1);
            const double cpuStart = threadCpuUs();
            w.service->channel->pushPiece(kDelta);
            if (!bench::waitIdleUntil(bubbleHasIt, 10000, 100)) {
                state.SkipWithError("a delta never reached its bubble");
                break;
            }
            // The list lays the grown bubble out in the same event-loop pass that follows.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double us = threadCpuUs() - cpuStart;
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

VOREL_BENCHMARK(BM_DeltaHandOver)->Arg(100)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::session_stream
