#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QString>

namespace vorel {

// Where the files the application hands to the person end up, and the word that says so. A file
// made for the person (an export, a download) never stays in the application's private folders:
// it goes to the Downloads folder under a name that replaces nothing, or where the person chose in
// the share sheet's save dialog. Every such file ends with `announce`.
class VOREL_EXPORT FileDelivery {
public:
    // The person's Downloads folder (created when missing); empty when the desktop names none.
    [[nodiscard]] static QString downloadsFolder();
    // Writes `bytes` into the Downloads folder under `name`, or "stem (n).ext" when that name is
    // taken, and returns the path. `privateFile` keeps it readable by its owner alone (an export
    // that may carry keys). Throws std::runtime_error when there is no folder or the write fails.
    [[nodiscard]] static QString writeToDownloads(const QByteArray& bytes, const QString& name,
                                                  bool privateFile = false);
    // The message that ends an export: `headline`, the full path, and an action that copies the
    // path, so the file is found also where no file browser answers the reveal that follows. An
    // empty path (a share layer that does not say where it saved) shows the headline alone.
    static void announce(const QString& headline, const QString& path);
    // The same with a text of the caller's own that names `path`, shown `durationMs`.
    static void announceText(const QString& text, const QString& path, int durationMs);
    // The text `announce` shows.
    [[nodiscard]] static QString announcement(const QString& headline, const QString& path);

    FileDelivery() = delete;
};

}  // namespace vorel
