#pragma once

namespace vorel {

class AppStores;

// The parts of the composition root (install_areas.cpp) that live in files of their own.

// The process's record stores, which the composition root hands to every page and service it
// builds (a test's world puts its own in their place). Throws when none are installed.
AppStores& installedStores();

// The new-conversation dialog for the chat list and the Roles tab, and the Roles tab's slot.
void installNewChatWiring();
// The Settings tab: its slot, the API configuration editor and the open chats' page size.
void installSettingsWiring();
// How the chat list and the Roles tab open a chat page.
void installChatOpeners();

}  // namespace vorel
