#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace vorel {

// Gathers the pieces of a streamed reply into at most one hand-over every `kFrameMs`. A model may
// send a piece every few milliseconds; each hand-over appends to a bubble, renders its open
// Markdown block, lays the list out again and paints, at the same cost for one piece as for ten.
// Twenty hand-overs a second, as many as the steps of the request's outline beneath, keep growing
// text continuous to a reader (one every 50 ms, well under the tenth of a second that reads as at
// once) at a third of the work of sixty: each costs about the same however much text it brings, so
// the rate decides what streaming costs the window's thread. The first piece after a quiet spell
// goes at once; pieces of another message hand over the gathered ones first, so the text of every
// message keeps its order.
class StreamedPieces final : public QObject {
public:
    using Deliver = std::function<void(const QString& messageId, const QString& text)>;

    explicit StreamedPieces(Deliver deliver, QObject* parent = nullptr);

    void add(const QString& messageId, const QString& piece);
    // Hands over what is gathered now (before the list changes by another way).
    void flush();
    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }

    static constexpr int kFrameMs = 50;
    static constexpr int kFrameSlackMs = 3;

private:
    Deliver m_deliver;
    QString m_messageId;
    QString m_text;
    QTimer m_frame;
    bool m_flushQueued = false;
    QElapsedTimer m_sinceHandOver;
};

}  // namespace vorel
