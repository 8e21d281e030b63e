#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class StoryStore;

// The stories in a backup: the files of the "stories" folder, each merged into the live file of
// its name (an object's members set over the live ones) or copied. Announces each story written.
class StoryStoreBackup final : public BackupSection {
public:
    explicit StoryStoreBackup(StoryStore& store) : m_store(store) {}

    [[nodiscard]] std::function<void(ArchiveGatherer&)> gathering(ArchivePart part) const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    StoryStore& m_store;
};

}  // namespace vorel
