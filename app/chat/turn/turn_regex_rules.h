#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

namespace vorel {

struct RegexScript;

// The regex rules of the chat's API configuration and role, merged when the session starts, applied
// to the context sent to the model and to the reply before it is stored.
class TurnRegexRules final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    // Merges the rules of the open chat's API configuration (first) and role into the session state.
    // Either switch turns both lists on; one malformed rule or switch turns every rule off.
    [[nodiscard]] QCoro::Task<void> loadRegexConfig();

    // The "to_api" step: with rules on, a new list of new message maps in which every enabled
    // context rule has rewritten the "content" of the messages within its depth range (the last
    // message has depth 0). With rules off, or for anything but a list of maps, `messages` as is.
    // `type` and `enableDepthFilter` only name the step in the log.
    [[nodiscard]] QCoro::Task<Json> applyToMessages(Json messages, QString type, bool enableDepthFilter = false);
    // The "to_db" step over the finished reply: every enabled storage rule in order, depths ignored.
    [[nodiscard]] QCoro::Task<QString> applyToText(QString text, QString type);

    // Notebook look-ups of rules that use their replacement as a notebook key.
    // Loads the categories the enabled rules of one step ("to_api" or anything else) name.
    [[nodiscard]] QCoro::Task<void> ensureRegexNotebookCacheForType(QString type);
    // One category's key → value map, read once per session; concurrent callers share one read.
    [[nodiscard]] QCoro::Task<QMap<QString, QString>> getRegexNotebookCategory(QString category);
    [[nodiscard]] QCoro::Task<QMap<QString, QString>> loadRegexNotebookCategory(QString category);
    // The notebook value stored under `replacement` for the rule's category, else `replacement`.
    [[nodiscard]] QString resolveReplacementWithNotebook(const RegexScript& rule, const QString& replacement) const;

private:
    [[nodiscard]] QCoro::Task<Json> applyMessagesRegex(Json messages);
    [[nodiscard]] QCoro::Task<QString> applySingleTextRegex(QString text);
};

}  // namespace vorel
