// Knowledge books: vectorBook/<name> (".txt", ".md", ".json") with their vector side files
// vectorBook/<name>.vector.json, their metadata and the global selection in the preferences.
#include "storage/storage_service.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/record_clock.h"
#include "storage/record_files_p.h"
#include "storage/vector_book_cache.h"

#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

// Manages books as plain files in one folder, with two pieces of shared state in the preferences:
// a map of metadata by file name and the list of selected names. The files decide which books
// exist; metadata and selection are matched against them when read. A vectorized book has a side
// file, read either as raw JSON or through VectorBookCache. Code that changes or removes a side
// file must call VectorBookCache::forget for its path first, or readers could be handed outdated
// vectors.
const QString kKnowledgeBooksMeta = QStringLiteral("knowledge_books_meta");
const QString kSelectedKnowledgeBooks = QStringLiteral("selected_knowledge_books");
const QString kVectorSuffix = QStringLiteral(".vector.json");

bool isBookName(const QString& name) {
    // Has to come first, because a side file such as "notes.txt.vector.json" also ends in ".json"
    // and would be listed as a book. All these tests are case-sensitive, so "NOTES.TXT" is not
    // listed.
    if (name.endsWith(kVectorSuffix)) return false;
    return name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".md")) ||
           name.endsWith(QLatin1String(".json"));
}

}  // namespace

// This text is written into the book files between segments, so changing it leaves existing books
// with the old mark.
QString StorageService::knowledgeSegmentSeparator() { return QStringLiteral("\n===[VOrel]===\n"); }

QString StorageService::vectorBookDirectory() const { return documentsPath() + QStringLiteral("/vectorBook"); }

QString StorageService::knowledgeBookPath(const QString& name) const {
    return recordfiles::child(vectorBookDirectory(), name);
}

// The suffix follows the full file name: "a.txt" gets "a.txt.vector.json", so it does not clash
// with the side file of "a.md".
QString StorageService::vectorFilePath(const QString& name) const {
    return recordfiles::child(vectorBookDirectory(), name, kVectorSuffix);
}

// Returns an object in every case, and each entry in it is an object too. Missing or malformed
// metadata becomes an empty map, which lets callers index entries without further checks.
Json StorageService::knowledgeBooksMeta() const {
    const auto meta = readJson(kKnowledgeBooksMeta);
    if (!meta || !meta->is_object()) return Json::object();
    Json out = Json::object();
    for (auto it = meta->begin(); it != meta->end(); ++it)
        if (it->is_object()) out[it.key()] = *it;
    return out;
}

void StorageService::saveKnowledgeBooksMeta(const Json& meta) { writeJson(kKnowledgeBooksMeta, meta); }

// Rewrites the whole map; a name without an entry changes nothing in it.
void StorageService::deleteKnowledgeBookMeta(const QString& name) {
    Json meta = knowledgeBooksMeta();
    meta.erase(toStd(name));
    saveKnowledgeBooksMeta(meta);
}

// Creates or refreshes one entry. A group of nullopt keeps the old group, while an empty text
// clears it.
void StorageService::updateKnowledgeBookMeta(const QString& name, const std::optional<QString>& group) {
    Json meta = knowledgeBooksMeta();
    const std::string key = toStd(name);
    const Json old = meta.contains(key) ? meta[key] : Json::object();
    const QString now = RecordClock::nowIso();
    // Built anew, so only these three fields survive an update.
    Json entry = Json::object();
    entry["group"] = group ? toStd(*group) : toStd(jsonText(old, "group"));
    // The creation time is kept from the old entry and set to now only if it is missing or null,
    // whereas updatedAt moves with each call.
    entry["createdAt"] = old.contains("createdAt") && !old["createdAt"].is_null() ? old["createdAt"] : Json(toStd(now));
    entry["updatedAt"] = toStd(now);
    meta[key] = std::move(entry);
    saveKnowledgeBooksMeta(meta);
}

