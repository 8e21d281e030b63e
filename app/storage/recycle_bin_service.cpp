/*
 * Keeps deleted records as JSON files in a "recycle_bin" folder under the documents folder, one
 * file per record, with conversations and roles told apart by the "type" inside. The public pairs
 * for moving, listing and restoring supply little more than a type and log texts to writeEntry(),
 * listEntries() and restore(). A listing adds "file_path" to each entry; that path comes back for
 * restoring or deleting and passes checkedEntryPath() first. Operations start with initialize(),
 * directly or through that check, so a vanished folder is created again. Failures are logged and
 * rethrown, except that a failed listing answers an empty array.
 */
#include "storage/recycle_bin_service.h"

#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/record_clock.h"
#include "storage/record_files_p.h"
#include "storage/safe_path.h"
#include "storage/storage_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace vorel {

namespace {

// These values are stored in the files and compared when listing, so changing one would hide the
// entries already written.
const char* kConversation = "conversation";
const char* kRole = "role";

}  // namespace

RecycleBinService& RecycleBinService::instance() {
    static RecycleBinService service;
    return service;
}

void RecycleBinService::initialize() {
    auto* paths = plugin<PathProvider>();
    const QString docs = paths ? paths->documentsPath() : QString();
    // The documents folder is fixed for a run; a test world replacing it starts a new bin.
    const QString dir = docs + QStringLiteral("/recycle_bin");
    // The folder is looked up on disk again each time, because it may have been deleted since the
    // last call.
    if (m_isInitialized && dir == m_recycleBinDir && QDir(dir).exists()) return;
    // Cleared before the attempt, so that after a failure the next call tries again instead of
    // using the old state.
    m_isInitialized = false;
    try {
        if (docs.isEmpty()) throw StorageError(QStringLiteral("documents folder unavailable"));
        if (!QDir(dir).exists()) {
            if (!QDir().mkpath(dir)) throw StorageError(QStringLiteral("cannot create ") + dir);
            logLine(QStringLiteral("RecycleBinService - Created recycle bin directory: ") + dir);
        }
        m_recycleBinDir = dir;
        m_isInitialized = true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("RecycleBinService - Error initializing: ") + errorText(e));
        throw;
    }
}

QString RecycleBinService::recycleBinDir() {
    initialize();
    return m_recycleBinDir;
}

namespace {

// An id as part of a file name, within what file systems allow (255 bytes a name): a longer one is
// cut at a character boundary and suffixed with a digest of the whole, so two long ids stay apart.
// The entry itself keeps the real id.
QString boundedNamePart(const QString& id) {
    // Leaves room for the rest of the name: "role_" (5) + 180 + "_" (1) + 13 digits of
    // milliseconds + ".json" (5) makes 204 bytes.
    constexpr qsizetype kMaxBytes = 180;
    // Measured in UTF-8 bytes, not characters: 61 Chinese characters of 3 bytes each are 183 bytes
    // and already too long.
    if (id.toUtf8().size() <= kMaxBytes) return id;
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    QString cut;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < id.size();) {
        // A surrogate pair is taken as one unit, since half of it has no valid UTF-8 form.
        const qsizetype width = id.at(i).isHighSurrogate() && i + 1 < id.size() ? 2 : 1;
        const qsizetype add = id.mid(i, width).toUtf8().size();
        // Reserves the 16 digest digits and the "~", which leaves 163 bytes. Of 3-byte characters
        // 54 fit (162 bytes), and the result is 179 bytes long.
        if (bytes + add > kMaxBytes - digest.size() - 1) break;
        cut += id.mid(i, width);
        bytes += add;
        i += width;
    }
    return cut + QLatin1Char('~') + digest;
}

}  // namespace

