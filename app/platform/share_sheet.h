#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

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

    // What sharing files came to, and where the copies are when the sheet saved them itself.
    struct Delivery {
        Outcome outcome = Outcome::Unavailable;
        QStringList savedPaths;
    };

    // Throws std::runtime_error when the files cannot be shared (missing source, copy failed).
    [[nodiscard]] virtual QCoro::Task<Outcome> shareFiles(QList<File> files, QString subject, QString text) = 0;
    // `shareFiles`, also telling where the files were saved. A sheet that hands files to another
    // application knows no place and reports none.
    [[nodiscard]] virtual QCoro::Task<Delivery> deliverFiles(QList<File> files, QString subject, QString text) {
        const Outcome outcome = co_await shareFiles(std::move(files), std::move(subject), std::move(text));
        co_return Delivery{outcome, {}};
    }
    [[nodiscard]] virtual QCoro::Task<Outcome> shareText(QString text, QString subject) = 0;
};

}  // namespace vorel
