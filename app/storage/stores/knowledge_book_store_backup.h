#pragma once

#include "storage/backup/backup_section.h"

namespace vorel {

class KnowledgeBookStore;

// The knowledge books in a backup: the files of the "vectorBook" folder, each book with its vector
// side file (choosing a book restores both). Announces each book and each side file written.
class KnowledgeBookStoreBackup final : public BackupSection {
public:
    explicit KnowledgeBookStoreBackup(KnowledgeBookStore& store) : m_store(store) {}

    [[nodiscard]] std::function<void(ArchiveGatherer&)> gathering(ArchivePart part) const override;
    void plan(RestoreStep step, RestorePlanner& planner) const override;
    void announce(const RestoreOutcome& outcome) override;

private:
    KnowledgeBookStore& m_store;
};

}  // namespace vorel
