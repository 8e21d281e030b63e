#include "ai/http_client.h"

#include "core/deferred_delete.h"
#include "core/json.h"
#include "core/l10n.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace vorel {

namespace {
// An error body is kept for the message, not stored whole.
constexpr qsizetype kMaxErrorBody = 64 * 1024;
}  // namespace

std::shared_ptr<HttpClient> HttpClient::create() { return std::shared_ptr<HttpClient>(new HttpClient()); }

HttpClient::HttpClient() : m_nam(std::make_unique<QNetworkAccessManager>()) {}

HttpClient::~HttpClient() {
    abortAll();
    // The manager, with its network thread, goes on the thread it belongs to: the last holder of a
    // client may let go of it anywhere, and a manager deleted on its own network thread would make
    // that thread wait for itself.
    QNetworkAccessManager* nam = m_nam.release();
    if (nam->thread() == QThread::currentThread())
        delete nam;
    else
        nam->deleteLater();
}

void HttpClient::abortAll() {
    const auto replies = std::exchange(m_inFlight, {});
    for (const auto& r : replies)
        if (r) r->abort();
}

QNetworkReply* HttpClient::start(const HttpRequest& request) {
    QNetworkRequest req(request.url);
    for (const auto& h : request.headers) req.setRawHeader(h.first, h.second);
    // Redirects are followed here, by hand: the network layer would carry every header, the key
    // included, to whatever host the answer names.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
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

bool HttpClient::isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {
int portOf(const QUrl& url) { return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80); }

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

// The headers that say nothing about who asks; everything else may identify or authorise.
bool isContentHeader(const QByteArray& name) {
    static const QList<QByteArray> plain{"accept", "accept-language", "accept-version", "content-type", "user-agent"};
    return plain.contains(name.trimmed().toLower());
}
}  // namespace

std::variant<HttpRequest, QString> HttpClient::redirected(const HttpRequest& from, int status,
                                                          const QByteArray& location, int hop) {
    if (hop >= kMaxRedirects) return pickText("重定向次数过多", "Too many redirects");
    const QUrl target = from.url.resolved(QUrl::fromEncoded(location));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        target.host().isEmpty())
        return pickText("服务器重定向到了无效的地址", "The server redirected to an invalid address");
    if (from.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme == QLatin1String("http"))
        return pickText("服务器重定向到了不加密的地址 %1，已拒绝", "The server redirected to the unencrypted address %1; refused")
            .arg(target.host());
    HttpRequest next = from;
    next.url = target;
    if (!sameOrigin(from.url, target)) {
        if (!from.followOtherOrigin)
            return pickText("服务器把请求重定向到另一个主机 %1。为保护密钥和对话内容，未跟随重定向；请检查配置的地址",
                            "The server redirected the request to another host, %1. It was not followed, so the key "
                            "and the conversation stay with the configured service; check the configured address")
                .arg(target.host());
        next.headers.clear();
        for (const auto& header : from.headers)
            if (isContentHeader(header.first)) next.headers.append(header);
    }
    // A 303, and a 301/302 after a POST, go on as GET without the body, as browsers do.
    if (status == 303 || ((status == 301 || status == 302) && from.method == "POST")) {
        next.method = "GET";
        next.body.clear();
    }
    return next;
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
    for (int hop = 0;; ++hop) {
        auto state = std::make_shared<HttpResponse>();
        const DeferredPtr<QNetworkReply> reply(start(request));
        watch(reply.get(), request, state);
        if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
        m_inFlight.removeAll(reply.get());
        HttpResponse r = *state;
        fillEnd(reply.get(), r);
        const QByteArray location = reply->rawHeader("Location");
        if (r.failure.isEmpty() && isRedirect(r.status) && !location.isEmpty()) {
            auto next = redirected(request, r.status, location, hop);
            if (auto* refused = std::get_if<QString>(&next)) {
                r.failure = *refused;
                co_return r;
            }
            request = std::get<HttpRequest>(std::move(next));
            continue;
        }
        if (reply->isOpen()) r.body = reply->readAll();
        co_return r;
    }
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

// One streamed request across its redirects.
struct HttpClient::Stream {
    std::shared_ptr<HttpClient> client;  // a request in flight keeps its client
    HttpRequest request;                 // the current hop's
    StreamHandlers handlers;
    QPointer<QNetworkReply> reply;
    int hop = 0;
    QByteArray errorBody;
};

std::function<void()> HttpClient::stream(HttpRequest request, StreamHandlers handlers) {
    auto s = std::make_shared<Stream>();
    s->client = shared_from_this();
    s->request = std::move(request);
    s->handlers = std::move(handlers);
    startHop(s);
    const std::weak_ptr<Stream> weak = s;
    return [weak] {
        if (auto s = weak.lock(); s && s->reply && !s->reply->isFinished()) s->reply->abort();
    };
}

void HttpClient::startHop(const std::shared_ptr<Stream>& s) {
    QNetworkReply* reply = start(s->request);
    // The reply's own connections keep the stream (and this client) alive until it is deleted;
    // were it still the manager's child, the manager going with the client would delete it a
    // second time.
    reply->setParent(nullptr);
    s->reply = reply;
    auto state = std::make_shared<HttpResponse>();
    watch(reply, s->request, state);
    auto statusOf = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    // A redirect's head and body are not the answer: the next hop's are.
    auto redirecting = [reply, statusOf] { return isRedirect(statusOf()) && !reply->rawHeader("Location").isEmpty(); };
    auto success = [statusOf] { return statusOf() >= 200 && statusOf() < 300; };
    auto announceHead = [reply, s, redirecting] {
        if (redirecting()) return;
        if (auto onHead = std::exchange(s->handlers.onHead, nullptr)) {
            HttpResponse head;
            head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            head.headers = reply->rawHeaderPairs();
            onHead(head);
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, announceHead);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, s, success, redirecting, announceHead] {
        if (redirecting()) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        announceHead();
        const QByteArray bytes = reply->readAll();
        if (!success()) {
            if (s->errorBody.size() < kMaxErrorBody) s->errorBody.append(bytes.left(kMaxErrorBody - s->errorBody.size()));
            return;
        }
        // A copy: the handler may end the request, and the end clears the handlers.
        if (auto onData = s->handlers.onData) onData(bytes);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, s, state, success, redirecting, announceHead] {
        HttpClient& client = *s->client;
        client.m_inFlight.removeAll(reply);
        reply->deleteLater();
        HttpResponse end = *state;
        fillEnd(reply, end);
        if (end.failure.isEmpty() && redirecting()) {
            auto next = redirected(s->request, end.status, reply->rawHeader("Location"), s->hop);
            if (auto* request = std::get_if<HttpRequest>(&next)) {
                s->request = std::move(*request);
                ++s->hop;
                client.startHop(s);
                return;
            }
            end.failure = std::get<QString>(next);
        } else {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) announceHead();
            // What is still buffered arrives before the end.
            if (reply->bytesAvailable() > 0 && reply->error() == QNetworkReply::NoError) {
                const QByteArray bytes = reply->readAll();
                if (success()) {
                    if (auto onData = s->handlers.onData) onData(bytes);
                } else {
                    s->errorBody.append(bytes.left(kMaxErrorBody));
                }
            }
            end.body = s->errorBody;
        }
        s->handlers.onHead = nullptr;
        if (auto onEnd = std::exchange(s->handlers.onEnd, nullptr)) onEnd(end);
        s->handlers.onData = nullptr;
    });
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
