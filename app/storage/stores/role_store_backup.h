#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class RoleStore;

// The roles and masks in a backup: the "role_configs" and "mask_configs" preferences, and the
// pictures their records name (kept under their documents-relative paths). Restored by id into the
// live lists, honouring the item choices; a picture comes back with its record, and only over a
// picture. Announces each role and mask the restore changed.
class RoleStoreBackup final : public BackupSection {
public:
    explicit RoleStoreBackup(RoleStore& store) : m_store(store) {}

    [[nodiscard]] QStringList preferenceKeys() const override;
    [[nodiscard]] std::function<void(ArchiveGatherer&)> gathering(ArchivePart part) const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    RoleStore& m_store;
};

}  // namespace vorel
