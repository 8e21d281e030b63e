/*
 * Speaks JSON-RPC over HTTP POST to one MCP server and turns the tools it lists into tools an
 * agent can call. Tool calls and listings go through request(), which waits for connect(), sends
 * with post() and reads the answer with resultOf(). Callers that arrive during a handshake share
 * it through m_connecting. m_generation ties work to a connection: close() or a lost session
 * raises it, and a coroutine that resumes with an older number must leave the connection's members
 * alone. Coroutines hold a shared pointer to the client, because it could otherwise be destroyed
 * while they wait.
 */
#include "tools/mcp/mcp_client.h"

#include "ai/http_client.h"
#include "ai/sse_parser.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

// The versions whose messages this client speaks; the first is the one it offers.
const QStringList& supportedVersions() {
    static const QStringList versions{QString::fromLatin1(McpClient::kProtocolVersion), QStringLiteral("2025-03-26")};
    return versions;
}

// Besides the two handshake messages, this also limits the refusals sent by answerServerRequest().
constexpr int kHandshakeIdleMs = 30000;
constexpr int kListIdleMs = 60000;
// A listing that keeps handing out new cursors, or more tools than anybody uses, is cut off here.
constexpr int kMaxToolPages = 100;
constexpr int kMaxTools = 1000;
// The most an answer of a server may bring; events up to this size are read between two reads of
// the network, larger ones (and whole JSON bodies) on a worker.
constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;
// 256 * 1024 is 262144 bytes: an event of exactly that size is still read inline, one byte more
// sends it to the worker.
constexpr qsizetype kInlineParseBytes = 256 * 1024;

QString tooLargeText() {
    return pickText("MCP 服务器的应答超过 64 MB，已停止接收", "The MCP server's answer is larger than 64 MB; it was stopped");
}

// Given to whoever waits on a connection that close() or a lost session has replaced in the
// meantime.
QString closedText() { return pickText("MCP 连接已关闭", "The MCP connection was closed"); }

}  // namespace

// What post() hands back for one message. With failure empty and response unset, the exchange
// worked but nothing matched the id: normal for a notification, an error for a request, and
// resultOf() makes that distinction by throwing.
struct McpClient::Answer {
    // Stays 0 when no response head came in; request() looks here for the 404 of a lost session.
    int status = 0;
    std::optional<Json> response;  // the JSON-RPC response to the message's id
    QString failure;               // the transport or HTTP failure
    // Only handshake() takes this over into m_sessionId; on other answers it is ignored.
    QByteArray sessionId;
};

namespace {

// The result of an answer, or its failure as McpError.
Json resultOf(const McpClient::Answer& answer);

}  // namespace

// The methods call shared_from_this(), which needs an object already owned by a shared_ptr, so a
// client has to be made here and not on the stack.
std::shared_ptr<McpClient> McpClient::create(QString name, QUrl url, std::optional<McpHeaders> headers) {
    return std::shared_ptr<McpClient>(new McpClient(std::move(name), std::move(url), std::move(headers)));
}

McpClient::McpClient(QString name, QUrl url, std::optional<McpHeaders> headers)
    : m_name(std::move(name)), m_url(std::move(url)), m_headers(std::move(headers)), m_http(HttpClient::create()) {}

McpClient::~McpClient() = default;

// Reads m_sessionId and m_version at the moment of the call, so whoever changes them must do so
// after the headers of the old session are built. The initialize message passes false, as it must
// not carry a session left from before.
QList<QPair<QByteArray, QByteArray>> McpClient::requestHeaders(bool withSession) const {
    QList<QPair<QByteArray, QByteArray>> out{{"Content-Type", "application/json"},
                                             {"Accept", "application/json, text/event-stream"}};
    if (m_headers)
        for (const auto& [key, value] : *m_headers) out.append({key.toUtf8(), value.toUtf8()});
    if (withSession && !m_sessionId.isEmpty()) out.append({"Mcp-Session-Id", m_sessionId});
    if (withSession && !m_version.isEmpty()) out.append({"MCP-Protocol-Version", m_version.toUtf8()});
    return out;
}

