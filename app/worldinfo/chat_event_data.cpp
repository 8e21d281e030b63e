/*
 * Keeps one chat's event book progress as a working JSON map, with the selected book, two switches
 * and the book's events held beside it. load() must finish first, since a stored book id is
 * checked against the library it reads. The switch, selection and status methods take a snapshot,
 * change the working state, redraw through onChanged and then hand the snapshot to
 * storeOrRestore(), which saves or puts the snapshot back. The methods are coroutines that touch
 * members after waiting, so the object must outlive its running tasks.
 */
#include "worldinfo/chat_event_data.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/log.h"
#include "prompt/event_progress.h"
#include "prompt/json_text.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "worldinfo/event_book.h"
#include "worldinfo/event_data_store.h"

namespace vorel {

namespace {

void eventBookLog(const QString& line) { logLine(QStringLiteral("[EventBook] ") + line); }

}  // namespace

// A record that is not a JSON object is replaced by an empty one, so later key lookups on
// m_chatRecord are valid. Both stores are held by reference and must outlive this object.
ChatEventData::ChatEventData(EventBookStore& books, ChatStore& chats, Json chatRecord)
    : m_books(books), m_chats(chats),
      m_chatRecord(chatRecord.is_object() ? std::move(chatRecord) : Json::object()) {}

void ChatEventData::changed() {
    if (onChanged) onChanged();
}

// The library has to be in m_eventBooks before loadChatEventData() runs, because that method drops
// a selected id it cannot find there. The loading flag is cleared before it too, so the redraw it
// triggers already sees loading as finished.
QCoro::Task<void> ChatEventData::load() {
    m_isLoading = true;
    auto reading = m_books.getEventBooks();
    m_eventBooks = co_await std::move(reading);
    m_isLoading = false;
    loadChatEventData();
}

void ChatEventData::loadChatEventData() {
    if (!m_chatRecord.contains("eventData")) m_chatRecord["eventData"] = Json::object();
    const Json& stored = m_chatRecord["eventData"];
    // Works on a copy, so the migration and the id check below leave the record as it was until
    // saveEventData() writes the map back. A stored value that is not an object counts as empty.
    Json data = stored.is_object() ? stored : Json::object();
    // Older records keep one book's progress at the top level beside its book id.
    if (data.contains("events") && !data.contains("eventBooks") && data.contains("eventBookId") &&
        !data["eventBookId"].is_null()) {
        // For example, {"eventBookId": "b1", "events": {"e1": {}}} becomes {"eventBookId": "b1",
        // "eventBooks": {"b1": {"events": {"e1": {}}}}}.
        Json books = Json::object();
        books[toStd(jsonValueText(data["eventBookId"]))] = Json{{"events", data["events"]}};
        data["eventBooks"] = std::move(books);
        data.erase("events");
        eventBookLog(QStringLiteral("旧版事件数据已迁移"));
    }
    std::optional<QString> selected;
    if (data.contains("eventBookId") && !data["eventBookId"].is_null()) {
        const QString id = jsonValueText(data["eventBookId"]);
        if (EventBook::findById(m_eventBooks, id)) {
            selected = id;
        } else {
            // Only the selection is cleared; progress kept under "eventBooks" for the absent book
            // stays in the map.
            data["eventBookId"] = nullptr;
        }
    }
    m_eventData = std::move(data);
    // The switches mirror keys of the map, so code that changes one has to write both, as the
    // toggles do.
    m_isEnabled = EventProgress::isSet(m_eventData, "enabled");
    m_autoDetect = EventProgress::isSet(m_eventData, "autoDetect");
    m_selectedEventBookId = selected;
    // Comes last because it calls changed(): the listener then sees the map, switches and
    // selection already in agreement.
    loadSelectedEventBookEvents();
}

// Rebuilds the event list from the library for the current selection. With no selection, or a book
// that is not in the library, the list ends up empty; the listener is told in either case.
void ChatEventData::loadSelectedEventBookEvents() {
    m_events = Json::array();
    if (m_selectedEventBookId) {
        if (const auto book = EventBook::findById(m_eventBooks, *m_selectedEventBookId))
            m_events = EventBook::eventsOf(*book);
    }
    changed();
}

// Changes the selection and the map together, without redrawing or storing. An entry that already
// exists is kept, so returning to a book finds its earlier progress; only a new book starts with
// empty events.
void ChatEventData::selectWithEntry(const QString& bookId) {
    m_selectedEventBookId = bookId;
    m_eventData["eventBookId"] = toStd(bookId);
    if (!m_eventData.contains("eventBooks") || !m_eventData["eventBooks"].is_object())
        m_eventData["eventBooks"] = Json::object();
    if (!m_eventData["eventBooks"].contains(toStd(bookId)))
        m_eventData["eventBooks"][toStd(bookId)] = Json{{"events", Json::object()}};
}

QCoro::Task<void> ChatEventData::selectEventBook(std::optional<QString> bookId) {
    const std::optional<QString> previous = m_selectedEventBookId;
    // The snapshot has to be taken before the first change, or a failed store would put back the
    // changed state.
    Working before = working();
    if (bookId) {
        selectWithEntry(*bookId);
    } else {
        m_selectedEventBookId.reset();
        m_eventData["eventBookId"] = nullptr;
        if (!m_eventData.contains("eventBooks") || !m_eventData["eventBooks"].is_object())
            m_eventData["eventBooks"] = Json::object();
    }
    loadSelectedEventBookEvents();
    // Choosing the book that is already selected refreshes the event list but starts no store.
    if (bookId != previous) {
        auto storing = storeOrRestore(std::move(before));
        co_await std::move(storing);
    }
}

ChatEventData::Working ChatEventData::working() const {
    return Working{m_eventData, m_selectedEventBookId, m_isEnabled, m_autoDetect};
}

// Expects the change to be in the members already and `before` to hold the state ahead of it. A
// save that answers false and one that throws both lead to the same restore; the exception is held
// meanwhile and rethrown only once the old state is back and redrawn.
QCoro::Task<void> ChatEventData::storeOrRestore(Working before) {
    bool stored = false;
    std::exception_ptr failure;
    try {
        auto storing = saveEventData();
        stored = co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stored) co_return;
    // Nothing was stored, or the store failed: the page shows what the chat still has, not a
    // switch that did nothing. The failure still reaches the caller, who says why.
    m_eventData = std::move(before.eventData);
    m_selectedEventBookId = std::move(before.selected);
    m_isEnabled = before.enabled;
    m_autoDetect = before.autoDetect;
    loadSelectedEventBookEvents();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ChatEventData::toggleEventBookEnabled(bool value) {
    if (value && !m_selectedEventBookId && m_eventBooks.empty()) {
        // There is no book to play through: the switch stays off and says why.
        ToastUtils::showWarning(noEventBookText());
        // No member has changed, but the redraw lets the page's switch fall back to the stored
        // value.
        changed();
        co_return;
    }
    Working before = working();
    m_isEnabled = value;
    m_eventData["enabled"] = value;
    // Switching on with nothing selected picks the first book of the library, since
    // saveEventData() refuses to store without a selection. If that book has no usable id, nothing
    // gets selected, the save answers false and the switch goes back.
    if (value && !m_selectedEventBookId && !m_eventBooks.empty()) {
        const Json& first = m_eventBooks.front();
        if (first.is_object() && first.contains("id") && !first["id"].is_null())
            selectWithEntry(jsonValueText(first["id"]));
        // This call already ends in changed(), which is why only the other branch calls it
        // directly.
        loadSelectedEventBookEvents();
    } else {
        changed();
    }
    auto storing = storeOrRestore(std::move(before));
    co_await std::move(storing);
}

QCoro::Task<void> ChatEventData::toggleAutoDetect(bool value) {
    Working before = working();
    m_autoDetect = value;
    m_eventData["autoDetect"] = value;
    changed();
    auto storing = storeOrRestore(std::move(before));
    co_await std::move(storing);
}

QString ChatEventData::noEventBookText() {
    return pickText("没有可用的事件书，请先创建事件书", "No event book yet: create one first");
}

QCoro::Task<void> ChatEventData::updateEventStatus(QString eventId, QString statusKey, bool value) {
    if (!m_eventData.contains("eventBooks")) {
        m_eventData["eventBooks"] = Json::object();
        m_eventData.erase("events");
    }
    if (!m_selectedEventBookId) {
        eventBookLog(QStringLiteral("未选择事件书，无法更新状态"));
        co_return;
    }
    Working before = working();
    if (!m_eventData["eventBooks"].is_object()) m_eventData["eventBooks"] = Json::object();
    Json& entry = m_eventData["eventBooks"][toStd(*m_selectedEventBookId)];
    if (!entry.is_object()) entry = Json{{"events", Json::object()}};
    // The progress is edited as a separate copy and moved back into the entry once complete;
    // missing or malformed events start from an empty object.
    Json progress = entry.contains("events") && entry["events"].is_object() ? entry["events"] : Json::object();
    const std::string id = toStd(eventId);
    if (!progress.contains(id) || !progress[id].is_object()) progress[id] = Json::object();
    // With "a" active, setting "b" active turns a's flag off and then b's on. Setting the flag to
    // false leaves the other events alone.
    if (statusKey == QLatin1String(EventProgress::kActive) && value) {
        for (auto it = progress.begin(); it != progress.end(); ++it)
            if (it.key() != id && it->is_object()) (*it)[EventProgress::kActive] = false;
    }
    // Setting "is_complete" on an active event writes two flags: "is_active" becomes false here,
    // then "is_complete" becomes true below. Clearing "is_complete" does not make the event active
    // again.
    if (statusKey == QLatin1String(EventProgress::kComplete) && value) progress[id][EventProgress::kActive] = false;
    progress[id][toStd(statusKey)] = value;
    entry["events"] = std::move(progress);
    eventBookLog(QStringLiteral("事件状态已更新: ") + eventId + QLatin1Char(' ') + statusKey + QLatin1Char('=') +
                 (value ? QStringLiteral("true") : QStringLiteral("false")));
    changed();
    auto storing = storeOrRestore(std::move(before));
    co_await std::move(storing);
}

QCoro::Task<bool> ChatEventData::saveEventData() {
    const QString malformed = pickText("数据结构异常，保存失败", "The event data is not in a usable form; nothing was saved");
    // Both checks come before the record is touched, so an answer of false means that neither
    // m_chatRecord nor the store was changed.
    if (!m_selectedEventBookId || !m_eventData.contains("eventBooks")) {
        ToastUtils::showWarning(malformed);
        co_return false;
    }
    const QString chatId = jsonText(m_chatRecord, "id");
    // Without its chat's id the progress would be stored as a chat of its own.
    if (chatId.isEmpty()) {
        eventBookLog(QStringLiteral("聊天记录没有ID，无法保存事件数据"));
        ToastUtils::showWarning(malformed);
        co_return false;
    }
    m_chatRecord["eventData"] = m_eventData;
    auto storing = EventDataStore::replace(m_chats, chatId, m_eventData, m_chatRecord);
    co_await std::move(storing);
    ToastUtils::showInfo(pickText("事件书设置已保存", "Event book settings saved"));
    // An active id that the book does not have yields an empty object, so it has no title and
    // nothing is logged.
    if (const auto active = getActiveEvent(); active && active->contains("title"))
        eventBookLog(QStringLiteral("当前激活事件: ") + jsonText(*active, "title"));
    co_return true;
}

// Finds the active id in the selected book's progress, then looks the event up in m_events, so
// that list must belong to the current selection. Missing or malformed levels of the map count as
// no active event.
std::optional<Json> ChatEventData::getActiveEvent() const {
    if (!m_selectedEventBookId || !m_eventData.contains("eventBooks") || !m_eventData["eventBooks"].is_object())
        return std::nullopt;
    const Json& books = m_eventData["eventBooks"];
    const std::string bookId = toStd(*m_selectedEventBookId);
    if (!books.contains(bookId) || !books[bookId].is_object() || !books[bookId].contains("events") ||
        !books[bookId]["events"].is_object())
        return std::nullopt;
    std::optional<QString> activeId;
    const Json& progress = books[bookId]["events"];
    // The loop does not stop at the first hit: if stored data marks several events active, the
    // last one in iteration order wins.
    for (auto it = progress.begin(); it != progress.end(); ++it)
        if (EventProgress::isSet(*it, EventProgress::kActive)) activeId = toQ(it.key());
    if (!activeId) return std::nullopt;
    // Progress keys are strings, so the event's id is turned into text before the two are
    // compared.
    for (const Json& e : m_events)
        if (e.is_object() && e.contains("id") && jsonValueText(e["id"]) == *activeId) return e;
    // An empty object, unlike nullopt, says that an event is marked active but the book does not
    // contain it.
    return Json::object();
}

QCoro::Task<void> ChatEventData::resetEventBookStatus() {
    if (!m_selectedEventBookId) {
        ToastUtils::showWarning(pickText("未选择事件书", "No event book selected"));
        co_return;
    }
    // A selected id alone is not enough here: the book must also still be in the loaded library,
    // otherwise its progress is left untouched.
    if (!EventBook::findById(m_eventBooks, *m_selectedEventBookId)) {
        ToastUtils::showWarning(pickText("找不到选中的事件书", "The selected event book is not in the library"));
        co_return;
    }
    const std::string bookId = toStd(*m_selectedEventBookId);
    if (m_eventData.contains("eventBooks") && m_eventData["eventBooks"].is_object() &&
        m_eventData["eventBooks"].contains(bookId)) {
        Json& entry = m_eventData["eventBooks"][bookId];
        if (!entry.is_object()) entry = Json::object();
        // Only "events" is emptied; other keys of the entry and the other books' progress remain.
        // A book without an entry does not get one.
        entry["events"] = Json::object();
    }
    changed();
    // The store runs on while the reset is reported; its own toast follows when it has finished.
    auto storing = saveEventData();
    ToastUtils::showInfo(pickText("事件记录已重置", "The event progress was reset"));
    // Reloads the list and redraws before waiting for the store. The task is still awaited
    // afterwards, so an exception from the store reaches the caller.
    loadSelectedEventBookEvents();
    (void)co_await std::move(storing);
}

}  // namespace vorel
