// The one-line descriptions of unlock and completion conditions shown beside each event.
#include "core/l10n.h"
#include "prompt/event_checker.h"
#include "prompt/json_text.h"
#include "prompt/status_condition.h"

namespace vorel {

namespace {

// Counted in UTF-16 code units. Longer keyword or prompt text is cut here with no mark to show the
// cut.
constexpr qsizetype kPreviewLength = 20;

// Only an absent condition falls back to "[]", so it counts as an empty list. Text that does not
// parse, or parses to something other than an array, gives nullopt, which lets callers tell
// "nothing chosen" from "unreadable".
std::optional<Json> parsedArray(const std::optional<QString>& condition) {
    auto parsed = parseJson(condition.value_or(QStringLiteral("[]")));
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return std::move(*parsed);
}

// Ids are compared in their text form, so a stored number 7 matches the string "7". The first
// event with that id wins: id 7 with number 3 and title "Storm" gives "#3 Storm".
QString eventItem(const Json& id, const Json& events) {
    const QString wanted = jsonValueText(id);
    if (events.is_array()) {
        for (const Json& e : events) {
            if (!e.is_object() || !e.contains("id") || jsonValueText(e["id"]) != wanted) continue;
            return QStringLiteral("#") + jsonValueText(e.contains("number") ? e["number"] : Json()) + QLatin1Char(' ') +
                   jsonValueText(e.contains("title") ? e["title"] : Json());
        }
    }
    return QStringLiteral("#? ") + pickText("未命名事件", "Unknown event");
}

QString eventsText(const std::optional<QString>& condition, const Json& events) {
    const auto ids = parsedArray(condition);
    if (!ids) return pickText("完成其他事件（解析错误）", "Complete other events parse error");
    if (ids->empty()) return pickText("没有可选择的其他事件", "No other events to select");
    // Only a lone id is looked up among the events. From two on, just the count is shown, without
    // checking that the ids exist.
    if (ids->size() == 1) return pickText("完成事件: ", "Complete event: ") + eventItem(ids->front(), events);
    const QString count = QString::number(ids->size());
    return pickText(QStringLiteral("完成多个事件: ") + count + QStringLiteral("个"),
                    QStringLiteral("Complete multiple events: ") + count + QStringLiteral(" events"));
}

QString statusText(const std::optional<QString>& condition) {
    const auto conditions = parsedArray(condition);
    if (!conditions) return pickText("状态条件解析错误", "Status condition parse error");
    if (conditions->empty()) return pickText("无状态条件", "No status condition");
    if (conditions->size() > 1) {
        const QString count = QString::number(conditions->size());
        return pickText(QStringLiteral("满足") + count + QStringLiteral("个状态条件"),
                        QStringLiteral("Status condition multiple: ") + count);
    }
    const Json& c = conditions->front();
    // Without this check a lone element such as 5 would have no members to find, and the line
    // would come out with a blank key and value.
    if (!c.is_object()) return pickText("状态条件解析错误", "Status condition parse error");
    const auto member = [&c](const char* key, const QString& fallback) {
        // The contains() test has to come first, because reading a missing key through a const
        // Json is undefined. A null member counts as missing.
        return c.contains(key) && !c[key].is_null() ? jsonValueText(c[key]) : fallback;
    };
    const QString key = member("key", QString());
    const QString op = member("op", QStringLiteral("eq"));
    // The two emptiness tests take no operand, so they return before "value" is read: key "hp"
    // with op "empty" gives "Key hp is empty".
    if (op == QLatin1String("empty"))
        return pickText(QStringLiteral("键") + key + QStringLiteral("为空"),
                        QStringLiteral("Key ") + key + QStringLiteral(" is empty"));
    if (op == QLatin1String("notempty"))
        return pickText(QStringLiteral("键") + key + QStringLiteral("不为空"),
                        QStringLiteral("Key ") + key + QStringLiteral(" is not empty"));
    return key + QLatin1Char(' ') + StatusCondition::opLabel(op) + QLatin1Char(' ') + member("value", QString());
}

}  // namespace

// The type decides how the condition is read: a JSON array for "events" and "status", plain text
// for "keywords" and "prompt", and not at all for "none".
QString EventChecker::getConditionText(const std::optional<QString>& condition, const QString& type,
                                       const Json& events) {
    if (type == QLatin1String("none")) return pickText("无需条件，可直接触发", "No condition direct trigger");
    if (type == QLatin1String("events")) return eventsText(condition, events);
    if (type == QLatin1String("status")) return statusText(condition);
    if (type == QLatin1String("keywords")) {
        if (!condition || condition->isEmpty()) return pickText("无关键词条件", "No keywords condition");
        return pickText("关键词匹配: ", "Keywords match: ") + condition->left(kPreviewLength);
    }
    if (type == QLatin1String("prompt")) {
        if (!condition || condition->isEmpty()) return pickText("无提示词条件", "No prompt condition");
        return pickText("提示词识别: ", "Prompt recognition: ") + condition->left(kPreviewLength);
    }
    return pickText("未知条件", "Unknown condition");
}

namespace {

// An array stored as real JSON becomes compact text here, which parsedArray can parse again, so it
// works as well as an array stored as a string. Null counts as no condition.
std::optional<QString> storedCondition(const Json& event, const char* key) {
    if (!event.is_object() || !event.contains(key) || event[key].is_null()) return std::nullopt;
    return jsonValueText(event[key]);
}

}  // namespace

QString EventChecker::getUnlockConditionText(const Json& event, const Json& events) {
    return getConditionText(storedCondition(event, "unlockCondition"),
                            jsonText(event, "unlockType", QStringLiteral("none")), events);
}

QString EventChecker::getCompleteConditionText(const Json& event, const Json& events) {
    const QString type = jsonText(event, "completeType", QStringLiteral("none"));
    // Must be caught before getConditionText, where "none" means that the event can be triggered
    // directly rather than completed by hand.
    if (type == QLatin1String("none")) return pickText("手动完成，由用户标记", "Manual complete");
    return getConditionText(storedCondition(event, "compeletCondition"), type, events);
}

}  // namespace vorel
