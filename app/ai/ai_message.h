#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

enum class AIMessageRole { system, user, assistant };

// "system", "user", "assistant": the role texts of maps and stored messages.
QString aiMessageRoleText(AIMessageRole role);
// "AIMessageRole." followed by the name, as diagnostics print it.
QString aiMessageRoleDebugText(AIMessageRole role);

// One message of a conversation as handed to a provider. Pictures are data URLs or web addresses.
struct AIMessage {
    AIMessageRole role = AIMessageRole::user;
    QString content;
    std::optional<QStringList> imageUrls;

    // "role" is system or user when it says so, assistant for anything else (absence included);
    // "content" must be text. Throws AIError on a bad map.
    static AIMessage fromMap(const Json& map);
    // "role", "content" and, when the list is set (even empty), "imageUrls".
    [[nodiscard]] Json toMap() const;

    bool hasImages() const { return imageUrls && !imageUrls->isEmpty(); }
};

}  // namespace vorel
