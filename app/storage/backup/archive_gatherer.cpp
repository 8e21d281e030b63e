/*
 * Collects the list of files for an archive without reading their contents. Both direct calls and
 * addTree end in add, which keeps the name list and the entry list in step. take moves the result
 * out, so it has to be the last call.
 */
#include "storage/backup/archive_gatherer.h"

#include "storage/backup/backup_media.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

namespace vorel {

ArchiveGatherer::ArchiveGatherer(QString documents, QString databaseSnapshot)
    : m_documents(std::move(documents)), m_snapshot(std::move(databaseSnapshot)) {}

void ArchiveGatherer::add(const QString& name, const QString& path) {
    m_out.files.push_back(toStd(name));
    // For a known name the first path stays and the new one is ignored: two adds of one name give
    // two names in "files" and one entry.
    if (m_names.contains(name)) return;
    m_names.insert(name);
    m_out.entries.push_back({name, path, {}});
}

void ArchiveGatherer::addTree(const QString& top,
                              const std::function<void(const QString& name, const QString& path)>& each) {
    const QString root = m_documents + QLatin1Char('/') + top;
    if (!QFileInfo(root).isDir()) return;
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink()) continue;
        // Drops the root and its slash: below "/d/chats", "/d/chats/a/b.json" becomes "a/b.json".
        found << path.mid(root.size() + 1);
    }
    // The iterator promises no order, so sorting makes it repeatable.
    std::sort(found.begin(), found.end());
    for (const QString& relative : found) {
        const QString name = top + QLatin1Char('/') + relative;
        if (!BackupMedia::isRestorablePath(name)) continue;
        const QString path = root + QLatin1Char('/') + relative;
        add(name, path);
        if (each) each(name, path);
    }
}

QStringList ArchiveGatherer::jsonFilesIn(const QString& folder) {
    QStringList out;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name))
        if (info.fileName().endsWith(QLatin1String(".json")) && info.isFile()) out << info.absoluteFilePath();
    return out;
}

}  // namespace vorel
