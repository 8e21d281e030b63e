#include "ai/sse_stream.h"

#include "core/l10n.h"

namespace vorel {

AIStream openSseStream(const std::shared_ptr<HttpClient>& http, HttpRequest request, SseStreamHooks hooks) {
    auto [stream, channel] = AIStream::create();
    auto parser = std::make_shared<SseParser>();
    auto h = std::make_shared<SseStreamHooks>(std::move(hooks));
    std::weak_ptr<AIStreamChannel> weak = channel;
    SseParser* p = parser.get();
    if (h->onEvent)
        parser->setEventHandler([weak, h, p](const SseParser::Event& e) {
            auto ch = weak.lock();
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
    auto abort = std::make_shared<std::function<void()>>();
    HttpClient::StreamHandlers handlers;
    handlers.onData = [channel, parser, abort](const QByteArray& bytes) {
        // Locals: aborting ends the request, which releases this handler while it runs.
        const auto keepChannel = channel;
        const auto keepParser = parser;
        const auto keepAbort = abort;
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
        if (!channel->isOpen() || parser->stopped()) {
            channel->close();
            return;
        }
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
        if (channel->isOpen() && !parser->stopped() && h->atEnd) h->atEnd(*channel);
        channel->close();
    };
    *abort = http->stream(std::move(request), std::move(handlers));
    channel->setCancelHook([abort] {
        if (*abort) (*abort)();
    });
    return std::move(stream);
}

}  // namespace vorel
