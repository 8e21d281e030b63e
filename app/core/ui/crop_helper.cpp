/*
 * Turns a picture file the user picked into a cropped and scaled file on disk. cropAvatar() and
 * cropBackground() choose the settings for cropImage(), which decodes the file, shows the dialog
 * through runDialog() and passes the PNG bytes to writeCut(). Closing the dialog ends in an empty
 * result, and so does a failure, after a message. The functions that write files throw instead, so
 * direct callers of those must catch. File names carry RecordClock::uniqueMillis() to keep them
 * apart.
 */
#include "core/ui/crop_helper.h"

#include "core/l10n.h"
#include "core/picture_bytes.h"
#include "core/toast_utils.h"
#include "core/ui/avatar_widget.h"
#include "core/ui/crop_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/owned_dialog.h"
#include "storage/path_utils.h"
#include "storage/record_clock.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSaveFile>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace vorel {

namespace {

void reportFailure(const QString& error) {
    ToastUtils::showError(pickText("选择图片失败: ", "Failed to select image: ") + error);
}

// Shows the dialog as a popup route when the application's navigator exists; answers the cut.
QCoro::Task<std::optional<QByteArray>> runDialog(QWidget* context, QImage image, bool circle, QString title,
                                                 double aspectRatio) {
    OwnedDialog<CropDialog> dialog(
        new CropDialog(std::move(image), circle, aspectRatio, title, DialogRunner::host(context)));
    // The dialog may be destroyed along with its parent during the wait, so the guard is tested
    // before the dialog is read.
    QPointer<CropDialog> guard(dialog.get());
    auto shown = DialogRunner::run(dialog.get());
    const int result = co_await std::move(shown);
    if (!guard || result != QDialog::Accepted) co_return std::nullopt;
    // Accepted does not yet mean there is a cut: the dialog also accepts after a failed one and
    // leaves the reason here.
    if (!dialog->cutError().isEmpty()) {
        reportFailure(dialog->cutError());
        co_return std::nullopt;
    }
    co_return dialog->cutBytes();
}

}  // namespace

QSize CropHelper::scaledSize(QSize cut, int maxWidth, int maxHeight) {
    // An empty cut is returned as it is, since its sides are divisors below.
    if (cut.width() <= 0 || cut.height() <= 0) return cut;
    // The smaller ratio keeps both sides in the box. A 1000 × 500 cut in a 512 × 512 box has
    // ratios 0.512 and 1.024 and becomes 512 × 256; a 100 × 100 cut grows to 512 × 512.
    const double scale = std::min(double(maxWidth) / cut.width(), double(maxHeight) / cut.height());
    return QSize(int(std::lround(cut.width() * scale)), int(std::lround(cut.height() * scale)));
}

// Goes by the name, not the content: a PNG picture in a file named ".jpg" is written as JPEG.
bool CropHelper::writesPng(const QString& sourcePath) { return sourcePath.toLower().endsWith(QLatin1String(".png")); }

QString CropHelper::writeCut(const QByteArray& cutBytes, const QString& sourcePath, int maxWidth, int maxHeight) {
    const bool png = writesPng(sourcePath);
    QByteArray out = cutBytes;
    const QImage image = PictureBytes::decode(cutBytes);
    if (!image.isNull()) {
        const QSize size = scaledSize(image.size(), maxWidth, maxHeight);
        // The size already keeps the proportions, so Qt is told to use it exactly and not to fit
        // the picture a second time.
        const QImage scaled = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.clear();
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        // JPEG has no alpha channel, so the picture is made opaque first; the PNG branch keeps its
        // transparency.
        const bool ok =
            png ? scaled.save(&buffer, "PNG") : scaled.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 100);
        if (!ok) throw std::runtime_error("the picture could not be encoded");
    }
    const QString path = PathUtils::cachePath() + QStringLiteral("/crop_") +
                         QString::number(RecordClock::uniqueMillis()) +
                         (png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
    // QSaveFile puts the file in place at commit(), so a failed or short write leaves no
    // half-written picture under this path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        throw std::runtime_error(("cannot write " + path).toStdString());
    return path;
}

