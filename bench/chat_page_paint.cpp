// The chat page alone (built without the application around it), over the real database: each clock
// runs from an action on the page (or the model's first piece) to the painted result on the page.
// The person's paths through the started application are timed in person_paths.
// BM_StreamedReplyToPaint/N: a reply of 2,000 deltas (about 20,000 characters in paragraphs) that
// an OpenAI-compatible server on a thread of its own streams a delta every 5 ms, in a chat of N
// loaded messages; the clock is the UI thread's CPU time from the first delta to the paint of the
// bubble with the last one, divided by the deltas. Every read, parse, render and paint on the way
// is in it; the event loop sleeps between events meanwhile, as the application's does, so the idle
// loop is not counted. Counters: markdown renders and their wall time, paints of the list's viewport and the area they
// covered in whole viewports, paints inside the reply's bubble, wall time of the stream.
// BM_StreamedPiecesToPaint/N: the same reply with its pieces handed to the session on the UI
// thread itself, one every 5 ms (no network): the session and the page alone, each piece a wake-up.
// BM_PageAloneSendToServer/N: Ctrl+Enter in the page's input with a chat of N stored messages, to
// the request body at a loopback model server; counters: the UI thread's CPU time in that span
// and the time to the first paint of the page with the person's message in it.
#include "bench_support.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_registry.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/reply_completion.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "chat/ui/views/markdown_view.h"
#include "core/phase_tally.h"
#include "hand_fed_service.h"
#include "paced_sse_server.h"
#include "plugins/json_preference_store.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"
#include "table_row.h"

#include "bench_suite.h"
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <map>
#include <vector>

namespace vorel::bench::chat_page_paint {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDeltas = 2000;
const QString kLastDelta = QStringLiteral("THE END.");

using bench::spinUntil;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The UI thread's CPU time by the kind of event that spent it (the outermost event only), while
// `counting`: where a streamed reply's time goes, beside its total.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool counting = false;
    std::map<int, double> cpuMsByEvent;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!counting || m_depth > 0 || QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        ++m_depth;
        const double start = threadCpuMs();
        const int type = int(event->type());
        const bool handled = QApplication::notify(receiver, event);
        cpuMsByEvent[type] += threadCpuMs() - start;
        --m_depth;
        return handled;
    }

private:
    int m_depth = 0;
};

TimedApplication* timedApp() { return static_cast<TimedApplication*>(qApp); }

// The shapes a reply streams in: paragraphs closed now and then, one paragraph without a blank
// line (20,000 characters of words and punctuation), and one code block.
enum class Shape { Paragraphs, OneParagraph, CodeBlock };

const char* shapeName(Shape shape) {
    switch (shape) {
    case Shape::Paragraphs:
        return "paragraphs";
    case Shape::OneParagraph:
        return "one paragraph";
    case Shape::CodeBlock:
        return "a code block";
    }
    return "";
}

// The i-th delta (1-based) of the reply, of about ten characters; the last one marked.
QString delta(int i, Shape shape = Shape::Paragraphs) {
    if (i == kDeltas) return kLastDelta;
    switch (shape) {
    case Shape::Paragraphs:
        return i % 25 == 0 ? QStringLiteral("she said.\n\n") : QStringLiteral("word word ");
    case Shape::OneParagraph:
        return i % 25 == 0 ? QStringLiteral("she said, ") : i % 7 == 0 ? QStringLiteral("(softly); ") : QStringLiteral("word word ");
    case Shape::CodeBlock:
        return i == 1 ? QStringLiteral("```cpp\n") : i % 4 == 0 ? QStringLiteral("x(i);\n") : QStringLiteral("value = f(");
    }
    return {};
}

// The reply as an OpenAI-compatible server streams it: one event per delta, then the end.
std::vector<std::string> replyEvents(Shape shape = Shape::Paragraphs) {
    std::vector<std::string> events;
    for (int i = 1; i <= kDeltas; ++i) {
        const Json chunk = {{"choices", Json::array({{{"delta", {{"content", toStd(delta(i, shape))}}}}})}};
        events.push_back("data: " + chunk.dump() + "\n\n");
    }
    events.push_back("data: [DONE]\n\n");
    return events;
}

