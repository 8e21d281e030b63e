#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class MomentStore;

// The moments in a backup: the rows of the archive's database. A live moment of the same id takes
// the archive's columns; its pictures, likes and comments join it unless the same row is there
// already (a like: the same user), so restoring twice adds nothing and no live row of another
// moment is touched. Announces each moment the archive held.
class MomentStoreBackup final : public BackupSection {
public:
    explicit MomentStoreBackup(MomentStore& store) : m_store(store) {}

    [[nodiscard]] QStringList restoredTables() const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    MomentStore& m_store;
};

}  // namespace vorel
