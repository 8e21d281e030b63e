// Knowledge books: vectorBook/<name> (".txt", ".md", ".json") with their vector side files
// vectorBook/<name>.vector.json, their metadata and the global selection in the preferences.
#include "storage/stores/knowledge_book_store.h"

#include "storage/stores/knowledge_book_store_backup.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/record_clock.h"
#include "storage/record_files_p.h"
#include "storage/stores/preference_json_p.h"
#include "storage/vector_book_cache.h"

#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

const QString kKnowledgeBooksMeta = QStringLiteral("knowledge_books_meta");
// Holds a JSON list of book file names, while the metadata key above holds an object keyed by file
// name.
const QString kSelectedKnowledgeBooks = QStringLiteral("selected_knowledge_books");
const QString kVectorSuffix = QStringLiteral(".vector.json");

// The vector suffix is tested first because it also ends in ".json": "notes.json" is a book,
// "notes.txt.vector.json" is not. The comparison is case-sensitive, so "A.TXT" is not listed.
bool isBookName(const QString& name) {
    if (name.endsWith(kVectorSuffix)) return false;
    return name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".md")) ||
           name.endsWith(QLatin1String(".json"));
}

// The meta entry of one book after a write: its group (the given one, else the one it had), its
// creation time kept, its change time now.
Json bookMetaEntry(const Json& old, const std::optional<QString>& group) {
    const QString now = RecordClock::nowIso();
    Json entry = Json::object();
    // No group keeps the old one, whereas an empty string given as the group clears it.
    entry["group"] = group ? toStd(*group) : toStd(jsonText(old, "group"));
    // A creation time that is absent or null is set to now. The entry is built anew, so other
    // members of the old entry are not carried over.
    entry["createdAt"] = old.contains("createdAt") && !old["createdAt"].is_null() ? old["createdAt"] : Json(toStd(now));
    entry["updatedAt"] = toStd(now);
    return entry;
}

}  // namespace

// Each notice collector passes its names and kinds on to one signal, so the methods below call
// `note` and do not emit themselves. The backup section is made last and holds a reference to this
// store, which owns it.
KnowledgeBookStore::KnowledgeBookStore(PreferenceStore& prefs, DocumentsFolder documents, QObject* parent)
    : QObject(parent), m_prefs(prefs), m_documents(std::move(documents)),
      m_bookNotices(this, [this](const QString& name, StoreChanges kinds) { emit knowledgeBookChanged(name, kinds); }),
      m_vectorNotices(this, [this](const QString& name, StoreChanges kinds) { emit vectorsChanged(name, kinds); }),
      m_selectionNotices(this,
                         [this](const QString& name, StoreChanges kinds) { emit selectionChanged(name, kinds); }) {
    m_backup = std::make_unique<KnowledgeBookStoreBackup>(*this);
}

// Defined here because the header only forward-declares the backup class, and unique_ptr needs the
// complete type to delete it.
KnowledgeBookStore::~KnowledgeBookStore() = default;

BackupSection& KnowledgeBookStore::backupSection() { return *m_backup; }

QString KnowledgeBookStore::knowledgeSegmentSeparator() { return QStringLiteral("\n===[VOrel]===\n"); }

QString KnowledgeBookStore::directory() const { return m_documents.path() + QStringLiteral("/vectorBook"); }

QString KnowledgeBookStore::bookPath(const QString& name) const { return recordfiles::child(directory(), name); }

// The suffix follows the full name, extension included, so "notes.txt" and "notes.md" have
// separate side files.
QString KnowledgeBookStore::vectorFilePath(const QString& name) const {
    return recordfiles::child(directory(), name, kVectorSuffix);
}

// Answers an object whose members are all objects, empty when the preference is missing or not an
// object. Callers can therefore look into an entry without checking its type. Since the writers
// below save this filtered copy back, entries of another type disappear with the next save.
Json KnowledgeBookStore::booksMeta() const {
    const auto meta = prefjson::read(m_prefs, kKnowledgeBooksMeta);
    if (!meta || !meta->is_object()) return Json::object();
    Json out = Json::object();
    for (auto it = meta->begin(); it != meta->end(); ++it)
        if (it->is_object()) out[it.key()] = *it;
    return out;
}

