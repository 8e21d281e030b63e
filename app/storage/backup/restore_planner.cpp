#include "storage/backup/restore_plan.h"

#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "storage/backup/archive_database.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_media.h"
#include "storage/backup/backup_merge.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/record_files_p.h"
#include "storage/safe_path.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/event_book_store.h"

#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

using Kind = BackupError::Kind;

bool chosen(const std::optional<QSet<QString>>& choices, const QString& id) {
    return !choices || choices->contains(id);
}

BackupError damaged(const QString& what) { return BackupError::of(Kind::Damaged, what.left(160)); }

Json parseArchived(const QString& path, const QString& entry) {
    auto value = parseJson(recordfiles::read(path));
    if (!value) throw damaged(entry + pickText(" 不是有效的 JSON", " is not valid JSON"));
    return std::move(*value);
}

// A preference member of the index as the value its type names. An integral number under "double"
// is a real all the same (another writer may drop the fraction); any other mismatch is damage.
std::optional<PrefValue> typedValue(const QString& key, const Json& member) {
    const QString type = jsonString(member, "type");
    const Json* value = jsonMember(member, "value");
    if (!value) return std::nullopt;
    if (type == QLatin1String("String") && value->is_string()) return PrefValue(toQ(value->get<std::string>()));
    if (type == QLatin1String("bool") && value->is_boolean()) return PrefValue(value->get<bool>());
    if (type == QLatin1String("int") && value->is_number_integer()) return PrefValue(qint64(value->get<int64_t>()));
    if (type == QLatin1String("double") && value->is_number()) return PrefValue(value->get<double>());
    if (type != QLatin1String("String") && type != QLatin1String("bool") && type != QLatin1String("int") &&
        type != QLatin1String("double")) {
        logLine(QStringLiteral("无法恢复的数据类型: ") + type + QStringLiteral(", ") + key);
        return std::nullopt;
    }
    throw damaged(QStringLiteral("preference %1 does not hold a %2").arg(key, type));
}

QStringList mediaFields(bool role) {
    return role ? QStringList{QStringLiteral("avatar"), QStringLiteral("background")}
                : QStringList{QStringLiteral("avatar")};
}

}  // namespace

const QStringList& RestorePlanner::preferenceKeys() {
    static const QStringList keys{QStringLiteral("api_configs"),
                                  QStringLiteral("mask_configs"),
                                  QStringLiteral("role_configs"),
                                  QStringLiteral("system_prompt"),
                                  QStringLiteral("history_count"),
                                  QStringLiteral("max_tokens"),
                                  QStringLiteral("enable_temperature"),
                                  QStringLiteral("temperature"),
                                  QStringLiteral("custom_prompts"),
                                  QStringLiteral("injected_prompts"),
                                  QStringLiteral("moments_max_chat_records"),
                                  QStringLiteral("moments_enable_image_generation"),
                                  QStringLiteral("moments_unsplash_access_key"),
                                  QStringLiteral("moments_selected_api_id"),
                                  QStringLiteral("home_api_urls")};
    return keys;
}

const QStringList& RestorePlanner::tables() {
    static const QStringList names{QStringLiteral("chats"),        QStringLiteral("messages"),
                                   QStringLiteral("moments"),      QStringLiteral("moment_images"),
                                   QStringLiteral("moment_likes"), QStringLiteral("moment_comments"),
                                   QStringLiteral("kvdata")};
    return names;
}

RestorePlanner::RestorePlanner(const RestoreInputs& inputs) : m_in(inputs) {}

