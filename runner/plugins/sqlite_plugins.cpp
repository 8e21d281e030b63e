/*
 * Derives the database folder from the documents path, creating it on each request, and asks the
 * SQLite library itself for its version string.
 */
#include "plugins/sqlite_plugins.h"

#include "platform/path_provider.h"

#include <sqlite3.h>
#include <QDir>

namespace vorel {

QString SqliteDatabasePlugin::databasesPath() const {
    if (!m_paths) return {};
    const QString dir = m_paths->documentsPath() + QStringLiteral("/database");
    QDir().mkpath(dir);
    return dir;
}

QString SqliteNativeLibraryPlugin::libraryVersion() const { return QString::fromLatin1(sqlite3_libversion()); }

}  // namespace vorel
