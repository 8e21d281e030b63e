/*
 * Converts chat messages to and from their JSON map form. Reading is lenient about the role but
 * strict about the content and the picture list, where a wrong type throws. Writing uses the same
 * role texts that reading compares against, so a role survives the round trip.
 */
#include "ai/ai_message.h"

#include "ai/ai_error.h"

namespace vorel {

QString aiMessageRoleText(AIMessageRole role) {
    switch (role) {
    case AIMessageRole::system:
        return QStringLiteral("system");
    case AIMessageRole::user:
        return QStringLiteral("user");
    case AIMessageRole::assistant:
        break;
    }
    return QStringLiteral("assistant");
}

QString aiMessageRoleDebugText(AIMessageRole role) {
    return QStringLiteral("AIMessageRole.") + aiMessageRoleText(role);
}

AIMessage AIMessage::fromMap(const Json& map) {
    if (!map.is_object())
        throw AIError(AIError::Kind::badRequest, QStringLiteral("type error: a message is not a map"));
    AIMessage m;
    const auto role = map.find("role");
    // A missing or non-text role becomes an empty string, which falls through to assistant below.
    const std::string roleText = (role != map.end() && role->is_string()) ? role->get<std::string>() : std::string();
    m.role = roleText == "system" ? AIMessageRole::system
             : roleText == "user" ? AIMessageRole::user
                                  : AIMessageRole::assistant;
    const auto content = map.find("content");
    // An empty text passes; only a missing or non-text content throws.
    if (content == map.end() || !content->is_string())
        throw AIError(AIError::Kind::badRequest, QStringLiteral("type error: \"content\" is not a text"));
    m.content = toQ(content->get<std::string>());
    const auto images = map.find("imageUrls");
    // Missing and null both leave the list unset, so toMap() writes no "imageUrls" for them.
    if (images != map.end() && !images->is_null()) {
        if (!images->is_array())
            throw AIError(AIError::Kind::badRequest, QStringLiteral("type error: \"imageUrls\" is not a list"));
        m.imageUrls = jsonStringList(*images);
    }
    return m;
}

Json AIMessage::toMap() const {
    Json j = Json::object();
    j["role"] = toStd(aiMessageRoleText(role));
    j["content"] = toStd(content);
    if (imageUrls) j["imageUrls"] = toJsonArray(*imageUrls);
    return j;
}

}  // namespace vorel
