#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <vector>

namespace vorel {

// Finds JSON values embedded in free text (a model's chatty reply around the object it was asked for).
class VOREL_EXPORT JsonExtractor final {
public:
    JsonExtractor() = delete;

    // Every decodable object or array in text order. A value nested in a found value is not reported
    // again; a candidate that does not decode is skipped one character at a time, so values inside a
    // broken outer value are still found.
    [[nodiscard]] static std::vector<Json> extractJson(const QString& text);
    // The first of them, or null when there is none.
    [[nodiscard]] static Json extractFirstJson(const QString& text);
    // Index of the bracket that closes the "{" or "[" at `start`, skipping strings; -1 when none.
    [[nodiscard]] static qsizetype findBalancedEnd(QStringView text, qsizetype start);
};

}  // namespace vorel
