#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QPointer>
#include <QStringList>
#include <memory>

namespace vorel {

// Carries a dialog's outcome to a waiting coroutine; it lives as long as the coroutine, so the
// wait ends even when the dialog is destroyed with its parent instead of finishing.
class DialogOutcomeRelay : public QObject {
    Q_OBJECT
public:
    explicit DialogOutcomeRelay(QDialog* dialog) {
        connect(dialog, &QDialog::finished, this, &DialogOutcomeRelay::done);
        connect(dialog, &QObject::destroyed, this, [this] { Q_EMIT done(QDialog::Rejected); });
    }
Q_SIGNALS:
    void done(int result);
};

// Where a file dialog opens: the folder the caller asked for when it exists, else the user's
// Pictures folder for pictures, else the home folder; never the process's working directory.
inline QString startDirectory(const QString& wanted, bool pictures = false) {
    if (!wanted.isEmpty() && QDir(wanted).exists()) return wanted;
    if (pictures) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!folder.isEmpty() && QDir(folder).exists()) return folder;
    }
    return QDir::homePath();
}

// Shows a file dialog window-modally and waits for it (no nested event loop). The chosen paths,
// or an empty list when the user cancelled or the dialog went away.
inline QCoro::Task<QStringList> awaitFileDialog(QFileDialog* dialog) {
    QPointer<QFileDialog> guard(dialog);
    auto relay = std::make_unique<DialogOutcomeRelay>(dialog);
    dialog->open();
    const int result = co_await qCoro(relay.get(), &DialogOutcomeRelay::done);
    QStringList chosen;
    if (guard && result == QDialog::Accepted) chosen = guard->selectedFiles();
    if (guard) guard->deleteLater();
    co_return chosen;
}

}  // namespace vorel
