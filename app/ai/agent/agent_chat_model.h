#pragma once

#include "ai/agent/agent_conversation.h"
#include "ai/http_client.h"
#include "ai/stream_reader.h"
#include "core/json.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vorel {

// A tool as a model's request offers it: the name the model sees and calls, the description and the
// argument schema.
struct AgentToolSpec {
    QString wireName;
    QString description;
    Json schema;
};

// What one streamed model turn produced.
struct AgentTurn {
    QString text;  // the answer's text, without the model's thinking
    QList<AgentToolCall> calls;
    QString error;        // the turn failed with this text
    QString unreadable;   // the first event that could not be read (the turn went on)
    int status = 0;       // the HTTP status of a failed answer
    bool rateLimited = false;
    std::optional<int> retryAfterMs;  // what the server asked us to wait
    bool shown = false;               // some text or thinking of the turn reached the person
    bool ended = false;               // the protocol's end marker arrived
    bool cancelled = false;
};

// One protocol's chat model for one turn of an agent: the request for a conversation (with the
// tools it was made for) and the reader of the answer. Made by the provider for every turn.
class AgentChatModel {
public:
    virtual ~AgentChatModel() = default;
    [[nodiscard]] virtual HttpRequest request(const AgentConversation& conversation) const = 0;
    // The protocol's reader of the answer, the same one its plain service reads with.
    [[nodiscard]] virtual std::unique_ptr<StreamReader> reader() const = 0;
    // Whether an answer's status means "busy, try again shortly".
    [[nodiscard]] virtual bool isRateLimited(int status) const { return status == 429; }
};

// One streamed turn's request: `body` as JSON to `url`, with the protocol's `headers` (the content type
// and the event-stream accept are added) and the stream's time limits.
inline HttpRequest streamedJsonPost(const QString& url, QList<QPair<QByteArray, QByteArray>> headers,
                                    const Json& body) {
    HttpRequest r;
    r.method = "POST";
    r.url = QUrl(url);
    r.headers = std::move(headers);
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))
              << qMakePair(QByteArray("Accept"), QByteArray("text/event-stream"));
    r.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    r.connectTimeoutMs = r.idleTimeoutMs = kStreamTimeoutMs;
    return r;
}

}  // namespace vorel
