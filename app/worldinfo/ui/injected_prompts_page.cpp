/*
 * Manages the stored injected prompts: search, group filter, reordering, editing, deletion, import
 * and export. m_library holds the full list and the filtered indexes; the card view speaks in
 * filtered rows, and promptIndexAt turns a row into the full-list index that most actions take. A
 * change goes through m_library and is followed by loadPrompts or, after a reorder, by rebuild
 * alone. Steps that wait for a dialog are coroutines, which check a QPointer to the page before
 * they touch its members again. Selection and expansion are kept by prompt id, so they survive
 * reloads that shift the indexes.
 */
#include "worldinfo/ui/injected_prompts_page.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/group_selector.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/swipe_gesture.h"
#include "platform/file_selector.h"
#include "platform/plugin_registry.h"
#include "storage/stores/prompt_store.h"
#include "worldinfo/injected_prompt.h"
#include "worldinfo/injected_prompts_file.h"
#include "worldinfo/ui/prompt_card_view.h"
#include "worldinfo/ui/prompt_edit_screen.h"
#include "worldinfo/ui/prompt_import_dialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

namespace {

// The action is what the view hands back through tagClicked. cardAt passes -1 in multi-select,
// where tags must not change a prompt.
PromptCard::Tag statusTag(const QString& status, int action) {
    const ColorScheme& s = AppTheme::scheme();
    using Icon = PromptCard::Tag::Icon;
    if (status == InjectedPrompt::kManual) return {InjectedPrompt::statusLabel(status), s.tertiary, Icon::dot, action};
    if (status == InjectedPrompt::kDisabled)
        return {InjectedPrompt::statusLabel(status), AppTheme::withAlpha(s.onSurface, 0.5), Icon::bar, action};
    // Reached by a status that is neither manual nor disabled, so an unknown one is drawn like an
    // active prompt.
    return {InjectedPrompt::statusLabel(status), s.primary, Icon::check, action};
}

PromptCard::Tag roleTag(const QString& role, int action) {
    const ColorScheme& s = AppTheme::scheme();
    QColor color = s.outline;  // a role of an imported file that none of the three is
    if (role == InjectedPrompt::kSystem) color = s.primary;
    if (role == InjectedPrompt::kUser) color = s.secondary;
    if (role == InjectedPrompt::kAssistant) color = s.tertiary;
    return {InjectedPrompt::roleLabel(role), color, PromptCard::Tag::Icon::none, action};
}

// Shows a menu of `labels` (an empty one is a divider) at `at`; the chosen entry's value, or empty.
QCoro::Task<QString> chooseFromMenu(QWidget* owner, QStringList labels, QStringList values, QPoint at) {
    // Without a navigator the result is empty, the same as for a dismissed menu, so callers have
    // one case to handle.
    AppNavigator* nav = AppNavigator::of(owner);
    if (!nav) co_return QString();
    auto menu = std::make_unique<QMenu>(owner);
    // Labels and values run in parallel, and a divider takes a place in both. In the full page
    // menu, index 2 is the divider and index 3 is export; dropping the empty value would make the
    // export entry return import.
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (labels[i].isEmpty())
            menu->addSeparator();
        else
            menu->addAction(labels[i])->setData(values.value(i));
    }
    QAction* chosen = co_await nav->showMenu(menu.get(), at);
    // The action belongs to the menu, which dies with this coroutine, so its value is copied out
    // as a string here.
    co_return chosen ? chosen->data().toString() : QString();
}

QString saveFailedText() { return pickText("注入提示词未能保存", "The injected prompts could not be saved"); }

}  // namespace

