// Event books (eventbooks/<id>.json) and stories (stories/<id>.json) under the documents folder.
#include "storage/storage_service.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/record_files_p.h"

#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

// Older files keep name, author, author_link and desp at the top level.
Json metaFromTopLevel(const Json& book, const QString& defaultName) {
    Json meta = Json::object();
    // A null counts as missing here. For {"name": null, "author": "A"} the result has the default
    // name, author "A", and "" for author_link and desp.
    meta["name"] = book.contains("name") && !book["name"].is_null() ? book["name"] : Json(toStd(defaultName));
    for (const char* key : {"author", "author_link", "desp"})
        meta[key] = book.contains(key) && !book[key].is_null() ? book[key] : Json("");
    return meta;
}

// Takes `meta.<metaKey>`, else the top-level `<topKey>`, else "", in text form.
std::string storyField(const Json& story, const char* metaKey, const char* topKey) {
    // A non-null value in meta wins even when it is empty text: with meta.name "" and a top-level
    // title "T", the title stays "". The top-level key is read only when meta is not an object or
    // its value is missing or null.
    if (story.contains("meta") && story["meta"].is_object()) {
        const Json& meta = story["meta"];
        if (meta.contains(metaKey) && !meta[metaKey].is_null()) return toStd(jsonText(meta, metaKey));
    }
    return toStd(jsonText(story, topKey));
}

}  // namespace

QString StorageService::defaultEventBookName() { return pickText("未命名事件书", "Unnamed Event Book"); }

QString StorageService::eventBooksDirectory() const {
    const QString dir = documentsPath() + QStringLiteral("/eventbooks");
    recordfiles::makeDir(dir);
    return dir;
}

QString StorageService::storyDirectoryPath() const {
    const QString dir = documentsPath() + QStringLiteral("/stories");
    recordfiles::makeDir(dir);
    return dir;
}

QCoro::Task<Json> StorageService::getEventBooks() {
    Json books = Json::array();
    try {
        const QString dir = eventBooksDirectory();
        const QString defaultName = defaultEventBookName();
        // The folder and default name are worked out beforehand and captured by value, so the work
        // done off the thread never touches this object.
        auto work = recordfiles::offThread([dir, defaultName] {
            Json out = Json::array();
            for (const QString& path : recordfiles::jsonFiles(dir)) {
                // The inner try limits a failure to its own file: an unreadable book is logged and
                // left out while the rest are still listed.
                try {
                    const Json book = recordfiles::readObject(path);
                    Json entry = Json::object();
                    entry["id"] = book.contains("id") ? book["id"] : Json();
                    // Any non-null meta is passed on as stored. Fields missing inside it are not
                    // filled in here; that happens in writeEventBook, when the book is saved.
                    entry["meta"] = book.contains("meta") && !book["meta"].is_null()
                                        ? book["meta"]
                                        : metaFromTopLevel(book, defaultName);
                    entry["events"] =
                        book.contains("events") && !book["events"].is_null() ? book["events"] : Json::array();
                    out.push_back(std::move(entry));
                } catch (const std::exception& e) {
                    logLine(QStringLiteral("读取事件书文件失败: ") + errorText(e));
                }
            }
            return out;
        });
        // Assigned only on success, so after a failure the caller gets the empty array, which
        // looks the same as having no books.
        books = co_await std::move(work);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("获取事件书列表失败: ") + errorText(e));
    }
    co_return books;
}

namespace {

// An event book's file: its id must be a plain name (letters, digits, "-", "_"), so that a book
// from an import or the cloud can never name a file outside the folder or an odd one inside it.
QString eventBookFile(const QString& dir, const QString& id) {
    // The message quotes at most 80 characters of the id. The exception does not reach callers of
    // the service: saving and deleting catch it, log it and return false.
    if (!SafePath::isPlainName(id)) throw StorageError(QStringLiteral("Invalid event book id: ") + id.left(80));
    return recordfiles::child(dir, id, QStringLiteral(".json"));
}

// Fills `meta` and `events` of the book in place and writes id, meta and events (only these).
void writeEventBook(const QString& dir, Json& book) {
    const QString defaultName = StorageService::defaultEventBookName();
    // Checked before anything is filled in, so a book rejected here is left unchanged.
    if (!book.is_object() || !book.contains("id") || !book["id"].is_string())
        throw StorageError(QStringLiteral("event book without a text id"));
    if (!book.contains("meta") || !book["meta"].is_object()) {
        book["meta"] = metaFromTopLevel(book, defaultName);
    } else {
        // Only missing or null fields are taken from the top level. With meta {"name": "A",
        // "author": null} and a top-level author "B", the name stays "A" and the author becomes
        // "B"; an empty text already in meta is kept.
        const Json fromTop = metaFromTopLevel(book, defaultName);
        Json& meta = book["meta"];
        for (const char* key : {"name", "author", "author_link", "desp"})
            if (!meta.contains(key) || meta[key].is_null()) meta[key] = fromTop[key];
    }
    if (!book.contains("events") || book["events"].is_null()) book["events"] = Json::array();
    // Other top-level keys stay in the caller's object but do not reach the file, so an old
    // top-level author survives there only through meta.
    Json file = Json::object();
    file["id"] = book["id"];
    file["meta"] = book["meta"];
    file["events"] = book["events"];
    const QString id = toQ(book["id"].get<std::string>());
    // The id's form is checked only at this point, so a book with an unsuitable id has already
    // been normalised in memory although nothing is written.
    recordfiles::write(eventBookFile(dir, id), dumpCompact(file).toUtf8());
}

}  // namespace

