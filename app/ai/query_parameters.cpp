/*
 * Converts between query text and an ordered list of names and values. parse() splits first and
 * decodes afterwards, so an encoded "&" or "=" stays inside its name or value; build() encodes
 * both sides again. parse() and normalizeRows() add their pairs through put(), which keeps names
 * unique, while build() writes the pairs as given.
 */
#include "ai/query_parameters.h"

#include "ai/api_config.h"

#include <QStringList>

namespace vorel {

namespace {

bool isHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

std::optional<QString> decode(const QString& part, QString* error) {
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (part[i].unicode() > 0x7F) {
            if (error) *error = QStringLiteral("Illegal character in query parameter: ") + part;
            return std::nullopt;
        }
        // Both digits must lie inside the text, so a part ending in "%4" is refused before part[i
        // + 2] could be read past the end.
        if (part[i] == u'%' && (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2]))) {
            if (error) *error = QStringLiteral("Illegal percent encoding in query parameter: ") + part;
            return std::nullopt;
        }
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(part.toLatin1());
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8() replaces invalid bytes instead of failing, so only encoding back reveals them:
    // "%FF" comes back as EF BF BD and is refused.
    if (text.toUtf8() != bytes) {
        if (error) *error = QStringLiteral("Invalid UTF-8 in query parameter: ") + part;
        return std::nullopt;
    }
    return text;
}

void put(QueryParameters::Pairs& pairs, const QString& name, const QString& value) {
    // The search compares decoded names, so "a=1&b=2&%61=3" gives a=3, then b=2.
    for (auto& pair : pairs) {
        if (pair.first == name) {
            pair.second = value;
            return;
        }
    }
    pairs.append({name, value});
}

}  // namespace

std::optional<QueryParameters::Pairs> QueryParameters::parse(const QString& text, QString* error) {
    Pairs pairs;
    if (text.isEmpty()) return pairs;
    for (const QString& piece : text.split(QLatin1Char('&'))) {
        const QStringList parts = piece.split(QLatin1Char('='));
        // "a=" passes with an empty value; "a" and "a=b=c" are skipped before decoding, so a bad
        // escape in them raises no error.
        if (parts.size() != 2) continue;
        const auto name = decode(parts[0], error);
        if (!name) return std::nullopt;
        const auto value = decode(parts[1], error);
        if (!value) return std::nullopt;
        put(pairs, *name, *value);
    }
    return pairs;
}

QString QueryParameters::build(const Pairs& pairs) {
    QStringList out;
    for (const auto& [name, value] : pairs)
        out << ApiConfig::encodeUriComponent(name) + QLatin1Char('=') + ApiConfig::encodeUriComponent(value);
    return out.join(QLatin1Char('&'));
}

QueryParameters::Pairs QueryParameters::normalizeRows(const Pairs& rows) {
    Pairs out;
    for (const auto& [name, value] : rows) {
        if (name.trimmed().isEmpty()) continue;
        // Trimming comes before merging, so " a " and "a" become one row.
        put(out, name.trimmed(), value.trimmed());
    }
    return out;
}

}  // namespace vorel
