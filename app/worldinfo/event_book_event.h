#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// How an event unlocks ("unlockType"); a missing value reads as "none".
enum class EventUnlockType { none, events, status, keywords };
// How an event completes ("completeType").
enum class EventCompleteType { none, status, prompt };

// One story event of an event book: a map with the keys "id", "number", "title", "desp",
// "processPrompt", "unlockType", "unlockCondition", "completeType", "compeletCondition" (spelt so in
// every file), "backgroundImage" and "knowledgeBook". Conditions are texts: compact JSON arrays of
// event ids or status conditions, or plain text, by their type.
class VOREL_EXPORT EventBookEvent final {
public:
    EventBookEvent() = delete;

    static constexpr const char* kCompleteCondition = "compeletCondition";

    // The eleven keys in the order the event dialog writes them.
    [[nodiscard]] static const QStringList& keys();
    [[nodiscard]] static const QStringList& unlockTypeValues();
    [[nodiscard]] static const QStringList& completeTypeValues();

    // The completion condition a new event starts with, in the active language.
    [[nodiscard]] static QString defaultCompleteCondition();

    // The event's "number"; a missing number, or one that is not an integer, counts as 0.
    [[nodiscard]] static qint64 numberOf(const Json& event);
    // The number proposed for a new event: the next multiple of ten above the largest number
    // (10 for an empty book or one whose numbers are all 0 or below).
    [[nodiscard]] static qint64 getNextEventNumber(const Json& events);
    // The first event, in list order, that has `number` and an id other than `excludedId`.
    [[nodiscard]] static std::optional<Json> checkNumberExists(const Json& events, qint64 number,
                                                               const std::optional<QString>& excludedId);

    // An event without "completeType" gets "prompt", and then, when its "compeletCondition" is
    // missing or "", the default condition (a null condition stays null). Events that have a
    // completion type are left alone. Answers whether the event changed.
    static bool applyCompletionDefaults(Json& event);
};

}  // namespace vorel