// The book is taken by reference so that the filled-in fields reach the caller. Nothing is awaited
// in the body, so the reference is not held across a suspension; keep it that way.
QCoro::Task<bool> StorageService::saveEventBook(Json& book) { co_return storeEventBook(book, "保存事件书失败: "); }

QCoro::Task<bool> StorageService::updateEventBook(Json& book) { co_return storeEventBook(book, "更新事件书失败: "); }

// Saving and updating share this body and differ only in the log prefix: neither checks whether
// the book's file already exists.
bool StorageService::storeEventBook(Json& book, const char* failurePrefix) {
    try {
        writeEventBook(eventBooksDirectory(), book);
        return true;
    } catch (const std::exception& e) {
        logLine(QString::fromUtf8(failurePrefix) + errorText(e));
    }
    return false;
}

QCoro::Task<bool> StorageService::deleteEventBook(QString bookId) {
    try {
        recordfiles::remove(eventBookFile(eventBooksDirectory(), bookId));
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("删除事件书失败: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> StorageService::clearEventBooks() {
    try {
        const QString dir = eventBooksDirectory();
        // This removes the folder itself, which is why it is made again below. It deletes as much
        // as it can before reporting failure, so a false result does not mean that every book is
        // still there.
        if (!QDir(dir).removeRecursively()) throw StorageError(QStringLiteral("cannot delete ") + dir);
        recordfiles::makeDir(dir);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("清空事件书失败: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<Json> StorageService::getStoryConfigs() {
    Json stories = Json::array();
    try {
        const QString dir = storyDirectoryPath();
        auto work = recordfiles::offThread([dir] {
            Json out = Json::array();
            for (const QString& path : recordfiles::jsonFiles(dir)) {
                try {
                    // The raw bytes are kept because content returns the file's text as it stands;
                    // the parsed form serves only the summary fields.
                    const QByteArray bytes = recordfiles::read(path);
                    auto story = parseJson(bytes);
                    if (!story) throw StorageError(QStringLiteral("not JSON"));
                    // Valid JSON that is not an object, such as a list, is still listed, with its
                    // title, author and description taken from an empty object.
                    const Json s = story->is_object() ? *story : Json::object();
                    Json summary = Json::object();
                    // The id comes from the file name less the five characters of ".json"
                    // ("42.json" gives "42"), not from the content, so it matches the name that
                    // addStoryConfig and deleteStoryConfig build.
                    summary["id"] = toStd(QFileInfo(path).fileName().chopped(5));
                    summary["title"] = storyField(s, "name", "title");
                    summary["author"] = storyField(s, "author", "author");
                    summary["description"] = storyField(s, "detail", "description");
                    summary["content"] = bytes.toStdString();
                    out.push_back(std::move(summary));
                } catch (const std::exception& e) {
                    logLine(QStringLiteral("Error reading story file ") + path + QStringLiteral(": ") + errorText(e));
                }
            }
            return out;
        });
        stories = co_await std::move(work);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error getting story configs: ") + errorText(e));
    }
    co_return stories;
}

QCoro::Task<QString> StorageService::addStoryConfig(Json story) {
    try {
        const QString dir = storyDirectoryPath();
        QString id =
            story.is_object() && story.contains("id") && !story["id"].is_null() ? jsonText(story, "id") : QString();
        // A missing, null or empty id gets a generated one, and the callback reports whether a
        // candidate's file exists. An id given by the caller is used without that check.
        if (id.isEmpty())
            id = RecordClock::uniqueMillisId([&](const QString& c) {
                return QFileInfo::exists(recordfiles::child(dir, c, QStringLiteral(".json")));
            });
        const QString path = recordfiles::child(dir, id, QStringLiteral(".json"));
        // Only the content text is written, unparsed; a title or author beside it in the story is
        // not stored. Text that is not JSON would be skipped by getStoryConfigs.
        const QString content = story.is_object() && story.contains("content") && !story["content"].is_null()
                                    ? jsonText(story, "content")
                                    : QStringLiteral("{}");
        recordfiles::write(path, content.toUtf8());
        co_return id;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error adding story config: ") + errorText(e));
        // Unlike the event book operations, which return false, a failure here is logged and
        // passed on, so callers must handle the exception.
        throw;
    }
}

QCoro::Task<void> StorageService::deleteStoryConfig(Json story) {
    try {
        // Only the id is used, so a summary from getStoryConfigs can be passed in directly.
        if (!story.is_object() || !story.contains("id") || story["id"].is_null())
            throw StorageError(QStringLiteral("Story ID is null"));
        recordfiles::remove(recordfiles::child(storyDirectoryPath(), jsonText(story, "id"), QStringLiteral(".json")));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error deleting story config: ") + errorText(e));
        throw;
    }
    co_return;
}

}  // namespace vorel
