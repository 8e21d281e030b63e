#pragma once

#include "platform/vorel_export.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace vorel {

// The extra-parameter texts of an API configuration ("max_tokens=4096&top_p=0.9") as the row
// editor reads and writes them: an ordered list of decoded names and values.
class VOREL_EXPORT QueryParameters {
public:
    using Pairs = QList<std::pair<QString, QString>>;
    QueryParameters() = delete;

    // Pieces that are not exactly "name=value" are skipped; a repeated name takes the later value at
    // the earlier position; "+" stays "+". Nothing, with the reason in `error`, when a piece holds a
    // non-ASCII character or a "%" without two hexadecimal digits.
    [[nodiscard]] static std::optional<Pairs> parse(const QString& text, QString* error = nullptr);
    // Names and values percent-encoded as URI components, joined by "&".
    [[nodiscard]] static QString build(const Pairs& pairs);
    // The rows the dialog confirms: trimmed, nameless rows dropped, repeated names merged.
    [[nodiscard]] static Pairs normalizeRows(const Pairs& rows);
};

}  // namespace vorel
