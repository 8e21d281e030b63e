/*
 * Builds the JSON summary of a backup archive that is shown before a restore, and answers whether
 * such a summary carries API keys. On a worker, the index is read and its paths checked first. The
 * entries the summary needs are then unpacked into a temporary folder, while every file entry's
 * size comes from the archive's own listing. The description then works from that folder, the
 * index and the sizes, one category after another. Categories fail separately, but their order
 * matters: database chats are merged into the chat list, and that list supplies the titles for
 * memories. Errors before the description are logged and rethrown to the caller.
 */
#include "storage/backup/backup_previewer.h"

#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "storage/backup/archive_database.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_media.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/backup_work_root.h"
#include "storage/record_files_p.h"
#include "storage/safe_path.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/event_book_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace vorel {

namespace {

using Kind = BackupError::Kind;

// 256 * 2^20 = 268,435,456 bytes. The index is read straight into memory and readIndex gets no
// ExtractLimits, so this is the bound it hands to that read.
constexpr qint64 kMaxIndexBytes = qint64(256) << 20;

QString text(const char* zh, const char* en) { return pickText(zh, en); }

// A preference member's value when it is present and not null.
const Json* preferenceValue(const Json& index, const char* key) {
    // Preferences are nested one level deeper than their key: {"shared_preferences":
    // {"api_configs": {"value": "[...]"}}} yields the "[...]" string. The returned pointer refers
    // into the index, so the index must outlive it.
    const Json* prefs = jsonMember(index, "shared_preferences");
    const Json* member = prefs && prefs->is_object() ? jsonMember(*prefs, key) : nullptr;
    if (!member || !member->is_object()) return nullptr;
    return jsonMember(*member, "value");
}

// A preference holding a JSON list as text; nullopt when absent or empty, throws when not a list.
std::optional<Json> preferenceList(const Json& index, const char* key) {
    // The list is JSON inside a JSON string, hence the second parse. A value that is not a string
    // counts as absent, while the text "[]" gives an engaged but empty list. The throw is meant
    // for the enclosing step, which logs it and leaves the category at its default.
    const Json* value = preferenceValue(index, key);
    if (!value || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
    auto list = parseJson(value->get<std::string>());
    if (!list || !list->is_array()) throw StorageError(QStringLiteral("not a JSON list"));
    return list;
}

// A missing or malformed list becomes an empty one, so the scans that loop over it simply find
// nothing.
QStringList indexFiles(const Json& index) {
    const Json* files = jsonMember(index, "files");
    return files && files->is_array() ? jsonStringList(*files) : QStringList();
}

// The empty result covers both a missing file and text that does not parse; a caller that must
// tell them apart has to test for the file itself.
std::optional<Json> readJsonFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return parseJson(recordfiles::read(path));
}

// Runs one category's step; a failure is logged and ends that category only.
template <typename Fn>
void step(const char* failureLine, Fn fn) {
    // Nothing is undone on a failure: whatever fn stored before the throw stays. That is why the
    // categories mostly fill a local array and move it into the result as their last action. Steps
    // are nested around single files so that one bad file costs only its own item.
    try {
        fn();
    } catch (const std::exception& e) {
        logLine(QString::fromUtf8(failureLine) + errorText(e));
    }
}

// Whether any of the configurations fills a key field.
bool anyApiKey(const Json& configs) {
    // Stops at the first non-empty key field. The temporary string behind c_str() lives until the
    // end of the full expression, so the pointer is valid for the whole jsonString call.
    if (!configs.is_array()) return false;
    for (const Json& config : configs)
        for (const QString& field : ApiConfigStore::apiKeyFields())
            if (!jsonString(config, toStd(field).c_str()).isEmpty()) return true;
    return false;
}

// Maps a chat's id, as text, to its number of messages, using one grouped query instead of one
// query per chat. A chat without counted messages has no entry at all, so the caller must supply
// the zero.
Json messageCounts(ArchiveDatabase& db) {
    Json counts = Json::object();
    if (!db.hasTable("messages")) return counts;
    // An archived table may lack this column, and naming a missing column is an SQL error. Without
    // it, all rows are counted.
    const bool hasDeleted = db.columns("messages").contains(QStringLiteral("is_deleted"));
    const std::string sql =
        hasDeleted ? "SELECT chat_id, COUNT(*) AS count FROM messages WHERE is_deleted = 0 GROUP BY chat_id"
                   : "SELECT chat_id, COUNT(*) AS count FROM messages GROUP BY chat_id";
    // The id is turned into text here and again where describe looks it up, so both sides compare
    // in the same form.
    for (const Json& row : db.query(sql)) counts[toStd(jsonText(row, "chat_id"))] = row["count"];
    return counts;
}

}  // namespace