QCoro::Task<QStringList> StorageService::getKnowledgeBooks() {
    const QString dir = vectorBookDirectory();
    // Created before listing, so a first call gives an empty list. The selection and metadata
    // reads below rely on this method to learn which books exist.
    recordfiles::makeDir(dir);
    QStringList names;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (isBookName(info.fileName())) names << info.fileName();
    co_return names;
}

QCoro::Task<Json> StorageService::getKnowledgeBooksWithMeta() {
    const QStringList names = co_await getKnowledgeBooks();
    const Json meta = knowledgeBooksMeta();
    const std::string now = toStd(RecordClock::nowIso());
    Json out = Json::array();
    for (const QString& name : names) {
        const std::string key = toStd(name);
        const Json m = meta.contains(key) ? meta[key] : Json::object();
        Json e = Json::object();
        e["fileName"] = key;
        e["group"] = toStd(jsonText(m, "group"));
        e["createdAt"] = m.contains("createdAt") ? toStd(jsonText(m, "createdAt")) : now;
        e["updatedAt"] = m.contains("updatedAt") ? toStd(jsonText(m, "updatedAt")) : now;
        out.push_back(std::move(e));
    }
    co_return out;
}

// The book takes the file name of the source, without its folder. A book of the same name gets the
// new content.
QCoro::Task<void> StorageService::addKnowledgeBook(QString sourceFile, std::optional<QString> group) {
    recordfiles::makeDir(vectorBookDirectory());
    const QString name = QFileInfo(sourceFile).fileName();
    const QString target = knowledgeBookPath(name);
    // When the source already is the file in the book folder, the copy is skipped and only the
    // metadata is refreshed.
    if (QFileInfo(sourceFile).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        recordfiles::write(target, recordfiles::read(sourceFile));
    }
    updateKnowledgeBookMeta(name, group.value_or(QString()));
    co_return;
}

QCoro::Task<void> StorageService::createEmptyKnowledgeBook(QString name) {
    recordfiles::makeDir(vectorBookDirectory());
    const QString path = knowledgeBookPath(name);
    // An existing book keeps its content; only a missing one is written as an empty file.
    if (!QFileInfo::exists(path)) recordfiles::write(path, QByteArray());
    updateKnowledgeBookMeta(name, QString());
    co_return;
}

// A missing book reads as empty text, which lets appendKnowledgeBookContent start a new book
// without a check of its own.
QCoro::Task<QString> StorageService::readKnowledgeBookContent(QString name) {
    const QString path = knowledgeBookPath(name);
    if (!QFileInfo(path).isFile()) co_return QString();
    co_return QString::fromUtf8(recordfiles::read(path));
}

QCoro::Task<void> StorageService::updateKnowledgeBookContent(QString name, QString content) {
    recordfiles::makeDir(vectorBookDirectory());
    recordfiles::write(knowledgeBookPath(name), content.toUtf8());
    updateKnowledgeBookMeta(name);
    co_return;
}

QCoro::Task<void> StorageService::appendKnowledgeBookContent(QString name, QStringList segments) {
    recordfiles::makeDir(vectorBookDirectory());
    const QString sep = knowledgeSegmentSeparator();
    const QString old = co_await readKnowledgeBookContent(name);
    const QString joined = segments.join(sep);
    QString text;
    // Keeps exactly one separator between old and new text. Old text "a" with segments b and c
    // gives a, separator, b, separator, c; if the old text already ends in a separator, no second
    // one is added. An empty or missing book starts with the first segment.
    if (old.isEmpty())
        text = joined;
    else if (old.endsWith(sep))
        text = old + joined;
    else
        text = old + sep + joined;
    recordfiles::write(knowledgeBookPath(name), text.toUtf8());
}

// Gives 0 for a missing book as well as for an empty one.
QCoro::Task<qint64> StorageService::getFileSize(QString name) {
    const QFileInfo info(knowledgeBookPath(name));
    co_return info.isFile() ? info.size() : 0;
}

