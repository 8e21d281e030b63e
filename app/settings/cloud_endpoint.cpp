/*
 * Holds the address and header rules that requests to the cloud service share. baseUrlProblem
 * returns a message for the user, or an empty string for an address it accepts, and join builds
 * the request address from a base and parts that are already encoded, which pathSegment can
 * supply. The functions keep no state and open no connection.
 */
#include "settings/cloud_endpoint.h"

#include "core/l10n.h"

#include <QHostAddress>

namespace vorel {

QString CloudEndpoint::baseUrlProblem(const QString& baseUrl) {
    const QUrl url(baseUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http"))
        return pickText("云服务地址无效：需要以 https:// 开头的完整地址",
                        "Invalid cloud server address: a full address starting with https:// is needed");
    if (url.hasQuery() || url.hasFragment())
        return pickText("云服务地址不能包含查询参数或片段（? 或 #）",
                        "The cloud server address cannot contain a query or a fragment (? or #)");
    // Runs after the scheme check, so only http and https get this far.
    if (scheme == "http" && !isLoopbackHost(url.host()))
        return pickText(
            "云服务地址必须使用 https：http 只允许用于本机地址（localhost、127.0.0.1），否则 CloudKey 会以明文传输",
            "The cloud server address must use https: plain http is allowed only for this computer "
            "(localhost, 127.0.0.1), otherwise the CloudKey would travel unencrypted");
    return {};
}

bool CloudEndpoint::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::optional<QString> CloudEndpoint::pathSegment(const QString& value) {
    // Percent-encoding leaves dots alone, so these two would act as path steps instead of names. A
    // slash needs no such check: "a/b" becomes "a%2Fb".
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..")) return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl CloudEndpoint::join(const QString& baseUrl, const QString& encodedPath, const QString& encodedQuery) {
    // The base in its encoded form (an internationalised host or a space in the prefix encoded
    // once), then the already encoded path and query appended byte for byte.
    QByteArray text = QUrl(baseUrl.trimmed()).toEncoded();
    while (text.endsWith('/')) text.chop(1);
    // The path has to bring its own leading slash, as the base has just lost its trailing ones: a
    // base ending in "/v1//" and "/api/me" give "/v1/api/me".
    text += encodedPath.toLatin1();
    if (!encodedQuery.isEmpty()) text += '?' + encodedQuery.toLatin1();
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

bool CloudEndpoint::fitsInHeader(const QString& value) {
    for (QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

QString CloudEndpoint::forLog(const QString& baseUrl) {
    const QUrl url(baseUrl.trimmed());
    if (!url.isValid() || url.userInfo().isEmpty()) return baseUrl;
    return url.toString(QUrl::RemoveUserInfo);
}

}  // namespace vorel
