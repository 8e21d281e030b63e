#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "platform/vorel_export.h"
#include "storage/stores/store_change.h"
#include "story/ui/story_wiring.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class StoryStore;

class StoryImporter;

// The Story tab's list: every story file as a card (newest first), a title search, an add page
// (import a file, import a scanned link, create a story), per card a tap that opens the reader, a
// left-to-right swipe that deletes the story after the typed word "delete" and a right-to-left
// swipe that opens its settings (both also in the card's context menu), and F5 or "Refresh" in the
// list's context menu to read the files again. It hosts the story import.
class VOREL_EXPORT StoryListPage final : public QWidget {
    Q_OBJECT
public:
    explicit StoryListPage(StoryWiring wiring, QWidget* parent = nullptr);
    ~StoryListPage() override;

    // Reads every story file again and shows them sorted.
    QCoro::Task<void> initStorageService();
    // The records shown for the current query, in list order.
    [[nodiscard]] Json getFilteredStories() const { return filterStories(stories(), m_query); }
    [[nodiscard]] Json stories() const { return Json(m_list.rows()); }
    [[nodiscard]] bool isLoaded() const { return m_list.loaded(); }
    [[nodiscard]] bool isSearching() const { return m_searching; }
    [[nodiscard]] StoryImporter& importer() const { return *m_importer; }

    void setSearching(bool on);
    void setQuery(const QString& query);

    // The typed confirmation, then the delete; the card goes only once the file is gone.
    QCoro::Task<void> confirmAndDelete(QString id);
    // "delete" typed (trimmed) answers true.
    // The typed confirmation, naming the story by its title.
    QCoro::Task<bool> confirmDelete(QString title);
    // Deletes one story by id and reloads; reports through toasts. True when it was deleted.
    QCoro::Task<bool> deleteStory(QString id);
    // The story settings page for one story; a save replaces the record here (no reload).
    void openStorySettings(const QString& id);
    // The reader on the list's record.
    void openStory(const QString& id);
    void showAddMenu();
    void showStoryCreation();

    // Largest numeric id first (an id that is no whole number counts as 0), ties by id text.
    [[nodiscard]] static Json sortStories(Json stories);
    [[nodiscard]] static bool listedBefore(const Json& a, const Json& b);
    // The records whose title contains the trimmed, lower-cased query (all of them for "").
    [[nodiscard]] static Json filterStories(const Json& stories, const QString& query);
    // The meta map the settings page gets: the content's `meta`, filled from the record when empty.
    [[nodiscard]] static Json metaForSettings(const Json& record);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The bar's and the search row's texts in the interface language.
    void retranslate();
    void rebuild();
    void replaceRecord(const Json& record, bool redraw);
    [[nodiscard]] ListFollower<Json>::Rules listRules();
    // The newest record of a story: its live session's, else the list's own.
    [[nodiscard]] std::optional<Json> recordOf(const QString& id) const;
    QWidget* buildCard(const Json& record);

    StoryWiring m_wiring;
    // The stories as stored, largest id first.
    ListFollower<Json> m_list;
    bool m_searching = false;
    QString m_query;
    std::unique_ptr<StoryImporter> m_importer;
    QLabel* m_title;
    QToolButton* m_searchButton;
    QToolButton* m_addButton;
    QAction* m_closeSearch;
    QWidget* m_searchRow;
    QLineEdit* m_searchField;
    QStackedWidget* m_body;
    QLabel* m_emptyText;
    QScrollArea* m_scroll;
    QVBoxLayout* m_cards;
};

}  // namespace vorel
