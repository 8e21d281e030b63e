/*
 * Downloads one address at a time into a temporary file and hands back the body with its type and
 * disposition. The constructor gives the network manager a cookie jar fed by the web view's store,
 * and fetch then runs a loop with one request per hop. Each hop empties the file, streams the
 * answer into it, and ends in a redirect, an exception or the result. Handlers connected to the
 * reply only set flags and abort; the coroutine turns those flags into messages after the reply
 * has finished.
 */
#include "browser/web/browser_downloader.h"

#include "core/l10n.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>
#include <QWebEngineCookieStore>
#include <stdexcept>

namespace vorel {

namespace {

// The web view's cookies, kept current through the store's notices.
class MirroredCookieJar final : public QNetworkCookieJar {
public:
    MirroredCookieJar(QWebEngineCookieStore* store, QObject* parent) : QNetworkCookieJar(parent) {
        if (!store) return;
        // Both handlers are connected before loadAllCookies, which reports the cookies already in
        // the store through cookieAdded; the other way round, some could be missed.
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, this,
                         [this](const QNetworkCookie& cookie) { insertCookie(cookie); });
        QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, this,
                         [this](const QNetworkCookie& cookie) { deleteCookie(cookie); });
        store->loadAllCookies();
    }

    // The jar only sends: what a download answer sets does not reach the web view's store.
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Hops count from 0, so redirects met at hops 0 to 9 are followed and one met at hop 10 is
// refused: at most ten redirects and eleven requests.
constexpr int kMaxRedirects = 10;

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

}  // namespace

BrowserDownloader::BrowserDownloader(QWebEngineCookieStore* cookies, QString temporaryFolder, QObject* parent)
    : QObject(parent), m_network(std::make_unique<QNetworkAccessManager>()),
      m_temporaryFolder(std::move(temporaryFolder)) {
    m_network->setCookieJar(new MirroredCookieJar(cookies, m_network.get()));
}

BrowserDownloader::~BrowserDownloader() = default;

QCoro::Task<BrowserDownloader::Result> BrowserDownloader::fetch(QUrl url, QString referer, QString userAgent) {
    QTemporaryFile body(m_temporaryFolder + QStringLiteral("/download-XXXXXX.part"));
    if (!body.open()) throw failure(pickText("无法写入临时文件", "The temporary file cannot be written"));

    // Redirects are followed here, one request per hop: the network layer would carry the first
    // host's Cookie header on to the next host.
    for (int hop = 0;; ++hop) {
        // Checked inside the loop, so a redirect target must be http or https just like the first
        // address.
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw failure(pickText("只能下载 http(s) 地址", "Only http(s) addresses can be downloaded"));
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Referer", referer.toUtf8());
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);

        std::unique_ptr<QNetworkReply> reply(m_network->get(request));
        QNetworkReply* raw = reply.get();
        bool tooLarge = false;
        bool writeFailed = false;
        // Drops what an earlier hop wrote, so the body of a redirect answer never ends up in front
        // of the file.
        body.resize(0);
        body.seek(0);
        // Tests the size before writing, so the file never grows past the cap. abort() finishes
        // the reply, which lets the wait below end.
        auto drain = [&] {
            const QByteArray piece = raw->readAll();
            if (body.size() + piece.size() > kMaxBytes) {
                tooLarge = true;
                raw->abort();
                return;
            }
            if (body.write(piece) != piece.size()) {
                writeFailed = true;
                raw->abort();
            }
        };
        QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
        // A declared length over the cap stops the transfer early. Without the header the value is
        // 0, and drain does the counting alone.
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [&] {
            if (raw->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxBytes) {
                tooLarge = true;
                raw->abort();
            }
        });
        // A reply that has already finished does not signal again, so waiting for it would never
        // end.
        if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
        if (!tooLarge && !writeFailed && raw->error() == QNetworkReply::NoError) drain();

        // The flags come before the network error, since abort() also sets one and its text would
        // hide the real reason.
        if (tooLarge)
            throw failure(pickText("文件超过 100 MiB，未保存", "The file is larger than 100 MiB and was not saved"));
        if (writeFailed) throw failure(pickText("无法写入临时文件", "The temporary file cannot be written"));
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl target = raw->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (status >= 300 && status < 400 && target.isValid()) {
            const QUrl next = url.resolved(target);
            if (hop >= kMaxRedirects) throw failure(pickText("重定向次数过多", "Too many redirects"));
            // An https download never continues over plain http.
            if (scheme == QLatin1String("https") && next.scheme().toLower() == QLatin1String("http"))
                throw failure(pickText("拒绝从 https 重定向到 http", "A redirect from https to http was refused"));
            url = next;
            continue;
        }
        // Status 0 means no HTTP answer came, so the network's own text is used. A 404 also sets
        // an error, but it has a status and gets the message with the number.
        if (status == 0 && raw->error() != QNetworkReply::NoError) throw failure(raw->errorString());
        if (status != 200)
            throw failure(QStringLiteral("Exception: ") +
                          pickText("无法从URL获取数据: ", "Cannot get data from URL: ") + QString::number(status));
        Result result;
        body.seek(0);
        result.body = body.readAll();
        result.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toString();
        result.disposition = QString::fromUtf8(raw->rawHeader("Content-Disposition"));
        co_return result;
    }
}

}  // namespace vorel
