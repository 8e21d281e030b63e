/*
 * Turns the loosely typed display keys of a chat record into colours, opacities and fonts for the
 * two sides of a chat. fromRecord parses the record once and fills the hashes; the getters then
 * look keys up, mostly built from side() plus a suffix, and fall back to built-in values. Keys
 * stay plain strings throughout, so one has to be spelled the same in the tables below and in the
 * getters. markdownStyle gathers the results for one side.
 */
#include "chat/ui/views/bubble_display_settings.h"

#include "chat/chat_switches.h"

#include "core/ui/app_theme.h"

namespace vorel {

namespace {
const char* const kColorKeys[] = {"user_bubble_color",
                                  "role_bubble_color",
                                  "user_text_color",
                                  "role_text_color",
                                  "user_italic_text_color",
                                  "user_bold_text_color",
                                  "role_italic_text_color",
                                  "role_bold_text_color",
                                  "user_blockquote_background_color",
                                  "role_blockquote_background_color",
                                  "user_nickname_background_color",
                                  "role_nickname_background_color"};
const char* const kNumberKeys[] = {"user_bubble_opacity", "role_bubble_opacity", "user_text_opacity",
                                   "role_text_opacity"};
const char* const kFontKeys[] = {"user_normal_text_font", "user_italic_text_font", "user_bold_text_font",
                                 "role_normal_text_font", "role_italic_text_font", "role_bold_text_font"};

// Accepts a JSON number or a string that is a number as a whole: "0.5" gives 0.5, while "14px", an
// empty string, null and booleans give nothing, which callers treat like a missing key.
std::optional<double> numberOf(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        bool ok = false;
        const double d = toQ(v.get<std::string>()).toDouble(&ok);
        if (ok) return d;
    }
    return std::nullopt;
}
QString side(bool isUser) { return isUser ? QStringLiteral("user") : QStringLiteral("role"); }
}  // namespace

const std::vector<const char*>& BubbleDisplaySettings::colorKeys() {
    static const std::vector<const char*> keys(std::begin(kColorKeys), std::end(kColorKeys));
    return keys;
}

BubbleDisplaySettings BubbleDisplaySettings::fromRecord(const Json& r) {
    BubbleDisplaySettings s;
    if (!r.is_object()) return s;
    for (const char* key : kColorKeys) {
        auto it = r.find(key);
        if (it != r.end()) {
            // The number is a 32-bit ARGB value. Going through qint64 to quint32 keeps the low 32
            // bits, so 4278190080 (0xFF000000) and its signed form -16777216 both give opaque
            // black; converting a negative double straight to quint32 would be undefined.
            if (auto n = numberOf(*it))
                s.m_colors.insert(QString::fromLatin1(key), QColor::fromRgba(QRgb(quint32(qint64(*n)))));
        }
        // The flag is recorded whether or not the colour was readable. custom() demands both, so a
        // flag without a colour ends in the built-in default.
        const std::string flag = std::string("use_custom_") + key;
        if (isOn(r, ChatSwitch{flag.c_str(), false, SwitchForm::booleanOrText}))
            s.m_customFlags.insert(QString::fromLatin1(key));
    }
    for (const char* key : kNumberKeys) {
        auto it = r.find(key);
        if (it != r.end())
            if (auto n = numberOf(*it)) s.m_numbers.insert(QString::fromLatin1(key), *n);
    }
    for (const char* key : kFontKeys) {
        auto it = r.find(key);
        if (it != r.end() && it->is_string()) s.m_fonts.insert(QString::fromLatin1(key), toQ(it->get<std::string>()));
    }
    if (auto it = r.find("font_size"); it != r.end()) s.m_fontSize = numberOf(*it);
    return s;
}

std::optional<QColor> BubbleDisplaySettings::custom(const QString& key) const {
    if (!m_customFlags.contains(key)) return std::nullopt;
    auto it = m_colors.constFind(key);
    if (it == m_colors.constEnd()) return std::nullopt;
    return *it;
}

std::optional<double> BubbleDisplaySettings::number(const QString& key) const {
    auto it = m_numbers.constFind(key);
    return it == m_numbers.constEnd() ? std::nullopt : std::optional<double>(*it);
}

QColor BubbleDisplaySettings::bubbleColor(bool isUser) const {
    const double opacity = number(side(isUser) + QStringLiteral("_bubble_opacity")).value_or(isUser ? 0.6 : 0.8);
    // A stored 0x80FF0000 has alpha 128 and is returned untouched, so the opacity number has no
    // effect on it; 0xFFFF0000 with an opacity of 0.5 goes through withAlpha with 0.5.
    if (auto c = custom(side(isUser) + QStringLiteral("_bubble_color")))
        return c->alpha() < 255 ? *c : AppTheme::withAlpha(*c, opacity);
    if (isUser) return AppTheme::withAlpha(Qt::black, opacity);
    return AppTheme::withAlpha(AppTheme::scheme().primaryContainer, opacity);
}

QColor BubbleDisplaySettings::textColor(bool isUser) const {
    // Unlike bubbleColor, this applies the opacity number even to a colour with its own alpha.
    // Without a custom colour the number is not used and the text is plain white.
    if (auto c = custom(side(isUser) + QStringLiteral("_text_color")))
        return AppTheme::withAlpha(*c, number(side(isUser) + QStringLiteral("_text_opacity")).value_or(1.0));
    return Qt::white;
}

QColor BubbleDisplaySettings::nameTagColor(bool isUser) const {
    if (auto c = custom(side(isUser) + QStringLiteral("_nickname_background_color")))
        return c->alpha() < 255 ? *c : AppTheme::withAlpha(*c, 0.8);
    return isUser ? AppTheme::withAlpha(Qt::black, 0.8) : AppTheme::scheme().onPrimary;
}

MarkdownStyle BubbleDisplaySettings::markdownStyle(bool isUser, std::optional<double> size) const {
    const QString s = side(isUser);
    MarkdownStyle m;
    // A size passed in wins over the record's font_size; with neither, the field stays empty.
    m.fontSize = size ? size : m_fontSize;
    m.textColor = textColor(isUser);
    // These three stay empty when the flag is off or the colour is missing, whereas textColor is
    // set in either case.
    m.italicTextColor = custom(s + QStringLiteral("_italic_text_color"));
    m.boldTextColor = custom(s + QStringLiteral("_bold_text_color"));
    m.blockquoteBackgroundColor = custom(s + QStringLiteral("_blockquote_background_color"));
    m.normalTextFont = font(s + QStringLiteral("_normal_text_font"));
    m.italicTextFont = font(s + QStringLiteral("_italic_text_font"));
    m.boldTextFont = font(s + QStringLiteral("_bold_text_font"));
    m.webPicturesOnClick = !isUser;
    return m;
}

}  // namespace vorel