InjectedPromptsPage::InjectedPromptsPage(PromptStore& store, QWidget* parent)
    : QWidget(parent), m_store(store), m_library(store) {
    setObjectName(QStringLiteral("appPage"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageTitleBar(pickText("注入提示词管理", "Injected Prompt Management"), "injectedPromptsBack",
                                 PaintedIcon::back, pickText("返回", "Back"), this);
    m_back = bar->leaveButton();
    m_close = PageTitleBar::iconButton(bar, "injectedPromptsCloseSelect", PaintedIcon::close,
                                       pickText("退出多选", "Exit multi-select"));
    // The close button shares the bar with the back button, and rebuildBars shows one or the other
    // depending on multi-select.
    bar->row()->insertWidget(1, m_close);
    m_title = bar->titleLabel();
    m_add = bar->addIconButton("injectedPromptsAdd", PaintedIcon::plus, pickText("添加", "Add"));
    m_searchButton = bar->addIconButton("injectedPromptsSearch", PaintedIcon::search, pickText("搜索", "Search"));
    m_menuButton = bar->addIconButton("injectedPromptsMenu", PaintedIcon::more, pickText("更多", "More"));
    column->addWidget(bar);

    m_searchRow = new QWidget(this);
    auto* searchLine = new QHBoxLayout(m_searchRow);
    searchLine->setContentsMargins(16, 0, 16, 4);
    m_searchField = new QLineEdit(m_searchRow);
    m_searchField->setObjectName(QStringLiteral("injectedPromptsSearchField"));
    m_searchField->setPlaceholderText(pickText("搜索提示词...", "Search prompts..."));
    m_searchField->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    QAction* closeSearch = m_searchField->addAction(paintedIcon(PaintedIcon::close), QLineEdit::TrailingPosition);
    closeSearch->setObjectName(QStringLiteral("injectedPromptsSearchClose"));
    searchLine->addWidget(m_searchField);
    m_searchRow->hide();
    column->addWidget(m_searchRow);

    auto* groupHost = new QWidget(this);
    // The group selector gets a layout of its own, so rebuildGroupBar can clear it without
    // touching the rest of the column.
    m_groupHolder = new QVBoxLayout(groupHost);
    m_groupHolder->setContentsMargins(0, 0, 0, 0);
    column->addWidget(groupHost);

    m_body = new QStackedWidget(this);
    m_empty = new QLabel(pickText("暂无注入提示词", "No injected prompts"), m_body);
    m_empty->setObjectName(QStringLiteral("injectedPromptsEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_view = new PromptCardView([this](int row) { return cardAt(row); }, m_body);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_view);
    column->addWidget(m_body, 1);

    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("injectedPromptsSelectBar"));
    m_bottomBar->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the background on the bar itself; a rule without a selector would
    // reach its child widgets as well.
    m_bottomBar->setStyleSheet(QStringLiteral("#injectedPromptsSelectBar { background: %1; }")
                                   .arg(AppTheme::scheme().surfaceContainer.name()));
    auto* bottomRow = new QHBoxLayout(m_bottomBar);
    bottomRow->setContentsMargins(16, 6, 8, 6);
    m_countLabel = new QLabel(m_bottomBar);
    m_countLabel->setObjectName(QStringLiteral("injectedPromptsSelectedCount"));
    auto* selectAllButton = PageTitleBar::iconButton(m_bottomBar, "injectedPromptsSelectAll", PaintedIcon::selectAll,
                                                     pickText("全选", "Select All"));
    auto* deselectAllButton = PageTitleBar::iconButton(m_bottomBar, "injectedPromptsDeselectAll",
                                                       PaintedIcon::deselectAll, pickText("取消全选", "Deselect All"));
    auto* bulkMenu =
        PageTitleBar::iconButton(m_bottomBar, "injectedPromptsBulkMenu", PaintedIcon::more, pickText("更多", "More"));
    auto* deleteButton = new QPushButton(pickText("删除", "Delete"), m_bottomBar);
    deleteButton->setObjectName(QStringLiteral("injectedPromptsDeleteSelected"));
    deleteButton->setProperty("role", QStringLiteral("text"));
    bottomRow->addWidget(m_countLabel, 1);
    bottomRow->addWidget(selectAllButton);
    bottomRow->addWidget(deselectAllButton);
    bottomRow->addWidget(bulkMenu);
    bottomRow->addWidget(deleteButton);
    column->addWidget(m_bottomBar);

    connect(m_close, &QToolButton::clicked, this, [this] { toggleMultiSelectMode(); });
    connect(m_add, &QToolButton::clicked, this, [this] { fireAndForget(addPrompt()); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearching(true); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] { fireAndForget(openPageMenu()); });
    connect(closeSearch, &QAction::triggered, this, [this] { setSearching(false); });
    // textEdited fires for the user's typing and not for setText or clear, so the calls in
    // setSearchQuery and setSearching do not come back in here.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& text) { setSearchQuery(text); });
    connect(selectAllButton, &QToolButton::clicked, this, [this] { selectAll(); });
    connect(deselectAllButton, &QToolButton::clicked, this, [this] { deselectAll(); });
    connect(bulkMenu, &QToolButton::clicked, this, [this] { fireAndForget(openBulkMenu()); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { fireAndForget(deleteSelectedPrompts()); });

    // The row is turned into an id at once, because selection and expansion are stored by id. In
    // multi-select the whole row acts as its check box.
    connect(m_view, &PromptCardView::rowClicked, this, [this](int row) {
        const int index = promptIndexAt(row);
        if (index < 0) return;
        const QString id = InjectedPrompt::idOf(m_library.prompts()[size_t(index)]);
        if (m_multiSelect)
            togglePromptSelection(id);
        else
            toggleExpand(id);
    });
    connect(m_view, &PromptCardView::checkboxClicked, this, [this](int row) {
        const int index = promptIndexAt(row);
        if (index >= 0) togglePromptSelection(InjectedPrompt::idOf(m_library.prompts()[size_t(index)]));
    });
    connect(m_view, &PromptCardView::tagClicked, this, [this](int row, int action) {
        const int index = promptIndexAt(row);
        // In multi-select a tag click is dropped, so ticking rows cannot change a status, a role
        // or the group filter by accident.
        if (index < 0 || m_multiSelect) return;
        if (action == StatusTag) fireAndForget(toggleEnableStatus(index));
        if (action == RoleTag) fireAndForget(toggleRoleType(index));
        if (action == GroupTag) setCurrentGroup(InjectedPrompt::groupOf(m_library.prompts()[size_t(index)]));
    });
    // Both numbers are positions in the filtered list and go to the library unconverted, unlike
    // the indexes that the edit and delete actions take.
    connect(m_view, &PromptCardView::reorderRequested, this, [this](int row, int gap) { reorderPrompts(row, gap); });

    // Rows swipe (or offer in their context menu): to the right to delete, to the left to edit.
    auto rowAt = [this](QPoint at) {
        // Gives -1 for a point off the rows and throughout multi-select, which turns both swipe
        // actions off in that mode.
        const QModelIndex index = m_view->indexAt(at);
        return index.isValid() && !m_multiSelect ? promptIndexAt(index.row()) : -1;
    };
    auto* swipe =
        new SwipeGesture(m_view, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                   [this, rowAt](QPoint at) {
                                       const int index = rowAt(at);
                                       if (index >= 0) fireAndForget(deletePrompt(index));
                                   }},
                                  {SwipeGesture::Direction::Left, pickText("编辑", "Edit"), [this, rowAt](QPoint at) {
                                       const int index = rowAt(at);
                                       if (index >= 0) fireAndForget(editPrompt(index));
                                   }}});
    connect(swipe, &SwipeGesture::dragged, this, [this](QPoint origin, int dx) {
        // The row is looked up at the origin and the distance is passed separately, so the row
        // being moved does not depend on how far the drag has gone.
        const QModelIndex index = m_view->indexAt(origin);
        m_view->setSwipeOffset(index.isValid() && !m_multiSelect ? index.row() : -1, dx);
    });
    // A prompt written anywhere (a chat's prompt page, a card's import, a restore) shows here. The
    // library's rows are places in the stored list, so it takes the list again, once per turn of
    // notices (reading it is reading one preference).
    connect(&m_store, &PromptStore::injectedPromptChanged, this, [this] {
        if (m_reloadQueued) return;
        m_reloadQueued = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the load, so a notice raised while loading queues one more read
            // instead of being lost.
            m_reloadQueued = false;
            loadPrompts();
        });
    });

    // Comes last, since rebuild works on the bars, the group holder and the view made above.
    loadPrompts();
}

