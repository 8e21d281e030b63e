#pragma once

// The navigator routes of the chat screens. A route names one page; whoever opens the page and
// whoever registers it use the same constant.
namespace vorel::routes {

// The chat page of one chat: this prefix, "/" and the chat id.
inline constexpr const char* kChatDetail = "/chat_detail";

// A chat's event-book settings (its progress through an event book). Its argument map holds the
// chat's record as compact JSON text under kChatRecordArgument. The page returns no result: the
// opener pushes it for the result only to read the chat record again once it closes.
inline constexpr const char* kChatEventBook = "/chat/eventbook";
inline constexpr const char* kChatRecordArgument = "chatRecord";

}  // namespace vorel::routes
