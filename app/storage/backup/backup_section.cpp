/*
 * Gives a record family defaults to inherit: it gathers, plans and announces nothing.
 */
#include "storage/backup/backup_section.h"

namespace vorel {

BackupSection::~BackupSection() = default;

// `withSecrets` is ignored and the stored text passes through, so a family with secrets in it must
// override this.
QCoro::Task<QString> BackupSection::archivedPreference(QString key, QString stored, bool withSecrets) {
    Q_UNUSED(key);
    Q_UNUSED(withSecrets);
    co_return stored;
}

std::function<void(ArchiveGatherer&)> BackupSection::gathering(ArchivePart part) const {
    Q_UNUSED(part);
    return {};
}

void BackupSection::plan(RestoreStep step, RestorePlanner& planner) const {
    Q_UNUSED(step);
    Q_UNUSED(planner);
}

void BackupSection::announce(const RestoreOutcome& outcome) { Q_UNUSED(outcome); }

}  // namespace vorel