InjectedPromptsPage::~InjectedPromptsPage() = default;

// Maps a visible row to an index in the full list, or -1. With filtered indexes {0, 3, 4}, row 1
// gives 3 and row 3 gives -1. The result holds until the library next loads, filters or changes.
int InjectedPromptsPage::promptIndexAt(int row) const {
    const auto& filtered = m_library.filtered();
    return row >= 0 && row < int(filtered.size()) ? filtered[size_t(row)] : -1;
}

// A failed load is reported with the save text, and the page is still rebuilt from whatever the
// library holds.
void InjectedPromptsPage::loadPrompts() {
    if (!m_library.load()) ToastUtils::showError(saveFailedText());
    rebuild();
}

// Also replaces the group selector. Where the groups and the current group stay the same, as while
// typing a search, rebuildList is enough.
void InjectedPromptsPage::rebuild() {
    rebuildGroupBar();
    rebuildList();
}

void InjectedPromptsPage::rebuildList() {
    m_view->setRowCount(int(m_library.filtered().size()));
    // Decided by the filtered list, so the empty text also appears when a search or group lets
    // nothing through. The cast gives both branches of the conditional one pointer type.
    m_body->setCurrentWidget(m_library.filtered().empty() ? static_cast<QWidget*>(m_empty) : m_view);
    rebuildBars();
}

