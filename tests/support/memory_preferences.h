#pragma once

#include "platform/preference_store.h"

#include <QHash>
#include <stdexcept>

namespace vorel::test {

// Preferences kept in memory, whose file can be made to fail: reads that throw, as an unreadable
// file's would, or a flush that never reaches the disk.
class MemoryPreferences final : public PreferenceStore {
public:
    bool readsFail = false;
    bool flushWorks = true;

    std::optional<PrefValue> get(const QString& key) const override {
        if (readsFail) throw std::runtime_error("the preferences cannot be read");
        const auto it = values.constFind(key);
        return it == values.constEnd() ? std::nullopt : std::optional<PrefValue>(*it);
    }
    void set(const QString& key, const PrefValue& value) override { values.insert(key, value); }
    bool remove(const QString& key) override { return values.remove(key) > 0; }
    bool contains(const QString& key) const override { return values.contains(key); }
    QStringList keys() const override { return values.keys(); }
    void clear() override { values.clear(); }
    bool flush() override { return flushWorks; }

    QHash<QString, PrefValue> values;
};

}  // namespace vorel::test
