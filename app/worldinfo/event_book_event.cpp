/*
 * Holds the fixed keys and values of a story event and the rules for its number and completion
 * type. Events are plain JSON, so numberOf reads an event without an integer number as 0, and both
 * the proposed next number and the duplicate check build on that. Only applyCompletionDefaults
 * changes the event it is given.
 */
#include "worldinfo/event_book_event.h"

#include "core/l10n.h"

namespace vorel {

const QStringList& EventBookEvent::keys() {
    static const QStringList k = {"id",
                                  "number",
                                  "title",
                                  "desp",
                                  "processPrompt",
                                  "unlockType",
                                  "unlockCondition",
                                  "completeType",
                                  kCompleteCondition,
                                  "backgroundImage",
                                  "knowledgeBook"};
    return k;
}

const QStringList& EventBookEvent::unlockTypeValues() {
    static const QStringList v = {"none", "events", "status", "keywords"};
    return v;
}

const QStringList& EventBookEvent::completeTypeValues() {
    static const QStringList v = {"none", "status", "prompt"};
    return v;
}

QString EventBookEvent::defaultCompleteCondition() {
    return pickText("同时满足以下两个条件 ① 历史对话已经覆盖了描述的主要剧情 ② 并且对话已推进至当前剧情的最后节点",
                    "Both of the following conditions must be met: ① The historical conversation has covered the "
                    "main plot of the description ② The conversation has progressed to the last node of the "
                    "current plot");
}

qint64 EventBookEvent::numberOf(const Json& event) {
    if (!event.is_object()) return 0;
    const auto it = event.find("number");
    return it != event.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

qint64 EventBookEvent::getNextEventNumber(const Json& events) {
    // Starting from 0 makes negative numbers count as 0. Integer division then drops the last
    // digit: 25 gives (2 + 1) * 10 = 30, and 30 itself gives 40, so the result is above the
    // largest number.
    qint64 largest = 0;
    if (events.is_array())
        for (const Json& e : events) largest = std::max(largest, numberOf(e));
    return (largest / 10 + 1) * 10;
}

std::optional<Json> EventBookEvent::checkNumberExists(const Json& events, qint64 number,
                                                      const std::optional<QString>& excludedId) {
    if (!events.is_array()) return std::nullopt;
    for (const Json& e : events) {
        // Events without a number count as 0 here too, so asking for 0 finds them.
        if (!e.is_object() || numberOf(e) != number) continue;
        const bool hasId = e.contains("id") && e["id"].is_string();
        // Skips the event being edited, which may keep its own number. An event without a text id
        // cannot be excluded.
        if (excludedId && hasId && toQ(e["id"].get<std::string>()) == *excludedId) continue;
        return e;
    }
    return std::nullopt;
}

bool EventBookEvent::applyCompletionDefaults(Json& event) {
    // Only the key's presence matters: a null "completeType" also leaves the event untouched.
    if (!event.is_object() || event.contains("completeType")) return false;
    event["completeType"] = "prompt";
    const auto it = event.find(kCompleteCondition);
    if (it == event.end() || (it->is_string() && it->get<std::string>().empty()))
        event[kCompleteCondition] = toStd(defaultCompleteCondition());
    return true;
}

}  // namespace vorel
