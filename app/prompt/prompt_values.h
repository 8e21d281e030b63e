#pragma once

#include "core/json.h"
#include "prompt/json_text.h"

#include <QString>
#include <initializer_list>
#include <utility>
#include <variant>
#include <vector>

namespace vorel {

// An insertion-ordered map from text to V. Setting a key that is already present replaces its value
// and keeps its first position: callers rely on that order (it is the order placeholders are
// replaced in). Small maps only; lookups are linear.
template <class V>
class OrderedMap {
public:
    using Entry = std::pair<QString, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const auto& e : entries) set(e.first, e.second);
    }

    void set(const QString& key, V value) {
        for (auto& e : m_entries) {
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        }
        m_entries.emplace_back(key, std::move(value));
    }

    [[nodiscard]] const V* find(const QString& key) const {
        for (const auto& e : m_entries)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    [[nodiscard]] bool contains(const QString& key) const { return find(key) != nullptr; }
    [[nodiscard]] qsizetype size() const { return qsizetype(m_entries.size()); }
    [[nodiscard]] bool isEmpty() const { return m_entries.empty(); }

    [[nodiscard]] auto begin() const { return m_entries.begin(); }
    [[nodiscard]] auto end() const { return m_entries.end(); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.m_entries == b.m_entries; }

private:
    std::vector<Entry> m_entries;
};

using TextMap = OrderedMap<QString>;

// One value of a conditional template's variable map: null (absent), a text, a boolean or an integer.
class PromptValue {
public:
    PromptValue() = default;
    PromptValue(std::nullptr_t) {}
    PromptValue(const QString& text) : m_value(text) {}
    PromptValue(const char* text) : m_value(QString::fromUtf8(text)) {}
    PromptValue(bool flag) : m_value(flag) {}
    PromptValue(int number) : m_value(qint64(number)) {}
    PromptValue(qint64 number) : m_value(number) {}

    // A decoded JSON value: texts, booleans, integers and null as themselves, anything else as its
    // text form (see json_text.h).
    [[nodiscard]] static PromptValue fromJson(const Json& value) {
        if (value.is_null()) return {};
        if (value.is_string()) return PromptValue(toQ(value.get<std::string>()));
        if (value.is_boolean()) return PromptValue(value.get<bool>());
        if (value.is_number_integer()) return PromptValue(value.get<qint64>());
        return PromptValue(jsonValueText(value));
    }

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    [[nodiscard]] bool isFalse() const { return std::holds_alternative<bool>(m_value) && !std::get<bool>(m_value); }

    // The text a placeholder is replaced by: texts unchanged, "true"/"false", decimal integers, "null".
    [[nodiscard]] QString text() const {
        if (const auto* s = std::get_if<QString>(&m_value)) return *s;
        if (const auto* b = std::get_if<bool>(&m_value)) return *b ? QStringLiteral("true") : QStringLiteral("false");
        if (const auto* n = std::get_if<qint64>(&m_value)) return QString::number(*n);
        return QStringLiteral("null");
    }

    // A section is kept for a present value that is neither null, false nor an empty text.
    [[nodiscard]] bool isTruthy() const { return !isNull() && !isFalse() && !text().isEmpty(); }

    friend bool operator==(const PromptValue& a, const PromptValue& b) { return a.m_value == b.m_value; }

private:
    std::variant<std::monostate, QString, bool, qint64> m_value;
};

using ValueMap = OrderedMap<PromptValue>;

}  // namespace vorel
