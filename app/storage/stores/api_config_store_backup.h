#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class ApiConfigStore;

// The API configurations in a backup: the "api_configs" preference, with its keys filled in only
// in a password-protected archive; restored by id into the live list, keys into the secure store
// after the restore's commit. Announces each configuration the restore changed.
class ApiConfigStoreBackup final : public BackupSection {
public:
    explicit ApiConfigStoreBackup(ApiConfigStore& store) : m_store(store) {}

    [[nodiscard]] QStringList preferenceKeys() const override;
    [[nodiscard]] QCoro::Task<QString> archivedPreference(QString key, QString stored, bool withSecrets) override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    ApiConfigStore& m_store;
};

}  // namespace vorel
