#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vorel {

// The regex rules of the chat's API configuration and role, merged when the page opens, applied
// to the context sent to the model and to the reply before it is stored.
class TurnRegexRules final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    [[nodiscard]] QCoro::Task<void> loadRegexConfig();
    // `type` "to_api" or "to_db" only names the step in the log.
    [[nodiscard]] QCoro::Task<Json> applyToMessages(Json messages, QString type, bool enableDepthFilter = false);
    [[nodiscard]] QCoro::Task<QString> applyToText(QString text, QString type);
};

}  // namespace vorel
