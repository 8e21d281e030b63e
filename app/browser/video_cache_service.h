#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

// How long a video download may wait and how much it may bring.
struct VideoDownloadLimits {
    int connectTimeoutMs = 30000;   // until the answer's status and headers arrive
    int receiveTimeoutMs = 300000;  // the longest silence while the video arrives
    qint64 maxBytes = 524288000;
};

// Downloaded copies of the web videos characters stand and talk in, kept directly in the documents
// folder's "video_cache" under the MD5 of the address plus its extension, so the chat background
// plays a web video from disk from its second showing on. A copy is valid for 7 whole days; an
// expired or empty copy is deleted when it is looked up. The folder is capped at 500 MiB, trimmed
// oldest first before each download. Every operation is static, never throws and logs one line on
// failure.
class VOREL_EXPORT VideoCacheService final {
public:
    static constexpr qint64 kMaxCacheSize = 524288000;  // 500 MiB
    static constexpr qint64 kValidDays = 7;

    VideoCacheService() = delete;

    // Downloads the address (an address the person typed: it may be on this machine) and keeps it
    // as the cached copy, replacing an earlier one. The path of the copy, or nullopt when the
    // answer is not 200 or anything fails; a failed download leaves no copy of the address. A call
    // for an address whose download is running waits for that download and answers its result.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> downloadAndCacheVideo(QString url);
    [[nodiscard]] static QCoro::Task<std::optional<QString>> downloadAndCacheVideo(QString url,
                                                                                   VideoDownloadLimits limits);

    // Whether a valid copy exists; deletes an empty or expired one.
    [[nodiscard]] static QCoro::Task<bool> isCached(QString url);
    [[nodiscard]] static QCoro::Task<std::optional<QString>> getCachedVideoPath(QString url);

    // fileCount, totalSize, totalSizeMB, expiredCount, maxCacheSizeMB ("500").
    [[nodiscard]] static QCoro::Task<Json> getCacheStats();
    // Both answer the number of files deleted.
    [[nodiscard]] static QCoro::Task<int> clearAllCache();
    [[nodiscard]] static QCoro::Task<int> clearExpiredCache();

    // documents folder + "/video_cache".
    [[nodiscard]] static QString cacheFolder();
    // MD5 of the address's UTF-8 bytes in hex, plus the extension of its last non-empty component
    // between "/" (query included) when that is 1 to 10 letters or digits, else ".mp4".
    [[nodiscard]] static QString cacheFileName(const QString& url);
};

}  // namespace vorel