void KnowledgeBookStore::saveBooksMeta(const Json& meta) { prefjson::write(m_prefs, kKnowledgeBooksMeta, meta); }

// Rewrites the whole metadata object without this name; erasing a name that has no entry is
// harmless.
void KnowledgeBookStore::deleteBookMeta(const QString& name) {
    Json meta = booksMeta();
    meta.erase(toStd(name));
    saveBooksMeta(meta);
}

// Reads, changes and saves the whole metadata object in one go without suspending. It sends no
// notice: callers note the change themselves, as they know whether the book was added or updated.
void KnowledgeBookStore::writeBookMeta(const QString& name, const std::optional<QString>& group) {
    Json meta = booksMeta();
    const std::string key = toStd(name);
    meta[key] = bookMetaEntry(meta.contains(key) ? meta[key] : Json::object(), group);
    saveBooksMeta(meta);
}

// Does not look for the book's file, so the name gets an entry and an Updated notice either way.
void KnowledgeBookStore::updateKnowledgeBookMeta(const QString& name, const std::optional<QString>& group) {
    writeBookMeta(name, group);
    m_bookNotices.note(name, StoreChange::Updated);
}

void KnowledgeBookStore::removeVectorFile(const QString& name) {
    const QString path = vectorFilePath(name);
    // Looked up before the removal, since afterwards nothing tells whether there was a file.
    // Without one no notice goes out.
    const bool existed = QFileInfo::exists(path);
    // The decoded copy is dropped along with the file, so that a later search does not work on
    // vectors that are gone.
    VectorBookCache::forget(path);
    recordfiles::remove(path);
    if (existed) m_vectorNotices.note(name, StoreChange::Removed);
}

// Creates the folder when needed, so a first call answers an empty list. Hidden files are listed
// too; side files and other extensions are left out.
QCoro::Task<QStringList> KnowledgeBookStore::getKnowledgeBooks() {
    const QString dir = directory();
    recordfiles::makeDir(dir);
    QStringList names;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (isBookName(info.fileName())) names << info.fileName();
    co_return names;
}

