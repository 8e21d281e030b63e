/*
 * Opens the database of an archive and answers queries on it, turning what goes wrong there into a
 * BackupError of kind Damaged. The constructor refuses a file whose schema cannot be read or
 * declares a trigger or a view. Later reads by hasTable, checkTables and columns go through query,
 * which translates their errors in one place; calls made on handle() bypass it.
 */
#include "storage/backup/archive_database.h"

#include "core/error_text.h"
#include "storage/backup/backup_error.h"
#include "storage/db/db_error.h"
#include "storage/db/db_handle.h"

namespace vorel {

ArchiveDatabase::ArchiveDatabase(const QString& path) {
    try {
        m_db = std::make_unique<DbHandle>(path, DbHandle::Mode::ReadOnlyUntrusted);
        // Set before the first read, so that the schema pages read next are covered too.
        m_db->exec("PRAGMA cell_size_check = ON");
        // Reading the schema is the first read: a file that is no database fails here.
        const auto declared = m_db->query("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view')");
        // One such row is enough to refuse the file. Its name comes from the file, so it is cut to
        // 60 characters before it enters the message.
        if (!declared.empty())
            throw BackupError::of(BackupError::Kind::Damaged, QStringLiteral("database declares %1 \"%2\"")
                                                                  .arg(jsonText(declared.front(), "type"),
                                                                       jsonText(declared.front(), "name").left(60)));
    } catch (const BackupError&) {
        // The refusal above already has its final text, so it leaves unchanged.
        throw;
    } catch (const std::exception& e) {
        throw BackupError::of(BackupError::Kind::Damaged, QStringLiteral("database: ") + errorText(e));
    }
}

ArchiveDatabase::~ArchiveDatabase() = default;

bool ArchiveDatabase::hasTable(const std::string& name) {
    return !query("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {name}).empty();
}

void ArchiveDatabase::checkTables(const std::vector<std::string>& tables) {
    for (const std::string& table : tables) {
        // A missing table passes; a caller that needs one must ask hasTable.
        if (!hasTable(table)) continue;
        // Names are the restore's own table names (the pragma takes no bound parameter).
        const auto rows = query("PRAGMA quick_check(" + table + ")");
        // A sound table yields a single row "ok"; problems come as other text, possibly over
        // several rows.
        if (rows.size() != 1 || jsonText(rows.front(), "quick_check") != QLatin1String("ok"))
            throw BackupError::of(BackupError::Kind::Damaged,
                                  QStringLiteral("the database's %1 table fails its check").arg(toQ(table)));
    }
}

QStringList ArchiveDatabase::columns(const std::string& table) {
    QStringList out;
    for (const auto& row : query("SELECT name FROM pragma_table_info(?)", {table})) out << jsonText(row, "name");
    return out;
}

std::vector<Json> ArchiveDatabase::query(const std::string& sql, const std::vector<Json>& params) {
    try {
        return m_db->query(sql, params);
    } catch (const DbDamagedError&) {
        // Its text tells what to do with a damaged database of one's own; this one only came in.
        throw BackupError::of(BackupError::Kind::Damaged, QStringLiteral("database: a page cannot be read"));
    } catch (const std::exception& e) {
        throw BackupError::of(BackupError::Kind::Damaged, QStringLiteral("database: ") + errorText(e));
    }
}

}  // namespace vorel
