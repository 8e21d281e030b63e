/*
 * Turns a story's JSON into a file, offers it for sharing and deletes it later. exportStoryJson
 * drives the run: writeExportFile has the roles' pictures embedded on a worker thread and writes
 * the result to the temporary folder, then the path is shared and the outcome shown. Pictures are
 * embedded in a copy, so the caller's story stays as it was. A standard exception from writing or
 * sharing ends in an error toast and does not reach the caller.
 */
#include "story/story_exporter.h"

#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/file_name_utils.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/picture_bytes.h"
#include "core/share_utils.h"
#include "core/toast_utils.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/path_utils.h"
#include "storage/safe_path.h"
#include "story/story_data.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

// Long enough for any title, short enough that the name stays under every file system's limit.
constexpr qsizetype kMaxNameLength = 80;

// Covers the characters Windows refuses in file names, the path separators among them, and control
// characters such as a line break.
bool isForbiddenInName(QChar c) {
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    return forbidden.contains(c) || c.category() == QChar::Other_Control;
}

}  // namespace

QString StoryExporter::storyName(const Json& data) { return StoryData::displayTitle(data); }

QString StoryExporter::exportFileName(const Json& data, qint64 epochMs) {
    // The title is cut before the time and extension are added, so this cut cannot remove them.
    // "A/B: C?" at 1234 gives "A_B_ C__1234.json", which then goes through boundedFileName.
    QString name = storyName(data).left(kMaxNameLength);
    for (QChar& c : name)
        if (isForbiddenInName(c)) c = QLatin1Char('_');
    return FileNameUtils::boundedFileName(name + QLatin1Char('_') + QString::number(epochMs) + QStringLiteral(".json"));
}