// The folder decides which books appear: a file without metadata is listed with an empty group,
// and metadata without a file is left out.
QCoro::Task<Json> KnowledgeBookStore::getKnowledgeBooksWithMeta() {
    const QStringList names = co_await getKnowledgeBooks();
    const Json meta = booksMeta();
    // Taken once, so books without stored times all show the same moment within one listing. It is
    // not saved.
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

QCoro::Task<void> KnowledgeBookStore::addKnowledgeBook(QString sourceFile, std::optional<QString> group) {
    recordfiles::makeDir(directory());
    const QString name = QFileInfo(sourceFile).fileName();
    const QString target = bookPath(name);
    // Checked before the copy, which would make the answer always true; it decides between Added
    // and Updated.
    const bool existed = QFileInfo::exists(target);
    // A source that already is the target file is not copied onto itself; it just gets its
    // metadata and notice.
    if (QFileInfo(sourceFile).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        recordfiles::write(target, recordfiles::read(sourceFile));
    }
    // Without a group an empty one is written, so adding a book again under the same name clears
    // its earlier group but keeps its creation time.
    writeBookMeta(name, group.value_or(QString()));
    m_bookNotices.note(name, existed ? StoreChange::Updated : StoreChange::Added);
    co_return;
}

QCoro::Task<void> KnowledgeBookStore::createEmptyKnowledgeBook(QString name) {
    recordfiles::makeDir(directory());
    const QString path = bookPath(name);
    const bool existed = QFileInfo::exists(path);
    // An existing book keeps its text. Its group is still reset to empty below, and the notice is
    // then Updated.
    if (!existed) recordfiles::write(path, QByteArray());
    writeBookMeta(name, QString());
    m_bookNotices.note(name, existed ? StoreChange::Updated : StoreChange::Added);
    co_return;
}

QCoro::Task<QString> KnowledgeBookStore::readKnowledgeBookContent(QString name) {
    const QString path = bookPath(name);
    // A missing book reads as empty text, which the append below relies on to start a new one.
    if (!QFileInfo(path).isFile()) co_return QString();
    co_return QString::fromUtf8(recordfiles::read(path));
}

QCoro::Task<void> KnowledgeBookStore::updateKnowledgeBookContent(QString name, QString content) {
    recordfiles::makeDir(directory());
    const QString path = bookPath(name);
    const bool existed = QFileInfo::exists(path);
    recordfiles::write(path, content.toUtf8());
    // Passing no group keeps the one the book has; an empty string here would clear it on each
    // edit of the text.
    writeBookMeta(name, std::nullopt);
    m_bookNotices.note(name, existed ? StoreChange::Updated : StoreChange::Added);
    co_return;
}

QCoro::Task<void> KnowledgeBookStore::appendKnowledgeBookContent(QString name, QStringList segments) {
    recordfiles::makeDir(directory());
    const QString sep = knowledgeSegmentSeparator();
    const QString old = co_await readKnowledgeBookContent(name);
    const QString joined = segments.join(sep);
    QString text;
    // Puts exactly one separator between old and new text. Old "a" with segments "b" and "c" gives
    // a, separator, b, separator, c. An empty segment list leaves "a" with a trailing separator,
    // and the next append then goes on behind it without adding a second one.
    if (old.isEmpty())
        text = joined;
    else if (old.endsWith(sep))
        text = old + joined;
    else
        text = old + sep + joined;
    const QString path = bookPath(name);
    const bool existed = QFileInfo::exists(path);
    recordfiles::write(path, text.toUtf8());
    m_bookNotices.note(name, existed ? StoreChange::Updated : StoreChange::Added);
}

QCoro::Task<qint64> KnowledgeBookStore::getFileSize(QString name) {
    const QFileInfo info(bookPath(name));
    // Size in bytes on disk, 0 for a missing book as well as for an empty one.
    co_return info.isFile() ? info.size() : 0;
}

// Removes the text, the metadata and the selection entry, and the side file unless it is to be
// kept. Metadata and selection are cleaned even when the text file was already gone; only the
// Removed notice depends on it.
QCoro::Task<void> KnowledgeBookStore::deleteKnowledgeBook(QString name, bool keepVectorFile) {
    const bool existed = QFileInfo::exists(bookPath(name));
    recordfiles::remove(bookPath(name));
    if (!keepVectorFile) removeVectorFile(name);
    deleteBookMeta(name);
    if (existed) m_bookNotices.note(name, StoreChange::Removed);
    // An unreadable selection prunes missing books by itself on its next read.
    editSelection([&name](QStringList& selected) { return selected.removeAll(name) > 0; });
    co_return;
}

QCoro::Task<void> KnowledgeBookStore::deleteKnowledgeBooks(QStringList names) {
    for (const QString& name : names) {
        const bool existed = QFileInfo::exists(bookPath(name));
        recordfiles::remove(bookPath(name));
        removeVectorFile(name);
        deleteBookMeta(name);
        if (existed) m_bookNotices.note(name, StoreChange::Removed);
    }
    // Edited once after the loop, so many deletions cost a single write of the selection. The side
    // files have no keep option here.
    editSelection([&names](QStringList& selected) {
        bool removed = false;
        // `removeAll` must stand left of `||`: the other way round, the first hit would
        // short-circuit the rest and leave the later names selected.
        for (const QString& name : names) removed = selected.removeAll(name) > 0 || removed;
        return removed;
    });
    co_return;
}

// A selection that was never stored answers an empty list. Otherwise names without a book file are
// filtered out, and the stored list is pruned to match if any were found.
QCoro::Task<QStringList> KnowledgeBookStore::getSelectedKnowledgeBooks() {
    const auto text = m_prefs.getString(kSelectedKnowledgeBooks);
    if (!text) co_return QStringList();
    const auto list = parseJson(*text);
    if (!list || !list->is_array())
        throw StorageError(QStringLiteral("Stored selected_knowledge_books cannot be read"));
    const QStringList decoded = jsonStringList(*list);
    // Covers the folder listing and the pruning: if either throws, the stored names are answered
    // unfiltered at the end instead of failing the call.
    try {
        const QStringList books = co_await getKnowledgeBooks();
        QStringList kept;
        for (const QString& name : decoded)
            if (books.contains(name)) kept << name;
        if (kept.size() != decoded.size()) {
            // Pruned as stored now: a book selected while the folder was listed stays.
            editSelection([&books](QStringList& selected) {
                // The edit works on a freshly read list, which may need no pruning any more;
                // comparing sizes then declines the write.
                const auto size = selected.size();
                selected.removeIf([&books](const QString& name) { return !books.contains(name); });
                return selected.size() != size;
            });
        }
        co_return kept;
    } catch (const std::exception&) {
    }
    co_return decoded;
}

// The one path by which this class changes the selection, so writing and notices stay in step.
// `edit` gets a copy, and answering false discards whatever it did to it. A selection that cannot
// be read is left as stored, while one that was never stored starts as an empty list.
bool KnowledgeBookStore::editSelection(const std::function<bool(QStringList& selected)>& edit) {
    const auto text = m_prefs.getString(kSelectedKnowledgeBooks);
    QStringList before;
    if (text) {
        const auto list = parseJson(*text);
        if (!list || !list->is_array()) {
            logLine(QStringLiteral("修改知识库选择失败: the stored selection cannot be read"));
            return false;
        }
        before = jsonStringList(*list);
    }
    QStringList names = before;
    if (!edit(names)) return false;
    prefjson::write(m_prefs, kSelectedKnowledgeBooks, toJsonArray(names));
    // Compares the lists from before and after: going from a, b to b, c notes c as Added and a as
    // Removed. A mere change of order is written but not announced. The write comes first, so that
    // the preference already holds the new selection when notices are made.
    for (const QString& name : names)
        if (!before.contains(name)) m_selectionNotices.note(name, StoreChange::Added);
    for (const QString& name : before)
        if (!names.contains(name)) m_selectionNotices.note(name, StoreChange::Removed);
    return true;
}

bool KnowledgeBookStore::setKnowledgeBookSelected(const QString& name, bool selected) {
    return editSelection([&](QStringList& names) {
        // Already in the wanted state: declining avoids a needless write and makes the caller
        // answer false.
        if (names.contains(name) == selected) return false;
        if (selected)
            names << name;
        else
            names.removeAll(name);
        return true;
    });
}

QCoro::Task<QStringList> KnowledgeBookStore::toggleKnowledgeBookSelection(QString name) {
    // Pruned of missing books first (which reads the folder), then toggled as stored now.
    auto reading = getSelectedKnowledgeBooks();
    // Awaited outside any try, so an unreadable selection throws here, before the toggle is
    // attempted.
    const QStringList before = co_await std::move(reading);
    editSelection([&name](QStringList& names) {
        if (names.contains(name))
            names.removeAll(name);
        else
            names << name;
        return true;
    });
    // Read back so that the answer is what is stored after the toggle, including changes made
    // while the folder was read. The list from before serves only when this read gives no list.
    const auto text = m_prefs.getString(kSelectedKnowledgeBooks);
    const auto list = text ? parseJson(*text) : std::nullopt;
    co_return list && list->is_array() ? jsonStringList(*list) : before;
}

QCoro::Task<bool> KnowledgeBookStore::isVectorized(QString name) { co_return QFileInfo(vectorFilePath(name)).isFile(); }

QCoro::Task<void> KnowledgeBookStore::saveVectorizedContent(QString name, Json chunks) {
    const QString path = vectorFilePath(name);
    // Unlike the text writers this does not create the folder; without it the call fails.
    if (!QFileInfo(directory()).isDir()) throw StorageError(QStringLiteral("folder does not exist: ") + directory());
    const bool existed = QFileInfo::exists(path);
    // Forgotten before the write, so the decoded copy of the old vectors is not kept on for the
    // new file.
    VectorBookCache::forget(path);
    // Anything but a list is stored as an empty list, so the side file holds a list whatever was
    // passed.
    recordfiles::write(path, dumpCompact(chunks.is_array() ? chunks : Json::array()).toUtf8());
    m_vectorNotices.note(name, existed ? StoreChange::Updated : StoreChange::Added);
    co_return;
}

// Each failure, be it a missing file, bad JSON or a read error, reaches the caller as a
// StorageError with the same localized opening. The handler stores it and it is rethrown after the
// try block, so the successful path alone reaches the return.
QCoro::Task<Json> KnowledgeBookStore::readVectorizedContent(QString name) {
    std::exception_ptr failure;
    Json chunks;
    try {
        const QString path = vectorFilePath(name);
        if (!QFileInfo(path).isFile()) throw StorageError(pickText("向量化文件不存在", "Vector file not found"));
        // Reading and parsing run on a worker. The lambda owns a copy of the path and does not
        // touch the store, so it needs nothing from the calling thread.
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

QCoro::Task<KnowledgeBookStore::VectorHead> KnowledgeBookStore::readVectorizedHead(QString name, int count) {
    std::exception_ptr failure;
    VectorHead shown;
    try {
        const QString path = vectorFilePath(name);
        if (!QFileInfo(path).isFile()) throw StorageError(pickText("向量化文件不存在", "Vector file not found"));
        auto work = recordfiles::offThread([path, count] {
            auto list = parseJson(recordfiles::read(path));
            if (!list || !list->is_array()) throw StorageError(QStringLiteral("not a JSON list"));
            VectorHead out;
            out.total = int(list->size());
            // Stops at the shorter of the two: 3 segments with a count of 5 give 3, and a count of
            // 0 or less gives an empty head. `total` still tells the full number.
            for (int i = 0; i < out.total && i < count; ++i) out.head.push_back(std::move((*list)[size_t(i)]));
            return out;  // the rest of the list goes here, on the worker
        });
        shown = co_await std::move(work);
    } catch (const std::exception& e) {
        failure = std::make_exception_ptr(
            StorageError(pickText("读取向量化内容失败: ", "Failed to read vectorized content: ") + errorText(e)));
    }
    if (failure) std::rethrow_exception(failure);
    co_return shown;
}

// Goes through the cache instead of parsing on each call, which is why the methods that change a
// side file call `forget` on its path. The shared pointer keeps a book alive for a caller still
// searching it, even after the cache has let it go.
QCoro::Task<std::shared_ptr<const VectorBook>> KnowledgeBookStore::readVectorBook(QString name) {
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

// Rewrites the whole side file: old segments first, then the new ones. If the old file cannot be
// read, the exception leaves before the save and the file stays as it was.
QCoro::Task<void> KnowledgeBookStore::appendVectorizedContent(QString name, Json chunks) {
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

QCoro::Task<void> KnowledgeBookStore::deleteVectorizedContent(QString name) {
    removeVectorFile(name);
    co_return;
}

// Moves only the vectors; the book's text, metadata and selection stay under the old name. Without
// an old side file nothing happens and no notice goes out.
QCoro::Task<void> KnowledgeBookStore::renameVectorizedFile(QString oldName, QString newName) {
    const QString from = vectorFilePath(oldName);
    const QString to = vectorFilePath(newName);
    if (!QFileInfo(from).isFile()) co_return;
    VectorBookCache::forget(from);
    // The target may have a decoded copy too, from a side file that is about to be overwritten.
    VectorBookCache::forget(to);
    const bool existed = QFileInfo::exists(to);
    recordfiles::write(to, recordfiles::read(from));
    m_vectorNotices.note(newName, existed ? StoreChange::Updated : StoreChange::Added);
    // Removed only after the copy is written, so an exception during the copy leaves the old
    // vectors in place. Listeners get two notices: Added or Updated for the new name, Removed for
    // the old.
    recordfiles::remove(from);
    m_vectorNotices.note(oldName, StoreChange::Removed);
}

}  // namespace vorel