// Removes the book first, then the side file unless it is to be kept, then the metadata and the
// selection. If removing the book throws, the rest stays untouched.
QCoro::Task<void> StorageService::deleteKnowledgeBook(QString name, bool keepVectorFile) {
    recordfiles::remove(knowledgeBookPath(name));
    if (!keepVectorFile) {
        VectorBookCache::forget(vectorFilePath(name));
        recordfiles::remove(vectorFilePath(name));
    }
    deleteKnowledgeBookMeta(name);
    try {
        // With the file gone, this read normally drops the name by itself. removeAll still matters
        // when the folder could not be listed, because then the stored list comes back unfiltered.
        QStringList selected = co_await getSelectedKnowledgeBooks();
        if (selected.removeAll(name) > 0) saveSelectedKnowledgeBooks(selected);
    } catch (const std::exception&) {
        // The selection prunes missing books by itself on its next read.
    }
}

// Works as deleteKnowledgeBook does for each name, with the side file included in every case. The
// selection is handled once, after the last book is gone.
QCoro::Task<void> StorageService::deleteKnowledgeBooks(QStringList names) {
    for (const QString& name : names) {
        recordfiles::remove(knowledgeBookPath(name));
        VectorBookCache::forget(vectorFilePath(name));
        recordfiles::remove(vectorFilePath(name));
        deleteKnowledgeBookMeta(name);
    }
    try {
        QStringList selected = co_await getSelectedKnowledgeBooks();
        if (!selected.isEmpty()) {
            for (const QString& name : names) selected.removeAll(name);
            saveSelectedKnowledgeBooks(selected);
        }
    } catch (const std::exception&) {
    }
}

// Returns the stored selection without books that no longer exist. No stored value means nothing
// is selected, but unreadable text throws: taken as empty, it would be overwritten by the next
// toggle.
QCoro::Task<QStringList> StorageService::getSelectedKnowledgeBooks() {
    const auto text = m_prefs->getString(kSelectedKnowledgeBooks);
    if (!text) co_return QStringList();
    const auto list = parseJson(*text);
    if (!list || !list->is_array())
        throw StorageError(QStringLiteral("Stored selected_knowledge_books cannot be read"));
    const QStringList decoded = jsonStringList(*list);
    // If the folder cannot be listed, the stored names are returned as they are, so a passing file
    // error does not wipe the selection.
    try {
        const QStringList books = co_await getKnowledgeBooks();
        QStringList kept;
        for (const QString& name : decoded)
            if (books.contains(name)) kept << name;
        // kept is a filtered copy, so equal sizes mean nothing was dropped and a plain read writes
        // nothing. Three stored names with one book gone save the remaining two.
        if (kept.size() != decoded.size()) saveSelectedKnowledgeBooks(kept);
        co_return kept;
    } catch (const std::exception&) {
    }
    co_return decoded;
}

void StorageService::saveSelectedKnowledgeBooks(const QStringList& names) {
    writeJson(kSelectedKnowledgeBooks, toJsonArray(names));
}

// Works on the filtered list, so toggling also saves it without missing books. A newly selected
// name goes to the end, and the returned list is the one just saved.
QCoro::Task<QStringList> StorageService::toggleKnowledgeBookSelection(QString name) {
    QStringList selected = co_await getSelectedKnowledgeBooks();
    if (selected.contains(name))
        selected.removeAll(name);
    else
        selected << name;
    saveSelectedKnowledgeBooks(selected);
    co_return selected;
}

// Tests only that the side file exists, not that its content can be read.
QCoro::Task<bool> StorageService::isVectorized(QString name) { co_return QFileInfo(vectorFilePath(name)).isFile(); }

