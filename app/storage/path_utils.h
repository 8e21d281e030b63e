#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

class PathProvider;

// Turns file paths into their stored, portable form and back, and holds the two standard folders
// the rest of the system builds on. Stored forms: "rel://<path under the documents folder>",
// "file://<absolute path>", a web address (unchanged), an older absolute path (unchanged), "".
class VOREL_EXPORT PathUtils {
public:
    static inline const QString kRelativePrefix = QStringLiteral("rel://");
    static inline const QString kFilePrefix = QStringLiteral("file://");

    PathUtils() = delete;

    // Asks the platform for the documents folder, then for the temporary folder. A failure is
    // logged and leaves the folder unset.
    static QCoro::Task<void> init(PathProvider* provider = nullptr);

    // Throw std::runtime_error before a successful init.
    [[nodiscard]] static QString documentsPath();
    [[nodiscard]] static QString cachePath();
    // cachePath() + "/speech_cache", created on the spot when missing.
    [[nodiscard]] static QString speechCachePath();

    [[nodiscard]] static QString getRelativePath(const QString& path);
    // "" for an empty text and for a "rel://" path that would leave the documents folder.
    [[nodiscard]] static QString getAbsolutePath(const QString& stored);

    // Forgets both folders (a later init sets them again).
    static void reset();

private:
    static std::optional<QString> s_documentsPath;
    static std::optional<QString> s_cachePath;
};

}  // namespace vorel
