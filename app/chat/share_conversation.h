#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// What a shared conversation says: the name each message goes under, the messages as the share
// preview shows them, and the plain text of a text share. The image share draws the same names
// and title, so a picture and a text of the same messages agree.
class VOREL_EXPORT ShareConversation final {
public:
    ShareConversation() = delete;

    // The name of a message's sender: a user message's "user_mask", else `userName`; any other
    // message's usable "sender" (not empty, not "AI"), else its "role_name", else "系统" / "System"
    // for a system message, else `roleName`.
    [[nodiscard]] static QString nameOf(const Json& message, const QString& roleName, const QString& userName);
    // Copies of the messages without continue requests; an assistant message without a usable
    // sender gets `roleName` as its "sender".
    [[nodiscard]] static Json prepare(const Json& messages, const QString& roleName);
    // "在 VOrel 和 <role> 的对话" / "In VOrel and <role> conversation": the picture's header and the
    // text's first line.
    [[nodiscard]] static QString title(const QString& roleName);
    // The title, then "【name】: content" and two line breaks per message (continue requests left
    // out), then the attribution footer.
    [[nodiscard]] static QString text(const Json& messages, const QString& roleName, const QString& userName);
    // The footer that ends a shared text: two line breaks, "—— " and where it was shared from.
    [[nodiscard]] static QString footer();
};

}  // namespace vorel
