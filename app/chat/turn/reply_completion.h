#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace vorel {

class AIService;

// Everything after a reply was stored, in a fixed order: backup and memory extraction, role
// notebook, draft, event completion, read-aloud, LivePage opening, automatic rewrite.
class ReplyCompletion final : public TurnComponent {
public:
    using SummaryServiceFactory = std::function<std::shared_ptr<AIService>(const Json& apiConfig)>;

    ReplyCompletion(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session);

    [[nodiscard]] QCoro::Task<void> handleResponseComplete();

    // Whether a reply with this many user turns in the chat extracts memories.
    [[nodiscard]] static bool extractionDue(int userTurns, int trigger, int minMessages);
    // How many of the shown messages the extraction reads.
    [[nodiscard]] static int extractionWindow(int trigger, int minMessages);
    // The window written as "User: …"/"Assistant: …" lines, thinking blocks removed.
    [[nodiscard]] static QString dialogueText(const Json& messages);

    // Builds the summary service each extraction uses (the real factory unless a test sets one).
    SummaryServiceFactory summaryServiceFactory;
    // The pause before the event check, so the reply settles on screen first.
    std::chrono::milliseconds eventCheckDelay{1000};

private:
    // Step 4; answers false when an undo stopped the turn.
    [[nodiscard]] QCoro::Task<bool> extractMemories();
    [[nodiscard]] QCoro::Task<bool> runExtraction();
    [[nodiscard]] QCoro::Task<void> readAloud();
    void launchLivePage();
    [[nodiscard]] bool lastIsAssistant() const;
};

}  // namespace vorel
