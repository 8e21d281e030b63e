#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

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
    [[nodiscard]] QCoro::Task<std::optional<Json>> search(Json messages, Json current);
};

}  // namespace vorel
