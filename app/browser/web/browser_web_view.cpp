/*
 * Ties a web engine view to the browser around it and turns what happens in the page into signals
 * of BrowserWebView. Calls from the injected bridge script arrive in BrowserHost, which checks
 * them and emits the view's signals; navigations pass through BrowserWebPage, which holds back
 * addresses of files. Views share one profile, whose interceptor consults the ad blocker and sends
 * refused requests to a scheme that answers with an empty body. That scheme has to be registered
 * before the profile is first made, because browserProfile() decides once, at creation, whether
 * refusals can be redirected.
 */
#include "browser/web/browser_web_view.h"

#include "browser/ad_blocker_service.h"
#include "browser/browser_address.h"
#include "browser/web/browser_schemes.h"
#include "browser/web/browser_web_view_p.h"
#include "core/l10n.h"
#include "core/ui/shared_gl_context.h"
#include "platform/embedded_web_view.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace vorel {

namespace {

// Compared with the estimated decoded size, not with the length of the Base64 text: 104,857,600
// bytes are about 139.8 million characters.
constexpr qint64 kMaxBridgeBytes = 100LL * 1024 * 1024;

// Chromium's network error codes the browser treats apart.
constexpr int kErrConnectionClosed = -100;
constexpr int kErrSslProtocol = -107;
constexpr int kErrSslVersionOrCipher = -113;
constexpr int kErrDisallowedScheme = -301;
constexpr int kErrUnknownScheme = -302;
constexpr int kErrUnsafeRedirect = -311;

bool isFileAddress(const QString& lowerUrl) {
    return lowerUrl.endsWith(QLatin1String(".png")) || lowerUrl.endsWith(QLatin1String(".json"));
}

}  // namespace

void BrowserHost::imageToCard(const QVariant& url) {
    const QUrl address(url.toString());
    const QString scheme = address.scheme().toLower();
    // A picture is fetched again by the image-to-card page: only web addresses go there.
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
    emit m_view->imageToCardRequested(address.toString());
}

// A payload that is not a map converts to an empty one and is dropped without a signal; later
// failures are reported through downloadDataFailed.
void BrowserHost::downloadData(const QVariant& payload) {
    const QVariantMap map = payload.toMap();
    if (map.isEmpty()) return;
    const QByteArray base64 = map.value(QStringLiteral("data")).toString().toLatin1();
    // Four Base64 characters carry three bytes, so 8 characters count as 6. Padding is counted as
    // data, which can put the estimate up to two bytes above the real size. Testing before
    // decoding avoids allocating the decoded copy of an oversized file.
    if (base64.size() / 4 * 3 > kMaxBridgeBytes) {
        emit m_view->downloadDataFailed(
            pickText("文件超过 100 MiB，未保存", "The file is larger than 100 MiB and was not saved"));
        return;
    }
    // The default decoding skips invalid characters and would hand on a damaged file; this option
    // makes it fail instead.
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        emit m_view->downloadDataFailed(pickText("数据不是有效的 Base64", "The data is not valid Base64"));
        return;
    }
    QString name = map.value(QStringLiteral("filename")).toString();
    if (name.isEmpty()) name = QStringLiteral("download");
    QString type = map.value(QStringLiteral("mimeType")).toString();
    if (type.isEmpty()) type = QStringLiteral("application/octet-stream");
    emit m_view->downloadDataReceived(*decoded, name, type);
}

// Words other than the two known directions are dropped, so receivers of scrollDirection need to
// handle only these.
void BrowserHost::scrollEvent(const QVariant& direction) {
    const QString text = direction.toString();
    if (text == QLatin1String("hide") || text == QLatin1String("show")) emit m_view->scrollDirection(text);
}

BrowserWebPage::BrowserWebPage(QWebEngineProfile* profile, BrowserWebView* view)
    : QWebEnginePage(profile, view), m_view(view) {}

