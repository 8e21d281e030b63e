#include "core/outside_fetcher.h"

#include "core/future_await.h"
#include "core/http_headers.h"
#include "core/l10n.h"
#include "core/secret_redactor.h"
#include "core/starter_catalogue.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

namespace vorel {

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kStreamBuffer = 1024 * 1024;

QCoro::Task<QList<QHostAddress>> systemResolve(QString host) {
    // The system resolver blocks; it runs on a worker thread.
    QFuture<QList<QHostAddress>> lookup = QtConcurrent::run([host] { return QHostInfo::fromName(host).addresses(); });
    co_return co_await awaitFuture(lookup);
}

int defaultPort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A transfer that ended on the way (the connection dropped, timed out or broke its protocol) after
// the status arrived: its body is incomplete. The statuses' own errors (4xx, 5xx) are answers.
bool isBrokenTransfer(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code > 0 && code < 200) || (code >= 300 && code < 400);
}

// Whether an answer that announced its length brought fewer (or more) bytes. Only for a body the
// network layer passed on unchanged: a compressed one is counted after inflating.
bool endedEarly(const QNetworkReply& reply, const QByteArray& method, int status, qint64 received) {
    if (method == "HEAD" || status < 200 || status == 204 || status == 304) return false;
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") return false;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && length.toLongLong() != received;
}

QString capText(qint64 bytes) {
    return pickText("响应大于 %1 MB", "the answer is larger than %1 MB").arg(double(bytes) / double(kMiB), 0, 'g', 3);
}

QString noAnswerText() { return pickText("等待响应超时", "no answer in time"); }

OutsideFetchError failure(const QString& text, OutsideFetchError::Kind kind = OutsideFetchError::Kind::other) {
    return OutsideFetchError(text.toStdString(), kind);
}

struct ShippedFile {
    int status = 404;
    QByteArray body;
    QByteArray contentType;
    bool tooLarge = false;
};

// A file of the starter catalogue, read on a worker thread; an address that names none answers
// as a web server would, with 404.
ShippedFile readShipped(const QUrl& url, qint64 cap) {
    ShippedFile out;
    const std::optional<QString> path = StarterCatalogue::filePath(url);
    if (!path) return out;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    if (cap > 0 && file.size() > cap) {
        out.tooLarge = true;
        return out;
    }
    out.body = file.readAll();
    out.status = 200;
    out.contentType = StarterCatalogue::contentType(*path);
    return out;
}

}  // namespace

QByteArray OutsideFetcher::Response::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

