/*
 * Hands files to the user by copying them where a file dialog says, and hands text over through
 * the clipboard. shareFiles keeps only the outcome of deliverFiles, which also reports the
 * absolute paths written. A single file may replace the target the user picked, while several
 * files go into one folder under names that are still free. A missing source or a failed copy is
 * thrown, not returned as an outcome.
 */
#include "plugins/desktop_share_sheet.h"

#include "platform/file_selector.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <stdexcept>

namespace vorel {

void DesktopShareSheet::copyReplacing(const QString& source, const QString& target) {
    // Must come before the removal below: with source and target the same file, the source would
    // be deleted before it could be copied.
    if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) return;
    // QFile::copy refuses to overwrite, so an existing target has to go first.
    if (QFile::exists(target) && !QFile::remove(target))
        throw std::runtime_error(("cannot replace " + target).toStdString());
    QFile in(source);
    if (!in.copy(target))
        throw std::runtime_error(("cannot copy to " + target + ": " + in.errorString()).toStdString());
}

QString DesktopShareSheet::freeNameIn(const QString& dir, const QString& name) {
    const QDir d(dir);
    if (!d.exists(name)) return d.filePath(name);
    // "a.tar.gz" splits into "a.tar" and ".gz", so the first candidate is "a.tar (1).gz"; a name
    // without a suffix gets no trailing dot.
    const QFileInfo info(name);
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        if (!d.exists(candidate)) return d.filePath(candidate);
    }
}

QCoro::Task<ShareSheet::Outcome> DesktopShareSheet::shareFiles(QList<File> files, QString subject, QString text) {
    const Delivery delivery = co_await deliverFiles(std::move(files), std::move(subject), std::move(text));
    co_return delivery.outcome;
}

QCoro::Task<ShareSheet::Delivery> DesktopShareSheet::deliverFiles(QList<File> files, QString subject, QString text) {
    if (files.isEmpty()) co_return Delivery{Outcome::Dismissed, {}};
    // The sources are checked before a dialog opens, so a missing one throws before anything has
    // been copied.
    for (const File& f : files)
        if (!QFileInfo(f.path).isFile())
            throw std::runtime_error(("file to share does not exist: " + f.path).toStdString());
    if (!m_dialogs) co_return Delivery{Outcome::Unavailable, {}};
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString title = subject.isEmpty() ? QStringLiteral("Save") : subject;
    if (files.size() == 1) {
        const QString name = QFileInfo(files.first().path).fileName();
        auto target = co_await m_dialogs->saveFile(title, QDir(downloads).filePath(name), {}, downloads);
        if (!target) co_return Delivery{Outcome::Dismissed, {}};
        copyReplacing(files.first().path, *target);
        co_return Delivery{Outcome::Success, {QFileInfo(*target).absoluteFilePath()}};
    }
    auto dir = co_await m_dialogs->chooseDirectory(title, downloads);
    if (!dir) co_return Delivery{Outcome::Dismissed, {}};
    QStringList saved;
    for (const File& f : files) {
        // Chosen after the previous copy is on disk, so two sources both called "a.txt" end up as
        // "a.txt" and "a (1).txt".
        const QString target = freeNameIn(*dir, QFileInfo(f.path).fileName());
        copyReplacing(f.path, target);
        saved << QFileInfo(target).absoluteFilePath();
    }
    co_return Delivery{Outcome::Success, saved};
}

QCoro::Task<ShareSheet::Outcome> DesktopShareSheet::shareText(QString text, QString subject) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) co_return Outcome::Unavailable;
    clipboard->setText(text);
    co_return Outcome::Success;
}

}  // namespace vorel
