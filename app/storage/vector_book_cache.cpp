#include "storage/vector_book_cache.h"

#include "core/json.h"
#include "storage/record_files_p.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

// Decoded books above this many bytes of vectors push out the least recently read ones; the book
// read last always stays.
constexpr size_t kByteBudget = size_t(384) * 1024 * 1024;

struct Entry {
    qint64 size = -1;
    qint64 modifiedMs = 0;
    std::shared_ptr<const VectorBook> book;
    quint64 lastUse = 0;
};

QHash<QString, Entry>& entries() {
    static QHash<QString, Entry> cache;
    return cache;
}

quint64 g_useCounter = 0;

// A decode on its way, for the file as it was when the decode began: a second read of the same
// file meanwhile (the chat that warms its books on opening, then a turn sent at once) waits for it
// instead of decoding the file again beside it.
struct Decoding {
    qint64 size = -1;
    qint64 modifiedMs = 0;
    QFuture<std::shared_ptr<const VectorBook>> future;
    std::exception_ptr error;  // set on the worker before the future finishes
};

QHash<QString, std::shared_ptr<Decoding>>& decodings() {
    static QHash<QString, std::shared_ptr<Decoding>> running;
    return running;
}

std::shared_ptr<Decoding> startDecoding(const QString& path, qint64 size, qint64 modified) {
    auto decoding = std::make_shared<Decoding>();
    decoding->size = size;
    decoding->modifiedMs = modified;
    // The worker holds the record too: a forget() while it runs drops only the table's hold.
    decoding->future = QtConcurrent::run([path, held = decoding]() -> std::shared_ptr<const VectorBook> {
        try {
            return std::make_shared<const VectorBook>(VectorBook::decode(recordfiles::read(path)));
        } catch (...) {
            held->error = std::current_exception();
            return {};
        }
    });
    return decoding;
}

size_t bytesOf(const VectorBook& book) { return book.values.size() * sizeof(double) + size_t(book.size()) * 64; }

void trimToBudget(const QString& keep) {
    auto& cache = entries();
    size_t total = 0;
    for (const Entry& e : cache) total += bytesOf(*e.book);
    while (total > kByteBudget && cache.size() > 1) {
        auto oldest = cache.end();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it.key() != keep && (oldest == cache.end() || it->lastUse < oldest->lastUse)) oldest = it;
        if (oldest == cache.end()) break;
        total -= bytesOf(*oldest->book);
        cache.erase(oldest);
    }
}

}  // namespace

VectorBook VectorBook::decode(const QByteArray& bytes) {
    const auto list = parseJson(bytes);
    if (!list || !list->is_array()) throw StorageError(QStringLiteral("not a JSON list"));
    VectorBook book;
    book.offsets.reserve(list->size() + 1);
    book.offsets.push_back(0);
    book.squaredNorms.reserve(list->size());
    if (!list->empty() && list->front().is_object()) {
        const auto first = list->front().find("embeddings");
        if (first != list->front().end() && first->is_array()) book.values.reserve(list->size() * first->size());
    }
    for (const Json& item : *list) {
        double squares = 0;
        const Json* content = nullptr;
        const Json* embeddings = nullptr;
        if (item.is_object()) {
            if (auto it = item.find("content"); it != item.end()) content = &*it;
            if (auto it = item.find("embeddings"); it != item.end()) embeddings = &*it;
        }
        if (!content || !embeddings || !embeddings->is_array()) {
            if (book.defect.isEmpty())
                book.defect = QStringLiteral("stored segment without \"content\" or \"embeddings\"");
        } else {
            for (const Json& v : *embeddings) {
                if (!v.is_number()) {
                    if (book.defect.isEmpty())
                        book.defect = QStringLiteral("stored segment with an embedding that is not a number");
                    break;
                }
                const double x = v.get<double>();
                book.values.push_back(x);
                squares += x * x;
            }
        }
        if (!content)
            book.contents << QString();
        else
            book.contents << (content->is_string() ? toQ(content->get<std::string>()) : toQ(content->dump()));
        book.offsets.push_back(book.values.size());
        book.squaredNorms.push_back(squares);
    }
    return book;
}

QCoro::Task<std::shared_ptr<const VectorBook>> VectorBookCache::read(QString path) {
    const QFileInfo info(path);
    if (!info.isFile()) throw StorageError(QStringLiteral("%1: file not found").arg(path));
    const qint64 size = info.size();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    if (auto it = entries().find(path); it != entries().end()) {
        if (it->size == size && it->modifiedMs == modified) {
            it->lastUse = ++g_useCounter;
            // A local copy: GCC 12 moves from a non-local operand of co_return, which would empty
            // the cached entry.
            std::shared_ptr<const VectorBook> cached = it->book;
            co_return cached;
        }
        entries().erase(it);
    }
    std::shared_ptr<Decoding> decoding = decodings().value(path);
    if (!decoding || decoding->size != size || decoding->modifiedMs != modified) {
        decoding = startDecoding(path, size, modified);
        decodings().insert(path, decoding);
    }
    std::shared_ptr<const VectorBook> book = co_await awaitFuture(decoding->future);
    if (auto it = decodings().find(path); it != decodings().end() && it.value() == decoding) decodings().erase(it);
    if (decoding->error) std::rethrow_exception(decoding->error);
    // The file may have changed while it was decoded; only a copy that still matches is kept.
    const QFileInfo after(path);
    if (after.isFile() && after.size() == size && after.lastModified().toMSecsSinceEpoch() == modified) {
        entries().insert(path, Entry{size, modified, book, ++g_useCounter});
        trimToBudget(path);
    }
    co_return book;
}

void VectorBookCache::forget(const QString& path) {
    entries().remove(path);
    decodings().remove(path);
}

void VectorBookCache::clear() {
    entries().clear();
    decodings().clear();
}

int VectorBookCache::cachedCount() { return int(entries().size()); }

}  // namespace vorel
