#include "chat/turn/context_assembler.h"

// Placeholder bodies; context assembly replaces them.
namespace vorel {
QCoro::Task<Json> ContextAssembler::getContextMessages(Json, Json messages) { co_return messages; }
QString ContextAssembler::processPromptTemplate(const QString&, const QString& builtIn) const { return builtIn; }
QString ContextAssembler::getCharName(const std::optional<Json>&) const { return QStringLiteral("Assistant"); }
QString ContextAssembler::getUserName(const std::optional<Json>&) const { return QStringLiteral("User"); }
QCoro::Task<QString> ContextAssembler::processPromptWithMomentItems(QString text, Json) { co_return text; }
QCoro::Task<QStringList> ContextAssembler::getMomentItems(int) { co_return QStringList{}; }
}  // namespace vorel
