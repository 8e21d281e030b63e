#pragma once

// What the chat-open benchmarks share: a stored chat record, the clock from the open call to the
// first painted frame of the page with its newest rows placed, and the steps that time went to.
//
// The clock stops when the event-loop turn that delivered that paint has returned, so the paint
// itself and the hand-over of the frame are in it. The steps (core/phase_tally.h) are the time of
// each kind of work on the way, its own time without the steps inside it: the newest page read
// from the database (on the database's thread, the rows turned into messages), the rows built
// (bubbles and their widgets), the Markdown rendered into documents, the list laid out, and the
// window painted (every paint the application delivers). "rest" is the time the UI thread
// spent on anything else, waiting for the database included.
#include "bench_support.h"
#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/chat_page_warm_up.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_message_list.h"
#include "core/phase_tally.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QEvent>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace vorel::bench {

// The open benchmarks' application: every paint it delivers (the window's update request and the
// paint events sent inside it) counts as painting.
class PhaseTimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest && event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        const phase_tally::Step step(phase_tally::Phase::Paint);
        return QApplication::notify(receiver, event);
    }
};

// The stored record of a chat over an unreachable model server.
inline Json storedChatRecord(test::TestEnv& env, const QString& chatId, const char* title) {
    Json record = {{"id", toStd(chatId)},
                   {"title", title},
                   {"created_at", "2024-01-01T00:00:00.000"},
                   {"updated_at", "2024-01-01T00:00:00.000"},
                   {"pinned_buttons", Json::array()},
                   {"api", {{"id", "api1"}, {"chatModel", "m1"}, {"apiBaseUrl", "http://127.0.0.1:9"}}}};
    QCoro::waitFor(env.stores().chats().saveChatMetaData(record));
    return record;
}

// One open of a chat page, to its first painted frame with the newest rows placed.
struct ChatOpen {
    double ms = 0;             // open call → that frame painted
    double deliveredMs = 0;    // open call → the page holds the newest window
    std::array<double, size_t(phase_tally::Phase::Count)> steps{};
    bool painted = false;

    [[nodiscard]] double step(phase_tally::Phase p) const { return steps[size_t(p)]; }
    [[nodiscard]] double rest() const {
        double counted = 0;
        for (size_t i = 0; i < steps.size(); ++i)
            if (i != size_t(phase_tally::Phase::PageRead)) counted += steps[i];
        return ms - counted;
    }
};

// Notes the first paint of the list's viewport once the page holds the newest `expected` messages,
// its cover is gone, the list shows them and the newest message's bubble lies in sight.
class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(ChatDetailPage* page, size_t expected) : m_page(page), m_expected(expected) {}
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !painted && ready()) painted = true;
        return false;
    }
    [[nodiscard]] bool delivered() const { return m_page->state().messages().size() == m_expected; }

private:
    [[nodiscard]] bool ready() const {
        ChatMessageList* list = m_page->messageList();
        if (m_page->isInitialLoading() || !delivered() || list->args().messages.size() != m_expected) return false;
        const QWidget* newest = list->bubbleForMessage(int(m_expected) - 1);
        return newest && newest->isVisible() && newest->geometry().intersects(list->viewport()->rect());
    }
    ChatDetailPage* m_page;
    size_t m_expected;
};

// The start's warm-up of the chat page: how many turns of the event loop it took and how long it
// held the longest of them (a tap waits at most that long behind it).
struct WarmUp {
    int parts = 0;
    double totalMs = 0;
    double longestMs = 0;
};

// What a started application has done before a person opens the first chat: once its pages are
// built, the home page warms the chat page a part per turn of the event loop (MyHomePage,
// ChatPageWarmUp), and the loop runs what the parts left between them. CHAT_OPEN_COLD=1 leaves it
// out, for the open in a process that did nothing before.
inline WarmUp warmAsAfterStart() {
    WarmUp warm;
    if (qEnvironmentVariableIsSet("CHAT_OPEN_COLD")) return warm;
    for (bool more = true; more;) {
        const auto started = std::chrono::steady_clock::now();
        more = ChatPageWarmUp::runNextPart();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        ++warm.parts;
        warm.totalMs += ms;
        warm.longestMs = std::max(warm.longestMs, ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return warm;
}

// Opens the chat's page at 480×900 and runs the event loop until the watch saw the first frame
// with the newest `expected` messages; the page stays open (the caller closes it).
inline ChatOpen openToFirstPaint(test::TestEnv& env, const Json& record, size_t expected, ChatDetailPage** opened) {
    using Clock = std::chrono::steady_clock;
    ChatOpen result;
    phase_tally::reset();
    phase_tally::setCounting(true);
    const auto started = Clock::now();
    const auto sinceStart = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
    ChatDetailPage* page = env.chatPages().open(record);
    FirstPaintWatch watch(page, expected);
    page->messageList()->viewport()->installEventFilter(&watch);
    page->resize(480, 900);
    page->show();
    bool delivered = false;
    result.painted = spinUntil(
        [&] {
            if (!delivered && watch.delivered()) {
                delivered = true;
                result.deliveredMs = sinceStart();
            }
            return watch.painted;
        },
        10000);
    result.ms = sinceStart();
    phase_tally::setCounting(false);
    page->messageList()->viewport()->removeEventFilter(&watch);
    for (size_t i = 0; i < result.steps.size(); ++i) result.steps[i] = phase_tally::milliseconds(phase_tally::Phase(i));
    *opened = page;
    return result;
}

// Closes the page and lets its window go, so that the next open reads it anew.
inline void closeChatPage(test::TestEnv& env, ChatDetailPage* page) {
    delete page;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    env.messages().releaseAll();
}

// "label: 41.0 ms = rows 5.0 + markdown 8.1 + layout 2.0 + paint 6.0 + rest 19.9; page read 3.1
// on the database's thread, window in the page at 28.6": one open, or the median of each figure
// over several.
inline void printOpenSteps(const char* label, const std::vector<ChatOpen>& opens) {
    if (opens.empty()) return;
    const auto median = [&](auto figure) {
        std::vector<double> values;
        for (const ChatOpen& o : opens) values.push_back(figure(o));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    using P = phase_tally::Phase;
    const auto of = [&](P p) { return median([p](const ChatOpen& o) { return o.step(p); }); };
    std::printf(
        "%s: %.1f ms = rows %.1f + markdown %.1f + layout %.1f + paint %.1f + rest %.1f; page read %.1f on the "
        "database's thread, window in the page at %.1f%s\n",
        label, median([](const ChatOpen& o) { return o.ms; }), of(P::RowBuild), of(P::Markdown), of(P::Layout),
        of(P::Paint), median([](const ChatOpen& o) { return o.rest(); }), of(P::PageRead),
        median([](const ChatOpen& o) { return o.deliveredMs; }),
        opens.size() > 1 ? (" (medians of " + std::to_string(opens.size()) + ")").c_str() : "");
    std::fflush(stdout);
}

}  // namespace vorel::bench
