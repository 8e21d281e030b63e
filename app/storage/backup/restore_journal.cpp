/*
 * Records what a restore is about to overwrite and puts it back on demand. write() keeps existing
 * files under the journal's folder, notes prior preferences and missing folders, and writes the
 * journal file after all of that. load() rebuilds the same object from that file, and the
 * roll-back methods work from its members, so they treat a journal just written and one loaded
 * alike. Files must be rolled back before discard(), which deletes the saved copies they come
 * from.
 */
#include "storage/backup/restore_journal.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_work_root.h"
#include "storage/record_files_p.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace vorel {

namespace {

const QString kJournalFile = QStringLiteral("journal.json");

// Null stands for a key that had no value. The type name is stored beside the value so that
// priorFrom() can rebuild the same alternative: {"type":"int","value":3} comes back as a qint64,
// not as a double.
Json priorValue(const std::optional<PrefValue>& value) {
    if (!value) return nullptr;
    Json out = Json::object();
    if (const auto* text = std::get_if<QString>(&*value)) {
        out["type"] = "String";
        out["value"] = toStd(*text);
    } else if (const auto* flag = std::get_if<bool>(&*value)) {
        out["type"] = "bool";
        out["value"] = *flag;
    } else if (const auto* integer = std::get_if<qint64>(&*value)) {
        out["type"] = "int";
        out["value"] = *integer;
    } else if (const auto* real = std::get_if<double>(&*value)) {
        out["type"] = "double";
        out["value"] = *real;
    } else if (const auto* list = std::get_if<QStringList>(&*value)) {
        out["type"] = "list";
        out["value"] = toJsonArray(*list);
    }
    return out;
}

// The inverse of priorValue(): anything but an object means the key was unset, and a type other
// than the four named here is read as a string list, the one kind left.
std::optional<PrefValue> priorFrom(const Json& stored) {
    if (!stored.is_object()) return std::nullopt;
    const QString type = jsonString(stored, "type");
    const Json& value = stored["value"];
    if (type == QLatin1String("String")) return PrefValue(toQ(value.get<std::string>()));
    if (type == QLatin1String("bool")) return PrefValue(value.get<bool>());
    if (type == QLatin1String("int")) return PrefValue(qint64(value.get<int64_t>()));
    if (type == QLatin1String("double")) return PrefValue(value.get<double>());
    return PrefValue(jsonStringList(value));
}

}  // namespace

RestoreJournal RestoreJournal::write(const QString& folder, const QString& id, const QString& documents,
                                     const QStringList& targets, const std::vector<PriorPref>& prefs,
                                     bool keysStaged) {
    // Copies are numbered from 0 in each journal, and neither link() nor QFile::copy() overwrites,
    // so files left from an earlier journal would make the new ones fail.
    if (QFileInfo::exists(folder) && !QDir(folder).removeRecursively())
        throw BackupError::of(BackupError::Kind::Failed, QStringLiteral("cannot clear ") + folder);
    // Splits at the last slash: "/a/b/j" gives the parent "/a/b" and the relative path "j/saved".
    const QString parent = folder.left(folder.lastIndexOf(QLatin1Char('/')));
    BackupWorkRoot::makePrivateDirs(parent, folder.mid(parent.size() + 1) + QStringLiteral("/saved"));

    RestoreJournal journal;
    journal.m_folder = folder;
    journal.m_id = id;
    journal.m_documents = documents;
    journal.m_keysStaged = keysStaged;
    // Shared by all targets, so a folder that two of them need is recorded once.
    QSet<QString> madeDirs;
    int saved = 0;
    for (const QString& target : targets) {
        // The folders the restore will create, outermost first, to be removed again on the way back.
        QStringList missing;
        // Walks upward from the target's folder. If only "a" exists, "a/b/c/f.json" finds "a/b/c"
        // and then "a/b" missing and stops at "a"; prepending leaves "a/b" ahead of "a/b/c". It
        // can stop at the first folder that exists or is already noted, because the parents of
        // that one are then there or noted too.
        for (QString dir = target.section(QLatin1Char('/'), 0, -2); !dir.isEmpty();
             dir = dir.contains(QLatin1Char('/')) ? dir.section(QLatin1Char('/'), 0, -2) : QString()) {
            if (QFileInfo(documents + QLatin1Char('/') + dir).isDir() || madeDirs.contains(dir)) break;
            missing.prepend(dir);
        }
        for (const QString& dir : missing) {
            madeDirs.insert(dir);
            journal.m_dirs.push_back(toStd(dir));
        }
        Json entry = Json::object();
        entry["path"] = toStd(target);
        const QString path = documents + QLatin1Char('/') + target;
        if (QFileInfo(path).isFile()) {
            // A hard link keeps the old content however the file is replaced (always by a rename).
            const QString copy = QStringLiteral("saved/") + QString::number(saved++);
            const QString copyPath = folder + QLatin1Char('/') + copy;
            // A link needs no second copy of the content; a real copy is the fallback where
            // linking fails, as on a filesystem without hard links. When both fail the restore is
            // given up here, before this method has changed any live file.
            if (::link(QFile::encodeName(path).constData(), QFile::encodeName(copyPath).constData()) != 0 &&
                !QFile::copy(path, copyPath))
                throw BackupError::of(BackupError::Kind::Failed, QStringLiteral("cannot keep ") + target);
            entry["saved"] = toStd(copy);
        } else {
            // Tells the roll-back that nothing was here, so a file found at this path later is
            // deleted.
            entry["saved"] = nullptr;
        }
        journal.m_files.push_back(std::move(entry));
    }
    for (const PriorPref& pref : prefs) {
        Json entry = Json::object();
        entry["key"] = toStd(pref.key);
        entry["prior"] = priorValue(pref.value);
        journal.m_prefs.push_back(std::move(entry));
    }
    Json file = Json::object();
    file["id"] = toStd(id);
    file["documents"] = toStd(documents);
    file["files"] = journal.m_files;
    file["dirs"] = journal.m_dirs;
    file["prefs"] = journal.m_prefs;
    file["keys_staged"] = keysStaged;
    try {
        // Comes after the loop above, so a journal that can be read does not name a copy still to
        // be made.
        recordfiles::write(folder + QLatin1Char('/') + kJournalFile, dumpCompact(file).toUtf8());
    } catch (const std::exception& e) {
        throw BackupError::of(BackupError::Kind::Failed, errorText(e));
    }
    BackupWorkRoot::makePrivateFile(folder + QLatin1Char('/') + kJournalFile);
    return journal;
}

