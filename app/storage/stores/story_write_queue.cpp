/*
 * Runs file writes and removals off the calling thread, one at a time for each path, and lets
 * every caller await the outcome. The first request for a path enters a slot in the running table
 * and starts a drain() loop; later ones leave their bytes in that slot, and the loop takes them up
 * when the current write ends. Table and slots have no lock, so requests and the resumed loop must
 * share one thread.
 */
#include "storage/stores/story_write_queue.h"

#include "core/async.h"
#include "core/completer.h"
#include "storage/record_files_p.h"

#include <QHash>
#include <exception>
#include <optional>

namespace vorel {

namespace {

// What the callers of one write await: the write's failure, null when it went through.
using Outcome = Completer<std::exception_ptr>;

// Absent bytes ask for the file to be removed, while an empty array writes an empty file.
struct Waiting {
    std::optional<QByteArray> bytes;
    Outcome done;
};

}  // namespace

struct StoryWriteQueue::Slot {
    std::optional<Waiting> waiting;
};

struct StoryWriteQueue::State {
    Writer writer;
    // One entry per file with a write running; it goes when the file's last write is done.
    QHash<QString, std::shared_ptr<Slot>> running;
};

// Holds the state and the slot itself, so the loop can go on after the queue object is gone.
QCoro::Task<void> StoryWriteQueue::drain(std::shared_ptr<State> state, QString path, std::shared_ptr<Slot> slot,
                                         std::optional<QByteArray> bytes, Outcome done) {
    for (;;) {
        std::exception_ptr failure;
        try {
            auto work = recordfiles::offThread([writer = state->writer, path, bytes] {
                writer(path, bytes);
                return true;
            });
            co_await std::move(work);
        } catch (...) {
            // Kept as a value so that the loop goes on: a failed write must not strand the request
            // waiting behind it.
            failure = std::current_exception();
        }
        // Completed before the slot is checked. If this wakes a caller that at once writes the
        // same path again, the entry is still in the table and the check below finds the new
        // request.
        done.complete(failure);
        if (!slot->waiting) break;
        bytes = std::move(slot->waiting->bytes);
        done = slot->waiting->done;
        slot->waiting.reset();
    }
    state->running.remove(path);
}

StoryWriteQueue::StoryWriteQueue(Writer writer) : m_state(std::make_shared<State>()) {
    m_state->writer =
        writer ? std::move(writer) : Writer([](const QString& path, const std::optional<QByteArray>& bytes) {
            if (bytes)
                recordfiles::write(path, *bytes);
            else
                recordfiles::remove(path);
        });
}

StoryWriteQueue::~StoryWriteQueue() = default;

bool StoryWriteQueue::isIdle() const { return m_state->running.isEmpty(); }

QCoro::Task<void> StoryWriteQueue::write(QString path, QByteArray bytes) {
    return enqueue(std::move(path), std::move(bytes));
}

QCoro::Task<void> StoryWriteQueue::remove(QString path) { return enqueue(std::move(path), std::nullopt); }

QCoro::Task<void> StoryWriteQueue::enqueue(QString path, std::optional<QByteArray> bytes) {
    Outcome done;
    if (const auto it = m_state->running.constFind(path); it != m_state->running.constEnd()) {
        const std::shared_ptr<Slot>& slot = it.value();
        // If B and then C arrive while A is being written, B's bytes are dropped, C's are written
        // next, and both callers await that one outcome.
        if (slot->waiting)
            slot->waiting->bytes = std::move(bytes);  // the newer content replaces what waited
        else
            slot->waiting = Waiting{std::move(bytes), done};
        done = slot->waiting->done;
    } else {
        auto slot = std::make_shared<Slot>();
        // Entered before drain() starts, so that the loop's entry exists before any of its code
        // runs.
        m_state->running.insert(path, slot);
        fireAndForget(drain(m_state, path, slot, std::move(bytes), done));
    }
    const std::exception_ptr failure = co_await done.future();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vorel
