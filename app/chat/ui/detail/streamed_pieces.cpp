#include "chat/ui/detail/streamed_pieces.h"

#include "ai/http_stream_lane.h"
#include "chat/ui/views/processing_border_overlay.h"

#include <utility>

namespace vorel {

// The stream lane hands its batches over, and the request's outline steps, as often as the text is
// handed to the bubble: each batch then makes one hand-over, and the outline's step rides along
// with its paint.
static_assert(HttpStreamLane::kBatchMs == StreamedPieces::kFrameMs);
static_assert(ProcessingBorderOverlay::kStepMs == StreamedPieces::kFrameMs);

StreamedPieces::StreamedPieces(Deliver deliver, QObject* parent) : QObject(parent), m_deliver(std::move(deliver)) {
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &StreamedPieces::flush);
}

void StreamedPieces::add(const QString& messageId, const QString& piece) {
    if (piece.isEmpty()) return;
    if (!m_text.isEmpty() && messageId != m_messageId) flush();
    m_messageId = messageId;
    m_text.append(piece);
    if (m_frame.isActive()) return;
    const qint64 since = m_sinceHandOver.isValid() ? m_sinceHandOver.elapsed() : kFrameMs;
    // Pieces read off the window's thread come in batches of about a frame, a little early or late
    // as the thread was busy: waking again for the last millisecond or two would only add a wake-up.
    // A batch brings its pieces one after another in one turn of the event loop: the hand-over
    // waits for the turn to end, so that it takes them all (the first alone would leave the rest
    // a whole frame behind).
    if (since < kFrameMs - kFrameSlackMs) {
        m_frame.start(int(kFrameMs - since));
    } else if (!std::exchange(m_flushQueued, true)) {
        // Posted, not timed: it runs in the same pass over the posted events as the batch that
        // brought the pieces, without another wake of the event loop.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushQueued = false;
                flush();
            },
            Qt::QueuedConnection);
    }
}

void StreamedPieces::flush() {
    m_frame.stop();
    if (m_text.isEmpty()) return;
    const QString id = std::exchange(m_messageId, QString());
    const QString text = std::exchange(m_text, QString());
    m_sinceHandOver.restart();
    m_deliver(id, text);
}

}  // namespace vorel
