#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace vorel {

// Choosing existing files (documents, images, videos) with the desktop's open dialog.
class FilePicker : public Plugin {
public:
    static constexpr const char* kPluginKey = "file picker";

    enum class FileType { Any, Image, Video, Media, Custom };

    struct PickOptions {
        QString title;
        FileType type = FileType::Any;
        QStringList extensions;  // for Custom: "json", "png" (no dot)
        bool allowMultiple = false;
        QString initialDirectory;
    };

    // Absolute paths of the chosen files; empty when the user cancelled.
    [[nodiscard]] virtual QCoro::Task<QStringList> pickFiles(PickOptions options) = 0;
};

}  // namespace vorel
