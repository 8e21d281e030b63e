#pragma once

// The navigator routes of the chat screens. A route names one page; whoever opens the page and
// whoever registers it use the same constant.
namespace vorel::routes {

// The chat page of one chat: this prefix, "/" and the chat id.
inline constexpr const char* kChatDetail = "/chat_detail";

}  // namespace vorel::routes
