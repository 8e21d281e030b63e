/*
 * Builds, on first use, the web engine profile that LivePages share, and works out whether their
 * scripts may run. The order counts: the preferences naming the refusing proxy are written first,
 * the profile is constructed after that, and then the outcome of the write, the folder the engine
 * really uses and the proxy settings in force are folded into one flag. webRtcClosed() hands that
 * flag out. Requests go through an interceptor that blocks schemes other than about, data and
 * blob.
 */
#include "livepage/web/live_page_profile.h"

#include "core/json.h"
#include "core/ui/shared_gl_context.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

namespace vorel {

namespace {

// Nothing but the page itself and what it makes in memory loads: no web address, no local file.
class OfflineInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (LivePageProfile::allowedScheme(info.requestUrl())) return;
        // Just the scheme and host are logged; the path and query could carry what the page holds.
        logLine(QStringLiteral("LivePage - blocked a request to ") + info.requestUrl().scheme() + QStringLiteral(":") +
                info.requestUrl().host());
        info.block(true);
    }
};

// The engine's own preference file of a profile; what else it keeps there it writes back itself.
bool writeRefusingProxy(const QString& folder) {
    const Json prefs{{"proxy",
                      {{"mode", "fixed_servers"},
                       {"server", LivePageProfile::kRefusingProxy},
                       // Without this, loopback and the local names would go around the proxy.
                       {"bypass_list", "<-loopback>"}}}};
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure
    // midway leaves an earlier preference file whole.
    QSaveFile file(folder + QStringLiteral("/user_prefs.json"));
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(dumpCompact(prefs).toUtf8()) < 0 ||
        !file.commit()) {
        logLine(QStringLiteral("LivePage - could not write the web profile's preferences in ") + folder + QStringLiteral(": ") +
                file.errorString());
        return false;
    }
    return true;
}

// Where the engine keeps a named profile, its preferences among it.
QString folder() {
    // This path is worked out before a profile exists to ask, so shared() later compares it with
    // the folder the engine reports.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/QtWebEngine/") +
           QLatin1String(LivePageProfile::kStorageName);
}

// Starts as false, so webRtcClosed() answers false until shared() has run.
bool& closed() {
    static bool value = false;
    return value;
}

}  // namespace

QWebEngineProfile* LivePageProfile::shared() {
    // The QPointer turns null when the application object deletes the profile, so no dangling
    // pointer is returned.
    static QPointer<QWebEngineProfile> profile;
    if (profile) return profile;
    ensureSharedGlContext();
    const QString where = folder();
    const bool written = writeRefusingProxy(where);
    profile = new QWebEngineProfile(QLatin1String(kStorageName), QCoreApplication::instance());
    const bool inPlace = QDir(profile->persistentStoragePath()) == QDir(where);
    if (!inPlace)
        logLine(QStringLiteral("LivePage - the web profile keeps its preferences in ") + profile->persistentStoragePath() +
                QStringLiteral(", not where they were written"));
    const QStringList engineArguments =
        QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(u' ', Qt::SkipEmptyParts) +
        QCoreApplication::arguments();
    const bool holds = ownProxyHolds(engineArguments, QNetworkProxyFactory::usesSystemConfiguration());
    if (!holds) logLine(QStringLiteral("LivePage - the web engine is given a proxy of its own"));
    // Each condition is needed: with the file unwritten, in another folder or overruled by other
    // proxy settings, the refusing proxy would not apply.
    closed() = written && inPlace && holds;
    if (!closed()) logLine(QStringLiteral("LivePage - pages run without scripts"));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setUrlRequestInterceptor(new OfflineInterceptor(profile));
    return profile;
}

bool LivePageProfile::webRtcClosed() { return closed(); }

bool LivePageProfile::ownProxyHolds(const QStringList& engineArguments, bool systemProxies) {
    if (!systemProxies) return false;
    static const QStringList kProxySwitches{QStringLiteral("--proxy-server"), QStringLiteral("--proxy-pac-url"),
                                            QStringLiteral("--no-proxy-server"), QStringLiteral("--proxy-auto-detect")};
    // A switch counts alone or with a value: "--proxy-server" and "--proxy-server=host:80" match,
    // "--proxy-server-x" does not.
    for (const QString& argument : engineArguments)
        for (const QString& proxySwitch : kProxySwitches)
            if (argument == proxySwitch || argument.startsWith(proxySwitch + u'=')) return false;
    return true;
}

bool LivePageProfile::allowedScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

}  // namespace vorel
