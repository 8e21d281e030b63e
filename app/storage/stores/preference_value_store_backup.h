#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class PreferenceValueStore;

// The typed settings a backup carries: the chat defaults ("system_prompt", the budgets and the
// temperature), the moments settings (the image-search key only in a password-protected archive)
// and the discovery sources ("home_api_urls"). Restored over the live values (the sources merged
// by address when only some are chosen). Announces each setting the restore changed.
class PreferenceValueStoreBackup final : public BackupSection {
public:
    explicit PreferenceValueStoreBackup(PreferenceValueStore& store) : m_store(store) {}

    [[nodiscard]] QStringList preferenceKeys() const override;
    [[nodiscard]] QCoro::Task<QString> archivedPreference(QString key, QString stored, bool withSecrets) override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    PreferenceValueStore& m_store;
};

}  // namespace vorel
