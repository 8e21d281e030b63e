#pragma once

#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_list_page.h"
#include "chat/ui/chat_management_page.h"
#include "chat/ui/group/chat_room_page.h"
#include "roles/ui/role_list_page.h"
#include "settings/ui/api_settings_page.h"
#include "shell/home/home_tabs.h"
#include "shell/my_app.h"
#include "shell/startup_seams.h"

namespace vorel {

class AppContext;
class PreferenceValueStore;

// The parts of the composition root (install_areas.cpp) that live in files of their own. Each
// builds what a page needs to reach the pages of other areas, bound to `context`.

// Opens the chat page of a stored record (brought back to the top when it is open already).
void openChatPage(AppContext& context, const Json& record);
// A group chat's room, pushed anew on every open; with `openSettings` its settings page follows.
void openChatRoom(AppContext& context, const Json& record, bool openSettings);
// The LivePage cards of the message views and the way chats open their pages.
void installLivePages(AppContext& context);
// Chat pages read replies aloud: the speaker buttons' handler, and each page's own read-aloud
// service (attached when the page opens).
[[nodiscard]] std::function<void(ChatDetailPage*, const Json&)> readAloudHandler();
void attachReadAloud(ChatDetailPage* page);
// A group room's read-aloud: fills `options.speech` with a read-aloud service of its own and
// returns the object holding it, to be made a child of the room's page (the service goes with it).
[[nodiscard]] QObject* roomReadAloud(PreferenceValueStore& preferences, ChatRoomPage::Options& options);
// The voice call's route and the cache settings page's.
void installVoiceCall(AppContext& context);
// What a chat page reaches in other areas (its LivePages).
[[nodiscard]] ChatDetailPage::Wiring chatDetailWiring(AppContext& context);
// The Chat tab's way out: opening a chat, its settings and the new-conversation dialog.
[[nodiscard]] ChatListPage::Wiring chatListWiring(AppContext& context);
// The Roles tab's way into a chat and into a role's moments feed.
[[nodiscard]] RoleListPage::Hooks roleListHooks(AppContext& context);
// Opens a role's moments feed; `onRoleUpdated` receives the role when the feed changed it.
void openMomentsPage(AppContext& context, const Json& role, std::function<void(const Json&)> onRoleUpdated);
// The routes of the moments screens the feed opens (settings, gallery, log viewers).
void installMomentsRoutes(AppContext& context);
// The Settings tab's configuration editor and where a new message page size goes.
[[nodiscard]] ApiSettingsPage::Wiring settingsWiring(AppContext& context);
// The routes of the chat's archived topics, search, share preview and context inspector.
void installChatHistoryRoutes(AppContext& context);
// What the chat management page reaches in other areas (editors, tools, MCP servers, windows).
[[nodiscard]] ChatManagementPage::Hooks chatManagementHooks(AppContext& context);
// Pushes the chat management page of a single chat; an edited record is stored and reaches the
// chat's open page at once.
void openChatManagement(AppContext& context, const Json& record, std::function<void()> reset);
// The chat management page's route, which the chat page opens.
void installChatManagement(AppContext& context);
// The home screen's five tabs.
[[nodiscard]] HomeTabs homeTabs(AppContext& context);
// The floating creator ball and panel the root view lays over its pages.
[[nodiscard]] MyApp::FloatingLayer floatingLayer(AppContext& context);
// The creator tools' pages and routes, the floating layer and the custom fonts step of start-up.
void installCreator(AppContext& context, StartupSeams& seams);
// The MCP server pages ("/creator/mcp") and a chat's tool test page.
void installMcp(AppContext& context);
// The Backup & Restore and Cloud Service pages.
void installBackupAndCloud(AppContext& context);

}  // namespace vorel
