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

// What the person sees of a run: the texts of its turns with the model's thinking between think
// tags, "\n\n" between the texts of two turns; each piece also goes to the stream as it arrives.
class AgentOutput {
public:
    explicit AgentOutput(std::shared_ptr<AIStreamChannel> deltas) : m_deltas(std::move(deltas)) {}

    void startTurn() { m_turnShown = false; }
    void show(const StreamStep::Text& t) {
        const QString separator = !m_turnShown && m_shownEarlier ? QStringLiteral("\n\n") : QString();
        m_turnShown = m_shownEarlier = true;
        QString piece;
        if (t.thinking)
            piece = m_think.isOpen() ? m_think.thinking(separator + t.text) : separator + m_think.thinking(t.text);
        else
            piece = m_think.isOpen() ? m_think.answer(t.text) : separator + t.text;  // the close tag separates
        push(piece);
    }
    // An event the reader could not make out: the stream says so as the plain services' streams do.
    void unreadable(const QString& message) {
        if (m_deltas) m_deltas->pushError(message, false);
    }
    // The whole text; thinking that no answer followed is closed.
    QString finish() {
        push(m_think.close());
        return m_whole;
    }
    [[nodiscard]] const QString& whole() const { return m_whole; }

private:
    void push(const QString& piece) {
        if (piece.isEmpty()) return;
        m_whole += piece;
        if (m_deltas) m_deltas->pushPiece(piece);
    }

    std::shared_ptr<AIStreamChannel> m_deltas;
    QString m_whole;
    ThinkWrapper m_think;
    bool m_shownEarlier = false;
    bool m_turnShown = false;
};

// One step of the protocol's reader, into the turn and what the person sees.
void takeStep(const StreamStep& step, AgentTurn& turn, AgentOutput& output) {
    if (step.kind == StreamStep::Kind::failure) {
        if (step.fatal) {
            turn.error = step.error;
            turn.rateLimited = step.busy;
        } else {
            if (turn.unreadable.isEmpty()) turn.unreadable = step.error;
            output.unreadable(step.error);
        }
    } else if (step.kind == StreamStep::Kind::piece) {
        for (const StreamStep::Text& t : step.texts) {
            if (!t.thinking) turn.text += t.text;
            turn.shown = true;
            output.show(t);
        }
    }
    if (step.end) turn.ended = true;
}

// One streamed turn: the request sent, its events read as they arrive by the protocol's reader.
QCoro::Task<AgentTurn> runAgentTurn(std::shared_ptr<HttpClient> http, const AgentChatModel& model,
                                    const AgentConversation& conversation, std::shared_ptr<AgentOutput> output,
                                    std::shared_ptr<AIStreamChannel> channel) {
    auto turn = std::make_shared<AgentTurn>();
    std::shared_ptr<StreamReader> reader = model.reader();
    auto parser = std::make_shared<SseParser>();
    auto abort = std::make_shared<std::function<void()>>();
    Completer<bool> done;
    output->startTurn();
    parser->setEventHandler([turn, reader, output, raw = parser.get()](const SseParser::Event& event) {
        takeStep(reader->read(event), *turn, *output);
        if (turn->ended || !turn->error.isEmpty()) raw->stop();
    });
    // A server that gives up may write its error after the events, outside their framing.
    parser->setForeignLineHandler([reader](QByteArrayView line) { reader->foreignLine(line); });
    HttpClient::StreamHandlers handlers;
    handlers.onData = [parser, abort](const QByteArray& bytes) {
        const auto keepParser = parser;  // stopping ends the request, which releases this handler
        const auto keepAbort = abort;
        if (keepParser->stopped()) return;
        keepParser->feed(bytes);
        if (keepParser->stopped() && *keepAbort) (*keepAbort)();
    };
    handlers.onEnd = [turn, reader, parser, output, done, &model](const HttpResponse& end) mutable {
        if (parser->stopped()) {
            // the answer ended, or failed, with an event
        } else if (end.cancelled) {
            turn->cancelled = true;
        } else if (!end.ok()) {
            turn->status = end.status;
            turn->error = HttpClient::describeFailure(end);
            turn->rateLimited = model.isRateLimited(end.status);
            turn->retryAfterMs = parseRetryAfter(end.header("Retry-After"));
        } else {
            parser->finish();
            if (!parser->stopped()) takeStep(reader->finish(), *turn, *output);
        }
        turn->calls = reader->calls();
        for (int i = 0; i < turn->calls.size(); ++i)
            if (turn->calls[i].id.isEmpty()) turn->calls[i].id = QStringLiteral("call_%1").arg(i);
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
    auto output = std::make_shared<AgentOutput>(deltas);
    for (int round = 0;; ++round) {
        const std::unique_ptr<AgentChatModel> model = shared->provider->createChatModel(shared->names.specs());
        AgentTurn turn;
        for (int attempt = 0;; ++attempt) {
            if (channelCancelled(deltas)) co_return output->whole();
            auto turnTask = runAgentTurn(shared->http, *model, conversation, output, deltas);
            turn = co_await std::move(turnTask);
            if (channelCancelled(deltas) || turn.cancelled) co_return output->whole();
            // Trying again is safe only while nothing of the turn reached the person.
            if (!turn.error.isEmpty() && turn.rateLimited && !turn.shown && attempt < kMaxRetries) {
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
        // A stream already told its reader; a whole answer with a piece missing is no answer, and
        // that is what it fails with first, as a reader of the stream would.
        if (!deltas && !turn.unreadable.isEmpty()) throw AIError(AIError::Kind::badResponse, turn.unreadable);
        if (!turn.error.isEmpty())
            throw AIError(turn.status ? AIError::kindForStatus(turn.status) : AIError::Kind::badResponse, turn.error);
        if (turn.calls.isEmpty()) co_return output->finish();
        if (round >= kMaxToolRounds)
            throw AIError(AIError::Kind::badResponse, pickText(QStringLiteral("智能体在 %1 轮工具调用后停止"),
                                                               QStringLiteral("Agent stopped after %1 tool rounds"))
                                                          .arg(kMaxToolRounds));
        conversation.append(AgentMessage::model(turn.text, turn.calls));
        QList<AgentToolResult> results;
        for (const AgentToolCall& call : std::as_const(turn.calls)) {
            auto executing = executeToolCall(shared->names, call);
            results.append(co_await std::move(executing));
            if (channelCancelled(deltas)) co_return output->whole();
        }
        conversation.append(AgentMessage::toolResults(std::move(results)));
    }
}

}  // namespace vorel
