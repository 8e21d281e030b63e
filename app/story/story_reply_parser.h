#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <functional>

namespace vorel {

// Turns the model's plain-text reply into story lines. One line per reply line: "[旁白] text" or
// "[Narration] text" is narration; "name: text" (the first ASCII colon separates; a full-width
// colon does not) is a line of the cast member with exactly that name. Bare item numbers ("3.",
// "3)"), empty lines, unknown names and lines without text are skipped. Writes its steps to the
// thinking log.
class VOREL_EXPORT StoryReplyParser final {
public:
    StoryReplyParser() = delete;

    // New `StoryTalk` maps {id, type, role_id, text} in reply order; ids are "generated_", the
    // milliseconds since the epoch (read again for each line) and "_" and the line's position in
    // the batch. `clock` answers the milliseconds (the system clock when empty).
    [[nodiscard]] static Json parseGeneratedTalks(const QString& reply, const Json& roles,
                                                  const std::function<qint64()>& clock = {});
};

}  // namespace vorel
