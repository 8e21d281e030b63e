#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace vorel {

// One knowledge book's vector side file decoded into a flat form: the segment texts and all their
// vectors one after another, with each vector's squared norm worked out once. Immutable once
// built, so one instance can be shared by every reader and scanned on worker threads.
struct VOREL_EXPORT VectorBook {
    QStringList contents;
    std::vector<double> values;        // every segment's vector, in segment order
    std::vector<size_t> offsets;       // segment i spans values[offsets[i], offsets[i + 1])
    std::vector<double> squaredNorms;  // sum of squares of each segment's vector, in element order
    // Non-empty when a stored segment lacks a text "content" or a numeric "embeddings" list: the
    // book cannot be searched and every search reports this.
    QString defect;

    [[nodiscard]] qsizetype size() const { return contents.size(); }
    [[nodiscard]] size_t dimension(qsizetype i) const { return offsets[size_t(i) + 1] - offsets[size_t(i)]; }
    [[nodiscard]] const double* vector(qsizetype i) const { return values.data() + offsets[size_t(i)]; }

    // Decodes the side file's bytes; throws StorageError when they are not a JSON list.
    [[nodiscard]] static VectorBook decode(const QByteArray& bytes);
};

// Decoded side files kept in memory between reads. A side file of a few thousand segments takes
// far longer to decode than to search, and a chat turn searches every enabled book, so each file
// is decoded once and served from memory while its size and modification time stay the same.
// Writers through the record store also drop their file's entry at once. A read while the same
// file is being decoded waits for that decode. Process-wide; used on the UI thread only.
class VOREL_EXPORT VectorBookCache final {
public:
    VectorBookCache() = delete;

    // The decoded file at `path` (decoding happens on a worker thread). Throws StorageError when
    // the file is missing, unreadable or not a JSON list.
    [[nodiscard]] static QCoro::Task<std::shared_ptr<const VectorBook>> read(QString path);
    static void forget(const QString& path);
    static void clear();
    // How many files are held (tests).
    [[nodiscard]] static int cachedCount();
};

}  // namespace vorel
