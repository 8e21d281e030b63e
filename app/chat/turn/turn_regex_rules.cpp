#include "chat/turn/turn_regex_rules.h"

// Placeholder bodies; the regex step replaces them.
namespace vorel {
QCoro::Task<void> TurnRegexRules::loadRegexConfig() { co_return; }
QCoro::Task<Json> TurnRegexRules::applyToMessages(Json messages, QString, bool) { co_return messages; }
QCoro::Task<QString> TurnRegexRules::applyToText(QString text, QString) { co_return text; }
}  // namespace vorel
