#include "chat/turn/undo_backups.h"

// Placeholder bodies; undo replaces them.
namespace vorel {
QCoro::Task<void> UndoBackups::createStateBackup(bool, bool, bool) { co_return; }
void UndoBackups::resetUndoBackupState() {}
QCoro::Task<void> UndoBackups::confirmAndUndo(QString) { co_return; }
}  // namespace vorel
