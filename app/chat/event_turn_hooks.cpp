/*
 * Advances the event progress kept in a chat record's "eventData" at two points of a turn, and
 * caches the book entry of the active event for the screen. Before a send, the stored record is
 * read, events are unlocked and then one may be activated, and the result is written back only if
 * something changed. After a reply, the active event is tested by status and then by prompt, with
 * the second test working on the record the first one produced. Both paths share a flag that makes
 * a check give up while another is running. The flag, the seams and the cache live in a shared
 * State, so a suspended coroutine can still reach them.
 */
#include "chat/event_turn_hooks.h"

#include "chat/continue_marker.h"
#include "core/async.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/event_progress.h"
#include "prompt/json_text.h"
#include "prompt/status_bar_extractor.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "worldinfo/event_book.h"
#include "worldinfo/event_data_store.h"

namespace vorel {

// Held by shared_ptr so that a check suspended in a store call keeps the flag and the cache alive.
// loadActiveEvent() holds it only weakly, so a background load does not prolong a finished
// session.
struct EventTurnHooks::State {
    Seams seams;
    bool isCheckingEventCompletion = false;
    std::optional<Json> activeEvent;

    void showInfo(const QString& text) const {
        if (seams.showInfo) seams.showInfo(text);
    }
    bool isShown() const { return !seams.isShown || seams.isShown(); }
    // The cache is replaced before the callback runs, so a screen that redraws from
    // activeEventChanged already finds the new event through getActiveEvent().
    void setActiveEvent(Json event) {
        activeEvent = std::move(event);
        if (seams.activeEventChanged) seams.activeEventChanged();
    }
};

namespace {

// Clears the shared "an event check runs" flag however the check ends.
class CheckingFlag {
public:
    // Sets the flag without testing it, so the caller must have seen it false first. The
    // referenced bool must outlive this object, which is why the callers declare their State
    // pointer before it.
    explicit CheckingFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CheckingFlag() { m_flag = false; }
    CheckingFlag(const CheckingFlag&) = delete;
    CheckingFlag& operator=(const CheckingFlag&) = delete;

private:
    bool& m_flag;
};

// A copy of the progress taken out of the record, so it can be changed without touching the
// record. An empty eventId means that the book has progress but no active event.
struct ActiveProgress {
    QString bookId;
    Json progress;  // event id → progress map
    QString eventId;
};

// The selected book's progress and its active event id (the last active entry in map order).
std::optional<ActiveProgress> activeProgress(const Json& record) {
    // Each level is checked for presence and type before it is indexed, because the record is
    // const and a const lookup of a missing key is not allowed. Any gap, or event progress being
    // switched off, ends in nullopt.
    if (!record.is_object() || !record.contains("eventData")) return std::nullopt;
    const Json& data = record["eventData"];
    if (!data.is_object() || !EventProgress::isSet(data, "enabled")) return std::nullopt;
    if (!data.contains("eventBookId") || !data["eventBookId"].is_string()) return std::nullopt;
    const std::string bookId = data["eventBookId"].get<std::string>();
    if (!data.contains("eventBooks") || !data["eventBooks"].is_object() || !data["eventBooks"].contains(bookId))
        return std::nullopt;
    const Json& entry = data["eventBooks"][bookId];
    if (!entry.is_object() || !entry.contains("events") || !entry["events"].is_object()) return std::nullopt;
    ActiveProgress out{toQ(bookId), Json::object(), {}};
    for (auto it = entry["events"].begin(); it != entry["events"].end(); ++it) {
        // An entry that is not an object becomes an empty one, so callers can set members on it.
        // With e1 and e2 both marked active, eventId ends up as e2.
        out.progress[it.key()] = it->is_object() ? *it : Json::object();
        if (EventProgress::isSet(*it, EventProgress::kActive)) out.eventId = toQ(it.key());
    }
    return out;
}

}  // namespace

EventTurnHooks::EventTurnHooks(ChatStore& chats, EventBookStore& books, Seams seams)
    : m_chats(chats), m_books(books), m_state(std::make_shared<State>()) {
    m_state->seams = std::move(seams);
}

bool EventTurnHooks::isCheckingEventCompletion() const { return m_state->isCheckingEventCompletion; }

QCoro::Task<std::optional<Json>> EventTurnHooks::checkAndUpdateEvents(QString chatId, Json messages) {
    const auto state = m_state;
    // There is no suspension between this test and setting the flag, so two checks on the same
    // thread cannot both pass. The one that comes second gives up; it does not wait.
    if (state->isCheckingEventCompletion) co_return std::nullopt;
    CheckingFlag checking(state->isCheckingEventCompletion);
    try {
        // The record's settings and progress only: the messages the check reads come with the call.
        auto reading = m_chats.getChatRecord(chatId, false);
        const Json record = co_await std::move(reading);
        auto listing = m_books.getEventBooks();
        const Json books = co_await std::move(listing);
        const Json livePages = state->seams.livePageData ? state->seams.livePageData(messages) : Json::object();
        Json rows = Json::array();
        if (state->seams.notebookRows) {
            auto querying = state->seams.notebookRows(chatId);
            rows = co_await std::move(querying);
        }

        const auto unlocked = EventChecker::autoUnlockEventsSync(record, books, livePages, messages, rows);
        // Activation works on the record that unlocking returned, so an event unlocked in this
        // pass is already unlocked when the active one is chosen.
        const auto activated = EventChecker::autoActivateEventSync(unlocked.record, books);
        // With nothing unlocked and nothing activated the store is not written, and nullopt tells
        // the caller to keep its record.
        if (unlocked.unlocked.isEmpty() && !activated.activated) co_return std::nullopt;

        auto storing = EventDataStore::replace(m_chats, chatId, activated.record["eventData"], activated.record);
        const Json saved = co_await std::move(storing);

        const auto book = EventBook::findById(books, jsonText(saved["eventData"], "eventBookId"));
        // One notice for every event this check unlocked: a notice replaces the one before it, so
        // one each would leave only the last in view (and build the others for nothing).
        QStringList titles;
        for (const QString& id : unlocked.unlocked) {
            const auto event = book ? EventBook::findEvent(*book, id) : std::nullopt;
            // An event without an unlockType counts as "none" and is left out of the notice,
            // though its progress has been stored like the others.
            if (!event || jsonText(*event, "unlockType", QStringLiteral("none")) == QLatin1String("none")) continue;
            titles << QStringLiteral("【") + jsonText(*event, "title") + QStringLiteral("】");
        }
        // One text in both languages.
        if (!titles.isEmpty())
            state->showInfo(QStringLiteral("事件") + titles.join(QStringLiteral("、")) + QStringLiteral("已解锁！"));
        if (activated.activated) {
            const auto event = book ? EventBook::findEvent(*book, *activated.activated) : std::nullopt;
            // The cache is filled from the book list read above, which spares getActiveEvent() a
            // load for this event.
            if (event && state->isShown()) state->setActiveEvent(*event);
        }
        co_return saved;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("检查事件状态失败: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> EventTurnHooks::checkEventComplete(QString type, Json chatRecord, Json messages,
                                                                    EventJudge judge) {
    const auto state = m_state;
    try {
        // One arm of the conditional is a temporary, so data is bound to a copy that lives as long
        // as the reference. The writes to chatRecord further down do not change it.
        const Json& data =
            chatRecord.is_object() && chatRecord.contains("eventData") ? chatRecord["eventData"] : Json();
        if (!data.is_object() || !EventProgress::isSet(data, "enabled")) co_return std::nullopt;
        // Model judgements cost a call per reply: only with automatic detection on.
        if (type == QLatin1String("prompt") && !EventProgress::isSet(data, "autoDetect")) co_return std::nullopt;
        if (!data.contains("eventBookId") || !data["eventBookId"].is_string()) co_return std::nullopt;
        auto listing = m_books.getEventBooks();
        const Json books = co_await std::move(listing);
        const auto book = EventBook::findById(books, toQ(data["eventBookId"].get<std::string>()));
        if (!book) co_return std::nullopt;
        auto active = activeProgress(chatRecord);
        if (!active || active->eventId.isEmpty()) co_return std::nullopt;
        const auto event = EventBook::findEvent(*book, active->eventId);
        if (!event) co_return std::nullopt;
        // The event's own completeType, "prompt" when absent, must match the type asked for. An
        // event is therefore tested by just one of the two calls in checkAfterReply().
        if (jsonText(*event, "completeType", QStringLiteral("prompt")) != type) co_return std::nullopt;
        const QString condition = jsonText(*event, "compeletCondition");
        if (condition.isEmpty()) co_return std::nullopt;

        bool complete = false;
        if (type == QLatin1String("status")) {
            const TextMap values = StatusBarExtractor::extractFromMessages(withoutContinueMessages(messages));
            // Without any status values there is nothing to compare, so the event stays active and
            // the condition is not even parsed.
            if (values.isEmpty()) co_return std::nullopt;
            const auto conditions = parseJson(condition);
            if (!conditions || !conditions->is_array()) {
                logLine(QStringLiteral("解析status完成条件失败: ") + condition.left(200));
                co_return std::nullopt;
            }
            complete = EventChecker::conditionsHold(*conditions, values, true);
        } else if (type == QLatin1String("prompt")) {
            if (judge) {
                // The model is asked about a copy that carries the messages of this call, so they
                // do not slip into the record that is stored and returned.
                Json asked = chatRecord;
                asked["messages"] = messages;
                auto judging = EventChecker::checkPromptTypeEventCompletion(asked, condition, *event, messages, judge);
                complete = co_await std::move(judging);
            } else {
                // No model to ask: the condition met word for word by the last message counts.
                complete = messages.is_array() && !messages.empty() &&
                           jsonText(messages.back(), "content").contains(condition);
            }
        }
        if (!complete) co_return std::nullopt;

        const std::string eventId = toStd(active->eventId);
        Json progress = active->progress;
        // Both marks change together, so a completed event is no longer found by activeProgress().
        progress[eventId][EventProgress::kComplete] = true;
        progress[eventId][EventProgress::kActive] = false;
        const std::string bookId = toStd(active->bookId);
        chatRecord["eventData"]["eventBooks"][bookId]["events"] = progress;
        auto storing = EventDataStore::update(
            m_chats, jsonText(chatRecord, "id"),
            [bookId, progress](Json& stored) {
                if (!stored.contains("eventBooks") || !stored["eventBooks"].is_object())
                    stored["eventBooks"] = Json::object();
                Json& entry = stored["eventBooks"][bookId];
                if (!entry.is_object()) entry = Json::object();
                entry["events"] = progress;
            },
            chatRecord);
        const Json saved = co_await std::move(storing);
        // The caller gets the event data as it was stored, which may hold more than the progress
        // written here.
        chatRecord["eventData"] = saved["eventData"];
        const QString title = jsonText(*event, "title");
        if (state->isShown())
            state->showInfo(pickText(QStringLiteral("事件【") + title + QStringLiteral("】已完成！"),
                                     QStringLiteral("Event [") + title + QStringLiteral("] completed!")));
        co_return chatRecord;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("检查") + type + QStringLiteral("事件完成条件失败: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> EventTurnHooks::checkAfterReply(Json chatRecord, Json messages, EventJudge judge) {
    const auto state = m_state;
    // The flag is taken here for both tests. checkEventComplete() neither reads nor sets it,
    // otherwise the calls below would block themselves.
    if (state->isCheckingEventCompletion) co_return std::nullopt;
    CheckingFlag checking(state->isCheckingEventCompletion);
    std::optional<Json> changed;
    try {
        auto byStatus = checkEventComplete(QStringLiteral("status"), chatRecord, messages, judge);
        if (auto record = co_await std::move(byStatus)) {
            // The prompt test must see the completion just stored. With the old record it would
            // find the same event still active.
            chatRecord = *record;
            changed = std::move(record);
        }
        auto byPrompt = checkEventComplete(QStringLiteral("prompt"), chatRecord, messages, judge);
        if (auto record = co_await std::move(byPrompt)) changed = std::move(record);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("检查事件完成条件失败: ") + QString::fromUtf8(e.what()));
    }
    co_return changed;
}

std::optional<Json> EventTurnHooks::getActiveEvent(const Json& chatRecord) {
    const auto active = activeProgress(chatRecord);
    if (!active || active->eventId.isEmpty()) return std::nullopt;
    const auto& cached = m_state->activeEvent;
    // The cache is matched by event id, so an entry left from an earlier event is ignored without
    // having to be cleared.
    if (cached && jsonText(*cached, "id") == active->eventId) return cached;
    // The caller does not wait. When the load succeeds, setActiveEvent() fires activeEventChanged
    // and a later call finds the event in the cache.
    fireAndForget(loadActiveEvent(&m_books, m_state, active->bookId, active->eventId));
    return std::nullopt;
}

QCoro::Task<void> EventTurnHooks::loadActiveEvent(QPointer<EventBookStore> books, std::weak_ptr<State> weak,
                                                  QString bookId, QString eventId) {
    try {
        // The QPointer turns null when the store is destroyed, so a load that starts after that
        // ends here.
        if (!books) co_return;
        auto listing = books->getEventBooks();
        const Json books = co_await std::move(listing);
        // Locked only after the wait: if the session ended meanwhile, the result is dropped.
        const auto state = weak.lock();
        if (!state) co_return;
        const auto book = EventBook::findById(books, bookId);
        const auto event = book ? EventBook::findEvent(*book, eventId) : std::nullopt;
        if (event && state->isShown()) state->setActiveEvent(*event);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("异步加载事件时出错: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace vorel