// Sends one message and waits for the response with the same id. Small stream events are read as
// they arrive and can end the wait early; a plain JSON body and large events are collected and
// parsed once the transfer is over. Failures come back inside the Answer, so callers have to look
// at it or pass it to resultOf().
QCoro::Task<McpClient::Answer> McpClient::post(Json message, bool withSession, int idleTimeoutMs) {
    auto self = shared_from_this();
    // Null for a notification, which keeps consider from matching anything to it.
    const Json id = message.contains("id") ? message["id"] : Json();
    HttpRequest request;
    request.method = "POST";
    request.url = m_url;
    request.headers = requestHeaders(withSession);
    request.body = dumpCompact(message).toUtf8();
    request.idleTimeoutMs = idleTimeoutMs;

    // Shared by the coroutine and the network handlers, as either may outlast the other: after an
    // early stop the handlers can still be called when the coroutine has moved on.
    struct State {
        Answer answer;
        bool eventStream = false;
        qint64 received = 0;
        QByteArray body;
        // Events too large to read between two network reads: read on a worker after the answer.
        QList<QByteArray> largeEvents;
        SseParser parser;
        std::function<void()> abort;
        Completer<Answer> done;
    };
    auto state = std::make_shared<State>();
    state->parser.setMaxEventBytes(kMaxAnswerBytes);
    // Weak, so that handlers still held by a transfer do not keep the client alive; a server
    // request that comes after its end goes unanswered.
    const std::weak_ptr<McpClient> weak = self;
    // One incoming JSON-RPC message: our response is kept; a request of the server is refused;
    // notifications are skipped.
    auto consider = [state, id, weak](const Json& incoming) {
        // The first matching response wins; later messages, even in the same batch, are ignored.
        if (!incoming.is_object() || state->answer.response) return;
        if (incoming.contains("method")) {
            const Json* requestId = jsonMember(incoming, "id");
            if (requestId && !requestId->is_null())
                if (auto client = weak.lock()) client->answerServerRequest(incoming);
            return;
        }
        const Json* answerId = jsonMember(incoming, "id");
        if (!id.is_null() && answerId && *answerId == id && (incoming.contains("result") || incoming.contains("error")))
            state->answer.response = incoming;
    };
    // A JSON array is a batch: its elements are taken one by one, as if each had come alone.
    auto considerAll = [consider](const Json& value) {
        if (value.is_array())
            for (const Json& element : value) consider(element);
        else
            consider(value);
    };
    // Ends the wait before the transfer is over, with a failure or, given an empty text, with the
    // response already found. Completing first makes later data and the end handler leave the
    // answer alone. The abort is queued to the event loop because this runs inside the parser's or
    // the network's own callback.
    auto stopWith = [](State* raw, const QString& failure) {
        if (raw->done.isCompleted()) return;
        raw->parser.stop();
        if (!failure.isEmpty()) raw->answer.failure = failure;
        raw->done.complete(raw->answer);
        if (auto abort = raw->abort)
            QMetaObject::invokeMethod(QCoreApplication::instance(), abort, Qt::QueuedConnection);
    };
    State* raw = state.get();
    // considerAll holds the state, and the state holds the parser with this handler: a reference
    // cycle. It lasts until onEnd clears the handler, so that step must stay or the state is never
    // freed.
    state->parser.setEventHandler([raw, considerAll, stopWith](const SseParser::Event& event) {
        if (event.data.size() > kInlineParseBytes) {
            // Large events wait until the transfer ends, so they may be considered after smaller
            // ones that came later. That does no harm to the result, since the response is found
            // by id and not by position.
            raw->largeEvents.append(event.data);
            return;
        }
        if (auto parsed = parseJson(event.data)) considerAll(*parsed);
        // Our answer is in: the rest of the stream is not needed.
        if (raw->answer.response) stopWith(raw, {});
    });
    HttpClient::StreamHandlers handlers;
    handlers.onHead = [state](const HttpResponse& head) {
        state->answer.status = head.status;
        state->answer.sessionId = head.header("mcp-session-id");
        state->eventStream = head.header("content-type").trimmed().toLower().startsWith("text/event-stream");
    };
    handlers.onData = [state, stopWith](const QByteArray& bytes) {
        if (state->done.isCompleted()) return;
        state->received += bytes.size();
        // Counts the bytes as received, stream framing included, over the whole answer; many small
        // events reach the limit just as one big body does.
        if (state->received > kMaxAnswerBytes) return stopWith(state.get(), tooLargeText());
        if (state->eventStream) {
            state->parser.feed(bytes);
            if (state->parser.overflowed()) stopWith(state.get(), tooLargeText());
        } else {
            state->body += bytes;
        }
    };
    handlers.onEnd = [state](const HttpResponse& end) {
        if (!state->done.isCompleted()) {
            Answer& answer = state->answer;
            answer.status = end.status;
            if (answer.sessionId.isEmpty()) answer.sessionId = end.header("mcp-session-id");
            // An HTTP failure settles the answer here, and the collected body is then not parsed.
            if (!end.ok())
                answer.failure = HttpClient::describeFailure(end);
            else if (state->eventStream)
                state->parser.finish();
            state->done.complete(answer);
        }
        // The parser's handler no longer needs the state.
        state->parser.setEventHandler({});
        // stopWith queues its own copy of abort, so clearing the member does not take it from a
        // call still waiting in the event loop.
        state->abort = nullptr;
    };
    state->abort = m_http->stream(std::move(request), std::move(handlers));
    const Completer<Answer> done = state->done;
    Answer answer = co_await done.future();
    // Only an answer with neither failure nor response goes on to the collected texts.
    if (!answer.failure.isEmpty() || answer.response) co_return answer;
    // A whole JSON body, and events too large to read inline, are read on a worker: a large tool
    // result would hold the UI for seconds.
    QList<QByteArray> texts = std::exchange(state->largeEvents, {});
    const bool jsonBody = !state->eventStream && !state->body.trimmed().isEmpty();
    if (jsonBody) texts.append(std::exchange(state->body, {}));
    // One text at a time, stopping at the response. An event that is not JSON is passed over,
    // while a body that is not JSON becomes the failure, because nothing else could hold the
    // response.
    for (const QByteArray& text : std::as_const(texts)) {
        QFuture<std::optional<Json>> parsing = QtConcurrent::run([text] { return parseJson(text); });
        const std::optional<Json> parsed = co_await awaitFuture(parsing);
        if (parsed)
            considerAll(*parsed);
        else if (jsonBody)
            state->answer.failure = pickText("MCP 服务器的应答无法解析", "The MCP server's answer is not JSON");
        if (state->answer.response) break;
    }
    // answer is a copy taken when the wait ended; considerAll has since written to the state, so
    // the outcome is carried over. A response found takes precedence over a failure.
    answer.response = state->answer.response;
    if (!answer.response) answer.failure = state->answer.failure;
    co_return answer;
}