// Sets the visibility of the bars from m_multiSelect and m_searching and the count from
// m_selected, so it has to run after a change to one of them. The search row depends on
// m_searching alone and stays open during multi-select.
void InjectedPromptsPage::rebuildBars() {
    m_back->setVisible(!m_multiSelect);
    m_close->setVisible(m_multiSelect);
    m_add->setVisible(!m_multiSelect);
    m_searchButton->setVisible(!m_multiSelect && !m_searching);
    m_menuButton->setVisible(!m_multiSelect);
    m_searchRow->setVisible(m_searching);
    m_bottomBar->setVisible(m_multiSelect);
    m_countLabel->setText(pickText(QStringLiteral("已选择 %1 项").arg(m_selected.size()),
                                   QStringLiteral("Selected %1 items").arg(m_selected.size())));
}

void InjectedPromptsPage::rebuildGroupBar() {
    clearLayout(m_groupHolder);
    const QStringList& groups = m_library.groups();
    // The selector is made anew because a load or an edit can add or remove groups. Going through
    // a QSet drops the library's group order.
    m_groupHolder->addWidget(new GroupSelector(QSet<QString>(groups.cbegin(), groups.cend()), m_library.currentGroup(),
                                               [this](const QString& group) { setCurrentGroup(group); }));
}

PromptCard InjectedPromptsPage::cardAt(int row) const {
    PromptCard card;
    const int index = promptIndexAt(row);
    if (index < 0) return card;
    const Json& p = m_library.prompts()[size_t(index)];
    const QString id = InjectedPrompt::idOf(p);
    const QString group = InjectedPrompt::groupOf(p);
    card.title = InjectedPrompt::nameOf(p);
    const ColorScheme& s = AppTheme::scheme();
    // The multi-select card is shorter: no position, depth, arrow or content, and tags without an
    // action. m_expanded is left alone, so open cards are open again once the mode ends.
    if (m_multiSelect) {
        card.leadingHandle = true;
        card.checkbox = m_selected.contains(id);
        card.tags << statusTag(InjectedPrompt::statusOf(p), -1) << roleTag(InjectedPrompt::roleOf(p), -1);
        if (!group.isEmpty()) card.tags << PromptCard::Tag{group, s.secondary};
        return card;
    }
    card.tags << statusTag(InjectedPrompt::statusOf(p), StatusTag) << roleTag(InjectedPrompt::roleOf(p), RoleTag);
    const QString position = InjectedPrompt::positionOf(p);
    card.tags << PromptCard::Tag{InjectedPrompt::positionLabel(position), s.secondary};
    // The depth tag is shown for the chat history position alone.
    if (position == InjectedPrompt::kChatHistory)
        card.tags << PromptCard::Tag{pickText("深度: ", "Depth: ") + QString::number(InjectedPrompt::depthOf(p)),
                                     s.tertiary};
    // This tag carries an action: a click on it filters the list to the prompt's group.
    if (!group.isEmpty())
        card.tags << PromptCard::Tag{group, s.onSurfaceVariant, PromptCard::Tag::Icon::none, GroupTag};
    card.arrow = true;
    card.trailingHandle = true;
    card.expanded = m_expanded.contains(id);
    if (card.expanded) card.content = InjectedPrompt::contentOf(p);
    return card;
}

void InjectedPromptsPage::setSearching(bool on) {
    m_searching = on;
    if (!on) {
        m_searchField->clear();
        // Clearing the field does not emit textEdited, so the library's query has to be reset
        // here, or the list would stay filtered with no search row in sight.
        m_library.setSearchQuery(QString());
        rebuild();
    } else {
        // The row is made visible before its field is given the focus.
        rebuildBars();
        m_searchField->setFocus();
    }
}

