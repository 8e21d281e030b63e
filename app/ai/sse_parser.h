#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

namespace vorel {

// Server-sent events framing: bytes in, lines and events out. Lines may end in LF, CRLF or CR and
// may be split anywhere across feeds (inside a line end or inside a multi-byte character: values
// stay bytes until a caller decodes a whole line). "field:value" loses one space after the colon;
// lines starting with ":" are comments. Work is linear in the input. A line, or an event's data,
// longer than the limit stops the parser (overflowed()): a server that never ends one would
// otherwise grow it without bound.
class SseParser {
public:
    static constexpr qsizetype kDefaultMaxEventBytes = 64 * 1024 * 1024;

    struct Event {
        QByteArray event;  // the "event:" name, empty when none
        QByteArray data;   // "data:" lines joined with "\n"
        QByteArray id;
    };
    // Every line except comments, as it arrives; a blank line has an empty field and value.
    using LineHandler = std::function<void(QByteArrayView field, QByteArrayView value)>;
    // Every event, when its blank line arrives (or at finish()).
    using EventHandler = std::function<void(const Event& event)>;
    // Every line that is no server-sent events field at all (none of data, event, id, retry), whole:
    // what a server writes outside the framing, such as a JSON error body after the events.
    using ForeignLineHandler = std::function<void(QByteArrayView line)>;

    void setLineHandler(LineHandler handler) { m_onLine = std::move(handler); }
    void setEventHandler(EventHandler handler) { m_onEvent = std::move(handler); }
    void setForeignLineHandler(ForeignLineHandler handler) { m_onForeign = std::move(handler); }
    // The longest line, and the most data one event may gather.
    void setMaxEventBytes(qsizetype bytes) { m_maxEventBytes = bytes; }
    [[nodiscard]] qsizetype maxEventBytes() const { return m_maxEventBytes; }

    void feed(QByteArrayView bytes);
    // End of input: a last line without its line end counts, and an event still open is dispatched.
    void finish();
    // Called from a handler: everything after the current line is ignored.
    void stop() { m_stopped = true; }
    [[nodiscard]] bool stopped() const { return m_stopped; }
    // Whether the parser stopped at a line or an event past the limit.
    [[nodiscard]] bool overflowed() const { return m_overflowed; }

private:
    void processLine(QByteArrayView line);
    void dispatch();
    void overflow();

    LineHandler m_onLine;
    EventHandler m_onEvent;
    ForeignLineHandler m_onForeign;
    QByteArray m_partial;          // an unfinished line from earlier feeds
    bool m_skipLeadingLf = false;  // the previous feed ended in CR; an LF that follows belongs to it
    bool m_stopped = false;
    bool m_overflowed = false;
    qsizetype m_maxEventBytes = kDefaultMaxEventBytes;
    Event m_current;
    bool m_hasData = false;
};

}  // namespace vorel
