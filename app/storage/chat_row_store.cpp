/*
 * Keeps one shared store pointer, null until assigned through the returned reference.
 */
#include "storage/chat_row_store.h"

namespace vorel {

std::shared_ptr<ChatRowStore>& ChatRowStore::sharedSlot() {
    static std::shared_ptr<ChatRowStore> slot;
    return slot;
}

}  // namespace vorel