// Returning true lets the engine go on. Only main-frame addresses that look like files are held
// back, and a pending bypass lets one of them through.
bool BrowserWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // A followed link has another navigation type, so it is not reported here as an act of the
    // person.
    const bool byPerson = isMainFrame && (type == NavigationTypeTyped || type == NavigationTypeBackForward);
    if (byPerson) emit m_view->personNavigated();
    const QString text = url.toString();
    if (text.isEmpty() || !isMainFrame) return true;
    const QString lower = text.toLower();
    // A blob address exists only inside the page that made it, so it is left to the engine.
    if (lower.startsWith(QLatin1String("blob:"))) return true;
    if (!isFileAddress(lower)) return true;
    if (m_view->takeBypass(url)) return true;
    // The decision cannot wait for the download: hold the navigation back, download, and let the
    // page re-issue it when the download fails.
    QMetaObject::invokeMethod(
        m_view,
        [view = QPointer<BrowserWebView>(m_view), url, byPerson] {
            if (view) emit view->fileNavigationRequested(url, byPerson);
        },
        Qt::QueuedConnection);
    // The queued signal is delivered after this refusal has returned, so a receiver that starts a
    // new load does not re-enter the engine's navigation check.
    return false;
}

void BrowserRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QUrl url = info.requestUrl();
    if (url.scheme() == QLatin1String(EmbeddedWebView::kBlockedScheme)) return;
    if (!AdBlockerService::instance().shouldBlockUrl(url.toString())) return;
    // A navigation of the page itself cannot be redirected to another scheme: it is refused.
    const bool frame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                       info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
    // A refused GET for a script or picture ends as an empty reply rather than a network error. A
    // POST, a frame, or a profile made without the scheme gets a plain block.
    if (m_redirect && !frame && info.requestMethod() == "GET")
        info.redirect(QUrl(QLatin1String(EmbeddedWebView::kBlockedScheme) + QStringLiteral(":empty")));
    else
        info.block(true);
}

void BlockedSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    // The job owns the buffer, which must stay alive while the reply is read and is freed with the
    // job.
    auto* body = new QBuffer(job);
    body->open(QIODevice::ReadOnly);
    job->reply("text/plain;charset=utf-8", body);
}

void registerBrowserSchemes() {
    const QByteArray name(EmbeddedWebView::kBlockedScheme);
    // An unknown name yields a default scheme with an empty name, so equality means it is already
    // registered.
    if (QWebEngineUrlScheme::schemeByName(name).name() == name) return;
    QWebEngineUrlScheme blocked(name);
    blocked.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // These flags let cross-origin requests reach the scheme and keep secure pages from treating
    // the redirect as mixed content.
    blocked.setFlags(QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(blocked);
}

QWebEngineProfile* BrowserWebView::browserProfile() {
    // Shared by the views and owned by the application object; the guarded pointer turns null when
    // the profile is destroyed.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        ensureSharedGlContext();
        profile = new QWebEngineProfile(QStringLiteral("vorel-browser"), QCoreApplication::instance());
        const QByteArray blocked(EmbeddedWebView::kBlockedScheme);
        const bool registered = QWebEngineUrlScheme::schemeByName(blocked).name() == blocked;
        if (registered) profile->installUrlSchemeHandler(blocked, new BlockedSchemeHandler(profile));
        profile->setUrlRequestInterceptor(new BrowserRequestInterceptor(registered, profile));
    }
    return profile;
}