namespace {

// A data URL of the picture's bytes, of its real type; nullopt when the codecs cannot decode it.
std::optional<QString> pictureDataUrl(QByteArray bytes) {
    // The decoded picture is thrown away; decoding is just the test that the bytes are one.
    // Ordinary text can happen to be valid Base64, and it is turned away here.
    if (PictureBytes::decode(bytes).isNull()) return std::nullopt;
    QString mime = QMimeDatabase().mimeTypeForData(bytes).name();
    // When the MIME database does not see an image in bytes that did decode, the image reader
    // names the format instead. "jpg" becomes "jpeg" because the registered type is image/jpeg.
    if (!mime.startsWith(QLatin1String("image/"))) {
        // QBuffer works on `bytes` itself through a non-const pointer, which is why the parameter
        // is taken by value.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray format = QImageReader(&buffer).format();
        mime = QStringLiteral("image/") + QString::fromLatin1(format == "jpg" ? QByteArray("jpeg") : format);
    }
    return QStringLiteral("data:") + mime + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

}  // namespace

std::optional<QString> StoryExporter::avatarDataUrl(const QString& text) {
    // A path, a web address or a data URL holds characters outside the Base64 alphabet.
    for (const QChar c : text)
        if (c.unicode() > 0x7f) return std::nullopt;
    // Without the abort flag Qt skips characters outside the alphabet, and a path such as
    // "a/b.png" would decode to stray bytes instead of failing. Empty text decodes without error,
    // so it needs the separate check.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    return pictureDataUrl(decoded.decoded);
}

std::optional<QString> StoryExporter::localAvatarDataUrl(const QString& reference) {
    if (!reference.startsWith(PathUtils::kRelativePrefix) && !reference.startsWith(PathUtils::kFilePrefix))
        return std::nullopt;
    // The folder check below is made on this resolved path, the same one that is opened later, and
    // not on the reference as the story wrote it.
    const QString path = PathUtils::getAbsolutePath(reference);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) return std::nullopt;
    // A story may come from someone else and name any file: only a picture the application keeps
    // (a role's avatar, which the editors copy into the documents folder) travels inside an
    // export, never a file elsewhere on this machine that the story merely names.
    if (!SafePath::isInside(PathUtils::documentsPath(), path) && !SafePath::isInside(PathUtils::cachePath(), path)) {
        // A story's reference can be of any length, so the log gets its first 200 characters.
        logLine(QStringLiteral("导出时不嵌入应用文件夹以外的图片: ") + reference.left(200));
        return std::nullopt;
    }
    if (info.size() > kMaxEmbeddedAvatarBytes) {
        logLine(QStringLiteral("头像过大，导出时保留原路径: ") + reference);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The read has the same bound as the size check, so a file that grew in between still cannot
    // bring in more than the limit.
    return pictureDataUrl(file.read(kMaxEmbeddedAvatarBytes));
}

Json StoryExporter::processStoryData(const Json& data) {
    Json copy = data;
    if (!copy.is_object() || !copy.contains("roles") || !copy["roles"].is_array()) return copy;
    for (Json& role : copy["roles"]) {
        if (!role.is_object()) continue;
        const Json* picture = jsonMember(role, "base64");
        if (!picture || !picture->is_string()) continue;
        // Caught per role, so one picture that fails leaves that role's reference in place and the
        // loop goes on with the next.
        try {
            const QString text = toQ(picture->get<std::string>());
            // Raw Base64 is tried before a file reference. When neither gives a picture, `base64`
            // stays untouched, and StoryCast::avatarOf falls back to it.
            auto url = avatarDataUrl(text);
            if (!url) url = localAvatarDataUrl(text);
            if (!url) continue;
            role["avatar"] = toStd(*url);
            // `picture` points to the member erased here and must not be used afterwards; `text`
            // is a copy of its own.
            role.erase("base64");
        } catch (const std::exception& e) {
            logLine(QStringLiteral("导出角色头像失败: ") + errorText(e));
        }
    }
    return copy;
}

Json StoryExporter::withStoryId(Json data, const QString& storyId) {
    if (!data.is_object() || storyId.isEmpty()) return data;
    // The id goes into `meta` when that is an object, else to the top level, and an id already
    // there is kept. With "s1", {"meta": {"name": "A"}} gains meta.id, while {"talks": []} gains a
    // top-level id.
    if (Json* meta = data.contains("meta") ? &data["meta"] : nullptr; meta && meta->is_object()) {
        if (!meta->contains("id")) (*meta)["id"] = toStd(storyId);
    } else if (!data.contains("id")) {
        data["id"] = toStd(storyId);
    }
    return data;
}

QCoro::Task<QString> StoryExporter::writeExportFile(Json data) {
    auto* paths = plugin<PathProvider>();
    if (!paths || paths->temporaryPath().isEmpty()) throw std::runtime_error("no temporary folder");
    // Pictures are read and decoded off the UI thread.
    QFuture<Json> processing = QtConcurrent::run(&StoryExporter::processStoryData, data);
    // `data` is a by-value parameter and lives in the coroutine's frame, so it is still there for
    // the file name after this wait.
    const Json processed = co_await awaitFuture(processing);
    const QString path =
        paths->temporaryPath() + QLatin1Char('/') + exportFileName(data, QDateTime::currentMSecsSinceEpoch());
    const QByteArray bytes = dumpIndented(processed, 2).toUtf8();
    // QSaveFile puts the file at `path` on commit, so a failed open, short write or failed commit
    // throws without leaving a half-written export there.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(out.errorString().toStdString());
    co_return path;
}

QCoro::Task<void> StoryExporter::exportStoryJson(Json data, int removeAfterMs) {
    if (!data.is_object() || data.empty()) {
        ToastUtils::showError(pickText("没有故事数据可以导出", "No story data to export"));
        co_return;
    }
    ToastUtils::showInfo(pickText("正在处理故事数据和角色信息...", "Processing story data and roles..."));
    // Declared outside the try so the cleanup can see it: it stays empty when writing failed, but
    // is set when sharing failed, and then the file still has to go.
    QString path;
    try {
        auto writing = writeExportFile(data);
        path = co_await std::move(writing);
        const QString name = storyName(data);
        ShareFile file{path, QFileInfo(path).fileName(), QStringLiteral("application/json")};
        auto sharing = ShareUtils::shareFiles({file}, pickText("故事导出 - ", "Story export - ") + name,
                                              isChineseLocale() ? QStringLiteral("故事《%1》的JSON数据文件").arg(name)
                                                                : QStringLiteral("Story %1 JSON data file").arg(name));
        const ShareResult shared = co_await std::move(sharing);
        if (shared.status == ShareResultStatus::success)
            FileDelivery::announce(pickText("故事已成功导出", "Story exported"), shared.savedPath());
        else if (shared.status == ShareResultStatus::dismissed)
            ToastUtils::showInfo(pickText("导出已取消", "Story export cancelled"));
        else
            ToastUtils::showError(pickText("导出失败", "Story export failed"));
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("导出失败: ", "Story export failed: ") + errorText(e));
    }
    // Success, a cancelled share and a failed one come through here alike. The timer hangs on the
    // application object and holds its own copy of the path, so it does not depend on this
    // coroutine, which ends right after.
    if (path.isEmpty()) co_return;
    // The share sheet has its copy; the temporary file goes a little later.
    QTimer::singleShot(removeAfterMs, QCoreApplication::instance(), [path] {
        // A file that is already gone is no failure and is not logged.
        if (QFile::exists(path) && !QFile::remove(path)) logLine(QStringLiteral("删除导出文件失败: ") + path);
    });
}

}  // namespace vorel
