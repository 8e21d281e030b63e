/*
 * Loads a web picture by trying the memory cache, then the disk cache, then the network, and
 * returns a null image when all of them fail. Memory holds decoded pictures for each requested
 * size, while the disk holds the bytes as they were downloaded, so one download can serve several
 * sizes. Disk access and decoding run on worker threads; the memory cache is touched only outside
 * them.
 */
#include "core/ui/web_picture_loader.h"

#include "core/future_await.h"
#include "core/outside_fetcher.h"
#include "core/picture_bytes.h"
#include "core/starter_catalogue.h"
#include "storage/path_utils.h"

#include <QBuffer>
#include <QCache>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>
#include <mutex>

namespace vorel {

namespace {

// Decoded web pictures fetched in this run, by address, up to this many KiB of pixels.
constexpr int kMemoryCacheKiB = 64 * 1024;

// This cache has no lock, so it must not be used from the worker lambdas. It owns its images and
// drops the least recently used ones when full.
QCache<QString, QImage>& memoryCache() {
    static QCache<QString, QImage> cache(kMemoryCacheKiB);
    return cache;
}

// The disk cache is used from worker threads, one call at a time; it follows the temporary folder
// (each test world has its own).
struct DiskCache {
    std::mutex lock;
    std::unique_ptr<QNetworkDiskCache> cache;
    QString folder;

    // Call with the lock held and keep holding it while using the result: a call with another
    // folder destroys the previous cache object. An empty folder means no disk cache and gives
    // null.
    QNetworkDiskCache* at(const QString& wanted) {
        if (wanted.isEmpty()) return nullptr;
        if (!cache || folder != wanted) {
            cache = std::make_unique<QNetworkDiskCache>();
            cache->setCacheDirectory(wanted);
            cache->setMaximumCacheSize(WebPictureLoader::kDiskCacheBytes);
            folder = wanted;
        }
        return cache.get();
    }
};

DiskCache& diskCache() {
    static DiskCache disk;
    return disk;
}

// Empty bytes stand for every kind of miss: no folder, no entry, or an expired one, which is also
// removed. The caller owns the device that data() returns, hence the unique_ptr.
QByteArray readDisk(const QString& folder, const QUrl& url) {
    DiskCache& disk = diskCache();
    const std::lock_guard<std::mutex> guard(disk.lock);
    QNetworkDiskCache* cache = disk.at(folder);
    if (!cache) return {};
    const QNetworkCacheMetaData meta = cache->metaData(url);
    if (!meta.isValid()) return {};
    if (meta.expirationDate().isValid() && meta.expirationDate() < QDateTime::currentDateTimeUtc()) {
        cache->remove(url);
        return {};
    }
    const std::unique_ptr<QIODevice> device(cache->data(url));
    return device ? device->readAll() : QByteArray();
}

void writeDisk(const QString& folder, const QUrl& url, const QByteArray& bytes) {
    DiskCache& disk = diskCache();
    const std::lock_guard<std::mutex> guard(disk.lock);
    QNetworkDiskCache* cache = disk.at(folder);
    if (!cache) return;
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setSaveToDisk(true);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    meta.setLastModified(now);
    meta.setExpirationDate(now.addDays(WebPictureLoader::kDiskCacheDays));
    // The cache keeps ownership of this device. Insert commits the entry; after a short write,
    // remove discards the unfinished one, so a cut-off picture is never served later.
    QIODevice* device = cache->prepare(meta);
    if (!device) return;
    if (device->write(bytes) == bytes.size())
        cache->insert(device);
    else
        cache->remove(url);
}

// Gives a null image for empty or undecodable bytes. A maxSide of 0 or less keeps the full size.
QImage decode(const QByteArray& bytes, int maxSide) {
    if (bytes.isEmpty() || !PictureBytes::decodable(bytes)) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(PictureBytes::kDecodeLimitMiB);
    if (maxSide > 0) {
        const QSize full = reader.size();
        // Only ever shrinks: with maxSide 1000, a 4000 by 2000 picture is read as 1000 by 500, and
        // an 800 by 600 one stays as it is. If the size is not known before decoding, the picture
        // is read at full size.
        if (full.isValid() && (full.width() > maxSide || full.height() > maxSide))
            reader.setScaledSize(full.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    }
    return reader.read();
}

// The size is part of the key, so a thumbnail is not handed out for the full picture: an address
// ending in a.png with maxSide 256 ends in a.png#256.
QString cacheKey(const QString& address, int maxSide) {
    return maxSide > 0 ? address + QStringLiteral("#") + QString::number(maxSide) : address;
}

}  // namespace

bool WebPictureLoader::isWebAddress(const QString& address) {
    if (StarterCatalogue::isStarterAddress(address)) return true;
    if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    const QUrl url(address);
    return url.isValid() && !url.host().isEmpty();
}

// Looks in memory only and never starts a load. The returned copy shares its pixels and stays
// valid after the entry is evicted.
std::optional<QImage> WebPictureLoader::cached(const QString& address, int maxSide) {
    if (const QImage* image = memoryCache().object(cacheKey(address, maxSide))) return *image;
    return std::nullopt;
}

// When the cache path cannot be had, the empty result turns disk caching off and loading goes on
// without it.
QString WebPictureLoader::diskCacheFolder() {
    try {
        return PathUtils::cachePath() + QStringLiteral("/picture_cache");
    } catch (const std::exception&) {
        return {};
    }
}

void WebPictureLoader::clearMemoryCache() { memoryCache().clear(); }

// The arguments are taken by value because the coroutine still needs them after its waits, when
// the caller's own may be gone.
QCoro::Task<QImage> WebPictureLoader::load(QString address, Options options) {
    if (!isWebAddress(address)) co_return QImage();
    const int maxSide = options.maxSide;
    if (auto hit = cached(address, maxSide)) co_return *hit;
    const QUrl url(address);
    // A picture shipped with the application is on this disk already.
    const QString folder = StarterCatalogue::isStarterAddress(url) ? QString() : diskCacheFolder();
    QImage image;
    try {
        // Reading a large file and decoding it take longer than a frame.
        QFuture<QImage> fromDisk =
            QtConcurrent::run([folder, url, maxSide] { return decode(readDisk(folder, url), maxSide); });
        image = co_await awaitFuture(fromDisk);
        // An empty folder, a missing entry and stored bytes that no longer decode all end up here
        // and lead to a download.
        if (image.isNull()) {
            OutsideFetcher::Request request;
            request.url = url;
            // A caller can lower the size limit but not raise it above kMaxBytes.
            request.maxBytes = std::min(options.maxBytes, kMaxBytes);
            request.timeoutMs = options.timeoutMs;
            request.allowLocal = options.allowLocal;
            request.trustedOrigins = options.trustedOrigins;
            const OutsideFetcher fetcher;
            auto fetching = fetcher.fetch(std::move(request));
            const OutsideFetcher::Response response = co_await std::move(fetching);
            if (response.ok()) {
                QFuture<QImage> decoded = QtConcurrent::run([folder, url, maxSide, body = response.body] {
                    QImage picture = decode(body, maxSide);
                    // Only what decodes is worth keeping.
                    if (!picture.isNull()) writeDisk(folder, url, body);
                    return picture;
                });
                image = co_await awaitFuture(decoded);
            }
        }
    } catch (const std::exception&) {
        // A failure becomes a null image, which is not cached, so the next call tries again.
        image = QImage();
    }
    // A picture larger than the whole cache is handed out but not kept.
    if (!image.isNull())
        memoryCache().insert(cacheKey(address, maxSide), new QImage(image),
                             qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    co_return image;
}

}  // namespace vorel
