/*
 * Merges the moments of a backup archive's database into the live one, as one step of a restore.
 * plan() only queues a rows step when moments were chosen and the archive has them; the queued
 * step later runs importMoments(), which upserts the moments first and then adds their child rows
 * through importChildren(). The ids of the archive's moments go into the shared RestoredRows, and
 * announce() reads them from the restore's outcome to notify through the live store.
 */
#include "storage/stores/moment_store_backup.h"

#include "platform/log.h"
#include "storage/backup/archive_database.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/backup/restore_rows_p.h"
#include "storage/db/db_handle.h"
#include "storage/stores/moment_store.h"

#include <sqlite3.h>

namespace vorel {

using namespace restorerows;

namespace {

// A child row of a moment (picture, like, comment) is added with a new row id unless the live
// table holds the same row already (for likes: the same moment and user), so live rows of other
// moments are never overwritten and restoring twice adds nothing.
void importChildren(DbHandle& liveHandle, ArchiveDatabase& archive, const char* table, const QStringList& keyColumns) {
    if (!archive.hasTable(table)) return;
    sqlite3* live = liveHandle.raw();
    // The archive's row ids are dropped, since the same number may belong to another row in the
    // live table.
    const QStringList columns = without(archive.columns(table), QStringLiteral("id"));
    if (columns.isEmpty()) return;
    // Without key columns a row counts as present only when every copied column is equal.
    const QStringList match = keyColumns.isEmpty() ? columns : keyColumns;
    std::string where;
    // IS rather than = because it also matches NULL with NULL; with = a row holding a NULL would
    // never be found and each restore would add it again. For likes the text compares moment_id
    // and user_name.
    for (const QString& c : match) where += (where.empty() ? "" : " AND ") + quoted(c) + " IS ?";
    Statement select = prepare(archive.handle().raw(), "SELECT " + joined(columns) + " FROM " + table);
    Statement exists = prepare(live, std::string("SELECT 1 FROM ") + table + " WHERE " + where + " LIMIT 1");
    Statement insert = prepare(
        live, std::string("INSERT INTO ") + table + " (" + joined(columns) + ") VALUES (" + joined(columns, "?") + ")");
    copyRows(live, select.get(), insert.get(), int(columns.size()), [&](sqlite3_stmt* row) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // comes before the binds for each row.
        sqlite3_reset(exists.get());
        sqlite3_clear_bindings(exists.get());
        for (int i = 0; i < match.size(); ++i)
            check(live,
                  sqlite3_bind_value(exists.get(), i + 1, sqlite3_column_value(row, int(columns.indexOf(match[i])))));
        const int rc = sqlite3_step(exists.get());
        check(live, rc);
        // A found row answers false, which leaves it out; no match answers true.
        return rc != SQLITE_ROW;
    });
}

void importMoments(DbHandle& liveHandle, ArchiveDatabase& archive, RestoredRows& restored) {
    sqlite3* live = liveHandle.raw();
    const QStringList columns = archive.columns("moments");
    std::string updates;
    // Columns the archive lacks are not in the list, so a live moment keeps its own values there.
    // With id as the only column the list stays empty, and the insert must then use DO NOTHING
    // because an empty SET is not valid SQL.
    for (const QString& c : columns)
        if (c != QLatin1String("id")) updates += (updates.empty() ? "" : ", ") + quoted(c) + " = excluded." + quoted(c);
    // An upsert, not a replace: replacing would delete the live moment (and with it, where the
    // foreign keys act, its comments) first.
    Statement select = prepare(archive.handle().raw(), "SELECT " + joined(columns) + " FROM moments");
    Statement insert = prepare(
        live, "INSERT INTO moments (" + joined(columns) + ") VALUES (" + joined(columns, "?") + ")" +
                  (updates.empty() ? " ON CONFLICT(id) DO NOTHING" : " ON CONFLICT(id) DO UPDATE SET " + updates));
    const int count =
        copyRows(live, select.get(), insert.get(), int(columns.size()), [](sqlite3_stmt*) { return true; });
    // The children follow the moments they refer to, so that an enforced foreign key finds its
    // parent row.
    importChildren(liveHandle, archive, "moment_images", {});
    importChildren(liveHandle, archive, "moment_likes", {QStringLiteral("moment_id"), QStringLiteral("user_name")});
    importChildren(liveHandle, archive, "moment_comments", {});
    for (const Json& row : archive.query("SELECT id FROM moments")) restored.momentIds << jsonText(row, "id");
    logLine(QStringLiteral("选择性恢复朋友圈动态: %1 条").arg(count));
}

}  // namespace

QStringList MomentStoreBackup::restoredTables() const {
    return {QStringLiteral("moments"), QStringLiteral("moment_images"), QStringLiteral("moment_likes"),
            QStringLiteral("moment_comments")};
}

void MomentStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step != RestoreStep::Rows || !planner.isChosen("momentsConfigs")) return;
    const auto ids = BackupSelection::chosenIds(planner.inputs().detailed, "momentsConfigs");
    // An absent id list does not narrow the choice; a present one must name moments_data, which
    // stands for all the moments together.
    if (ids && !ids->contains(QStringLiteral("moments_data"))) return;
    ArchiveDatabase* db = planner.archiveDatabase();
    if (!db || !db->hasTable("moments")) return;
    for (const QString& table : restoredTables()) planner.checkColumns(table);
    RestoreRowsStep rows;
    rows.run = [](DbHandle& live, ArchiveDatabase& archive, const AttachedArchive*, RestoredRows& restored) {
        importMoments(live, archive, restored);
    };
    planner.result().rows.steps.push_back(std::move(rows));
}

void MomentStoreBackup::announce(const RestoreOutcome& outcome) {
    // Every restored moment is announced as Updated, also one the live table did not have before.
    for (const QString& id : outcome.rows.momentIds) m_store.announce(id, StoreChange::Updated);
}

}  // namespace vorel