void InjectedPromptsPage::setSearchQuery(const QString& query) {
    // When the call comes from typing, the texts already match and setText is skipped; it would
    // move the cursor to the end in the middle of an edit.
    if (m_searchField->text() != query) m_searchField->setText(query);
    m_library.setSearchQuery(query);
    rebuildList();
}

void InjectedPromptsPage::setCurrentGroup(const QString& group) {
    m_library.setCurrentGroup(group);
    // A full rebuild, because the group selector must show the new choice too, for instance after
    // a click on a card's group tag.
    rebuild();
}

void InjectedPromptsPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    // Cleared both on entering and on leaving, so a selection does not carry over into the next
    // round.
    m_selected.clear();
    rebuild();
}

void InjectedPromptsPage::togglePromptSelection(const QString& id) {
    // removeOne returns false when the id was not selected, and then it is added. The set of rows
    // stays the same, so a repaint is enough.
    if (!m_selected.removeOne(id)) m_selected << id;
    rebuildBars();
    m_view->refreshRows();
}

void InjectedPromptsPage::selectAll() {
    // Adds the prompts that the search and group let through to those already ticked. With x
    // ticked in another group and a and b shown, the selection becomes x, a, b.
    for (int index : m_library.filtered()) {
        const QString id = InjectedPrompt::idOf(m_library.prompts()[size_t(index)]);
        if (!m_selected.contains(id)) m_selected << id;
    }
    rebuildBars();
    m_view->refreshRows();
}

void InjectedPromptsPage::deselectAll() {
    // Drops the whole selection, including prompts that the current filter hides.
    m_selected.clear();
    rebuildBars();
    m_view->refreshRows();
}

void InjectedPromptsPage::toggleExpand(const QString& id) {
    if (!m_expanded.remove(id)) m_expanded.insert(id);
    m_view->refreshRows();
}

// The common path of the status and role changes: run the change under a waiting dialog, turn a
// failure into a toast, then reload. The texts and the function are taken by value, so they live
// in the coroutine's own frame.
QCoro::Task<void> InjectedPromptsPage::runChange(QString failurePrefix,
                                                 std::function<InjectedPromptLibrary::Result()> change,
                                                 QString notFoundText) {
    QPointer<InjectedPromptsPage> self(this);
    // The change blocks further input until it is stored.
    QPointer<WaitingDialog> waiting = new WaitingDialog(window());
    // The dialog deletes itself on closing, which is why it is held by a QPointer and tested
    // before close().
    waiting->setAttribute(Qt::WA_DeleteOnClose);
    waiting->open();
    const InjectedPromptLibrary::Result result = change();
    if (waiting) waiting->close();
    if (!self) co_return;
    if (result == InjectedPromptLibrary::Result::notFound)
        ToastUtils::showError(failurePrefix + QStringLiteral("Exception: ") + notFoundText);
    else if (result == InjectedPromptLibrary::Result::notSaved)
        ToastUtils::showError(failurePrefix + saveFailedText());
    // Runs after a failure too, so the cards show what is stored and not what was attempted.
    loadPrompts();
}

// The index counts the full list, not the filtered rows, and is captured by value because the
// lambda outlives this call's arguments.
QCoro::Task<void> InjectedPromptsPage::toggleEnableStatus(int index) {
    // Named before the co_await: GCC 12 frees a capturing lambda twice inside a co_await expression.
    std::function<InjectedPromptLibrary::Result()> change = [this, index] { return m_library.toggleStatus(index); };
    co_await runChange(pickText("更新状态失败: ", "Changing the status failed: "), std::move(change),
                       pickText("找不到提示词", "Prompt not found"));
}

QCoro::Task<void> InjectedPromptsPage::toggleRoleType(int index) {
    std::function<InjectedPromptLibrary::Result()> change = [this, index] { return m_library.toggleRole(index); };
    co_await runChange(pickText("更新角色失败: ", "Changing the role failed: "), std::move(change),
                       pickText("找不到指定ID的提示词", "Prompt with specified ID not found"));
}

QCoro::Task<void> InjectedPromptsPage::bulkChangeEnableStatus(QString status) {
    // The selection is read when the change runs, while the status is copied. Neither the
    // selection nor multi-select is reset afterwards, so another bulk action can follow on the
    // same prompts.
    std::function<InjectedPromptLibrary::Result()> change = [this, status] {
        return m_library.setStatus(m_selected, status);
    };
    co_await runChange(pickText("更新状态失败: ", "Changing the status failed: "), std::move(change),
                       pickText("找不到提示词", "Prompt not found"));
}

