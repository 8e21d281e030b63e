#include "ai/http_client.h"

#include "ai/http_stream_lane.h"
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

std::shared_ptr<HttpClient> HttpClient::create() { return std::shared_ptr<HttpClient>(new HttpClient()); }

HttpClient::HttpClient() : m_nam(std::make_unique<QNetworkAccessManager>()) {}

HttpClient::~HttpClient() {
    abortAll();
    // Each stream holds its client until the lane has told it the end: none is in flight here.
    m_lane.reset();
    // The manager, with its network thread, goes on the thread it belongs to: the last holder of a
    // client may let go of it anywhere, and a manager deleted on its own network thread would make
    // that thread wait for itself.
    QNetworkAccessManager* nam = m_nam.release();
    if (nam->thread() == QThread::currentThread())
        delete nam;
    else
        nam->deleteLater();
}

QNetworkReply* openHttpRequest(QNetworkAccessManager& nam, const HttpRequest& request) {
    QNetworkRequest req(request.url);
    for (const auto& h : request.headers) req.setRawHeader(h.first, h.second);
    // Redirects are followed here, by hand: the network layer would carry every header, the key
    // included, to whatever host the answer names.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (request.method == "GET") return nam.get(req);
    if (request.method == "POST") return nam.post(req, request.body);
    return nam.sendCustomRequest(req, request.method, request.body);
}

void watchHttpReply(QNetworkReply* reply, const HttpRequest& request, std::function<void()> onTimeout) {
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    const int idle = request.idleTimeoutMs;
    QObject::connect(timer, &QTimer::timeout, reply, [reply, onTimeout = std::move(onTimeout)] {
        onTimeout();
        reply->abort();
    });
    auto rearm = [timer, idle] { timer->start(idle); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, rearm);
    QObject::connect(reply, &QNetworkReply::readyRead, timer, rearm);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, rearm);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(request.connectTimeoutMs);
}

QNetworkReply* HttpClient::start(const HttpRequest& request) {
    QNetworkReply* reply = openHttpRequest(*m_nam, request);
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

namespace {
void markCancelled(HttpResponse& r) {
    r.cancelled = true;
    r.failure = pickText("请求已取消", "Request cancelled");
}
}  // namespace

HttpResponse HttpClient::responseFor(const HttpAnswerFacts& end) {
    HttpResponse r;
    r.status = end.status;
    r.headers = end.headers;
    r.timedOut = end.timedOut;
    r.body = end.body;
    if (r.timedOut) {
        r.failure = pickText("请求超时", "Request timed out");
    } else if (end.error == QNetworkReply::OperationCanceledError) {
        markCancelled(r);
    } else if (end.error != QNetworkReply::NoError && r.status == 0) {
        r.failure = HttpClient::redactSecrets(end.errorString);
    } else if (r.status == 0) {
        r.failure = pickText("没有收到应答", "No answer received");
    }
    return r;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    auto self = shared_from_this();  // a request in flight keeps its client
    for (int hop = 0;; ++hop) {
        auto timedOut = std::make_shared<bool>(false);
        const DeferredPtr<QNetworkReply> reply(start(request));
        watchHttpReply(reply.get(), request, [timedOut] { *timedOut = true; });
        if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
        m_inFlight.removeAll(reply.get());
        const HttpAnswerFacts facts = HttpAnswerFacts::of(reply.get(), *timedOut);
        HttpResponse r = responseFor(facts);
        if (r.failure.isEmpty() && facts.redirect()) {
            auto next = redirected(request, r.status, facts.location, hop);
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

// One streamed request across its redirects, on the thread that asked for it: the lane reads each
// hop and tells this what it heard; redirects are judged here, where their refusals are worded.
class HttpClient::Stream final : public HttpStreamSink {
public:
    std::shared_ptr<HttpClient> client;  // a request in flight keeps its client
    HttpRequest request;                 // the current hop's
    StreamHandlers handlers;
    int hop = 0;

    void begin() { m_read = client->lane().begin(request, this); }

    void abort() {
        if (m_ended) return;
        client->lane().abort(m_read);
        // The caller hears the end now; the lane's comes later and only lets this go.
        HttpResponse end = m_head;
        markCancelled(end);
        finish(end);
    }

    void streamHead(int status, const QList<QPair<QByteArray, QByteArray>>& headers) override {
        if (m_ended) return;
        m_head.status = status;
        m_head.headers = headers;
        if (auto onHead = std::exchange(handlers.onHead, nullptr)) onHead(m_head);
    }

    void streamData(const QByteArray& bytes) override {
        if (m_ended) return;
        // A copy: the handler may end the request, and the end clears the handlers.
        if (auto onData = handlers.onData) onData(bytes);
    }

    void streamEnd(const HttpAnswerFacts& facts) override {
        if (m_ended) {
            deleteLater();
            return;
        }
        HttpResponse end = responseFor(facts);
        if (end.failure.isEmpty() && facts.redirect()) {
            auto next = redirected(request, end.status, facts.location, hop);
            if (auto* to = std::get_if<HttpRequest>(&next)) {
                request = std::move(*to);
                ++hop;
                begin();
                return;
            }
            end.failure = std::get<QString>(next);
        }
        finish(end);
        deleteLater();
    }

private:
    void finish(const HttpResponse& end) {
        m_ended = true;
        handlers.onHead = nullptr;
        if (auto onEnd = std::exchange(handlers.onEnd, nullptr)) onEnd(end);
        handlers.onData = nullptr;
    }

    std::weak_ptr<HttpStreamLane::Read> m_read;
    HttpResponse m_head;
    bool m_ended = false;
};

HttpStreamLane& HttpClient::lane() {
    if (!m_lane) m_lane = std::make_unique<HttpStreamLane>();
    return *m_lane;
}

void HttpClient::abortAll() {
    const auto replies = std::exchange(m_inFlight, {});
    for (const auto& r : replies)
        if (r) r->abort();
    const auto streams = std::exchange(m_streams, {});
    for (const auto& s : streams)
        if (s) s->abort();
}

std::function<void()> HttpClient::stream(HttpRequest request, StreamHandlers handlers) {
    auto* s = new Stream;
    s->client = shared_from_this();
    s->request = std::move(request);
    s->handlers = std::move(handlers);
    m_streams.removeAll(nullptr);
    m_streams << s;
    s->begin();
    return [s = QPointer<Stream>(s)] {
        if (s) s->abort();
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
