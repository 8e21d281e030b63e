#pragma once

// What the chat benchmarks share: a chat of many stored messages in the real database, the
// process's resident memory, and running the event loop until something holds.
#include "storage/db/db_service.h"

#include "bench_suite.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

namespace vorel::bench {

// A suite's world, made by its first benchmark and let go (release()) before the application
// object, which its database and widgets still need while they end.
template <typename World>
class SuiteWorld {
public:
    World& get() {
        if (!m_world) m_world = std::make_unique<World>();
        return *m_world;
    }
    void release() { m_world.reset(); }

private:
    std::unique_ptr<World> m_world;
};

// A task's value, the event loop running meanwhile (statements run on the connection's worker).
template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

inline std::string timestampAt(int second) {
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0));
    return base.addSecs(second).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toStdString();
}

inline long residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// `count` messages of some 80 characters, user and assistant in turn, a second apart, in one
// transaction.
inline void seedMessages(const QString& chatId, int count) {
    DbService db;
    QCoro::waitFor(db.transaction([chatId, count](DbHandle& h) {
        for (int i = 0; i < count; ++i) {
            const std::string text = "Message " + std::to_string(i) +
                                     ": the rain taps on the window while the fire crackles, and she smiles.";
            h.run(
                "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))), 0, 1)",
                {toStd(chatId), i % 2 ? "assistant" : "user", text, timestampAt(i)});
        }
    }));
}

// Copies the log the seeding wrote into the database file now. Left alone, the connection's worker
// copies it the next time it is idle, in the middle of what a benchmark times, on the core the
// page shares with it; a person's open after a start never meets a log of megabytes to copy.
inline void checkpointSeededLog() {
    DbService db;
    QCoro::waitFor(db.run([](DbHandle& h) { h.checkpointIfDue(0); }));
}

// Runs the event loop until `pred` holds; false when `timeoutMs` passed first.
inline bool spinUntil(const std::function<bool()>& pred, int timeoutMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Runs the event loop until `pred` holds, sleeping while no event is due, as the application's own
// loop does; false when `timeoutMs` passed first. A benchmark that reads the UI thread's CPU time
// waits this way: spinning would count the idle loop as work. `pred` is checked after every
// batch of events and at least every `checkMs`.
inline bool waitIdleUntil(const std::function<bool()>& pred, int timeoutMs = 30000, int checkMs = 20) {
    QTimer check;
    check.start(checkMs);
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace vorel::bench