// The message must have an id, which consider has checked. The refusal goes out as its own POST
// and nobody waits for it, so the answer being received is not held up.
void McpClient::answerServerRequest(const Json& message) {
    // This client offers no capabilities: every request of the server is refused.
    Json refusal = {{"jsonrpc", "2.0"},
                    {"id", message["id"]},
                    {"error", {{"code", -32601}, {"message", "Method not found"}}}};
    fireAndForget(post(std::move(refusal), true, kHandshakeIdleMs));
}

namespace {

// Checks in a fixed order: transport failure, missing response, JSON-RPC error, result. The first
// three throw McpError. A result that is missing or not an object becomes {}, so callers can look
// up members without checking the type.
Json resultOf(const McpClient::Answer& answer) {
    if (!answer.failure.isEmpty()) throw McpError(answer.failure.toStdString());
    if (!answer.response)
        throw McpError(pickText("MCP 服务器没有应答这个请求", "The MCP server sent no answer to the request").toStdString());
    if (const Json* error = jsonMember(*answer.response, "error")) {
        QString message = error->is_object() ? jsonText(*error, "message") : QString();
        if (message.isEmpty())
            message = QStringLiteral("MCP error %1").arg(error->is_object() ? jsonText(*error, "code") : QString());
        throw McpError(message.toStdString());
    }
    const Json* result = jsonMember(*answer.response, "result");
    return result && result->is_object() ? *result : Json::object();
}

// Without an id the message is a notification. Null params are left out entirely, whereas an empty
// object is sent as {}.
Json rpcMessage(std::optional<qint64> id, const std::string& method, const Json& params) {
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    if (id) m["id"] = *id;
    m["method"] = method;
    if (!params.is_null()) m["params"] = params;
    return m;
}

Json initializeMessage(qint64 id) {
    Json params = Json::object();
    params["protocolVersion"] = std::string(McpClient::kProtocolVersion);
    params["capabilities"] = Json::object();
    params["clientInfo"] = {{"name", "Vorel"}, {"version", "1.0.0"}};
    return rpcMessage(id, "initialize", params);
}

Json callParams(const QString& toolName, Json arguments) {
    Json params = Json::object();
    params["name"] = toStd(toolName);
    params["arguments"] = arguments.is_object() ? std::move(arguments) : Json::object();
    return params;
}

// Ends a session on the server; the answer does not matter (405: the server keeps no sessions).
QCoro::Task<void> endSession(std::shared_ptr<HttpClient> http, HttpRequest request) {
    // The coroutine owns a share of the HTTP client, so the request can finish after the McpClient
    // is gone.
    co_await http->send(std::move(request));
}

}  // namespace

