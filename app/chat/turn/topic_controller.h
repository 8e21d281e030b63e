#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class AIService;
struct AIMessage;

// Topics: archive the conversation under a title, backtrack to a message, summarise into memory.
//
// Archiving is all or nothing for the conversation: the snapshot is written and read back before
// any message is removed, and when a step after the removal fails the removed messages are put
// back, so a failed archive leaves the chat as it was (the written snapshot stays).
class TopicController final : public TurnComponent {
public:
    TopicController(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session);

    [[nodiscard]] QCoro::Task<void> confirmAndStartNewTopic();
    [[nodiscard]] QCoro::Task<void> confirmAndStartBacktrack(QString messageId);
    [[nodiscard]] QCoro::Task<void> startNewTopic(std::optional<QString> messageId, std::optional<QString> title,
                                                  bool shouldClearIndex = false);
    // Asks through the session's host: nullopt when cancelled, else {"title": trimmed text or null,
    // "clearIndex": bool}.
    [[nodiscard]] QCoro::Task<std::optional<Json>> showTopicInputDialog(
        bool persistentMemoryOn, std::optional<QString> descriptionText,
        std::optional<QString> persistentMemorySubtitle);
    [[nodiscard]] QCoro::Task<void> showMemorySummaryDialog(Json messages);
    [[nodiscard]] QCoro::Task<void> summarizeAndAddToMemory(Json messages);

    // The character budget left for the history of a summary.
    [[nodiscard]] int summaryHistoryBudget() const;
    // "Name: text\n" lines of the newest messages that fit the budget, oldest first.
    [[nodiscard]] QString summaryHistoryText(const Json& messages, int budget) const;

    // The summary model service for the chat's API configuration.
    using ServiceFactory = std::function<std::shared_ptr<AIService>(const Json& apiConfig)>;
    ServiceFactory summaryServiceFactory;

private:
    [[nodiscard]] QCoro::Task<QString> generateTitle(Json all);
    [[nodiscard]] QCoro::Task<void> verifySnapshot(QString historyId, Json all);
    [[nodiscard]] QCoro::Task<void> clearArchived(std::optional<QString> messageId, bool shouldClearIndex, Json all);
    // The API configuration's system prompt as the first message, when it has one.
    void addApiSystemPrompt(QList<AIMessage>& messages) const;
    [[nodiscard]] QString summaryModel() const;
    [[nodiscard]] Json apiConfig() const;
};

}  // namespace vorel
