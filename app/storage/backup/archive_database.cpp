#include "storage/backup/archive_database.h"

#include "core/error_text.h"
#include "storage/backup/backup_error.h"
#include "storage/db/db_handle.h"

namespace vorel {

ArchiveDatabase::ArchiveDatabase(const QString& path, bool quickCheck) {
    try {
        m_db = std::make_unique<DbHandle>(path, DbHandle::Mode::ReadOnlyUntrusted);
        // Reading the schema is the first read: a file that is no database fails here.
        const auto declared = m_db->query("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view')");
        if (!declared.empty())
            throw BackupError::of(BackupError::Kind::Damaged, QStringLiteral("database declares %1 \"%2\"")
                                                                  .arg(jsonText(declared.front(), "type"),
                                                                       jsonText(declared.front(), "name").left(60)));
        if (quickCheck) {
            const auto rows = m_db->query("PRAGMA quick_check");
            if (rows.size() != 1 || jsonText(rows.front(), "quick_check") != QLatin1String("ok"))
                throw BackupError::of(BackupError::Kind::Damaged, QStringLiteral("database fails its check"));
        }
    } catch (const BackupError&) {
        throw;
    } catch (const std::exception& e) {
        throw BackupError::of(BackupError::Kind::Damaged, QStringLiteral("database: ") + errorText(e));
    }
}

ArchiveDatabase::~ArchiveDatabase() = default;

bool ArchiveDatabase::hasTable(const std::string& name) {
    return !query("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {name}).empty();
}

QStringList ArchiveDatabase::columns(const std::string& table) {
    QStringList out;
    for (const auto& row : query("SELECT name FROM pragma_table_info(?)", {table})) out << jsonText(row, "name");
    return out;
}

std::vector<Json> ArchiveDatabase::query(const std::string& sql, const std::vector<Json>& params) {
    try {
        return m_db->query(sql, params);
    } catch (const std::exception& e) {
        throw BackupError::of(BackupError::Kind::Damaged, QStringLiteral("database: ") + errorText(e));
    }
}

}  // namespace vorel
