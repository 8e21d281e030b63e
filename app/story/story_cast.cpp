/*
 * Builds and edits a cast list held as JSON, in place. The editing methods first check the index
 * or the role's id, and return false without changing an entry when it does not fit. Addition sets
 * the main mark while building the entry; removal hands it on through setMainRole.
 */
#include "story/story_cast.h"

#include "story/story_data.h"

namespace vorel {

namespace {
bool validIndex(const Json& cast, int index) { return cast.is_array() && index >= 0 && index < int(cast.size()); }
}  // namespace

Json StoryCast::entryFromRole(const Json& role, bool main) {
    Json entry = Json::object();
    entry["id"] = toStd(jsonText(role, "id"));
    entry["name"] = toStd(jsonText(role, "name"));
    entry["base64"] = toStd(jsonText(role, "avatar"));
    entry["ismain"] = main;
    entry["isstar"] = nullptr;
    entry["desp"] = toStd(jsonText(role, "desp"));
    entry["personality"] = toStd(jsonText(role, "personality"));
    return entry;
}

bool StoryCast::contains(const Json& cast, const QString& roleId) { return StoryData::findRoleIn(cast, roleId); }

// A missing mark, or one of another type such as 1 or "true", counts as not main.
bool StoryCast::isMain(const Json& entry) { return StoryData::boolean(entry, "ismain").value_or(false); }

bool StoryCast::addRole(Json& cast, const Json& role) {
    if (!cast.is_array()) cast = Json::array();
    if (contains(cast, jsonText(role, "id"))) return false;
    // `cast.empty()` is evaluated before the append, so the mark is true just for the first role.
    cast.push_back(entryFromRole(role, cast.empty()));
    return true;
}

bool StoryCast::removeRole(Json& cast, int index) {
    if (!validIndex(cast, index)) return false;
    // Read before the erase, which shifts later entries down: removing main A from [A, B, C]
    // leaves [B, C], and B, now at 0, is marked.
    const bool wasMain = isMain(cast[size_t(index)]);
    cast.erase(cast.begin() + index);
    if (wasMain && !cast.empty()) setMainRole(cast, 0);
    return true;
}

bool StoryCast::setMainRole(Json& cast, int index) {
    if (!validIndex(cast, index)) return false;
    for (Json& entry : cast)
        if (entry.is_object()) entry["ismain"] = false;
    if (cast[size_t(index)].is_object()) cast[size_t(index)]["ismain"] = true;
    return true;
}

bool StoryCast::updateRoleInfo(Json& cast, int index, const QString& desp, const QString& personality) {
    if (!validIndex(cast, index) || !cast[size_t(index)].is_object()) return false;
    cast[size_t(index)]["desp"] = toStd(desp);
    cast[size_t(index)]["personality"] = toStd(personality);
    return true;
}

QString StoryCast::avatarOf(const Json& entry) {
    const QString avatar = jsonString(entry, "avatar");
    return avatar.isEmpty() ? jsonString(entry, "base64") : avatar;
}

}  // namespace vorel
