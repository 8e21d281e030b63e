#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QList>
#include <QString>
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
    ShareResultStatus status;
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
