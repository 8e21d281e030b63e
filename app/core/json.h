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

inline QString toQ(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// Parses JSON text; nullopt on malformed input instead of throwing.
inline std::optional<Json> parseJson(const QByteArray& text) {
    Json j = Json::parse(text.constBegin(), text.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}
inline std::optional<Json> parseJson(const std::string& text) {
    Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}
inline std::optional<Json> parseJson(const QString& text) { return parseJson(text.toUtf8()); }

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
    if (it->is_string()) return toQ(it->get<std::string>());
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
    return value.is_string() ? toQ(value.get<std::string>()) : dumpCompact(value);
}

// Reads a member that must be text: a string as it is; missing, null or any other type gives an
// empty text.
inline QString jsonString(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? toQ(it->get<std::string>()) : QString();
}

inline QStringList jsonStringList(const Json& arr) {
    QStringList out;
    if (!arr.is_array()) return out;
    for (const auto& v : arr) out << (v.is_string() ? toQ(v.get<std::string>()) : toQ(v.dump()));
    return out;
}

inline Json toJsonArray(const QStringList& list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(toStd(s));
    return a;
}

// How deeply values from outside (imported files, fetched bodies, stored records anyone may have
// edited) may nest. Parsing itself copes with any depth, but printing, copying and comparing a
// value walk it recursively: a hundred thousand brackets would exhaust the stack there.
inline constexpr int kMaxJsonDepth = 256;

// Whether the text opens more than `maxDepth` arrays and objects inside each other (brackets
// inside strings do not count). A plain scan, so it is cheap to run before parsing.
inline bool jsonDeeperThan(const QByteArray& text, int maxDepth = kMaxJsonDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// parseJson for text from outside: nullopt also when it nests deeper than `maxDepth`.
inline std::optional<Json> parseJsonBounded(const QByteArray& text, int maxDepth = kMaxJsonDepth) {
    if (jsonDeeperThan(text, maxDepth)) return std::nullopt;
    return parseJson(text);
}

}  // namespace vorel
