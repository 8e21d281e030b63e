#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <optional>
#include <utility>
#include <vector>

namespace vorel {

// The stored default appearance of new conversations: 49 display keys of the chat record in one
// JSON object under the preference "default_display_settings". Values keep the chat record's
// kinds: floats written with a fraction, colours as 32-bit ARGB integers, booleans, font names.
class VOREL_EXPORT DisplaySettings {
public:
    DisplaySettings() = delete;

    static constexpr qint64 kBlack = 0xFF000000LL;  // 4278190080
    static constexpr qint64 kWhite = 0xFFFFFFFFLL;  // 4294967295
    static constexpr qint64 kBlue = 0xFF2196F3LL;   // 4280391411

    // The 49 members in their stored order, each with its built-in value.
    [[nodiscard]] static const std::vector<std::pair<std::string, Json>>& members();
    // All 49 members with their built-in values, in order.
    [[nodiscard]] static Json builtInDefaults();
    // The built-in value of a display key (also the two text opacities, which are not members).
    [[nodiscard]] static Json builtInValue(const std::string& key);
    // The member of a stored default when it is present and of the built-in value's kind (an
    // integral number for a float member is taken as that float), else the built-in value.
    [[nodiscard]] static Json memberOr(const std::optional<Json>& stored, const std::string& key);
    // Keeps the 49 members of `source` (a chat record or a default), in order, each of its kind.
    [[nodiscard]] static Json fromRecord(const Json& source);
};

}  // namespace vorel
