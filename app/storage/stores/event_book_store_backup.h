#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class EventBookStore;

// The event books in a backup: the files of the "eventbooks" folder. A book of an id that is
// here takes the archive's events into its own (the live events first, an event of the same id
// replaced), every other member of the live book staying; a new book is written normalised under
// its id. Announces each book written.
class EventBookStoreBackup final : public BackupSection {
public:
    explicit EventBookStoreBackup(EventBookStore& store) : m_store(store) {}

    [[nodiscard]] std::function<void(ArchiveGatherer&)> gathering(ArchivePart part) const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    EventBookStore& m_store;
};

}  // namespace vorel
