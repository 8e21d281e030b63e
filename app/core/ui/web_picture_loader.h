#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace vorel {

// The one loader of web pictures that the picture views share. Only http and https, through the
// guarded outside fetch (local and private hosts refused unless allowed, at most 20 MiB, a time
// limit); decoding runs off the UI thread. Decoded pictures stay in a memory cache of bounded size
// for the run, and the fetched bytes in a disk cache of bounded size under the temporary folder,
// so a picture seen before shows without the network.
class VOREL_EXPORT WebPictureLoader {
public:
    static constexpr int kTimeoutMs = 30000;
    static constexpr qint64 kMaxBytes = 20LL * 1024 * 1024;
    static constexpr qint64 kDiskCacheBytes = 100LL * 1024 * 1024;
    static constexpr int kDiskCacheDays = 7;

    struct Options {
        // An address the person typed in may be on this machine or the local network.
        bool allowLocal = false;
        // Configured endpoints: an address of the same origin may be local.
        QList<QUrl> trustedOrigins;
        int timeoutMs = kTimeoutMs;
        // Above 0: a larger picture is decoded to fit within this many pixels each way (a JPEG
        // decodes much faster so, and small views keep many more pictures in the cache).
        int maxSide = 0;
        // The largest body fetched (at most kMaxBytes).
        qint64 maxBytes = kMaxBytes;
    };

    WebPictureLoader() = delete;

    // Whether the address is one this loader fetches (http or https with a host, or a picture of
    // the starter catalogue shipped with the application).
    [[nodiscard]] static bool isWebAddress(const QString& address);
    // The decoded picture when the memory cache holds it (at that bound, 0 for the whole picture).
    [[nodiscard]] static std::optional<QImage> cached(const QString& address, int maxSide = 0);
    // The picture, or a null image when the address is no web address, is not allowed, cannot be
    // fetched in time or does not decode. Never throws.
    [[nodiscard]] static QCoro::Task<QImage> load(QString address, Options options);
    // The folder of the disk cache (empty while the temporary folder is unknown).
    [[nodiscard]] static QString diskCacheFolder();
    // Forgets the memory cache (the disk cache stays).
    static void clearMemoryCache();
};

}  // namespace vorel
