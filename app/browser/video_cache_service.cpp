/*
 * Keeps downloaded videos in a cache folder, one file per address, named after the MD5 of the
 * address so that a lookup needs no index. downloadAndCacheVideo joins calls for the same address
 * through running(), and the first of them does the work in download, which logs a failure and
 * returns nullopt. isCached judges a file by its kind, size and age and deletes an empty or
 * expired one on the way; getCachedVideoPath builds on it. Trimming, statistics and clearing are
 * left to MediaCacheFolder.
 */
#include "browser/video_cache_service.h"

#include "core/completer.h"
#include "core/crypto.h"
#include "core/outside_fetcher.h"
#include "core/secret_redactor.h"
#include "platform/log.h"
#include "storage/media_cache_folder.h"
#include "storage/path_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <stdexcept>

namespace vorel {

namespace {

MediaCacheFolder videoFolder() {
    // The log texts are passed by position, so their order must not change.
    return MediaCacheFolder::inDocuments(
        QStringLiteral("video_cache"),
        {QStringLiteral("当前视频缓存大小: "), QStringLiteral("删除旧视频缓存文件: "),
         QStringLiteral("删除视频缓存文件失败: "), QStringLiteral("检查视频缓存大小失败: "),
         QStringLiteral("获取视频缓存统计信息失败: "), QStringLiteral("删除视频缓存文件: "),
         QStringLiteral("清理所有视频缓存失败: "), QStringLiteral("删除过期视频缓存文件: "),
         QStringLiteral("删除过期视频缓存文件失败: "), QStringLiteral("清理过期视频缓存失败: ")});
}

// Downloads in progress by address: a second call for the same address waits for the first. Only
// the UI thread touches this.
QHash<QString, Completer<std::optional<QString>>>& running() {
    static QHash<QString, Completer<std::optional<QString>>> downloads;
    return downloads;
}

// Addresses in log lines lose their credentials (signed or keyed queries).
QString shown(const QString& url) { return SecretRedactor::redact(url); }

// Takes its arguments by value: the coroutine outlives the call that starts it, and a reference
// could dangle after the first wait.
QCoro::Task<std::optional<QString>> download(QString url, VideoDownloadLimits limits) {
    logLine(QStringLiteral("开始下载视频: ") + shown(url));
    try {
        const MediaCacheFolder folder = videoFolder();
        // Trims before the download, so the size of the new video is not part of this count.
        auto trimming = folder.ensureSize(VideoCacheService::kMaxCacheSize);
        co_await std::move(trimming);

        const QString target = folder.folder() + QLatin1Char('/') + VideoCacheService::cacheFileName(url);
        if (folder.folder().isEmpty() || !QDir().mkpath(folder.folder()))
            throw std::runtime_error("cannot create the video cache folder");
        // An earlier copy of the address, valid or not, is always replaced.
        if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
            // exists() follows a link and is false for a broken one, hence the separate test for
            // links. remove() deletes the link, not the file it points to.
            QFile old(target);
            if (!old.remove())
                throw std::runtime_error((target + QStringLiteral(": ") + old.errorString()).toStdString());
        }
        // The video streams into a file that takes its final name only once complete.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error((target + QStringLiteral(": ") + out.errorString()).toStdString());

        OutsideFetcher::Request request;
        request.url = QUrl(url);
        request.headers = {{"User-Agent", "VOrel/1.0"}};
        request.maxBytes = limits.maxBytes;
        request.timeoutMs = 0;  // a large video may take long; silence is what ends it
        request.headTimeoutMs = limits.connectTimeoutMs;
        request.idleTimeoutMs = limits.receiveTimeoutMs;
        request.allowLocal = true;  // an address the person typed into the role
        bool writeFailed = false;
        // The references stay valid because both locals live in the coroutine's frame until the
        // fetch has ended. writeFailed lets the handler below tell a failed write, such as on a
        // full disk, from a network error.
        request.bodySink = [&out, &writeFailed](QByteArrayView piece) {
            writeFailed = out.write(piece.data(), piece.size()) != piece.size();
            return !writeFailed;
        };
        // Starts at -1 so that 0 percent is logged too. 12.3 and 12.9 both give 12, and only the
        // first of them writes a line. Without a known total there is no percentage to log.
        request.onProgress = [lastWhole = -1](qint64 received, qint64 total) mutable {
            if (total <= 0) return;
            const double percent = double(received) * 100.0 / double(total);
            // One line per whole percent: a large video would otherwise write thousands.
            if (int(percent) == lastWhole) return;
            lastWhole = int(percent);
            logLine(QStringLiteral("视频下载进度: ") + QString::number(percent, 'f', 1) + QLatin1Char('%'));
        };

        const OutsideFetcher fetcher;
        OutsideFetcher::Response response;
        try {
            auto fetching = fetcher.fetch(std::move(request));
            response = co_await std::move(fetching);
        } catch (const OutsideFetchError& e) {
            out.cancelWriting();
            // Goes on to the outer handler, which logs it as a caching failure with the file's own
            // error text.
            if (writeFailed) throw std::runtime_error(out.errorString().toStdString());
            logLine(QStringLiteral("视频下载网络错误: ") + shown(QString::fromUtf8(e.what())));
            co_return std::nullopt;
        }
        // The body of an error page has gone through the sink as well, so it is discarded here
        // instead of being committed as a video.
        if (response.status != 200) {
            out.cancelWriting();
            logLine(QStringLiteral("视频下载失败，状态码: ") + QString::number(response.status));
            co_return std::nullopt;
        }
        if (!out.commit()) throw std::runtime_error((target + QStringLiteral(": ") + out.errorString()).toStdString());
        logLine(QStringLiteral("视频下载并缓存成功: ") + target);
        co_return target;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("视频下载缓存失败: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

}  // namespace

QString VideoCacheService::cacheFolder() { return PathUtils::documentsPath() + QStringLiteral("/video_cache"); }

QString VideoCacheService::cacheFileName(const QString& url) {
    const QStringList parts = url.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString last = parts.isEmpty() ? QString() : parts.last();
    return QString::fromLatin1(crypto::md5(url.toUtf8()).toHex()) +
           MediaCacheFolder::extensionOf(last, QStringLiteral(".mp4"));
}

QCoro::Task<std::optional<QString>> VideoCacheService::downloadAndCacheVideo(QString url) {
    auto downloading = downloadAndCacheVideo(std::move(url), VideoDownloadLimits{});
    co_return co_await std::move(downloading);
}

QCoro::Task<std::optional<QString>> VideoCacheService::downloadAndCacheVideo(QString url, VideoDownloadLimits limits) {
    if (const auto it = running().constFind(url); it != running().constEnd()) {
        // A copy, because the first caller removes the entry from the table while this one is
        // still waiting.
        const Completer<std::optional<QString>> pending = *it;
        co_return co_await pending.future();
    }
    Completer<std::optional<QString>> done;
    // Entered before the first wait, so no other call can slip in between the lookup above and
    // this line and start a second download.
    running().insert(url, done);
    auto downloading = download(url, limits);
    const std::optional<QString> result = co_await std::move(downloading);
    // Removed before completing, so a waiter that asks again starts a new download instead of
    // joining the finished one. download turns standard exceptions into nullopt, so a failure also
    // gets here and releases the waiters.
    running().remove(url);
    done.complete(result);
    co_return result;
}

QCoro::Task<bool> VideoCacheService::isCached(QString url) {
    try {
        const MediaCacheFolder folder = videoFolder();
        const QString target = folder.folder() + QLatin1Char('/') + cacheFileName(url);
        const QFileInfo info(target);
        // A link or a folder under this name is not a cached video; it is left in place.
        if (!info.exists() || info.isSymLink() || !info.isFile()) co_return false;
        const char* reason = nullptr;
        // An empty file is stale whatever its age. Otherwise the age must exceed kValidDays: a
        // file exactly that many whole days old still counts.
        if (info.size() == 0)
            reason = "视频缓存文件为空，删除: ";
        else if (MediaCacheFolder::wholeDaysOld(
                     folder.now(), info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch()) > kValidDays)
            reason = "视频缓存文件已过期，删除: ";
        if (!reason) co_return true;
        logLine(QString::fromUtf8(reason) + target);
        QFile stale(target);
        if (!stale.remove())
            throw std::runtime_error((target + QStringLiteral(": ") + stale.errorString()).toStdString());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("检查视频缓存失败: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> VideoCacheService::getCachedVideoPath(QString url) {
    // Asking first also deletes a stale file, so the path returned below belongs to a file that
    // was present, not empty and not expired at the time of the check.
    auto checking = isCached(url);
    if (!co_await std::move(checking)) co_return std::nullopt;
    co_return videoFolder().folder() + QLatin1Char('/') + cacheFileName(url);
}

QCoro::Task<Json> VideoCacheService::getCacheStats() {
    auto counting = videoFolder().stats(kMaxCacheSize, kValidDays, QStringLiteral("500"));
    co_return co_await std::move(counting);
}

QCoro::Task<int> VideoCacheService::clearAllCache() {
    auto clearing = videoFolder().clearAll();
    co_return (co_await std::move(clearing)).removed;
}

QCoro::Task<int> VideoCacheService::clearExpiredCache() {
    auto clearing = videoFolder().clearExpired(kValidDays);
    co_return (co_await std::move(clearing)).removed;
}

}  // namespace vorel
