#pragma once

#include "platform/share_sheet.h"

#include <QPointer>

class QWidget;

namespace vorel {

class FileSelector;

// The desktop stand-in for a share sheet: one file is saved where the user chooses (a save dialog
// then a copy), several files into a chosen folder; a text goes to the clipboard.
class DesktopShareSheet : public ShareSheet {
public:
    explicit DesktopShareSheet(FileSelector* dialogs) : m_dialogs(dialogs) {}

    QCoro::Task<Outcome> shareFiles(QList<File> files, QString subject, QString text) override;
    QCoro::Task<Delivery> deliverFiles(QList<File> files, QString subject, QString text) override;
    QCoro::Task<Outcome> shareText(QString text, QString subject) override;

    // Copies `source` to `target`, replacing an existing file; throws std::runtime_error on failure.
    static void copyReplacing(const QString& source, const QString& target);
    // `dir`/`name`, or `dir`/`stem (n).ext` with the first n that is free.
    static QString freeNameIn(const QString& dir, const QString& name);

private:
    FileSelector* m_dialogs;
};

}  // namespace vorel
