/*
 * Connects an HTTP request, the event parser and an answer stream. Body bytes go through onData
 * into the parser, whose handlers call the hooks, and the hooks push pieces or errors into the
 * channel. A stopped parser makes onData close the channel and abort the request; otherwise onEnd
 * flushes the parser, runs atEnd and closes. openReaderStream() builds such hooks around a
 * StreamReader, with deliver() turning its steps into channel output.
 */
#include "ai/sse_stream.h"

#include "ai/stream_reader.h"
#include "core/l10n.h"

namespace vorel {

namespace {

// Hands one step to the stream; answers whether the answer is over.
bool deliver(const StreamStep& step, ThinkWrapper& think, AIStreamChannel& ch) {
    // An error that is not fatal is pushed too, but the answer goes on, and any open thinking
    // stays open.
    if (step.kind == StreamStep::Kind::failure) {
        ch.pushError(step.error, step.fatal);
        return step.fatal;
    }
    if (step.kind == StreamStep::Kind::piece) {
        QString text = step.shown(think);
        // The closing text joins the last piece, so the piece marked done already holds the
        // complete thinking block.
        if (step.done) text += think.close();
        ch.pushPiece(text, step.done);
    }
    // Thinking the answer never followed is closed, so it is not taken for a reply still streaming.
    if (step.end)
        if (const QString close = think.close(); !close.isEmpty()) ch.pushPiece(close);
    return step.end;
}

}  // namespace

AIStream openSseStream(const std::shared_ptr<HttpClient>& http, HttpRequest request, SseStreamHooks hooks) {
    auto [stream, channel] = AIStream::create();
    auto parser = std::make_shared<SseParser>();
    auto h = std::make_shared<SseStreamHooks>(std::move(hooks));
    std::weak_ptr<AIStreamChannel> weak = channel;
    // The parser owns the handlers set below, so they hold it by plain pointer; a shared pointer
    // would form a cycle and keep it alive.
    SseParser* p = parser.get();
    if (h->onEvent)
        parser->setEventHandler([weak, h, p](const SseParser::Event& e) {
            auto ch = weak.lock();
            // A channel that is gone or closed stops the parser, and onData then ends the request.
            if (!ch || !ch->isOpen()) return p->stop();
            h->onEvent(e, *ch, *p);
        });
    if (h->onLine)
        parser->setLineHandler([weak, h, p](QByteArrayView field, QByteArrayView value) {
            auto ch = weak.lock();
            if (!ch || !ch->isOpen()) return p->stop();
            h->onLine(field, value, *ch, *p);
        });
    if (h->onForeignLine)
        parser->setForeignLineHandler([weak, h, p](QByteArrayView line) {
            auto ch = weak.lock();
            if (!ch || !ch->isOpen()) return p->stop();
            h->onForeignLine(line, *ch, *p);
        });
    // The handlers need the abort function before stream() has returned it, so they share this
    // holder. It is empty until then, which is why it is tested before each call.
    auto abort = std::make_shared<std::function<void()>>();
    HttpClient::StreamHandlers handlers;
    handlers.onData = [channel, parser, abort](const QByteArray& bytes) {
        // Locals: aborting ends the request, which releases this handler while it runs.
        const auto keepChannel = channel;
        const auto keepParser = parser;
        const auto keepAbort = abort;
        // Bytes still arriving after the stop are dropped, so the channel is closed and the
        // request aborted from here only once.
        if (keepParser->stopped()) return;
        keepParser->feed(bytes);
        if (keepParser->stopped()) {
            if (keepParser->overflowed())
                keepChannel->pushError(pickText("服务器发送的单个事件过大，已停止接收",
                                                "The server sent an event too large to take; the answer was stopped"),
                                       true);
            keepChannel->close();
            if (*keepAbort) (*keepAbort)();
        }
    };
    handlers.onEnd = [channel, parser, h](const HttpResponse& end) {
        // An answer that was already over is not judged by how its request ended: aborting it must
        // not add an error.
        if (!channel->isOpen() || parser->stopped()) {
            channel->close();
            return;
        }
        // Tested before ok(), so a cancelled request closes quietly instead of being reported as a
        // failure.
        if (end.cancelled) {
            channel->close();
            return;
        }
        if (!end.ok()) {
            channel->pushError(h->describeFailure ? h->describeFailure(end) : HttpClient::describeFailure(end), true);
            channel->close();
            return;
        }
        parser->finish();
        // finish() may have run handlers on the last line or event, so the channel and parser are
        // tested again before atEnd.
        if (channel->isOpen() && !parser->stopped() && h->atEnd) h->atEnd(*channel);
        channel->close();
    };
    *abort = http->stream(std::move(request), std::move(handlers));
    channel->setCancelHook([abort] {
        if (*abort) (*abort)();
    });
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(stream);
}

AIStream openReaderStream(const std::shared_ptr<HttpClient>& http, HttpRequest request,
                          std::shared_ptr<StreamReader> reader) {
    struct State {
        std::shared_ptr<StreamReader> reader;
        ThinkWrapper think;
    };
    // The hooks share one reader and one ThinkWrapper, since thinking opened by one event may be
    // closed by a later one or at the end.
    auto state = std::make_shared<State>(State{std::move(reader), {}});
    SseStreamHooks hooks;
    hooks.onEvent = [state](const SseParser::Event& e, AIStreamChannel& ch, SseParser& parser) {
        // Stopping the parser here is what leads onData to close the channel and abort the
        // request.
        if (deliver(state->reader->read(e), state->think, ch)) parser.stop();
    };
    hooks.onForeignLine = [state](QByteArrayView line, AIStreamChannel&, SseParser&) {
        state->reader->foreignLine(line);
    };
    hooks.atEnd = [state](AIStreamChannel& ch) {
        deliver(state->reader->finish(), state->think, ch);
        // finish() may return a failure or an empty step, for which deliver() closes no thinking,
        // so it is closed here.
        if (const QString close = state->think.close(); !close.isEmpty()) ch.pushPiece(close);
    };
    return openSseStream(http, std::move(request), std::move(hooks));
}

}  // namespace vorel
