#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/media_cache_folder.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

class PreferenceValueStore;

// Copies of the pictures attached to messages, kept directly in the documents folder's
// "image_cache", so a stored message still shows its picture after the picked file moved or went
// away: the cache holds the only copy of a chat's attachments. A copy is named after the SHA-256 of
// its bytes plus the source's extension and never changes once written; copies named by the older
// 32-digit scheme stay valid.
//
// Two settings bound the cache: a size cap, enforced before every new copy by deleting the least
// recently modified files that no stored message, archived topic or recycled chat names, and an
// expiry that only marks files for the statistics and "clear expired". Clearing spares the same
// named files. Every operation is static, reads the folder and the preferences it is handed again, logs one line
// on failure and answers a neutral value; only a clear throws, when it cannot tell which files the
// chats use (it then deletes nothing).
class VOREL_EXPORT ImageCacheService final {
public:
    static constexpr qint64 kDefaultMaxCacheSize = 209715200;  // 200 MiB
    static constexpr qint64 kDefaultExpiryDays = 30;
    static constexpr qint64 kNeverExpire = 3650;

    ImageCacheService() = delete;

    // The absolute path of the cached copy of `sourcePath` (the copy made before when the same bytes
    // under the same extension are cached already), or nullopt when the source does not exist or
    // anything fails. Trims the cache first, every time.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> cacheImage(const PreferenceValueStore& preferences,
                                                                        QString sourcePath);

    [[nodiscard]] static qint64 getMaxCacheSize(const PreferenceValueStore& preferences);
    static void setMaxCacheSize(PreferenceValueStore& preferences, qint64 bytes);
    // Days after which a file counts as expired; kNeverExpire means never.
    [[nodiscard]] static qint64 getCacheExpiryDays(const PreferenceValueStore& preferences);
    static void setCacheExpiryDays(PreferenceValueStore& preferences, qint64 days);

    // fileCount, totalSize, totalSizeMB ("12.35"), expiredCount, maxCacheSizeMB ("200").
    [[nodiscard]] static QCoro::Task<Json> getCacheStats(const PreferenceValueStore& preferences);
    // Both answer the files deleted and the files kept because a stored message, an archived topic
    // or a recycled chat names them.
    [[nodiscard]] static QCoro::Task<MediaCacheFolder::Cleared> clearAllCache();
    [[nodiscard]] static QCoro::Task<MediaCacheFolder::Cleared> clearExpiredCache(
        const PreferenceValueStore& preferences);

    // documents folder + "/image_cache".
    [[nodiscard]] static QString cacheFolder();
    // The extension a copy of `sourcePath` gets: the last component's suffix in lower case when it
    // is 1 to 10 letters or digits (".png"), else ".jpg".
    [[nodiscard]] static QString cacheExtension(const QString& sourcePath);
};

}  // namespace vorel
