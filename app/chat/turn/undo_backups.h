#pragma once

#include "chat/turn/turn_component.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vorel {

// Backups of the memory state taken before extraction, and undo of the last turn.
class UndoBackups final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    [[nodiscard]] QCoro::Task<void> createStateBackup(bool knowledgeText, bool knowledgeVectors, bool memory);
    void resetUndoBackupState();
    [[nodiscard]] QCoro::Task<void> confirmAndUndo(QString messageId);
};

}  // namespace vorel
