/*
 * Turns an unpacked archive and a snapshot of the live state into a RestorePlan, without writing
 * to the live state. plan() checks the index's paths, then takes the sections through fixed steps;
 * they call back into the helpers here, which add to m_plan or throw to give up the whole plan.
 * Later calls see earlier ones through shared state: m_targets allows one write per target,
 * m_pendingJson holds JSON planned but not yet written, and m_tablesRead names the tables a
 * section has already checked by reading them.
 */
#include "storage/backup/restore_plan.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/backup/archive_database.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_media.h"
#include "storage/backup/backup_merge.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/backup/backup_section.h"
#include "storage/record_files_p.h"
#include "storage/safe_path.h"

#include <QFileInfo>

namespace vorel {

namespace {

using Kind = BackupError::Kind;

// The order matters: all sections finish one step before the next begins, so a later step can use
// what any section gathered earlier, such as the pictures and picture records that restored
// records name.
constexpr RestoreStep kSteps[] = {RestoreStep::Preferences, RestoreStep::Files, RestoreStep::RecordPictures,
                                  RestoreStep::Rows, RestoreStep::MessagePictures};

}  // namespace

// The text can include entry names and other strings from the archive, which may be of any length,
// hence the cut to 160 characters.
BackupError RestorePlanner::damaged(const QString& what) { return BackupError::of(Kind::Damaged, what.left(160)); }

Json RestorePlanner::parseArchived(const QString& path, const QString& entry) {
    auto value = parseJson(recordfiles::read(path));
    if (!value) throw damaged(entry + pickText(" 不是有效的 JSON", " is not valid JSON"));
    return std::move(*value);
}

QStringList RestorePlanner::preferenceKeys(const std::vector<const BackupSection*>& sections) {
    QStringList keys;
    for (const BackupSection* section : sections) keys << section->preferenceKeys();
    return keys;
}

QStringList RestorePlanner::tables(const std::vector<const BackupSection*>& sections) {
    QStringList names;
    for (const BackupSection* section : sections) names << section->restoredTables();
    return names;
}

// Keeps a reference to the inputs, not a copy, so they must outlive the planner.
RestorePlanner::RestorePlanner(const RestoreInputs& inputs) : m_in(inputs) {}

// Defined here, where ArchiveDatabase is a complete type; the unique_ptr to it could not be
// destroyed from the header, which only declares the class.
RestorePlanner::~RestorePlanner() = default;

bool RestorePlanner::isChosen(const char* category) const { return BackupSelection::isChosen(m_in.options, category); }

RestorePlan RestorePlanner::plan() {
    const Json* files = jsonMember(m_in.index, "files");
    if (!files || !files->is_array()) throw damaged(pickText("索引缺少文件列表", "the index has no file list"));
    m_files = jsonStringList(*files);
    // Runs before any section does, so one bad path refuses the archive even when it belongs to a
    // category nobody chose.
    for (const QString& entry : m_files)
        if (!BackupMedia::isSafeRelativePath(entry)) throw BackupError::of(Kind::RefusedEntry, entry.left(120));

    for (const RestoreStep step : kSteps) {
        for (const BackupSection* section : m_in.sections) section->plan(step, *this);
        // The messages table is checked by the one section that reads it whole; when none did, it
        // is checked here, so a damaged table is refused whatever was chosen.
        if (step == RestoreStep::Rows && m_db && !m_tablesRead.contains(QStringLiteral("messages")))
            m_db->checkTables({"messages"});
    }
    // A section may open the database and still plan no rows, so the path depends on the steps and
    // not on m_db.
    if (!m_plan.rows.steps.empty()) m_plan.rows.archiveDatabase = source(backuppaths::kDatabaseEntry);
    // The result is moved out, so a planner is good for one call of plan().
    return std::move(m_plan);
}

// ---- Preferences ----

const Json* RestorePlanner::indexMember(const QString& key) const {
    const Json* prefs = jsonMember(m_in.index, "shared_preferences");
    if (!prefs || !prefs->is_object()) return nullptr;
    const Json* member = jsonMember(*prefs, toStd(key).c_str());
    // A member that is not an object is treated as absent, not as damage.
    return member && member->is_object() ? member : nullptr;
}

// An integral number under "double" is a real all the same (another writer may drop the
// fraction); any other mismatch is damage.
std::optional<PrefValue> RestorePlanner::typedValue(const QString& key, const Json& member) {
    const QString type = jsonString(member, "type");
    const Json* value = jsonMember(member, "value");
    if (!value) return std::nullopt;
    if (type == QLatin1String("String") && value->is_string()) return PrefValue(toQ(value->get<std::string>()));
    if (type == QLatin1String("bool") && value->is_boolean()) return PrefValue(value->get<bool>());
    if (type == QLatin1String("int") && value->is_number_integer()) return PrefValue(qint64(value->get<int64_t>()));
    if (type == QLatin1String("double") && value->is_number()) return PrefValue(value->get<double>());
    // Reached when no type and value matched above. An unknown type is logged and skipped, so the
    // rest can still be restored; a known type with the wrong kind of value falls through to the
    // throw. For example, "int" with 1.5 throws, while "double" with 2 has already returned 2.0.
    if (type != QLatin1String("String") && type != QLatin1String("bool") && type != QLatin1String("int") &&
        type != QLatin1String("double")) {
        logLine(QStringLiteral("无法恢复的数据类型: ") + type + QStringLiteral(", ") + key);
        return std::nullopt;
    }
    throw damaged(QStringLiteral("preference %1 does not hold a %2").arg(key, type));
}

// Stricter than liveJson(): text in the archive that is not a JSON list stops the restore, whereas
// unreadable live data is only left alone.
std::optional<Json> RestorePlanner::archivedList(const QString& key) const {
    const Json* member = indexMember(key);
    if (!member) return std::nullopt;
    const auto value = typedValue(key, *member);
    if (!value) return std::nullopt;
    const auto* text = std::get_if<QString>(&*value);
    if (!text) throw damaged(QStringLiteral("preference %1 is not text").arg(key));
    if (text->isEmpty()) return std::nullopt;
    auto list = parseJson(*text);
    if (!list || !list->is_array()) throw damaged(QStringLiteral("preference %1 is not a JSON list").arg(key));
    return list;
}

// Callers must tell the two empty results apart: planRecordList() starts a new list when the key
// is unset, but gives up on a JSON null. A live value that is not text counts as unreadable as
// well.
std::optional<Json> RestorePlanner::liveJson(const QString& key) const {
    const auto it = m_in.livePrefs.find(key);
    if (it == m_in.livePrefs.end() || !it->second) return std::nullopt;
    const auto* text = std::get_if<QString>(&*it->second);
    if (!text) return Json(nullptr);
    if (text->isEmpty()) return std::nullopt;
    auto value = parseJson(*text);
    return value ? std::move(*value) : Json(nullptr);
}

void RestorePlanner::writePref(const QString& key, PrefValue value) {
    const auto it = m_in.livePrefs.find(key);
    // Leaves out values that would change nothing. The comparison covers the type too, so a live
    // int 1 does not equal an archived double 1.0, and the double is written.
    if (it != m_in.livePrefs.end() && it->second && *it->second == value) return;
    m_plan.prefs.push_back({key, std::move(value)});
}

void RestorePlanner::planTyped(const QString& key) {
    const Json* member = indexMember(key);
    if (!member) return;
    if (auto value = typedValue(key, *member)) writePref(key, std::move(*value));
}

void RestorePlanner::planRecordList(const RecordList& list) {
    const auto archived = archivedList(list.key);
    if (!archived) return;
    const auto keys = BackupSelection::chosenKeys(m_in.detailed, list.category);
    Json chosenItems = Json::array();
    for (Json item : *archived) {
        // The selection key is made before takeIn alters the record; made afterwards, it might no
        // longer match the key of the record as it was listed for choosing.
        const Json listed = list.listedAs ? list.listedAs(item) : item;
        if (keys && !keys->contains(BackupSelection::selectionKey(listed))) continue;
        if (list.takeIn && item.is_object()) list.takeIn(item);
        chosenItems.push_back(std::move(item));
    }
    // With nothing chosen, the live list is not touched, and an unset key stays unset.
    if (chosenItems.empty()) return;
    const auto live = liveJson(list.key);
    if (live && !live->is_array()) {
        logLine(QStringLiteral("合并首选项列表数据失败: ") + list.key +
                QStringLiteral(", the stored list cannot be read"));
        return;
    }
    const Json current = live.value_or(Json::array());
    const Json merged = BackupMerge::mergeById(current, chosenItems);
    // An unset key is written even if the merge comes out empty; comparing with the default empty
    // array alone would miss that case.
    if (merged != current || !live) writePref(list.key, dumpCompact(merged));
}

// ---- Files ----

QString RestorePlanner::source(const QString& entry) const { return m_in.unpacked + QLatin1Char('/') + entry; }

// Checks the form of the path, then that it lies inside the documents folder, then what is there
// now. Links need their own test because exists() and isFile() follow them, so a link to a plain
// file would pass as one. A target that does not exist yet is accepted.
QString RestorePlanner::checkedTarget(const QString& relative) const {
    if (!BackupMedia::isRestorablePath(relative)) throw BackupError::of(Kind::RefusedEntry, relative.left(120));
    const QString path = m_in.documents + QLatin1Char('/') + relative;
    if (!SafePath::isInside(m_in.documents, path)) throw BackupError::of(Kind::RefusedEntry, relative.left(120));
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        throw BackupError::of(Kind::Failed, relative.left(120) + pickText(" 不是普通文件", " is not a plain file"));
    return relative;
}

std::optional<Json> RestorePlanner::currentFile(const QString& target, bool* unreadable) const {
    *unreadable = false;
    // Planned content comes before the file on disk, so a second merge into the same target builds
    // on the first instead of undoing it.
    if (const auto it = m_pendingJson.constFind(target); it != m_pendingJson.constEnd()) return *it;
    const QString path = m_in.documents + QLatin1Char('/') + target;
    // A missing file leaves the flag false and may be created; one that is there but cannot be
    // read or parsed sets it, and the caller must then keep that file.
    if (!QFileInfo(path).isFile()) return std::nullopt;
    try {
        if (auto value = parseJson(recordfiles::read(path))) return value;
    } catch (const std::exception&) {
    }
    *unreadable = true;
    return std::nullopt;
}

QStringList RestorePlanner::entriesUnder(const QString& prefix) const {
    QStringList out;
    QSet<QString> seen;
    for (const QString& entry : m_files) {
        // The slash is part of the match, so the prefix "memories" does not take in
        // "memories2/x.json".
        if (!entry.startsWith(prefix + QLatin1Char('/')) || seen.contains(entry)) continue;
        seen.insert(entry);
        out << entry;
    }
    return out;
}

void RestorePlanner::planFolderFiles(const QString& folder, const char* category,
                                     const std::function<QString(const QString& fileName)>& itemIdOf,
                                     const FileMerge& merge) {
    const auto ids = BackupSelection::chosenIds(m_in.detailed, category);
    // Without an id set, every entry of the folder is taken.
    for (const QString& entry : entriesUnder(folder))
        if (!ids || ids->contains(itemIdOf(backuppaths::fileNameOf(entry)))) mergeOrMove(entry, merge);
}

void RestorePlanner::moveFile(const QString& entry) {
    const QString from = source(entry);
    if (!QFileInfo(from).isFile()) throw damaged(entry + pickText(" 不在备份文件中", " is missing from the archive"));
    const QString target = checkedTarget(entry);
    // The first plan for a target stands: a repeated entry is ignored, and so is a file whose
    // target writeJson() has already filled.
    if (m_targets.contains(target)) return;
    m_targets.insert(target);
    m_plan.files.push_back({target, from, {}});
}

// Here the last write wins, unlike in moveFile(). The value is also kept as JSON for currentFile()
// to find.
void RestorePlanner::writeJson(const QString& target, const Json& value) {
    const QByteArray bytes = dumpCompact(value).toUtf8();
    m_pendingJson.insert(target, value);
    if (m_targets.contains(target)) {
        // Changes the planned write where it stands, so the target keeps a single entry. Clearing
        // the source is what makes the bytes count. The path was checked when it was first
        // planned.
        for (auto& write : m_plan.files)
            if (write.target == target) {
                write.source.clear();
                write.bytes = bytes;
            }
        return;
    }
    m_targets.insert(checkedTarget(target));
    m_plan.files.push_back({target, {}, bytes});
}

void RestorePlanner::mergeOrMove(const QString& entry, const FileMerge& merge) {
    // An entry that is not to be merged skips currentFile(), so it has no current value and no
    // unreadable flag and goes straight to moveFile().
    const bool mergeable = merge && entry.endsWith(QLatin1String(".json"));
    bool unreadable = false;
    const auto current = mergeable ? currentFile(checkedTarget(entry), &unreadable) : std::nullopt;
    if (!current) {
        if (unreadable) {
            // The live file stays as it is: a file that cannot be merged is never replaced.
            logLine(QStringLiteral("合并JSON数据失败: ") + entry + QStringLiteral(", the live file cannot be read"));
            return;
        }
        moveFile(entry);
        return;
    }
    // The merge does not pass through moveFile(), so it needs its own check that a file listed in
    // the index was really unpacked.
    if (!QFileInfo(source(entry)).isFile())
        throw damaged(entry + pickText(" 不在备份文件中", " is missing from the archive"));
    const Json incoming = parseArchived(source(entry), entry);
    const auto merged = merge(*current, incoming);
    if (!merged) {
        logLine(QStringLiteral("JSON数据类型不匹配，无法合并: ") + entry);
        return;
    }
    // A merge that brings nothing new plans no write.
    if (*merged != *current) writeJson(entry, *merged);
}

// ---- Rows ----

ArchiveDatabase* RestorePlanner::archiveDatabase() {
    // A separate flag remembers that the archive has no database; a null m_db alone would send
    // every later call back to the disk.
    if (m_dbOpened) return m_db.get();
    m_dbOpened = true;
    const QString path = source(backuppaths::kDatabaseEntry);
    if (!QFileInfo(path).isFile()) return nullptr;
    m_db = std::make_unique<ArchiveDatabase>(path);
    // The tables a restore reads are checked before anything is planned from them, except the
    // messages: their one reader checks each page as it comes, and a check of their own would
    // read the largest table twice for nothing.
    std::vector<std::string> small;
    for (const QString& table : tables(m_in.sections))
        if (table != QLatin1String("messages")) small.push_back(toStd(table));
    m_db->checkTables(small);
    return m_db.get();
}

// archiveDatabase() must have returned a database first, since m_db is used unchecked. The test
// runs one way: an archive with id and text passes against a live table with id, text and mood,
// but the reverse throws on mood. A table missing from liveColumns has an empty list, so its first
// column throws.
void RestorePlanner::checkColumns(const QString& table) {
    const QStringList live = m_in.liveColumns.value(table);
    for (const QString& column : m_db->columns(toStd(table)))
        if (!live.contains(column))
            throw damaged(
                QStringLiteral("the archive's %1 table has a column \"%2\" unknown here").arg(table, column.left(60)));
}

}  // namespace vorel
