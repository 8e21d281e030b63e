#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace vorel {

// Sharing files and text. The desktop stand-in: a file is shared by saving a copy where the user
// chooses; a text goes to the clipboard.
class ShareSheet : public Plugin {
public:
    static constexpr const char* kPluginKey = "share sheet";

    enum class Outcome { Success, Dismissed, Unavailable };

    struct File {
        QString path;
        QString mimeType;
    };

    // Throws std::runtime_error when the files cannot be shared (missing source, copy failed).
    [[nodiscard]] virtual QCoro::Task<Outcome> shareFiles(QList<File> files, QString subject, QString text) = 0;
    [[nodiscard]] virtual QCoro::Task<Outcome> shareText(QString text, QString subject) = 0;
};

}  // namespace vorel
