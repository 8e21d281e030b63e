/*
 * Turns the list of files a restore wrote into change notices on the history store, picking out
 * archived snapshots by path and ignoring other files.
 */
#include "storage/stores/chat_history_store_backup.h"

#include "storage/backup/backup_paths_p.h"
#include "storage/backup/restore_plan.h"
#include "storage/stores/chat_history_store.h"

namespace vorel {

void ChatHistoryStoreBackup::announce(const RestoreOutcome& outcome) {
    for (const QString& target : outcome.files) {
        // chats/<chat id>/history/<topic id>.json
        if (!target.startsWith(QLatin1String("chats/")) || !backuppaths::isArchivedTopic(target) ||
            !target.endsWith(QLatin1String(".json")))
            continue;
        const QString chatId = target.section(QLatin1Char('/'), 1, 1);
        // For chats/c1/history/h7.json the chat id is "c1", and cutting ".json" off the file name
        // leaves "h7".
        const QString historyId = backuppaths::fileNameOf(target).chopped(5);
        m_store.m_notices.note({chatId, historyId}, StoreChange::Updated);
    }
}

}  // namespace vorel
