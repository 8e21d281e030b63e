#include "ai/agent/agent.h"

#include "ai/agent/agent_chat_model.h"
#include "ai/agent/agent_provider.h"
#include "ai/agent/agent_tool_names.h"
#include "ai/ai_error.h"
#include "ai/ai_stream.h"
#include "ai/http_client.h"
#include "core/completer.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <chrono>

namespace vorel {

namespace {

// Retry-After in seconds or as an HTTP date, in milliseconds; nullopt when absent or unreadable.
std::optional<int> parseRetryAfter(const QByteArray& value) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (ok) return int(std::clamp(seconds * 1000.0, 0.0, double(Agent::kMaxRetryAfterMs)));
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid()) return std::nullopt;
    return int(std::clamp<qint64>(QDateTime::currentDateTimeUtc().msecsTo(when), 0, Agent::kMaxRetryAfterMs));
}

bool channelCancelled(const std::shared_ptr<AIStreamChannel>& channel) { return channel && channel->isCancelled(); }

// One streamed turn: the request sent, its events read as they arrive; `onText` gets each text piece.
QCoro::Task<AgentTurn> runAgentTurn(std::shared_ptr<HttpClient> http, const AgentChatModel& model,
                                    const AgentConversation& conversation, AgentTurnReader::TextSink onText,
                                    std::shared_ptr<AIStreamChannel> channel) {
    auto turn = std::make_shared<AgentTurn>();
    std::shared_ptr<AgentTurnReader> reader = model.reader();
    auto parser = std::make_shared<SseParser>();
    auto abort = std::make_shared<std::function<void()>>();
    Completer<bool> done;
    parser->setEventHandler([turn, reader, onText, raw = parser.get()](const SseParser::Event& event) {
        reader->read(event, *turn, onText);
        if (turn->ended || !turn->error.isEmpty()) raw->stop();
    });
    HttpClient::StreamHandlers handlers;
    handlers.onData = [parser, abort](const QByteArray& bytes) {
        const auto keepParser = parser;  // stopping ends the request, which releases this handler
        const auto keepAbort = abort;
        if (keepParser->stopped()) return;
        keepParser->feed(bytes);
        if (keepParser->stopped() && *keepAbort) (*keepAbort)();
    };
    handlers.onEnd = [turn, reader, parser, done, &model](const HttpResponse& end) mutable {
        if (parser->stopped()) {
            reader->finish(*turn);
        } else if (end.cancelled) {
            turn->cancelled = true;
        } else if (!end.ok()) {
            turn->status = end.status;
            turn->error = HttpClient::describeFailure(end);
            turn->rateLimited = model.isRateLimited(end.status);
            turn->retryAfterMs = parseRetryAfter(end.header("Retry-After"));
        } else {
            parser->finish();
            reader->finish(*turn);
        }
        done.complete(true);
    };
    *abort = http->stream(model.request(conversation), std::move(handlers));
    if (channel)
        channel->setCancelHook([abort] {
            if (*abort) (*abort)();
        });
    auto finished = done.future();
    co_await finished;
    co_return *turn;
}

QCoro::Task<AgentToolResult> executeToolCall(const AgentToolNames& names, AgentToolCall call) {
    AgentToolResult out{call.id, call.name, {}, {}};
    Json result;
    const AgentTool* tool = names.toolFor(call.name);
    if (!tool || !tool->handler) {
        result = Json{{"error", toStd(QStringLiteral("Unknown tool: ") + call.name)}};
    } else {
        const QString text = call.argumentsText.trimmed();
        std::optional<Json> arguments = text.isEmpty() ? std::optional<Json>(Json::object()) : parseJson(text);
        if (!arguments || !arguments->is_object()) {
            result =
                Json{{"error", toStd(QStringLiteral("Invalid arguments for %1: not a JSON object").arg(tool->name))}};
        } else {
            logLine(QStringLiteral("Agent - calling tool %1").arg(tool->name));
            const AgentTool::Handler handler = tool->handler;  // the list may go while the call runs
            try {
                auto running = handler(std::move(*arguments));
                result = co_await std::move(running);
            } catch (const std::exception& e) {
                result = Json{{"error", toStd(errorText(e))}};
            } catch (...) {
                result = Json{{"error", "unknown error"}};
            }
        }
    }
    out.result = result;
    out.resultText = dumpCompact(result);
    co_return out;
}

}  // namespace

struct Agent::Shared {
    std::shared_ptr<AgentProvider> provider;
    AgentToolNames names;
    std::shared_ptr<HttpClient> http;
};

Agent::Agent(std::shared_ptr<AgentProvider> provider, AgentToolList tools)
    : m_shared(
          std::make_shared<const Shared>(Shared{std::move(provider), AgentToolNames(tools), HttpClient::create()})) {}

Agent::~Agent() = default;

const AgentProvider& Agent::provider() const { return *m_shared->provider; }

QStringList Agent::toolNames() const { return m_shared->names.names(); }

QCoro::Task<QString> Agent::run(AgentConversation conversation, std::shared_ptr<AIStreamChannel> deltas) const {
    const std::shared_ptr<const Shared> shared = m_shared;  // the loop outlives a released agent
    QString whole;
    bool earlierText = false;
    for (int round = 0;; ++round) {
        const std::unique_ptr<AgentChatModel> model = shared->provider->createChatModel(shared->names.specs());
        AgentTurn turn;
        for (int attempt = 0;; ++attempt) {
            if (channelCancelled(deltas)) co_return whole;
            bool turnText = false;
            auto onText = [&whole, &turnText, earlierText, deltas](const QString& piece) {
                if (!turnText && earlierText) {
                    whole += QStringLiteral("\n\n");
                    if (deltas) deltas->pushPiece(QStringLiteral("\n\n"));
                }
                turnText = true;
                whole += piece;
                if (deltas) deltas->pushPiece(piece);
            };
            auto turnTask = runAgentTurn(shared->http, *model, conversation, onText, deltas);
            turn = co_await std::move(turnTask);
            if (channelCancelled(deltas) || turn.cancelled) co_return whole;
            if (!turn.error.isEmpty() && turn.rateLimited && turn.text.isEmpty() && attempt < kMaxRetries) {
                const int waitMs = turn.retryAfterMs.value_or(1000 << attempt);
                logLine(QStringLiteral("Agent - the model is busy (%1), trying again in %2 ms")
                            .arg(turn.status)
                            .arg(waitMs));
                auto pause = QCoro::sleepFor(std::chrono::milliseconds(waitMs));
                co_await std::move(pause);
                continue;
            }
            break;
        }
        if (!turn.error.isEmpty())
            throw AIError(turn.status ? AIError::kindForStatus(turn.status) : AIError::Kind::badResponse, turn.error);
        if (!turn.text.isEmpty()) earlierText = true;
        if (turn.calls.isEmpty()) co_return whole;
        if (round >= kMaxToolRounds)
            throw AIError(AIError::Kind::badResponse, pickText(QStringLiteral("智能体在 %1 轮工具调用后停止"),
                                                               QStringLiteral("Agent stopped after %1 tool rounds"))
                                                          .arg(kMaxToolRounds));
        conversation.append(AgentMessage::model(turn.text, turn.calls));
        QList<AgentToolResult> results;
        for (const AgentToolCall& call : std::as_const(turn.calls)) {
            auto executing = executeToolCall(shared->names, call);
            results.append(co_await std::move(executing));
            if (channelCancelled(deltas)) co_return whole;
        }
        conversation.append(AgentMessage::toolResults(std::move(results)));
    }
}

}  // namespace vorel