using bench::HandFedService;

struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    std::shared_ptr<HandFedService> handFed = std::make_shared<HandFedService>();
    test::LoopbackHttpServer server;
    bench::PacedSseServer paced;
    std::optional<Clock::time_point> arrived;
    double cpuAtArrival = 0;

    World() {
        server.setHandler([this](const test::LoopbackHttpServer::Request&) {
            if (!arrived) {
                arrived = Clock::now();
                cpuAtArrival = threadCpuMs();
            }
            auto r = test::LoopbackHttpServer::Response::sse(
                {"data: {\"choices\":[{\"delta\":{\"content\":\"Fine.\"}}]}\n\n", "data: [DONE]\n\n"});
            r.pauseMs = 1;
            return r;
        });
    }

    // Sessions opened from now on talk to the hand-fed service, or to the configured server.
    void useHandFed(bool on) {
        if (!on) {
            env->sessions().setServiceBuilder({});
            return;
        }
        env->sessions().setServiceBuilder([this](const Json&) {
            ChatSession::Services built;
            built.chat = handFed;
            built.summary = handFed;
            return built;
        });
    }
};

// Made on first use and ended before the application object: the test world lets the database
// answer what its stores asked through the event loop as it goes, which needs the application.
std::unique_ptr<World>& worldHolder() {
    static std::unique_ptr<World> w;
    return w;
}

World& world() {
    if (!worldHolder()) worldHolder() = std::make_unique<World>();
    return *worldHolder();
}

// A stored chat of `count` messages whose page loads all of them (up to the page size).
Json seedChat(const QString& chatId, int count, const QString& baseUrl) {
    bench::seedMessages(chatId, count);
    Json record = {{"id", toStd(chatId)},
                   {"title", "Paint"},
                   {"created_at", "2024-01-01T00:00:00.000"},
                   {"updated_at", "2024-01-01T00:00:00.000"},
                   {"pinned_buttons", Json::array()},
                   {"api",
                    {{"id", "api1"},
                     {"name", "Loop"},
                     {"apiSpec", "openai"},
                     {"apiKey", "sk-bench"},
                     {"chatModel", "m1"},
                     {"apiBaseUrl", toStd(baseUrl)}}}};
    QCoro::waitFor(world().env->stores().chats().saveChatMetaData(record));
    return record;
}

// Counts paints: of the list's viewport (every row painted again) and of what lies inside one
// widget (the reply's bubble); notes the first paint inside that widget once `ready` holds.
class PaintCount : public QObject {
public:
    QWidget* listViewport = nullptr;
    QWidget* inside = nullptr;
    std::function<bool()> ready;
    // While a reply streams: how much of its text a paint inside `inside` shows, and when each
    // length was first painted.
    std::function<qsizetype()> shownLength;
    std::vector<std::pair<qsizetype, Clock::time_point>> shown;
    int listPaints = 0;
    double listPaintedViews = 0;  // the painted area of the list's viewport, in whole viewports
    int insidePaints = 0;
    bool readyPainted = false;
    double cpuAtReady = 0;
    std::optional<Clock::time_point> readyAt;

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (w == listViewport) {
            ++listPaints;
            // The area of the painted region itself: two thin strips far apart are not a whole view.
            double area = 0;
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) area += double(r.width()) * r.height();
            listPaintedViews += area / std::max(1, w->width() * w->height());
        }
        if (inside && (w == inside || inside->isAncestorOf(w))) {
            ++insidePaints;
            if (shownLength) {
                const qsizetype length = shownLength();
                if (shown.empty() || length > shown.back().first) shown.emplace_back(length, Clock::now());
            }
            if (!readyPainted && ready && ready()) {
                readyPainted = true;
                cpuAtReady = threadCpuMs();
                readyAt = Clock::now();
            }
        }
        return false;
    }
};

int markdownRenders(QWidget* bubble) {
    int renders = 0;
    for (auto* v : bubble->findChildren<MarkdownView*>()) renders += v->renderCount();
    return renders;
}

ChatDetailPage* openShown(const Json& record, size_t expected) {
    ChatDetailPage* page = world().env->chatPages().open(record);
    page->resize(480, 900);
    page->show();
    if (!spinUntil([&] {
            return page->servicesReady() && page->state().messages().size() == expected && !page->isInitialLoading();
        }))
        return nullptr;
    return page;
}

