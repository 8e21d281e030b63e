#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace vorel {

class AIService;

// Two suggested replies for the user, generated from the conversation. The row above the input
// box shows the two slots while `showSuggestions` is set; an empty slot is still loading.
class SuggestedReplies final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    // Never fails: every failure hides the row again with a toast; nothing is stored.
    [[nodiscard]] QCoro::Task<void> generateSuggestedReplies();

    // The non-blank lines of an answer (thinking removed, lines kept as they are).
    [[nodiscard]] static QStringList suggestionLines(const QString& answer);
    // "Name: text\n" for each of the last six visible messages.
    [[nodiscard]] QString historyText(const Json& visibleMessages) const;

private:
    // Fills the two slots from the answer's first lines; a slot without a line stays as it is.
    void fillSlots(const QString& answer);
    void hideRow();
    [[nodiscard]] std::shared_ptr<AIService> chatService();
};

}  // namespace vorel
