/*
 * Writes files into the Downloads folder and tells the user where they are. `writeToDownloads`
 * gets the folder, cleans the name, finds a free path and writes through a temporary file; the
 * path it returns is meant for `announce`, which shows it and reveals the file. Failures to write
 * come out as exceptions whose text can be shown.
 */
#include "core/file_delivery.h"

#include "core/async.h"
#include "core/file_name_utils.h"
#include "core/l10n.h"
#include "core/system_open_utils.h"
#include "core/toast_utils.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>
#include <stdexcept>

namespace vorel {

namespace {
// Long enough to read a path and reach the copy button.
constexpr int kAnnouncementMs = 8000;
}  // namespace

QString FileDelivery::downloadsFolder() {
    auto* paths = plugin<PathProvider>();
    QString folder = paths ? paths->downloadsPath() : QString();
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // `mkpath` also succeeds for a folder that exists, so an empty answer means no folder is known
    // or it could not be created.
    if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
    return folder;
}

QString FileDelivery::writeToDownloads(const QByteArray& bytes, const QString& name, bool privateFile) {
    const QString folder = downloadsFolder();
    if (folder.isEmpty())
        throw std::runtime_error(pickText("找不到下载文件夹", "The Downloads folder is not available").toStdString());
    // The name is cleaned before the search for a free one, so the name tested is the name
    // written.
    const QString path = FileNameUtils::uniquePath(folder, FileNameUtils::sanitizeFileName(name));
    QSaveFile out(path);
    // `QSaveFile` puts the data under `path` at `commit()`; a short write or a failed commit
    // leaves no half-written file there.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error((path + QStringLiteral(": ") + out.errorString()).toStdString());
    if (privateFile) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

QString FileDelivery::announcement(const QString& headline, const QString& path) {
    return path.isEmpty() ? headline : headline + QStringLiteral(": ") + QDir::toNativeSeparators(path);
}

void FileDelivery::announce(const QString& headline, const QString& path) {
    if (path.isEmpty()) {
        ToastUtils::showInfo(headline);
        return;
    }
    announceText(announcement(headline, path), path, kAnnouncementMs);
}

void FileDelivery::announceText(const QString& text, const QString& path, int durationMs) {
    ToastUtils::showInfo(text, durationMs, pickText("复制路径", "Copy path"), [path] {
        // The path is captured by value because the button can be pressed long after this call has
        // returned.
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QDir::toNativeSeparators(path));
    });
    fireAndForget(SystemOpenUtils::revealFile(path));
}

}  // namespace vorel
