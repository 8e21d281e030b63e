#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// The one private folder (0700, its files 0600) in which the archive operations work: unpacked
// archives, the database snapshot, the new archive and the undo journal of a restore. It lies
// inside the documents folder, on the data volume: a restore moves unpacked files into place by
// renaming them, and an archive of several hundred megabytes does not fill a memory-backed
// runtime folder. The archive operations never pack or list it.
class VOREL_EXPORT BackupWorkRoot final {
public:
    explicit BackupWorkRoot(const QString& documentsPath);

    // The root, created (0700) when missing; throws BackupError when it cannot be made private.
    [[nodiscard]] QString path() const;
    // The folder's name inside the documents folder.
    [[nodiscard]] static QString folderName();

    // A new empty folder `<root>/<prefix>-<random>`; throws BackupError.
    [[nodiscard]] QString freshFolder(const QString& prefix) const;
    // Where finished archives are kept until their caller moves them on.
    [[nodiscard]] QString archivesFolder() const;
    // The undo journal of the running (or an interrupted) restore.
    [[nodiscard]] QString journalFolder() const;

    // Removes the working folders an interrupted operation left behind (not the journal), at start.
    void removeLeftovers() const;
    // Removes archives older than a day and half-written ones.
    void pruneArchives() const;

    // Creates the folders of `relative` ("a/b/c") under the existing folder `base`, each with mode
    // 0700; throws BackupError.
    static void makePrivateDirs(const QString& base, const QString& relative);
    // Sets mode 0600 on a file; false when that fails.
    static bool makePrivateFile(const QString& path);

private:
    QString m_root;
};

// Deletes a working folder with its contents when it goes out of scope, however the operation ends.
class VOREL_EXPORT ScopedFolder final {
public:
    explicit ScopedFolder(QString path) : m_path(std::move(path)) {}
    ~ScopedFolder();
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace vorel
