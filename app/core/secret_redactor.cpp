/*
 * Masks credentials by running four patterns in turn over a copy of the text. The first three keep
 * the label in front of the value as group 1, so "?key=abc&x=1" becomes "?key=***&x=1".
 */
#include "core/secret_redactor.h"

#include <QRegularExpression>

namespace vorel {

QString SecretRedactor::redact(const QString& text) {
    static const QRegularExpression queryValue(
        QStringLiteral(
            R"(([?&](?:key|api[_-]?key|apikey|access[_-]?key|access[_-]?token|client[_-]?id|token|secret|password)=)[^&#\s"']+)"),
        QRegularExpression::CaseInsensitiveOption);
    // The scheme word is matched outside group 1 and goes with the value: "Authorization: Bearer
    // abc" becomes "Authorization: ***".
    static const QRegularExpression headerValue(
        QStringLiteral(
            R"(((?:x-api-key|x-goog-api-key|api-key|authorization)["']?\s*[:=]\s*["']?)(?:bearer\s+|basic\s+|client-id\s+)?[^\s"',}]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"((\bbearer\s+)[A-Za-z0-9._~+/=\-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // This pattern is case-sensitive and needs six characters after the dash.
    static const QRegularExpression skKey(QStringLiteral(R"(\bsk-[A-Za-z0-9_\-]{6,})"));
    QString out = text;
    out.replace(queryValue, QStringLiteral("\\1***"));
    out.replace(headerValue, QStringLiteral("\\1***"));
    out.replace(bearer, QStringLiteral("\\1***"));
    out.replace(skKey, QStringLiteral("sk-***"));
    return out;
}

}  // namespace vorel
