#pragma once

#include "chat/turn/turn_component.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vorel {

// Writes facts about the characters from the recent dialogue into the chat's notebook.
class RoleNotebookUpdater final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    [[nodiscard]] QCoro::Task<void> updateRoleInfoNotebook(QString recentChatHistory);
};

}  // namespace vorel
