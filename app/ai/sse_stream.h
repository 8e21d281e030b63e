#pragma once

#include "ai/ai_stream.h"
#include "ai/http_client.h"
#include "ai/sse_parser.h"

#include <functional>
#include <memory>

namespace vorel {

class StreamReader;

// Runs one streamed HTTP request through the SSE parser into an AIStream. The vendor's handlers
// map lines or events to pieces; a handler calls parser.stop() when the answer is over, which also
// stops reading the body. Cancelling the stream aborts the request.
struct SseStreamHooks {
    std::function<void(const SseParser::Event&, AIStreamChannel&, SseParser&)> onEvent;
    std::function<void(QByteArrayView field, QByteArrayView value, AIStreamChannel&, SseParser&)> onLine;
    // A line outside the framing (SseParser::ForeignLineHandler).
    std::function<void(QByteArrayView line, AIStreamChannel&, SseParser&)> onForeignLine;
    // The body ended without a handler stopping the parser.
    std::function<void(AIStreamChannel&)> atEnd;
    // The text of the fatal error for an answer that failed (status or transport).
    std::function<QString(const HttpResponse&)> describeFailure;
};

AIStream openSseStream(const std::shared_ptr<HttpClient>& http, HttpRequest request, SseStreamHooks hooks);

// A streamed answer read by its vendor's reader: each step becomes one piece of the stream (the
// model's thinking between think tags, closed when the answer ends), a failure an error event.
AIStream openReaderStream(const std::shared_ptr<HttpClient>& http, HttpRequest request,
                          std::shared_ptr<StreamReader> reader);

}  // namespace vorel
