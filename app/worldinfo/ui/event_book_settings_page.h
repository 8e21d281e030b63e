#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class EventBookSearchBar;
class EventBookStore;
class KnowledgeBookStore;

// The library of event books: every book of the folder in listing order, filtered by a search
// over name, author and description; rows expand to the author, link and description, a swipe
// deletes (after typing "delete") or edits the descriptive data, the chevron opens the book's
// events. A multi-select mode deletes several books, "clear" empties the folder, the floating
// button imports a file as a new book. The list follows the event-book store's notices: a book
// written anywhere (this page, its editors, a chat's event page, a restore) shows as stored.
//
// A book whose id cannot name a book file (missing, not text, not a plain name) is listed but
// cannot be opened, edited, selected or deleted.
class VOREL_EXPORT EventBookSettingsPage final : public QWidget {
    Q_OBJECT
public:
    EventBookSettingsPage(EventBookStore& books, KnowledgeBookStore& knowledge, QWidget* parent = nullptr);
    ~EventBookSettingsPage() override;

    [[nodiscard]] Json eventBooks() const { return Json(m_list.rows()); }
    [[nodiscard]] bool isLoading() const { return !m_list.loaded(); }
    [[nodiscard]] bool isMultiSelectMode() const { return m_multiSelect; }
    [[nodiscard]] const QStringList& selectedEventBookIds() const { return m_selected; }
    [[nodiscard]] bool isExpanded(const QString& id) const { return m_expanded.contains(id); }
    // The books the search lets through, in listing order.
    [[nodiscard]] Json filteredEventBooks() const;

    // The address a stored author link opens: as stored with an http, https or mailto scheme (any
    // letter case), else "https://" in front.
    [[nodiscard]] static QString launchAddress(const QString& link);

    // Reads the folder again (a refresh).
    QCoro::Task<void> loadEventBooks();
    // The user's actions, as the page's controls run them.
    void setSearching(bool on);
    void setSearchQuery(const QString& query);
    void toggleMultiSelectMode();
    void toggleEventBookSelection(const QString& id);
    void toggleExpand(const QString& id);
    QCoro::Task<void> addEventBook();
    QCoro::Task<void> editEventBook(Json book);
    QCoro::Task<void> openEditor(Json book);
    // Answers whether the book was deleted.
    QCoro::Task<bool> deleteEventBook(Json book);
    QCoro::Task<void> deleteSelectedEventBooks();
    QCoro::Task<void> clearEventBooks();
    QCoro::Task<void> importAsNewEventBook();
    QCoro::Task<void> launchURL(QString link);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void rebuildBars();
    [[nodiscard]] QWidget* buildRow(const Json& book);
    [[nodiscard]] QWidget* buildDetails(const Json& meta, QWidget* parent);
    void placeImportButton();
    [[nodiscard]] ListFollower<Json>::Rules listRules();
    // Shows `page` above this one until it closes (what it stores reaches the list as notices).
    QCoro::Task<void> showAbove(QWidget* page);

    EventBookStore& m_books;
    KnowledgeBookStore& m_knowledge;
    // The books as stored, in the folder's order.
    ListFollower<Json> m_list;
    bool m_multiSelect = false;
    QStringList m_selected;
    QSet<QString> m_expanded;
    QString m_searchQuery;

    QToolButton* m_back;
    QToolButton* m_closeSelect;
    QToolButton* m_multiButton;
    QToolButton* m_clearButton;
    QToolButton* m_addButton;
    QToolButton* m_searchButton;
    EventBookSearchBar* m_searchBar;
    QStackedWidget* m_body;
    QLabel* m_empty;
    QVBoxLayout* m_rows;
    QWidget* m_bottomBar;
    QLabel* m_countLabel;
    QToolButton* m_importButton;
    QTimer* m_longPress;
    bool m_longPressed = false;
};

}  // namespace vorel
