#pragma once

#include <memory>

namespace vorel {

class AppStores;
class ChatMetaManager;
class MessageManagerRegistry;

// What everything that shows or runs conversations in one world shares: its record stores, its
// chat list and its chats' message windows. Built once by the composition root (a test's world
// builds its own) and handed on by value; copies share the same instances.
struct ChatServices {
    std::shared_ptr<AppStores> stores;
    std::shared_ptr<ChatMetaManager> chatList;
    std::shared_ptr<MessageManagerRegistry> messages;

    // A complete set over `stores`: a new chat list (not loaded yet) and message registry.
    [[nodiscard]] static ChatServices over(std::shared_ptr<AppStores> stores);
};

}  // namespace vorel