// Runs initialize, checks the version, then sends the initialized notification. Throws on any
// failure; m_connected is left to runConnect().
QCoro::Task<void> McpClient::handshake(int generation) {
    auto self = shared_from_this();
    Json init = initializeMessage(m_nextId++);
    const Answer answer = co_await post(std::move(init), false, kHandshakeIdleMs);
    const Json result = resultOf(answer);
    // close() may have run during the wait. Without this check the old handshake would write its
    // session over that of a newer connection.
    if (generation != m_generation) throw McpError(closedText().toStdString());
    const QString version = jsonText(result, "protocolVersion");
    if (!supportedVersions().contains(version)) {
        if (!answer.sessionId.isEmpty()) {
            HttpRequest end;
            end.method = "DELETE";
            end.url = m_url;
            // m_sessionId is not set yet at this point, so the session to end is added by hand
            // from the answer.
            end.headers = requestHeaders(false);
            end.headers.append({"Mcp-Session-Id", answer.sessionId});
            fireAndForget(endSession(m_http, std::move(end)));
        }
        throw McpError(pickText("服务器应答的协议版本 %1 不受本客户端支持",
                                "server answered protocol version %1, which this client does not support")
                           .arg(version)
                           .toStdString());
    }
    // Both must be set before the notification is posted, as its headers are built from them.
    m_sessionId = answer.sessionId;
    m_version = version;
    const Answer initialized = co_await post(rpcMessage(std::nullopt, "notifications/initialized", {}), true, kHandshakeIdleMs);
    // A notification gets no response, so only the failure is checked; resultOf() would throw
    // here.
    if (!initialized.failure.isEmpty()) throw McpError(initialized.failure.toStdString());
    if (generation != m_generation) throw McpError(closedText().toStdString());
}