QString CropHelper::copyToDocuments(const QString& file, const QString& prefix) {
    const QString target = PathUtils::documentsPath() + QLatin1Char('/') + prefix +
                           QString::number(RecordClock::uniqueMillis()) + QStringLiteral(".jpg");
    // QFile::copy() refuses to overwrite, so a name already taken ends in the exception and the
    // existing file stays as it was.
    if (!QFile::copy(file, target)) throw std::runtime_error(("cannot copy the picture to " + target).toStdString());
    return target;
}

QString CropHelper::writeDefaultAvatar() {
    // QSaveFile does not create folders, so the documents folder has to exist before the file is
    // opened.
    QDir().mkpath(PathUtils::documentsPath());
    const QString target = PathUtils::documentsPath() + QStringLiteral("/avatar_") +
                           QString::number(RecordClock::uniqueMillis()) + QStringLiteral(".jpg");
    QSaveFile out(target);
    // The steps run in order and stop at the first failure; without commit() nothing appears at
    // the target.
    if (!out.open(QIODevice::WriteOnly) ||
        !AvatarWidget::appIcon().convertToFormat(QImage::Format_RGB32).save(&out, "JPG", 95) || !out.commit())
        throw std::runtime_error(("cannot write the picture " + target + ": " + out.errorString()).toStdString());
    return target;
}

QCoro::Task<std::optional<QString>> CropHelper::cropImage(QWidget* context, QString file, bool circle, int maxHeight,
                                                          int maxWidth, QString title, double aspectRatio) {
    {
        // Opened just to learn whether it can be read, because a failed decode gives a null image
        // without the system's reason. The block closes the file again before decoding.
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            reportFailure(f.errorString());
            co_return std::nullopt;
        }
    }
    // The picture the person chose may be any file: decoded with its bounds, off the UI thread.
    QPointer<QWidget> guard(context);
    QImage image = co_await PictureBytes::decodeFileOffThread(file);
    // A null context is allowed. One that was given but destroyed during decoding ends the crop
    // without a message, as its page is gone.
    if (context && !guard) co_return std::nullopt;
    if (image.isNull()) {
        reportFailure(pickText("无法识别的图片格式", "Unrecognised picture format"));
        co_return std::nullopt;
    }
    auto dialogTask = runDialog(context, std::move(image), circle, title, aspectRatio);
    const auto cut = co_await std::move(dialogTask);
    if (!cut) co_return std::nullopt;
    // Turns the exceptions of writeCut() into a message and an empty result, so callers of
    // cropImage() need not catch them.
    try {
        co_return writeCut(*cut, file, maxWidth, maxHeight);
    } catch (const std::exception& e) {
        reportFailure(QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CropHelper::cropAvatar(QWidget* context, QString file) {
    return cropImage(context, std::move(file), true, 512, 512, pickText("裁剪头像", "Crop Avatar"), 1.0);
}

QCoro::Task<std::optional<QString>> CropHelper::cropBackground(QWidget* context, QString file, QSize windowSize) {
    // A window without height would mean dividing by zero, so an upright 9:16 frame is used. A
    // 1920 × 1080 window gives about 1.78.
    const double aspect =
        windowSize.height() > 0 ? double(windowSize.width()) / double(windowSize.height()) : 9.0 / 16.0;
    // cropImage() takes the height before the width, the reverse of writeCut(). Swapping them
    // would fit a 1920 × 1080 cut into an upright box, giving 2160 × 1215 instead of 3840 × 2160.
    return cropImage(context, std::move(file), false, 2160, 3840, pickText("裁剪背景图片", "Crop background image"),
                     aspect);
}

}  // namespace vorel
