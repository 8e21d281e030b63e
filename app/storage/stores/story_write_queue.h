#pragma once

#include "core/completer.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

// The writes of story files. A story is rewritten whole on every reveal, edit and generation, so
// writes of one file come in bursts and from several places at once (the reader's progress, a
// merge, an import). Per file: one write runs at a time, off the UI thread, and replaces the file
// in one step; a write asked for while another runs waits, and a newer one takes the waiting one's
// place, so a burst ends in few writes and always with the newest content on disk.
class VOREL_EXPORT StoryWriteQueue final {
public:
    // Writes the bytes to the path on a worker thread, or deletes the file when there are none;
    // throws on failure. The default replaces the file atomically (a reader never sees half a
    // file; a failed write keeps the old one).
    using Writer = std::function<void(const QString& path, const std::optional<QByteArray>& bytes)>;

    explicit StoryWriteQueue(Writer writer = {});
    ~StoryWriteQueue();
    StoryWriteQueue(const StoryWriteQueue&) = delete;
    StoryWriteQueue& operator=(const StoryWriteQueue&) = delete;

    // Completes once the file holds `bytes` or content asked for after them; throws the failure
    // of the write that was to carry them. Writes still running when the queue goes away finish.
    [[nodiscard]] QCoro::Task<void> write(QString path, QByteArray bytes);
    // Deletes the file in the same order as the writes (a missing file is no failure).
    [[nodiscard]] QCoro::Task<void> remove(QString path);

    // No write running or waiting.
    [[nodiscard]] bool isIdle() const;

private:
    struct State;
    struct Slot;

    [[nodiscard]] QCoro::Task<void> enqueue(QString path, std::optional<QByteArray> bytes);
    // Writes the file, then whatever waited meanwhile, until nothing waits. Holds the state
    // itself, so it finishes even when the queue has gone.
    static QCoro::Task<void> drain(std::shared_ptr<State> state, QString path, std::shared_ptr<Slot> slot,
                                   std::optional<QByteArray> bytes, Completer<std::exception_ptr> done);

    std::shared_ptr<State> m_state;
};

}  // namespace vorel
