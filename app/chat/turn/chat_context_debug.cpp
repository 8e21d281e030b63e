/*
 * Holds one process-wide list in a function-local static: the first access creates it, and setting
 * or clearing replaces it whole.
 */
#include "chat/turn/chat_context_debug.h"

namespace vorel {

namespace {
Json& stored() {
    static Json list = Json::array();
    return list;
}
}  // namespace

const Json& ChatContextDebug::lastContextMessages() { return stored(); }

void ChatContextDebug::setLastContextMessages(Json messages) { stored() = std::move(messages); }

void ChatContextDebug::clear() { stored() = Json::array(); }

}  // namespace vorel
