#pragma once

// What the benchmarks that time a person's input over the composed application (test::AppWorld)
// share: an application object that sees every paint it delivers, so that a clock can stop when the
// turn of the event loop that painted the result has returned; the UI thread's own CPU time; and a
// wait that sleeps while no event is due and notes the longest turn it ran.
#include "bench_support.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <vector>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <ctime>
#include <functional>

namespace vorel::bench {

// Every paint the application delivers (the window's update request and the paint events sent
// inside it) is timed, and each widget painted is shown to the watch while one is set.
class FrameTimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    static FrameTimedApplication& instance() { return *static_cast<FrameTimedApplication*>(qApp); }

    // Called with each widget after its paint event was handled.
    std::function<void(QWidget*)> paintWatch;
    // Milliseconds spent painting since the last reset.
    [[nodiscard]] double paintMs() const { return double(m_paintNs) / 1e6; }
    void resetPaintTime() { m_paintNs = 0; }

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::UpdateRequest && type != QEvent::Paint) return QApplication::notify(receiver, event);
        const bool outer = m_depth++ == 0;
        QElapsedTimer clock;
        if (outer) clock.start();
        const bool handled = QApplication::notify(receiver, event);
        if (outer) m_paintNs += clock.nsecsElapsed();
        --m_depth;
        if (type == QEvent::Paint && paintWatch && receiver->isWidgetType()) paintWatch(static_cast<QWidget*>(receiver));
        return handled;
    }

private:
    qint64 m_paintNs = 0;
    int m_depth = 0;
};

// Whether everything posted to the UI thread so far has been handled, the paints it asked for
// included: start() posts a marker behind every event waiting (a widget's paint request goes out at
// low priority; the marker at a lower one), and reached() holds once it was delivered.
class PostedEventsDrained {
public:
    PostedEventsDrained() = default;
    PostedEventsDrained(const PostedEventsDrained&) = delete;
    PostedEventsDrained& operator=(const PostedEventsDrained&) = delete;
    ~PostedEventsDrained() { delete m_marker; }

    void start() {
        delete m_marker;
        m_reached = false;
        m_marker = new Marker(this);
        QCoreApplication::postEvent(m_marker, new QEvent(QEvent::User), Qt::LowEventPriority - 10);
    }
    [[nodiscard]] bool started() const { return m_marker != nullptr; }
    [[nodiscard]] bool reached() const { return m_reached; }

private:
    class Marker final : public QObject {
    public:
        explicit Marker(PostedEventsDrained* owner) : m_owner(owner) {}
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) return QObject::event(e);
            m_owner->m_reached = true;
            return true;
        }

    private:
        PostedEventsDrained* m_owner;
    };
    Marker* m_marker = nullptr;
    bool m_reached = false;
};

// The calling thread's CPU time, in milliseconds.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop as the application's own loop does (sleeping while no event is due) until
// `pred` holds; notes in `longestMs` the UI thread's CPU time of the longest batch of events
// handled in one go (what an input arriving meanwhile would have waited behind; the sleep for the
// next event is not in it), and in `checkingMs` the CPU time `pred` itself took (the benchmark's
// own looking, not the application's work). False when `timeoutMs` passed first.
inline bool runUntil(const std::function<bool()>& pred, double* longestMs = nullptr, int timeoutMs = 60000,
                     double* checkingMs = nullptr) {
    QElapsedTimer total;
    total.start();
    QTimer check;
    check.start(5);
    for (;;) {
        const double beforeCheck = threadCpuMs();
        const bool done = pred();
        if (checkingMs) *checkingMs += threadCpuMs() - beforeCheck;
        if (done) return true;
        if (total.elapsed() > timeoutMs) return false;
        const double before = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (longestMs) *longestMs = std::max(*longestMs, threadCpuMs() - before);
    }
}

// The median of `values` (0 when empty).
inline double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The value below which `share` (0..1) of `values` lie.
inline double percentileOf(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
    return values[at];
}

}  // namespace vorel::bench
