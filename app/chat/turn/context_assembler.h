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

    // The stored conversation (system messages left out, oldest first) as far as a context for
    // `current` (the message to answer, not stored yet) can use it: the newest messages up to the
    // history count, read a page at a time from the newest; fewer when the newest ones already
    // fill the character budget, more when the knowledge recall asks for further non-blank ones.
    // The budget only cuts short where nothing can change the lengths the context measures (no
    // regex rules, no persistent memory, whose lookup needs the ids of the whole count).
    [[nodiscard]] QCoro::Task<Json> loadConversation(Json current);

    // The user's override of `key` with "{{original}}" expanded, else `builtIn`.
    [[nodiscard]] QString processPromptTemplate(const QString& key, const QString& builtIn) const;
    [[nodiscard]] QString getCharName(const std::optional<Json>& chatRecord = std::nullopt) const;
    [[nodiscard]] QString getUserName(const std::optional<Json>& chatRecord = std::nullopt) const;
    // Replaces every "{{moment_items_N}}" by the N newest moments of the role as numbered lines,
    // then expands the text with `variables` (an object of texts) and the time.
    [[nodiscard]] QCoro::Task<QString> processPromptWithMomentItems(QString text, Json variables);
    // The `count` newest moments as prompt lines; empty without a moments source or on a failure.
    [[nodiscard]] QCoro::Task<QStringList> getMomentItems(int count);

    // Where the moments come from: a function giving the moments list loaded for the chat's
    // role (newest first), or nullopt when there is none. Unset, there are no moments.
    using MomentsSource = std::function<std::optional<Json>()>;
    void setMomentsSource(MomentsSource source) { m_momentsSource = std::move(source); }

private:
    struct Build;
    // The steps of getContextMessages, in the order they run.
    [[nodiscard]] QCoro::Task<void> filterHistory(Build& b);
    [[nodiscard]] QCoro::Task<void> filterCurrent(Build& b);
    void readChatSettings(Build& b) const;
    void addGlobalAndRelativePrompts(Build& b) const;
    void cutHistoryToCount(Build& b) const;
    [[nodiscard]] QCoro::Task<void> placeDepthPrompts(Build& b);
    void addRoleAndScenario(Build& b);
    [[nodiscard]] QCoro::Task<void> addNotebookRows(Build& b);
    [[nodiscard]] QCoro::Task<void> addLongTermMemory(Build& b);
    [[nodiscard]] QCoro::Task<void> addPersistentMemory(Build& b);
    void addTimeLine(Build& b) const;
    static void dropBlankEntries(Build& b);
    [[nodiscard]] QCoro::Task<void> recallKnowledge(Build& b);
    void fitHistoryToBudget(Build& b);
    [[nodiscard]] Json joinContext(Build& b) const;

    MomentsSource m_momentsSource;
};

}  // namespace vorel