void InjectedPromptsPage::reorderPrompts(int oldRow, int newRow) {
    const InjectedPromptLibrary::Result result = m_library.reorder(oldRow, newRow);
    if (result == InjectedPromptLibrary::Result::notSaved) ToastUtils::showError(saveFailedText());
    // The rows did not fit the library's list, so it is read again. In the other cases the
    // library's own order is shown without another read.
    if (result == InjectedPromptLibrary::Result::notFound) {
        loadPrompts();
        return;
    }
    rebuild();
}

// Serves both adding and editing: without an index the editor opens on default values, and with
// one it is filled from that prompt.
QCoro::Task<void> InjectedPromptsPage::openEditor(std::optional<int> index) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QPointer<InjectedPromptsPage> self(this);
    PromptEditScreen::Params params;
    params.availableGroups = m_library.groupNames();
    if (index) {
        // Checked before the prompt is read, so an index outside the list opens no editor.
        if (*index < 0 || *index >= m_library.size()) co_return;
        const Json& p = m_library.prompts()[size_t(*index)];
        params.title = pickText("编辑注入提示词", "Edit Injected Prompt");
        params.name = InjectedPrompt::nameOf(p);
        params.content = InjectedPrompt::contentOf(p);
        params.role = InjectedPrompt::roleOf(p);
        params.position = InjectedPrompt::positionOf(p);
        params.depth = InjectedPrompt::depthOf(p);
        params.enableStatus = InjectedPrompt::statusOf(p);
        // Passed on just when the prompt has the member, so a prompt without a group leaves the
        // editor's default in place.
        if (jsonMember(p, "group")) params.group = InjectedPrompt::groupOf(p);
        params.promptId = InjectedPrompt::idOf(p);
    } else {
        params.title = pickText("添加注入提示词", "Add Injected Prompt");
    }
    // Shared with the editor's callback, so the result has a home whichever of the editor and this
    // coroutine ends first. It stays empty when the editor closes without saving.
    auto saved = std::make_shared<std::optional<Json>>();
    auto* editor = new PromptEditScreen(std::move(params), [saved](Json prompt) { *saved = std::move(prompt); });
    auto shown = nav->pushForResult(editor);
    co_await std::move(shown);
    if (!self || !*saved) co_return;
    const InjectedPromptLibrary::Result result =
        index ? m_library.updateAt(*index, std::move(**saved)) : m_library.add(std::move(**saved));
    // Failure to save is the one result told to the user here. The reload follows whatever the
    // result was.
    if (result == InjectedPromptLibrary::Result::notSaved) ToastUtils::showError(saveFailedText());
    loadPrompts();
}

QCoro::Task<void> InjectedPromptsPage::addPrompt() { co_await openEditor(std::nullopt); }

QCoro::Task<void> InjectedPromptsPage::editPrompt(int index) { co_await openEditor(index); }

// Returns true just when the library reports the removal as done. A cancelled question, a closed
// page and a failed save all give false.
QCoro::Task<bool> InjectedPromptsPage::deletePrompt(int index) {
    QPointer<InjectedPromptsPage> self(this);
    const QString text = pickText("请输入'delete'以确认删除:", "Please enter 'delete' to confirm deletion:");
    ConfirmWordDialog::Texts texts{pickText("确认删除", "Confirm Delete"), text, text, pickText("删除", "Delete"),
                                   pickText("输入的确认词不正确", "Incorrect confirmation word")};
    // The name is shown in the question if the index fits the list; otherwise the subject is left
    // at its default.
    if (index >= 0 && index < int(m_library.prompts().size()))
        texts.subject = pickText("提示词：", "Prompt: ") + InjectedPrompt::nameOf(m_library.prompts()[size_t(index)]);
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) co_return false;
    const InjectedPromptLibrary::Result result = m_library.removeAt(index);
    if (result == InjectedPromptLibrary::Result::notSaved) ToastUtils::showError(saveFailedText());
    loadPrompts();
    co_return result == InjectedPromptLibrary::Result::done;
}

