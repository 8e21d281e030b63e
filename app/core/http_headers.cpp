/*
 * Validates one HTTP header's name and value, returning a message for the user or an empty string
 * when both pass, and separately recognises reserved names. The two checks are independent: a
 * reserved name such as "Host" still passes the first.
 */
#include "core/http_headers.h"

#include "core/l10n.h"

#include <QStringList>

namespace vorel {

namespace {
bool isTokenChar(QChar c) {
    const ushort u = c.unicode();
    // Space, control characters and non-ASCII fail here, so "X Id" is refused for its space
    // (0x20).
    if (u >= 0x80 || u <= 0x20 || u == 0x7f) return false;
    static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={}");
    return !separators.contains(c);
}
}  // namespace

QString HttpHeaders::problem(const QString& name, const QString& value) {
    if (name.isEmpty()) return pickText("Header 名称不能为空", "Header name cannot be empty");
    for (QChar c : name)
        if (!isTokenChar(c))
            return pickText("Header 名称 \"%1\" 含有不允许的字符", "Header name \"%1\" contains characters that are not allowed")
                .arg(name);
    // A CR or LF would end the header line early and turn the rest into another header; tabs and
    // non-ASCII text pass.
    for (QChar c : value)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return pickText("Header \"%1\" 的值含有换行或空字符", "The value of header \"%1\" contains a line break or NUL")
                .arg(name);
    return {};
}

bool HttpHeaders::isReserved(const QString& name) {
    static const QStringList reserved{QStringLiteral("host"),       QStringLiteral("connection"),
                                      QStringLiteral("keep-alive"), QStringLiteral("content-length"),
                                      QStringLiteral("transfer-encoding"), QStringLiteral("te"),
                                      QStringLiteral("trailer"),    QStringLiteral("upgrade"),
                                      QStringLiteral("expect")};
    // Header names are case-insensitive, so " Host " matches as "host".
    const QString lower = name.trimmed().toLower();
    return reserved.contains(lower) || lower.startsWith(QLatin1String("proxy-"));
}

}  // namespace vorel
