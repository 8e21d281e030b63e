#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace vorel {

class AIService;

// Writes facts about the characters from the recent dialogue into the chat's notebook: the model
// sees the stored "character" rows and answers with the rows to insert or replace. Before the first
// write of a turn the rows are kept in the session state, so an undo can put them back.
class RoleNotebookUpdater final : public TurnComponent {
public:
    using SummaryServiceFactory = std::function<std::shared_ptr<AIService>(const Json& apiConfig)>;

    RoleNotebookUpdater(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session);

    // Never throws: a failure ends the update with one thinking-log line.
    [[nodiscard]] QCoro::Task<void> updateRoleInfoNotebook(QString recentChatHistory);

    // The model of the chat's side requests: "summaryModel", else "chatModel", else gpt-4o-mini.
    [[nodiscard]] static QString summaryModelOf(const Json& apiConfig);

    // Builds the summary service when the session has none (the real factory unless a test sets one).
    SummaryServiceFactory summaryServiceFactory;

private:
    [[nodiscard]] QCoro::Task<void> update(QString recentChatHistory);
};

}  // namespace vorel
