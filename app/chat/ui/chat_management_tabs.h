#pragma once

class QWidget;

namespace vorel {

class ChatManagementPage;

// The seven tabs of the chat management page, one file each. A tab draws the page's model and
// follows its changes; it lives as long as the page.
namespace chat_management {

[[nodiscard]] QWidget* makeBasicTab(ChatManagementPage& page);
[[nodiscard]] QWidget* makeInterfaceTab(ChatManagementPage& page);
[[nodiscard]] QWidget* makeTopicTab(ChatManagementPage& page);
[[nodiscard]] QWidget* makeMemoryTab(ChatManagementPage& page);
[[nodiscard]] QWidget* makePromptTab(ChatManagementPage& page);
[[nodiscard]] QWidget* makeToolsTab(ChatManagementPage& page);
[[nodiscard]] QWidget* makeSyncTab(ChatManagementPage& page);

}  // namespace chat_management
}  // namespace vorel
