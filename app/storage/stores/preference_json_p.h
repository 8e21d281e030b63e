#pragma once

// JSON values kept as text in the preference store, shared by the stores whose records live there.
#include "core/json.h"
#include "platform/preference_store.h"
#include "storage/storage_error.h"
#include "storage/stores/store_change.h"

#include <map>
#include <optional>

namespace vorel::prefjson {

// The stored text decoded; nullopt when the key is missing, empty or not JSON.
inline std::optional<Json> read(const PreferenceStore& prefs, const QString& key) {
    const auto text = prefs.getString(key);
    if (!text || text->isEmpty()) return std::nullopt;
    return parseJson(*text);
}

inline void write(PreferenceStore& prefs, const QString& key, const Json& value) {
    prefs.setString(key, dumpCompact(value));
}

// A copy of an object whose values are all texts (other values in their JSON text).
inline Json toTextMap(const Json& obj) {
    if (!obj.is_object()) throw StorageError(QStringLiteral("record is not an object"));
    Json out = Json::object();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        out[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    return out;
}

// A list of text-to-text maps whose unreadable text is an error the caller sees (these keys are
// only ever written by their own save operation).
inline Json readTextMapList(const PreferenceStore& prefs, const QString& key) {
    const auto text = prefs.getString(key);
    if (!text) return Json::array();
    const auto list = parseJson(*text);
    if (!list || !list->is_array()) throw StorageError(QStringLiteral("Stored %1 cannot be read").arg(key));
    Json out = Json::array();
    for (const auto& e : *list) out.push_back(toTextMap(e));
    return out;
}

// The `id` text of every object of a list, in order.
inline QStringList ids(const Json& list) {
    QStringList out;
    if (!list.is_array()) return out;
    for (const auto& e : list)
        if (e.is_object()) out << jsonText(e, "id");
    return out;
}

// How the records of a stored list changed between two versions of it, by `id`: calls
// `changed(id, kind)` for each id added, removed or stored differently, in list order.
template <typename Changed>
void diffById(const Json& before, const Json& after, Changed changed) {
    auto byId = [](const Json& list) {
        std::map<QString, const Json*> out;
        if (!list.is_array()) return out;
        for (const auto& e : list)
            if (e.is_object()) out.try_emplace(jsonText(e, "id"), &e);
        return out;
    };
    const auto old = byId(before);
    const auto now = byId(after);
    for (const QString& id : ids(after)) {
        const auto it = old.find(id);
        if (it == old.end())
            changed(id, StoreChange::Added);
        else if (*it->second != *now.at(id))
            changed(id, StoreChange::Updated);
    }
    for (const QString& id : ids(before))
        if (!now.count(id)) changed(id, StoreChange::Removed);
}

}  // namespace vorel::prefjson
