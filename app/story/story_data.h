#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <optional>

namespace vorel {

// Reads a story's content object (`StoryData`: meta, roles, talks, reading progress and the
// generation settings), its cast entries (`StoryRole`) and its lines (`StoryTalk`). Every key has
// one type; a value of another type (a decimal where an integer belongs, a text where a list
// belongs) reads as absent, so a hand-edited or imported file never stops a reader. A missing
// `meta` reads as an empty object, missing `roles` and `talks` as empty lists.
class VOREL_EXPORT StoryData final {
public:
    StoryData() = delete;

    // The member when present and of the type, else nullopt (null counts as absent).
    [[nodiscard]] static std::optional<QString> text(const Json& object, const char* key);
    // Integers only: 12.5 and 12.0 are absent, as is "12".
    [[nodiscard]] static std::optional<qint64> integer(const Json& object, const char* key);
    [[nodiscard]] static std::optional<bool> boolean(const Json& object, const char* key);
    // The member when it is a list (an object), else a shared empty one.
    [[nodiscard]] static const Json& list(const Json& object, const char* key);
    [[nodiscard]] static const Json& object(const Json& object, const char* key);

    [[nodiscard]] static const Json& meta(const Json& data) { return object(data, "meta"); }
    [[nodiscard]] static const Json& roles(const Json& data) { return list(data, "roles"); }
    [[nodiscard]] static const Json& talks(const Json& data) { return list(data, "talks"); }
    // The lines, made a list first when the story had none (or something else under `talks`).
    [[nodiscard]] static Json& mutableTalks(Json& data);

    // meta `name`, else meta `title`, else "".
    [[nodiscard]] static QString title(const Json& data);
    // The title, else "未命名故事" / "Unnamed Story".
    [[nodiscard]] static QString displayTitle(const Json& data);
    // meta `detail`, else meta `description`, else "".
    [[nodiscard]] static QString detail(const Json& data);

    // The first cast entry whose `id` (as text) equals `roleId`, else null.
    [[nodiscard]] static const Json* findRole(const Json& data, const QString& roleId);
    // The same over a cast list.
    [[nodiscard]] static const Json* findRoleIn(const Json& roles, const QString& roleId);
    // What a line whose speaker is not in the cast shows: "未知角色" / "Unknown role".
    [[nodiscard]] static Json unknownRole();
    // The cast entry of a line, else unknownRole().
    [[nodiscard]] static Json speakerOf(const Json& data, const Json& talk);
    // An entry's `name` in its text form ("" when absent).
    [[nodiscard]] static QString roleName(const Json& role);

    // Narration: `type` "aside"; anything else is a character's line.
    [[nodiscard]] static bool isAside(const Json& talk);
    // How a line is found again: its `id` as text; without one, its `role_id`, "_" and a hash of
    // its text that stays the same for the whole run of the program.
    [[nodiscard]] static QString lineKey(const Json& talk);
    // Position in `talks` of the first line with that key, -1 when none has it.
    [[nodiscard]] static qsizetype findLine(const Json& data, const QString& key);

    // Why a story cannot be shown, nullopt when it can: content that is not an object, `meta` that
    // is not an object, `talks` or `roles` that are not lists of objects, a line's `text` or a cast
    // entry's `name` that is not text, a `last_read_index` that is not a whole number (absent and
    // null values are fine).
    [[nodiscard]] static std::optional<QString> shapeError(const Json& data);
};

}  // namespace vorel
