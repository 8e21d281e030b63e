#pragma once

#include <QObject>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

namespace vorel {

class BrowserWebView;

// Carries one script result to the coroutine that waits for it.
class ScriptAnswer final : public QObject {
    Q_OBJECT
signals:
    void done(const QVariant& value);
};

// The handlers page-side scripts of the isolated world call through the web channel.
class BrowserHost final : public QObject {
    Q_OBJECT
public:
    explicit BrowserHost(BrowserWebView* view) : QObject(nullptr), m_view(view) {}

    Q_INVOKABLE void imageToCard(const QVariant& url);
    Q_INVOKABLE void downloadData(const QVariant& payload);
    Q_INVOKABLE void scrollEvent(const QVariant& direction);

private:
    BrowserWebView* m_view;
};

// The decision on each navigation: file addresses in the main frame are downloaded instead.
class BrowserWebPage final : public QWebEnginePage {
    Q_OBJECT
public:
    BrowserWebPage(QWebEngineProfile* profile, BrowserWebView* view);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    BrowserWebView* m_view;
};

// Requests the ad blocker refuses never leave the process: they are redirected to the blocked
// scheme when it was registered at start (the page then sees an empty answer, as from a server),
// else refused outright.
class BrowserRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    BrowserRequestInterceptor(bool redirect, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_redirect(redirect) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    bool m_redirect;
};

// Answers every request of the blocked scheme with an empty text/plain body.
class BlockedSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace vorel