QString BrowserWebView::script(const char* name) {
    QFile file(QStringLiteral(":/browser/scripts/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Browser: packaged script missing:" << name;
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

BrowserWebView::BrowserWebView(QWidget* parent)
    : QWebEngineView(parent), m_channel(new QWebChannel(this)), m_host(new BrowserHost(this)) {
    m_host->setParent(this);
    auto* page = new BrowserWebPage(browserProfile(), this);
    setPage(page);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, true);
    m_channel->registerObject(QStringLiteral("browserHost"), m_host);
    // The channel and the bridge script must use the same script world. In this one, the page's
    // own scripts do not see the channel object.
    page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);

    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString bridge;
    if (channelScript.open(QIODevice::ReadOnly)) bridge = QString::fromUtf8(channelScript.readAll());
    // The channel library comes first in the same source because the bridge builds on it.
    bridge += QLatin1Char('\n') + script("bridge.js");
    QWebEngineScript bootstrap;
    bootstrap.setName(QStringLiteral("vorel-bridge"));
    bootstrap.setSourceCode(bridge);
    bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bootstrap.setWorldId(QWebEngineScript::ApplicationWorld);
    bootstrap.setRunsOnSubFrames(false);
    page->scripts().insert(bootstrap);

    connect(browserProfile(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* request) {
        // The profile is shared, so each view hears the downloads of the others and must pick out
        // its own.
        if (request->page() != this->page()) return;
        const QUrl url = request->url();
        const QString type = request->mimeType();
        // The engine's transfer is dropped; only address and type, read beforehand, go on to the
        // receiver.
        request->cancel();
        emit downloadRequested(url, type);
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
        const int code = info.errorCode();
        qWarning().noquote() << "Browser: load failed:" << info.errorString() << info.url().toString();
        // These failures are only logged; loadFailed is not emitted for them.
        if (code == kErrConnectionClosed || code == kErrSslProtocol || code == kErrSslVersionOrCipher) return;
        // For example, -302 on the social site loads its mobile address instead, while -302
        // elsewhere is reported through loadFailed.
        if ((code == kErrDisallowedScheme || code == kErrUnknownScheme || code == kErrUnsafeRedirect) &&
            info.url().toString().contains(BrowserAddress::socialSiteHost())) {
            load(QUrl(BrowserAddress::socialSiteMobileUrl()));
            return;
        }
        emit loadFailed(info.url(), code, info.errorString());
    });
    // Nothing here accepts the certificate, so the engine's default refusal stands.
    connect(page, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
        qWarning().noquote() << "Browser: certificate refused for" << error.url().host();
    });
}

BrowserWebView::~BrowserWebView() = default;

void BrowserWebView::loadBypassingDownload(const QUrl& url) {
    // Set before load(), since that load leads to acceptNavigationRequest(), which looks for it.
    m_bypass = url;
    load(url);
}

// Matches once: the first navigation to the stored address uses it up, and a second one is held
// back again. Another address leaves it in place.
bool BrowserWebView::takeBypass(const QUrl& url) {
    if (m_bypass.isEmpty() || m_bypass != url) return false;
    m_bypass.clear();
    return true;
}

QCoro::Task<QVariant> BrowserWebView::runScript(QString source) {
    auto answer = std::make_unique<ScriptAnswer>();
    // The script's callback can come after the time-out, when the coroutine has already freed the
    // answer object; the guarded pointer is then null and the late value is dropped.
    QPointer<ScriptAnswer> target(answer.get());
    page()->runJavaScript(source, QWebEngineScript::ApplicationWorld, [target](const QVariant& value) {
        if (target) emit target->done(value);
    });
    // A page that goes away answers nothing; the wait then ends after the time-out.
    const auto value = co_await qCoro(answer.get(), &ScriptAnswer::done, std::chrono::seconds(10));
    // A time-out gives an invalid QVariant, so callers must accept a result without a value.
    co_return value ? *value : QVariant();
}

// Runs among the page's own variables, unlike runScript(), and reports no result.
void BrowserWebView::runMainWorldScript(const QString& source) {
    page()->runJavaScript(source, QWebEngineScript::MainWorld);
}

// A right-click on a picture with an address emits a signal in place of the menu; other clicks get
// the engine's own menu.
void BrowserWebView::contextMenuEvent(QContextMenuEvent* event) {
    // On a desktop the long press of a phone is the right-click.
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (request && request->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage &&
        !request->mediaUrl().isEmpty()) {
        emit imageContextRequested(request->mediaUrl());
        event->accept();
        return;
    }
    QWebEngineView::contextMenuEvent(event);
}

}  // namespace vorel
