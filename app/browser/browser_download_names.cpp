/*
 * Works out the file name for a download. A name comes from the Content-Disposition text or,
 * failing that, can be suggested from the URL and content type. plainFileName reduces such a name
 * to one visible path component of limited length, and uniquePath then places it in a folder.
 */
#include "browser/browser_download_names.h"

#include "core/file_name_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace vorel {

namespace {

// Strict UTF-8: nullopt for any malformed sequence.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless decoding treats the bytes as complete, so a sequence cut off at the end is an
    // error and not something to wait for.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Shortens from the end until the UTF-8 form fits. When a chop leaves half of a surrogate pair,
// that half goes too: "a" plus a four-byte character, cut to three bytes, gives "a".
QString cutToBytes(const QString& text, int maxBytes) {
    QString cut = text;
    while (cut.toUtf8().size() > maxBytes) {
        cut.chop(1);
        if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    }
    return cut;
}

}  // namespace

std::optional<QString> BrowserDownloadNames::extractFilename(const std::optional<QString>& disposition) {
    if (!disposition) return std::nullopt;
    static const QRegularExpression extended(QStringLiteral("filename\\*=UTF-8'[^']*'([^;]*)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(QStringLiteral("filename=\"([^\"]*)\""),
                                          QRegularExpression::CaseInsensitiveOption);
    const auto ext = extended.match(*disposition);
    const auto pln = plain.match(*disposition);
    QString name;
    bool percentEncoded = false;
    // When both forms are present, the one that stands first in the header wins.
    if (ext.hasMatch() && (!pln.hasMatch() || ext.capturedStart() <= pln.capturedStart())) {
        name = ext.captured(1).trimmed();
        percentEncoded = true;
    } else if (pln.hasMatch()) {
        name = pln.captured(1);
    }
    if (name.isEmpty()) return std::nullopt;
    // A plain name with a "%" is decoded as well. If the bytes are not valid UTF-8, as with "%FF",
    // the name stays as it was.
    if (percentEncoded || name.contains(QLatin1Char('%'))) {
        if (auto decoded = strictUtf8(QByteArray::fromPercentEncoding(name.toUtf8()))) name = *decoded;
    }
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

QString BrowserDownloadNames::suggestFilenameFromUrl(const QString& url, const QString& type) {
    const QUrl parsed(url);
    QString name = QStringLiteral("download");
    if (parsed.isValid()) {
        const QString path = parsed.path(QUrl::FullyDecoded);
        if (!path.isEmpty()) name = path.section(QLatin1Char('/'), -1);
    }
    const QString lower = name.toLower();
    // The type may carry parameters, hence contains. For a path ending in "/" the name is empty
    // here and the result is ".json", which plainFileName turns into "download.json".
    if (type.contains(QLatin1String("application/json")) && !lower.endsWith(QLatin1String(".json")))
        return name + QStringLiteral(".json");
    if (type.contains(QLatin1String("image/png")) && !lower.endsWith(QLatin1String(".png")))
        return name + QStringLiteral(".png");
    return name.isEmpty() ? QStringLiteral("download") : name;
}

QString BrowserDownloadNames::plainFileName(const QString& name) {
    QString last = name;
    // Both separators count, whatever the platform: "a/b\c.txt" gives "c.txt".
    const qsizetype cut = std::max(last.lastIndexOf(QLatin1Char('/')), last.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) last = last.mid(cut + 1);
    QString clean;
    clean.reserve(last.size());
    for (const QChar c : last)
        if (c.category() != QChar::Other_Control && c != QChar(0x7f)) clean.append(c);
    // Leading dots would hide the file (or name the folder itself): a name that is only an
    // extension (".json" for an address ending in "/") keeps it behind "download".
    clean = clean.trimmed();
    if (clean.startsWith(QLatin1Char('.'))) {
        while (clean.startsWith(QLatin1Char('.'))) clean.remove(0, 1);
        // Dropping the dots can bare a blank. A name of dots alone ends up empty and becomes
        // "download" at the end.
        clean = clean.trimmed();
        if (!clean.isEmpty()) clean = QStringLiteral("download.") + clean;
    }
    // The limit is in UTF-8 bytes, not characters. The stem is cut and the extension kept, so the
    // file type survives; a suffix over 16 characters is treated as part of the stem.
    if (clean.toUtf8().size() > kMaxNameBytes) {
        const QString suffix = QFileInfo(clean).suffix();
        const QString extension = suffix.isEmpty() || suffix.size() > 16 ? QString() : QLatin1Char('.') + suffix;
        const QString stem = extension.isEmpty() ? clean : clean.left(clean.size() - extension.size());
        clean = cutToBytes(stem, kMaxNameBytes - int(extension.toUtf8().size())) + extension;
    }
    return clean.isEmpty() ? QStringLiteral("download") : clean;
}

QString BrowserDownloadNames::uniquePath(const QString& folder, const QString& name) {
    return FileNameUtils::uniquePath(folder, name);
}

}  // namespace vorel