BackupPreviewer::BackupPreviewer(std::shared_ptr<AppStores> stores, ExtractLimits limits)
    : m_stores(std::move(stores)), m_limits(limits) {}

// Runs before anything is unpacked, so an archive without a usable index is refused early. An
// index with no "files" member is accepted; one whose "files" is something other than an array is
// not.
Json BackupPreviewer::readIndex(ZipExtractor& archive) {
    const ZipExtractor::Entry* entry = archive.find(QStringLiteral("index.json"));
    if (!entry || entry->isDir) throw BackupError::of(Kind::NoIndex);
    auto index = parseJson(archive.read(entry->name, kMaxIndexBytes));
    if (!index || !index->is_object())
        throw BackupError::of(Kind::Damaged, text("索引文件不是 JSON 对象", "the index is not a JSON object"));
    if (const Json* files = jsonMember(*index, "files")) {
        if (!files->is_array())
            throw BackupError::of(Kind::Damaged, text("索引的文件列表无效", "the index's file list is invalid"));
        // describe appends these paths to the unpacked folder by plain concatenation, so each must
        // stay relative and inside it. One bad path refuses the whole archive; the error quotes at
        // most 120 characters of it.
        for (const Json& path : *files)
            if (!path.is_string() || !BackupMedia::isSafeRelativePath(toQ(path.get<std::string>())))
                throw BackupError::of(Kind::RefusedEntry, jsonAsText(path).left(120));
    }
    // Dereferencing the optional gives an lvalue, which return would copy; the explicit move
    // avoids duplicating a possibly large tree.
    return std::move(*index);
}

QCoro::Task<Json> BackupPreviewer::getBackupPreview(QString archivePath, std::optional<QString> password) {
    // Copied into the coroutine's frame: the work after this point uses these locals and static
    // methods, not the previewer's members.
    const auto stores = m_stores;
    const ExtractLimits limits = m_limits;
    try {
        const BackupWorkRoot root(stores->documents().path());
        const QString work = root.freshFolder(QStringLiteral("preview"));
        // The guard lives in the coroutine's frame, so the folder outlasts the co_await below and
        // is still there while the worker extracts and reads it. It also covers the exits by
        // exception.
        const ScopedFolder guard(work);
        auto reading = recordfiles::offThread([archivePath, password, work, limits]() {
            // A missing password is passed on as an empty byte array, the same as an empty
            // password.
            ZipExtractor archive(archivePath, password.value_or(QString()).toUtf8());
            Unpacked unpacked;
            unpacked.folder = work;
            unpacked.index = readIndex(archive);
            unpacked.archiveSize = archive.archiveSize();
            unpacked.archiveTime = QFileInfo(archivePath).lastModified();
            // Sizes are recorded for every file entry, including those the filter below leaves
            // packed. describe needs them to list knowledge books and to notice a database folder.
            for (const auto& entry : archive.entries())
                if (!entry.isDir) unpacked.sizes.insert(entry.name, entry.size);
            // Only what the description reads: the database and the JSON record files.
            archive.extract(
                work,
                [](const ZipExtractor::Entry& e) {
                    // The database is matched by its full name ahead of the suffix test. Chats and
                    // stories pass at any depth, memories and event books only directly in their
                    // folder: "chats/a/b.json" and "memories/x.json" are unpacked,
                    // "memories/a/x.json" is not.
                    if (e.isDir) return false;
                    if (e.name == backuppaths::kDatabaseEntry) return true;
                    if (!e.name.endsWith(QLatin1String(".json"))) return false;
                    const QString top = e.name.section(QLatin1Char('/'), 0, 0);
                    if (top == QLatin1String("chats") || top == QLatin1String("stories")) return true;
                    return (top == QLatin1String("memories") || top == QLatin1String("eventbooks")) &&
                           e.name.count(QLatin1Char('/')) == 1;
                },
                limits);
            // Must run here, while the unpacked folder exists and off the calling thread, since it
            // reads files and queries the database.
            return std::make_shared<Json>(describe(unpacked));
        });
        const std::shared_ptr<Json> preview = co_await std::move(reading);
        co_return std::move(*preview);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("获取备份预览失败: ") + errorText(e));
        // Rethrown unchanged, so the caller still sees the kind of a BackupError.
        throw;
    }
}

