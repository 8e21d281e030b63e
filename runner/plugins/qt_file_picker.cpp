/*
 * Turns the pick options into a configured file dialog and awaits the chosen paths. The kind of
 * file decides the name filter, and allowMultiple decides whether one or several existing files
 * can be chosen.
 */
#include "plugins/qt_file_picker.h"

#include "plugins/file_dialog_await.h"

namespace vorel {

namespace {
// Patterns are separated by single spaces, as Qt's name filters expect, so the media filter can
// join both lists with one more space.
const char* const kImagePatterns = "*.png *.jpg *.jpeg *.gif *.webp *.bmp *.tif *.tiff";
const char* const kVideoPatterns = "*.mp4 *.mov *.webm *.mkv *.avi *.m4v";
}  // namespace

QString QtFilePicker::nameFilterFor(const PickOptions& options) {
    switch (options.type) {
    case FileType::Image:
        return QStringLiteral("Images (%1)").arg(QLatin1String(kImagePatterns));
    case FileType::Video:
        return QStringLiteral("Videos (%1)").arg(QLatin1String(kVideoPatterns));
    case FileType::Media:
        return QStringLiteral("Media (%1 %2)").arg(QLatin1String(kImagePatterns), QLatin1String(kVideoPatterns));
    case FileType::Custom: {
        QStringList patterns;
        // Extensions come without a dot: "pdf" and "txt" give "Files (*.pdf *.txt)".
        for (const QString& ext : options.extensions) patterns << QStringLiteral("*.") + ext;
        return QStringLiteral("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
    }
    case FileType::Any:
        break;
    }
    return QStringLiteral("All files (*)");
}

// The options are taken by value, so the coroutine keeps its own copy while the dialog is open.
QCoro::Task<QStringList> QtFilePicker::pickFiles(PickOptions options) {
    auto* dialog = new QFileDialog(m_parent, options.title,
                                  startDirectory(options.initialDirectory, options.type == FileType::Image ||
                                                                               options.type == FileType::Media));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilterFor(options));
    co_return co_await awaitFileDialog(dialog);
}

}  // namespace vorel
