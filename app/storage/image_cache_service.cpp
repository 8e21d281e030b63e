/*
 * Keeps copies of pictures in a cache folder, named by a digest of their bytes, and has that
 * folder trimmed, cleared and measured. Caching first asks for room, then hashes and copies on a
 * worker thread, then records the name as handed out. Trimming and both ways of clearing receive
 * the same reader of names still in use, which joins message rows, JSON files and the handed-out
 * names. That shared set covers the time between returning a path and the message being stored.
 * Size limit and expiry come from the preferences at call time.
 */
#include "storage/image_cache_service.h"

#include "core/crypto.h"
#include "core/future_await.h"
#include "platform/log.h"
#include "storage/db/db_service.h"
#include "storage/file_copy.h"
#include "storage/media_cache_folder.h"
#include "storage/path_utils.h"
#include "storage/stores/preference_value_store.h"

#include <sqlite3.h>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

const QString kMaxSizeKey = QStringLiteral("image_cache_max_size");
const QString kExpiryKey = QStringLiteral("image_cache_expiry_days");
constexpr qint64 kHashChunk = 1024 * 1024;
constexpr QByteArrayView kReference = "rel://image_cache/";

// The texts are passed by position and carry no labels, so swapping two still compiles but puts
// the wrong words in the log.
MediaCacheFolder imageFolder() {
    return MediaCacheFolder::inDocuments(
        QStringLiteral("image_cache"),
        {QStringLiteral("Current image cache size: "), QStringLiteral("Deleted old cached image: "),
         QStringLiteral("Failed to delete cached image: "), QStringLiteral("Failed to check image cache size: "),
         QStringLiteral("Failed to get image cache stats: "), QStringLiteral("Deleted cached image: "),
         QStringLiteral("Failed to clear all image cache: "), QStringLiteral("Deleted expired cached image: "),
         QStringLiteral("Failed to delete expired cached image: "),
         QStringLiteral("Failed to clear expired image cache: ")});
}

// Accepts a number stored as either type: a double is cut toward zero, so 7.9 gives 7. The
// fallback applies only when neither read finds a value.
qint64 intPreference(const PreferenceValueStore& prefs, const QString& key, qint64 fallback) {
    if (const auto v = prefs.getInt(key)) return *v;
    if (const auto d = prefs.getDouble(key)) return qint64(*d);
    return fallback;
}

// The names of cache files a text refers to ("rel://image_cache/<name>").
void collectReferences(QByteArrayView text, QSet<QString>& names) {
    for (qsizetype at = text.indexOf(kReference); at >= 0; at = text.indexOf(kReference, at)) {
        at += kReference.size();
        qsizetype end = at;
        while (end < text.size()) {
            const char c = text[end];
            // These characters bound a name wherever it stands in raw text. A cache file name
            // using any other character would be cut short here and not be recognised as in use.
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '.' || c == '_' || c == '-';
            if (!allowed) break;
            ++end;
        }
        if (end > at) names.insert(QString::fromLatin1(text.sliced(at, end - at)));
        at = end;
    }
}

// Names this run handed to a caller that is about to store them in a message: trimming keeps them
// until the message exists (and names them itself). Only the UI thread touches this.
QSet<QString>& handedOut() {
    // Starts empty in each run and lives until the process ends.
    static QSet<QString> names;
    return names;
}

// Every cache file a stored message, an archived topic or a chat waiting in the recycle bin names.
// Throws when the messages cannot be read: trimming must not guess.
QCoro::Task<QSet<QString>> referencedNames() {
    DbService db;
    auto scanning = [](DbHandle& h) {
        QSet<QString> names;
        sqlite3_stmt* stmt = nullptr;
        // SQLite drops rows without a reference, so only matching contents are scanned here.
        const char* sql = "SELECT content FROM messages WHERE instr(content, 'rel://image_cache/') > 0";
        if (sqlite3_prepare_v2(h.raw(), sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(h.raw()));
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            // The text is fetched before its byte count, since fetching may convert the value and
            // change its length. The pointer lasts only until the next step, but the names are
            // copied out of it. A null content is skipped.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (text) collectReferences(QByteArrayView(text, sqlite3_column_bytes(stmt, 0)), names);
        }
        sqlite3_finalize(stmt);
        // The loop also ends on an error, and a partial set would make files in use look unused.
        // Hence anything but a finished scan throws, after the statement is released.
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h.raw()));
        return names;
    };
    QSet<QString> names = co_await db.run(std::move(scanning));

    const QString documents = PathUtils::documentsPath();
    auto readingFiles = [documents] {
        QSet<QString> found;
        for (const char* sub : {"chats", "recycle_bin"}) {
            QDirIterator it(documents + QLatin1Char('/') + QLatin1String(sub), {QStringLiteral("*.json")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly)) collectReferences(file.readAll(), found);
            }
        }
        return found;
    };
    QFuture<QSet<QString>> files = QtConcurrent::run(std::move(readingFiles));
    names.unite(co_await awaitFuture(files));
    // Joined after both waits, so a name handed out while the database or the files were being
    // read is still included.
    names.unite(handedOut());
    co_return names;
}

// Carries the outcome back from the worker thread; the target is meaningful only when the error is
// empty.
struct CopyResult {
    QString target;
    bool existed = false;
    QString error;
};