std::optional<RestoreJournal> RestoreJournal::load(const QString& folder) {
    const QString path = folder + QLatin1Char('/') + kJournalFile;
    if (!QFileInfo(path).isFile()) return std::nullopt;
    try {
        const Json file = recordfiles::readObject(path);
        RestoreJournal journal;
        journal.m_folder = folder;
        journal.m_id = jsonString(file, "id");
        journal.m_documents = jsonString(file, "documents");
        // A list absent from the file becomes an empty array, which gives the roll-back nothing to
        // do for that part.
        journal.m_files = file.value("files", Json::array());
        journal.m_dirs = file.value("dirs", Json::array());
        journal.m_prefs = file.value("prefs", Json::array());
        journal.m_keysStaged = file.value("keys_staged", false);
        // The recorded targets are relative, so without the documents folder they could not be
        // resolved.
        if (journal.m_id.isEmpty() || journal.m_documents.isEmpty()) return std::nullopt;
        return journal;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取恢复日志失败: ") + errorText(e));
        return std::nullopt;
    }
}

// A failure is logged and the loop goes on, so one stuck file does not keep the others from coming
// back. Running it again after an interruption is fine: copies already moved are skipped, and
// files already deleted are no longer found.
void RestoreJournal::rollBackFiles() const {
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) {
        const QString target = m_documents + QLatin1Char('/') + jsonString(*it, "path");
        const QString saved = jsonString(*it, "saved");
        if (!saved.isEmpty()) {
            const QString copy = m_folder + QLatin1Char('/') + saved;
            // Already put back by an earlier, interrupted roll-back: nothing left to do.
            if (!QFileInfo::exists(copy)) continue;
            // The rename uses up the copy, which is what the check above relies on. If the restore
            // never reached this file, both names still link to the same file, and POSIX then
            // makes rename() succeed without doing anything.
            if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(target).constData()) != 0)
                logLine(QStringLiteral("恢复回滚失败: ") + target);
        } else if (QFileInfo(target).isFile() && !QFile::remove(target)) {
            logLine(QStringLiteral("恢复回滚失败: ") + target);
        }
    }
    // Files go first because rmdir() takes only empty folders, and the reverse order removes
    // "a/b/c" before "a/b". A folder that has since gained other content stays.
    for (auto it = m_dirs.rbegin(); it != m_dirs.rend(); ++it) QDir(m_documents).rmdir(toQ(it->get<std::string>()));
}

// A key that was unset is removed, not given a default, so it reads as unset again. Setting or
// removing a key twice ends the same way, so this too can be repeated.
void RestoreJournal::rollBackPreferences(PreferenceStore& prefs) const {
    for (const Json& entry : m_prefs) {
        const QString key = jsonString(entry, "key");
        const auto prior = priorFrom(entry.value("prior", Json()));
        if (prior)
            prefs.set(key, *prior);
        else
            prefs.remove(key);
    }
    prefs.flush();
}

void RestoreJournal::discard() const {
    // A folder that is already gone counts as discarded.
    if (QFileInfo::exists(m_folder) && !QDir(m_folder).removeRecursively())
        logLine(QStringLiteral("删除恢复日志失败: ") + m_folder);
}

}  // namespace vorel
