#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vorel {

class PreferenceValueStore;

// The user's reusable snippets (a page of the floating panel). Copying a snippet puts it on the
// clipboard and moves it to the top, so the list stays ordered by last use. Snippets are created,
// edited, deleted one by one (swipe) or ticked and deleted together, or all cleared behind the
// typed word "delete". The whole list is stored after every change.
//
// Ticks belong to the snippets, not to their places: a delete or a move while some are ticked
// leaves exactly those ticked. A stored list that cannot be read shows as empty, and its text is
// kept in a file beside the documents before the first change replaces it.
class VOREL_EXPORT CommonTextsPage final : public QWidget {
    Q_OBJECT
public:
    // `preferences` may be null: the list starts empty and is not stored.
    explicit CommonTextsPage(PreferenceValueStore* preferences, QWidget* parent = nullptr);
    ~CommonTextsPage() override;

    // The trimmed name when there is one, else the first ten characters of the text and "...".
    [[nodiscard]] static QString displayName(const Json& item);
    [[nodiscard]] static QString derivedName(const QString& text);

    [[nodiscard]] const Json& items() const { return m_items; }
    [[nodiscard]] bool isMultiSelect() const { return m_multiSelect; }
    [[nodiscard]] bool isSelected(int position) const;
    [[nodiscard]] int selectedCount() const { return int(m_selected.size()); }
    [[nodiscard]] bool isExpanded(int position) const { return m_expanded.contains(position); }

    // The user's actions, as the page's buttons and gestures run them.
    void copyAndPromote(int position);
    void toggleSelect(int position);
    void toggleMultiSelectMode();
    void toggleExpanded(int position);
    void deleteSelected();
    [[nodiscard]] QCoro::Task<void> openCreateDialog();
    [[nodiscard]] QCoro::Task<void> openEditDialog(int position);
    // The swipe to delete: asks on the application's navigator (the panel hides meanwhile).
    [[nodiscard]] QCoro::Task<void> confirmDelete(int position);
    [[nodiscard]] QCoro::Task<void> clearAllDialog();

protected:
    void changeEvent(QEvent* event) override;

private:
    // Opens the editor page on the nearest navigator; the item it saved, or nothing.
    [[nodiscard]] QCoro::Task<std::optional<Json>> editItem(Json start);
    void removeKey(quint64 key);
    void save();
    [[nodiscard]] bool keepUnreadable();
    void rebuild();
    QWidget* buildCard(int position, QWidget* parent);
    QWidget* buildSelectRow(int position, QWidget* parent);
    QWidget* withSwipe(QWidget* row, int position, QWidget* parent);
    void showMenu();

    PreferenceValueStore* m_preferences;
    Json m_items = Json::array();
    // One key per item, in list order: what the ticks and pending deletes hold on to.
    std::vector<quint64> m_keys;
    quint64 m_nextKey = 1;
    QSet<quint64> m_selected;
    QSet<int> m_expanded;
    bool m_multiSelect = false;
    std::optional<QString> m_unreadable;

    class PageTitleBar* m_bar = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyColumn = nullptr;
    QWidget* m_selectBar = nullptr;
    QLabel* m_selectCount = nullptr;
    QPushButton* m_selectDelete = nullptr;
};

}  // namespace vorel