// Turns the handshake's outcome into a text for all waiters, with empty meaning success.
// Exceptions are caught here because the coroutine is started without anyone awaiting it.
QCoro::Task<void> McpClient::runConnect(std::shared_ptr<Completer<QString>> done, int generation) {
    auto self = shared_from_this();
    QString error;
    try {
        co_await handshake(generation);
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    // The members are updated before the waiters are woken, so they find the client connected or,
    // after a failure, free to start a new attempt. With an older generation the members belong to
    // another connection, and even a successful handshake is reported as closed.
    if (generation == m_generation) {
        if (error.isEmpty()) m_connected = true;
        if (m_connecting == done) m_connecting.reset();
    } else if (error.isEmpty()) {
        error = closedText();
    }
    done->complete(error);
}

QCoro::Task<void> McpClient::connect() {
    if (m_connected) co_return;
    auto self = shared_from_this();
    if (!m_connecting) {
        m_connecting = std::make_shared<Completer<QString>>();
        fireAndForget(runConnect(m_connecting, m_generation));
    }
    // A copy, because runConnect() and close() clear m_connecting while this waits.
    const std::shared_ptr<Completer<QString>> done = m_connecting;
    const QString error = co_await done->future();
    if (!error.isEmpty()) throw McpError(error.toStdString());
}

// Sends a request and returns its result object, connecting first if needed. Each attempt gets a
// new id. Only a 404 on a request that carried a session is repeated, and only once; a second 404
// ends in resultOf() as an ordinary failure.
QCoro::Task<Json> McpClient::request(QString method, Json params, int idleTimeoutMs) {
    auto self = shared_from_this();
    for (int attempt = 0;; ++attempt) {
        co_await connect();
        const int generation = m_generation;
        const bool hadSession = !m_sessionId.isEmpty();
        Json message = rpcMessage(m_nextId++, toStd(method), params);
        const Answer answer = co_await post(std::move(message), true, idleTimeoutMs);
        if (answer.status == 404 && hadSession && attempt == 0) {
            // The server forgot the session: connect anew once and send the request again. A
            // second request that meets the same 404 joins the new connection instead.
            if (generation == m_generation) {
                ++m_generation;
                m_connected = false;
                m_connecting.reset();
                m_sessionId.clear();
                m_version.clear();
            }
            continue;
        }
        co_return resultOf(answer);
    }
}

// Follows nextCursor page by page and returns what was gathered; reaching a limit shortens the
// list but does not throw. An answer without a tools array throws, even after good pages.
QCoro::Task<QList<McpToolInfo>> McpClient::listTools() {
    auto self = shared_from_this();
    QList<McpToolInfo> tools;
    QSet<QString> cursors;
    QString cursor;
    for (int page = 0; page < kMaxToolPages; ++page) {
        Json params = Json::object();
        if (!cursor.isEmpty()) params["cursor"] = toStd(cursor);
        const Json result = co_await request(QStringLiteral("tools/list"), std::move(params), kListIdleMs);
        const Json* list = jsonMember(result, "tools");
        if (!list || !list->is_array())
            throw McpError(pickText("tools/list 的应答没有工具列表", "The tools/list answer holds no tool list").toStdString());
        for (const Json& entry : *list) {
            const Json* name = jsonMember(entry, "name");
            // A tool cannot be called without its name, so such an entry is skipped and the rest
            // of the page kept.
            if (!name || !name->is_string()) continue;
            McpToolInfo tool;
            tool.name = toQ(name->get<std::string>());
            if (const Json* description = jsonMember(entry, "description"); description && description->is_string())
                tool.description = toQ(description->get<std::string>());
            if (const Json* schema = jsonMember(entry, "inputSchema"); schema && schema->is_object())
                tool.inputSchema = *schema;
            else
                tool.inputSchema = {{"type", "object"}};
            tools.append(std::move(tool));
            if (tools.size() >= kMaxTools) {
                logLine(QStringLiteral("McpClient - %1 lists more than %2 tools; the rest are left out").arg(m_name).arg(kMaxTools));
                co_return tools;
            }
        }
        const QString next = jsonText(result, "nextCursor");
        // A repeated cursor would loop: with A, B, A as the cursors handed out, three pages are
        // read and the second A ends the listing.
        if (next.isEmpty() || cursors.contains(next)) break;
        cursors.insert(next);
        cursor = next;
    }
    co_return tools;
}

namespace {

struct Listing {
    // timedOut is the default, so the empty Listing that the timer delivers already means that the
    // time ran out.
    enum class Kind { listed, failed, timedOut } kind = Kind::timedOut;
    QList<McpToolInfo> tools;
    QString error;
};

// Reports both success and failure through done, since nobody awaits this coroutine and an
// exception would reach no one.
QCoro::Task<void> runListing(std::shared_ptr<McpClient> client, std::shared_ptr<Completer<Listing>> done) {
    Listing outcome;
    try {
        co_await client->connect();
        // Past its time the listing is not made: a handshake that finished late keeps its
        // connection for the next listing, nothing more is asked of the server.
        if (done->isCompleted()) co_return;
        outcome.tools = co_await client->listTools();
        outcome.kind = Listing::Kind::listed;
    } catch (const std::exception& e) {
        outcome.kind = Listing::Kind::failed;
        outcome.error = errorText(e);
    }
    done->complete(std::move(outcome));
}

}  // namespace

// Returns the tools, throws if the listing failed, or gives nullopt when limitMs passes first. The
// listing runs on its own and is not cancelled by the wait ending.
QCoro::Task<std::optional<QList<McpToolInfo>>> McpClient::listToolsWithin(int limitMs) {
    auto done = std::make_shared<Completer<Listing>>();
    fireAndForget(runListing(shared_from_this(), done));
    // The timer is not stopped when the listing is quicker, and a late listing still completes
    // after the timer: the code counts on the first completion being the one that stands.
    QTimer::singleShot(limitMs, QCoreApplication::instance(), [done] { done->complete(Listing{}); });
    auto self = shared_from_this();
    const Listing outcome = co_await done->future();
    if (outcome.kind == Listing::Kind::failed) throw McpError(outcome.error.toStdString());
    if (outcome.kind == Listing::Kind::timedOut) {
        // A listing past its time stops here: once connected, its requests are aborted and the
        // session ended, so a server that keeps answering costs nothing more. A handshake still
        // under way finishes for the next listing, which then does not wait for it.
        if (m_connected) close();
        co_return std::nullopt;
    }
    co_return outcome.tools;
}

namespace {
// A tool's handler: the call's result as the model reads it. The coroutine holds the client itself,
// so the handler object may go while the call runs.
QCoro::Task<Json> callForModel(std::shared_ptr<McpClient> client, QString toolName, Json arguments) {
    const Json result = co_await client->callTool(std::move(toolName), std::move(arguments));
    co_return McpClient::toolResultMap(result);
}
}  // namespace

QCoro::Task<AgentToolList> McpClient::listAgentTools() {
    auto self = shared_from_this();
    const QList<McpToolInfo> listed = co_await listTools();
    co_return agentTools(listed);
}

// Each handler holds the client, which therefore lives at least as long as any of the returned
// tools. A client named "files" turns the description "Reads a file" into "files: Reads a file";
// the tool's name gets no such prefix.
AgentToolList McpClient::agentTools(const QList<McpToolInfo>& listed) {
    const std::shared_ptr<McpClient> self = shared_from_this();
    AgentToolList tools;
    for (const McpToolInfo& info : listed) {
        AgentTool tool;
        tool.name = info.name;
        tool.description = info.description ? m_name + QStringLiteral(": ") + *info.description : QString();
        tool.inputSchema = info.inputSchema;
        tool.handler = [self, toolName = info.name](Json arguments) { return callForModel(self, toolName, std::move(arguments)); };
        tools.append(std::move(tool));
    }
    return tools;
}

// Arguments that are not an object are sent as {}. A JSON-RPC error throws, but a tool that
// reports its own error through isError returns normally, and toolResultMap() sorts that out.
QCoro::Task<Json> McpClient::callTool(QString toolName, Json arguments) {
    auto self = shared_from_this();
    Json params = callParams(toolName, std::move(arguments));
    co_return co_await request(QStringLiteral("tools/call"), std::move(params), kWholeAnswerTimeoutMs);
}

// Ends the current connection and leaves the client usable: the next request connects anew. The
// generation is raised first, so that coroutines woken by the steps below already see themselves
// as outdated.
void McpClient::close() {
    ++m_generation;
    m_connected = false;
    const auto connecting = std::exchange(m_connecting, nullptr);
    const QByteArray session = m_sessionId;
    // Comes before the DELETE is sent, which would otherwise be aborted along with the rest.
    m_http->abortAll();
    if (connecting) connecting->complete(closedText());
    if (!session.isEmpty()) {
        HttpRequest end;
        end.method = "DELETE";
        end.url = m_url;
        // Needs the session id and version, hence the clearing of both at the very end.
        end.headers = requestHeaders(true);
        fireAndForget(endSession(m_http, std::move(end)));
    }
    m_sessionId.clear();
    m_version.clear();
}

// Gives {"error": text} for a tool error, {"result": text} when there was a text part, even an
// empty one, and {} when there was none. Text parts are joined with nothing between them; other
// kinds of content are skipped.
Json McpClient::toolResultMap(const Json& result) {
    QString joined;
    bool hasText = false;
    if (const Json* content = jsonMember(result, "content"); content && content->is_array()) {
        for (const Json& part : *content) {
            if (jsonText(part, "type") != QLatin1String("text")) continue;
            hasText = true;
            joined += jsonText(part, "text");
        }
    }
    if (joined.size() > kMaxToolResultChars) {
        const qsizetype total = joined.size();
        joined.truncate(kMaxToolResultChars);
        // The cut counts UTF-16 units and may fall inside a surrogate pair; the half left over is
        // dropped. With a limit of 10 and a pair across units 10 and 11, 9 remain, and the note
        // says 9.
        if (joined.back().isHighSurrogate()) joined.chop(1);
        joined += pickText("\n\n[工具结果过长，已截断：共 %1 个字符，只保留前 %2 个]",
                           "\n\n[The tool's result was too long and was cut: %1 characters, the first %2 kept]")
                      .arg(total)
                      .arg(joined.size());
    }
    const Json* isError = jsonMember(result, "isError");
    if (isError && isError->is_boolean() && isError->get<bool>()) {
        if (joined.isEmpty()) joined = pickText("MCP 工具报告了错误", "The MCP tool reported an error");
        return {{"error", toStd(joined)}};
    }
    if (!hasText) return Json::object();
    return {{"result", toStd(joined)}};
}

}  // namespace vorel
