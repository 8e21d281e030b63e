#pragma once

#include "platform/sqlite_database.h"
#include "platform/sqlite_native_library.h"

namespace vorel {

class PathProvider;

// Where database files live: "database" under the documents folder.
class SqliteDatabasePlugin : public SqliteDatabase {
public:
    explicit SqliteDatabasePlugin(const PathProvider* paths) : m_paths(paths) {}
    QString databasesPath() const override;

private:
    const PathProvider* m_paths;
};

// The SQLite library linked into the process.
class SqliteNativeLibraryPlugin : public SqliteNativeLibrary {
public:
    QString libraryVersion() const override;
};

}  // namespace vorel