// Names the copy by a digest of the bytes, read in pieces so the picture never sits in memory
// whole, and copies it only when no copy of that name exists. Runs on a worker thread.
CopyResult copyIntoCache(const QString& source, const QString& folder) {
    CopyResult out;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        out.error = source + QStringLiteral(": ") + in.errorString();
        return out;
    }
    crypto::IncrementalDigest digest(crypto::IncrementalDigest::Algorithm::Sha256);
    QByteArray buffer(kHashChunk, Qt::Uninitialized);
    // A read of 0 bytes is the end of the file and a negative one is an error, so a failed read
    // never yields a digest of half a picture.
    for (qint64 n = 0; (n = in.read(buffer.data(), kHashChunk)) != 0;) {
        if (n < 0) {
            out.error = source + QStringLiteral(": ") + in.errorString();
            return out;
        }
        digest.addData(QByteArrayView(buffer.constData(), n));
    }
    in.close();
    const QByteArray hash = digest.result();
    if (hash.isEmpty()) {
        out.error = QStringLiteral("SHA-256 failed");
        return out;
    }
    // The same bytes with the same extension give the same name, so caching a picture twice keeps
    // one copy.
    out.target = folder + QLatin1Char('/') + QString::fromLatin1(hash.toHex()) +
                 ImageCacheService::cacheExtension(QFileInfo(source).fileName());
    // Existence is enough, because copyFileWhole gives the target its name only when the copy is
    // complete.
    out.existed = QFileInfo::exists(out.target);
    if (!out.existed) out.error = copyFileWhole(source, out.target);
    return out;
}

}  // namespace

QString ImageCacheService::cacheFolder() { return PathUtils::documentsPath() + QStringLiteral("/image_cache"); }

QString ImageCacheService::cacheExtension(const QString& sourcePath) {
    // Directories are stripped first, so a dot in a folder name is not taken for an extension.
    return MediaCacheFolder::extensionOf(QFileInfo(sourcePath).fileName(), QStringLiteral(".jpg"));
}

QCoro::Task<std::optional<QString>> ImageCacheService::cacheImage(const PreferenceValueStore& preferences,
                                                                  QString sourcePath) {
    // Read before the first wait: the preferences are not held across it.
    const qint64 maxSize = getMaxCacheSize(preferences);
    logLine(QStringLiteral("Caching image: ") + sourcePath);
    try {
        const MediaCacheFolder folder = imageFolder();
        auto trimming = folder.ensureSize(maxSize, &referencedNames);
        co_await std::move(trimming);
        // A missing source is an ordinary outcome with its own log line, checked only after the
        // trim has run.
        if (sourcePath.isEmpty() || !QFileInfo(sourcePath).isFile()) {
            logLine(QStringLiteral("Source image file does not exist: ") + sourcePath);
            co_return std::nullopt;
        }
        const QString target = folder.folder();
        if (target.isEmpty() || !QDir().mkpath(target))
            throw std::runtime_error("cannot create the image cache folder");
        // Both paths are captured by value because the lambda runs on another thread.
        auto copying = [sourcePath, target] { return copyIntoCache(sourcePath, target); };
        QFuture<CopyResult> copied = QtConcurrent::run(std::move(copying));
        const CopyResult result = co_await awaitFuture(copied);
        // The worker reports failure as text; throwing it here sends it to the one handler below,
        // which logs it and lets the caller get nullopt.
        if (!result.error.isEmpty()) throw std::runtime_error(result.error.toStdString());
        // Done for a file that already existed too, since perhaps no message names it yet. No wait
        // may come between the finished copy and this line, or a trim could run without knowing
        // the name.
        handedOut().insert(QFileInfo(result.target).fileName());
        logLine((result.existed ? QStringLiteral("Image already cached: ")
                                : QStringLiteral("Image cached successfully: ")) +
                result.target);
        co_return result.target;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Failed to cache image: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

qint64 ImageCacheService::getMaxCacheSize(const PreferenceValueStore& preferences) {
    return intPreference(preferences, kMaxSizeKey, kDefaultMaxCacheSize);
}

void ImageCacheService::setMaxCacheSize(PreferenceValueStore& preferences, qint64 bytes) {
    // Only stores the limit; the next cacheImage call applies it.
    preferences.setInt(kMaxSizeKey, bytes);
}

qint64 ImageCacheService::getCacheExpiryDays(const PreferenceValueStore& preferences) {
    return intPreference(preferences, kExpiryKey, kDefaultExpiryDays);
}

void ImageCacheService::setCacheExpiryDays(PreferenceValueStore& preferences, qint64 days) {
    preferences.setInt(kExpiryKey, days);
}

QCoro::Task<Json> ImageCacheService::getCacheStats(const PreferenceValueStore& preferences) {
    const qint64 expiry = getCacheExpiryDays(preferences);
    // The "never" value is turned into an absent expiry, so the statistics do not treat it as a
    // number of days.
    auto counting = imageFolder().stats(getMaxCacheSize(preferences),
                                        expiry == kNeverExpire ? std::nullopt : std::optional<qint64>(expiry),
                                        QStringLiteral("200"));
    co_return co_await std::move(counting);
}

QCoro::Task<MediaCacheFolder::Cleared> ImageCacheService::clearAllCache() {
    auto clearing = imageFolder().clearAll(&referencedNames);
    co_return co_await std::move(clearing);
}

QCoro::Task<MediaCacheFolder::Cleared> ImageCacheService::clearExpiredCache(const PreferenceValueStore& preferences) {
    const qint64 expiry = getCacheExpiryDays(preferences);
    // Returns an empty result before the messages are read or the folder is touched.
    if (expiry == kNeverExpire) co_return MediaCacheFolder::Cleared{};
    auto clearing = imageFolder().clearExpired(expiry, &referencedNames);
    co_return co_await std::move(clearing);
}

}  // namespace vorel
