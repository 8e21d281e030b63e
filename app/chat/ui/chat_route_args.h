#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QVariant>
#include <optional>

namespace vorel {

// Reads the argument map a chat route was pushed with (the keys of chat_routes.h); a missing or
// mistyped value reads as empty.
class VOREL_EXPORT ChatRouteArgs final {
public:
    explicit ChatRouteArgs(const QVariant& arguments) : m_map(arguments.toMap()) {}

    [[nodiscard]] QString text(const char* key) const;
    [[nodiscard]] std::optional<QString> optionalText(const char* key) const;
    [[nodiscard]] std::optional<double> number(const char* key) const;
    // A value given as JSON text (an object), or an empty object.
    [[nodiscard]] Json object(const char* key) const;

private:
    QVariantMap m_map;
};

// What every page that shows a chat's messages is opened with: the chat, the names its two sides
// go under, and the chat record's display keys (colours, their flags, opacities, font size).
struct VOREL_EXPORT ChatViewArgs {
    QString chatId;
    QString roleName;  // the role's name, else "助手" / "Assistant"
    QString userName;  // the mask's name, else "用户" / "User"
    Json display = Json::object();
    // Reads the keys routes::args::kChatId, kRoleName, kUserName and kDisplay.
    void readRoute(const ChatRouteArgs& arguments);
};

}  // namespace vorel
