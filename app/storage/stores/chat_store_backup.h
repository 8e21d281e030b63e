#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class ChatStore;

// The chats in a backup: the chat files of the "chats" folder (older per-chat records and the
// chats' archived topics), the chat and message rows of the archive's database, and the pictures
// messages name in the image cache. A chat already here is never changed by a restore: the chats
// it brings in are new, with all their messages. Announces each chat the restore brought in.
class ChatStoreBackup final : public BackupSection {
public:
    explicit ChatStoreBackup(ChatStore& store) : m_store(store) {}

    [[nodiscard]] std::function<void(ArchiveGatherer&)> gathering(ArchivePart part) const override;
    [[nodiscard]] QStringList restoredTables() const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    ChatStore& m_store;
};

}  // namespace vorel