QCoro::Task<void> InjectedPromptsPage::deleteSelectedPrompts() {
    // Tested first, so the user is not asked to type the word for a deletion of nothing.
    if (m_selected.isEmpty()) {
        ToastUtils::showWarning(pickText("请先选择要删除的提示词", "Please select prompts to delete first"));
        co_return;
    }
    QPointer<InjectedPromptsPage> self(this);
    const QString text = pickText("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    ConfirmWordDialog::Texts texts{pickText("确认删除", "Confirm Delete"), text, text, pickText("删除", "Delete"),
                                   pickText("输入不匹配", "The word does not match")};
    // Counts the whole selection, including ticked prompts that a search or group filter hides at
    // the moment.
    texts.subject = pickText("选中的 %1 个提示词", "The %1 selected prompts").arg(m_selected.size());
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) co_return;
    // Removal goes by id, so the selection does not depend on where the prompts stand in the list.
    const InjectedPromptLibrary::Result result = m_library.removeIds(m_selected);
    if (result == InjectedPromptLibrary::Result::notSaved) ToastUtils::showError(saveFailedText());
    // Multi-select ends before the reload, so that the rebuild draws the normal bars and cards.
    // This happens after a failed save as well.
    m_selected.clear();
    m_multiSelect = false;
    loadPrompts();
}

QCoro::Task<void> InjectedPromptsPage::clearPrompts() {
    QPointer<InjectedPromptsPage> self(this);
    const ConfirmWordDialog::Texts texts{
        pickText("确认清空", "Confirm Clear"),
        pickText("清空将删除所有数据，此操作不可恢复。",
                 "Clearing will delete all data, this operation cannot be restored."),
        pickText("请输入\"clear\"以确认清空", "Please enter \"clear\" to confirm clearing"),
        pickText("确定", "Confirm"), pickText("输入的确认词不正确", "Incorrect confirmation word")};
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("clear"), texts);
    const bool confirmed = co_await std::move(asking);
    // The library is touched after this test alone, so a cancelled question leaves the prompts as
    // they are.
    if (!self || !confirmed) co_return;
    if (m_library.clear() == InjectedPromptLibrary::Result::notSaved) ToastUtils::showError(saveFailedText());
    loadPrompts();
}

QStringList InjectedPromptsPage::pageMenuEntries() const {
    QStringList entries;
    // With one prompt or none the menu has two entries, export and import. An empty string stands
    // for a divider. openPageMenu lists the values under the same condition, and the two must be
    // kept in step.
    if (m_library.size() > 1)
        entries << pickText("多选模式", "Multi Select Mode") << pickText("清空提示词", "Clear Prompts") << QString();
    entries << pickText("导出提示词", "Export Prompts") << pickText("导入提示词", "Import Prompts");
    return entries;
}

QStringList InjectedPromptsPage::bulkMenuEntries() {
    // The order, with the divider at index 3, must match the values in openBulkMenu.
    return {InjectedPrompt::statusChoiceLabel(InjectedPrompt::kGlobal),
            InjectedPrompt::statusChoiceLabel(InjectedPrompt::kManual),
            InjectedPrompt::statusChoiceLabel(InjectedPrompt::kDisabled), QString(),
            pickText("导出选中", "Export Selected")};
}

