/*
 * Answers a chat request through the service that the factory builds for the configuration, either
 * whole or as a stream. Both entry points read the configuration through prepare(). The streaming
 * one then hands the service, its inner stream and the output mode to a detached pump coroutine,
 * which cuts the text into sentences and feeds the outer channel. The latest service stays in
 * m_aiService so that cancel() can dispose it while a request runs; the next call replaces it.
 */
#include "ai/chat_service.h"

#include "ai/ai_error.h"
#include "ai/ai_service_factory.h"
#include "core/async.h"
#include "core/l10n.h"
#include "platform/log.h"

#include <QRegularExpression>

namespace vorel {

namespace {

// Reads the configuration and messages into a request. `strictTemperature`: a temperature text
// that is not a number fails (whole answer) or counts as none (stream).
AIChatRequest prepare(const Json& config, const Json& messages, std::optional<double> temperature,
                      bool strictTemperature) {
    AIChatRequest r;
    const auto model = config.is_object() ? config.find("chatModel") : config.end();
    // The object test comes first, so the iterator is dereferenced only for an object that has the
    // key.
    if (!config.is_object() || model == config.end() || !model->is_string())
        throw AIError(AIError::Kind::badRequest, QStringLiteral("type error: \"chatModel\" is missing or not a text"));
    r.model = toQ(model->get<std::string>());
    // An explicit argument wins, and the configured text is then not even parsed. Otherwise that
    // text counts only while enableTemperature reads "true"; " 0.7 " is trimmed and gives 0.7.
    if (temperature) {
        r.temperature = temperature;
    } else if (jsonText(config, "enableTemperature") == QLatin1String("true") && config.contains("temperature")) {
        bool ok = false;
        const double t = jsonText(config, "temperature").trimmed().toDouble(&ok);
        if (ok)
            r.temperature = t;
        else if (strictTemperature)
            throw AIError(AIError::Kind::badRequest,
                          QStringLiteral("FormatException: Invalid double: ") + jsonText(config, "temperature"));
    }
    if (!messages.is_array())
        throw AIError(AIError::Kind::badRequest, QStringLiteral("type error: messages is not a list"));
    for (const Json& m : messages) r.messages << AIMessage::fromMap(m);
    qint64 maxTokens = 1000;
    // A text that is no whole number, such as "2k", keeps the default of 1000 in both modes.
    if (config.contains("maxTokens")) {
        bool ok = false;
        const qint64 v = jsonText(config, "maxTokens").trimmed().toLongLong(&ok);
        if (ok) maxTokens = v;
    }
    r.options = Json{{"max_tokens", maxTokens}};
    return r;
}

// What one streaming call keeps alive until its pump ends; the pump's coroutine frame owns it.
struct StreamRun {
    std::shared_ptr<AIService> service;
    AIStream inner;
    ChatService::Pieces pieces = ChatService::Pieces::sentences;
};

QCoro::Task<void> pump(std::shared_ptr<StreamRun> run, std::shared_ptr<AIStreamChannel> out) {
    QString buffer;
    bool sawDone = false;
    std::optional<QString> failure;
    for (;;) {
        std::optional<AIStreamEvent> e = co_await run->inner.next();
        // The reader may have closed the channel during the wait, so the event just received is
        // then dropped.
        if (!e || !out->isOpen()) break;
        if (e->isError()) {
            failure = e->error;
            break;
        }
        if (!e->chunk.content.isEmpty() && run->pieces == ChatService::Pieces::asReceived) {
            out->pushPiece(e->chunk.content);
        } else if (!e->chunk.content.isEmpty()) {
            buffer += e->chunk.content;
            for (const QString& sentence : ChatService::takeSentences(buffer)) {
                out->pushPiece(sentence);
                if (!out->isOpen()) break;
            }
        }
        if (e->chunk.done) {
            sawDone = true;
            // The rest has no closing mark: "Hello! Bye" gave "Hello!" above and gives " Bye"
            // here.
            if (!buffer.trimmed().isEmpty()) out->pushPiece(buffer);
            buffer.clear();
        }
    }
    run->inner.cancel();
    // After a failure the unfinished sentence in the buffer is dropped and only the error goes
    // out.
    if (failure) {
        logLine(QStringLiteral("Streaming the message failed: ") + *failure);
        out->pushError(pickText("流式请求出错: ", "Streaming the message failed: ") + *failure, true);
    } else if (out->isOpen() && !sawDone && !buffer.trimmed().isEmpty()) {
        // An answer whose stream ends without its done piece still keeps its last sentence.
        out->pushPiece(buffer);
    }
    out->close();
    if (run->service) run->service->dispose();
}
}  // namespace

QStringList ChatService::takeSentences(QString& buffer) {
    static const QRegularExpression ends(QStringLiteral("[。！？!?]+"));
    QStringList out;
    qsizetype start = 0;
    auto it = ends.globalMatch(buffer);
    while (it.hasNext()) {
        // A run split between two chunks loses its second part: "Wait!" followed by "! Go" gives
        // "Wait!" and leaves " Go".
        const auto m = it.next();
        const QString before = buffer.mid(start, m.capturedStart() - start);
        if (!before.trimmed().isEmpty()) out << before + m.captured();
        start = m.capturedEnd();
    }
    // The match offsets refer to the uncut text, so the buffer is shortened only after the loop.
    if (start > 0) buffer = buffer.mid(start);
    return out;
}

void ChatService::cancel() {
    if (const std::shared_ptr<AIService> service = m_aiService) service->dispose();
}

QCoro::Task<QString> ChatService::sendMessage(Json apiConfig, Json messages, std::optional<double> temperature) {
    std::shared_ptr<AIService> service;
    try {
        service = AIServiceFactory::createChatService(apiConfig);
        m_aiService = service;
        AIChatRequest request = prepare(apiConfig, messages, temperature, true);
        const AIChatResponse answer = co_await service->createChatCompletion(std::move(request));
        service->dispose();
        co_return answer.content;
    } catch (...) {
        if (service) service->dispose();
        // Each failure above, a bad configuration included, leaves with the kind badResponse and
        // its own text behind the prefix.
        throw AIError(AIError::Kind::badResponse,
                      pickText("发送消息出错: ", "Sending the message failed: ") + errorText(std::current_exception()));
    }
}

AIStream ChatService::sendMessageStream(Json apiConfig, Json messages, std::optional<double> temperature,
                                       Pieces pieces) {
    auto [stream, out] = AIStream::create();
    auto run = std::make_shared<StreamRun>();
    run->pieces = pieces;
    try {
        run->service = AIServiceFactory::createChatService(apiConfig);
        m_aiService = run->service;
        AIChatRequest request = prepare(apiConfig, messages, temperature, false);
        // prepare() has filled the options, so they can be dereferenced here.
        request.options->operator[]("stream") = true;
        run->inner = run->service->createChatCompletionStream(std::move(request));
    } catch (...) {
        // A failure during set-up reaches the caller as an event in the returned stream, not as an
        // exception.
        if (run->service) run->service->dispose();
        out->pushError(pickText("流式请求出错: ", "Streaming the message failed: ") + errorText(std::current_exception()),
                       true);
        return std::move(stream);
    }
    // A strong reference in the hook would keep the service and inner stream alive for as long as
    // the channel holds the hook. The hook is set before the pump starts, which may run at once.
    std::weak_ptr<StreamRun> weak = run;
    out->setCancelHook([weak] {
        if (auto r = weak.lock()) r->inner.cancel();
    });
    fireAndForget(pump(run, out));
    // A structured binding is not moved implicitly on return, hence the std::move.
    return std::move(stream);
}

}  // namespace vorel
