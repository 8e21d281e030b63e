/*
 * Cuts incoming bytes into lines and gathers the lines into events. feed() finds the line ends and
 * passes each complete line to processLine(), which calls the handlers and fills m_current until a
 * blank line lets dispatch() hand it over. finish() must follow the last feed(), or an
 * unterminated line and an open event are lost. Once a handler or overflow() has set m_stopped,
 * neither processes further lines.
 */
#include "ai/sse_parser.h"

#include <cstring>

namespace vorel {

void SseParser::feed(QByteArrayView bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    if (m_skipLeadingLf && p < end) {
        if (*p == '\n') ++p;
        m_skipLeadingLf = false;
    }
    while (p < end && !m_stopped) {
        const char* eol = p;
        while (eol < end && *eol != '\n' && *eol != '\r') ++eol;
        if (m_partial.size() + (eol - p) > m_maxEventBytes) return overflow();
        if (eol == end) {
            m_partial.append(p, eol - p);
            return;
        }
        // A line lying whole within this feed is passed as a view into the input, without a copy;
        // only a line split across feeds goes through m_partial.
        if (m_partial.isEmpty()) {
            processLine(QByteArrayView(p, eol - p));
        } else {
            m_partial.append(p, eol - p);
            processLine(m_partial);
            m_partial.clear();
        }
        p = eol + 1;
        if (*eol == '\r') {
            if (p < end) {
                if (*p == '\n') ++p;
            } else {
                m_skipLeadingLf = true;
            }
        }
    }
}

void SseParser::finish() {
    if (m_stopped) return;
    if (!m_partial.isEmpty()) {
        const QByteArray last = std::exchange(m_partial, {});
        processLine(last);
    }
    if (!m_stopped && m_hasData) dispatch();
}

void SseParser::processLine(QByteArrayView line) {
    if (line.isEmpty()) {
        if (m_onLine) m_onLine({}, {});
        if (!m_stopped && m_hasData) dispatch();
        // This also drops a name or id that came without data, so it cannot reach the next event.
        m_current = Event{};
        return;
    }
    if (line.front() == ':') return;  // comment
    const qsizetype colon = line.indexOf(':');
    QByteArrayView field = colon < 0 ? line : line.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (!value.isEmpty() && value.front() == ' ') value = value.sliced(1);
    if (m_onLine) {
        m_onLine(field, value);
        if (m_stopped) return;
    }
    // The line is passed uncut because the split at the colon means nothing here: {"error":1}
    // would have {"error" as its field.
    if (m_onForeign && field != "data" && field != "event" && field != "id" && field != "retry") {
        m_onForeign(line);
        if (m_stopped) return;
    }
    if (!m_onEvent) return;
    if (field == "data") {
        // The 1 counts the joining newline: with a limit of 10 and 4 bytes gathered, a value of 5
        // fits and one of 6 overflows.
        if (m_current.data.size() + value.size() + 1 > m_maxEventBytes) return overflow();
        if (m_hasData) m_current.data.append('\n');
        m_current.data.append(value.data(), value.size());
        m_hasData = true;
    } else if (field == "event") {
        m_current.event = value.toByteArray();
    } else if (field == "id") {
        m_current.id = value.toByteArray();
    }
}

void SseParser::overflow() {
    m_overflowed = true;
    m_stopped = true;
    m_partial.clear();
    m_current = Event{};
    m_hasData = false;
}

void SseParser::dispatch() {
    // The state is reset before the handler runs, so the event is handed over once.
    Event e = std::exchange(m_current, Event{});
    m_hasData = false;
    if (m_onEvent) m_onEvent(e);
}

}  // namespace vorel
