#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

namespace vorel {

// Edits of a story's cast (its list of StoryRole entries) as the story settings page makes them.
// The cast keeps exactly one main character while it has entries: the first role added to an
// empty cast is main, choosing a main clears every other mark, and removing the main makes the
// first remaining entry main.
class VOREL_EXPORT StoryCast final {
public:
    StoryCast() = delete;

    // The cast entry made from a library role: id, name, base64 (the role's avatar), ismain,
    // isstar (null), desp, personality.
    [[nodiscard]] static Json entryFromRole(const Json& role, bool main);
    // Whether a cast entry has this role's id.
    [[nodiscard]] static bool contains(const Json& cast, const QString& roleId);
    // Appends the role; it is main when the cast was empty. False when its id is in the cast.
    static bool addRole(Json& cast, const Json& role);
    // Removes the entry at `index`; the main's place passes to the first remaining entry.
    static bool removeRole(Json& cast, int index);
    static bool setMainRole(Json& cast, int index);
    // The story's own description and personality of one entry (empty ones fall back to the
    // library role's when a generation describes the cast).
    static bool updateRoleInfo(Json& cast, int index, const QString& desp, const QString& personality);
    [[nodiscard]] static bool isMain(const Json& entry);
    // The picture an entry shows: its `avatar` (the data URL an exported story carries) when set,
    // else its `base64` reference.
    [[nodiscard]] static QString avatarOf(const Json& entry);
};

}  // namespace vorel
