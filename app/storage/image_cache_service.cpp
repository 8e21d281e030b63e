#include "storage/image_cache_service.h"

#include "platform/log.h"
#include "storage/path_utils.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

// A suffix made of letters and digits only, so nothing of the source name can reach the path.
QString safeSuffix(const QString& sourcePath) {
    const QString suffix = QFileInfo(sourcePath).suffix().toLower();
    if (suffix.isEmpty() || suffix.size() > 8) return {};
    for (const QChar c : suffix)
        if (!c.isLetterOrNumber() || c.unicode() > 0x7f) return {};
    return QStringLiteral(".") + suffix;
}

struct CacheResult {
    QString path;
    QString failure;
};

// Runs on a worker thread: reading and hashing a photo takes longer than a frame.
CacheResult copyIntoCache(const QString& sourcePath, const QString& folder) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) return {{}, QStringLiteral("无法读取图片: ") + source.errorString()};
    const QByteArray bytes = source.readAll();
    source.close();
    if (!QDir().mkpath(folder)) return {{}, QStringLiteral("无法创建图片缓存目录")};
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32)) +
        safeSuffix(sourcePath);
    const QString target = folder + QLatin1Char('/') + name;
    if (QFileInfo(target).isFile() && QFileInfo(target).size() == bytes.size()) return {target, {}};
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return {{}, QStringLiteral("无法写入图片缓存: ") + out.errorString()};
    return {target, {}};
}

}  // namespace

QString ImageCacheService::cacheFolder() { return PathUtils::documentsPath() + QStringLiteral("/image_cache"); }

QCoro::Task<std::optional<QString>> ImageCacheService::cacheImage(QString sourcePath) {
    try {
        if (sourcePath.isEmpty() || !QFileInfo(sourcePath).isFile()) {
            logLine(QStringLiteral("缓存图片失败: 源文件不存在"));
            co_return std::nullopt;
        }
        const QString folder = cacheFolder();
        const QString source = QFileInfo(sourcePath).absoluteFilePath();
        // A picture picked from the cache itself is its own copy.
        if (QFileInfo(source).absolutePath() == QDir(folder).absolutePath()) co_return source;
        QFuture<CacheResult> copying = QtConcurrent::run([source, folder] { return copyIntoCache(source, folder); });
        const CacheResult result = co_await copying;
        if (result.path.isEmpty()) {
            logLine(QStringLiteral("缓存图片失败: ") + result.failure);
            co_return std::nullopt;
        }
        co_return result.path;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("缓存图片失败: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

}  // namespace vorel
