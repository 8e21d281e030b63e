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

    // The application's own read-only files (the tokenizer's ranks, the word segmenter's
    // dictionaries, the voice model), `name` being a file or folder under their folder: "data/"
    // beside the program in a build tree (one folder up for the benchmarks in build/bench), the
    // installed data folder (installedDataDir() from the program's folder) in an installation.
    // `programDir` defaults to the running program's folder. When no place has it, the build
    // tree's path, which a message then names.
    [[nodiscard]] static QString dataPath(const QString& name, const QString& programDir = {});
    // The installation's data folder relative to the folder of its executable ("../share/vorel").
    [[nodiscard]] static QString installedDataDir();

    // Forgets both folders (a later init sets them again).
    static void reset();

private:
    static std::optional<QString> s_documentsPath;
    static std::optional<QString> s_cachePath;
};

}  // namespace vorel
