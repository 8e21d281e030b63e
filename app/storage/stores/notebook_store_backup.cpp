/*
 * Merges the notebook entries of a backup archive into the live kvdata table. plan() queues a rows
 * step if the notebook was chosen and the archive has the table; that step runs importEntries(),
 * which writes row by row and matches live entries by chat, category and key, not by row id. The
 * keys it wrote travel in RestoredRows to announce(), which passes them to the live store.
 */
#include "storage/stores/notebook_store_backup.h"

#include "platform/log.h"
#include "storage/backup/archive_database.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/db/db_handle.h"
#include "storage/db/db_schema.h"
#include "storage/safe_path.h"
#include "storage/stores/notebook_store.h"

namespace vorel {

namespace {

void importEntries(DbHandle& live, ArchiveDatabase& archive, const std::optional<QSet<QString>>& ids,
                   RestoredRows& restored) {
    if (!DbSchema::tableExists(live, "kvdata")) DbSchema::checkMissingTables(live);
    int written = 0;
    for (const Json& row : archive.query("SELECT * FROM kvdata")) {
        const QString id = jsonText(row, "id");
        // The ids are the archive's own row ids and serve only to pick rows; they are never
        // written to the live table.
        if (ids && !ids->contains(id)) continue;
        const QString chatId = jsonText(row, "chat_id");
        // A chat id that does not pass as a single path component drops just this row, and the
        // rest go on.
        if (!SafePath::isSafeComponent(chatId)) {
            logLine(QStringLiteral("跳过不安全的记事本行: ") + id);
            continue;
        }
        DbParams params;
        bool complete = true;
        for (const char* column : {"chat_id", "category", "key", "value", "created_at", "updated_at"}) {
            const Json* value = jsonMember(row, column);
            // A placeholder keeps the later values at their positions, although a row with a
            // missing column is skipped below.
            if (!value) complete = false;
            params.push_back(value ? *value : Json(nullptr));
        }
        if (!complete) {
            logLine(QStringLiteral("跳过不完整的记事本行: ") + id);
            continue;
        }
        // Update first: an insert that turns into an update would still use up a row id.
        const DbParams values{params[3], params[4], params[5], params[0], params[1], params[2]};
        // SQLite counts a matched row as changed even if its values stay the same, so 0 means that
        // no such entry exists and the insert is due.
        if (live.run("UPDATE kvdata SET value = ?, created_at = ?, updated_at = ? "
                     "WHERE chat_id = ? AND category = ? AND key = ?",
                     values) == 0)
            live.run(
                "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                params);
        // Only rows that were written get here, so skipped ones are not announced.
        restored.notebookEntries.emplace_back(chatId, jsonText(row, "category"), jsonText(row, "key"));
        ++written;
    }
    logLine(QStringLiteral("选择性恢复记事本数据: %1 条").arg(written));
}

}  // namespace

QStringList NotebookStoreBackup::restoredTables() const { return {QStringLiteral("kvdata")}; }

void NotebookStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step != RestoreStep::Rows || !planner.isChosen("kvdata")) return;
    ArchiveDatabase* db = planner.archiveDatabase();
    if (!db || !db->hasTable("kvdata")) return;
    planner.checkColumns(QStringLiteral("kvdata"));
    RestoreRowsStep rows;
    // The chosen ids are stored in the closure because it runs after plan() has returned.
    rows.run = [ids = BackupSelection::chosenIds(planner.inputs().detailed, "kvdata")](
                   DbHandle& live, ArchiveDatabase& archive, const AttachedArchive*, RestoredRows& restored) {
        importEntries(live, archive, ids, restored);
    };
    planner.result().rows.steps.push_back(std::move(rows));
}

void NotebookStoreBackup::announce(const RestoreOutcome& outcome) {
    // New entries are reported as Updated as well, since the import does not record which of its
    // two statements wrote them.
    for (const auto& [chatId, category, key] : outcome.rows.notebookEntries)
        m_store.announce({chatId, category, key}, StoreChange::Updated);
}

}  // namespace vorel
