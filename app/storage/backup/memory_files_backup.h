#pragma once

#include "platform/vorel_export.h"
#include "storage/backup/backup_section.h"

namespace vorel {

// The chats' long-term memory files ("memories/<chat id>.json") in a backup, listed in the index's
// "memories" with their counts, and restored with the chats they belong to. Their owner, the
// memory service, reads them when a chat asks; no list follows them, so nothing is announced.
class VOREL_EXPORT MemoryFilesBackup final : public BackupSection {
public:
    [[nodiscard]] std::function<void(ArchiveGatherer&)> gathering(ArchivePart part) const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
};

}  // namespace vorel