QCoro::Task<void> InjectedPromptsPage::openPageMenu() {
    QPointer<InjectedPromptsPage> self(this);
    // No wait lies between this size test and the one in pageMenuEntries, so labels and values
    // come from the same library state.
    const QStringList values = m_library.size() > 1
                                   ? QStringList{QStringLiteral("multi"), QStringLiteral("clear"), QString(),
                                                 QStringLiteral("export"), QStringLiteral("import")}
                                   : QStringList{QStringLiteral("export"), QStringLiteral("import")};
    auto choosing =
        chooseFromMenu(this, pageMenuEntries(), values, m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    const QString value = co_await std::move(choosing);
    if (!self) co_return;
    // A dismissed menu gives an empty value, which matches none of these. After the first co_await
    // below, the remaining tests read a local string, so they hold even if the page has gone.
    if (value == QLatin1String("multi")) toggleMultiSelectMode();
    if (value == QLatin1String("clear")) co_await clearPrompts();
    if (value == QLatin1String("export")) co_await exportPrompts();
    if (value == QLatin1String("import")) co_await importPrompts();
}

QCoro::Task<void> InjectedPromptsPage::openBulkMenu() {
    QPointer<InjectedPromptsPage> self(this);
    // The first three values are the statuses themselves and go straight to
    // bulkChangeEnableStatus; export is the one word treated apart.
    const QStringList values = {InjectedPrompt::kGlobal, InjectedPrompt::kManual, InjectedPrompt::kDisabled, QString(),
                                QStringLiteral("export")};
    // The menu opens 200 pixels left of the bar's right end, level with its top: in a bar 800
    // wide, at x = 600.
    auto choosing = chooseFromMenu(this, bulkMenuEntries(), values,
                                   m_bottomBar->mapToGlobal(QPoint(m_bottomBar->width() - 200, 0)));
    const QString value = co_await std::move(choosing);
    // The empty value has to stop here, since the else branch below would take it for a status.
    if (!self || value.isEmpty()) co_return;
    if (value == QLatin1String("export"))
        co_await exportSelectedPrompts();
    else
        co_await bulkChangeEnableStatus(value);
}

// Works on its own copy of the prompts and uses nothing of the page after the wait, so it needs no
// pointer to it and can report the outcome even if the page has closed.
QCoro::Task<void> InjectedPromptsPage::exportList(Json prompts) {
    auto exporting = InjectedPromptsFile::exportPrompts(std::move(prompts));
    const InjectedPromptsFile::Outcome outcome = co_await std::move(exporting);
    outcome.show();
}

// Exports the full list, whatever the search or group filter shows.
QCoro::Task<void> InjectedPromptsPage::exportPrompts() { co_await exportList(m_library.prompts()); }

QCoro::Task<void> InjectedPromptsPage::exportSelectedPrompts() {
    // The loop goes through the library, so the export keeps the library's order and not the order
    // of ticking: c then a ticked gives a, c. The set makes each lookup cheap in a long list.
    const QSet<QString> chosen(m_selected.cbegin(), m_selected.cend());
    Json prompts = Json::array();
    for (const Json& p : m_library.prompts())
        if (p.is_object() && chosen.contains(InjectedPrompt::idOf(p))) prompts.push_back(p);
    co_await exportList(std::move(prompts));
}

namespace {
QCoro::Task<bool> confirmOutsidePreset(QPointer<AppNavigator> nav) {
    auto asking = ChoiceDialog::ask(
        nav, pickText("检测到非VOrel格式预设", "Detected non-VOrel format preset"),
        pickText("是否按SillyTarven预设格式，从中提取注入提示词？(因功能不完全一致，导入后可能需要手工调整才可用)",
                 "Extract injected prompts from this preset? (The formats differ, so some prompts may need "
                 "adjusting after the import.)"),
        {{pickText("取消", "Cancel")}, {pickText("提取", "Extract")}});
    // The answer is the position of the chosen button: 0 is cancel and 1 is extract, so anything
    // other than 1 counts as a refusal.
    co_return co_await std::move(asking) == 1;
}
}  // namespace

QCoro::Task<void> InjectedPromptsPage::importPrompts() {
    QPointer<InjectedPromptsPage> self(this);
    auto* selector = plugin<FileSelector>();
    // Without a file selector on the platform, the import ends quietly.
    if (!selector) co_return;
    auto picking =
        selector->openFile(pickText("导入提示词", "Import Prompts"), {QStringLiteral("JSON (*.json)")}, QString());
    const std::optional<QString> path = co_await std::move(picking);
    // No path means that the user cancelled the picker.
    if (!self || !path) co_return;
    InjectedPromptsFile::Hooks hooks;
    const QPointer<AppNavigator> nav = AppNavigator::of(this);
    // The hooks hold the navigator and not the page, so the import can still ask its questions if
    // this page closes while it runs.
    hooks.confirmOutsidePreset = [nav] { return confirmOutsidePreset(nav); };
    hooks.chooseOptions = [nav](int count) { return PromptImportDialog::ask(nav, count); };
    // The import is given the store directly, past m_library, so the library has to be loaded
    // again to show what came in.
    auto importing = InjectedPromptsFile::importFile(path, m_store, std::move(hooks));
    const InjectedPromptsFile::Outcome outcome = co_await std::move(importing);
    // Shown before the page is tested, so the user learns the outcome even after leaving the page.
    outcome.show();
    // Reloads for an outcome of kind info; with another kind the list is left as it stands.
    if (self && outcome.kind == InjectedPromptsFile::Outcome::Kind::info) loadPrompts();
}

}  // namespace vorel
