#pragma once

#include <QString>

namespace vorel {

// The first `length` characters of a text for a log line or a list row, with "..." when cut.
[[nodiscard]] inline QString previewText(const QString& text, qsizetype length) {
    return text.size() > length ? text.left(length) + QStringLiteral("...") : text;
}

}  // namespace vorel