void closePage(ChatDetailPage* page) {
    delete page;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    world().env->messages().releaseAll();
}

// How the reply's pieces reach the page: from the server on its own thread, or by hand on the UI
// thread. first() sends the first piece, go() the rest, a delta every 5 ms.
struct Feed {
    bool overTheWire = false;
    Shape shape = Shape::Paragraphs;
    QTimer timer;
    int next = 2;

    void first() {
        if (!overTheWire) world().handFed->channel->pushPiece(delta(1, shape));
    }
    void go() {
        if (overTheWire) {
            world().paced.go();
            return;
        }
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (next <= kDeltas) world().handFed->channel->pushPiece(delta(next++, shape));
            if (next > kDeltas) timer.stop();
        });
        timer.start();
    }
    [[nodiscard]] bool allSent() const { return overTheWire ? world().paced.sentAll() : next > kDeltas; }
    void end() {
        if (!overTheWire) world().handFed->channel->close();
    }
};

void streamToPaint(benchmark::State& state, bool overTheWire) {
    World& w = world();
    w.useHandFed(!overTheWire);
    const int loaded = int(state.range(0));
    const auto shape = Shape(state.range(1));
    state.SetLabel(shapeName(shape));
    w.env->preferences().setInt("chat_message_page_size", loaded);
    const QString chatId =
        QStringLiteral("stream-paint%1%2-%3").arg(loaded).arg(overTheWire ? "-wire" : "").arg(int(shape));
    const Json record =
        seedChat(chatId, loaded, overTheWire ? w.paced.url(QStringLiteral("/v1")) : QStringLiteral("http://127.0.0.1:9"));
    std::vector<double> perDelta;
    std::vector<double> latencies;
    std::vector<double> streamP95;
    for (auto _ : state) {
        ChatDetailPage* page = openShown(record, size_t(loaded));
        if (!page) {
            state.SkipWithError("the window never loaded");
            break;
        }
        page->session().engine().completion().eventCheckDelay = std::chrono::milliseconds(0);
        w.handFed->channel.reset();
        if (overTheWire) w.paced.arm(replyEvents(shape), 5);
        Feed feed;
        feed.overTheWire = overTheWire;
        feed.shape = shape;
        bool done = false;
        [](QCoro::Task<void> turn, bool& finished) -> QCoro::Task<void> {
            co_await std::move(turn);
            finished = true;
        }(page->session().send(QStringLiteral("Tell me a long story.")), done);
        ChatMessageList* list = page->messageList();
        if (!spinUntil([&] {
                return (overTheWire || w.handFed->channel) && !page->state().streamingMessageId.isEmpty();
            })) {
            state.SkipWithError("the reply never started");
            break;
        }
        const QString replyId = page->state().streamingMessageId;
        const auto bubble = [&]() -> ChatBubble* { return list->bubbleForMessage(list->indexOfMessage(replyId)); };
        // The placeholder becomes the reply's bubble with the first piece; the count starts there.
        feed.first();
        if (!spinUntil([&] { return bubble() && bubble()->textView(); })) {
            state.SkipWithError("the reply's bubble never came");
            break;
        }
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

        PaintCount paints;
        paints.listViewport = list->viewport();
        paints.inside = bubble();
        // Cheap enough to ask on every paint: the last delta was sent and the last block of the
        // bubble's last Markdown view shows it.
        paints.ready = [&] {
            if (!feed.allSent()) return false;
            ChatBubble* b = bubble();
            if (!b) return false;
            const auto views = b->findChildren<MarkdownView*>();
            if (views.isEmpty()) return false;
            // A code block ends in a block of its own after its last line.
            const QTextBlock last = views.back()->document()->lastBlock();
            return last.text().contains(kLastDelta) || last.previous().text().contains(kLastDelta);
        };
        // The bubble's text before the first delta: the placeholder's, then the first piece.
        const qsizetype before = bubble()->textView()->content().size() - delta(1, shape).size();
        paints.shownLength = [&] {
            ChatBubble* b = bubble();
            return b && b->textView() ? b->textView()->content().size() - before : qsizetype(0);
        };
        qApp->installEventFilter(&paints);
        int scrolls = 0;
        const QMetaObject::Connection scrolled =
            QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, [&scrolls] { ++scrolls; });
        const int rendersBefore = markdownRenders(paints.inside);
        phase_tally::setCounting(true);
        phase_tally::reset();
        timedApp()->cpuMsByEvent.clear();
        timedApp()->counting = true;
        const double cpuStart = threadCpuMs();
        const auto started = Clock::now();
        feed.go();
        // The loop sleeps between events as the application's does: the CPU time is the work alone.
        // The wait looks again after every event it wakes for; its own check comes once a second
        // (fifty a second would count as the page's work).
        if (!bench::waitIdleUntil([&] { return paints.readyPainted; }, 120000, 1000))
            state.SkipWithError("the last delta was never painted");
        qApp->removeEventFilter(&paints);
        phase_tally::setCounting(false);
        timedApp()->counting = false;
        // The kinds of event that took the most of the UI thread's time, per delta.
        std::vector<std::pair<double, int>> byEvent;
        for (const auto& [type, ms] : timedApp()->cpuMsByEvent) byEvent.emplace_back(ms, type);
        std::sort(byEvent.rbegin(), byEvent.rend());
        for (size_t i = 0; i < byEvent.size() && i < 5; ++i)
            state.counters["ev" + std::to_string(byEvent[i].second) + "_us"] = byEvent[i].first * 1e3 / (kDeltas - 1);
        state.counters["layout_ms"] = phase_tally::milliseconds(phase_tally::Phase::Layout);
        if (overTheWire) {
            // Each delta's wait from the server's send to the first paint that shows it.
            const auto sent = w.paced.sendTimes();
            std::vector<double> waits;
            qsizetype upTo = 0;
            size_t paint = 0;
            for (int i = 1; i <= kDeltas && i <= int(sent.size()); ++i) {
                upTo += delta(i, shape).size();
                while (paint < paints.shown.size() && paints.shown[paint].first < upTo) ++paint;
                if (paint == paints.shown.size()) break;
                waits.push_back(std::chrono::duration<double, std::milli>(paints.shown[paint].second - sent[size_t(i - 1)]).count());
            }
            latencies.insert(latencies.end(), waits.begin(), waits.end());
            std::sort(waits.begin(), waits.end());
            if (!waits.empty()) {
                streamP95.push_back(waits[waits.size() * 95 / 100]);
                state.counters["send_to_paint_p50_ms"] = waits[waits.size() / 2];
                state.counters["send_to_paint_p95_ms"] = waits[waits.size() * 95 / 100];
            }
        }
        const double cpu = paints.cpuAtReady - cpuStart;
        perDelta.push_back(cpu / (kDeltas - 1));
        state.SetIterationTime(cpu / (kDeltas - 1) / 1e3);
        state.counters["wall_ms"] = std::chrono::duration<double, std::milli>(*paints.readyAt - started).count();
        state.counters["ui_cpu_ms"] = cpu;
        state.counters["md_renders"] = markdownRenders(paints.inside) - rendersBefore;
        state.counters["md_ms"] = phase_tally::milliseconds(phase_tally::Phase::Markdown);
        QObject::disconnect(scrolled);
        state.counters["scrolls"] = scrolls;
        state.counters["list_paints"] = paints.listPaints;
        state.counters["list_paint_views"] = paints.listPaintedViews;
        state.counters["bubble_paints"] = paints.insidePaints;
        feed.end();
        if (!spinUntil([&] { return done; })) state.SkipWithError("the turn never ended");
        closePage(page);
    }
    if (overTheWire && !latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&latencies](double q) { return latencies[size_t(q * double(latencies.size() - 1))]; };
        std::printf("streamed reply in %s (%d loaded): server's send → paint p50 %.1f ms, p95 %.1f, max %.1f\n",
                    shapeName(shape), loaded, at(0.5), at(0.95), latencies.back());
        // The 95th percentile of each delta's wait, one value per stream.
        bench::printTableRow(QStringLiteral("chat page alone, streamed reply in %1, server's send → paint, 95th percentile (%2 loaded)")
                                 .arg(QLatin1String(shapeName(shape)))
                                 .arg(loaded),
                             QStringLiteral("≤ 35 ms"), streamP95, "ms");
    }
    if (overTheWire)
        bench::printTableRow(QStringLiteral("chat page alone, streamed reply in %1, UI-thread CPU per delta (2,000 deltas, %2 loaded)")
                                 .arg(QLatin1String(shapeName(shape)))
                                 .arg(loaded),
                             QStringLiteral("< 0.2 ms"), perDelta, "ms");
}

