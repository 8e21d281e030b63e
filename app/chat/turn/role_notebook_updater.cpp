#include "chat/turn/role_notebook_updater.h"

// Placeholder bodies; the notebook update replaces them.
namespace vorel {
QCoro::Task<void> RoleNotebookUpdater::updateRoleInfoNotebook(QString) { co_return; }
}  // namespace vorel
