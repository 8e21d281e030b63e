/*
 * Turns a chat's messages into shareable form: `text` joins title, named messages and footer into
 * one string, while `prepare` returns a copied list with missing assistant senders filled in. Both
 * drop the continue messages and judge a sender by the same test.
 */
#include "chat/share_conversation.h"

#include "chat/continue_marker.h"
#include "core/l10n.h"

namespace vorel {

namespace {

const char* const kWebAddress = "https://vorel.app";

// A sender a message can be shown under: present, not empty as text and not the placeholder "AI".
bool usableSender(const Json& message) {
    const Json* sender = jsonMember(message, "sender");
    if (!sender || sender->is_null()) return false;
    const QString text = jsonText(message, "sender");
    return !text.isEmpty() && text != QLatin1String("AI");
}

}  // namespace

// A user message goes by its mask or `userName`; its sender is not consulted. For the rest the
// order decides: an assistant message with sender "AI" and `role_name` "Mia" shows as "Mia", and
// `roleName` is the last resort.
QString ShareConversation::nameOf(const Json& message, const QString& roleName, const QString& userName) {
    const QString role = jsonText(message, "role");
    if (role == QLatin1String("user")) {
        const QString mask = jsonText(message, "user_mask");
        return mask.isEmpty() ? userName : mask;
    }
    if (usableSender(message)) return jsonText(message, "sender");
    const QString roleLabel = jsonText(message, "role_name");
    if (!roleLabel.isEmpty()) return roleLabel;
    if (role == QLatin1String("system")) return pickText("系统", "System");
    return roleName;
}

Json ShareConversation::prepare(const Json& messages, const QString& roleName) {
    Json out = Json::array();
    // Input that is not an array gives an empty array, so the result can be iterated either way.
    if (!messages.is_array()) return out;
    for (const Json& message : messages) {
        if (isContinueMessage(message)) continue;
        Json copy = message;
        // Only the copy changes, and a sender of "AI" is overwritten too.
        if (jsonText(copy, "role") == QLatin1String("assistant") && !usableSender(copy))
            copy["sender"] = toStd(roleName);
        out.push_back(std::move(copy));
    }
    return out;
}

QString ShareConversation::title(const QString& roleName) {
    return pickText("在 VOrel 和 ", "In VOrel and ") + roleName + pickText(" 的对话", " conversation");
}

QString ShareConversation::footer() {
    return QStringLiteral("\n\n—— ") + pickText("分享自 VOrel", "Share from VOrel") + QStringLiteral("(") +
           QLatin1String(kWebAddress) + QStringLiteral(")") +
           pickText("，和你的角色，说说心里话", ", talk with the characters you made");
}

QString ShareConversation::text(const Json& messages, const QString& roleName, const QString& userName) {
    QString out = title(roleName);
    // With `userName` "Ann" and no mask, a user's "Hi" becomes "【Ann】: Hi" and a blank line.
    for (const Json& message : withoutContinueMessages(messages))
        out += QStringLiteral("【") + nameOf(message, roleName, userName) + QStringLiteral("】: ") +
               jsonText(message, "content") + QStringLiteral("\n\n");
    return out + footer();
}

}  // namespace vorel
