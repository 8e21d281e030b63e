#pragma once

#include "platform/file_picker.h"

#include <QPointer>

class QWidget;

namespace vorel {

// Picks existing files through QFileDialog, filtered by kind (images, videos) or extensions.
class QtFilePicker : public FilePicker {
public:
    explicit QtFilePicker(QWidget* parentWindow) : m_parent(parentWindow) {}

    QCoro::Task<QStringList> pickFiles(PickOptions options) override;

    // The dialog's name filter for the options ("Images (*.png *.jpg …)").
    static QString nameFilterFor(const PickOptions& options);

private:
    QPointer<QWidget> m_parent;
};

}  // namespace vorel
