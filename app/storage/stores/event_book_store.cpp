// Event books (eventbooks/<id>.json under the documents folder).
#include "storage/stores/event_book_store.h"

#include "storage/stores/event_book_store_backup.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/record_files_p.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <map>
#include <mutex>

namespace vorel {

namespace {

// Older files keep name, author, author_link and desp at the top level.
Json metaFromTopLevel(const Json& book, const QString& defaultName) {
    Json meta = Json::object();
    meta["name"] = book.contains("name") && !book["name"].is_null() ? book["name"] : Json(toStd(defaultName));
    for (const char* key : {"author", "author_link", "desp"})
        meta[key] = book.contains(key) && !book[key].is_null() ? book[key] : Json("");
    return meta;
}

// An event book's file: its id must be a plain name (letters, digits, "-", "_"), so that a book
// from an import or the cloud can never name a file outside the folder or an odd one inside it.
QString eventBookFile(const QString& dir, const QString& id) {
    if (!SafePath::isPlainName(id)) throw StorageError(QStringLiteral("Invalid event book id: ") + id.left(80));
    return recordfiles::child(dir, id, QStringLiteral(".json"));
}

// Fills `meta` and `events` of the book in place and writes id, meta and events (only these).
// Answers whether the file existed before.
bool writeEventBook(const QString& dir, Json& book) {
    const Json file = EventBookStore::normalizedBook(book);
    book["meta"] = file["meta"];
    book["events"] = file["events"];
    const QString path = eventBookFile(dir, toQ(file["id"].get<std::string>()));
    const bool existed = QFileInfo::exists(path);
    recordfiles::write(path, dumpCompact(file).toUtf8());
    return existed;
}

// A stored book as the readers get it: {id, meta, events}.
Json listedBook(const Json& book, const QString& defaultName) {
    Json entry = Json::object();
    entry["id"] = book.contains("id") ? book["id"] : Json();
    entry["meta"] =
        book.contains("meta") && !book["meta"].is_null() ? book["meta"] : metaFromTopLevel(book, defaultName);
    entry["events"] = book.contains("events") && !book["events"].is_null() ? book["events"] : Json::array();
    return entry;
}

}  // namespace

// The books read before, by file, with the file's size and time of change when it was read: a turn
// of a chat that follows a book reads every book, and a book of a thousand events takes longer to
// parse than the rest of the turn's checks. A file that changed (here or elsewhere) is read again.
// Used on the worker threads that read the books; the store's own writes drop what they replace.
class EventBookStore::ParsedFiles {
public:
    // The book of `path` as listed (read again when its file changed); throws what reading throws.
    Json listed(const QString& path, const QString& defaultName) {
        const QFileInfo info(path);
        const qint64 changed = info.lastModified().toMSecsSinceEpoch();
        const qint64 size = info.size();
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_books.find(path);
            if (it != m_books.end() && it->second.changed == changed && it->second.size == size &&
                it->second.defaultName == defaultName)
                return it->second.book;
        }
        Json book = listedBook(recordfiles::readObject(path), defaultName);
        std::lock_guard lock(m_mutex);
        m_books[path] = Parsed{changed, size, defaultName, book};
        return book;
    }
    void forget(const QString& path) {
        std::lock_guard lock(m_mutex);
        m_books.erase(path);
    }
    void forgetAll() {
        std::lock_guard lock(m_mutex);
        m_books.clear();
    }

private:
    struct Parsed {
        qint64 changed = 0;
        qint64 size = 0;
        QString defaultName;
        Json book;
    };
    std::mutex m_mutex;
    std::map<QString, Parsed> m_books;
};

EventBookStore::EventBookStore(DocumentsFolder documents, QObject* parent)
    : QObject(parent), m_documents(std::move(documents)),
      m_notices(this, [this](const QString& id, StoreChanges kinds) { emit eventBookChanged(id, kinds); }),
      m_parsed(std::make_shared<ParsedFiles>()) {
    m_backup = std::make_unique<EventBookStoreBackup>(*this);
}

EventBookStore::~EventBookStore() = default;

BackupSection& EventBookStore::backupSection() { return *m_backup; }

