#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QWebEngineCookieStore;

namespace vorel {

// Fetches again what the browser was asked to download, as the person's browser would: with the
// cookies the web view holds (a jar that mirrors its cookie store, so each request and each
// redirect carries only its own host's cookies), the page as Referer and the mode's user agent.
// The body is streamed to a private temporary file and kept only for a 200 answer within the cap.
class VOREL_EXPORT BrowserDownloader final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 100LL * 1024 * 1024;

    // `cookies` may be null (no cookies sent); `temporaryFolder` holds the partial bodies.
    BrowserDownloader(QWebEngineCookieStore* cookies, QString temporaryFolder, QObject* parent = nullptr);
    ~BrowserDownloader() override;

    struct Result {
        QByteArray body;
        QString contentType;
        QString disposition;  // Content-Disposition, "" when absent
    };
    // Throws std::runtime_error with the message for the person: "Cannot get data from URL:
    // <status>" for any answer but 200, or the network failure, or the size cap.
    [[nodiscard]] QCoro::Task<Result> fetch(QUrl url, QString referer, QString userAgent);

    [[nodiscard]] QNetworkAccessManager& network() const { return *m_network; }

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    QString m_temporaryFolder;
};

}  // namespace vorel