RestorePlan RestorePlanner::plan() {
    const Json* files = jsonMember(m_in.index, "files");
    if (!files || !files->is_array()) throw damaged(pickText("索引缺少文件列表", "the index has no file list"));
    m_files = jsonStringList(*files);
    for (const QString& entry : m_files)
        if (!BackupMedia::isSafeRelativePath(entry)) throw BackupError::of(Kind::RefusedEntry, entry.left(120));

    planPreferences();
    if (BackupSelection::isChosen(m_in.options, "chats")) planFiles(QStringLiteral("chats"), "chats");
    if (BackupSelection::isChosen(m_in.options, "stories")) planFiles(QStringLiteral("stories"), "stories");
    if (BackupSelection::isChosen(m_in.options, "knowledgeBooks"))
        planFiles(QStringLiteral("vectorBook"), "knowledgeBooks");
    if (BackupSelection::isChosen(m_in.options, "eventBooks")) planEventBooks();
    if (BackupSelection::isChosen(m_in.options, "chats")) planMemories();
    planMedia();
    planRows();
    planPictures();
    return std::move(m_plan);
}

// ---- Preferences ----

const Json* RestorePlanner::indexMember(const QString& key) const {
    const Json* prefs = jsonMember(m_in.index, "shared_preferences");
    if (!prefs || !prefs->is_object()) return nullptr;
    const Json* member = jsonMember(*prefs, toStd(key).c_str());
    return member && member->is_object() ? member : nullptr;
}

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

// The live value of a key holding JSON text: an empty optional when unset or empty; `null` JSON
// when it cannot be read (the caller keeps it).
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
    if (it != m_in.livePrefs.end() && it->second && *it->second == value) return;
    m_plan.prefs.push_back({key, std::move(value)});
}

void RestorePlanner::planPreferences() {
    const RestoreOptions& options = m_in.options;
    if (BackupSelection::isChosen(options, "apiConfigs"))
        planRecordList("apiConfigs", QStringLiteral("api_configs"), false);
    if (BackupSelection::isChosen(options, "maskConfigs"))
        planRecordList("maskConfigs", QStringLiteral("mask_configs"), true);
    if (BackupSelection::isChosen(options, "roleConfigs"))
        planRecordList("roleConfigs", QStringLiteral("role_configs"), true);
    if (BackupSelection::isChosen(options, "systemPrompt"))
        for (const char* key : {"system_prompt", "history_count", "max_tokens", "enable_temperature", "temperature"})
            planTyped(QString::fromLatin1(key));
    if (BackupSelection::isChosen(options, "customPrompts")) planCustomPrompts();
    if (BackupSelection::isChosen(options, "injectedPrompts"))
        planRecordList("injectedPrompts", QStringLiteral("injected_prompts"), false);
    if (BackupSelection::isChosen(options, "momentsConfigs")) planMoments();
    if (BackupSelection::isChosen(options, "homeSettings")) planHomeSettings();
}

void RestorePlanner::planRecordList(const char* category, const QString& key, bool mediaFollow) {
    const auto archived = archivedList(key);
    if (!archived) return;
    const bool isApi = key == QLatin1String("api_configs");
    const bool isPrompt = key == QLatin1String("injected_prompts");
    const auto keys = BackupSelection::chosenKeys(m_in.detailed, category);
    Json chosenItems = Json::array();
    for (Json item : *archived) {
        const Json listed = isPrompt ? BackupSelection::injectedPromptItem(item)
                                     : (isApi ? ApiConfigStore::withoutApiKeys(item) : item);
        if (keys && !keys->contains(BackupSelection::selectionKey(listed))) continue;
        if (isApi && item.is_object()) {
            // Keys go to the secure store after the rows are committed; the stored record keeps
            // its key fields empty.
            const QString id = jsonString(item, "id");
            Json found = Json::object();
            for (const QString& field : ApiConfigStore::apiKeyFields()) {
                const QString value = jsonString(item, toStd(field).c_str());
                if (!value.isEmpty()) found[toStd(field)] = toStd(value);
            }
            if (!found.empty() && !id.isEmpty()) m_plan.apiKeys.push_back({id, std::move(found)});
            item = ApiConfigStore::withoutApiKeys(std::move(item));
        }
        if (mediaFollow && item.is_object()) {
            const bool role = key == QLatin1String("role_configs");
            for (const QString& field : mediaFields(role)) {
                const QString stored = jsonString(item, toStd(field).c_str());
                const auto entry = BackupMedia::entryForRestore(stored);
                if (!entry || !entry->startsWith(QLatin1String("media/"))) continue;
                // A picture kept outside the documents folder on the other machine comes back into
                // its "media" folder; the record then points there.
                const QString local = stored.startsWith(QLatin1String("file://")) ? stored.mid(7) : stored;
                if (!QFileInfo::exists(local) && QFileInfo(source(*entry)).isFile())
                    item[toStd(field)] = toStd(QStringLiteral("rel://") + *entry);
            }
            Json record = item;
            record["_role"] = role;
            m_mediaRecords.push_back(std::move(record));
        }
        chosenItems.push_back(std::move(item));
    }
    if (chosenItems.empty()) return;
    const auto live = liveJson(key);
    if (live && !live->is_array()) {
        logLine(QStringLiteral("合并首选项列表数据失败: ") + key + QStringLiteral(", the stored list cannot be read"));
        return;
    }
    const Json current = live.value_or(Json::array());
    const Json merged = BackupMerge::mergeById(current, chosenItems);
    if (merged != current || !live) writePref(key, dumpCompact(merged));
}

