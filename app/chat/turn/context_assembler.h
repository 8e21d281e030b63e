#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// Builds the context list of a model request: the system block, the history cut to the count and
// the character budget with depth-placed prompts, post-history instructions, knowledge recall and
// the message to answer (always the last entry).
class ContextAssembler final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    // `messages`: the conversation oldest first, its last element the message to answer.
    [[nodiscard]] QCoro::Task<Json> getContextMessages(Json chatRecord, Json messages);

    // The user's override of `key` with "{{original}}" expanded, else `builtIn`.
    [[nodiscard]] QString processPromptTemplate(const QString& key, const QString& builtIn) const;
    [[nodiscard]] QString getCharName(const std::optional<Json>& chatRecord = std::nullopt) const;
    [[nodiscard]] QString getUserName(const std::optional<Json>& chatRecord = std::nullopt) const;
    [[nodiscard]] QCoro::Task<QString> processPromptWithMomentItems(QString text, Json variables);
    [[nodiscard]] QCoro::Task<QStringList> getMomentItems(int count);
};

}  // namespace vorel