Json EventBookStore::normalizedBook(const Json& book) {
    const QString defaultName = defaultEventBookName();
    if (!book.is_object() || !book.contains("id") || !book["id"].is_string())
        throw StorageError(QStringLiteral("event book without a text id"));
    Json meta;
    if (!book.contains("meta") || !book["meta"].is_object()) {
        meta = metaFromTopLevel(book, defaultName);
    } else {
        const Json fromTop = metaFromTopLevel(book, defaultName);
        meta = book["meta"];
        for (const char* key : {"name", "author", "author_link", "desp"})
            if (!meta.contains(key) || meta[key].is_null()) meta[key] = fromTop[key];
    }
    Json file = Json::object();
    file["id"] = book["id"];
    file["meta"] = std::move(meta);
    file["events"] = book.contains("events") && !book["events"].is_null() ? book["events"] : Json::array();
    return file;
}

bool EventBookStore::isValidBookId(const QString& id) { return SafePath::isPlainName(id); }

QString EventBookStore::defaultEventBookName() { return pickText("未命名事件书", "Unnamed Event Book"); }

QString EventBookStore::directory() const {
    const QString dir = m_documents.path() + QStringLiteral("/eventbooks");
    recordfiles::makeDir(dir);
    return dir;
}

QCoro::Task<Json> EventBookStore::getEventBooks() {
    Json books = Json::array();
    try {
        const QString dir = directory();
        const QString defaultName = defaultEventBookName();
        auto work = recordfiles::offThread([dir, defaultName, parsed = m_parsed] {
            Json out = Json::array();
            for (const QString& path : recordfiles::jsonFiles(dir)) {
                try {
                    out.push_back(parsed->listed(path, defaultName));
                } catch (const std::exception& e) {
                    logLine(QStringLiteral("读取事件书文件失败: ") + errorText(e));
                }
            }
            return out;
        });
        books = co_await std::move(work);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("获取事件书列表失败: ") + errorText(e));
    }
    co_return books;
}

QCoro::Task<std::optional<Json>> EventBookStore::getEventBook(QString bookId) {
    std::optional<Json> found;
    try {
        const QString path = eventBookFile(directory(), bookId);
        const QString defaultName = defaultEventBookName();
        auto work = recordfiles::offThread([path, defaultName, parsed = m_parsed] {
            std::optional<Json> book;
            if (QFileInfo(path).isFile()) book = parsed->listed(path, defaultName);
            return book;
        });
        found = co_await std::move(work);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取事件书文件失败: ") + errorText(e));
    }
    co_return found;
}

bool EventBookStore::editEventBook(const QString& bookId, const RecordEdit& edit) {
    try {
        const QString dir = directory();
        const QString path = eventBookFile(dir, bookId);
        if (!QFileInfo(path).isFile()) return false;
        // Read, changed and written in one step: nothing written elsewhere falls in between.
        Json book = listedBook(recordfiles::readObject(path), defaultEventBookName());
        if (!edit(book)) return false;
        book["id"] = toStd(bookId);
        m_parsed->forget(path);
        writeEventBook(dir, book);
        m_notices.note(bookId, StoreChange::Updated);
        return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("更新事件书失败: ") + errorText(e));
    }
    return false;
}

QCoro::Task<bool> EventBookStore::saveEventBook(Json& book) { co_return storeEventBook(book, "保存事件书失败: "); }

QCoro::Task<bool> EventBookStore::updateEventBook(Json& book) { co_return storeEventBook(book, "更新事件书失败: "); }

bool EventBookStore::storeEventBook(Json& book, const char* failurePrefix) {
    try {
        // A write within the same millisecond and of the same size would look unchanged.
        m_parsed->forgetAll();
        const bool existed = writeEventBook(directory(), book);
        m_notices.note(toQ(book["id"].get<std::string>()), existed ? StoreChange::Updated : StoreChange::Added);
        return true;
    } catch (const std::exception& e) {
        logLine(QString::fromUtf8(failurePrefix) + errorText(e));
    }
    return false;
}

QCoro::Task<bool> EventBookStore::deleteEventBook(QString bookId) {
    try {
        const QString path = eventBookFile(directory(), bookId);
        const bool existed = QFileInfo::exists(path);
        m_parsed->forget(path);
        recordfiles::remove(path);
        if (existed) m_notices.note(bookId, StoreChange::Removed);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("删除事件书失败: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> EventBookStore::clearEventBooks() {
    try {
        const QString dir = directory();
        QStringList ids;
        for (const QString& path : recordfiles::jsonFiles(dir)) ids << QFileInfo(path).fileName().chopped(5);
        m_parsed->forgetAll();
        if (!QDir(dir).removeRecursively()) throw StorageError(QStringLiteral("cannot delete ") + dir);
        recordfiles::makeDir(dir);
        for (const QString& id : ids) m_notices.note(id, StoreChange::Removed);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("清空事件书失败: ") + errorText(e));
    }
    co_return false;
}

}  // namespace vorel