QCoro::Task<void> RecycleBinService::writeEntry(Json record, const char* type, QString namePrefix,
                                                const char* errorPrefix) {
    try {
        initialize();
        if (!record.is_object()) throw StorageError(QStringLiteral("record is not an object"));
        // The text "null" serves the file name alone; the stored record does not receive it as an
        // id.
        const QString id =
            record.contains("id") && !record["id"].is_null() ? jsonText(record, "id") : QStringLiteral("null");
        record["deleted_at"] = toStd(RecordClock::nowIso());
        record["type"] = type;
        // A path left over from an earlier listing is not stored; listEntries() sets it afresh
        // from where the file lies.
        record.erase("file_path");
        const QString dir = m_recycleBinDir;
        // The id came from a record: in the entry's name, separators become "_" so that it stays
        // one name inside the bin (listings read the id from the content, never from the name).
        QString safeId = id;
        safeId.replace(QLatin1Char('/'), QLatin1Char('_'))
            .replace(QLatin1Char('\\'), QLatin1Char('_'))
            .replace(QChar(0), QLatin1Char('_'));
        const QString base = namePrefix + boundedNamePart(safeId) + QLatin1Char('_');
        // The returned number is not needed: the callback builds the full path for each candidate
        // and leaves the last one here. It answers true while that file exists, which makes
        // uniqueMillisId() go on to a later number, so an existing entry is not overwritten.
        QString path;
        (void)RecordClock::uniqueMillisId([&](const QString& ms) {
            const auto p = SafePath::child(dir, base + ms, QStringLiteral(".json"), "recycle bin entry");
            if (!p) throw StorageError(QStringLiteral("invalid id: ") + id.left(80));
            path = *p;
            return QFileInfo::exists(path);
        });
        recordfiles::write(path, dumpCompact(record).toUtf8());
    } catch (const std::exception& e) {
        logLine(QString::fromUtf8(errorPrefix) + errorText(e));
        // Rethrown so that the caller learns the entry was not stored before it gives up its own
        // copy.
        throw;
    }
    co_return;
}

QCoro::Task<void> RecycleBinService::moveToRecycleBin(Json record) {
    co_await writeEntry(std::move(record), kConversation, QString(),
                        "RecycleBinService - Error moving conversation to recycle bin: ");
}

// The "role_" prefix only shapes the file name; listings go by the "type" field.
QCoro::Task<void> RecycleBinService::moveRoleToRecycleBin(Json role) {
    co_await writeEntry(std::move(role), kRole, QStringLiteral("role_"),
                        "RecycleBinService - Error moving role to recycle bin: ");
}

QCoro::Task<Json> RecycleBinService::listEntries(const char* type, const char* itemPrefix, const char* listPrefix) {
    // Stands outside the try block, so a bin that cannot be set up is an error for the caller and
    // not an empty list.
    initialize();
    Json listed = Json::array();
    try {
        // The worker gets its own copy of the folder path instead of `this`, so it reads no member
        // while another thread may change it.
        auto work = recordfiles::offThread([dirPath = m_recycleBinDir, type, itemPrefix] {
            Json out = Json::array();
            const QDir dir(dirPath);
            if (!dir.exists()) return out;
            std::vector<std::pair<QDateTime, Json>> entries;
            for (const QString& path : recordfiles::jsonFiles(dirPath)) {
                Json entry;
                try {
                    entry = recordfiles::readObject(path);
                } catch (const std::exception& e) {
                    logLine(QString::fromUtf8(itemPrefix) + path + QStringLiteral(": ") + errorText(e));
                    // One unreadable file costs just its own entry; the others are still listed.
                    continue;
                }
                if (jsonText(entry, "type") != QLatin1String(type)) continue;
                // The file's modification time stands in for a missing deletion time, in the
                // listed copy only; the file is not rewritten.
                if (!entry.contains("deleted_at"))
                    entry["deleted_at"] = toStd(RecordClock::toIso(QFileInfo(path).lastModified()));
                const QDateTime at = RecordClock::parseIso(jsonText(entry, "deleted_at"));
                // Unlike an unreadable file, this ends the whole listing: the exception passes
                // through offThread() to the catch below, which answers an empty array.
                if (!at.isValid()) throw StorageError(QStringLiteral("invalid deleted_at in ") + path);
                entry["file_path"] = toStd(path);
                entries.emplace_back(at, std::move(entry));
            }
            // Newest deletion first; entries with equal times keep their listing order.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            for (auto& e : entries) out.push_back(std::move(e.second));
            return out;
        });
        listed = co_await std::move(work);
    } catch (const std::exception& e) {
        logLine(QString::fromUtf8(listPrefix) + errorText(e));
        listed = Json::array();
    }
    co_return listed;
}

QCoro::Task<Json> RecycleBinService::getDeletedConversations() {
    co_return co_await listEntries(kConversation, "RecycleBinService - Error loading deleted conversation from ",
                                   "RecycleBinService - Error getting deleted conversations: ");
}

