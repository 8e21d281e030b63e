#pragma once

#include "platform/plugin.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorel {

// The registry the runner fills, in its fixed order, before App's entry runs. Header-only on
// purpose: the runner calls it without linking App. Each interface names its key as kPluginKey.
class PluginRegistry {
public:
    template <typename T>
    void add(std::shared_ptr<T> plugin) {
        addPlugin(QString::fromLatin1(T::kPluginKey), std::move(plugin));
    }

    // Registers under a key; a second plug-in under the same key replaces the first in place.
    void addPlugin(const QString& key, std::shared_ptr<Plugin> plugin) {
        for (auto& e : m_entries) {
            if (e.first == key) {
                e.second = std::move(plugin);
                return;
            }
        }
        m_entries.emplace_back(key, std::move(plugin));
    }

    template <typename T>
    T* get() const {
        const QString key = QString::fromLatin1(T::kPluginKey);
        for (const auto& e : m_entries)
            if (e.first == key) return static_cast<T*>(e.second.get());
        return nullptr;
    }

    template <typename T>
    std::shared_ptr<T> shared() const {
        const QString key = QString::fromLatin1(T::kPluginKey);
        for (const auto& e : m_entries)
            if (e.first == key) return std::static_pointer_cast<T>(e.second);
        return nullptr;
    }

    QStringList keys() const {
        QStringList out;
        for (const auto& e : m_entries) out << e.first;
        return out;
    }

    void clear() { m_entries.clear(); }

private:
    std::vector<std::pair<QString, std::shared_ptr<Plugin>>> m_entries;
};

// The process's registry, owned by App.
VOREL_EXPORT PluginRegistry& pluginRegistry();

// Shorthand for App code: the registered plug-in of an interface, or nullptr.
template <typename T>
T* plugin() {
    return pluginRegistry().get<T>();
}

// The registered plug-in of an interface; throws when none is registered (a fault of start-up or
// of a test's set-up, never of the user's data).
template <typename T>
T& requiredPlugin() {
    if (T* p = plugin<T>()) return *p;
    throw std::runtime_error(std::string(T::kPluginKey) + " is not registered");
}

}  // namespace vorel
