#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"
#include "worldinfo/vectorization_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vorel {

// The knowledge-book settings of the chat session and the recall of the most similar segments for
// the context.
class KnowledgeRecall final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    // Reads the books, threshold, recall count and embedding client from the open chat's role and
    // API configuration; missing or malformed values fall back to the defaults.
    void initializeKnowledgeSettings();
    void updateKnowledgeSettings() { initializeKnowledgeSettings(); }
    // Starts decoding the enabled books in the background when a search could use them, so that
    // the first turn after the chat opens finds them in memory (a book of a few thousand segments
    // takes a second or more to decode), and readies the network for the embedding request.
    // Failures are left for the search to report.
    void prepareBooks();
    // Starts the embedding of `text`, the message about to be sent, while the turn's other work
    // runs (its event checks, the history read): that turn's search finds it on its way. Only when
    // a search would run and its query is the message alone (a chat whose query takes in earlier
    // messages builds another, and the search then asks for its own).
    void prefetchQuery(const QString& text);

    // The knowledge message {"role": "system", "content": …} for `current` (the message to answer,
    // as passed in) given the passed conversation, or nullopt. Sets lastKnowledgeBaseContent when
    // segments were chosen. Never fails: failures end in a thinking-log line.
    [[nodiscard]] QCoro::Task<std::optional<Json>> recall(Json messages, Json current);

    // The text a segment is compared by: line endings unified, one leading bullet dropped, each
    // line trimmed, blank lines removed.
    [[nodiscard]] static QString canonicalizeKbContent(const QString& text);
    // `pool` sorted most similar first: drops results whose canonical text is empty or was seen.
    [[nodiscard]] static QList<Json> dedupeSortedKbResults(const QList<Json>& pool);

private:
    struct PendingQuery {
        QString query;
        std::shared_ptr<VectorizationService> service;
        QCoro::Task<std::vector<EmbeddingVector>> embedding;
    };

    [[nodiscard]] QCoro::Task<std::optional<Json>> search(Json messages, Json current);
    // The recall's query vector: the one prefetched for this query and service, or a new request.
    [[nodiscard]] QCoro::Task<std::vector<EmbeddingVector>> embed(std::shared_ptr<VectorizationService> service,
                                                                  QString query);
    [[nodiscard]] qint64 recentHistoryCount() const;

    std::optional<PendingQuery> m_pendingQuery;
};

}  // namespace vorel
