#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_values.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vorel {

// What the completion judge asks of a model: one system message with `systemPrompt`, sent to
// `model` without streaming.
struct EventJudgeRequest {
    QString model;
    QString systemPrompt;
};
// Answers the reply text of one judge request; a failure is thrown.
using EventJudge = std::function<QCoro::Task<QString>(EventJudgeRequest)>;

// Moves a chat's progress through its event book. Stateless: every operation reads only its
// arguments, works on plain maps as they come from storage and hands back the updated chat record
// for the caller to store.
class VOREL_EXPORT EventChecker final {
public:
    EventChecker() = delete;

    struct UnlockResult {
        Json record;
        QStringList unlocked;  // newly unlocked event ids, in book order
    };
    struct ActivationResult {
        Json record;
        std::optional<QString> activated;
    };

    // Unlocks the events of the chat's book whose unlock condition now holds. `livePageData` maps a
    // LivePage slug to its fields, `messages` are the chat's messages oldest first, `notebookRows`
    // the chat's notebook rows of category "eventbook". Malformed books or events (an id or type
    // that is not text) throw; a condition that cannot be read only keeps its event locked.
    [[nodiscard]] static UnlockResult autoUnlockEventsSync(const Json& record, const Json& books,
                                                           const Json& livePageData, const Json& messages,
                                                           const Json& notebookRows);
    // Keeps one event active: a single active event stays; otherwise the unlocked, incomplete event
    // with the lowest number (missing = 0, book order among equals) becomes the only active one.
    [[nodiscard]] static ActivationResult autoActivateEventSync(const Json& record, const Json& books);

    // The status values conditions test: the last message's status bar fields, then
    // "livepage.<slug>.<field>", then "notebook.<key>"; a later source wins on the same key.
    [[nodiscard]] static TextMap statusValues(const Json& messages, const Json& livePageData, const Json& notebookRows);
    // Whether every condition of the array holds over `values`. `skipNonObjects` lets elements
    // that are not objects pass (completion); otherwise such an element throws (unlocking).
    [[nodiscard]] static bool conditionsHold(const Json& conditions, const TextMap& values, bool skipNonObjects);

    // Lets the model judge whether the event's "prompt" completion condition is met by the last 10
    // messages. Never fails: any error, or an answer that is not {"completion_status": true}, is false.
    [[nodiscard]] static QCoro::Task<bool> checkPromptTypeEventCompletion(Json record, QString condition, Json event,
                                                                          Json messages, EventJudge judge);

    // One line describing a condition of the given type, in the active language.
    [[nodiscard]] static QString getConditionText(const std::optional<QString>& condition, const QString& type,
                                                  const Json& events);
    [[nodiscard]] static QString getUnlockConditionText(const Json& event, const Json& events);
    [[nodiscard]] static QString getCompleteConditionText(const Json& event, const Json& events);
};

}  // namespace vorel
