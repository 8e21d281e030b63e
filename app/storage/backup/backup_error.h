#pragma once

#include "storage/storage_error.h"

#include <QString>

namespace vorel {

// A failure of an archive operation, with what kind of failure it is, so that a screen can ask
// for a password, say that the password is wrong or explain why an archive is refused. The
// message is the user-facing text and never holds a secret.
class BackupError : public StorageError {
public:
    enum class Kind {
        // The archive is encrypted and no password was given.
        PasswordNeeded,
        WrongPassword,
        // Not a ZIP archive, cut short, a checksum or an authentication code that does not match,
        // content that does not read as what it claims to be.
        Damaged,
        // An entry, a path or an id that would lead outside its folder or is not a plain file.
        RefusedEntry,
        // More than the free space or a plausible compression ratio allows.
        TooLarge,
        // An archive without `index.json`.
        NoIndex,
        // Any other failure (a disk that is full, a folder that cannot be written).
        Failed,
    };

    BackupError(Kind kind, const QString& message) : StorageError(message), m_kind(kind) {}

    [[nodiscard]] Kind kind() const { return m_kind; }

    // The user-facing text of a kind followed by `detail` (which may be empty).
    [[nodiscard]] static BackupError of(Kind kind, const QString& detail = {});

private:
    Kind m_kind;
};

}  // namespace vorel