void BM_StreamedReplyToPaint(benchmark::State& state) { streamToPaint(state, true); }
VOREL_BENCHMARK(BM_StreamedReplyToPaint)
    ->Args({100, int(Shape::Paragraphs)})
    ->Args({1000, int(Shape::Paragraphs)})
    ->Args({100, int(Shape::OneParagraph)})
    ->Args({100, int(Shape::CodeBlock)})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);

void BM_StreamedPiecesToPaint(benchmark::State& state) { streamToPaint(state, false); }
VOREL_BENCHMARK(BM_StreamedPiecesToPaint)
    ->Args({100, int(Shape::Paragraphs)})
    ->Args({1000, int(Shape::Paragraphs)})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);

void BM_PageAloneSendToServer(benchmark::State& state) {
    World& w = world();
    w.useHandFed(false);
    const int size = int(state.range(0));
    w.env->preferences().setInt("chat_message_page_size", 100);
    static std::map<int, Json> records;
    if (!records.count(size))
        records[size] = seedChat(QStringLiteral("send-paint%1").arg(size), size, w.server.url("/v1"));
    std::vector<double> first;
    std::vector<double> next;
    ChatDetailPage* page = openShown(records[size], 100);
    if (!page) {
        state.SkipWithError("the window never loaded");
        return;
    }
    // The reply's follow-up waits a second before its event check; the benchmark need not.
    page->session().engine().completion().eventCheckDelay = std::chrono::milliseconds(0);
    int turn = 0;
    for (auto _ : state) {
        QTextEdit* field = page->inputBox()->field();
        field->setPlainText(QStringLiteral("What happens next, %1?").arg(turn));
        field->setFocus();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        w.arrived.reset();
        const size_t before = page->state().messages().size();
        PaintCount paints;
        paints.inside = page->messageList()->viewport();
        paints.ready = [&] { return page->messageList()->args().messages.size() > before; };
        qApp->installEventFilter(&paints);
        const double cpuStart = threadCpuMs();
        const auto started = Clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
        QApplication::sendEvent(field, &press);
        if (!bench::waitIdleUntil([&] { return w.arrived.has_value(); }))
            state.SkipWithError("the request never arrived");
        const double ms = std::chrono::duration<double, std::milli>(*w.arrived - started).count();
        state.SetIterationTime(ms / 1e3);
        (turn == 0 ? first : next).push_back(ms);
        state.counters["ui_cpu_ms"] = w.cpuAtArrival - cpuStart;
        spinUntil([&] { return paints.readyPainted; });
        qApp->removeEventFilter(&paints);
        if (paints.readyAt)
            state.counters["painted_ms"] = std::chrono::duration<double, std::milli>(*paints.readyAt - started).count();
        if (!spinUntil([&] { return !page->state().isRequesting && !page->state().isSending; }, 60000))
            state.SkipWithError("the turn never ended");
        ++turn;
    }
    closePage(page);
    const QString n = size >= 1000 ? QStringLiteral("%1k").arg(size / 1000) : QString::number(size);
    bench::printPartRow(QStringLiteral("chat page alone, send (%1): Ctrl+Enter → request at the server, first").arg(n),
                        QStringLiteral("—"), first, "ms");
    bench::printPartRow(QStringLiteral("chat page alone, send (%1): Ctrl+Enter → request at the server, next").arg(n),
                        QStringLiteral("—"), next, "ms");
}
VOREL_BENCHMARK(BM_PageAloneSendToServer)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    const int status = bench::runBenchmarks(argc, argv);
    worldHolder().reset();
    return status;
}

}  // namespace vorel::bench::chat_page_paint
