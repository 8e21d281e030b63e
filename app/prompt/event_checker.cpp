/*
 * Decides which events of a chat's selected book unlock, which single one becomes active, and
 * whether a model judges an event complete. The unlock and activation passes find the book, copy
 * its progress map, change that copy and write it into a copy of the record, so the caller must
 * take over the returned record for anything to last. Activation chooses only among events already
 * unlocked in the record it gets, so it has to be given the unlock pass's result to see new
 * unlocks. The completion check asks the judge asynchronously and returns a verdict without
 * storing it.
 */
#include "prompt/event_checker.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/event_progress.h"
#include "prompt/json_text.h"
#include "prompt/markdown_utils.h"
#include "prompt/prompt_templates.h"
#include "prompt/status_bar_extractor.h"
#include "prompt/think_tag_filter.h"
#include "prompt/thinking_log.h"

#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>
#include <variant>

namespace vorel {

namespace {

// The chat's selected book when event processing is on and the book has events.
struct BookContext {
    QString bookId;
    // Points into the `books` argument of selectedBook, so it is valid only while that JSON lives
    // unchanged.
    const Json* events = nullptr;
};

std::optional<BookContext> selectedBook(const Json& record, const Json& books) {
    // Each lookup is preceded by a test for the key, because a const Json cannot gain a missing
    // one. Absent or mistyped settings mean there is nothing to process and are not an error.
    if (!record.is_object() || !record.contains("eventData")) return std::nullopt;
    const Json& data = record["eventData"];
    if (!data.is_object() || !EventProgress::isSet(data, "enabled")) return std::nullopt;
    if (!data.contains("eventBookId") || !data["eventBookId"].is_string()) return std::nullopt;
    const Json bookId = data["eventBookId"];
    if (!books.is_array()) return std::nullopt;
    for (const Json& book : books) {
        // The first book with the matching id settles the result. If it has no events, later books
        // with the same id are not tried.
        if (!book.is_object() || !book.contains("id") || book["id"] != bookId) continue;
        if (!book.contains("events") || book["events"].is_null()) return std::nullopt;
        const Json& events = book["events"];
        // Missing, null and empty events mean no work, but any other type throws, and both passes
        // let that exception reach their caller.
        if (!events.is_array()) throw std::runtime_error("event book events are not a list");
        if (events.empty()) return std::nullopt;
        return BookContext{toQ(bookId.get<std::string>()), &events};
    }
    return std::nullopt;
}

// A copy of eventData/eventBooks/<book>/events when every step exists and the last is a map.
Json progressOf(const Json& record, const QString& bookId) {
    // Relies on selectedBook having succeeded for this record, which guarantees that "eventData"
    // is a map.
    const Json& data = record["eventData"];
    const std::string id = toStd(bookId);
    if (data.contains("eventBooks") && data["eventBooks"].is_object() && data["eventBooks"].contains(id)) {
        const Json& entry = data["eventBooks"][id];
        if (entry.is_object() && entry.contains("events") && entry["events"].is_object()) return entry["events"];
    }
    // A chat that has no progress for this book yet starts from an empty map, so callers need no
    // separate case for it.
    return Json::object();
}

void writeProgress(Json& record, const QString& bookId, const Json& progress) {
    // Non-const lookups create missing keys, so the path is built on the way down. A step of the
    // wrong type is replaced by a map; other books and other keys of this book's entry are kept.
    Json& data = record["eventData"];
    if (!data.contains("eventBooks") || !data["eventBooks"].is_object()) data["eventBooks"] = Json::object();
    Json& entry = data["eventBooks"][toStd(bookId)];
    if (!entry.is_object()) entry = Json{{"events", Json::object()}};
    entry["events"] = progress;
}

std::string textId(const Json& event) {
    // Ids serve as keys of the progress map, so an event without a text id stops the whole pass
    // with an exception instead of being skipped.
    if (!event.is_object()) throw std::runtime_error("an event is not a map");
    if (!event.contains("id") || !event["id"].is_string()) throw std::runtime_error("an event id is not text");
    return event["id"].get<std::string>();
}

QString textField(const Json& event, const char* key, const char* fallback) {
    // The fallback covers only a missing or null field; an empty string is returned as it is.
    if (!event.contains(key) || event[key].is_null()) return QString::fromUtf8(fallback);
    if (!event[key].is_string()) throw std::runtime_error(std::string(key) + " is not text");
    return toQ(event[key].get<std::string>());
}

// A number as a comparison reads it: an integer when it is one (sign, decimal digits or 0x hex),
// else a floating-point number; nothing when it is neither.
using Number = std::variant<qint64, double>;

std::optional<Number> readNumber(const QString& raw) {
    const QString text = raw.trimmed();
    // Group 2 takes hex digits with their prefix and group 3 decimal ones, while the sign is
    // captured apart. "-0x10" gives the magnitude 16 and then -16.
    static const QRegularExpression integer(QStringLiteral("^([+-]?)(?:(0[xX][0-9a-fA-F]+)|([0-9]+))$"));
    const auto m = integer.match(text);
    if (m.hasMatch()) {
        bool ok = false;
        const qint64 magnitude =
            m.captured(2).isEmpty() ? m.captured(3).toLongLong(&ok, 10) : m.captured(2).mid(2).toLongLong(&ok, 16);
        // A magnitude too large for 64 bits falls through to the floating-point form. Twenty
        // decimal digits still become a double there, but an oversized hex number does not match
        // that pattern and yields nothing.
        if (ok) return m.captured(1) == QLatin1String("-") ? -magnitude : magnitude;
    }
    static const QRegularExpression real(QStringLiteral(R"(^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)"));
    if (!real.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

int compareNumbers(const Number& a, const Number& b) {
    // Two integers are compared without conversion, since doubles cannot tell neighbours above
    // 2^53 apart: 9007199254740993 and 9007199254740992 would come out equal.
    if (std::holds_alternative<qint64>(a) && std::holds_alternative<qint64>(b)) {
        const qint64 x = std::get<qint64>(a), y = std::get<qint64>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const auto real = [](const Number& n) {
        return std::holds_alternative<qint64>(n) ? double(std::get<qint64>(n)) : std::get<double>(n);
    };
    // Once either side is a floating-point number both are compared as doubles, so 80 and "80.0"
    // read as equal.
    const double x = real(a), y = real(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool conditionHolds(const Json& condition, const TextMap& values) {
    const QString key =
        condition.contains("key") && !condition["key"].is_null() ? jsonValueText(condition["key"]) : QString();
    // A condition without an operator tests for equality.
    const QString op =
        condition.contains("op") && !condition["op"].is_null() ? jsonValueText(condition["op"]) : QStringLiteral("eq");
    std::optional<QString> actual;
    // A text containing a bar splits into at least two parts, so index 1 exists. With more bars
    // only the second part counts: "HP|80|100" is compared as "80".
    if (const QString* found = values.find(key)) actual = *found;
    // "HP|80": a value with a label before the bar is compared by what follows it.
    if (actual && actual->contains(QLatin1Char('|'))) actual = actual->split(QLatin1Char('|')).at(1).trimmed();
    // An unknown key fails every operator but "empty", including "neq" and "notcontains". This
    // return also protects the dereferences below, because a missing value can then only reach the
    // "empty" test.
    if (!actual && op != QLatin1String("empty")) return false;
    const QString target = jsonValueText(condition.contains("value") ? condition["value"] : Json());
    // Equality compares text, not numbers, so "80" and "80.0" differ here although "gte" and "lte"
    // treat them as equal.
    if (op == QLatin1String("eq")) return *actual == target;
    if (op == QLatin1String("neq")) return *actual != target;
    if (op == QLatin1String("contains")) return actual->contains(target);
    if (op == QLatin1String("notcontains")) return !actual->contains(target);
    if (op == QLatin1String("empty")) return !actual || actual->isEmpty();
    if (op == QLatin1String("notempty")) return !actual->isEmpty();
    const bool numeric = op == QLatin1String("gt") || op == QLatin1String("lt") || op == QLatin1String("gte") ||
                         op == QLatin1String("lte");
    // An operator not known here makes the condition fail, so a misspelt one keeps an event
    // locked.
    if (!numeric) return false;
    const auto left = readNumber(*actual);
    const auto right = readNumber(target);
    // Both sides must be numbers as a whole. "80%" is not one, so any ordering test against it
    // fails.
    if (!left || !right) return false;
    const int c = compareNumbers(*left, *right);
    if (op == QLatin1String("gt")) return c > 0;
    if (op == QLatin1String("lt")) return c < 0;
    if (op == QLatin1String("gte")) return c >= 0;
    return c <= 0;
}

std::optional<Json> parseArray(const QString& text) {
    auto parsed = parseJson(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return std::move(*parsed);
}

QString conditionText(const Json& event, const char* key) {
    // Missing and null both read as empty text, while a value of another type throws. The same
    // reader serves unlock conditions and the content of a chat message.
    if (!event.contains(key) || event[key].is_null()) return {};
    if (!event[key].is_string()) throw std::runtime_error(std::string(key) + " is not text");
    return toQ(event[key].get<std::string>());
}

// What the unlock tests read of the chat, worked out once per check at its first use (a book of a
// thousand events would otherwise read the status values and the last message a thousand times).
// A value that cannot be read fails each test that asks for it, as it would have alone.
class UnlockInputs {
public:
    // The object keeps references, so the three inputs must outlive it. It is made for one unlock
    // pass, and later changes to the inputs would not show in values already read.
    UnlockInputs(const Json& messages, const Json& livePageData, const Json& notebookRows)
        : m_messages(messages), m_livePageData(livePageData), m_notebookRows(notebookRows) {}

    const TextMap& statusValues() {
        // A stored failure is thrown again without repeating the work, so each event that needs
        // the values fails in its own try block in unlockHolds and the pass goes on.
        if (m_statusFailure) std::rethrow_exception(m_statusFailure);
        if (!m_status) {
            try {
                m_status = EventChecker::statusValues(m_messages, m_livePageData, m_notebookRows);
            } catch (...) {
                m_statusFailure = std::current_exception();
                throw;
            }
        }
        return *m_status;
    }
    // The content of the last message (none without messages).
    const std::optional<QString>& lastContent() {
        if (m_contentFailure) std::rethrow_exception(m_contentFailure);
        // A separate flag is needed because an empty optional is a valid result, meaning that
        // there are no messages, and cannot also stand for "not read yet".
        if (!m_contentRead) {
            try {
                if (m_messages.is_array() && !m_messages.empty()) {
                    const Json& last = m_messages.back();
                    // A last message that is not a map counts as empty text, which no keyword can
                    // match.
                    m_content = last.is_object() ? conditionText(last, "content") : QString();
                }
                m_contentRead = true;
            } catch (...) {
                m_contentFailure = std::current_exception();
                throw;
            }
        }
        return m_content;
    }

private:
    const Json& m_messages;
    const Json& m_livePageData;
    const Json& m_notebookRows;
    std::optional<TextMap> m_status;
    std::exception_ptr m_statusFailure;
    bool m_contentRead = false;
    std::optional<QString> m_content;
    std::exception_ptr m_contentFailure;
};

bool unlockHolds(const Json& event, const QString& type, const Json& progress, UnlockInputs& inputs) {
    // Each type answers for itself, and a condition that cannot be read is logged and leaves just
    // this event locked. A type not listed here returns false at the end, so such an event is
    // never unlocked by this pass.
    if (type == QLatin1String("none")) return true;
    if (type == QLatin1String("events")) {
        try {
            const QString text = event.contains("unlockCondition") && !event["unlockCondition"].is_null()
                                     ? conditionText(event, "unlockCondition")
                                     : QStringLiteral("[]");
            const auto ids = parseArray(text);
            if (!ids) throw std::runtime_error("not a JSON array");
            // All listed events must be complete; being unlocked is not enough. An empty list,
            // which is also the default for a missing condition, holds at once.
            for (const Json& id : *ids) {
                const std::string key = toStd(jsonValueText(id));
                if (!progress.contains(key) || !EventProgress::isSet(progress[key], EventProgress::kComplete))
                    return false;
            }
            return true;
        } catch (const std::exception& e) {
            logLine(QStringLiteral("解析事件解锁条件失败: ") + QString::fromUtf8(e.what()));
            return false;
        }
    }
    if (type == QLatin1String("status")) {
        try {
            const TextMap& values = inputs.statusValues();
            // Without any status values the event stays locked, even when its condition list is
            // empty and would otherwise hold.
            if (values.isEmpty()) return false;
            const QString text = event.contains("unlockCondition") && !event["unlockCondition"].is_null()
                                     ? conditionText(event, "unlockCondition")
                                     : QStringLiteral("[]");
            const auto conditions = parseArray(text);
            if (!conditions) throw std::runtime_error("not a JSON array");
            // Passing false makes an entry that is not a map throw, which the handler below turns
            // into a locked event.
            return EventChecker::conditionsHold(*conditions, values, false);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("解析状态条件失败: ") + QString::fromUtf8(e.what()));
            return false;
        }
    }
    if (type == QLatin1String("keywords")) {
        try {
            const std::optional<QString>& content = inputs.lastContent();
            if (!content) return false;
            const QString keywords = conditionText(event, "unlockCondition");
            // The keywords are one phrase searched for as a whole with letter case respected, not
            // a list. Empty keywords are refused first because every text contains the empty
            // string.
            return !keywords.isEmpty() && content->contains(keywords);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("解析关键词解锁条件失败: ") + QString::fromUtf8(e.what()));
            return false;
        }
    }
    return false;
}

qint64 sortNumber(const Json& event) {
    // An event without a number sorts as 0, ahead of positive numbers. A fractional value such as
    // 1.5 throws, and that ends the activation pass.
    if (!event.contains("number") || event["number"].is_null()) return 0;
    if (!event["number"].is_number_integer()) throw std::runtime_error("an event number is not an integer");
    return event["number"].get<qint64>();
}

}  // namespace

TextMap EventChecker::statusValues(const Json& messages, const Json& livePageData, const Json& notebookRows) {
    TextMap values = StatusBarExtractor::extractFromMessages(messages);
    if (livePageData.is_object()) {
        // Each field becomes a flat key: a page "home" with the field "mood" is found as
        // "livepage.home.mood". Pages that are not maps are passed over.
        for (auto page = livePageData.begin(); page != livePageData.end(); ++page) {
            if (!page->is_object()) continue;
            for (auto field = page->begin(); field != page->end(); ++field)
                values.set(QStringLiteral("livepage.") + toQ(page.key()) + QLatin1Char('.') + toQ(field.key()),
                           jsonValueText(*field));
        }
    }
    if (notebookRows.is_array()) {
        for (const Json& row : notebookRows) {
            if (!row.is_object() || !row.contains("key") || !row.contains("value")) continue;
            // Notebook rows count only when key and value are both text; others are skipped
            // without an error. The key "gold" is looked up as "notebook.gold".
            if (!row["key"].is_string() || !row["value"].is_string()) continue;
            values.set(QStringLiteral("notebook.") + toQ(row["key"].get<std::string>()),
                       toQ(row["value"].get<std::string>()));
        }
    }
    return values;
}

bool EventChecker::conditionsHold(const Json& conditions, const TextMap& values, bool skipNonObjects) {
    // Conditions are joined by "and", and the first that fails ends the test, so a malformed entry
    // after it is not noticed. An empty list holds.
    for (const Json& condition : conditions) {
        if (!condition.is_object()) {
            if (skipNonObjects) continue;
            throw std::runtime_error("a status condition is not a map");
        }
        if (!conditionHolds(condition, values)) return false;
    }
    return true;
}

EventChecker::UnlockResult EventChecker::autoUnlockEventsSync(const Json& record, const Json& books,
                                                              const Json& livePageData, const Json& messages,
                                                              const Json& notebookRows) {
    // The result starts as a copy of the record and is returned as it is when no book applies or
    // nothing unlocks.
    UnlockResult result{record, {}};
    const auto book = selectedBook(record, books);
    if (!book) return result;
    Json progress = progressOf(record, book->bookId);
    UnlockInputs inputs(messages, livePageData, notebookRows);
    for (const Json& event : *book->events) {
        // Id and type are read outside unlockHolds, so a malformed one throws out of the pass, and
        // unlocks already collected in it are lost with the result.
        const std::string id = textId(event);
        const QString type = textField(event, "unlockType", "none");
        // An unlocked event is never tested again.
        if (progress.contains(id) && EventProgress::isSet(progress[id], EventProgress::kUnlocked)) continue;
        if (!unlockHolds(event, type, progress, inputs)) continue;
        // An entry of another type is replaced by an empty map so that the flag can be set; an
        // existing map keeps its other flags.
        if (!progress.contains(id) || !progress[id].is_object()) progress[id] = Json::object();
        progress[id][EventProgress::kUnlocked] = true;
        result.unlocked << toQ(id);
    }
    if (!result.unlocked.isEmpty()) writeProgress(result.record, book->bookId, progress);
    return result;
}

EventChecker::ActivationResult EventChecker::autoActivateEventSync(const Json& record, const Json& books) {
    ActivationResult result{record, std::nullopt};
    const auto book = selectedBook(record, books);
    if (!book) return result;
    Json progress = progressOf(record, book->bookId);
    QStringList active;
    for (auto it = progress.begin(); it != progress.end(); ++it)
        if (EventProgress::isSet(*it, EventProgress::kActive)) active << toQ(it.key());
    // Exactly one active event is left in place and reported, with the record unchanged. None or
    // several lead to a new choice below.
    if (active.size() == 1) {
        result.activated = active.first();
        return result;
    }
    struct Candidate {
        std::string id;
        qint64 number;
    };
    std::vector<Candidate> candidates;
    for (const Json& event : *book->events) {
        const std::string id = textId(event);
        // Progress alone is not enough and neither is the book: a candidate must appear in both,
        // be unlocked and not yet complete.
        if (!progress.contains(id)) continue;
        const Json& entry = progress[id];
        if (!EventProgress::isSet(entry, EventProgress::kUnlocked) ||
            EventProgress::isSet(entry, EventProgress::kComplete))
            continue;
        candidates.push_back({id, sortNumber(event)});
    }
    // With no candidate the record stays as it was, even if several events are marked active.
    if (candidates.empty()) return result;
    // The lowest number wins, and the stable sort keeps book order among equals: numbers 3, 1, 1
    // choose the second event.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.number < b.number; });
    const std::string chosen = candidates.front().id;
    // Setting the flag on each map entry, true for the chosen one and false for the rest, leaves
    // one active event where there were several.
    for (auto it = progress.begin(); it != progress.end(); ++it)
        if (it->is_object()) (*it)[EventProgress::kActive] = it.key() == chosen;
    progress[chosen][EventProgress::kActive] = true;
    progress[chosen][EventProgress::kUnlocked] = true;
    writeProgress(result.record, book->bookId, progress);
    result.activated = toQ(chosen);
    return result;
}

// All arguments are taken by value because the coroutine suspends while the model answers, and
// references to the caller's objects could dangle by then. Standard exceptions, including those
// from the judge, are logged and give false.
QCoro::Task<bool> EventChecker::checkPromptTypeEventCompletion(Json record, QString condition, Json event,
                                                               Json messages, EventJudge judge) {
    try {
        if (!messages.is_array() || messages.empty()) co_return false;
        if (!record.is_object() || !record.contains("api") || !record["api"].is_object()) co_return false;
        if (!judge) throw std::runtime_error("no model to ask");
        const auto nameOf = [&record](const char* key, const char* fallback) {
            if (record.contains(key) && record[key].is_object() && record[key].contains("name") &&
                !record[key]["name"].is_null())
                return jsonValueText(record[key]["name"]);
            return QString::fromUtf8(fallback);
        };
        const QString roleName = nameOf("role", "助手");
        const QString userName = nameOf("mask", "用户");
        // The character's name goes in first, so a "{{user}}" inside that name is replaced as
        // well.
        condition.replace(QLatin1String("{{char}}"), roleName).replace(QLatin1String("{{user}}"), userName);

        QStringList history;
        // Only the last ten messages are sent: with 13 of them the loop starts at index 3.
        const size_t first = messages.size() > 10 ? messages.size() - 10 : 0;
        for (size_t i = first; i < messages.size(); ++i) {
            const Json& m = messages[i];
            // Any role other than "user" is shown under the character's name.
            const QString speaker = jsonText(m, "role") == QLatin1String("user") ? userName : roleName;
            history << speaker + QStringLiteral(": ") + jsonText(m, "content");
        }
        const QString title = jsonText(event, "title", pickText("未命名事件", "Unknown event"));
        const QString desp = jsonText(event, "desp");

        const Json& api = record["api"];
        // The summary model is preferred, then the chat model, then a fixed default, so the
        // request always names a model.
        QString model = jsonText(api, "summaryModel");
        if (model.isEmpty()) model = jsonText(api, "chatModel");
        if (model.isEmpty()) model = QStringLiteral("gpt-4o-mini");

        TextMap values;
        values.set(QStringLiteral("event_title"), title);
        values.set(QStringLiteral("event_desp"), desp);
        values.set(QStringLiteral("complete_condition"), condition);
        values.set(QStringLiteral("chat_history"), history.join(QStringLiteral("\n\n")));
        const QString prompt = PromptTemplates::evalWithTime(
            PromptTemplates::builtIn(PromptKey::eventCompletePrompt, PromptTemplates::currentLanguage()), values);

        auto call = judge(EventJudgeRequest{model, prompt});
        const QString reply = co_await std::move(call);

        // Thinking and code fences around the answer are removed before parsing, since either
        // would make it invalid JSON.
        const auto answer = parseJson(MarkdownUtils::cleanCodeBlocks(ThinkTagFilter::filter(reply)));
        if (!answer) {
            logLine(QStringLiteral("解析AI响应JSON失败: ") + reply.left(200));
            co_return false;
        }
        if (!answer->is_object() || !answer->contains("completion_status")) co_return false;
        const Json& status = (*answer)["completion_status"];
        // Only the JSON value true counts; the text "true" or the number 1 means not complete.
        const bool complete = status.is_boolean() && status.get<bool>();
        QString reasoning;
        if (answer->contains("reasoning") && !(*answer)["reasoning"].is_null()) {
            // The reasoning is only logged, yet one of the wrong type throws and turns even a
            // positive verdict into false. A missing or null one is accepted as empty.
            if (!(*answer)["reasoning"].is_string()) throw std::runtime_error("reasoning is not text");
            reasoning = toQ((*answer)["reasoning"].get<std::string>());
        }
        const QString flag = complete ? QStringLiteral("true") : QStringLiteral("false");
        ThinkingLog::log(pickText(QStringLiteral("事件") + title + QStringLiteral("完成状态: ") + flag +
                                      QStringLiteral(", 原因: ") + reasoning,
                                  QStringLiteral("Event ") + title + QStringLiteral(" completed status: ") + flag +
                                      QStringLiteral(", reasoning: ") + reasoning));
        co_return complete;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("检测事件完成状态失败: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

}  // namespace vorel
