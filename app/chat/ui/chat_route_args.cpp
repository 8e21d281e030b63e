/*
 * Turns the loosely typed map a route was pushed with into typed values, so that a page can open
 * with an incomplete map: a missing key reads as an empty string, nullopt or an empty object
 * instead of failing.
 */
#include "chat/ui/chat_route_args.h"

#include "chat/ui/chat_routes.h"

namespace vorel {

QString ChatRouteArgs::text(const char* key) const { return m_map.value(QLatin1String(key)).toString(); }

std::optional<QString> ChatRouteArgs::optionalText(const char* key) const {
    const QVariant value = m_map.value(QLatin1String(key));
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

std::optional<double> ChatRouteArgs::number(const char* key) const {
    const QVariant value = m_map.value(QLatin1String(key));
    bool ok = false;
    const double d = value.toDouble(&ok);
    // Text converts as well: "12.5" gives 12.5, while "abc" leaves ok false and gives nullopt.
    return value.isValid() && ok ? std::optional<double>(d) : std::nullopt;
}

Json ChatRouteArgs::object(const char* key) const {
    const auto parsed = parseJson(m_map.value(QLatin1String(key)).toString());
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

void ChatViewArgs::readRoute(const ChatRouteArgs& arguments) {
    chatId = arguments.text(routes::args::kChatId);
    roleName = arguments.text(routes::args::kRoleName);
    userName = arguments.text(routes::args::kUserName);
    display = arguments.object(routes::args::kDisplay);
}

}  // namespace vorel