void RestorePlanner::planTyped(const QString& key) {
    const Json* member = indexMember(key);
    if (!member) return;
    if (auto value = typedValue(key, *member)) writePref(key, std::move(*value));
}

void RestorePlanner::planCustomPrompts() {
    const QString key = QStringLiteral("custom_prompts");
    const Json* member = indexMember(key);
    if (!member) return;
    const auto value = typedValue(key, *member);
    const auto* text = value ? std::get_if<QString>(&*value) : nullptr;
    if (!text) return;
    const auto archived = parseJson(*text);
    if (!archived || !archived->is_object())
        throw damaged(QStringLiteral("preference custom_prompts is not an object"));
    const auto live = liveJson(key);
    if (!live) {
        writePref(key, *text);
        return;
    }
    if (!live->is_object()) {
        logLine(QStringLiteral("合并首选项数据失败: ") + key + QStringLiteral(", the stored value cannot be read"));
        return;
    }
    Json merged = *live;
    for (auto it = archived->begin(); it != archived->end(); ++it) merged[it.key()] = *it;
    if (merged != *live) writePref(key, dumpCompact(merged));
}

void RestorePlanner::planMoments() {
    const auto ids = BackupSelection::chosenIds(m_in.detailed, "momentsConfigs");
    if (!chosen(ids, QStringLiteral("moments_config"))) return;
    for (const char* key : {"moments_max_chat_records", "moments_enable_image_generation", "moments_selected_api_id"})
        planTyped(QString::fromLatin1(key));
    const QString keyName = QStringLiteral("moments_unsplash_access_key");
    const Json* member = indexMember(keyName);
    const auto value = member ? typedValue(keyName, *member) : std::nullopt;
    const auto* text = value ? std::get_if<QString>(&*value) : nullptr;
    // An archive without the key (every unprotected one) keeps the key the user has now.
    if (text && !text->isEmpty()) {
        m_plan.momentsAccessKey = *text;
        writePref(keyName, QString());
    }
}

void RestorePlanner::planHomeSettings() {
    const QString key = QStringLiteral("home_api_urls");
    const auto archived = archivedList(key);
    if (!archived) return;
    const auto ids = BackupSelection::chosenIds(m_in.detailed, "homeSettings");
    Json picked = Json::array();
    for (size_t i = 0; i < archived->size(); ++i)
        if (chosen(ids, QString::number(i))) picked.push_back((*archived)[i]);
    if (picked.empty()) return;
    if (picked.size() == archived->size()) {
        writePref(key, dumpCompact(*archived));
        return;
    }
    // Some sources only: they join the live list, replacing a source with the same address.
    const auto live = liveJson(key);
    if (live && !live->is_array()) {
        logLine(QStringLiteral("合并首选项列表数据失败: ") + key + QStringLiteral(", the stored list cannot be read"));
        return;
    }
    Json merged = live.value_or(Json::array());
    for (const Json& source : picked) {
        const QString url = jsonText(source, "url");
        auto it = std::find_if(merged.begin(), merged.end(), [&](const Json& e) { return jsonText(e, "url") == url; });
        if (it != merged.end())
            *it = source;
        else
            merged.push_back(source);
    }
    writePref(key, dumpCompact(merged));
}

