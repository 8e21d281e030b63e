#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class EventBookSearchBar;
class NotebookStore;
class PreferenceValueStore;

// The notebook entries of one chat (the kvdata rows): a category filter, a search over keys and
// values, add and edit through NotebookDataEditScreen, swipe delete and edit, batch delete and
// re-categorise in multi-select mode, clearing a category (or the listed entries), and the
// category's auto-load into the chat's context.
//
// Moving an entry (an edit that changes its category or key, a re-categorisation) replaces the
// old row by the new one in one transaction: a failure keeps the old entry. The list follows the
// notebook store's notices for the chat: an entry written anywhere (this page, the model's tools,
// a LivePage, a restore) shows as stored.
class VOREL_EXPORT NotebookManagementPage final : public QWidget {
    Q_OBJECT
public:
    NotebookManagementPage(QString chatId, NotebookStore& notebook, PreferenceValueStore& preferences,
                           QWidget* parent = nullptr);
    ~NotebookManagementPage() override;

    // "全部分类" / "All Categories": no category filter.
    [[nodiscard]] static QString allLabel();

    [[nodiscard]] Json allData() const { return Json(m_entries.rows()); }
    [[nodiscard]] const Json& filteredData() const { return m_filteredData; }
    [[nodiscard]] bool isLoading() const { return !m_entries.settled(); }
    [[nodiscard]] const QString& selectedCategory() const { return m_selectedCategory; }
    [[nodiscard]] const QStringList& categories() const { return m_categories; }
    [[nodiscard]] bool isMultiSelectMode() const { return m_isMultiSelectMode; }
    [[nodiscard]] const QList<qint64>& selectedIds() const { return m_selectedIds; }
    [[nodiscard]] const QStringList& autoLoadCategories() const { return m_autoLoadCategories; }
    // The values of the overflow menu's entries as it would open now.
    [[nodiscard]] QStringList menuValues() const;

    // Reads the chat's entries again (a refresh).
    QCoro::Task<void> loadData();
    void selectCategory(const QString& category);

private:
    using EntryKey = std::pair<QString, QString>;  // category, key
    [[nodiscard]] ListFollower<Json, EntryKey>::Rules listRules();
    void applyFilters();
    void rebuild();
    void rebuildBars();
    void rebuildSelector();
    [[nodiscard]] QWidget* buildItem(const Json& entry);
    void setSearching(bool on);
    void toggleExpand(const QString& key);
    void toggleMultiSelectMode();
    void toggleItemSelection(qint64 id);
    void selectAll();
    QCoro::Task<void> openMenu();
    QCoro::Task<void> openAutoLoadMenu();
    QCoro::Task<void> deleteSelected();
    QCoro::Task<void> batchChangeCategory();
    // The entries of the selected ids that are still listed, in selection order.
    [[nodiscard]] QList<Json> selectedEntries() const;
    // After a batch change: selection cleared, back to normal mode, `message` shown.
    void endBatch(const QString& message);
    QCoro::Task<void> showDeleteConfirmDialog(Json entry);
    // Edits `entry`, or adds one when it is nullopt.
    QCoro::Task<void> editData(std::optional<Json> entry);
    QCoro::Task<void> clearCategoryData();
    // Awaits `change`; then the error toast, or `success`.
    QCoro::Task<void> changeThenReport(QCoro::Task<void> change, QString success);
    void toggleAutoLoad();
    // The entry editor's texts, or nullopt when it was left without saving.
    QCoro::Task<std::optional<QVariantMap>> runEditor(QString title, std::optional<Json> entry);

    QString m_chatId;
    NotebookStore& m_notebook;
    PreferenceValueStore& m_preferences;
    // The chat's entries as stored, by category and key.
    ListFollower<Json, EntryKey> m_entries;
    Json m_filteredData = Json::array();
    QString m_selectedCategory;
    QString m_searchQuery;
    bool m_isMultiSelectMode = false;
    QList<qint64> m_selectedIds;
    QStringList m_categories;
    QHash<QString, bool> m_expandedKeys;
    QStringList m_autoLoadCategories;

    QToolButton* m_back;
    QToolButton* m_closeSelect;
    QToolButton* m_searchButton;
    QToolButton* m_clearButton;
    QToolButton* m_addButton;
    QToolButton* m_menuButton;
    EventBookSearchBar* m_searchBar;
    QVBoxLayout* m_selectorSlot;
    QWidget* m_selector = nullptr;
    QStackedWidget* m_body;
    QVBoxLayout* m_rows;
    QWidget* m_bottomBar;
    QLabel* m_countLabel;
    QPushButton* m_changeButton;
    QPushButton* m_deleteButton;
};

}  // namespace vorel