// The flag comes first because describe strips the keys from "apiConfigs": for an archive with
// keys, scanning that list would wrongly answer no. The scan only serves a preview that has no
// boolean flag.
bool BackupPreviewer::carriesApiKeys(const Json& preview) {
    if (const Json* included = jsonMember(preview, "apiKeysIncluded"); included && included->is_boolean())
        return included->get<bool>();
    const Json* configs = jsonMember(preview, "apiConfigs");
    return configs && anyApiKey(*configs);
}

// Not the plain opposite of carriesApiKeys: with no configurations listed, there is nothing to
// lack and the answer is false.
bool BackupPreviewer::lacksApiKeys(const Json& preview) {
    const Json* configs = jsonMember(preview, "apiConfigs");
    if (!configs || !configs->is_array() || configs->empty()) return false;
    return !carriesApiKeys(preview);
}

// Every category starts with a default, so a failed step still leaves a value of the expected
// shape for the reader. The steps share the result, the file list and one database connection,
// which closes on return, before the caller's guard removes the folder.
Json BackupPreviewer::describe(const Unpacked& archive) {
    const QString& p = archive.folder;
    const Json& index = archive.index;
    const QStringList files = indexFiles(index);
    const QString dbPath = p + QLatin1Char('/') + backuppaths::kDatabaseEntry;
    // True for any entry below "database/", whether or not it was unpacked. Opening the database
    // additionally needs the expected file on disk, which hasDbFile checks.
    bool hasDatabase = false;
    for (auto it = archive.sizes.constBegin(); it != archive.sizes.constEnd(); ++it)
        if (it.key().startsWith(QLatin1String("database/"))) hasDatabase = true;
    const bool hasDbFile = QFileInfo(dbPath).isFile();

    Json result = Json::object();
    result["timestamp"] = toStd(archive.archiveTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    result["size"] = archive.archiveSize;
    result["hasDatabase"] = hasDatabase;
    result["dbChatCount"] = 0;
    result["dbChatIds"] = Json::array();
    for (const char* key : {"apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories", "knowledgeBooks",
                            "mediaFiles", "memories", "injectedPrompts", "eventBooks", "kvdata", "homeSettings"})
        result[key] = Json::array();

    // The archived database, read once for chats, moments and notebook rows.
    std::unique_ptr<ArchiveDatabase> db;
    // If opening fails, db stays null and the later parts that need it are skipped, while the
    // file-based categories go on.
    if (hasDatabase && hasDbFile)
        step("备份预览 - 检查数据库聊天记录失败: ", [&] { db = std::make_unique<ArchiveDatabase>(dbPath); });

    Json dbChats = Json::array();
    if (db) {
        step("备份预览 - 查询数据库聊天记录失败: ", [&] {
            if (!db->hasTable("chats")) return;
            const Json counts = messageCounts(*db);
            for (const Json& row : db->query("SELECT id, title, data FROM chats")) {
                const QString id = jsonText(row, "id");
                // Checked before the id is recorded, so a skipped chat appears in neither the ids
                // nor the count: three rows with one unsafe id give a dbChatCount of 2.
                if (!SafePath::isSafeComponent(id)) {
                    logLine(QStringLiteral("备份预览 - 跳过不安全的聊天ID: ") + id.left(80));
                    continue;
                }
                result["dbChatIds"].push_back(toStd(id));
                // Unreadable data leaves this object empty and the chat is still listed, with its
                // title taken from the row and the placeholder role name.
                Json data = Json::object();
                if (const Json* raw = jsonMember(row, "data")) {
                    auto parsed = parseJson(jsonAsText(*raw));
                    if (parsed && parsed->is_object())
                        data = std::move(*parsed);
                    else
                        logLine(QStringLiteral("备份预览 - 无法解析聊天记录data字段: ") + id);
                }
                Json item = Json::object();
                item["id"] = toStd(id);
                // The title inside the data wins over the row's column, and the placeholder comes
                // last: empty data with a row title of "Trip" gives "Trip".
                QString title = jsonText(data, "title");
                if (title.isEmpty()) title = jsonText(row, "title");
                item["title"] = toStd(title.isEmpty() ? text("未知聊天", "Unknown Chat") : title);
                const Json* role = jsonMember(data, "role");
                const QString roleName = role ? jsonText(*role, "name") : QString();
                item["roleName"] = toStd(roleName.isEmpty() ? text("未知角色", "Unknown role") : roleName);
                // counts is const, and operator[] on a const object requires the key to exist, so
                // the contains test has to come first.
                item["messageCount"] = counts.contains(toStd(id)) ? counts[toStd(id)] : Json(0);
                item["fromDatabase"] = true;
                dbChats.push_back(std::move(item));
            }
            result["dbChatCount"] = result["dbChatIds"].size();
        });
    }

    Json apiConfigs;
    step("解析API配置失败: ", [&] {
        if (auto list = preferenceList(index, "api_configs")) {
            // Keys never reach the screen: the preview of a protected archive lists the same
            // configurations as the other's, and says only whether the archive carries their keys.
            result["apiKeysIncluded"] = anyApiKey(*list);
            // The stripped list is built only after the flag was taken from the original; the
            // other way round the flag would be false for every archive.
            Json items = Json::array();
            for (const Json& config : *list) items.push_back(ApiConfigStore::withoutApiKeys(config));
            result["apiConfigs"] = std::move(items);
        }
    });
    step("解析角色配置失败: ", [&] {
        if (auto list = preferenceList(index, "role_configs")) result["roleConfigs"] = std::move(*list);
    });
    step("解析面具配置失败: ", [&] {
        if (auto list = preferenceList(index, "mask_configs")) result["maskConfigs"] = std::move(*list);
    });
    step("解析提示词注入配置失败: ", [&] {
        if (auto list = preferenceList(index, "injected_prompts")) {
            Json items = Json::array();
            for (const Json& prompt : *list) items.push_back(BackupSelection::injectedPromptItem(prompt));
            result["injectedPrompts"] = std::move(items);
        }
    });

    step("扫描聊天记录失败: ", [&] {
        // Database chats go first and win over a file with the same id. With a and b in the
        // database and files for b and c, the list is a, b, c, fileChatIds is b, c and
        // missingChats is a.
        Json chats = dbChats;
        QSet<QString> seen;
        for (const Json& chat : dbChats) seen.insert(jsonText(chat, "id"));
        Json fileChatIds = Json::array();
        for (const QString& entry : files) {
            if (!entry.startsWith(QLatin1String("chats/")) || !entry.endsWith(QLatin1String(".json"))) continue;
            if (backuppaths::isArchivedTopic(entry)) continue;
            step("解析聊天记录文件失败: ", [&] {
                const auto chat = readJsonFile(p + QLatin1Char('/') + entry);
                if (!chat) {
                    if (!QFileInfo::exists(p + QLatin1Char('/') + entry))
                        logLine(QStringLiteral("备份预览 - 聊天文件不存在: ") + entry);
                    return;
                }
                // The id comes from the file's content, not from its name; a chat without one is
                // skipped.
                const QString id = jsonString(*chat, "id");
                if (id.isEmpty()) return;
                if (!SafePath::isSafeComponent(id)) {
                    logLine(QStringLiteral("备份预览 - 跳过不安全的聊天ID: ") + id.left(80));
                    return;
                }
                // Recorded before the duplicate test: a chat held in both places must count as
                // present in the files, or it would be reported as missing below.
                fileChatIds.push_back(toStd(id));
                if (seen.contains(id)) return;
                seen.insert(id);
                Json item = Json::object();
                item["id"] = toStd(id);
                const QString title = jsonText(*chat, "title");
                item["title"] = toStd(title.isEmpty() ? text("未知聊天", "Unknown Chat") : title);
                const Json* role = jsonMember(*chat, "role");
                const QString roleName = role ? jsonText(*role, "name") : QString();
                item["roleName"] = toStd(roleName.isEmpty() ? text("未知角色", "Unknown role") : roleName);
                const Json* messages = jsonMember(*chat, "messages");
                item["messageCount"] = messages && messages->is_array() ? messages->size() : 0;
                item["fromFile"] = true;
                chats.push_back(std::move(item));
            });
        }
        result["chats"] = std::move(chats);
        result["fileChatIds"] = fileChatIds;
        // The member is added only when some database chat has no file, so its absence means that
        // none was found.
        if (hasDatabase && !result["dbChatIds"].empty()) {
            const QStringList inFiles = jsonStringList(fileChatIds);
            Json missing = Json::array();
            for (const Json& id : result["dbChatIds"])
                if (!inFiles.contains(toQ(id.get<std::string>()))) missing.push_back(id);
            if (!missing.empty()) result["missingChats"] = std::move(missing);
        }
    });

    step("扫描故事文件失败: ", [&] {
        Json stories = Json::array();
        for (const QString& entry : files) {
            if (!entry.startsWith(QLatin1String("stories/")) || !entry.endsWith(QLatin1String(".json"))) continue;
            step("解析故事文件失败: ", [&] {
                const auto story = readJsonFile(p + QLatin1Char('/') + entry);
                if (!story) return;
                // Stories are found by their file's name: a story made here keeps its id in "meta".
                Json item = Json::object();
                item["id"] = toStd(BackupSelection::storyItemId(backuppaths::fileNameOf(entry)));
                const QString title = jsonText(*story, "title");
                item["title"] = toStd(title.isEmpty() ? text("未命名故事", "Unnamed Story") : title);
                const QString author = jsonText(*story, "author");
                item["author"] = toStd(author.isEmpty() ? text("未知作者", "Unknown Author") : author);
                item["description"] = toStd(jsonText(*story, "description"));
                stories.push_back(std::move(item));
            });
        }
        result["stories"] = std::move(stories);
    });

    step("扫描知识库文件失败: ", [&] {
        Json books = Json::array();
        for (const QString& entry : files) {
            // Books stay packed, so presence and size are taken from the archive's listing. One
            // that the index names but the archive lacks is left out.
            if (!entry.startsWith(QLatin1String("vectorBook/")) || !archive.sizes.contains(entry)) continue;
            const QString name = backuppaths::fileNameOf(entry);
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            Json item = Json::object();
            item["id"] = toStd(BackupSelection::bookItemId(name));
            item["fileName"] = toStd(name);
            // The dot must not be the first character: "notes.tar.gz" gives "gz", while ".env" and
            // "notes" give an empty type.
            item["type"] = toStd(dot > 0 ? name.mid(dot + 1) : QString());
            // Binary kilobytes with two decimals: 1536 bytes become "1.50 KB".
            item["size"] =
                toStd(QString::number(double(archive.sizes.value(entry)) / 1024.0, 'f', 2) + QStringLiteral(" KB"));
            books.push_back(std::move(item));
        }
        result["knowledgeBooks"] = std::move(books);
    });

    step("扫描事件书文件失败: ", [&] {
        Json books = Json::array();
        // Found by listing the unpacked folder rather than the index's file list, so a book the
        // index does not mention is shown too.
        const QDir folder(p + QStringLiteral("/eventbooks"));
        for (const QString& path : folder.exists() ? recordfiles::jsonFiles(folder.path()) : QStringList()) {
            step("解析事件书文件失败: ", [&] {
                const auto book = readJsonFile(path);
                // Ends only the step around this file: the path is logged and the loop continues
                // with the next book.
                if (!book || !book->is_object()) throw StorageError(path + QStringLiteral(", 错误: not a JSON object"));
                const QString bookId = jsonString(*book, "id");
                // An empty id is tolerated because the item's id is derived from the file name;
                // only an id that is present and invalid excludes the book.
                if (!bookId.isEmpty() && !EventBookStore::isValidBookId(bookId)) {
                    logLine(QStringLiteral("备份预览 - 跳过不安全的事件书ID: ") + bookId.left(80));
                    return;
                }
                const Json* meta = jsonMember(*book, "meta");
                Json item = Json::object();
                item["id"] = toStd(BackupSelection::eventBookItemId(QFileInfo(path).fileName()));
                const QString name = meta ? jsonText(*meta, "name") : QString();
                item["name"] = toStd(name.isEmpty() ? text("未命名事件书", "Unnamed Event Book") : name);
                item["description"] = toStd(meta ? jsonText(*meta, "desp") : QString());
                item["author"] = toStd(meta ? jsonText(*meta, "author") : QString());
                const Json* events = jsonMember(*book, "events");
                item["eventCount"] = events && events->is_array() ? events->size() : 0;
                books.push_back(std::move(item));
            });
        }
        result["eventBooks"] = std::move(books);
    });

    step("处理长期记忆文件失败: ", [&] {
        const Json* listed = jsonMember(index, "memories");
        // An array in the index is taken as it stands, even an empty one. The scan of memory files
        // below is the fallback for an index without it.
        if (listed && listed->is_array()) {
            result["memories"] = *listed;
            return;
        }
        Json memories = Json::array();
        for (const QString& entry : files) {
            if (!entry.startsWith(QLatin1String("memories/")) || !entry.endsWith(QLatin1String(".json"))) continue;
            step("解析长期记忆文件失败: ", [&] {
                const auto parsed = readJsonFile(p + QLatin1Char('/') + entry);
                if (!parsed) return;
                const QString name = backuppaths::fileNameOf(entry);
                // Drops the five characters of ".json", which the filter above guarantees:
                // "c1.json" belongs to chat "c1".
                const QString chatId = name.chopped(5);
                QString title;
                // Reads the merged chat list, so this step has to stay after the chat scan; before
                // it, every memory would get the placeholder title.
                for (const Json& chat : result["chats"])
                    if (jsonText(chat, "id") == chatId) title = jsonText(chat, "title");
                Json item = Json::object();
                item["chatId"] = toStd(chatId);
                item["chatTitle"] = toStd(title.isEmpty() ? text("未知聊天", "Unknown Chat") : title);
                item["fileName"] = toStd(name);
                item["count"] = parsed->is_array() ? parsed->size() : 0;
                item["path"] = toStd(entry);
                memories.push_back(std::move(item));
            });
        }
        result["memories"] = std::move(memories);
    });

    step("扫描朋友圈配置失败: ", [&] {
        Json moments = Json::array();
        // The settings item is added whenever the index has a preferences object, even if no
        // moments preference is in it; the absent ones then show 20, false and an empty id.
        if (const Json* prefs = jsonMember(index, "shared_preferences"); prefs && prefs->is_object()) {
            Json item = Json::object();
            item["id"] = "moments_config";
            item["name"] = toStd(text("朋友圈配置", "Moments Config"));
            const Json* max = preferenceValue(index, "moments_max_chat_records");
            item["maxChatRecords"] = max ? *max : Json(20);
            const Json* images = preferenceValue(index, "moments_enable_image_generation");
            item["enableImageGeneration"] = images ? *images : Json(false);
            // The access key itself stays in the archive: the preview shows whether one is set.
            item["unsplashAccessKey"] = "";
            const Json* api = preferenceValue(index, "moments_selected_api_id");
            item["selectedApiId"] = api ? *api : Json("");
            moments.push_back(std::move(item));
        }
        if (db) {
            // A step of its own, so that a failing query does not discard the settings item
            // already collected above.
            step("分析朋友圈数据失败: ", [&] {
                if (db->hasTable("moments")) {
                    Json item = Json::object();
                    item["id"] = "moments_data";
                    item["name"] = toStd(text("朋友圈配置", "Moments Config"));
                    const auto total = db->query("SELECT COUNT(*) AS count FROM moments");
                    item["totalMoments"] = total.empty() ? Json(0) : total.front()["count"];
                    Json stats = Json::array();
                    for (const Json& row : db->query("SELECT role_id, role_name, COUNT(*) AS moment_count FROM moments "
                                                     "GROUP BY role_id, role_name ORDER BY moment_count DESC")) {
                        Json stat = Json::object();
                        stat["roleId"] = row["role_id"];
                        stat["roleName"] = row["role_name"];
                        stat["momentCount"] = row["moment_count"];
                        stats.push_back(std::move(stat));
                    }
                    item["roleStats"] = std::move(stats);
                    moments.push_back(std::move(item));
                }
                // Notebook rows go into their own category, not into the moments list, and are
                // stored only once all of them have been read.
                if (db->hasTable("kvdata")) {
                    Json rows = Json::array();
                    for (const Json& row : db->query("SELECT * FROM kvdata")) {
                        if (!SafePath::isSafeComponent(jsonText(row, "chat_id"))) {
                            logLine(QStringLiteral("备份预览 - 跳过不安全的记事本行: ") + jsonText(row, "id"));
                            continue;
                        }
                        Json item = Json::object();
                        // SELECT * returns whatever columns the archived table has, so each is
                        // tested before it is read and a missing one becomes null or a
                        // placeholder.
                        item["id"] = row.contains("id") ? row["id"] : Json(nullptr);
                        const Json* key = jsonMember(row, "key");
                        item["name"] = key ? *key : Json(toStd(text("未命名键", "Unknown key")));
                        item["key"] = key ? *key : Json("未知键");
                        const Json* value = jsonMember(row, "value");
                        item["value"] = value ? *value : Json("");
                        item["created_at"] = row.contains("created_at") ? row["created_at"] : Json(nullptr);
                        item["updated_at"] = row.contains("updated_at") ? row["updated_at"] : Json(nullptr);
                        rows.push_back(std::move(item));
                    }
                    result["kvdata"] = std::move(rows);
                }
            });
        }
        result["momentsConfigs"] = std::move(moments);
    });

    step("解析发现页设置失败: ", [&] {
        if (auto list = preferenceList(index, "home_api_urls")) {
            Json sources = Json::array();
            int position = 0;
            for (const Json& source : *list) {
                Json item = Json::object();
                // Advances for every source without skipping, so an id equals the source's index
                // in the archived list: the first is "0", the second "1".
                item["id"] = toStd(QString::number(position++));
                const QString name = jsonText(source, "name");
                // The placeholder is for a source that has no name member; a name deliberately
                // stored as empty text stays empty.
                item["name"] =
                    toStd(name.isEmpty() && !jsonMember(source, "name") ? text("未命名API", "Unnamed API") : name);
                item["url"] = toStd(jsonText(source, "url"));
                sources.push_back(std::move(item));
            }
            result["homeSettings"] = std::move(sources);
        }
    });
    return result;
}

}  // namespace vorel