namespace {

QByteArray charsetParameter(const QByteArray& contentType) {
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9._:-]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = charset.match(QString::fromLatin1(contentType));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

// What a page declares about itself in its first kilobyte: <meta charset="…"> or the http-equiv form.
QByteArray metaCharset(const QByteArray& body) {
    const QByteArray head = body.left(1024);
    static const QRegularExpression meta(QStringLiteral("<meta[^>]+charset\\s*=\\s*[\"']?([A-Za-z0-9._:-]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = meta.match(QString::fromLatin1(head));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

}  // namespace

QString OutsideFetcher::Response::text() const {
    QByteArray name = charsetParameter(contentType.isEmpty() ? header("Content-Type") : contentType);
    if (name.isEmpty()) {
        if (auto bom = QStringConverter::encodingForData(body)) return QStringDecoder(*bom).decode(body);
        name = metaCharset(body);
    }
    // Pages labelled with the older Chinese sets are written in their superset, as browsers assume.
    const QByteArray lower = name.toLower();
    if (lower == "gb2312" || lower == "x-gbk" || lower == "gb_2312-80") name = "GBK";
    if (!name.isEmpty()) {
        QStringDecoder decoder(name.constData());
        if (decoder.isValid()) return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

OutsideFetcher::OutsideFetcher(Resolver resolver) : m_resolver(std::move(resolver)) {
    if (!m_resolver) m_resolver = &systemResolve;
}

bool OutsideFetcher::isLocalOrPrivate(const QHostAddress& address) {
    if (address.isNull()) return true;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped || address.protocol() == QAbstractSocket::IPv4Protocol) {
        const auto in = [v4](quint32 net, int bits) {
            const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
            return (v4 & mask) == (net & mask);
        };
        return in(0x00000000, 8)      // 0.0.0.0/8, "this network" and unspecified
               || in(0x7f000000, 8)   // loopback
               || in(0x0a000000, 8)   // private
               || in(0xac100000, 12)  // private
               || in(0xc0a80000, 16)  // private
               || in(0xa9fe0000, 16)  // link-local
               || in(0x64400000, 10)  // shared address space (carrier-grade NAT)
               || in(0xe0000000, 4)   // multicast
               || v4 == 0xffffffffu;  // broadcast
    }
    if (address == QHostAddress(QHostAddress::LocalHostIPv6) || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    if ((bytes[0] & 0xfe) == 0xfc) return true;                      // fc00::/7, unique local
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return true;  // fe80::/10, link-local
    if (bytes[0] == 0xff) return true;                               // ff00::/8, multicast
    return false;
}

bool OutsideFetcher::sameOrigin(const QUrl& url, const QList<QUrl>& origins) {
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    for (const QUrl& origin : origins) {
        if (!origin.isValid() || origin.host().isEmpty()) continue;
        if (origin.scheme().toLower() == scheme && origin.host().toLower() == host &&
            defaultPort(origin) == defaultPort(url))
            return true;
    }
    return false;
}

QCoro::Task<OutsideFetcher::Response> OutsideFetcher::fetchShipped(Request request) {
    if (request.method != "GET" && !request.method.isEmpty())
        throw failure(pickText("内置目录只能读取", "the starter catalogue can only be read"));
    const QUrl url = request.url;
    const qint64 cap = request.maxBytes;
    QFuture<ShippedFile> reading = QtConcurrent::run([url, cap] { return readShipped(url, cap); });
    ShippedFile file = co_await awaitFuture(std::move(reading));
    if (file.tooLarge) throw failure(capText(cap));
    Response response;
    response.status = file.status;
    response.finalUrl = url;
    response.contentType = file.contentType;
    if (!file.contentType.isEmpty()) response.headers.append({QByteArray("Content-Type"), file.contentType});
    if (request.onProgress) request.onProgress(file.body.size(), file.body.size());
    if (request.bodySink) {
        if (!file.body.isEmpty() && !request.bodySink(QByteArrayView(file.body)))
            throw failure(pickText("无法保存收到的内容", "the received content could not be kept"));
    } else {
        response.body = std::move(file.body);
    }
    co_return response;
}

QCoro::Task<void> OutsideFetcher::checkAddress(const Request& request, const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw failure(pickText("只能获取 http 和 https 地址", "only http and https addresses can be fetched"));
    const QString host = url.host();
    if (host.isEmpty()) throw failure(pickText("地址没有主机名", "the address has no host"));
    if (request.allowLocal || sameOrigin(url, request.trustedOrigins)) co_return;
    QList<QHostAddress> addresses;
    if (QHostAddress literal(host); !literal.isNull())
        addresses << literal;
    else
        addresses = co_await m_resolver(host);
    if (addresses.isEmpty()) throw failure(pickText("无法解析 %1", "%1 could not be resolved").arg(host));
    // Every address the name stands for must be public: the connection may use any of them.
    for (const QHostAddress& address : std::as_const(addresses))
        if (isLocalOrPrivate(address))
            throw failure(
                pickText("不允许的地址（%1 是本机或内网地址）", "address not allowed (%1 is local or private)")
                    .arg(address.toString()));
}

QCoro::Task<OutsideFetcher::Response> OutsideFetcher::fetch(Request request) const {
    if (StarterCatalogue::isStarterAddress(request.url)) {
        auto shipped = fetchShipped(std::move(request));
        co_return co_await std::move(shipped);
    }
    QElapsedTimer clock;
    clock.start();
    // Headers come from outside text: a line break would start a header of its own, and the
    // connection's own headers (the host above all) are not for the caller to set.
    for (const auto& [name, value] : std::as_const(request.headers)) {
        const QString headerName = QString::fromLatin1(name);
        if (QString problem = HttpHeaders::problem(headerName, QString::fromLatin1(value)); !problem.isEmpty())
            throw failure(problem);
        if (HttpHeaders::isReserved(headerName))
            throw failure(pickText("不允许设置 Header \"%1\"", "the header \"%1\" may not be set").arg(headerName));
    }
    // A manager of its own: no cookie, cache or credential of another fetch comes along.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QUrl url = request.url;
    QByteArray method = request.method.isEmpty() ? QByteArray("GET") : request.method;
    QByteArray payload = request.body;
    for (int hop = 0;; ++hop) {
        co_await checkAddress(request, url);
        const qint64 remaining = request.timeoutMs > 0 ? qint64(request.timeoutMs) - clock.elapsed() : 0;
        if (request.timeoutMs > 0 && remaining <= 0)
            throw failure(noAnswerText(), OutsideFetchError::Kind::connectTimeout);

        QNetworkRequest outgoing(url);
        outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        if (request.idleTimeoutMs > 0) outgoing.setTransferTimeout(request.idleTimeoutMs);
        for (const auto& [name, value] : std::as_const(request.headers)) outgoing.setRawHeader(name, value);
        // A request with a body device ignores the read buffer's limit below, so a body is attached
        // only when there is one.
        std::unique_ptr<QNetworkReply> reply(method == "GET" && payload.isEmpty() ? manager->get(outgoing)
                                             : payload.isEmpty()
                                                 ? manager->sendCustomRequest(outgoing, method)
                                                 : manager->sendCustomRequest(outgoing, method, payload));
        QNetworkReply* raw = reply.get();
        // A streamed body is drained as it arrives; a small read buffer keeps the network layer from
        // running ahead of the sink.
        if (request.bodySink) raw->setReadBufferSize(kStreamBuffer);

        // The body is taken as it arrives, so a body past the cap (or one that inflates past it)
        // never sits in memory whole. A redirect's own body is dropped.
        QByteArray body;
        qint64 received = 0;
        bool tooBig = false;
        bool timedOut = false;
        bool sinkFailed = false;
        bool headArrived = false;
        const auto isFinal = [raw] {
            const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            return !isRedirect(status) || raw->rawHeader("Location").isEmpty();
        };
        const auto take = [&, raw] {
            const QByteArray piece = raw->readAll();
            if (piece.isEmpty() || !isFinal()) return;
            received += piece.size();
            if (received > request.maxBytes) {
                tooBig = true;
                raw->abort();
                return;
            }
            if (!request.bodySink) {
                body += piece;
            } else if (!request.bodySink(piece)) {
                sinkFailed = true;
                raw->abort();
            }
        };
        QTimer deadline;
        deadline.setSingleShot(true);
        QTimer headDeadline;
        headDeadline.setSingleShot(true);
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [&, raw] {
            headDeadline.stop();
            headArrived = true;
            const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
            if (isFinal() && length.isValid() && length.toLongLong() > request.maxBytes) {
                tooBig = true;
                raw->abort();
            }
        });
        QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
        if (request.onProgress)
            QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [&, raw](qint64 done, qint64 total) {
                if (isFinal() && !tooBig && !sinkFailed) request.onProgress(done, total);
            });
        for (QTimer* timer : {&deadline, &headDeadline})
            QObject::connect(timer, &QTimer::timeout, raw, [&, raw] {
                timedOut = true;
                raw->abort();
            });
        if (request.timeoutMs > 0) deadline.start(int(remaining));
        if (request.headTimeoutMs > 0) headDeadline.start(request.headTimeoutMs);
        if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
        deadline.stop();
        headDeadline.stop();
        if (!tooBig && !sinkFailed && raw->isOpen()) take();
        if (tooBig) throw failure(capText(request.maxBytes));
        if (sinkFailed) throw failure(pickText("无法保存响应内容", "the answer could not be stored"));
        // The transfer time-out (silence while the body arrives) cancels the reply by itself.
        if (timedOut || raw->error() == QNetworkReply::TimeoutError ||
            raw->error() == QNetworkReply::OperationCanceledError)
            throw failure(noAnswerText(), headArrived ? OutsideFetchError::Kind::receiveTimeout
                                                      : OutsideFetchError::Kind::connectTimeout);

        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0 || isBrokenTransfer(raw->error()))
            throw failure(SecretRedactor::redact(QStringLiteral("%1: %2").arg(url.host(), raw->errorString())),
                          OutsideFetchError::Kind::connection);
        // The network layer does not always report a connection that closed before the announced
        // length arrived; an unencoded body is held to its length here.
        if (isFinal() && endedEarly(*raw, method, status, received))
            throw failure(pickText("%1：响应提前结束", "%1: the answer ended early").arg(url.host()));
        if (isRedirect(status)) {
            const QByteArray location = raw->rawHeader("Location");
            if (!location.isEmpty()) {
                if (hop >= kMaxRedirects) throw failure(pickText("重定向次数过多", "too many redirects"));
                url = url.resolved(QUrl::fromEncoded(location));
                // A 303, and a 301/302 after a POST, go on as GET without the body, as browsers do.
                if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                    method = "GET";
                    payload.clear();
                }
                continue;
            }
        }
        Response response;
        response.status = status;
        response.body = std::move(body);
        response.finalUrl = url;
        response.contentType = raw->rawHeader("Content-Type");
        for (const auto& pair : raw->rawHeaderPairs()) response.headers.append(pair);
        co_return response;
    }
}

}  // namespace vorel
