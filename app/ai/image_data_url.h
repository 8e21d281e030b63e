#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// A picture given as "data:image/<type>;base64,<data>": its declared MIME type and its base64 text.
struct ImageDataUrl {
    QString mimeType;  // between the first ":" and the first ";", as declared
    QString base64;

    // nullopt for anything that is not a "data:image/" URL made of exactly two comma-separated pieces.
    static std::optional<ImageDataUrl> parse(const QString& url) {
        if (!url.startsWith(QLatin1String("data:image/"))) return std::nullopt;
        const QStringList pieces = url.split(QLatin1Char(','));
        if (pieces.size() != 2) return std::nullopt;
        const int colon = pieces[0].indexOf(QLatin1Char(':'));
        const int semi = pieces[0].indexOf(QLatin1Char(';'));
        ImageDataUrl out;
        out.mimeType = (colon >= 0 && semi > colon) ? pieces[0].mid(colon + 1, semi - colon - 1) : QString();
        out.base64 = pieces[1];
        return out;
    }
};

}  // namespace vorel
