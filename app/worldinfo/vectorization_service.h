#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vorel {

struct VectorBook;

using EmbeddingVector = std::vector<double>;

// The process-wide channel of embedding progress: every running getEmbeddings of any instance
// emits the number of vectors its call has received so far after each batch.
class VOREL_EXPORT VectorizationProgress final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void progress(int vectorsReceived);
};

// A failed embeddings request: `status` is the HTTP status (0 when none came back), `body` the
// answer's text. what() carries both, never the API key.
class VOREL_EXPORT EmbeddingError final : public std::runtime_error {
public:
    EmbeddingError(const QString& message, int status, QByteArray body)
        : std::runtime_error(message.toStdString()), m_status(status), m_body(std::move(body)) {}
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const QByteArray& body() const { return m_body; }

private:
    int m_status;
    QByteArray m_body;
};

// Embeddings through an OpenAI-compatible endpoint, segmenting of knowledge-book text, cosine
// similarity and the pick of the stored segments nearest to a query vector. A light object: the
// key, base URL and model are fixed at construction; each getEmbeddings call makes its own client.
class VOREL_EXPORT VectorizationService final {
public:
    static constexpr const char* kSeparator = "===[VOrel]===";
    static constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";
    static constexpr int kBatchSize = 10;
    static constexpr int kSeparatorChunkLimit = 3000;
    static constexpr int kNaturalChunkSize = 500;

    // An absent or empty base URL means the public API's version-1 base.
    VectorizationService(QString apiKey, std::optional<QString> baseUrl, QString embeddingModel);

    // One vector per text, in input order, requested in batches of 10 one after another. Throws
    // EmbeddingError when a batch fails (transport, status outside 200-299, an answer that cannot
    // be read, or one that does not hold exactly one vector per text of the batch); the failure is
    // logged with the base URL and the model first. An empty list sends nothing.
    [[nodiscard]] QCoro::Task<std::vector<EmbeddingVector>> getEmbeddings(QStringList texts) const;
    // Sets up what the first request of the process would otherwise wait for (the network
    // manager's first instance, the proxy settings for the base URL), without sending anything:
    // called when a chat that searches its knowledge books opens, so its first turn's embedding is
    // not the slowest.
    void prepareNetwork() const;

    // Separator mode when the text holds kSeparator: the non-blank pieces between separators,
    // each cut to 3,000 characters, trimmed. Otherwise windows of up to 500 characters that end
    // just after the last sentence mark inside them, trimmed. Blank segments are left out; a cut
    // never splits a surrogate pair.
    [[nodiscard]] static QStringList splitTextIntoChunks(const QString& text);

    // Throws std::invalid_argument on vectors of different lengths; 0 when either is all zero.
    [[nodiscard]] static double cosineSimilarity(const EmbeddingVector& a, const EmbeddingVector& b);

    // `items` are stored segments {"content", "embeddings"}; answers {"content", "similarity"} of
    // those at or above `threshold`, most similar first, at most `topK`. Throws on a vector of
    // another length or an item without "content" or "embeddings".
    [[nodiscard]] static QList<Json> searchSimilarContent(const QList<Json>& items, const EmbeddingVector& query,
                                                          int topK, double threshold);

    // The same search over a decoded side file (KnowledgeBookStore::readVectorBook): the same
    // similarities to the last bit and the same failures, without decoding any JSON.
    [[nodiscard]] static QList<Json> searchSimilarContent(const VectorBook& book, const EmbeddingVector& query,
                                                          int topK, double threshold);

    [[nodiscard]] static VectorizationProgress& progressStream();

private:
    [[nodiscard]] QString baseUrlForLog() const;

    QString m_apiKey;
    std::optional<QString> m_baseUrl;
    QString m_model;
};

}  // namespace vorel
