#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Picks the part of a character's reply that is read aloud, by the role's "speech_content_filter":
// "outside_brackets" (default: everything but bracketed asides), "inside_half_quotes" or its alias
// "inside_quotes", "inside_full_quotes", "inside_corner_brackets", "inside_zero_width_spaces".
// Status bars, LivePage blocks, thinking and marked details blocks are never spoken; pictographs
// are dropped. The result is not trimmed and may be empty.
class VOREL_EXPORT RoleTalkFilter final {
public:
    RoleTalkFilter() = delete;
    [[nodiscard]] static QString filterByType(const QString& text, const QString& type);
    [[nodiscard]] static QString filter(const QString& text, const Json& roleConfig);
};

}  // namespace vorel
