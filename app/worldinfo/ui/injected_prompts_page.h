#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "worldinfo/injected_prompt_library.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class PromptCardView;
struct PromptCard;
class PromptStore;

// The library of injected prompts: every prompt in library order, filtered by group and search,
// with status and role chips that cycle on a click, rows that expand to their content, a swipe (or
// the context menu) to edit or delete, drag handles to reorder, and a multi-select mode for bulk
// status changes, export and deletion. Every change is stored at once and the list read again.
class VOREL_EXPORT InjectedPromptsPage final : public QWidget {
    Q_OBJECT
public:
    explicit InjectedPromptsPage(PromptStore& store, QWidget* parent = nullptr);
    ~InjectedPromptsPage() override;

    [[nodiscard]] const InjectedPromptLibrary& library() const { return m_library; }
    [[nodiscard]] bool isMultiSelectMode() const { return m_multiSelect; }
    [[nodiscard]] const QStringList& selectedPromptIds() const { return m_selected; }
    [[nodiscard]] bool isExpanded(const QString& id) const { return m_expanded.contains(id); }
    [[nodiscard]] PromptCardView* listView() const { return m_view; }
    // The library index shown at a row of the list.
    [[nodiscard]] int promptIndexAt(int row) const;

    // The user's actions, as the widgets run them. `index` is a library index.
    void loadPrompts();
    void setSearching(bool on);
    void setSearchQuery(const QString& query);
    void setCurrentGroup(const QString& group);
    void toggleMultiSelectMode();
    void togglePromptSelection(const QString& id);
    void selectAll();
    void deselectAll();
    void toggleExpand(const QString& id);
    QCoro::Task<void> toggleEnableStatus(int index);
    QCoro::Task<void> toggleRoleType(int index);
    QCoro::Task<void> bulkChangeEnableStatus(QString status);
    // A drag in the list from row `oldRow` to the gap `newRow` (counted before the row is taken out).
    void reorderPrompts(int oldRow, int newRow);
    QCoro::Task<void> addPrompt();
    QCoro::Task<void> editPrompt(int index);
    // Answers whether the prompt was deleted.
    QCoro::Task<bool> deletePrompt(int index);
    QCoro::Task<void> deleteSelectedPrompts();
    QCoro::Task<void> clearPrompts();
    QCoro::Task<void> exportPrompts();
    QCoro::Task<void> exportSelectedPrompts();
    QCoro::Task<void> importPrompts();
    // The page menu and the multi-select menu as they would open now: their entries' labels
    // (an empty label is a divider).
    [[nodiscard]] QStringList pageMenuEntries() const;
    [[nodiscard]] static QStringList bulkMenuEntries();

private:
    enum TagAction { StatusTag = 0, RoleTag = 1, GroupTag = 2 };

    void rebuild();
    // The list and the bars only: the groups stay as they are.
    void rebuildList();
    void rebuildBars();
    void rebuildGroupBar();
    [[nodiscard]] PromptCard cardAt(int row) const;
    QCoro::Task<void> runChange(QString failurePrefix, std::function<InjectedPromptLibrary::Result()> change,
                                QString notFoundText);
    QCoro::Task<void> openPageMenu();
    QCoro::Task<void> openBulkMenu();
    QCoro::Task<void> openEditor(std::optional<int> index);
    QCoro::Task<void> exportList(Json prompts);

    PromptStore& m_store;
    bool m_reloadQueued = false;
    InjectedPromptLibrary m_library;
    bool m_multiSelect = false;
    QStringList m_selected;
    QSet<QString> m_expanded;
    bool m_searching = false;

    QToolButton* m_back;
    QToolButton* m_close;
    QLabel* m_title;
    QToolButton* m_add;
    QToolButton* m_searchButton;
    QToolButton* m_menuButton;
    QWidget* m_searchRow;
    QLineEdit* m_searchField;
    QVBoxLayout* m_groupHolder;
    QStackedWidget* m_body;
    QLabel* m_empty;
    PromptCardView* m_view;
    QWidget* m_bottomBar;
    QLabel* m_countLabel;
};

}  // namespace vorel