QCoro::Task<Json> RecycleBinService::getDeletedRoles() {
    co_return co_await listEntries(kRole, "RecycleBinService - Error loading deleted role from ",
                                   "RecycleBinService - Error getting deleted roles: ");
}

// A path handed back by the page: only files directly inside the bin are touched.
QString RecycleBinService::checkedEntryPath(const QString& filePath) {
    initialize();
    const QFileInfo info(filePath);
    const QString name = info.fileName();
    // The parent folder must be the bin itself: "recycle_bin/a.json" passes, while
    // "recycle_bin/sub/a.json" has the parent "recycle_bin/sub" and is refused. Both sides are
    // cleaned so that a doubled separator makes no difference. Whether the file exists is left to
    // the callers.
    if (!SafePath::isSafeComponent(name) || QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(m_recycleBinDir) ||
        !SafePath::isInside(m_recycleBinDir, filePath))
        throw StorageError(QStringLiteral("Not a recycle bin entry: ") + filePath);
    return info.absoluteFilePath();
}

QCoro::Task<Json> RecycleBinService::restore(QString filePath, bool role, SaveRestored save) {
    try {
        const QString path = checkedEntryPath(filePath);
        if (!QFileInfo(path).isFile()) throw StorageError(QStringLiteral("Recycle bin file not found: ") + filePath);
        Json record = recordfiles::readObject(path);
        // A role is handed over as a map of texts: strings stay as they are and other values
        // become their JSON text, so 3 turns into "3" and true into "true".
        if (role) {
            Json text = Json::object();
            for (auto it = record.begin(); it != record.end(); ++it)
                text[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
            record = std::move(text);
        }
        // These three keys belong to the bin and must not reach the restored record.
        record.erase("deleted_at");
        record.erase("file_path");
        record.erase("type");
        const bool hasId = record.contains("id") && !record["id"].is_null() && !jsonText(record, "id").isEmpty();
        // A record whose id is absent or empty gets a new one, so that it can be saved under a
        // name.
        if (!hasId) record["id"] = toStd(QString::number(RecordClock::uniqueMillis()));
        if (!role) record["updated_at"] = toStd(RecordClock::nowIso());
        // Saving comes before deleting: if `save` throws, the entry stays in the bin and can be
        // restored again. If only the deletion fails, the record is already saved although the
        // caller gets an error.
        if (save) co_await save(record);
        if (QFile::exists(path) && !QFile::remove(path))
            throw StorageError(QStringLiteral("cannot delete ") + filePath);
        co_return record;
    } catch (const std::exception& e) {
        logLine(QString::fromUtf8(role ? "RecycleBinService - Error restoring role: "
                                       : "RecycleBinService - Error restoring conversation: ") +
                errorText(e));
        throw;
    }
}

QCoro::Task<Json> RecycleBinService::restoreConversation(QString filePath, SaveRestored save) {
    co_return co_await restore(std::move(filePath), false, std::move(save));
}

QCoro::Task<Json> RecycleBinService::restoreRole(QString filePath, SaveRestored save) {
    co_return co_await restore(std::move(filePath), true, std::move(save));
}

QCoro::Task<void> RecycleBinService::deletePermanently(QString filePath) {
    try {
        const QString path = checkedEntryPath(filePath);
        // A file that is already gone counts as deleted, so repeating the call does no harm.
        if (QFileInfo(path).isFile() && !QFile::remove(path))
            throw StorageError(QStringLiteral("cannot delete ") + filePath);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("RecycleBinService - Error deleting permanently: ") + errorText(e));
        throw;
    }
    co_return;
}

QCoro::Task<void> RecycleBinService::emptyRecycleBin() {
    try {
        initialize();
        const QDir dir(m_recycleBinDir);
        if (dir.exists()) {
            // Takes every file of both types, hidden ones and those without ".json" included, but
            // leaves subfolders. The first file that cannot be deleted stops the loop; those
            // removed before it stay removed.
            for (const QFileInfo& info :
                 dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                if (!QFile::remove(info.absoluteFilePath()))
                    throw StorageError(QStringLiteral("cannot delete ") + info.absoluteFilePath());
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("RecycleBinService - Error emptying recycle bin: ") + errorText(e));
        throw;
    }
    co_return;
}

}  // namespace vorel
