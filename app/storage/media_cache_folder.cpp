/*
 * Lists, measures, trims and clears one folder of cached files. The blocking work, from list() to
 * the deletions, runs in lambdas on QtConcurrent workers, while the coroutines start them and
 * await the results. Errors of a listing cross back as text in a Listing or a pair and end in one
 * of the cache's log lines. ensureSize lists first, asks for the names to keep only when the total
 * exceeds the cap, and then deletes on a second worker. Both clears share clear(), which gathers
 * the names to keep before it lists anything.
 */
#include "storage/media_cache_folder.h"

#include "core/future_await.h"
#include "platform/log.h"
#include "storage/path_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vorel {

namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

// The error text of a failed deletion, nullopt when the file is gone.
std::optional<QString> removeFile(const QString& path) {
    QFile file(path);
    if (file.remove()) return std::nullopt;
    return path + QStringLiteral(": ") + file.errorString();
}

// Carries a listing back from a worker. A non-empty error means that entries and total say
// nothing, so it has to be tested first.
struct Listing {
    std::vector<MediaCacheFolder::Entry> entries;
    qint64 total = 0;
    QString error;
};

// Turns the exception of list() into text. When list() throws, entries has not been assigned and
// total is still 0, so a failure never yields half a listing.
Listing listOnWorker(const MediaCacheFolder& folder) {
    Listing out;
    try {
        out.entries = folder.list();
        for (const auto& e : out.entries) out.total += e.size;
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

}  // namespace

MediaCacheFolder::MediaCacheFolder(QString folder, Texts texts, Clock clock)
    : m_folder(std::move(folder)), m_texts(std::move(texts)), m_clock(std::move(clock)) {
    // Callers of now() need no test for an empty clock, because an empty function is replaced here
    // once.
    if (!m_clock) m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// The failure to find the documents folder is not reported here. It leaves the path empty, which
// list() refuses later, so the operation that needed the folder reports it.
MediaCacheFolder MediaCacheFolder::inDocuments(const QString& name, Texts texts) {
    QString folder;
    try {
        folder = PathUtils::documentsPath() + QLatin1Char('/') + name;
    } catch (const std::exception&) {
        folder.clear();
    }
    return MediaCacheFolder(folder, std::move(texts));
}

qint64 MediaCacheFolder::now() const { return m_clock(); }

// With a limit of 30 days, a file aged 30 days and 23 hours gives 30 and has not expired, while
// one aged 31 full days gives 31 and has. A time 12 hours ahead gives 0, one 36 hours ahead gives
// -1.
qint64 MediaCacheFolder::wholeDaysOld(qint64 nowMs, qint64 modifiedMs) { return (nowMs - modifiedMs) / kDayMs; }

QString MediaCacheFolder::mebibytes(qint64 bytes, int decimals) {
    return QString::number(double(bytes) / kBytesPerMiB, 'f', decimals);
}

// Has the same keys in the same order as the map built in stats(), so a reader of the map needs no
// second case for a failure. Keep the two in step.
Json MediaCacheFolder::fallbackStats(const QString& capMB) {
    Json stats = Json::object();
    stats["fileCount"] = 0;
    stats["totalSize"] = 0;
    stats["totalSizeMB"] = "0.00";
    stats["expiredCount"] = 0;
    stats["maxCacheSizeMB"] = toStd(capMB);
    return stats;
}

// "Photo.PNG" gives ".png" and "a.tar.gz" gives ".gz". The fallback is taken for ".hidden" (dot at
// 0), for "name." (empty suffix) and for "x.jpg?sig=1", whose suffix has only 9 characters but
// contains a "?".
QString MediaCacheFolder::extensionOf(const QString& component, const QString& fallback) {
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return fallback;
    const QString suffix = component.mid(dot + 1).toLower();
    if (suffix.isEmpty() || suffix.size() > 10) return fallback;
    for (const QChar c : suffix)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return fallback;
    return QLatin1Char('.') + suffix;
}

std::vector<MediaCacheFolder::Entry> MediaCacheFolder::list() const {
    // An empty path has to stop here, since the entry paths below are built as folder + "/" + name
    // and would otherwise point into the root directory.
    if (m_folder.isEmpty()) throw std::runtime_error("the cache folder is unknown");
    if (!QFileInfo::exists(m_folder) && !QDir().mkpath(m_folder))
        throw std::runtime_error(("cannot create the folder " + m_folder).toStdString());
    // One directory read and one lstat per entry: trimming lists the whole folder before every
    // copy, and the cap allows thousands of files.
    DIR* dir = opendir(QFile::encodeName(m_folder).constData());
    if (!dir)
        throw std::runtime_error(
            ("cannot read the folder " + m_folder + ": " + QString::fromLocal8Bit(strerror(errno))).toStdString());
    // Closes the directory on the normal return as well as on a throw. The descriptor taken from
    // dirfd belongs to dir and goes with it, so it must not be closed by itself.
    const auto closeDir = qScopeGuard([dir] { closedir(dir); });
    const int fd = dirfd(dir);
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        // Regular files only: no sub-folders, no links, no sockets or pipes. A file gone since the
        // listing is simply not there.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const QString name = QFile::decodeName(entry->d_name);
        // Seconds and nanoseconds become milliseconds: 5 s and 250000000 ns give 5250.
        entries.push_back({m_folder + QLatin1Char('/') + name, name, qint64(st.st_size),
                           qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000});
        errno = 0;
    }
    if (errno != 0)
        throw std::runtime_error(
            ("cannot read the folder " + m_folder + ": " + QString::fromLocal8Bit(strerror(errno))).toStdString());
    return entries;
}

QCoro::Task<void> MediaCacheFolder::ensureSize(qint64 cap, KeptNames kept) const {
    // The task may outlive the object it was called on, such as a temporary from inDocuments. This
    // copy lives in the coroutine and is made before the first wait; the worker lambdas copy it
    // again.
    const MediaCacheFolder folder = *this;
    try {
        auto listing = [folder] { return listOnWorker(folder); };
        QFuture<Listing> listed = QtConcurrent::run(std::move(listing));
        Listing files = co_await awaitFuture(listed);
        // Thrown again on this side so that the catch at the end logs a failed listing and a
        // failing kept() with the same line.
        if (!files.error.isEmpty()) throw std::runtime_error(files.error.toStdString());
        logLine(folder.m_texts.sizeMeasured + mebibytes(files.total) + QStringLiteral("MB"));
        if (files.total <= cap) co_return;

        QSet<QString> keep;
        if (kept) {
            auto gathering = kept();
            keep = co_await std::move(gathering);
        }
        // Mutable because the sort reorders the lambda's own copy of the listing.
        auto trimming = [folder, files = std::move(files), keep = std::move(keep), cap]() mutable {
            std::sort(files.entries.begin(), files.entries.end(),
                      [](const Entry& a, const Entry& b) { return a.modifiedMs < b.modifiedMs; });
            qint64 total = files.total;
            for (const Entry& e : files.entries) {
                // With a cap of 100 and files of 40, 50 and 60 bytes, oldest first, the total goes
                // from 150 to 110 to 60, and the third file stays. Kept files and files that could
                // not be deleted still count, so the folder can end above the cap.
                if (total <= cap) break;
                if (keep.contains(e.name)) continue;
                if (const auto error = removeFile(e.path)) {
                    logLine(folder.m_texts.deleteFailed + *error);
                    continue;
                }
                total -= e.size;
                logLine(folder.m_texts.oldDeleted + e.path);
            }
        };
        QFuture<void> trimmed = QtConcurrent::run(std::move(trimming));
        co_await awaitFuture(trimmed);
    } catch (const std::exception& e) {
        logLine(folder.m_texts.checkFailed + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> MediaCacheFolder::stats(qint64 cap, std::optional<qint64> expiryDays, QString fallbackCapMB) const {
    const MediaCacheFolder folder = *this;
    // The answer is either a map with an empty text or a null Json with the error text. The
    // coroutine tells the two apart by the text alone.
    auto counting = [folder, cap, expiryDays]() -> std::pair<Json, QString> {
        try {
            const qint64 nowMs = folder.now();
            const std::vector<Entry> entries = folder.list();
            qint64 total = 0;
            int expired = 0;
            for (const Entry& e : entries) {
                total += e.size;
                // Uses the same limit as clear(), which skips a file at <= expiryDays, so the
                // number shown here matches what clearExpired would consider.
                if (expiryDays && wholeDaysOld(nowMs, e.modifiedMs) > *expiryDays) ++expired;
            }
            Json stats = Json::object();
            stats["fileCount"] = qint64(entries.size());
            stats["totalSize"] = total;
            stats["totalSizeMB"] = toStd(mebibytes(total));
            stats["expiredCount"] = expired;
            stats["maxCacheSizeMB"] = toStd(mebibytes(cap, 0));
            return {stats, {}};
        } catch (const std::exception& e) {
            return {Json(), QString::fromUtf8(e.what())};
        }
    };
    QFuture<std::pair<Json, QString>> counted = QtConcurrent::run(std::move(counting));
    auto [stats, error] = co_await awaitFuture(counted);
    if (error.isEmpty()) co_return stats;
    logLine(folder.m_texts.statsFailed + error);
    co_return fallbackStats(fallbackCapMB);
}

QCoro::Task<MediaCacheFolder::Cleared> MediaCacheFolder::clearAll(KeptNames kept) const {
    return clear(std::nullopt, std::move(kept));
}

QCoro::Task<MediaCacheFolder::Cleared> MediaCacheFolder::clearExpired(qint64 expiryDays, KeptNames kept) const {
    return clear(expiryDays, std::move(kept));
}

QCoro::Task<MediaCacheFolder::Cleared> MediaCacheFolder::clear(std::optional<qint64> expiryDays,
                                                               KeptNames kept) const {
    const MediaCacheFolder folder = *this;
    // Refers into the coroutine's own copy of the folder, so it stays valid across the wait for
    // kept().
    const QString& listFailed = expiryDays ? folder.m_texts.clearExpiredFailed : folder.m_texts.clearAllFailed;
    // What is in use is asked before anything goes: a clear never guesses.
    QSet<QString> keep;
    if (kept) {
        try {
            auto gathering = kept();
            keep = co_await std::move(gathering);
        } catch (const std::exception& e) {
            logLine(listFailed + QString::fromUtf8(e.what()));
            throw;
        }
    }
    auto clearing = [folder, expiryDays, keep = std::move(keep)]() -> Cleared {
        const qint64 nowMs = folder.now();
        const Listing files = listOnWorker(folder);
        const Texts& t = folder.m_texts;
        if (!files.error.isEmpty()) {
            logLine((expiryDays ? t.clearExpiredFailed : t.clearAllFailed) + files.error);
            return {};
        }
        Cleared out;
        for (const Entry& e : files.entries) {
            // Tested before the names to keep, so that Cleared::kept counts only files this clear
            // would otherwise have deleted.
            if (expiryDays && wholeDaysOld(nowMs, e.modifiedMs) <= *expiryDays) continue;
            if (keep.contains(e.name)) {
                ++out.kept;
                continue;
            }
            // A file that cannot be deleted is counted neither as removed nor as kept, and the
            // loop goes on with the next one.
            if (const auto error = removeFile(e.path)) {
                logLine((expiryDays ? t.expiredDeleteFailed : t.deleteFailed) + *error);
                continue;
            }
            ++out.removed;
            logLine((expiryDays ? t.expiredDeleted : t.deleted) + e.path);
        }
        return out;
    };
    QFuture<Cleared> cleared = QtConcurrent::run(std::move(clearing));
    co_return co_await awaitFuture(cleared);
}

}  // namespace vorel
