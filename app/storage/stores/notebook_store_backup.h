#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class NotebookStore;

// The notebook rows in a backup: the "kvdata" rows of the archive's database, the chosen ones by
// row id. A live entry of the same chat, category and key takes the archive's value and times; a
// new one is added. Announces each entry written.
class NotebookStoreBackup final : public BackupSection {
public:
    explicit NotebookStoreBackup(NotebookStore& store) : m_store(store) {}

    [[nodiscard]] QStringList restoredTables() const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    NotebookStore& m_store;
};

}  // namespace vorel
