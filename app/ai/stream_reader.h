#pragma once

#include "ai/sse_parser.h"
#include "ai/think_wrapper.h"
#include "core/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace vorel {

// One call the model asked for in a streamed answer, put together from its pieces.
struct StreamToolCall {
    QString id;             // the model's id for the call (made up where the protocol has none)
    QString name;           // the name on the wire
    QString argumentsText;  // the arguments as the model wrote them (JSON text)
    Json rawPart;           // Gemini: the part as received, sent back unchanged (it may carry a signature)
};

// What one event of a streamed answer (or the end of its body) comes to, as its vendor's reader
// classifies it. The plain services make one piece of their stream of it, the agent its turn.
struct StreamStep {
    enum class Kind { nothing, piece, failure };
    struct Text {
        QString text;
        bool thinking = false;  // the model's reasoning, not its answer
    };

    Kind kind = Kind::nothing;
    QList<Text> texts;  // in the order the event has them; a piece may have none
    bool done = false;  // the piece that marks the end of the answer
    bool end = false;   // nothing after this event belongs to the answer
    QString error;
    bool fatal = true;  // a failure that is not fatal is one unreadable event; the answer goes on
    bool busy = false;  // the provider's own "busy, try again shortly"

    static StreamStep piece() { return {Kind::piece, {}, false, false, {}, true, false}; }
    static StreamStep failure(QString message, bool fatal = true) {
        return {Kind::failure, {}, false, fatal, std::move(message), fatal, false};
    }
    static StreamStep finished() { return {Kind::nothing, {}, false, true, {}, true, false}; }
    void add(QString text, bool thinking) {
        if (!text.isEmpty()) texts.append({std::move(text), thinking});
    }
    // The texts as they are shown and stored: thinking between think tags.
    [[nodiscard]] QString shown(ThinkWrapper& think) const {
        QString out;
        for (const Text& t : texts) out += t.thinking ? think.thinking(t.text) : think.answer(t.text);
        return out;
    }
};

// How one vendor reads its streamed answer: each server-sent event, each line outside the event
// framing (a server that gives up may write its error there, as a plain JSON body), and the end
// of the body. The tool calls the answer asks for are gathered here. One reader per answer.
class StreamReader {
public:
    virtual ~StreamReader() = default;

    [[nodiscard]] StreamStep read(const SseParser::Event& event);
    void foreignLine(QByteArrayView line);
    // The body ended without an event that ended the answer.
    [[nodiscard]] StreamStep finish();

    [[nodiscard]] const QList<StreamToolCall>& calls() const { return m_calls; }
    // Whether the answer so far showed any text or thinking.
    [[nodiscard]] bool textArrived() const { return m_textArrived; }

    // The message of an error `body` carries, when it is one.
    [[nodiscard]] virtual std::optional<QString> errorOf(const Json& body) const = 0;

    static QString unreadableChunkText(const QByteArray& data);
    // A failure after text had arrived says that the text is only the beginning of the answer.
    [[nodiscard]] QString cutOff(const QString& message) const;

protected:
    [[nodiscard]] virtual StreamStep readEvent(const SseParser::Event& event) = 0;
    [[nodiscard]] virtual StreamStep endOfBody() { return {}; }

    QList<StreamToolCall> m_calls;

private:
    QByteArray m_trailing;  // lines outside the framing, up to a bound
    bool m_textArrived = false;
};

}  // namespace vorel
