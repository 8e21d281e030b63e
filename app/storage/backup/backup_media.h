#pragma once

#include "platform/vorel_export.h"

#include <QSet>
#include <QString>
#include <optional>

namespace vorel {

// Where the pictures that records point to travel inside an archive: role and mask images under
// their documents-relative path (or "media/" + name in archives of other makers), and the pictures
// that chat messages name ("rel://image_cache/<name>") under "image_cache/".
class VOREL_EXPORT BackupMedia final {
public:
    BackupMedia() = delete;

    // The entry name under which the backup keeps the picture a record field names: its path
    // relative to the documents folder, when the stored path resolves to a regular file whose real
    // location is inside the (real) documents folder and outside the folders the archive fills
    // itself. nullopt otherwise (web addresses, missing files, files elsewhere on the machine).
    [[nodiscard]] static std::optional<QString> entryForBackup(const QString& stored, const QString& documentsPath);
    // The entry names under which an archive may hold the picture a restored record names: the
    // documents-relative path of a "rel://" path; "media/" + the file name of a "file://" or
    // absolute path. Only a name with a picture's extension: a record's picture field never names
    // another record's file.
    [[nodiscard]] static std::optional<QString> entryForRestore(const QString& stored);
    // Whether a file name ends in the extension of a picture format.
    [[nodiscard]] static bool isPictureName(const QString& name);
    // Whether the file begins as a picture does (PNG, JPEG, GIF, WebP, BMP).
    [[nodiscard]] static bool holdsPicture(const QString& path);
    // The picture names of "rel://image_cache/<name>" references in a text, each a safe file name.
    [[nodiscard]] static QSet<QString> imageCacheNames(const QString& text);
    // A relative "/"-separated path whose every part is a safe file name.
    [[nodiscard]] static bool isSafeRelativePath(const QString& relative);
    // Whether an entry name may be restored into the documents folder: a relative path outside
    // the folders that only the archive operations and the database own.
    [[nodiscard]] static bool isRestorablePath(const QString& relative);
};

}  // namespace vorel
