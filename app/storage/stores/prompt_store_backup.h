#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class PromptStore;

// The prompts in a backup: the overrides ("custom_prompts", merged by prompt key, the archive's
// winning) and the injected prompts ("injected_prompts", merged by id). Announces each override
// and each injected prompt the restore changed.
class PromptStoreBackup final : public BackupSection {
public:
    explicit PromptStoreBackup(PromptStore& store) : m_store(store) {}

    [[nodiscard]] QStringList preferenceKeys() const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    PromptStore& m_store;
};

}  // namespace vorel
