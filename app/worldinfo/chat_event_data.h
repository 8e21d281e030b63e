#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class ChatStore;
class EventBookStore;

// A chat's progress through its event books as the per-chat event page edits it: the working
// "eventData" map ({"enabled", "autoDetect", "eventBookId", "eventBooks": book id → {"events":
// event id → {"is_unlocked", "is_active", "is_complete"}}}, other keys carried along), the library
// and the selected book's events. Every change is stored at once; callers need not wait for it. A
// change that could not be stored is taken back, so the switches show what the chat has.
class VOREL_EXPORT ChatEventData final {
public:
    // The library comes from `books`; the progress is stored into the chat's record in `chats`,
    // whose notices the chat lists follow.
    ChatEventData(EventBookStore& books, ChatStore& chats, Json chatRecord);

    [[nodiscard]] const Json& chatRecord() const { return m_chatRecord; }
    [[nodiscard]] const Json& eventBooks() const { return m_eventBooks; }
    [[nodiscard]] const std::optional<QString>& selectedEventBookId() const { return m_selectedEventBookId; }
    [[nodiscard]] bool isEnabled() const { return m_isEnabled; }
    [[nodiscard]] bool autoDetect() const { return m_autoDetect; }
    [[nodiscard]] const Json& events() const { return m_events; }
    [[nodiscard]] const Json& eventData() const { return m_eventData; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }

    // Called after every change of the state above (the page redraws).
    std::function<void()> onChanged;

    // Reads the library, then the chat's progress out of the record.
    [[nodiscard]] QCoro::Task<void> load();
    // Fills the working map and the switches from the record: a legacy top-level "events" moves
    // under its book, a book id the library does not have is cleared. Stores nothing.
    void loadChatEventData();
    void loadSelectedEventBookEvents();

    [[nodiscard]] QCoro::Task<void> selectEventBook(std::optional<QString> bookId);
    [[nodiscard]] QCoro::Task<void> toggleEventBookEnabled(bool value);
    [[nodiscard]] QCoro::Task<void> toggleAutoDetect(bool value);
    // Sets one flag ("is_unlocked", "is_active" or "is_complete") of one event of the selected
    // book: one active event per book, and completing an event ends its being active.
    [[nodiscard]] QCoro::Task<void> updateEventStatus(QString eventId, QString statusKey, bool value);
    // Stores the working map into the chat's latest stored record; a failed store throws. Answers
    // false, after a warning, when there is nothing it could store (no book chosen, no chat id).
    [[nodiscard]] QCoro::Task<bool> saveEventData();
    // What a chat without any event book in the library is told when it switches event books on.
    [[nodiscard]] static QString noEventBookText();
    // The selected book's active event ({} when the book has no such event), or nullopt.
    [[nodiscard]] std::optional<Json> getActiveEvent() const;
    // Empties the selected book's progress only.
    [[nodiscard]] QCoro::Task<void> resetEventBookStatus();

private:
    // The page's working state, to put back when a change could not be stored.
    struct Working {
        Json eventData;
        std::optional<QString> selected;
        bool enabled = false;
        bool autoDetect = false;
    };
    [[nodiscard]] Working working() const;
    // Stores the working state; when nothing could be stored, the state before the change returns.
    [[nodiscard]] QCoro::Task<void> storeOrRestore(Working before);
    void changed();
    void selectWithEntry(const QString& bookId);

    EventBookStore& m_books;
    ChatStore& m_chats;
    Json m_chatRecord;
    Json m_eventBooks = Json::array();
    std::optional<QString> m_selectedEventBookId;
    bool m_isEnabled = false;
    bool m_autoDetect = false;
    Json m_events = Json::array();
    Json m_eventData = Json::object();
    bool m_isLoading = true;
};

}  // namespace vorel
