#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QVariant>
#include <QWebEngineView>

class QWebEngineProfile;
class QWebChannel;

namespace vorel {

class BrowserHost;

// The browser's web view. Our scripts run in an isolated world that page scripts cannot see; the
// host's handlers ("imageToCard", "downloadData", "scrollEvent") are bound to that world only.
// Navigations to ".png" and ".json" addresses become downloads; requests the ad blocker refuses
// are blocked before any network access; a right-click on a picture offers it as a card.
class VOREL_EXPORT BrowserWebView final : public QWebEngineView {
    Q_OBJECT
public:
    // The browser's own profile (named, so its cookies and cache stay apart from LivePages'),
    // with the ad blocker's request filter. Made on first use; lives as long as the application.
    [[nodiscard]] static QWebEngineProfile* browserProfile();

    explicit BrowserWebView(QWidget* parent = nullptr);
    ~BrowserWebView() override;

    // Lets the next main-frame navigation to `url` through although it names a file, and loads it.
    void loadBypassingDownload(const QUrl& url);
    // Runs `script` in the isolated world; its result (invalid when the view is gone).
    [[nodiscard]] QCoro::Task<QVariant> runScript(QString script);
    // Runs `script` in the page's own world.
    void runMainWorldScript(const QString& script);

    // The packaged scripts.
    [[nodiscard]] static QString script(const char* name);

signals:
    void imageToCardRequested(const QString& url);
    void downloadDataReceived(const QByteArray& data, const QString& filename, const QString& mimeType);
    void downloadDataFailed(const QString& error);
    void scrollDirection(const QString& direction);
    // A main-frame navigation to a file address was held back to be downloaded; `byPerson` when the
    // person started it (an address typed or loaded, back or forward) rather than the page.
    void fileNavigationRequested(const QUrl& url, bool byPerson);
    // The web view was asked to download something (the request itself is cancelled).
    void downloadRequested(const QUrl& url, const QString& mimeType);
    void imageContextRequested(const QUrl& imageUrl);
    // A load failed with an error the page does not recover from; for the log.
    void loadFailed(const QUrl& url, int errorCode, const QString& description);
    // The person started a navigation of the page (an address typed or loaded, back or forward), as
    // opposed to the page's own scripts and links.
    void personNavigated();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class BrowserWebPage;
    friend class BrowserHost;
    bool takeBypass(const QUrl& url);

    QWebChannel* m_channel;
    BrowserHost* m_host;
    QUrl m_bypass;
};

}  // namespace vorel
