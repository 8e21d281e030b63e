#pragma once

// The navigator routes of the chat screens. A route names one page; whoever opens the page and
// whoever registers it use the same constant. Arguments travel as a QVariantMap under the keys
// listed with each route.
namespace vorel::routes {

// The chat page of one chat: this prefix, "/" and the chat id.
inline constexpr const char* kChatDetail = "/chat_detail";

// A group chat's room (one page per open, no arguments: the opener builds the page), and its
// settings page pushed over it.
inline constexpr const char* kChatRoom = "/chat_room";
inline constexpr const char* kGroupChatSettings = "/chat_room/settings";

// A chat's archived topics {chatId}; pops with true after a topic was loaded back.
inline constexpr const char* kChatHistory = "/chat/history";
// One archived topic, read only {snapshot: the snapshot as JSON text}; pops with true when the
// user asked to load it back into the chat (the opener does the loading).
inline constexpr const char* kChatHistoryViewer = "/chat/history/viewer";
// Keyword search in a chat {chatId, roleName, userName, roleId, display}.
inline constexpr const char* kChatSearch = "/chat/search";
// A search hit among the messages before it {chatId, targetId, roleName, userName, background,
// display}.
inline constexpr const char* kChatSearchResult = "/chat/search/result";
// The share preview {chatId, roleId, pageSize, fontSize, display}.
inline constexpr const char* kSharePreview = "/chat/share_preview";
// The context inspector over the last assembled context {}.
inline constexpr const char* kContextDebug = "/chat/context_debug";

// One chat's settings in seven tabs {chatRecord: the record as compact JSON text under
// kChatRecordArgument}; pops with true after an archived topic was loaded back into the chat.
inline constexpr const char* kChatManagement = "/chat/management";
// A chat's long-term memories {chatId}.
inline constexpr const char* kChatMemory = "/chat/memory";
// A chat's notebook (characters, scenes, items) {chatId}.
inline constexpr const char* kChatNotebook = "/chat/notebook";
// A voice call with the chat's role {chatRecord: the record as compact JSON text under
// kChatRecordArgument, api: the record's API configuration as compact JSON text}.
inline constexpr const char* kVoiceCall = "/voice_call";
// Trying the chat's tools by hand {chatId, api: the record's API configuration as compact JSON
// text}.
inline constexpr const char* kToolTest = "/chat/tool_test";
// The chat's switches of manual injected prompts; pushed by the chat page itself, which stores
// every change (no arguments: the page object is built by its opener).
inline constexpr const char* kChatPrompts = "/chat/prompts";

// The keys of the argument maps. `display` is the JSON text of an object with the chat record's
// display keys as the record stores them ("user_bubble_color" and the other colours, their
// "use_custom_" flags, the opacities and "font_size"); only the colours whose flag is on need to
// be there. `snapshot` is the JSON text of a snapshot map.
namespace args {
inline constexpr const char* kChatId = "chatId";
inline constexpr const char* kRoleName = "roleName";
inline constexpr const char* kUserName = "userName";
inline constexpr const char* kRoleId = "roleId";
inline constexpr const char* kTargetId = "targetId";
inline constexpr const char* kBackground = "background";
inline constexpr const char* kDisplay = "display";
inline constexpr const char* kPageSize = "pageSize";
inline constexpr const char* kFontSize = "fontSize";
inline constexpr const char* kSnapshot = "snapshot";
inline constexpr const char* kApi = "api";
}  // namespace args

// A chat's event-book settings (its progress through an event book). Its argument map holds the
// chat's record as compact JSON text under kChatRecordArgument. The page returns no result: the
// opener pushes it for the result only to read the chat record again once it closes.
inline constexpr const char* kChatEventBook = "/chat/eventbook";
inline constexpr const char* kChatRecordArgument = "chatRecord";

}  // namespace vorel::routes