// ---- Files ----

QString RestorePlanner::source(const QString& entry) const { return m_in.unpacked + QLatin1Char('/') + entry; }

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
    if (const auto it = m_pendingJson.constFind(target); it != m_pendingJson.constEnd()) return *it;
    const QString path = m_in.documents + QLatin1Char('/') + target;
    if (!QFileInfo(path).isFile()) return std::nullopt;
    try {
        if (auto value = parseJson(recordfiles::read(path))) return value;
    } catch (const std::exception&) {
    }
    *unreadable = true;
    return std::nullopt;
}

void RestorePlanner::moveFile(const QString& entry) {
    const QString from = source(entry);
    if (!QFileInfo(from).isFile()) throw damaged(entry + pickText(" 不在备份文件中", " is missing from the archive"));
    const QString target = checkedTarget(entry);
    if (m_targets.contains(target)) return;
    m_targets.insert(target);
    m_plan.files.push_back({target, from, {}});
}

void RestorePlanner::writeJson(const QString& target, const Json& value) {
    const QByteArray bytes = dumpCompact(value).toUtf8();
    m_pendingJson.insert(target, value);
    if (m_targets.contains(target)) {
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

void RestorePlanner::mergeOrMove(const QString& entry) {
    const bool mergeable = entry.endsWith(QLatin1String(".json")) && !backuppaths::isArchivedTopic(entry) &&
                           !entry.endsWith(backuppaths::kVectorSuffix);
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
    if (!QFileInfo(source(entry)).isFile())
        throw damaged(entry + pickText(" 不在备份文件中", " is missing from the archive"));
    const Json incoming = parseArchived(source(entry), entry);
    const auto merged = BackupMerge::mergeFiles(*current, incoming);
    if (!merged) {
        logLine(QStringLiteral("JSON数据类型不匹配，无法合并: ") + entry);
        return;
    }
    if (*merged != *current) writeJson(entry, *merged);
}

void RestorePlanner::planFiles(const QString& prefix, const char* category) {
    const auto ids = BackupSelection::chosenIds(m_in.detailed, category);
    const bool chats = prefix == QLatin1String("chats");
    QSet<QString> seen;
    for (const QString& entry : m_files) {
        if (!entry.startsWith(prefix + QLatin1Char('/')) || seen.contains(entry)) continue;
        seen.insert(entry);
        const QString name = backuppaths::fileNameOf(entry);
        if (chats && backuppaths::isArchivedTopic(entry)) {
            if (!chosen(ids, entry.section(QLatin1Char('/'), 1, 1))) continue;
            moveFile(entry);
            if (QFileInfo(source(entry)).size() < (qint64(64) << 20))
                m_pictures.unite(BackupMedia::imageCacheNames(QString::fromUtf8(recordfiles::read(source(entry)))));
            continue;
        }
        QString id;
        if (chats) {
            id = backuppaths::lessExtension(name);
            if (name.endsWith(QLatin1String(".json"))) {
                if (!QFileInfo(source(entry)).isFile())
                    throw damaged(entry + pickText(" 不在备份文件中", " is missing from the archive"));
                const Json chat = parseArchived(source(entry), entry);
                if (!jsonString(chat, "id").isEmpty()) id = jsonString(chat, "id");
                if (!chosen(ids, id)) continue;
                if (!SafePath::isSafeComponent(id)) throw BackupError::of(Kind::RefusedEntry, id.left(120));
                m_pictures.unite(BackupMedia::imageCacheNames(dumpCompact(chat)));
            }
        } else if (prefix == QLatin1String("stories")) {
            id = BackupSelection::storyItemId(name);
        } else {
            id = BackupSelection::bookItemId(name);
        }
        if (!chosen(ids, id)) continue;
        mergeOrMove(entry);
    }
}

void RestorePlanner::planEventBooks() {
    const auto ids = BackupSelection::chosenIds(m_in.detailed, "eventBooks");
    const QString folder = source(QStringLiteral("eventbooks"));
    if (!QFileInfo(folder).isDir()) return;
    // The live books by id: the store names files by id, but an older file may carry another name.
    QHash<QString, QString> live;
    const QString liveFolder = m_in.documents + QStringLiteral("/eventbooks");
    if (QFileInfo(liveFolder).isDir())
        for (const QString& path : recordfiles::jsonFiles(liveFolder)) {
            try {
                const auto book = parseJson(recordfiles::read(path));
                const QString id = book ? jsonString(*book, "id") : QString();
                if (!id.isEmpty() && !live.contains(id))
                    live.insert(id, QStringLiteral("eventbooks/") + QFileInfo(path).fileName());
            } catch (const std::exception& e) {
                logLine(QStringLiteral("读取事件书文件失败: ") + errorText(e));
            }
        }
    QStringList files = recordfiles::jsonFiles(folder);
    std::sort(files.begin(), files.end());
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        if (!chosen(ids, BackupSelection::eventBookItemId(name))) continue;
        const QString entry = QStringLiteral("eventbooks/") + name;
        Json book = parseArchived(path, entry);
        if (!book.is_object()) throw damaged(entry + pickText(" 不是事件书", " is not an event book"));
        QString bookId = jsonString(book, "id");
        if (bookId.isEmpty()) {
            if (jsonMember(book, "id")) throw BackupError::of(Kind::RefusedEntry, entry);
            bookId = backuppaths::lessExtension(name);
            book["id"] = toStd(bookId);
        }
        if (!EventBookStore::isValidBookId(bookId)) throw BackupError::of(Kind::RefusedEntry, bookId.left(120));
        const QString target = live.value(bookId, QStringLiteral("eventbooks/") + bookId + QStringLiteral(".json"));
        bool unreadable = false;
        const auto current = currentFile(checkedTarget(target), &unreadable);
        if (unreadable) {
            logLine(QStringLiteral("处理事件书文件失败: ") + target + QStringLiteral(", the live book cannot be read"));
            continue;
        }
        if (current) {
            BackupMerge::Counts counts;
            const Json merged = BackupMerge::mergeEventBook(*current, book, &counts);
            logLine(QStringLiteral("合并事件书 %1: 原有 %2, 新增 %3, 更新 %4, 合计 %5")
                        .arg(bookId)
                        .arg(counts.stored)
                        .arg(counts.added)
                        .arg(counts.updated)
                        .arg(counts.total));
            if (merged != *current) writeJson(target, merged);
        } else {
            writeJson(target, EventBookStore::normalizedBook(book));
            live.insert(bookId, target);
        }
    }
}

void RestorePlanner::planMemories() {
    const QString folder = source(QStringLiteral("memories"));
    if (!QFileInfo(folder).isDir()) return;
    const auto ids = BackupSelection::chosenIds(m_in.detailed, "chats");
    QStringList names;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        names << info.fileName();
    for (const QString& name : names) {
        if (ids && !ids->contains(name.endsWith(QLatin1String(".json")) ? name.chopped(5) : QString())) continue;
        moveFile(QStringLiteral("memories/") + name);
    }
}

void RestorePlanner::planMedia() {
    for (const Json& record : m_mediaRecords) {
        const bool role = record.value("_role", false);
        for (const QString& field : mediaFields(role)) {
            const auto entry = BackupMedia::entryForRestore(jsonString(record, toStd(field).c_str()));
            if (!entry || !QFileInfo(source(*entry)).isFile()) continue;
            // Only a picture comes back, and only over a picture: a record's picture field never
            // replaces a file of another kind.
            const QString live = m_in.documents + QLatin1Char('/') + *entry;
            if (!BackupMedia::holdsPicture(source(*entry)) || (QFileInfo::exists(live) && !BackupMedia::holdsPicture(live))) {
                logLine(QStringLiteral("跳过不是图片的恢复项: ") + entry->left(120));
                continue;
            }
            moveFile(*entry);
        }
    }
}

void RestorePlanner::planPictures() {
    QStringList names(m_pictures.begin(), m_pictures.end());
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString entry = QStringLiteral("image_cache/") + name;
        // Cached pictures are named by their content: one already here is the same picture.
        if (QFileInfo(source(entry)).isFile() && !QFileInfo::exists(m_in.documents + QLatin1Char('/') + entry))
            moveFile(entry);
    }
}

