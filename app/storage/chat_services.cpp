/*
 * Wires the chat list and the message registry to the same record stores; the pointer is moved
 * from only at its last use.
 */
#include "storage/chat_services.h"

#include "storage/chat_meta_manager.h"
#include "storage/message_manager_registry.h"

namespace vorel {

ChatServices ChatServices::over(std::shared_ptr<AppStores> stores) {
    ChatServices services;
    services.stores = stores;
    services.chatList = ChatMetaManager::create(stores);
    services.messages = std::make_shared<MessageManagerRegistry>(std::move(stores));
    return services;
}

}  // namespace vorel
