/*
 * Ties the "vectorBook" folder to backup and restore. One method hands the gatherer a function
 * that adds the folder, one plans the chosen archive entries, and one turns the files a restore
 * wrote into change notices. Those notices go straight into the store's own notice members.
 */
#include "storage/stores/knowledge_book_store_backup.h"

#include "storage/backup/archive_gatherer.h"
#include "storage/backup/backup_merge.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/stores/knowledge_book_store.h"

namespace vorel {

std::function<void(ArchiveGatherer&)> KnowledgeBookStoreBackup::gathering(ArchivePart part) const {
    if (part != ArchivePart::KnowledgeBooks) return {};
    // The function captures nothing, so it may outlive this object.
    return [](ArchiveGatherer& gatherer) { gatherer.addTree(QStringLiteral("vectorBook")); };
}

void KnowledgeBookStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step != RestoreStep::Files || !planner.isChosen("knowledgeBooks")) return;
    // A book's text merges into the live one; its vectors belong to the archived text and replace
    // the live ones whole.
    const auto ids = BackupSelection::chosenIds(planner.inputs().detailed, "knowledgeBooks");
    // An absent id list lets every entry through; a present but empty one lets none through.
    for (const QString& entry : planner.entriesUnder(QStringLiteral("vectorBook")))
        if (!ids || ids->contains(BackupSelection::bookItemId(backuppaths::fileNameOf(entry))))
            planner.mergeOrMove(entry, entry.endsWith(backuppaths::kVectorSuffix) ? RestorePlanner::FileMerge()
                                                                                 : BackupMerge::mergeFiles);
}

void KnowledgeBookStoreBackup::announce(const RestoreOutcome& outcome) {
    for (const QString& target : outcome.files) {
        // One slash means directly in the folder: "vectorBook/a" passes, "vectorBook/sub/a" is
        // skipped.
        if (!target.startsWith(QLatin1String("vectorBook/")) || target.count(QLatin1Char('/')) != 1) continue;
        const QString name = backuppaths::fileNameOf(target);
        // The suffix is cut off so that a side file is announced under its book's name.
        if (name.endsWith(backuppaths::kVectorSuffix))
            m_store.m_vectorNotices.note(name.chopped(backuppaths::kVectorSuffix.size()), StoreChange::Updated);
        else
            m_store.m_bookNotices.note(name, StoreChange::Updated);
    }
}

}  // namespace vorel
