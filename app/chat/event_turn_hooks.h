#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/event_checker.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class ChatStore;
class EventBookStore;

// Moves a chat's event progress along with its turns. Before a send: unlock events, keep one
// active, store the progress and announce the unlocked events. After a reply: complete the active
// event by its status condition, or by a model judgement when the chat has automatic detection
// on. Holds the chat session's cache of the active event; one object per session.
class VOREL_EXPORT EventTurnHooks final {
public:
    // What the turn supplies besides the stores. Every member may be left empty.
    struct Seams {
        // The chat's notebook rows of category "eventbook" (none when empty).
        std::function<QCoro::Task<Json>(QString chatId)> notebookRows;
        // The LivePage data of the last message: slug → field map (none when empty).
        std::function<Json(const Json& messages)> livePageData;
        // Tells the person at the screen (nothing is shown when empty).
        std::function<void(const QString&)> showInfo;
        // Whether the chat screen is still shown (true when empty).
        std::function<bool()> isShown;
        // Called when the active-event cache changed (the screen redraws).
        std::function<void()> activeEventChanged;
    };

    // The progress is stored through `chats` (the chat list follows its notices); the books are
    // read from `books`.
    EventTurnHooks(ChatStore& chats, EventBookStore& books, Seams seams = {});

    // Before a send, on the conversation as it stood (the new message not yet stored): unlocks and
    // activates events of the chat's stored record, stores the progress and toasts each unlocked
    // event (type "none" silently), in book order. Answers the stored record that replaces the
    // screen's record, or nullopt when nothing was stored. Never fails.
    [[nodiscard]] QCoro::Task<std::optional<Json>> checkAndUpdateEvents(QString chatId, Json messages);

    // After a reply: tests the active event's completion condition of `type` ("status" or
    // "prompt"); on completion marks it complete and not active, stores the progress and toasts.
    // The next event becomes active only at the next send. `judge` asks the model (none: the
    // event completes when the last message contains the whole condition). Answers the record
    // with the new progress when the event completed. Never fails.
    [[nodiscard]] QCoro::Task<std::optional<Json>> checkEventComplete(QString type, Json chatRecord, Json messages,
                                                                      EventJudge judge);
    // The post-reply step: status, then prompt, skipped while another event check runs.
    [[nodiscard]] QCoro::Task<std::optional<Json>> checkAfterReply(Json chatRecord, Json messages, EventJudge judge);

    // The active event from the cache; on a miss starts loading it and answers nullopt for now.
    [[nodiscard]] std::optional<Json> getActiveEvent(const Json& chatRecord);
    [[nodiscard]] bool isCheckingEventCompletion() const;

private:
    struct State;
    static QCoro::Task<void> loadActiveEvent(QPointer<EventBookStore> books, std::weak_ptr<State> weak, QString bookId,
                                             QString eventId);

    ChatStore& m_chats;
    EventBookStore& m_books;
    std::shared_ptr<State> m_state;
};

}  // namespace vorel
