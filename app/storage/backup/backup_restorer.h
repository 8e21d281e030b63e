#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/zip_extractor.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class AppStores;

// Brings the chosen parts of a backup archive into the live state, all or nothing. First the
// archive is unpacked into the private working folder and the whole restore is planned and
// checked (every index path, every id that names a file, every JSON to merge, the archive's
// database); any problem ends it before the first live write. Then an undo journal records the
// prior state of everything the restore writes, the files and preferences are written (each file
// atomically), and the database rows go in as one transaction on the live connection together
// with the journal's commit marker; keys go to the secure store after that commit. A failure
// before the commit rolls everything back; a restore killed on the way is settled at the next
// start by `settleInterruptedRestore`, which the marker tells which way to go. The restored
// messages wait for the search index, which the connection catches up with while it is idle
// (searches read the waiting rows themselves meanwhile).
class VOREL_EXPORT BackupRestorer final {
public:
    struct Result {
        bool ok = false;
        std::optional<BackupError::Kind> kind;  // set on failure
        QString message;                        // the failure's user-facing text
    };
    // Test seams, each may throw to make the restore fail there: `afterWrite(n)` after the n-th
    // live file or preference write (counted from 1), `beforeCommit` inside the rows' transaction
    // just before it commits, `afterCommit` right after.
    struct Hooks {
        std::function<void(int)> afterWrite;
        std::function<void()> beforeCommit;
        std::function<void()> afterCommit;
    };

    // `limits`: how much the archive may unpack to.
    explicit BackupRestorer(std::shared_ptr<AppStores> stores, ExtractLimits limits = {}, Hooks hooks = {});

    // Never throws; the live state is either the restored one or the one before.
    [[nodiscard]] QCoro::Task<Result> restore(QString archivePath, RestoreOptions options, DetailedOptions detailed,
                                              std::optional<QString> password);

    // Finishes or undoes a restore that a killed process left behind and, at start-up, removes the
    // working folders of interrupted operations. A start-up step; never throws.
    [[nodiscard]] static QCoro::Task<void> settleInterruptedRestore(std::shared_ptr<AppStores> stores,
                                                                    bool removeLeftovers = true);

private:
    std::shared_ptr<AppStores> m_stores;
    ExtractLimits m_limits;
    Hooks m_hooks;
};

}  // namespace vorel
