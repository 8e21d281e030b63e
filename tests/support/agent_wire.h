/*
 * Builds the bytes of one streamed model turn in the OpenAI, Anthropic and Gemini formats, as
 * server-sent events. Each protocol has one function for a turn that calls a tool and one for a
 * turn of plain text, and the call functions take the same four arguments, so a test can run one
 * script over all three. Every JSON payload goes through `sseData`, directly or by way of
 * `sseEvent`. The functions keep no state; each returns a whole turn, which the caller may cut
 * into pieces before serving it.
 */
#pragma once

// The three protocols' streamed answers as their servers send them, for scripting a loopback model.

#include "core/json.h"

#include <QByteArray>
#include <QString>

namespace vorel::test {

// The blank line ends the event; without it a reader would go on collecting lines. Compact JSON
// keeps the payload on a single `data:` line.
inline QByteArray sseData(const Json& payload) { return "data: " + dumpCompact(payload).toUtf8() + "\n\n"; }
// The event's name goes on a line before the data, and the blank line from `sseData` closes both
// as one event.
inline QByteArray sseEvent(const char* name, const Json& payload) {
    return QByteArray("event: ") + name + "\n" + sseData(payload);
}

// A turn that says `text` (when not empty) and then calls `name` with `arguments`, whose JSON text
// arrives in two pieces split in the middle.
inline QByteArray openAICallTurn(const QString& text, const QString& callId, const QString& name,
                                 const Json& arguments) {
    QByteArray wire;
    if (!text.isEmpty())
        wire += sseData({{"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(text)}}}}})}});
    // Cuts the argument text by bytes: `{"a":1}` has 7, so the pieces are `{"a` and `":1}`.
    // Neither parses alone, which forces the reader to join them before parsing.
    const std::string args = arguments.dump();
    const size_t half = args.size() / 2;
    // Wraps one partial tool call in the choice and delta layers that each chunk repeats.
    auto fragment = [](Json call) {
        return sseData({{"choices", Json::array({{{"index", 0}, {"delta", {{"tool_calls", Json::array({call})}}}}})}});
    };
    // The first fragment alone carries the call's id and name, with empty arguments. The two after
    // it have nothing but index 0 to tie them to this call.
    wire += fragment({{"index", 0},
                      {"id", toStd(callId)},
                      {"type", "function"},
                      {"function", {{"name", toStd(name)}, {"arguments", ""}}}});
    wire += fragment({{"index", 0}, {"function", {{"arguments", args.substr(0, half)}}}});
    wire += fragment({{"index", 0}, {"function", {{"arguments", args.substr(half)}}}});
    // The reason for stopping comes in a chunk of its own with an empty delta, after the last
    // argument piece.
    wire += sseData(
        {{"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "tool_calls"}}})}});
    // The end mark is not JSON, so it is appended as it is instead of through `sseData`.
    return wire + "data: [DONE]\n\n";
}

// Unlike the call turn, this one sends its content chunk even when `text` is empty.
inline QByteArray openAITextTurn(const QString& text) {
    return sseData({{"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(text)}}}}})}}) +
           sseData({{"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}}) +
           "data: [DONE]\n\n";
}

inline QByteArray anthropicCallTurn(const QString& text, const QString& callId, const QString& name,
                                    const Json& arguments) {
    QByteArray wire = sseEvent("message_start", {{"type", "message_start"}, {"message", {{"id", "msg_1"}}}});
    // Content blocks are numbered in order: with text, the text is block 0 and the call block 1;
    // without text the call itself is block 0.
    int index = 0;
    if (!text.isEmpty()) {
        wire += sseEvent(
            "content_block_start",
            {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
        wire += sseEvent("content_block_delta", {{"type", "content_block_delta"},
                                                 {"index", index},
                                                 {"delta", {{"type", "text_delta"}, {"text", toStd(text)}}}});
        wire += sseEvent("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    // The block opens with an empty `input`; the real arguments follow as `partial_json` text, cut
    // in half as in the OpenAI turn.
    wire +=
        sseEvent("content_block_start",
                 {{"type", "content_block_start"},
                  {"index", index},
                  {"content_block",
                   {{"type", "tool_use"}, {"id", toStd(callId)}, {"name", toStd(name)}, {"input", Json::object()}}}});
    const std::string args = arguments.dump();
    const size_t half = args.size() / 2;
    for (const std::string& piece : {args.substr(0, half), args.substr(half)})
        wire += sseEvent("content_block_delta", {{"type", "content_block_delta"},
                                                 {"index", index},
                                                 {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
    wire += sseEvent("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
    // The stop reason travels in `message_delta`, after the last block has closed and before
    // `message_stop`. This protocol has no `[DONE]` line.
    wire += sseEvent("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}});
    return wire + sseEvent("message_stop", {{"type", "message_stop"}});
}

// Sends no `message_delta`, so the reader sees no stop reason here and has `message_stop` as the
// sign of the end.
inline QByteArray anthropicTextTurn(const QString& text) {
    return sseEvent("message_start", {{"type", "message_start"}, {"message", {{"id", "msg_2"}}}}) +
           sseEvent(
               "content_block_start",
               {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}) +
           sseEvent("content_block_delta", {{"type", "content_block_delta"},
                                            {"index", 0},
                                            {"delta", {{"type", "text_delta"}, {"text", toStd(text)}}}}) +
           sseEvent("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
           sseEvent("message_stop", {{"type", "message_stop"}});
}

// Gemini sends a call whole, with the signature the model wants back.
inline QByteArray geminiCallTurn(const QString& text, const QString&, const QString& name, const Json& arguments) {
    QByteArray wire;
    // The leading text is a chunk without a `finishReason`, so the turn is still open when the
    // call arrives.
    if (!text.isEmpty())
        wire += sseData(
            {{"candidates",
              Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", toStd(text)}}})}}}}})}});
    // The arguments are a JSON object here, not text, and the signature sits beside `functionCall`
    // in the same part. The call id is accepted for the common signature but not sent.
    Json part{{"functionCall", {{"name", toStd(name)}, {"args", arguments}}}, {"thoughtSignature", "c2lnbmF0dXJl"}};
    // The finish reason is STOP for a call as well, so the `functionCall` part is what tells this
    // turn from a text answer.
    return wire +
           sseData({{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({part})}}},
                                                 {"finishReason", "STOP"}}})}});
}

inline QByteArray geminiTextTurn(const QString& text) {
    return sseData({{"candidates",
                     Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", toStd(text)}}})}}},
                                   {"finishReason", "STOP"}}})}});
}

}  // namespace vorel::test
