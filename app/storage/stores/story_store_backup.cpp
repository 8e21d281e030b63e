/*
 * Adds the whole stories folder to a backup and plans its restore file by file, with the merging
 * left to the planner. After a restore it picks the stories out of the written files and notes
 * each with the story store, whose notices lead to the change signal.
 */
#include "storage/stores/story_store_backup.h"

#include "storage/backup/archive_gatherer.h"
#include "storage/backup/backup_merge.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/stores/story_store.h"

namespace vorel {

std::function<void(ArchiveGatherer&)> StoryStoreBackup::gathering(ArchivePart part) const {
    if (part != ArchivePart::Stories) return {};
    return [](ArchiveGatherer& gatherer) { gatherer.addTree(QStringLiteral("stories")); };
}

void StoryStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step != RestoreStep::Files || !planner.isChosen("stories")) return;
    planner.planFolderFiles(QStringLiteral("stories"), "stories", BackupSelection::storyItemId, BackupMerge::mergeFiles);
}

void StoryStoreBackup::announce(const RestoreOutcome& outcome) {
    // Only files directly in the folder count: "stories/a.json" is noted as "a", while
    // "stories/x/a.json" has a second slash and is passed over. Updated is used for a story new to
    // this machine as well.
    for (const QString& target : outcome.files)
        if (target.startsWith(QLatin1String("stories/")) && target.count(QLatin1Char('/')) == 1 &&
            target.endsWith(QLatin1String(".json")))
            m_store.m_notices.note(backuppaths::fileNameOf(target).chopped(5), StoreChange::Updated);
}

}  // namespace vorel
