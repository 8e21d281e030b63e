#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace vorel {

class ArchiveGatherer;
class RestorePlanner;
struct RestoreOutcome;

// The parts of an archive's listing, in the order the archive lists them.
enum class ArchivePart { ChatFiles, Stories, KnowledgeBooks, Memories, RecordPictures, EventBooks, MessagePictures };
// The steps of planning a restore, in the order they run.
enum class RestoreStep { Preferences, Files, RecordPictures, Rows, MessagePictures };

// What one record family writes into a backup archive and how it merges an archive back. The
// store that owns the family carries its section (`backupSection()`), so a new family brings its
// backup with it; the archive operations run the sections in their order and know nothing of any
// family's stored form. A section keeps no state of a backup or restore: everything it plans goes
// into the planner, and it is told afterwards what the restore wrote.
class VOREL_EXPORT BackupSection {
public:
    virtual ~BackupSection();

    // ---- into an archive ----
    // The preference keys of the family (a restore may write them; their live values are read
    // before it is planned).
    [[nodiscard]] virtual QStringList preferenceKeys() const { return {}; }
    // The text the archive carries for one of those keys, from the text stored now; secrets are
    // filled in only when `withSecrets` (a password-protected archive).
    [[nodiscard]] virtual QCoro::Task<QString> archivedPreference(QString key, QString stored, bool withSecrets);
    // What the family adds to `part` of the archive: a step built on the store's thread from what
    // the store holds now, run on the gathering worker (nothing: it adds nothing there).
    [[nodiscard]] virtual std::function<void(ArchiveGatherer&)> gathering(ArchivePart part) const;

    // ---- out of an archive ----
    // The live tables its rows go into (their columns are compared with the archive's).
    [[nodiscard]] virtual QStringList restoredTables() const { return {}; }
    // Plans the family's part of `step` into `planner`. Runs on the planning worker, from the
    // planner's inputs alone; throws BackupError for an archive it refuses.
    virtual void plan(RestoreStep step, RestorePlanner& planner) const;
    // After a restore committed, on the store's thread: announces what it changed, by id where
    // the outcome names the records, through the store's own notices.
    virtual void announce(const RestoreOutcome& outcome);
};

}  // namespace vorel
