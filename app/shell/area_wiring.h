#pragma once

namespace vorel {

// The parts of the composition root (install_areas.cpp) that live in files of their own.

// The new-conversation dialog for the chat list and the Roles tab, and the Roles tab's slot.
void installNewChatWiring();
// The Settings tab: its slot, the API configuration editor and the open chats' page size.
void installSettingsWiring();
// How the chat list and the Roles tab open a chat page.
void installChatOpeners();

}  // namespace vorel
