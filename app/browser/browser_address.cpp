/*
 * Turns typed text into the address to open, and supplies the browser's user agents, social site
 * addresses and visit time format.
 */
#include "browser/browser_address.h"

#include <QDateTime>
#include <QUrl>

namespace vorel {

namespace {

constexpr const char* kSearchBase = "https://www.bing.com/search?q=";

}  // namespace

QString BrowserAddress::formatUrl(const QString& input) {
    if (input.isEmpty()) return {};
    if (input.contains(QLatin1Char('.')) && !input.contains(QLatin1Char(' '))) {
        if (input.startsWith(QLatin1String("http://")) || input.startsWith(QLatin1String("https://"))) return input;
        return QStringLiteral("https://") + input;
    }
    return searchUrl(input);
}

QString BrowserAddress::searchUrl(const QString& text) {
    // The characters a URI component keeps as they are: letters, digits and -_.!~*'()
    return QLatin1String(kSearchBase) + QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

QString BrowserAddress::desktopUserAgent() {
    return QStringLiteral(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
        "Safari/537.36");
}

QString BrowserAddress::mobileUserAgent() {
    return QStringLiteral(
        "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/17.0 Mobile/15E148 Safari/604.1 Weibo/10.21.0");
}

QString BrowserAddress::socialSiteHost() { return QStringLiteral("weibo.com"); }

QString BrowserAddress::socialSiteMobileUrl() { return QStringLiteral("https://m.weibo.cn/"); }

QString BrowserAddress::shortVisitTime(qint64 epochMs) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(epochMs);
    // Single letters add no leading zeros to month, day and hour; only the minutes are padded to
    // two digits.
    return at.toString(QStringLiteral("M/d H:mm"));
}

}  // namespace vorel