QCoro::Task<void> StorageService::saveVectorizedContent(QString name, Json chunks) {
    const QString path = vectorFilePath(name);
    // Unlike the book writers, this does not create the folder; a missing one is an error.
    if (!QFileInfo(vectorBookDirectory()).isDir())
        throw StorageError(QStringLiteral("folder does not exist: ") + vectorBookDirectory());
    VectorBookCache::forget(path);
    // A value that is not an array is stored as an empty list, because readVectorizedContent
    // rejects files that hold anything else.
    recordfiles::write(path, dumpCompact(chunks.is_array() ? chunks : Json::array()).toUtf8());
    co_return;
}

// Reads and parses the file on each call and bypasses the cache. A missing file throws inside the
// try block, so that error gets the same prefix as a failed read.
QCoro::Task<Json> StorageService::readVectorizedContent(QString name) {
    std::exception_ptr failure;
    Json chunks;
    try {
        const QString path = vectorFilePath(name);
        if (!QFileInfo(path).isFile()) throw StorageError(pickText("向量化文件不存在", "Vector file not found"));
        auto work = recordfiles::offThread([path] {
            auto list = parseJson(recordfiles::read(path));
            if (!list || !list->is_array()) throw StorageError(QStringLiteral("not a JSON list"));
            return std::move(*list);
        });
        chunks = co_await std::move(work);
    } catch (const std::exception& e) {
        failure = std::make_exception_ptr(
            StorageError(pickText("读取向量化内容失败: ", "Failed to read vectorized content: ") + errorText(e)));
    }
    if (failure) std::rethrow_exception(failure);
    co_return chunks;
}

// Gives the parsed book from VectorBookCache behind a pointer to const, so holders can share it
// but not change it. Errors take the same form as in readVectorizedContent.
QCoro::Task<std::shared_ptr<const VectorBook>> StorageService::readVectorBook(QString name) {
    std::exception_ptr failure;
    std::shared_ptr<const VectorBook> book;
    try {
        const QString path = vectorFilePath(name);
        if (!QFileInfo(path).isFile()) throw StorageError(pickText("向量化文件不存在", "Vector file not found"));
        auto work = VectorBookCache::read(path);
        book = co_await std::move(work);
    } catch (const std::exception& e) {
        failure = std::make_exception_ptr(
            StorageError(pickText("读取向量化内容失败: ", "Failed to read vectorized content: ") + errorText(e)));
    }
    if (failure) std::rethrow_exception(failure);
    co_return book;
}

// Reads the old chunks, adds the new ones and rewrites the whole file: three old and two new
// chunks make five. If the existing file cannot be read, the exception leaves before anything is
// written, so the file stays as it was.
QCoro::Task<void> StorageService::appendVectorizedContent(QString name, Json chunks) {
    Json all = Json::array();
    if (QFileInfo(vectorFilePath(name)).isFile()) {
        const Json old = co_await readVectorizedContent(name);
        for (const auto& c : old)
            if (c.is_object()) all.push_back(c);
    }
    if (chunks.is_array())
        for (auto& c : chunks) all.push_back(std::move(c));
    co_await saveVectorizedContent(name, std::move(all));
}

QCoro::Task<void> StorageService::deleteVectorizedContent(QString name) {
    VectorBookCache::forget(vectorFilePath(name));
    recordfiles::remove(vectorFilePath(name));
    co_return;
}

// Does nothing if the old book has no side file. An existing side file under the new name is
// replaced.
QCoro::Task<void> StorageService::renameVectorizedFile(QString oldName, QString newName) {
    const QString from = vectorFilePath(oldName);
    const QString to = vectorFilePath(newName);
    if (!QFileInfo(from).isFile()) co_return;
    VectorBookCache::forget(from);
    // The target may have been read before under its own path, so its cached copy has to go as
    // well.
    VectorBookCache::forget(to);
    // The copy is written before the old file is removed, so a failed write leaves the vectors
    // under the old name.
    recordfiles::write(to, recordfiles::read(from));
    recordfiles::remove(from);
}

}  // namespace vorel
