#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace vorel {

// One file of a new archive: its entry name and either a file to stream from or bytes in memory.
struct ZipEntrySource {
    QString name;
    QString filePath;  // empty: `bytes`
    QByteArray bytes;
};

// Writes a standard ZIP archive: every entry deflated at the fastest level, Unix mode 0644, the
// current time, names in UTF-8; with a password, every entry encrypted with WinZip AES-256 (a
// fresh random salt per entry, PBKDF2-HMAC-SHA1 keys, an HMAC-SHA1 code per entry). The files
// are read while the archive is written, one at a time, so memory does not grow with their size.
// The archive is written beside its final name and renamed into place only when it is complete.
class VOREL_EXPORT ZipWriter final {
public:
    // Fraction done, 0 to 1, reported on the writing thread.
    using Progress = std::function<void(double)>;

    ZipWriter() = delete;

    // `password` as the bytes the key is derived from (UTF-8); empty: no encryption. Throws
    // BackupError (Failed) naming the step that failed; nothing is left at `archivePath` then.
    static void write(const QString& archivePath, const std::vector<ZipEntrySource>& entries,
                      const QByteArray& password, const Progress& progress = {});
};

}  // namespace vorel
