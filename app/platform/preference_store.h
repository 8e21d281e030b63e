#pragma once

#include "platform/plugin.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace vorel {

// Typed key-value preferences. Each value keeps its type: an integer 400, a real 400.0, the text
// "true" and the boolean true are four different values and each survives a round trip.
using PrefValue = std::variant<QString, qint64, double, bool, QStringList>;

class PreferenceStore : public Plugin {
public:
    static constexpr const char* kPluginKey = "preference store";

    virtual std::optional<PrefValue> get(const QString& key) const = 0;
    virtual void set(const QString& key, const PrefValue& value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual QStringList keys() const = 0;
    virtual void clear() = 0;
    // Writes pending changes to disk now (they are otherwise written shortly after the last change).
    virtual bool flush() = 0;

    // Typed reads answer nullopt when the key is missing or holds another type.
    std::optional<QString> getString(const QString& key) const { return as<QString>(key); }
    std::optional<bool> getBool(const QString& key) const { return as<bool>(key); }
    std::optional<QStringList> getStringList(const QString& key) const { return as<QStringList>(key); }
    std::optional<qint64> getInt(const QString& key) const { return as<qint64>(key); }
    // A stored integer is also readable as a real.
    std::optional<double> getDouble(const QString& key) const {
        auto v = get(key);
        if (!v) return std::nullopt;
        if (auto d = std::get_if<double>(&*v)) return *d;
        if (auto i = std::get_if<qint64>(&*v)) return double(*i);
        return std::nullopt;
    }

    void setString(const QString& key, const QString& v) { set(key, PrefValue(v)); }
    void setBool(const QString& key, bool v) { set(key, PrefValue(v)); }
    void setInt(const QString& key, qint64 v) { set(key, PrefValue(v)); }
    void setDouble(const QString& key, double v) { set(key, PrefValue(v)); }
    void setStringList(const QString& key, const QStringList& v) { set(key, PrefValue(v)); }

private:
    template <typename T>
    std::optional<T> as(const QString& key) const {
        auto v = get(key);
        if (!v) return std::nullopt;
        if (auto p = std::get_if<T>(&*v)) return *p;
        return std::nullopt;
    }
};

}  // namespace vorel
