#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class ChatEventData;
class ChatStore;
class EventBookStore;
class PageTitleBar;

// One chat's event books: switches for event processing and for the model's completion detection,
// the book picked from the library, and every event of that book with its conditions and three
// switches that set its progress by hand; a reset (after typing "reset") empties the book's
// progress. Every change stores only the chat's "eventData" into its latest stored record; the
// chat page reads the record again when this page closes.
class VOREL_EXPORT ChatEventBookSettingsPage final : public QWidget {
    Q_OBJECT
public:
    ChatEventBookSettingsPage(Json chatRecord, EventBookStore& books, ChatStore& chats, QWidget* parent = nullptr);
    ~ChatEventBookSettingsPage() override;

    [[nodiscard]] const ChatEventData& data() const { return *m_data; }
    [[nodiscard]] bool isLoading() const;
    // The status line of an event's tile: unlocked or locked, completed or pending, in progress or
    // the same as the second part.
    [[nodiscard]] static QString statusLine(bool unlocked, bool complete, bool active);

    // The user's actions, as the page's controls run them; none waits for its store.
    void toggleEventBookEnabled(bool value);
    void toggleAutoDetect(bool value);
    void selectEventBook(std::optional<QString> bookId);
    void updateEventStatus(const QString& eventId, const QString& statusKey, bool value);
    void toggleExpand(const QString& eventId);
    // Asks for the word "reset", then empties the selected book's progress.
    QCoro::Task<void> confirmReset();

private:
    using Change = std::function<QCoro::Task<void>(ChatEventData&)>;
    // Runs a change of the working map; a store that fails is reported and the map keeps it.
    void run(Change change);
    void render();
    [[nodiscard]] QWidget* buildEventTile(const Json& event, const Json& progress);

    std::shared_ptr<ChatEventData> m_data;
    QSet<QString> m_expanded;
    PageTitleBar* m_bar;
    QToolButton* m_reset;
    QStackedWidget* m_stack;
    QScrollArea* m_scroll;
};

}  // namespace vorel
