#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// One file to share: its absolute path, the name the caller chose, its MIME type.
struct ShareFile {
    QString path;
    std::optional<QString> name;
    std::optional<QString> mimeType;
    static ShareFile fromFile(const QFileInfo& file) {
        return ShareFile{file.absoluteFilePath(), std::nullopt, std::nullopt};
    }
};

enum class ShareResultStatus { success, dismissed, unavailable };

struct ShareResult {
    ShareResult(ShareResultStatus s = ShareResultStatus::unavailable, QStringList saved = {})
        : status(s), savedPaths(std::move(saved)) {}
    ShareResultStatus status;
    // Where the share layer saved the files, when it saved them itself (the desktop's save dialog).
    QStringList savedPaths;
    [[nodiscard]] QString savedPath() const { return savedPaths.value(0); }
};

// Hands texts and files to the share layer and reports its outcome. Failures are logged and passed
// on to the caller (std::exception), which turns them into a toast.
class VOREL_EXPORT ShareUtils {
public:
    [[nodiscard]] static QCoro::Task<ShareResult> shareText(QString text, QString subject);
    [[nodiscard]] static QCoro::Task<ShareResult> shareFiles(QList<ShareFile> files,
                                                             std::optional<QString> subject = std::nullopt,
                                                             std::optional<QString> text = std::nullopt);
    ShareUtils() = delete;
};

}  // namespace vorel
