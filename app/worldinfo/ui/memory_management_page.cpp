/*
 * Draws one chat's memories as swipeable cards and passes the user's changes on to MemoryService.
 * What is shown follows from a few members: the list last read, the search text, the selection,
 * the expanded texts and the mode flags. Code that changes them ends in rebuild(), which drops the
 * rows and builds them anew from that state. Gestures, buttons and the menu start coroutines that
 * may ask in a dialog, await the service and then call loadMemories(). The page can be destroyed
 * while such a coroutine waits, so those that need it afterwards hold a weak pointer and check it
 * first.
 */
#include "worldinfo/ui/memory_management_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/l10n.h"
#include "core/share_utils.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_row.h"
#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toggle_switch.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QEasingCurve>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

namespace vorel {

namespace {

// How long the scroll started by jumpToBottom() takes, in milliseconds.
constexpr int kMemoryJumpMs = 300;

// What the dialog hands back: the text exactly as typed, neither trimmed nor split. The time is
// not yet part of it: editMemory() appends the suffix itself, while addMemory() passes the flag on
// to the service.
struct memoryMemoryText {
    QString text;
    bool addTime = false;
};

// The edit and add dialog: the memory's text and whether to add the time; nullopt on Cancel.
QCoro::Task<std::optional<memoryMemoryText>> memoryAskMemoryText(QWidget* context, QString title, QString text) {
    AppNavigator* nav = AppNavigator::of(context);
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<QDialog> dialog = new QDialog(DialogRunner::host(context));
    dialog->setObjectName(QStringLiteral("memoryTextDialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(380);
    auto* column = new QVBoxLayout(dialog.data());
    auto* heading = plainLabel(title, dialog.data());
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    TextareaWithFullScreen::Options options;
    options.labelText = pickText("记忆内容", "Memory content");
    options.hintText = pickText("请输入记忆内容，每行一条记忆", "Please enter memory content, one memory per line");
    options.maxLines = 8;
    auto* area = new TextareaWithFullScreen(options, dialog.data());
    area->setObjectName(QStringLiteral("memoryTextArea"));
    area->setText(text);
    column->addWidget(area);
    auto* addTime = new QCheckBox(pickText("记忆追加时间", "Add time to memory"), dialog.data());
    addTime->setObjectName(QStringLiteral("memoryAddTime"));
    column->addWidget(addTime);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog.data());
    cancel->setObjectName(QStringLiteral("memoryTextCancel"));
    auto* save = new QPushButton(pickText("保存", "Save"), dialog.data());
    save->setObjectName(QStringLiteral("memoryTextSave"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // From here on the dialog is used through a plain pointer, with a second weak one beside it to
    // tell after the wait whether the window took the dialog with it.
    QDialog* raw = dialog.data();
    QObject::connect(cancel, &QPushButton::clicked, raw, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, raw, &QDialog::accept);
    QPointer<QDialog> guard(raw);
    const int code = co_await DialogRunner::run(raw, nav);
    // If the window was destroyed during the wait, its child dialog and the fields in it are gone
    // as well, so this counts as a cancel and nothing may be read from them.
    if (!guard) co_return std::nullopt;
    // The fields belong to the dialog, so their values are copied out before it is told to delete
    // itself.
    const std::optional<memoryMemoryText> result =
        code == QDialog::Accepted ? std::optional<memoryMemoryText>(memoryMemoryText{area->text(), addTime->isChecked()})
                                  : std::nullopt;
    guard->deleteLater();
    co_return result;
}

// Takes the service and the chat id by value, so both live in the coroutine's own frame and the
// clearing can finish even when the page and the lambda that started it are gone. Answers true
// once the service is done; an exception from it passes on to the caller instead.
QCoro::Task<bool> memoryClearAll(MemoryService service, QString chatId) {
    co_await service.clearMemories(chatId);
    co_return true;
}

// For a count of 3 this gives "Selected 3 items", or "已选择 3 项" in Chinese. The number is the size
// of a set of texts, so two memories with equal text count as one.
QString memorySelectedText(qsizetype count) {
    return pickText("已选择 ", "Selected ") + QString::number(count) + pickText(" 项", " items");
}

// The object name is what the widget is found by, and the "role" property marks the button as a
// text button for whoever reads that property. Adding the button to a layout is left to the
// caller.
QPushButton* memoryBarButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setProperty("role", QStringLiteral("text"));
    return button;
}

}  // namespace

// Builds the widgets for all modes once; later mode changes just show and hide them in
// rebuildBars(). The order matters at the end: rebuild() uses the bars, the stack and the row
// layout, so they must exist by then. It draws the busy page, because m_loading starts as true,
// and the first read is started after that.
MemoryManagementPage::MemoryManagementPage(QString chatId, MemoryService memoryService, QWidget* parent)
    : QWidget(parent), m_chatId(std::move(chatId)), m_service(memoryService) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageTitleBar(pickText("长期记忆管理", "Long term memory management"), "memoryBack",
                                 PaintedIcon::back, pickText("返回", "Back"), this);
    m_back = bar->leaveButton();
    m_closeMode = PageTitleBar::iconButton(bar, "memoryCloseMode", PaintedIcon::close, pickText("关闭", "Close"));
    // Sits at position 1 of the bar's row. The back button and this one are never shown together:
    // rebuildBars() picks one of them by mode.
    bar->row()->insertWidget(1, m_closeMode);
    m_jumpButton = bar->addIconButton("memoryJumpBottom", PaintedIcon::arrowDown, pickText("跳转到底部", "Jump to bottom"));
    m_menuButton = bar->addIconButton("memoryMenu", PaintedIcon::more, pickText("更多", "More"));
    m_doneButton = bar->addTextButton("memoryReorderDone", pickText("完成", "Done"));
    column->addWidget(bar);

    m_searchBar = new EventBookSearchBar(pickText("搜索记忆...", "Search memory..."), "memorySearchField", this);
    column->addWidget(m_searchBar);

    m_body = new QStackedWidget(this);
    // Must stay the first page of the stack: no member points to it, and rebuild() shows it by
    // index 0 while loading.
    m_body->addWidget(EventBookUi::busyIndicator(m_body));
    m_empty = new QLabel(pickText("暂无记忆内容", "No memory content"), m_body);
    m_empty->setObjectName(QStringLiteral("memoryEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_empty);
    // Also sets m_rows, the layout that rebuild() empties and fills; calling rebuild() before this
    // line would use an unset pointer.
    m_scroll = EventBookUi::rowList(QStringLiteral("memoryList"), m_body, &m_rows);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("memorySelectBar"));
    m_bottomBar->setAttribute(Qt::WA_StyledBackground, true);
    m_bottomBar->setStyleSheet(
        QStringLiteral("#memorySelectBar { background: %1; }").arg(AppTheme::scheme().surfaceContainer.name()));
    auto* bottom = new QHBoxLayout(m_bottomBar);
    bottom->setContentsMargins(12, 6, 8, 6);
    m_countLabel = new QLabel(m_bottomBar);
    m_countLabel->setObjectName(QStringLiteral("memorySelectedCount"));
    bottom->addWidget(m_countLabel, 1);
    QPushButton* all = memoryBarButton(m_bottomBar, "memorySelectAll", pickText("全选", "Select All"));
    QPushButton* none = memoryBarButton(m_bottomBar, "memoryDeselectAll", pickText("取消全选", "Deselect All"));
    QPushButton* exportButton = memoryBarButton(m_bottomBar, "memoryExport", pickText("导出", "Export"));
    QPushButton* remove = memoryBarButton(m_bottomBar, "memoryDeleteSelected", pickText("删除", "Delete"));
    for (QPushButton* b : {all, none, exportButton, remove}) bottom->addWidget(b);
    column->addWidget(m_bottomBar);

    // One button leaves whichever mode is on. The two flags are not on together, since each toggle
    // switches the other mode off.
    connect(m_closeMode, &QToolButton::clicked, this, [this] {
        if (m_multiSelect)
            toggleMultiSelectMode();
        else if (m_reorder)
            toggleReorderMode();
    });
    connect(m_jumpButton, &QToolButton::clicked, this, [this] { jumpToBottom(); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] { fireAndForget(openMenu()); });
    connect(m_doneButton, &QPushButton::clicked, this, [this] { toggleReorderMode(); });
    connect(m_searchBar, &EventBookSearchBar::closeRequested, this, [this] { setSearching(false); });
    connect(m_searchBar, &EventBookSearchBar::queryChanged, this, [this](const QString& text) {
        // A report of the text already in use is dropped, which spares building every row again
        // for the same result.
        if (text == m_searchText) return;
        m_searchText = text;
        rebuild();
    });
    connect(all, &QPushButton::clicked, this, [this] { selectAll(); });
    connect(none, &QPushButton::clicked, this, [this] {
        m_selected.clear();
        rebuild();
    });
    connect(exportButton, &QPushButton::clicked, this, [this] { fireAndForget(exportMemories()); });
    connect(remove, &QPushButton::clicked, this, [this] { fireAndForget(deleteSelectedMemories()); });

    rebuild();
    fireAndForget(loadMemories());
}

MemoryManagementPage::~MemoryManagementPage() = default;

// Matches without regard to case, and ignores blanks around the search text but not inside it: "
// Tea " finds "green tea". A search of blanks alone trims to an empty needle, which every text
// contains, so the whole list shows. Stored order is kept.
QList<MemoryItem> MemoryManagementPage::filteredMemories() const {
    if (m_searchText.isEmpty()) return m_memories;
    const QString needle = m_searchText.trimmed().toLower();
    QList<MemoryItem> shown;
    for (const MemoryItem& item : m_memories)
        if (item.content.toLower().contains(needle)) shown << item;
    return shown;
}

QStringList MemoryManagementPage::menuValues() const {
    QStringList values{QStringLiteral("search"), QStringLiteral("add")};
    // Selecting, reordering and clearing are offered from two memories on. The whole list is
    // counted, not the search result: with five memories and one match all five entries appear,
    // with a single memory just "search" and "add".
    if (m_memories.size() > 1)
        values << QStringLiteral("multiSelect") << QStringLiteral("reorder") << QStringLiteral("clearAll");
    return values;
}

// Reads the chat's memories and redraws. Several reads can be under way at once, for example after
// two quick switches, so each takes a number from m_loads. If reads 4 and 5 overlap, read 4 finds
// m_loads at 5 when it resumes and gives up, whichever of them finishes first. The selection and
// the expanded rows are kept by text and so outlive the read.
QCoro::Task<void> MemoryManagementPage::loadMemories() {
    QPointer<MemoryManagementPage> self(this);
    const quint64 load = ++m_loads;
    auto reading = m_service.getMemoryItems(m_chatId);
    QList<MemoryItem> items = co_await std::move(reading);
    // Only the newest read shows: an older one may finish after it.
    if (!self || load != m_loads) co_return;
    m_memories = std::move(items);
    m_loading = false;
    rebuild();
}

// Closing the search also drops its text, so the whole list returns; opening it leaves the list as
// it is until something is typed.
void MemoryManagementPage::setSearching(bool on) {
    m_searchBar->setOpen(on);
    if (!on) m_searchText.clear();
    rebuild();
}

void MemoryManagementPage::toggleExpand(const QString& text) {
    // Kept by text rather than by row, so a row stays expanded when the list is read again or
    // reordered. A memory whose text was edited normally starts collapsed, since its new text has
    // no entry here.
    m_expanded[text] = !m_expanded.value(text, false);
    rebuild();
}

void MemoryManagementPage::toggleSelection(const QString& text) {
    // remove() answers false when the text was not selected, and just then it is inserted: one
    // call both tests and unticks.
    if (!m_selected.remove(text)) m_selected.insert(text);
    rebuild();
}

void MemoryManagementPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    // Cleared on entering as well as on leaving, so the mode starts with nothing ticked and no old
    // selection can reach the delete button later.
    m_selected.clear();
    m_reorder = false;
    rebuild();
}

void MemoryManagementPage::toggleReorderMode() {
    m_reorder = !m_reorder;
    // Coming from multi-select, the ticks go too, because nothing in reorder mode shows them.
    if (m_multiSelect) {
        m_multiSelect = false;
        m_selected.clear();
    }
    rebuild();
}

void MemoryManagementPage::selectAll() {
    // Starts from empty, so texts ticked earlier that the present search hides are dropped and
    // just the shown ones end up selected.
    m_selected.clear();
    for (const MemoryItem& item : filteredMemories()) m_selected.insert(item.content);
    rebuild();
}

// Moves one row and saves the new order. The slot is a gap between rows, counted with the dragged
// row still in place, so a move down is reduced by one. With rows A B C D, dragging A (0) to slot
// 3 gives index 2 and the order B C A D; dragging D (3) to slot 1 needs no change and gives A D B
// C. Slots 0 and 1 both leave A where it is, and then nothing is written.
void MemoryManagementPage::onReorder(int oldIndex, int newIndex) {
    if (oldIndex < 0 || oldIndex >= m_memories.size()) return;
    if (oldIndex < newIndex) --newIndex;
    // Slot 4 of four rows, below the last one, is already 3 after the step above; the clamp covers
    // callers that pass a slot outside the range.
    newIndex = std::clamp(newIndex, 0, int(m_memories.size()) - 1);
    if (newIndex == oldIndex) return;
    m_memories.move(oldIndex, newIndex);
    rebuild();
    // The service gets the texts of the whole list, not just the moved one, because the order is
    // saved as a complete sequence.
    QStringList texts;
    for (const MemoryItem& item : m_memories) texts << item.content;
    fireAndForget(m_service.updateMemoryOrder(m_chatId, texts));
}

void MemoryManagementPage::jumpToBottom() {
    // While the busy or the empty page is showing there is nothing to scroll.
    if (m_body->currentWidget() != m_scroll) return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The scroll bar is the animation's parent, so the animation goes with it if the page closes
    // midway; otherwise it deletes itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(kMemoryJumpMs);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Sets each bar widget from the mode flags alone, so it can be called at any time and in any mode.
// The selection bar belongs to multi-select and the done button to reorder, while the close button
// serves both.
void MemoryManagementPage::rebuildBars() {
    const bool inMode = m_multiSelect || m_reorder;
    m_back->setVisible(!inMode);
    m_closeMode->setVisible(inMode);
    m_jumpButton->setVisible(!inMode);
    m_menuButton->setVisible(!inMode);
    m_doneButton->setVisible(m_reorder);
    m_bottomBar->setVisible(m_multiSelect);
    m_countLabel->setText(memorySelectedText(m_selected.size()));
}

void MemoryManagementPage::rebuild() {
    rebuildBars();
    EventBookUi::clearLayout(m_rows);
    // These pointers refer to the rows just cleared from the layout; slotAt() walks this list, so
    // it has to be emptied together with them.
    m_rowWidgets.clear();
    if (m_loading) {
        m_body->setCurrentIndex(0);
        return;
    }
    const QList<MemoryItem> shown = filteredMemories();
    if (shown.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
        return;
    }
    // Reordering moves within the whole list: the search only decides whether it shows.
    const QList<MemoryItem>& rows = m_reorder ? m_memories : shown;
    for (int i = 0; i < rows.size(); ++i) {
        QWidget* row = buildRow(rows[i], i);
        m_rowWidgets << row;
        m_rows->addWidget(row);
    }
    // The stretch takes up the spare height, so a short list stays at the top instead of spreading
    // over the page.
    m_rows->addStretch();
    m_body->setCurrentWidget(m_scroll);
}

// Builds one card for the current mode. The handlers capture the text by value and not the item or
// its index, since a reload can replace the list while the row still exists; the drag handle alone
// carries an index. In multi-select a tap ticks the row, in normal mode it expands it, and in
// reorder mode it does nothing.
QWidget* MemoryManagementPage::buildRow(const MemoryItem& item, int index) {
    const QString text = item.content;
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("memoryCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#memoryCard { background: %1; border-radius: 12px; }")
                            .arg(AppTheme::scheme().surfaceContainerHigh.name()));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(10, 8, 10, 8);
    line->setSpacing(10);
    if (m_multiSelect) {
        auto* box = new QCheckBox(card);
        box->setObjectName(QStringLiteral("memoryCheck"));
        box->setChecked(m_selected.contains(text));
        connect(box, &QCheckBox::clicked, this, [this, text] { toggleSelection(text); });
        line->addWidget(box, 0, Qt::AlignVCenter);
    }
    // Created in every mode but placed by mode: before the text normally and when reordering,
    // after it in multi-select, where the check box takes the front.
    auto* toggle = new ToggleSwitch(card, true);
    toggle->setObjectName(QStringLiteral("memoryEnabled"));
    toggle->setChecked(item.enabled);
    connect(toggle, &ToggleSwitch::clicked, this,
            [this, text](bool on) { fireAndForget(toggleMemoryEnabled(text, on)); });
    if (!m_multiSelect) line->addWidget(toggle, 0, Qt::AlignVCenter);
    // An expanded text is treated as collapsed in the two modes without losing its entry, so it is
    // expanded again when the mode ends.
    const bool expanded = !m_multiSelect && !m_reorder && isExpanded(text);
    auto* label = new ElidedLabel(text, m_multiSelect || expanded ? 0 : 2, card);
    label->setObjectName(QStringLiteral("memoryText"));
    if (!item.enabled) label->setColor(AppTheme::scheme().onSurfaceVariant);
    line->addWidget(label, 1);
    if (m_multiSelect) line->addWidget(toggle, 0, Qt::AlignVCenter);

    if (m_reorder) {
        auto* handle = new QLabel(card);
        handle->setObjectName(QStringLiteral("memoryDragHandle"));
        handle->setPixmap(paintedIconPixmap(PaintedIcon::dragHandle, 22, {}, devicePixelRatioF()));
        handle->setCursor(Qt::SizeVerCursor);
        // Read back in eventFilter() when the handle is pressed. It stays right because every
        // reorder that changes something rebuilds the rows with fresh indexes.
        handle->setProperty("rowIndex", index);
        handle->installEventFilter(this);
        line->addWidget(handle, 0, Qt::AlignVCenter);
    } else if (!m_multiSelect) {
        auto* chevron = new QLabel(card);
        chevron->setObjectName(QStringLiteral("memoryExpandIcon"));
        chevron->setPixmap(paintedIconPixmap(expanded ? PaintedIcon::expandLess : PaintedIcon::expandMore, 20, {},
                                             devicePixelRatioF()));
        line->addWidget(chevron, 0, Qt::AlignVCenter);
    }

    // Stays empty in multi-select and reorder mode, so a row cannot be swiped into deleting or
    // editing there.
    std::vector<SwipeGesture::Action> actions;
    if (!m_multiSelect && !m_reorder) {
        actions.push_back({SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                           [this, text](QPoint) { fireAndForget(confirmDelete(text)); }});
        actions.push_back({SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                           [this, text](QPoint) { fireAndForget(editMemory(text)); }});
    }
    auto* row = new SwipeRow(card, std::move(actions));
    row->setObjectName(QStringLiteral("memoryRow"));
    row->setProperty("memoryText", text);
    connect(row, &SwipeRow::tapped, this, [this, text] {
        if (m_multiSelect)
            toggleSelection(text);
        else if (!m_reorder)
            toggleExpand(text);
    });
    return row;
}

// Counts the rows whose middle lies above the given height, which gives a slot from 0 to the
// number of rows. With middles at 100, 160 and 220, a release at 170 gives 2, the gap between the
// second and the third row. Global coordinates keep this right however far the list is scrolled.
int MemoryManagementPage::slotAt(int globalY) const {
    int slot = 0;
    for (QWidget* row : m_rowWidgets) {
        const int middle = row->mapToGlobal(QPoint(0, row->height() / 2)).y();
        if (globalY > middle) ++slot;
    }
    return slot;
}

// Turns press and release on a drag handle into one reorder. Qt sends the release to the widget
// that took the press, so it arrives here even when the pointer is over another row by then; that
// is why the target comes from the global position.
bool MemoryManagementPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched->objectName() == QLatin1String("memoryDragHandle")) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_dragFrom = watched->property("rowIndex").toInt();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && m_dragFrom >= 0) {
            const int from = m_dragFrom;
            // Reset before the move, so m_dragFrom is -1 outside a drag and a release without a
            // press is passed on.
            m_dragFrom = -1;
            const int globalY = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y();
            onReorder(from, slotAt(globalY));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Shows the entries that menuValues() allows, below the menu button, and runs the chosen one.
QCoro::Task<void> MemoryManagementPage::openMenu() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QPointer<MemoryManagementPage> self(this);
    auto menu = std::make_unique<QMenu>();  // owned here alone: the page may go first
    menu->setObjectName(QStringLiteral("memoryMenuPopup"));
    struct Entry {
        const char* value;
        PaintedIcon icon;
        QString label;
    };
    const Entry entries[] = {
        {"search", PaintedIcon::search, pickText("搜索记忆", "Search memory")},
        {"add", PaintedIcon::plus, pickText("添加记忆", "Add memory")},
        {"multiSelect", PaintedIcon::checklist, pickText("批量选择", "Batch select")},
        {"reorder", PaintedIcon::dragHandle, pickText("排序", "Reorder")},
        {"clearAll", PaintedIcon::clearAll, pickText("清空所有", "Clear all")},
    };
    const QStringList values = menuValues();
    for (const Entry& e : entries)
        if (values.contains(QLatin1String(e.value)))
            menu->addAction(paintedIcon(e.icon), e.label)->setData(QLatin1String(e.value));
    auto showing = nav->showMenu(menu.get(), m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    QAction* chosen = co_await std::move(showing);
    if (!self || !chosen) co_return;
    // The chosen action belongs to the menu, so its value is copied before the menu is destroyed.
    const QString value = chosen->data().toString();
    menu.reset();  // gone before the chosen action opens its own dialogs
    // At most one of these matches, so the page is not touched again after an awaited dialog,
    // during which it may have gone.
    if (value == QLatin1String("search")) setSearching(true);
    if (value == QLatin1String("add")) co_await addMemory();
    if (value == QLatin1String("multiSelect")) toggleMultiSelectMode();
    if (value == QLatin1String("reorder")) toggleReorderMode();
    if (value == QLatin1String("clearAll")) co_await showClearAllDialog();
}

QCoro::Task<void> MemoryManagementPage::toggleMemoryEnabled(QString text, bool value) {
    QPointer<MemoryManagementPage> self(this);
    co_await m_service.updateMemoryEnabled(m_chatId, text, value);
    // Reads the list again rather than changing the item here, so the switch and the text colour
    // show what the service holds.
    if (self) co_await loadMemories();
}

QCoro::Task<void> MemoryManagementPage::deleteSelectedMemories() {
    QPointer<MemoryManagementPage> self(this);
    const QString text = pickText("确定要删除选中的 ", "Confirm to delete selected ") +
                         QString::number(m_selected.size()) + pickText(" 条记忆吗？", " memories?");
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认删除", "Confirm Delete"), text,
                                    {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    // Copies of the texts, the chat id and the service let the loop run to its end even if the
    // page is closed midway. The copied list also keeps the loop apart from changes to m_selected.
    const QStringList texts(m_selected.begin(), m_selected.end());
    const QString chatId = m_chatId;
    const MemoryService service = m_service;
    for (const QString& t : texts) co_await service.deleteMemory(chatId, t);
    if (!self) co_return;
    m_selected.clear();
    co_await loadMemories();
    if (!self) co_return;
    // The mode is left last, after the new list is in, and needs its own rebuild because the one
    // in loadMemories() still drew check boxes.
    m_multiSelect = false;
    rebuild();
}

// Writes the ticked memories to a temporary text file and shares it. Going through the filtered
// list gives stored order, which the set does not have, and leaves out ticked texts that the
// search hides. If none remain, the same warning appears as for an empty selection.
QCoro::Task<void> MemoryManagementPage::exportMemories() {
    const QString nothing = pickText("请至少选择一条记忆", "Please select at least one memory");
    if (m_selected.isEmpty()) {
        ToastUtils::showWarning(nothing);
        co_return;
    }
    QStringList lines;
    for (const MemoryItem& item : filteredMemories())
        if (m_selected.contains(item.content)) lines << item.content;
    if (lines.isEmpty()) {
        ToastUtils::showWarning(nothing);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto* paths = plugin<PathProvider>();
        if (!paths) throw std::runtime_error("no temporary folder");
        // The current time in milliseconds is part of the name, so exports made at different
        // moments get different files.
        const QString path = paths->temporaryPath() + QStringLiteral("/memories_") +
                             QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".txt");
        QFile file(path);
        const QByteArray bytes = lines.join(QLatin1Char('\n')).toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            throw std::runtime_error(file.errorString().toStdString());
        // Closing writes out what is still buffered, so the file is complete before it is shared.
        file.close();
        auto sharing = ShareUtils::shareFiles({ShareFile::fromFile(QFileInfo(path))},
                                              pickText("长期记忆", "Long term memory"));
        const ShareResult result = co_await std::move(sharing);
        // Any other outcome, such as a share that was dismissed, ends quietly; errors thrown on
        // the way are shown below.
        if (result.status == ShareResultStatus::success)
            FileDelivery::announce(pickText("导出成功", "Exported"), result.savedPath());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) ToastUtils::showError(pickText("导出失败: ", "Export failed: ") + errorText(failure));
}

QCoro::Task<void> MemoryManagementPage::confirmDelete(QString text) {
    QPointer<MemoryManagementPage> self(this);
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认删除", "Confirm Delete"),
                                    pickText("确定要删除这条记忆吗？", "Delete this memory?"),
                                    {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
    const int answer = co_await std::move(asking);
    // The answer is the position of the button: 0 is Cancel and 1 is Confirm, so anything but 1
    // leaves the memory alone.
    if (!self || answer != 1) co_return;
    co_await m_service.deleteMemory(m_chatId, text);
    if (self) co_await loadMemories();
}

QCoro::Task<void> MemoryManagementPage::editMemory(QString text) {
    QPointer<MemoryManagementPage> self(this);
    auto asking = memoryAskMemoryText(this, pickText("编辑记忆", "Edit memory"), text);
    const std::optional<memoryMemoryText> result = co_await std::move(asking);
    // An emptied text counts as a cancel, so editing cannot be used to delete a memory.
    if (!self || !result || result->text.isEmpty()) co_return;
    QString changed = result->text;
    // The service is given the finished text, so the time has to be appended here.
    if (result->addTime) changed += MemoryService::timeSuffix(QDateTime::currentDateTime());
    co_await m_service.updateMemory(m_chatId, text, changed);
    if (self) co_await loadMemories();
}

QCoro::Task<void> MemoryManagementPage::addMemory() {
    QPointer<MemoryManagementPage> self(this);
    auto asking = memoryAskMemoryText(this, pickText("添加记忆", "Add memory"), QString());
    const std::optional<memoryMemoryText> result = co_await std::move(asking);
    if (!self || !result || result->text.isEmpty()) co_return;
    QStringList lines;
    // Each line that is not blank becomes a memory of its own, with its own blanks kept: "tea", an
    // empty line and " milk" give the two memories "tea" and " milk".
    for (const QString& line : result->text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) lines << line;
    if (lines.isEmpty()) co_return;
    co_await m_service.saveMemory(m_chatId, lines, result->addTime, MemoryService::kDefaultMaxMemories);
    if (self) co_await loadMemories();
}

QCoro::Task<void> MemoryManagementPage::showClearAllDialog() {
    QPointer<MemoryManagementPage> self(this);
    const ConfirmWordDialog::Texts texts{pickText("确认清空", "Clear all"),
                                         pickText("确定要清空所有记忆吗？", "Clear all memories?"),
                                         pickText("请输入delete", "Please enter delete"), pickText("确定", "Confirm"),
                                         pickText("确认词不正确", "Incorrect confirmation word")};
    // The action runs from inside the dialog and may outlast the page, so it captures copies and
    // not the page.
    const QString chatId = m_chatId;
    const MemoryService service = m_service;
    ConfirmWordDialog::Action clear = [service, chatId] { return memoryClearAll(service, chatId); };
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts, std::move(clear));
    const bool cleared = co_await std::move(asking);
    // A dialog closed without clearing changed nothing, so the list is not read again.
    if (self && cleared) co_await loadMemories();
}

}  // namespace vorel
