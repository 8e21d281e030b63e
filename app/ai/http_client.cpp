#include "ai/http_client.h"

#include "core/json.h"
#include "core/l10n.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

namespace vorel {

namespace {
// An error body is kept for the message, not stored whole.
constexpr qsizetype kMaxErrorBody = 64 * 1024;
}  // namespace

std::shared_ptr<HttpClient> HttpClient::create() { return std::shared_ptr<HttpClient>(new HttpClient()); }

HttpClient::HttpClient() : m_nam(std::make_unique<QNetworkAccessManager>()) {}

HttpClient::~HttpClient() { abortAll(); }

void HttpClient::abortAll() {
    const auto replies = std::exchange(m_inFlight, {});
    for (const auto& r : replies)
        if (r) r->abort();
}

QNetworkReply* HttpClient::start(const HttpRequest& request) {
    QNetworkRequest req(request.url);
    for (const auto& h : request.headers) req.setRawHeader(h.first, h.second);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (request.method == "GET")
        reply = m_nam->get(req);
    else if (request.method == "POST")
        reply = m_nam->post(req, request.body);
    else
        reply = m_nam->sendCustomRequest(req, request.method, request.body);
    m_inFlight.removeAll(nullptr);
    m_inFlight << reply;
    return reply;
}

// Time-outs and the end state of one reply. The timer waits for the headers first, then for each
// next read; when it fires the reply is aborted and marked as timed out.
void HttpClient::watch(QNetworkReply* reply, const HttpRequest& request, const std::shared_ptr<HttpResponse>& state) {
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    const int idle = request.idleTimeoutMs;
    QObject::connect(timer, &QTimer::timeout, reply, [reply, state] {
        state->timedOut = true;
        reply->abort();
    });
    auto rearm = [timer, idle] { timer->start(idle); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, rearm);
    QObject::connect(reply, &QNetworkReply::readyRead, timer, rearm);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, rearm);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(request.connectTimeoutMs);
}

namespace {
void fillEnd(QNetworkReply* reply, HttpResponse& r) {
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.headers = reply->rawHeaderPairs();
    const auto err = reply->error();
    if (r.timedOut) {
        r.failure = pickText("请求超时", "Request timed out");
    } else if (err == QNetworkReply::OperationCanceledError) {
        r.cancelled = true;
        r.failure = pickText("请求已取消", "Request cancelled");
    } else if (err != QNetworkReply::NoError && r.status == 0) {
        r.failure = HttpClient::redactSecrets(reply->errorString());
    } else if (r.status == 0) {
        r.failure = pickText("没有收到应答", "No answer received");
    }
}
}  // namespace

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    auto self = shared_from_this();  // a request in flight keeps its client
    auto state = std::make_shared<HttpResponse>();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(start(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    watch(reply.get(), request, state);
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    HttpResponse r = *state;
    fillEnd(reply.get(), r);
    if (reply->isOpen()) r.body = reply->readAll();
    co_return r;
}

QCoro::Task<Json> HttpClient::sendForJson(HttpRequest request) {
    const HttpResponse r = co_await send(std::move(request));
    if (!r.ok()) throw errorFor(r);
    auto j = parseJson(r.body);
    if (!j)
        throw AIError(AIError::Kind::badResponse,
                      pickText("无法解析的应答: ", "Unreadable response: ") + QString::fromUtf8(r.body.left(200)));
    co_return std::move(*j);
}

AIError HttpClient::errorFor(const HttpResponse& r) {
    AIError::Kind kind = AIError::kindForStatus(r.status);
    if (r.timedOut)
        kind = AIError::Kind::timeout;
    else if (r.cancelled)
        kind = AIError::Kind::cancelled;
    else if (r.transportFailed())
        kind = AIError::Kind::network;
    return AIError(kind, describeFailure(r));
}

std::function<void()> HttpClient::stream(HttpRequest request, StreamHandlers handlers) {
    auto self = shared_from_this();
    auto state = std::make_shared<HttpResponse>();
    QNetworkReply* reply = start(request);
    // The reply's own connections keep this client alive until it is deleted; were it still the
    // manager's child, the manager going with the client would delete it a second time.
    reply->setParent(nullptr);
    watch(reply, request, state);
    auto h = std::make_shared<StreamHandlers>(std::move(handlers));
    auto errorBody = std::make_shared<QByteArray>();
    auto success = [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status < 300;
    };
    auto announceHead = [reply, h] {
        if (auto onHead = std::exchange(h->onHead, nullptr)) {
            HttpResponse head;
            head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            head.headers = reply->rawHeaderPairs();
            onHead(head);
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, announceHead);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, h, errorBody, success, announceHead] {
        announceHead();
        const QByteArray bytes = reply->readAll();
        if (!success()) {
            if (errorBody->size() < kMaxErrorBody) errorBody->append(bytes.left(kMaxErrorBody - errorBody->size()));
            return;
        }
        // A copy: the handler may end the request, and the end clears the handlers.
        if (auto onData = h->onData) onData(bytes);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, h, state, errorBody, success, announceHead] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) announceHead();
        // What is still buffered arrives before the end.
        if (reply->bytesAvailable() > 0 && reply->error() == QNetworkReply::NoError) {
            const QByteArray bytes = reply->readAll();
            if (success()) {
                if (auto onData = h->onData) onData(bytes);
            } else {
                errorBody->append(bytes.left(kMaxErrorBody));
            }
        }
        HttpResponse end = *state;
        fillEnd(reply, end);
        end.body = *errorBody;
        self->m_inFlight.removeAll(reply);
        reply->deleteLater();
        h->onHead = nullptr;
        if (auto onEnd = std::exchange(h->onEnd, nullptr)) onEnd(end);
        h->onData = nullptr;
    });
    QPointer<QNetworkReply> guard(reply);
    return [guard] {
        if (guard && !guard->isFinished()) guard->abort();
    };
}

QString HttpClient::describeFailure(const HttpResponse& r) {
    if (r.transportFailed()) return r.failure.isEmpty() ? pickText("网络错误", "Network error") : r.failure;
    QString message;
    if (auto j = parseJson(r.body)) {
        // The usual shapes: {"error": {"message": …}}, {"error": "…"}, {"message": …}, {"msg": …},
        // and a list holding one of them (Gemini).
        const Json& root = (j->is_array() && !j->empty()) ? (*j)[0] : *j;
        if (root.is_object()) {
            auto err = root.find("error");
            if (err != root.end() && err->is_object())
                message = jsonText(*err, "message");
            else if (err != root.end() && err->is_string())
                message = toQ(err->get<std::string>());
            if (message.isEmpty()) message = jsonText(root, "message");
            if (message.isEmpty()) message = jsonText(root, "msg");
        }
    }
    if (message.isEmpty()) message = QString::fromUtf8(r.body.left(500)).trimmed();
    QString line = QStringLiteral("HTTP %1").arg(r.status);
    if (!message.isEmpty()) line += QStringLiteral(": ") + message;
    return redactSecrets(line);
}

QString HttpClient::redactSecrets(QString text) {
    static const QRegularExpression queryKey(QStringLiteral("([?&](?:key|api_key|apikey|access_token)=)[^&\\s\"']*"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[^\\s\"',]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression headerKey(
        QStringLiteral("((?:x-api-key|x-goog-api-key|authorization)\\s*[:=]\\s*)[^\\s\"',]+"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(queryKey, QStringLiteral("\\1****"));
    text.replace(bearer, QStringLiteral("\\1****"));
    text.replace(headerKey, QStringLiteral("\\1****"));
    return text;
}

}  // namespace vorel
