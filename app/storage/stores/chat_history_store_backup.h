#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class ChatHistoryStore;

// The chats' archived topics in a backup travel with the chat files of the "chats" folder (the
// chat store's section gathers and restores that folder as one); this section announces each
// topic a restore wrote.
class ChatHistoryStoreBackup final : public BackupSection {
public:
    explicit ChatHistoryStoreBackup(ChatHistoryStore& store) : m_store(store) {}

    void announce(const RestoreOutcome& outcome) override;

private:
    ChatHistoryStore& m_store;
};

}  // namespace vorel
