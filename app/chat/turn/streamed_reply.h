#pragma once

#include "core/completer.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

// The text of a reply that arrives in pieces, and its partial writes into the stored placeholder.
//
// Appending a piece costs time in proportion to the piece: the text grows in place and the write
// rule only looks at its length. A write is due whenever the whole text's length (UTF-16 units)
// is a multiple of 3. At most one partial write runs at a time, and writes start at most once per
// period (none: as soon as the last one ended): a write that becomes due while one runs, or sooner
// after the last one started, replaces any other waiting one and starts when the period is over.
// So the store sees the newest due text at most a period late (what a crash may lose of a reply),
// instead of a write for nearly every piece, each copying the whole text, and a slow store sees
// the newest text next instead of a queue of stale copies. `finish` stops partial writing, ends a
// wait for the period and waits for the running write, so the final write of the reply always
// lands after every partial write and never waits for the period.
class VOREL_EXPORT StreamedReply final : public std::enable_shared_from_this<StreamedReply> {
public:
    using Writer = std::function<QCoro::Task<void>(QString text)>;
    // The period of a reply streamed to a person: a crash loses no more than this of it.
    static constexpr std::chrono::milliseconds kWritePeriod{200};

    explicit StreamedReply(Writer writer, std::chrono::milliseconds period = std::chrono::milliseconds(0));

    // Adds a piece; answers whether a partial write is due for the text as it now stands.
    bool append(const QString& piece);
    // Starts (or queues behind the running one) a partial write of the whole text.
    void writeNow();

    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] bool isWriting() const { return m_writing; }
    [[nodiscard]] int partialWritesStarted() const { return m_started; }

    // No partial write starts any more; resumes once the running one (if any) has ended.
    [[nodiscard]] QCoro::Task<void> finish();
    // Resumes once no partial write runs; writing goes on. A reader that waits here after each
    // due write stores every due length in order instead of only the newest.
    [[nodiscard]] QCoro::Task<void> settled();

private:
    static QCoro::Task<void> pump(std::shared_ptr<StreamedReply> self, qsizetype length);
    // A copy of the first `length` units that shares no storage with the growing text, so the
    // next append never has to copy the whole text while a write still holds its copy.
    [[nodiscard]] QString snapshot(qsizetype length) const;

    Writer m_writer;
    std::chrono::milliseconds m_period;
    QString m_text;
    bool m_writing = false;
    bool m_finished = false;
    int m_started = 0;
    std::optional<qsizetype> m_waiting;  // length of the newest text due while a write ran
    std::shared_ptr<Completer<bool>> m_idle;
    QElapsedTimer m_sinceWrite;                // since the last partial write started
    std::shared_ptr<Completer<bool>> m_wake;  // ends the wait for the period early
};

}  // namespace vorel
