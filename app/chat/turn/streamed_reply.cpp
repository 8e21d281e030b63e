/*
 * Collects a reply in memory and passes due lengths to one writer coroutine, which loops until
 * nothing newer waits. Callers and the loop meet only through the members, so the object must be
 * owned by a shared_ptr for shared_from_this to work.
 */
#include "chat/turn/streamed_reply.h"

#include "ai/ai_error.h"
#include "core/async.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QTimer>

namespace vorel {

StreamedReply::StreamedReply(Writer writer, std::chrono::milliseconds period)
    : m_writer(std::move(writer)), m_period(period) {}

bool StreamedReply::append(const QString& piece) {
    m_text.append(piece);
    // Only the length reached counts: from 2 units, adding 2 gives 4 and is not due, adding 2 more
    // gives 6 and is.
    return !piece.isEmpty() && m_text.size() % 3 == 0;
}

QString StreamedReply::snapshot(qsizetype length) const { return QString(m_text.constData(), length); }

void StreamedReply::writeNow() {
    if (m_finished) return;
    if (m_writing) {
        m_waiting = m_text.size();
        return;
    }
    m_writing = true;
    fireAndForget(pump(shared_from_this(), m_text.size()));
}

QCoro::Task<void> StreamedReply::pump(std::shared_ptr<StreamedReply> self, qsizetype length) {
    for (;;) {
        // With a period of 200 ms and 150 ms since the last start, 50 ms are left. The first write
        // finds the timer invalid and starts at once.
        const qint64 left = self->m_sinceWrite.isValid() ? self->m_period.count() - self->m_sinceWrite.elapsed() : 0;
        if (left > 0) {
            auto wake = std::make_shared<Completer<bool>>();
            self->m_wake = wake;
            QTimer::singleShot(std::chrono::milliseconds(left), QCoreApplication::instance(),
                               [wake] { wake->complete(true); });
            co_await wake->future();
            self->m_wake.reset();
            if (self->m_finished) break;
            // What became due during the wait is newer.
            if (self->m_waiting) length = *std::exchange(self->m_waiting, std::nullopt);
        }
        self->m_sinceWrite.start();
        ++self->m_started;
        try {
            auto writing = self->m_writer(self->snapshot(length));
            co_await std::move(writing);
        } catch (...) {
            // A lost partial write only delays what the user sees; the final write stores the reply.
            logLine(QStringLiteral("写入流式回复失败: ") + errorText(std::current_exception()));
        }
        if (self->m_finished || !self->m_waiting) break;
        length = *std::exchange(self->m_waiting, std::nullopt);
    }
    // Cleared before idle completes, so whoever resumes from settled sees that no write runs.
    self->m_writing = false;
    self->m_waiting.reset();
    if (auto idle = std::exchange(self->m_idle, nullptr)) idle->complete(true);
}

QCoro::Task<void> StreamedReply::finish() {
    m_finished = true;
    m_waiting.reset();
    if (auto wake = std::exchange(m_wake, nullptr)) wake->complete(true);
    auto waiting = settled();
    co_await std::move(waiting);
}

QCoro::Task<void> StreamedReply::settled() {
    auto self = shared_from_this();
    if (!m_writing) co_return;
    if (!m_idle) m_idle = std::make_shared<Completer<bool>>();
    // The local copy keeps the completer alive after pump has taken m_idle.
    auto idle = m_idle;
    auto waiting = idle->future();
    co_await waiting;
}

}  // namespace vorel
