#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vorel {

// Builds the context list of a model request: the system block, the history cut to the count and
// the character budget with depth-placed prompts, post-history instructions, knowledge recall and
// the message to answer (always the last entry).
class ContextAssembler final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    // `messages`: the conversation oldest first, its last element the message to answer. Throws
    // when the list is empty, a stored value has the wrong type or the notebook or memories cannot
    // be read; the persistent-memory search and the knowledge recall never fail it.
    [[nodiscard]] QCoro::Task<Json> getContextMessages(Json chatRecord, Json messages);

    // The user's override of `key` with "{{original}}" expanded, else `builtIn`.
    [[nodiscard]] QString processPromptTemplate(const QString& key, const QString& builtIn) const;
    [[nodiscard]] QString getCharName(const std::optional<Json>& chatRecord = std::nullopt) const;
    [[nodiscard]] QString getUserName(const std::optional<Json>& chatRecord = std::nullopt) const;
    // Replaces every "{{moment_items_N}}" by the N newest moments of the role as numbered lines,
    // then expands the text with `variables` (an object of texts) and the time.
    [[nodiscard]] QCoro::Task<QString> processPromptWithMomentItems(QString text, Json variables);
    // The `count` newest moments as prompt lines; empty without a moments source or on a failure.
    [[nodiscard]] QCoro::Task<QStringList> getMomentItems(int count);

    // Where the moments come from: a function giving the moments list the page has loaded for its
    // role (newest first), or nullopt when the page has none. Unset, there are no moments.
    using MomentsSource = std::function<std::optional<Json>()>;
    void setMomentsSource(MomentsSource source) { m_momentsSource = std::move(source); }

private:
    MomentsSource m_momentsSource;
};

}  // namespace vorel
