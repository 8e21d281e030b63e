#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// The desktop's native open, save and folder dialogs. Every call is awaited; none spins a nested
// event loop. nullopt means the user cancelled.
class FileSelector : public Plugin {
public:
    static constexpr const char* kPluginKey = "file selector";

    // nameFilters in Qt's form: "JSON (*.json)".
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> openFile(QString title, QStringList nameFilters,
                                                                       QString initialDirectory) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                                       QStringList nameFilters,
                                                                       QString initialDirectory) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> chooseDirectory(QString title,
                                                                              QString initialDirectory) = 0;
};

}  // namespace vorel
