#pragma once

#include "ai/stream_reader.h"
#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vorel {

// A picture handed to the model with the prompt.
struct AgentAttachment {
    QByteArray bytes;
    QString mimeType;  // "image/png"
    QString name;      // made from the type: "image.png"
};

// One call the model asked for in a turn.
using AgentToolCall = StreamToolCall;

struct AgentToolResult {
    QString callId;
    QString name;        // the name on the wire
    QString resultText;  // the result map as compact JSON
    Json result;         // the same map
};

// One entry of the conversation an agent sends: system text, a user message (with pictures), a model
// turn (its text and the calls it asked for) or the results of those calls.
struct AgentMessage {
    enum class Kind { system, user, model, toolResults };
    Kind kind = Kind::user;
    QString text;
    QList<AgentAttachment> attachments;
    QList<AgentToolCall> toolCalls;
    QList<AgentToolResult> results;

    static AgentMessage system(QString text) { return {Kind::system, std::move(text), {}, {}, {}}; }
    static AgentMessage user(QString text, QList<AgentAttachment> attachments = {}) {
        return {Kind::user, std::move(text), std::move(attachments), {}, {}};
    }
    static AgentMessage model(QString text, QList<AgentToolCall> calls = {}) {
        return {Kind::model, std::move(text), {}, std::move(calls), {}};
    }
    static AgentMessage toolResults(QList<AgentToolResult> results) {
        return {Kind::toolResults, {}, {}, {}, std::move(results)};
    }
};

using AgentConversation = QList<AgentMessage>;

}  // namespace vorel
