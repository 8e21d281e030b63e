#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace vorel {

// The folder of a media cache (pictures of messages, role videos) and what both caches do with it.
// Only plain files lying directly in the folder belong to the cache: sub-folders and links are
// neither counted, nor trimmed, nor cleared. Every operation does its file work on a worker thread,
// catches its own failures, writes the cache's console lines and answers a neutral value.
class VOREL_EXPORT MediaCacheFolder {
public:
    // The cache's console lines; each is followed by a size, a path or an error.
    struct Texts {
        QString sizeMeasured;         // + MiB with two decimals + "MB"
        QString oldDeleted;           // + path (trimming)
        QString deleteFailed;         // + error (trimming and clearing all)
        QString checkFailed;          // + error (trimming gave up)
        QString statsFailed;          // + error
        QString deleted;              // + path (clearing all)
        QString clearAllFailed;       // + error
        QString expiredDeleted;       // + path
        QString expiredDeleteFailed;  // + error
        QString clearExpiredFailed;   // + error
    };

    struct Entry {
        QString path;
        QString name;
        qint64 size = 0;
        qint64 modifiedMs = 0;
    };

    // Names that trimming and clearing must not delete. May throw: trimming then deletes nothing,
    // and clearing fails without deleting anything.
    using KeptNames = std::function<QCoro::Task<QSet<QString>>()>;
    // What a clear did: files deleted, and files it would have deleted but `kept` named.
    struct Cleared {
        int removed = 0;
        int kept = 0;
    };
    // Milliseconds since the epoch; read once per operation.
    using Clock = std::function<qint64()>;

    // `clock` empty: the system clock.
    MediaCacheFolder(QString folder, Texts texts, Clock clock = {});

    // The folder `name` in the documents folder; an unknown documents folder leaves it empty, and
    // every operation then fails with its cache's own line.
    [[nodiscard]] static MediaCacheFolder inDocuments(const QString& name, Texts texts);

    [[nodiscard]] const QString& folder() const { return m_folder; }

    // The cache files, the folder created (with its parents) when missing. Throws
    // std::runtime_error when the folder cannot be made or read. Blocking: for worker threads.
    [[nodiscard]] std::vector<Entry> list() const;

    // When the files add up to more than `cap` bytes, deletes them oldest-modified first until the
    // total is at most `cap`, skipping the names `kept` answers (asked only when over the cap).
    [[nodiscard]] QCoro::Task<void> ensureSize(qint64 cap, KeptNames kept = {}) const;
    // The statistics map: fileCount, totalSize, totalSizeMB, expiredCount, maxCacheSizeMB, in that
    // order. `expiryDays` nullopt: nothing expires. On failure the map of fallbackStats.
    [[nodiscard]] QCoro::Task<Json> stats(qint64 cap, std::optional<qint64> expiryDays, QString fallbackCapMB) const;
    // Delete every file, or those older than `expiryDays` whole days, except the names `kept`
    // answers. A listing that fails deletes nothing (0, 0); a `kept` that throws logs the clear's
    // failure line and passes the error on, nothing deleted.
    [[nodiscard]] QCoro::Task<Cleared> clearAll(KeptNames kept = {}) const;
    [[nodiscard]] QCoro::Task<Cleared> clearExpired(qint64 expiryDays, KeptNames kept = {}) const;

    [[nodiscard]] qint64 now() const;
    // Age in whole days (24 hours each), cut toward zero; negative for a time in the future.
    [[nodiscard]] static qint64 wholeDaysOld(qint64 nowMs, qint64 modifiedMs);
    // Bytes as mebibytes with `decimals` decimals ("12.35", "200").
    [[nodiscard]] static QString mebibytes(qint64 bytes, int decimals = 2);
    [[nodiscard]] static Json fallbackStats(const QString& capMB);
    // The extension a cache file keeps from the last component of its source's name: from the last
    // "." to the end, lower-cased, when that is 1 to 10 letters or digits after the dot (a leading
    // dot alone is no extension); `fallback` otherwise. Longer or odd suffixes (a signed address's
    // query) would make names no file system takes.
    [[nodiscard]] static QString extensionOf(const QString& component, const QString& fallback);

private:
    // Both clears: `expiryDays` nullopt deletes every file.
    [[nodiscard]] QCoro::Task<Cleared> clear(std::optional<qint64> expiryDays, KeptNames kept) const;

    QString m_folder;
    Texts m_texts;
    Clock m_clock;
};

}  // namespace vorel
