/*
 * Keeps one table of display keys with their built-in values and uses it to turn stored JSON of
 * uncertain shape into a complete settings object with the right kinds. The defaults, the lookup
 * and the key list of fromRecord() are all drawn from members(). A stored value passes through
 * memberOr() and coerce(), which keep it when it fits the kind of the built-in value and otherwise
 * fall back to that value.
 */
#include "chat/display_settings.h"

namespace vorel {

namespace {

// The built-in value decides the kind of the result: a stored 16 for font_size comes back as 16.0,
// and a stored string there gives the built-in 16.0.
Json coerce(const Json& value, const Json& builtIn) {
    if (builtIn.is_number_float()) {
        if (value.is_number()) return Json(value.get<double>());
        return builtIn;
    }
    if (builtIn.is_number_integer()) {
        if (value.is_number_unsigned()) return Json(qint64(value.get<std::uint64_t>()));
        if (value.is_number_integer()) return Json(value.get<qint64>());
        if (value.is_number_float()) {
            const double d = value.get<double>();
            // The range test comes before the cast, because converting a double that qint64 cannot
            // hold is undefined. 4278190080.0 becomes the integer 4278190080, while 1.5, -1.0 and
            // NaN give the built-in value.
            if (d >= 0 && d <= double(DisplaySettings::kWhite) && d == double(qint64(d))) return Json(qint64(d));
        }
        return builtIn;
    }
    if (builtIn.is_boolean()) return value.is_boolean() ? value : builtIn;
    if (builtIn.is_string()) return value.is_string() ? value : builtIn;
    return builtIn;
}

}  // namespace

const std::vector<std::pair<std::string, Json>>& DisplaySettings::members() {
    static const std::vector<std::pair<std::string, Json>> list = [] {
        std::vector<std::pair<std::string, Json>> m;
        auto add = [&m](const char* key, Json value) { m.emplace_back(key, std::move(value)); };
        // The literal sets the key's kind for coerce(): 50.0 makes a float member, where 50 would
        // make an integer one.
        add("chat_display_ratio", 50.0);
        add("background_opacity", 1.0);
        add("concise_input_mode", false);
        add("auto_launch_livepage", false);
        add("focus_input_after_send", true);
        add("show_role_avatar", false);
        add("show_mask_avatar", true);
        add("show_role_name", true);
        add("show_status_bar", true);
        add("font_size", 16.0);
        add("user_bubble_color", kBlack);
        add("user_bubble_opacity", 0.8);
        add("role_bubble_color", kBlue);
        add("role_bubble_opacity", 0.8);
        add("use_custom_user_bubble_color", false);
        add("use_custom_role_bubble_color", false);
        add("user_text_color", kWhite);
        add("role_text_color", kWhite);
        add("use_custom_user_text_color", false);
        add("use_custom_role_text_color", false);
        add("user_italic_text_color", kWhite);
        add("user_bold_text_color", kWhite);
        add("use_custom_user_italic_text_color", false);
        add("use_custom_user_bold_text_color", false);
        add("role_italic_text_color", kWhite);
        add("role_bold_text_color", kWhite);
        add("use_custom_role_italic_text_color", false);
        add("use_custom_role_bold_text_color", false);
        add("user_blockquote_background_color", kBlack);
        add("role_blockquote_background_color", kBlack);
        add("use_custom_user_blockquote_background_color", false);
        add("use_custom_role_blockquote_background_color", false);
        add("user_nickname_background_color", kBlack);
        add("role_nickname_background_color", kBlack);
        add("use_custom_user_nickname_background_color", false);
        add("use_custom_role_nickname_background_color", false);
        add("allow_new_topic", false);
        // Adds twelve keys, for each speaker the three fonts and then their switches:
        // user_normal_text_font comes before use_custom_user_normal_text_font.
        for (const char* who : {"user", "role"}) {
            for (const char* style : {"normal", "italic", "bold"})
                add((std::string(who) + "_" + style + "_text_font").c_str(), "Default");
            for (const char* style : {"normal", "italic", "bold"})
                add((std::string("use_custom_") + who + "_" + style + "_text_font").c_str(), false);
        }
        return m;
    }();
    return list;
}

Json DisplaySettings::builtInDefaults() {
    Json out = Json::object();
    for (const auto& [key, value] : members()) out[key] = value;
    return out;
}

Json DisplaySettings::builtInValue(const std::string& key) {
    if (key == "user_text_opacity" || key == "role_text_opacity") return 1.0;
    for (const auto& [k, value] : members())
        if (k == key) return value;
    // An unknown key gives null, and coerce() then answers null whatever is stored under it.
    return Json();
}

Json DisplaySettings::memberOr(const std::optional<Json>& stored, const std::string& key) {
    const Json builtIn = builtInValue(key);
    if (!stored || !stored->is_object()) return builtIn;
    const auto it = stored->find(key);
    // A stored null counts as a missing key.
    if (it == stored->end() || it->is_null()) return builtIn;
    return coerce(*it, builtIn);
}

Json DisplaySettings::fromRecord(const Json& source) {
    Json out = Json::object();
    // Copied once into the optional memberOr() takes, not once per key. A source that is no object
    // yields built-in values throughout.
    const std::optional<Json> stored = source;
    for (const auto& [key, value] : members()) out[key] = memberOr(stored, key);
    return out;
}

}  // namespace vorel
