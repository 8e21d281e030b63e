#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

namespace vorel {

class DbHandle;

// The database file of a backup archive, opened read-only as untrusted input: defensive mode, the
// schema untrusted, triggers and views switched off, never locked or journalled, and every page
// checked as it is read (a damaged page fails the read that meets it). A file that is no SQLite
// database, or whose schema declares triggers or views (which no database of ours has), is refused
// as damaged; so are tables that fail their check. Used on one thread at a time.
class VOREL_EXPORT ArchiveDatabase final {
public:
    // Throws BackupError (Damaged) when the file is refused.
    explicit ArchiveDatabase(const QString& path);
    ~ArchiveDatabase();
    ArchiveDatabase(const ArchiveDatabase&) = delete;
    ArchiveDatabase& operator=(const ArchiveDatabase&) = delete;

    [[nodiscard]] bool hasTable(const std::string& name);
    // Checks the structure of each named table that exists, with its indexes; throws BackupError
    // (Damaged) at the first that fails.
    void checkTables(const std::vector<std::string>& tables);
    // The table's column names in order; empty when there is no such table.
    [[nodiscard]] QStringList columns(const std::string& table);
    [[nodiscard]] std::vector<Json> query(const std::string& sql, const std::vector<Json>& params = {});
    [[nodiscard]] DbHandle& handle() { return *m_db; }

private:
    std::unique_ptr<DbHandle> m_db;
};

}  // namespace vorel
