/*
 * Talks to a Coze bot over HTTP. A whole answer takes three stages: create the chat, poll its
 * status until it settles, then fetch the message list, with the ids from the first answer linking
 * the later calls. A streamed answer is one POST whose lines a hook turns into pieces, an error or
 * the end. Both paths share the body builder and the stored user id. The disposed flag and the
 * poll interval live in a shared state, so a running coroutine can read them without the service
 * object.
 */
#include "ai/coze_service.h"

#include "ai/ai_error.h"
#include "ai/sse_stream.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"

#include <QCoro/QCoroTimer>
#include <QUrlQuery>
#include <QUuid>
#include <chrono>

namespace vorel {

namespace {
constexpr int kConnectTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 60000;

QString bodyText(const HttpResponse& r) { return r.transportFailed() ? r.failure : QString::fromUtf8(r.body); }

// An answer that is not 2xx, a transport failure included, as "<prefix><status> <body>".
AIError statusError(const QString& prefix, const HttpResponse& r) {
    // A transport failure goes to the client's own mapping, since there is no server answer to
    // quote. Otherwise the text reads like "Creating the chat failed: 500 oops", with secrets
    // removed because it quotes the server's body.
    if (r.transportFailed()) return HttpClient::errorFor(r);
    return AIError(AIError::kindForStatus(r.status),
                   HttpClient::redactSecrets(prefix + QString::number(r.status) + QLatin1Char(' ') + bodyText(r)));
}

// {"code": non-zero, "msg": …}: how the platform reports a refused call inside a 200 answer.
QString platformMessage(const Json& body) {
    // An empty result means no refusal, or one without a msg, so callers test just the text. Only
    // a numeric zero counts as success; a code sent as the text "0" is treated as a refusal.
    if (!body.is_object()) return {};
    const auto code = body.find("code");
    if (code == body.end() || (code->is_number() && code->get<double>() == 0)) return {};
    return jsonText(body, "msg");
}
}  // namespace

CozeService::CozeService(QString apiKey, QString baseUrl, QString botId, int pollIntervalMs)
    : m_apiKey(std::move(apiKey)), m_baseUrl(normalizeBaseUrl(baseUrl)), m_botId(std::move(botId)),
      m_http(HttpClient::create()), m_state(std::make_shared<State>()) {
    m_state->pollIntervalMs = pollIntervalMs;
}

QString CozeService::normalizeBaseUrl(const QString& baseUrl) {
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // The request paths begin with "/chat" themselves, so a base given with it would double it.
    // Cutting those five characters can bare another slash, hence the second loop.
    if (base.endsWith(QLatin1String("/chat"))) base.chop(5);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QUrl url(base);
    // Only a base without a path gets the "/v3"; one that names a version or a proxy path is kept.
    // Without a scheme no host is found, and the text also stays as it is.
    if (url.isValid() && !url.host().isEmpty() && (url.path().isEmpty() || url.path() == QLatin1String("/")))
        base += QStringLiteral("/v3");
    return base;
}

void CozeService::dispose() {
    // The flag covers what abortAll() cannot: a coroutine sleeping between two polls has no
    // request to abort and finds the flag when it wakes.
    m_state->disposed = true;
    m_http->abortAll();
}

QString CozeService::userId() {
    // Looked up in the member, then in the preferences, and made up only when both have none.
    // Saving it lets the bot see the same user after a restart; without a store the id lasts as
    // long as this object.
    if (m_userId) return *m_userId;
    auto* prefs = plugin<PreferenceStore>();
    QString id = prefs ? prefs->getString(QStringLiteral("coze_user_id")).value_or(QString()) : QString();
    if (id.isEmpty()) {
        id = QStringLiteral("vorel_user_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (prefs) prefs->setString(QStringLiteral("coze_user_id"), id);
    }
    m_userId = id;
    return id;
}

Json CozeService::buildChatBody(const AIChatRequest& request, const QString& user, bool stream) const {
    Json messages = Json::array();
    for (const AIMessage& m : request.messages) {
        Json msg = Json::object();
        // Any role but the assistant's, system included, is sent as the user's.
        msg["role"] = m.role == AIMessageRole::assistant ? "assistant" : "user";
        msg["content"] = toStd(m.content);
        msg["content_type"] = "text";
        messages.push_back(std::move(msg));
    }
    Json body = Json::object();
    body["bot_id"] = toStd(m_botId);
    body["user_id"] = toStd(user);
    // The whole-answer path reads the chat back in later requests, so the platform has to save it.
    // A streamed answer arrives within its own request and needs no saved history.
    body["auto_save_history"] = !stream;
    if (stream) body["stream"] = true;
    body["additional_messages"] = std::move(messages);
    return body;
}

HttpRequest CozeService::httpRequest(const QByteArray& method, const QString& path, const QByteArray& body) const {
    HttpRequest r;
    r.method = method;
    // The path is appended as it stands, so it must begin with a slash; the normalized base has
    // none at its end.
    r.url = QUrl(m_baseUrl + path);
    r.headers << qMakePair(QByteArray("Authorization"), "Bearer " + m_apiKey.toUtf8())
              << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    r.body = body;
    r.connectTimeoutMs = kConnectTimeoutMs;
    r.idleTimeoutMs = kReceiveTimeoutMs;
    return r;
}

QCoro::Task<AIChatResponse> CozeService::createChatCompletion(AIChatRequest request) {
    // The copies and the three requests are made before the first wait, because they need the
    // members. After it only locals are used, so the coroutine can outlive the service object.
    auto http = m_http;
    auto state = m_state;
    try {
        const Json body = buildChatBody(request, userId(), false);
        const HttpRequest create = httpRequest("POST", QStringLiteral("/chat"), QByteArray::fromStdString(body.dump()));
        HttpRequest retrieve = httpRequest("GET", QStringLiteral("/chat/retrieve"));
        HttpRequest list = httpRequest("GET", QStringLiteral("/chat/message/list"));

        const HttpResponse created = co_await http->send(create);
        if (created.status != 200 || created.transportFailed())
            throw statusError(pickText("创建对话失败: ", "Creating the chat failed: "), created);
        if (created.body.trimmed().isEmpty())
            throw AIError(AIError::Kind::badResponse, pickText("API 响应为空", "The API's answer is empty"));
        // An unreadable body becomes a null value and ends in the missing data error below.
        const Json answer = parseJson(created.body).value_or(Json());
        const auto data = answer.is_object() ? answer.find("data") : answer.end();
        if (!answer.is_object() || data == answer.end() || !data->is_object()) {
            QString text = pickText("API 响应中缺少 data 字段", "The API's answer has no data field");
            // A call refused inside a 200 answer has no data object, so the platform's own reason
            // is added here.
            if (const QString msg = platformMessage(answer); !msg.isEmpty()) text += QStringLiteral(": ") + msg;
            throw AIError(AIError::Kind::badResponse, text);
        }
        const QString chatId = jsonText(*data, "id");
        const QString conversationId = jsonText(*data, "conversation_id");
        if (chatId.isEmpty() || conversationId.isEmpty())
            throw AIError(AIError::Kind::badResponse, pickText("API 响应中缺少 id 或 conversation_id 字段",
                                                               "The API's answer has no id or conversation id"));
        // Both later requests need the two ids, which are known only now; one query serves them
        // both.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("conversation_id"), conversationId);
        query.addQueryItem(QStringLiteral("chat_id"), chatId);
        retrieve.url.setQuery(query);
        list.url.setQuery(query);

        QString status;
        for (;;) {
            // The pause also comes before the first poll, as a chat just created is rarely
            // finished.
            co_await QCoro::sleepFor(std::chrono::milliseconds(state->pollIntervalMs));
            if (state->disposed) throw AIError(AIError::Kind::cancelled, pickText("请求已取消", "Request cancelled"));
            const HttpResponse polled = co_await http->send(retrieve);
            if (polled.status != 200 || polled.transportFailed())
                throw statusError(pickText("获取对话状态失败: ", "Reading the chat's status failed: "), polled);
            // An unreadable answer leaves the status empty, which is not a settled state, so the
            // loop polls again.
            const Json statusAnswer = parseJson(polled.body).value_or(Json::object());
            const Json statusData =
                statusAnswer.is_object() ? statusAnswer.value("data", Json::object()) : Json::object();
            status = jsonText(statusData, "status");
            // requires_action ends the polling too: the chat then waits for a tool result, and
            // this code submits none.
            if (status == QLatin1String("completed") || status == QLatin1String("failed") ||
                status == QLatin1String("requires_action"))
                break;
        }
        if (status != QLatin1String("completed"))
            throw AIError(AIError::Kind::badResponse,
                          pickText("对话未完成，状态: ", "The chat did not complete; status: ") + status);

        const HttpResponse listed = co_await http->send(list);
        if (listed.status != 200 || listed.transportFailed())
            throw statusError(pickText("获取消息列表失败: ", "Reading the messages failed: "), listed);
        const Json listAnswer = parseJson(listed.body).value_or(Json::object());
        const Json messages = listAnswer.is_object() ? listAnswer.value("data", Json::array()) : Json::array();
        if (messages.is_array()) {
            for (const Json& m : messages) {
                // The first assistant message of type "answer" is the reply. The list can also
                // hold the assistant's other messages, such as follow-up suggestions, so the role
                // alone is not enough.
                if (jsonText(m, "role") == QLatin1String("assistant") && jsonText(m, "type") == QLatin1String("answer"))
                    co_return AIChatResponse{jsonText(m, "content").trimmed()};
            }
        }
        // An unreadable list ends here as well, because it was replaced by an empty one.
        throw AIError(AIError::Kind::badResponse, pickText("没有助手回复消息", "The assistant sent no reply"));
    } catch (const AIError& e) {
        logLine(QStringLiteral("Coze请求失败: ") + e.message());
        throw;
    }
}

AIStream CozeService::createChatCompletionStream(AIChatRequest request) {
    const Json body = buildChatBody(request, userId(), true);
    HttpRequest r = httpRequest("POST", QStringLiteral("/chat"), QByteArray::fromStdString(body.dump()));
    r.headers << qMakePair(QByteArray("Accept"), QByteArray("text/event-stream"));
    // The event name and its data come as separate lines, and so in separate calls of the hook;
    // the shared string carries the name from one to the next.
    auto currentEvent = std::make_shared<QString>();
    SseStreamHooks hooks;
    hooks.onLine = [currentEvent](QByteArrayView field, QByteArrayView value, AIStreamChannel& ch, SseParser& parser) {
        if (field.isEmpty()) return;  // blank line
        if (field == "event") {
            *currentEvent = QString::fromUtf8(value).trimmed();
            return;
        }
        if (field.startsWith('{')) {
            // A refused call answers with a JSON body instead of events.
            auto j = parseJson(field.toByteArray() + ':' + value.toByteArray());
            if (j) {
                if (const QString msg = platformMessage(*j); !msg.isEmpty()) {
                    ch.pushError(msg, true);
                    parser.stop();
                }
            }
            return;
        }
        if (field != "data") return;
        const QByteArray data = value.toByteArray().trimmed();
        if (data.isEmpty()) return;
        const QString event = currentEvent->toLower();
        // Sends an empty piece marked as the last one, then stops the parser so that later lines
        // are not read.
        auto finish = [&] {
            ch.pushPiece(QString(), true);
            parser.stop();
        };
        // Tested before the JSON is parsed, because "[DONE]" is not an object and the data of a
        // closing event is not needed.
        if (data == "[DONE]" || event == QLatin1String("done") ||
            event == QLatin1String("conversation.chat.completed")) {
            return finish();
        }
        const bool isDelta = event == QLatin1String("conversation.message.delta");
        const bool isError = event == QLatin1String("error") || event == QLatin1String("conversation.chat.failed");
        if (!isDelta && !isError) {
            // Clearing the name keeps it from applying to a later data line that has none of its
            // own. Such a nameless line ends in this branch too.
            currentEvent->clear();
            return;
        }
        auto j = parseJson(data);
        if (!j || !j->is_object()) {
            logLine(QStringLiteral("解析流式数据失败: invalid JSON, event ") + *currentEvent);
            return;  // the event name stays in force for the next data line
        }
        if (isDelta) {
            const auto content = j->find("content");
            // Missing content counts as an empty delta. Another type has to be caught here,
            // because get<std::string>() would throw on it.
            if (content != j->end() && !content->is_string()) {
                logLine(QStringLiteral("解析流式数据失败: content is not text, event ") + *currentEvent);
                return;
            }
            if (content != j->end() && !content->get<std::string>().empty())
                ch.pushPiece(toQ(content->get<std::string>()), false);
            currentEvent->clear();
            return;
        }
        // error: {"code", "msg"} (also the older {"error_information": {"err_msg"}} and {"message"});
        // conversation.chat.failed: the chat object with "last_error": {"code", "msg"}.
        QString message;
        // The first place with a text wins, from the nested objects to the plain fields: a
        // last_error whose msg is "quota" gives "quota", even beside a top-level msg.
        if (auto info = j->find("error_information"); info != j->end() && info->is_object())
            message = jsonText(*info, "err_msg");
        if (message.isEmpty()) {
            if (auto last = j->find("last_error"); last != j->end() && last->is_object())
                message = jsonText(*last, "msg");
        }
        if (message.isEmpty()) message = jsonText(*j, "msg");
        if (message.isEmpty()) message = jsonText(*j, "message");
        if (message.isEmpty()) message = pickText("未知错误", "Unknown error");
        ch.pushError(message, true);
        parser.stop();
    };
    hooks.describeFailure = [](const HttpResponse& end) {
        // Without a server answer the transport's own text is shown; otherwise the status stands
        // for the reason, as in "Streaming the message failed: 502".
        if (end.transportFailed()) return end.failure;
        return pickText("流式请求出错: ", "Streaming the message failed: ") + QString::number(end.status);
    };
    return openSseStream(m_http, std::move(r), std::move(hooks));
}

QCoro::Task<Json> CozeService::createImage(QString, std::optional<Json>) {
    throw AIError(AIError::Kind::unsupported, QStringLiteral("Image generation is not supported by Coze service"));
    // Keeps this a coroutine, so the error waits in the task until it is awaited.
    co_return Json();
}

// The bot takes the place of a model here, so its id is the whole list and no request is made.
QCoro::Task<QStringList> CozeService::getModelList() { co_return QStringList{m_botId}; }

}  // namespace vorel
