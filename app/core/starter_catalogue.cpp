/*
 * Maps addresses of the starter catalogue's own URL scheme to files in a bundled folder. baseUrl()
 * builds such addresses, isStarterAddress() recognises them by scheme alone, and filePath()
 * resolves one to a real file after checking host, path and links. contentType() then names the
 * type from the file's extension.
 */
#include "core/starter_catalogue.h"

#include "core/bundled_files.h"

#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

const QString kHost = QStringLiteral("catalogue");

QString folder() { return BundledFiles::path(QStringLiteral("catalogue")); }

}  // namespace

bool StarterCatalogue::isAvailable() {
    const QString root = folder();
    // The index must exist for both languages; with one of them missing, the whole catalogue
    // counts as absent.
    return !root.isEmpty() && QFileInfo::exists(root + QStringLiteral("/zh/cards.json")) &&
           QFileInfo::exists(root + QStringLiteral("/en/cards.json"));
}

QString StarterCatalogue::baseUrl(bool chinese) {
    return QLatin1String(kScheme) + QStringLiteral("://") + kHost + (chinese ? QStringLiteral("/zh") : QStringLiteral("/en"));
}

bool StarterCatalogue::isStarterAddress(const QUrl& url) {
    return url.scheme().compare(QLatin1String(kScheme), Qt::CaseInsensitive) == 0;
}

bool StarterCatalogue::isStarterAddress(const QString& address) {
    return address.startsWith(QLatin1String(kScheme) + QLatin1Char(':'), Qt::CaseInsensitive);
}

std::optional<QString> StarterCatalogue::filePath(const QUrl& url) {
    if (!isStarterAddress(url) || url.host() != kHost || url.hasQuery() || url.hasFragment()) return std::nullopt;
    const QString root = folder();
    if (root.isEmpty()) return std::nullopt;
    // Decoded before the path is cleaned, so that an encoded "%2e%2e" is seen as "..".
    const QString relative = url.path(QUrl::FullyDecoded);
    // The cleaned path must stay inside the catalogue; ".." and links out of it name nothing.
    const QString wanted = QDir::cleanPath(root + QLatin1Char('/') + relative);
    // The slash belongs to the prefix: without it a sibling folder whose name merely starts with
    // the root's name would pass. A path of "/en/../../x" cleans to a place beside the root and is
    // refused.
    if (!wanted.startsWith(root + QLatin1Char('/'))) return std::nullopt;
    const QFileInfo info(wanted);
    if (!info.isFile()) return std::nullopt;
    // Resolves symbolic links for the second check. The root must itself be a canonical path, or
    // no file would match it.
    const QString resolved = info.canonicalFilePath();
    if (!resolved.startsWith(root + QLatin1Char('/'))) return std::nullopt;
    return resolved;
}

QByteArray StarterCatalogue::contentType(const QString& filePath) {
    const QString suffix = QFileInfo(filePath).suffix().toLower();
    if (suffix == QLatin1String("json")) return "application/json";
    if (suffix == QLatin1String("png")) return "image/png";
    if (suffix == QLatin1String("webp")) return "image/webp";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return "image/jpeg";
    if (suffix == QLatin1String("txt")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace vorel
