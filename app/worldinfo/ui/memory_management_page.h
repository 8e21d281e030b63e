#pragma once

#include "platform/vorel_export.h"
#include "worldinfo/memory_item.h"
#include "worldinfo/memory_service.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace vorel {

class EventBookSearchBar;

// The long-term memories of one chat: search, add, edit, switch on and off, reorder, select,
// export, delete and clear them. Three modes: the normal list (rows expand on a tap, a swipe
// towards the end deletes, towards the start edits), multi-select (the bottom bar exports or
// deletes the ticked ones) and reorder (rows are dragged by their handle). Memories are known by
// their text: equal texts are selected, expanded and deleted together. Every change but a reorder
// is followed by reading the file again; a reorder redraws at once and only writes.
class VOREL_EXPORT MemoryManagementPage final : public QWidget {
    Q_OBJECT
public:
    MemoryManagementPage(QString chatId, MemoryService memoryService, QWidget* parent = nullptr);
    ~MemoryManagementPage() override;

    [[nodiscard]] const QList<MemoryItem>& memories() const { return m_memories; }
    [[nodiscard]] QList<MemoryItem> filteredMemories() const;
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] bool isMultiSelectMode() const { return m_multiSelect; }
    [[nodiscard]] bool isReorderMode() const { return m_reorder; }
    [[nodiscard]] const QSet<QString>& selectedTexts() const { return m_selected; }
    [[nodiscard]] bool isExpanded(const QString& text) const { return m_expanded.value(text, false); }
    // The values of the menu's entries as it would open now, in order.
    [[nodiscard]] QStringList menuValues() const;

    QCoro::Task<void> loadMemories();
    // A drag from `oldIndex` to the slot `newIndex` (0 … count): later slots count the dragged
    // row as still in place, so moving down lands one before the slot.
    void onReorder(int oldIndex, int newIndex);

private:
    void rebuild();
    void rebuildBars();
    [[nodiscard]] QWidget* buildRow(const MemoryItem& item, int index);
    void setSearching(bool on);
    void toggleExpand(const QString& text);
    void toggleSelection(const QString& text);
    void toggleMultiSelectMode();
    void toggleReorderMode();
    void selectAll();
    QCoro::Task<void> openMenu();
    QCoro::Task<void> toggleMemoryEnabled(QString text, bool value);
    QCoro::Task<void> deleteSelectedMemories();
    QCoro::Task<void> exportMemories();
    QCoro::Task<void> confirmDelete(QString text);
    QCoro::Task<void> editMemory(QString text);
    QCoro::Task<void> addMemory();
    QCoro::Task<void> showClearAllDialog();
    void jumpToBottom();
    // The slot a handle released at `globalY` drops its row into.
    [[nodiscard]] int slotAt(int globalY) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

    QString m_chatId;
    MemoryService m_service;
    QList<MemoryItem> m_memories;
    bool m_loading = true;
    bool m_multiSelect = false;
    bool m_reorder = false;
    QSet<QString> m_selected;
    QHash<QString, bool> m_expanded;
    QString m_searchText;
    quint64 m_loads = 0;

    QToolButton* m_back;
    QToolButton* m_closeMode;
    QToolButton* m_jumpButton;
    QToolButton* m_menuButton;
    QPushButton* m_doneButton;
    EventBookSearchBar* m_searchBar;
    QStackedWidget* m_body;
    QLabel* m_empty;
    QScrollArea* m_scroll;
    QVBoxLayout* m_rows;
    QList<QWidget*> m_rowWidgets;
    QWidget* m_bottomBar;
    QLabel* m_countLabel;
    int m_dragFrom = -1;
};

}  // namespace vorel
