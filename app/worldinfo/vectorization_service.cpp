/*
 * Cuts text into chunks, fetches an embedding vector for each text over HTTP, and ranks stored
 * segments against a query vector. Batches are sent one after another and their answers are
 * checked before use, so the vectors come back in the order of the texts and can be paired by
 * position. Each finished batch is reported on one channel shared by the whole process. Request
 * and answer failures surface as EmbeddingError, while unusable stored vectors raise
 * std::invalid_argument.
 */
#include "worldinfo/vectorization_service.h"

#include "core/deferred_delete.h"
#include "core/l10n.h"
#include "core/secret_redactor.h"
#include "platform/log.h"
#include "storage/vector_book_cache.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>

namespace vorel {

namespace {

// Applies to each batch's request separately, since each is a transfer of its own: two minutes
// without any data moving abort it.
constexpr int kTransferTimeoutMs = 120000;
// Places where a natural-language window may end: the line break, and the full stop, exclamation
// and question marks in both their Chinese and ASCII forms.
const QChar kSentenceMarks[] = {QChar(0x3002), QChar('\n'), QChar(0xFF01), QChar(0xFF1F),
                                QChar('.'),    QChar('!'),  QChar('?')};

// Moves a cut back by one when it would fall between the two halves of a surrogate pair (never
// back onto `floor`, so a window always advances).
qsizetype safeCut(const QString& text, qsizetype cut, qsizetype floor) {
    // With a pair at positions 9 and 10, a cut at 10 becomes 9 and the whole character goes to the
    // next window. A cut at the end of the text splits nothing, and the size check also keeps
    // at(cut) in range.
    if (cut > floor + 1 && cut < text.size() && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        return cut - 1;
    return cut;
}

// `size` is the number of texts in the body, against which the answer is counted.
struct Batch {
    QNetworkRequest request;
    QByteArray body;
    int size = 0;
};

// Sends one batch and answers its vectors in input order, or throws EmbeddingError. Error texts
// pass through `redact` because a server may echo the key it was given.
QCoro::Task<std::vector<EmbeddingVector>> sendBatch(QNetworkAccessManager& http, Batch batch,
                                                    std::function<QString(QString)> redact) {
    // Deferred: this coroutine resumes inside the reply's finished(), which goes on using it.
    const DeferredPtr<QNetworkReply> reply(http.post(batch.request, batch.body));
    // A failed transfer also resumes here without throwing, so the outcome has to be read from the
    // reply.
    co_await reply.get();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer arrived, as with a refused connection or a timeout. Such
    // errors carry status 0 and an empty body, which sets them apart from a server's refusal.
    if (!statusAttr.isValid())
        throw EmbeddingError(redact(QStringLiteral("Embeddings request failed: ") + reply->errorString()), 0, {});
    const int status = statusAttr.toInt();
    // Redacted before anything else uses it, so the error messages, the body carried by the error
    // and the parsed JSON all derive from the redacted text.
    const QByteArray body = redact(QString::fromUtf8(reply->readAll())).toUtf8();
    if (status < 200 || status > 299)
        throw EmbeddingError(
            QStringLiteral("Embeddings request failed with status %1: %2").arg(status).arg(QString::fromUtf8(body)),
            status, body);

    // Builds the error and leaves the throw to the caller. `why` and the body go in through one
    // arg() call, which fills both places in a single pass, so a "%3" inside `why` is not taken
    // for a placeholder.
    auto bad = [&](const QString& why) {
        return EmbeddingError(QStringLiteral("Embeddings answer unusable (status %1): %2: %3")
                                  .arg(status)
                                  .arg(why, QString::fromUtf8(body)),
                              status, body);
    };
    const std::optional<Json> answer = parseJson(body);
    if (!answer || !answer->is_object() || !answer->contains("data") || !(*answer)["data"].is_array())
        throw bad(QStringLiteral("no \"data\" list"));
    const Json& data = (*answer)["data"];
    // One vector too few or too many would pair texts with the wrong vectors, so the whole batch
    // is refused.
    if (data.size() != size_t(batch.size))
        throw bad(QStringLiteral("%1 vectors for %2 texts").arg(data.size()).arg(batch.size));

    // Servers may answer out of order: an "index" on every entry places it; without any index the
    // order of the list is the order of the texts.
    const bool indexed =
        std::any_of(data.begin(), data.end(), [](const Json& e) { return e.is_object() && e.contains("index"); });
    std::vector<EmbeddingVector> out(data.size());
    std::vector<bool> placed(data.size(), false);
    for (size_t i = 0; i < data.size(); ++i) {
        const Json& entry = data[i];
        if (!entry.is_object() || !entry.contains("embedding") || !entry["embedding"].is_array())
            throw bad(QStringLiteral("entry %1 has no \"embedding\" list").arg(i));
        size_t at = i;
        if (indexed) {
            // Once one entry has an index, all need one; mixing indexes with list positions could
            // put two vectors in the same place.
            if (!entry.contains("index") || !entry["index"].is_number_integer())
                throw bad(QStringLiteral("entry %1 has no integer \"index\"").arg(i));
            const auto index = entry["index"].get<long long>();
            // The list is as long as the batch, so indexes that are in range and never repeat fill
            // every slot exactly once. For three texts, 2, 0, 1 is accepted and 2, 0, 0 is refused
            // at the third entry.
            if (index < 0 || size_t(index) >= data.size() || placed[size_t(index)])
                throw bad(QStringLiteral("entry %1 has index %2 out of range or repeated").arg(i).arg(index));
            at = size_t(index);
        }
        EmbeddingVector vector;
        vector.reserve(entry["embedding"].size());
        for (const Json& v : entry["embedding"]) {
            if (!v.is_number()) throw bad(QStringLiteral("entry %1 holds a value that is not a number").arg(i));
            vector.push_back(v.get<double>());
        }
        out[at] = std::move(vector);
        placed[at] = true;
    }
    co_return out;
}

}  // namespace

VectorizationService::VectorizationService(QString apiKey, std::optional<QString> baseUrl, QString embeddingModel)
    : m_apiKey(std::move(apiKey)), m_model(std::move(embeddingModel)) {
    // A blank address counts as none, so requests then go to the default base.
    if (baseUrl && !baseUrl->trimmed().isEmpty()) m_baseUrl = baseUrl->trimmed();
}

// Every service instance reports here, and the signal carries only a count, so a listener cannot
// tell from it which run is meant.
VectorizationProgress& VectorizationService::progressStream() {
    // Lives for the whole process, like a channel that is never closed.
    static VectorizationProgress* channel = new VectorizationProgress;
    return *channel;
}

// User info and query are dropped because they can hold credentials; host and path remain to
// identify the server.
QString VectorizationService::baseUrlForLog() const {
    if (!m_baseUrl) return QStringLiteral("default");
    return QUrl(*m_baseUrl).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

// All or nothing: when a batch fails, the exception discards the vectors of earlier batches,
// although their progress has already been reported. An empty list returns at once, with no
// request and no progress signal.
QCoro::Task<std::vector<EmbeddingVector>> VectorizationService::getEmbeddings(QStringList texts) const {
    std::vector<EmbeddingVector> result;
    if (texts.isEmpty()) co_return result;

    // Trailing slashes are removed so that joining gives one slash: a base ending in "/v1//"
    // becomes "/v1/embeddings".
    QString base = m_baseUrl.value_or(QString::fromLatin1(kDefaultBaseUrl));
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QNetworkRequest request(QUrl(base + QStringLiteral("/embeddings")));
    if (!m_apiKey.isEmpty()) request.setRawHeader("authorization", "Bearer " + m_apiKey.toUtf8());
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("OpenAI-Beta", "assistants=v2");
    // The key rides on every request: follow a redirect only to the same scheme, host and port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);

    // The key, log address and model are copied into the coroutine before its first wait, so the
    // loop does not read members of the service after resuming.
    const QString key = m_apiKey;
    auto redactKey = [key](QString text) {
        // The check matters because replacing an empty string would insert "***" between all the
        // characters.
        if (!key.isEmpty()) text.replace(key, QStringLiteral("***"));
        return SecretRedactor::redact(text);
    };
    const QString baseForLog = baseUrlForLog();
    const QString model = m_model;

    // Deferred like the replies: the last batch's finished() is still being emitted when this
    // coroutine ends.
    const DeferredPtr<QNetworkAccessManager> http(new QNetworkAccessManager);
    result.reserve(size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); i += kBatchSize) {
        const QStringList slice = texts.mid(i, kBatchSize);
        Json body = Json::object();
        body["model"] = toStd(model);
        body["input"] = toJsonArray(slice);
        body["encoding_format"] = "float";
        // The request is copied into each batch, since every post needs the same address and
        // headers with a different body.
        Batch batch{request, dumpCompact(body).toUtf8(), int(slice.size())};
        std::vector<EmbeddingVector> vectors;
        try {
            // The call is its own statement: temporaries inside an awaited expression are not
            // reliably destroyed once by this compiler.
            QCoro::Task<std::vector<EmbeddingVector>> sending = sendBatch(*http, std::move(batch), redactKey);
            vectors = co_await std::move(sending);
        } catch (const EmbeddingError& e) {
            logLine(QStringLiteral("VectorizationService.getEmbeddings failed: %1 (baseUrl: %2, model: %3)")
                        .arg(QString::fromUtf8(e.what()), baseForLog, model));
            throw;
        }
        for (auto& v : vectors) result.push_back(std::move(v));
        // Reports the total so far, not the batch's share: if the batch size were 10, 25 texts
        // would give 10, 20 and 25.
        Q_EMIT progressStream().progress(int(result.size()));
    }
    co_return result;
}

// Sends no request and discards both results; it is run for what creating a manager and asking for
// the system proxy set up along the way.
void VectorizationService::prepareNetwork() const {
    const DeferredPtr<QNetworkAccessManager> http(new QNetworkAccessManager);
    const QUrl base(m_baseUrl.value_or(QString::fromLatin1(kDefaultBaseUrl)));
    (void)QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(base));
}

// A single separator anywhere switches the whole text to splitting by separator, and sentence
// marks then play no part. In both modes chunks are trimmed and blank ones left out, so blank text
// gives an empty list.
QStringList VectorizationService::splitTextIntoChunks(const QString& text) {
    QStringList chunks;
    const QString separator = QString::fromLatin1(kSeparator);
    if (text.contains(separator)) {
        for (QString piece : text.split(separator)) {
            if (piece.trimmed().isEmpty()) continue;
            // Cutting comes before trimming, so white space at the start of a piece counts towards
            // the limit. Only the beginning of a longer piece is kept.
            if (piece.size() > kSeparatorChunkLimit) piece.truncate(safeCut(piece, kSeparatorChunkLimit, 0));
            chunks << piece.trimmed();
        }
        return chunks;
    }

    const qsizetype length = text.size();
    qsizetype start = 0;
    while (start < length) {
        qsizetype end = start + kNaturalChunkSize;
        if (end >= length) {
            end = length;
        } else {
            // The last occurrence of each mark at or before `end` counts when it lies strictly
            // inside the window; the window ends just after the latest of them.
            qsizetype latest = -1;
            for (QChar mark : kSentenceMarks) {
                const qsizetype p = text.lastIndexOf(mark, end);
                if (p > start && p < end) latest = std::max(latest, p);
            }
            // The mark stays with the sentence it closes. In a window from 0 to 100 with marks at
            // 40 and 90, the window ends at 91; with no mark inside, it keeps its full length.
            if (latest >= 0) end = latest + 1;
            end = safeCut(text, end, start);
        }
        const QString piece = text.mid(start, end - start).trimmed();
        if (!piece.isEmpty()) chunks << piece;
        // Windows neither overlap nor leave gaps. The end lies beyond the start in each case
        // above, which is what lets the loop finish.
        start = end;
    }
    return chunks;
}

// For (1, 0) and (1, 1) the dot product is 1 and the squared lengths are 1 and 2, giving about
// 0.71. A vector of zeros has no direction; it scores 0 instead of dividing by zero. Different
// lengths throw, as they cannot be compared.
double VectorizationService::cosineSimilarity(const EmbeddingVector& a, const EmbeddingVector& b) {
    if (a.size() != b.size())
        throw std::invalid_argument((pickText("向量长度不匹配: ", "Vector length mismatch: ") +
                                     QStringLiteral("%1 vs %2").arg(a.size()).arg(b.size()))
                                        .toStdString());
    double dot = 0, normA = 0, normB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    if (normA == 0 || normB == 0) return 0;
    return dot / (std::sqrt(normA) * std::sqrt(normB));
}

// A malformed segment fails the whole search instead of being skipped. The threshold is inclusive,
// so a similarity equal to it is kept.
QList<Json> VectorizationService::searchSimilarContent(const QList<Json>& items, const EmbeddingVector& query, int topK,
                                                       double threshold) {
    QList<Json> results;
    for (const Json& item : items) {
        if (!item.is_object() || !item.contains("content") || !item.contains("embeddings") ||
            !item["embeddings"].is_array())
            throw std::invalid_argument("stored segment without \"content\" or \"embeddings\"");
        const EmbeddingVector vector = item["embeddings"].get<EmbeddingVector>();
        const double similarity = cosineSimilarity(query, vector);
        if (similarity < threshold) continue;
        Json result = Json::object();
        result["content"] = item["content"];
        result["similarity"] = similarity;
        results << result;
    }
    // The stable sort leaves equally similar segments in their stored order, which also decides
    // which of them survive the cut below.
    std::stable_sort(results.begin(), results.end(), [](const Json& x, const Json& y) {
        return x["similarity"].get<double>() > y["similarity"].get<double>();
    });
    // A negative topK means no limit, while 0 gives an empty list.
    if (topK >= 0 && results.size() > topK) results.resize(topK);
    return results;
}

// Gives the ranking of the overload above from a book that already holds its squared norms, so
// only the dot product is computed per segment. A book marked with a defect is refused before any
// comparison.
QList<Json> VectorizationService::searchSimilarContent(const VectorBook& book, const EmbeddingVector& query, int topK,
                                                       double threshold) {
    if (!book.defect.isEmpty()) throw std::invalid_argument(book.defect.toStdString());
    // The sums run in the same order as cosineSimilarity, so the similarities are identical.
    double queryNorm = 0;
    for (double q : query) queryNorm += q * q;
    // Ranking works on these small records; JSON results with their text are built only for the
    // hits that are returned.
    struct Hit {
        double similarity;
        qsizetype index;
    };
    std::vector<Hit> hits;
    const size_t dimension = query.size();
    for (qsizetype i = 0; i < book.size(); ++i) {
        if (book.dimension(i) != dimension)
            throw std::invalid_argument((pickText("向量长度不匹配: ", "Vector length mismatch: ") +
                                         QStringLiteral("%1 vs %2").arg(dimension).arg(book.dimension(i)))
                                            .toStdString());
        const double* v = book.vector(i);
        double dot = 0;
        for (size_t k = 0; k < dimension; ++k) dot += query[k] * v[k];
        // This is the squared length, so the root is still taken below, just as in
        // cosineSimilarity().
        const double norm = book.squaredNorms[size_t(i)];
        const double similarity = (queryNorm == 0 || norm == 0) ? 0 : dot / (std::sqrt(queryNorm) * std::sqrt(norm));
        if (similarity >= threshold) hits.push_back({similarity, i});
    }
    // Most similar first; equal similarities keep the stored order, as a stable sort would.
    const auto before = [](const Hit& a, const Hit& b) {
        return a.similarity > b.similarity || (a.similarity == b.similarity && a.index < b.index);
    };
    const size_t keep = topK >= 0 ? std::min(hits.size(), size_t(topK)) : hits.size();
    // Only the first `keep` places are put in order: with 50 hits and a topK of 3, the other 47
    // stay unsorted and are never read.
    std::partial_sort(hits.begin(), hits.begin() + qsizetype(keep), hits.end(), before);
    QList<Json> results;
    results.reserve(qsizetype(keep));
    for (size_t i = 0; i < keep; ++i) {
        Json result = Json::object();
        result["content"] = toStd(book.contents[hits[i].index]);
        result["similarity"] = hits[i].similarity;
        results << result;
    }
    return results;
}

}  // namespace vorel
