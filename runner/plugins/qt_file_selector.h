/*
 * Declares coroutines that each await one dialog and give one path, or nullopt when the dialog
 * yields none. Their text arguments are taken by value, so they stay valid while the coroutine is
 * suspended.
 */
#pragma once

#include "platform/file_selector.h"

#include <QPointer>

class QWidget;

namespace vorel {

// Open, save and folder dialogs (QFileDialog, window-modal over the main window).
class QtFileSelector : public FileSelector {
public:
    explicit QtFileSelector(QWidget* parentWindow) : m_parent(parentWindow) {}

    QCoro::Task<std::optional<QString>> openFile(QString title, QStringList nameFilters,
                                                 QString initialDirectory) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QStringList nameFilters,
                                                 QString initialDirectory) override;
    QCoro::Task<std::optional<QString>> chooseDirectory(QString title, QString initialDirectory) override;

private:
    // Not owned; it becomes null if the window is deleted, and later dialogs then open without a
    // parent.
    QPointer<QWidget> m_parent;
};

}  // namespace vorel
