#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class EventBookSearchBar;
class EventBookStore;
class KnowledgeBookStore;

// The events of one event book: listed by number (without a search the working list itself is put
// in that order, so the next save stores it), filtered by a search over number, title and
// description; rows expand to their conditions and background picture. Events are added and
// changed in the event dialog, deleted by a swipe (after typing "delete"), several at once in a
// multi-select mode, or all with "clear"; the menu exports the book and merges events from a file.
// Every change stores the book at once and reads it again.
//
// An id that no book of the folder carries shows a new book with the default name; its file is
// written at the first change. Events without a text id get a fresh one in the working list.
class VOREL_EXPORT EventBookEditorPage final : public QWidget {
    Q_OBJECT
public:
    EventBookEditorPage(QString bookId, EventBookStore& books, KnowledgeBookStore& knowledge,
                        QWidget* parent = nullptr);
    ~EventBookEditorPage() override;

    [[nodiscard]] const QString& bookId() const { return m_bookId; }
    [[nodiscard]] const Json& eventBook() const { return m_eventBook; }
    // The working list, in the order of the last rendering.
    [[nodiscard]] const Json& events() const { return m_events; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool isMultiSelectMode() const { return m_multiSelect; }
    [[nodiscard]] const QStringList& selectedEventIds() const { return m_selected; }
    [[nodiscard]] bool isExpanded(const QString& id) const { return m_expanded.contains(id); }
    // The events shown, in number order (a missing number counts as 0).
    [[nodiscard]] Json shownEvents() const;
    // The page menu's entries as it would open now; an empty label is a divider.
    [[nodiscard]] QStringList menuEntries() const;

    // The user's actions, as the page's controls run them.
    QCoro::Task<void> loadEventBook();
    // Stores the working list as the book's events and reads the book again; whether it was
    // written (a failure shows the error toast).
    QCoro::Task<bool> saveEventBook();
    void setSearching(bool on);
    void setSearchQuery(const QString& query);
    void toggleMultiSelectMode();
    void toggleEventSelection(const QString& id);
    void toggleExpand(const QString& id);
    // Opens the event dialog for a new event, or on the event with that id; completes when the
    // dialog has closed.
    QCoro::Task<void> showEventDialog(std::optional<QString> eventId);
    // Answers whether the event was deleted.
    QCoro::Task<bool> deleteEvent(QString id);
    QCoro::Task<void> deleteSelectedEvents();
    QCoro::Task<void> clearEvents();
    QCoro::Task<void> exportEventBook();
    QCoro::Task<void> importAndMergeEvents();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    // The title, cut with an ellipsis to the room the bar leaves it.
    void fitTitle();
    void rebuildBars();
    [[nodiscard]] QWidget* buildRow(const Json& event);
    QCoro::Task<void> openMenu();
    // The dialog's save: puts the event into the working list (a new one at the end, an edited one
    // in its place) and stores the book.
    QCoro::Task<bool> storeEvent(Json event, std::optional<QString> editedId);

    QString m_bookId;
    EventBookStore& m_books;
    KnowledgeBookStore& m_knowledge;
    Json m_eventBook = Json::object();
    Json m_events = Json::array();
    bool m_isLoading = true;
    bool m_multiSelect = false;
    QStringList m_selected;
    QSet<QString> m_expanded;
    QString m_searchQuery;
    quint64 m_loads = 0;

    QToolButton* m_back;
    QToolButton* m_closeSelect;
    QLabel* m_title;
    QString m_fullTitle;
    QToolButton* m_searchButton;
    QToolButton* m_addButton;
    QToolButton* m_menuButton;
    EventBookSearchBar* m_searchBar;
    QStackedWidget* m_body;
    QWidget* m_empty;
    QVBoxLayout* m_rows;
    QWidget* m_bottomBar;
    QLabel* m_countLabel;
};

}  // namespace vorel