// ---- Database rows ----

void RestorePlanner::planRows() {
    const bool chats = BackupSelection::isChosen(m_in.options, "chats");
    const bool notebook = BackupSelection::isChosen(m_in.options, "kvdata");
    bool moments = false;
    if (BackupSelection::isChosen(m_in.options, "momentsConfigs"))
        moments = chosen(BackupSelection::chosenIds(m_in.detailed, "momentsConfigs"), QStringLiteral("moments_data"));
    const QString path = source(backuppaths::kDatabaseEntry);
    if (!(chats || notebook || moments) || !QFileInfo(path).isFile()) return;

    // The tables a restore reads are checked before anything is planned from them, except the
    // messages when chats are restored: the picture scan below reads every row of those, and each
    // page it reads is checked as it comes, so a check of their own would read the largest table
    // twice for nothing.
    ArchiveDatabase db(path);
    std::vector<std::string> small;
    for (const QString& table : tables())
        if (table != QLatin1String("messages")) small.push_back(toStd(table));
    db.checkTables(small);
    bool messagesRead = false;
    RestoreRowsPlan& rows = m_plan.rows;
    // Every column the archive would write must exist live: an archive of a newer schema is not
    // guessed at.
    auto checkColumns = [&](const QString& table) {
        const QStringList live = m_in.liveColumns.value(table);
        for (const QString& column : db.columns(toStd(table)))
            if (!live.contains(column))
                throw damaged(QStringLiteral("the archive's %1 table has a column \"%2\" unknown here")
                                  .arg(table, column.left(60)));
    };
    if (chats && db.hasTable("chats")) {
        checkColumns(QStringLiteral("chats"));
        if (db.hasTable("messages")) checkColumns(QStringLiteral("messages"));
        const auto ids = BackupSelection::chosenIds(m_in.detailed, "chats");
        for (const Json& row : db.query("SELECT id FROM chats")) {
            const QString id = jsonText(row, "id");
            if (!chosen(ids, id)) continue;
            if (!SafePath::isSafeComponent(id)) throw BackupError::of(Kind::RefusedEntry, id.left(120));
            if (m_in.liveChatIds.contains(id)) {
                logLine(QStringLiteral("聊天记录 ") + id + QStringLiteral(" 已存在，跳过导入"));
                continue;
            }
            if (!rows.chatIds.contains(id)) rows.chatIds << id;
        }
        // One pass over the table: reading the chosen chats one by one would visit their rows in
        // the order of the chat index, page by page all over the file. It runs whenever messages
        // are copied: it is their table's check too.
        const QSet<QString> restored(rows.chatIds.begin(), rows.chatIds.end());
        if (db.hasTable("messages") && !restored.isEmpty()) {
            for (const Json& row :
                 db.query("SELECT chat_id, content FROM messages WHERE content GLOB '*rel://image_cache/*'"))
                if (restored.contains(jsonText(row, "chat_id")))
                    m_pictures.unite(BackupMedia::imageCacheNames(jsonText(row, "content")));
            messagesRead = true;
        }
    }
    if (!messagesRead) db.checkTables({"messages"});
    if (moments && db.hasTable("moments")) {
        for (const char* table : {"moments", "moment_images", "moment_likes", "moment_comments"})
            checkColumns(QString::fromLatin1(table));
        rows.moments = true;
    }
    if (notebook && db.hasTable("kvdata")) {
        checkColumns(QStringLiteral("kvdata"));
        rows.notebook = true;
        rows.notebookIds = BackupSelection::chosenIds(m_in.detailed, "kvdata");
    }
    if (!rows.chatIds.isEmpty() || rows.moments || rows.notebook) rows.archiveDatabase = path;
}

}  // namespace vorel
