#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vorel {

// Records are string-keyed maps that keep their key order (stored files, exports and prompts
// depend on it) and exact integers. Text inside is UTF-8.
using Json = nlohmann::ordered_json;

// UTF-8 to text. Qt's decoder drops a leading U+FEFF as a byte-order mark; inside stored text it
// is a character somebody wrote, so it is kept (token counts and the search index see the text as
// it was written).
inline QString utf8Text(QByteArrayView bytes) {
    static constexpr char kMark[] = "\xEF\xBB\xBF";
    qsizetype marks = 0;
    while (bytes.size() - 3 * marks >= 3 && bytes.sliced(3 * marks, 3) == QByteArrayView(kMark, 3)) ++marks;
    if (marks == 0) return QString::fromUtf8(bytes);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(bytes.sliced(3 * marks));
}
inline QString toQ(const std::string& s) { return utf8Text(QByteArrayView(s.data(), qsizetype(s.size()))); }
inline std::string toStd(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// How deep arrays and objects may nest in text parseJson accepts. Copying, comparing or dumping a
// value recurses once per level, so a file, download or reply nested 100,000 deep would overflow
// the stack long after it parsed; no record, card or export of ours comes near this.
inline constexpr int kJsonMaxDepth = 512;

// Whether no array or object in the JSON text nests deeper than `maxDepth` (brackets inside strings
// do not count). One pass, no allocation; malformed text is left for the parser to refuse.
inline bool jsonNestingWithin(const char* begin, const char* end, int maxDepth = kJsonMaxDepth) {
    int depth = 0;
    bool inString = false;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Parses JSON text; nullopt on malformed input, and on input nested deeper than `maxDepth`,
// instead of throwing.
inline std::optional<Json> parseJson(const QByteArray& text, int maxDepth = kJsonMaxDepth) {
    if (!jsonNestingWithin(text.constBegin(), text.constEnd(), maxDepth)) return std::nullopt;
    Json j = Json::parse(text.constBegin(), text.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}
inline std::optional<Json> parseJson(const std::string& text, int maxDepth = kJsonMaxDepth) {
    if (!jsonNestingWithin(text.data(), text.data() + text.size(), maxDepth)) return std::nullopt;
    Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}
inline std::optional<Json> parseJson(const QString& text, int maxDepth = kJsonMaxDepth) {
    return parseJson(text.toUtf8(), maxDepth);
}

// Compact text (what the database stores) and 2-space indented text (what exports write).
// Invalid UTF-8 inside a value is replaced rather than thrown on.
inline QString dumpCompact(const Json& j) { return toQ(j.dump(-1, ' ', false, Json::error_handler_t::replace)); }
inline QString dumpIndented(const Json& j, int indent = 2) {
    return toQ(j.dump(indent, ' ', false, Json::error_handler_t::replace));
}

// Reads a member as text whatever its stored type: strings as they are, numbers and booleans in their
// JSON text, null and missing as the fallback.
inline QString jsonText(const Json& obj, const char* key, const QString& fallback = {}) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return fallback;
    // Read in place: a stored text may be megabytes long (a reply, a page).
    if (it->is_string()) return toQ(it->get_ref<const std::string&>());
    return toQ(it->dump());
}

// A member that is present and not null, else null.
inline const Json* jsonMember(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// A value as text: a string as it is, any other value in its compact JSON text.
inline QString jsonAsText(const Json& value) {
    return value.is_string() ? toQ(value.get_ref<const std::string&>()) : dumpCompact(value);
}

// Reads a member that must be text: a string as it is; missing, null or any other type gives an
// empty text.
inline QString jsonString(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? toQ(it->get_ref<const std::string&>()) : QString();
}

inline QStringList jsonStringList(const Json& arr) {
    QStringList out;
    if (!arr.is_array()) return out;
    for (const auto& v : arr) out << (v.is_string() ? toQ(v.get_ref<const std::string&>()) : toQ(v.dump()));
    return out;
}

inline Json toJsonArray(const QStringList& list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(toStd(s));
    return a;
}

}  // namespace vorel
