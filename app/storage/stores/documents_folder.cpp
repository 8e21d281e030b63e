/*
 * Works out the documents and database paths afresh on each call, caching neither.
 */
#include "storage/stores/documents_folder.h"

#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/storage_error.h"

#include <QDir>

namespace vorel {

DocumentsFolder::DocumentsFolder(std::shared_ptr<PathProvider> paths) : m_paths(std::move(paths)) {}

QString DocumentsFolder::path() const {
    // The registry is asked only here, so a provider may be registered after this object is built.
    const PathProvider* paths = m_paths ? m_paths.get() : plugin<PathProvider>();
    if (!paths) throw StorageError(QStringLiteral("documents folder unavailable"));
    return paths->documentsPath();
}

QString DocumentsFolder::databasePath() const {
    // Only joins the names, without creating or checking anything on disk; a StorageError from
    // path() passes through.
    return QDir(path()).filePath(QStringLiteral("database/vorel_chat.db"));
}

}  // namespace vorel
