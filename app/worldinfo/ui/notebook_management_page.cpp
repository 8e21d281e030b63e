/*
 * Shows the notebook entries of one chat as a filterable list, with search, a category selector,
 * single edits and a batch mode. Rows reach the page through m_entries, which reads the store and
 * is told of later changes by entryChanged; each update refreshes the category labels, narrows the
 * rows into m_filteredData and redraws from there. User actions run as coroutines that write to
 * the store and leave the list to follow the store's signal. Since the page can be destroyed
 * during a wait, these coroutines check a QPointer, or hold local copies, before going on.
 */
#include "worldinfo/ui/notebook_management_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/group_selector.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_row.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "worldinfo/ui/event_book_ui.h"
#include "worldinfo/ui/notebook_data_edit_screen.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

namespace {

// Gives -1 when the id is missing or not an integer, so callers always get a number to compare or
// use as a hash key.
qint64 notebookIdOf(const Json& entry) {
    const Json* id = jsonMember(entry, "id");
    return id && id->is_number_integer() ? id->get<qint64>() : -1;
}

// A count of 3 gives "Selected 3 items". The select bar and the batch delete question share this
// text, so a change here shows in both.
QString notebookSelectedText(qsizetype count) {
    return pickText("已选择 ", "Selected ") + QString::number(count) + pickText(" 项", " items");
}

QString notebookFailedText(std::exception_ptr e) { return pickText("操作失败：", "Operation failed: ") + errorText(e); }

// Turns a Task<bool> into the Task<void> that changeThenReport() takes. The bool is dropped, but
// an exception from the task still passes through the co_await and reaches the caller's catch.
QCoro::Task<void> notebookIgnoreResult(QCoro::Task<bool> task) { (void)co_await std::move(task); }

QString notebookQuoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// The recategorise dialog: the trimmed new category, or nullopt when cancelled.
QCoro::Task<std::optional<QString>> notebookAskCategory(QWidget* context, QString preset, QStringList categories) {
    // The context widget is used only here and for the dialog's host, both before the first wait,
    // so it may be destroyed while the dialog is open.
    AppNavigator* nav = AppNavigator::of(context);
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<QDialog> dialog = new QDialog(DialogRunner::host(context));
    dialog->setObjectName(QStringLiteral("notebookCategoryDialog"));
    dialog->setMinimumWidth(360);
    auto* column = new QVBoxLayout(dialog.data());
    auto* title = new QLabel(pickText("记事本分类", "Data Category"), dialog.data());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* row = new QHBoxLayout();
    auto* field = new QLineEdit(preset, dialog.data());
    field->setObjectName(QStringLiteral("notebookCategoryField"));
    field->setPlaceholderText(pickText("例如: character, scene, item", "For example: character, scene, item"));
    field->setToolTip(pickText("记事本分类", "Data Category"));
    row->addWidget(field, 1);
    auto* pick = PageTitleBar::iconButton(dialog.data(), "notebookCategoryPick", PaintedIcon::expandMore,
                                          pickText("选择分类", "Choose category"));
    row->addWidget(pick);
    column->addLayout(row);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog.data());
    cancel->setObjectName(QStringLiteral("notebookCategoryCancel"));
    auto* change = new QPushButton(pickText("修改分类", "Change Category"), dialog.data());
    change->setObjectName(QStringLiteral("notebookCategoryChange"));
    buttons->addWidget(cancel);
    buttons->addWidget(change);
    column->addLayout(buttons);
    QDialog* raw = dialog.data();
    // Blank text cannot be accepted: "  " trims to an empty string and disables the button. The
    // direct call below is needed because the preset was set in the constructor of the field,
    // before textChanged was connected.
    const auto refresh = [field, change] { change->setEnabled(!field->text().trimmed().isEmpty()); };
    refresh();
    QObject::connect(field, &QLineEdit::textChanged, raw, refresh);
    QObject::connect(cancel, &QPushButton::clicked, raw, &QDialog::reject);
    QObject::connect(change, &QPushButton::clicked, raw, &QDialog::accept);
    // The lambda keeps its own copy of the categories, and a new menu is built for each click.
    // WA_DeleteOnClose removes it on closing; otherwise the menus would pile up as children of the
    // dialog until that is deleted.
    QObject::connect(pick, &QToolButton::clicked, raw, [raw, pick, field, categories] {
        auto* menu = new QMenu(raw);
        menu->setObjectName(QStringLiteral("notebookCategoryMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QString& name : categories)
            QObject::connect(menu->addAction(name), &QAction::triggered, field, [field, name] {
                // Setting the text emits textChanged, so picking a category also enables the
                // Change button.
                field->setText(name);
                field->setCursorPosition(int(name.size()));
            });
        popupInsideWindow(menu, pick->mapToGlobal(QPoint(0, pick->height())), pick);
    });
    QPointer<QDialog> guard(raw);
    const int code = co_await DialogRunner::run(raw, nav);
    // When the window took the dialog with it, the field is gone too, so its text must not be
    // read. This check has to stay ahead of the line that builds the result.
    if (!guard) co_return std::nullopt;
    const std::optional<QString> result =
        code == QDialog::Accepted ? std::optional<QString>(field->text().trimmed()) : std::nullopt;
    // The dialog has no delete-on-close attribute, so it is released here, after the text has been
    // copied out of its field.
    guard->deleteLater();
    co_return result;
}

}  // namespace

// Builds the widgets first, then the starting state, then the store connection, and starts reading
// last. rebuild() touches nearly every widget made here, so it can run only once they all exist.
// Passing listRules() in the initialiser list works because it only stores lambdas that capture
// the page; they read its members when called later.
NotebookManagementPage::NotebookManagementPage(QString chatId, NotebookStore& notebook,
                                               PreferenceValueStore& preferences, QWidget* parent)
    : QWidget(parent), m_chatId(std::move(chatId)), m_notebook(notebook), m_preferences(preferences),
      m_entries(this, listRules()) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageTitleBar(pickText("记事本管理", "Notebook Management"), "notebookBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    m_back = bar->leaveButton();
    m_closeSelect = PageTitleBar::iconButton(bar, "notebookCloseSelect", PaintedIcon::close,
                                             pickText("退出多选", "Exit multi-select"));
    // Sits next to the back button. rebuildBars() shows just one of the two: back normally, close
    // during multi-select.
    bar->row()->insertWidget(1, m_closeSelect);
    m_searchButton = bar->addIconButton("notebookSearch", PaintedIcon::search, pickText("搜索", "Search"));
    m_clearButton =
        bar->addIconButton("notebookClear", PaintedIcon::clearAll, pickText("清除分类数据", "Clear category data"));
    m_addButton = bar->addIconButton("notebookAdd", PaintedIcon::plus, pickText("添加数据", "Add Data"));
    m_menuButton = bar->addIconButton("notebookMenu", PaintedIcon::more, pickText("更多", "More"));
    column->addWidget(bar);

    m_searchBar = new EventBookSearchBar(pickText("搜索数据...", "Search data..."), "notebookSearchField", this);
    column->addWidget(m_searchBar);
    m_selectorSlot = new QVBoxLayout();
    m_selectorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_selectorSlot);

    // rebuild() picks these pages by number: 0 is the busy indicator, 1 the empty notice, 2 the
    // list. Adding a page before another shifts those numbers, so both places must change
    // together.
    m_body = new QStackedWidget(this);
    m_body->addWidget(EventBookUi::busyIndicator(m_body));
    auto* empty = new QWidget(m_body);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    auto* emptyIcon = new QLabel(empty);
    emptyIcon->setPixmap(
        paintedIconPixmap(PaintedIcon::notes, 56, AppTheme::scheme().onSurfaceVariant, devicePixelRatioF()));
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(pickText("暂无记事本数据", "No notebook data"), empty);
    emptyText->setObjectName(QStringLiteral("notebookEmpty"));
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();
    m_body->addWidget(empty);
    // rowList() receives the address of m_rows, the layout that rebuild() later empties and fills
    // with one widget per entry.
    m_body->addWidget(EventBookUi::rowList(QStringLiteral("notebookList"), m_body, &m_rows));
    column->addWidget(m_body, 1);

    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("notebookSelectBar"));
    m_bottomBar->setAttribute(Qt::WA_StyledBackground, true);
    // The object name in the selector keeps the background on the bar itself; a bare rule would
    // also apply to the label and buttons inside it.
    m_bottomBar->setStyleSheet(
        QStringLiteral("#notebookSelectBar { background: %1; }").arg(AppTheme::scheme().surfaceContainer.name()));
    auto* bottom = new QHBoxLayout(m_bottomBar);
    bottom->setContentsMargins(12, 6, 8, 6);
    m_countLabel = new QLabel(m_bottomBar);
    m_countLabel->setObjectName(QStringLiteral("notebookSelectedCount"));
    bottom->addWidget(m_countLabel, 1);
    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, m_bottomBar);
        b->setObjectName(QLatin1String(name));
        b->setProperty("role", QStringLiteral("text"));
        return b;
    };
    QPushButton* all = button("notebookSelectAll", pickText("全选", "Select All"));
    QPushButton* none = button("notebookDeselectAll", pickText("取消全选", "Deselect All"));
    m_changeButton = button("notebookChangeCategory", pickText("修改分类", "Change Category"));
    m_deleteButton = button("notebookDeleteSelected", pickText("删除", "Delete"));
    for (QPushButton* b : {all, none, m_changeButton, m_deleteButton}) bottom->addWidget(b);
    column->addWidget(m_bottomBar);

    connect(m_closeSelect, &QToolButton::clicked, this, [this] { toggleMultiSelectMode(); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearching(true); });
    connect(m_clearButton, &QToolButton::clicked, this, [this] { fireAndForget(clearCategoryData()); });
    connect(m_addButton, &QToolButton::clicked, this, [this] { fireAndForget(editData(std::nullopt)); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] { fireAndForget(openMenu()); });
    connect(m_searchBar, &EventBookSearchBar::closeRequested, this, [this] { setSearching(false); });
    connect(m_searchBar, &EventBookSearchBar::queryChanged, this, [this](const QString& text) {
        // A signal that repeats the current query is ignored, which spares a full filter pass and
        // a rebuild of every row.
        if (text == m_searchQuery) return;
        m_searchQuery = text;
        applyFilters();
    });
    connect(all, &QPushButton::clicked, this, [this] { selectAll(); });
    // Clears the ids but stays in multi-select mode, unlike the close button, which leaves the
    // mode as well.
    connect(none, &QPushButton::clicked, this, [this] {
        m_selectedIds.clear();
        rebuild();
    });
    connect(m_changeButton, &QPushButton::clicked, this, [this] { fireAndForget(batchChangeCategory()); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { fireAndForget(deleteSelected()); });

    m_autoLoadCategories = m_preferences.getNotebookAutoLoadCategories(m_chatId);
    // Until the first rows arrive the selector needs a valid choice, so the "all" label is both
    // the only category and the selected one.
    m_categories = {allLabel()};
    m_selectedCategory = allLabel();
    // The store is not bound to one chat, so changes of other chats are filtered out. Connecting
    // before load() means that a change arriving while the first read is under way is noted too.
    connect(&m_notebook, &NotebookStore::entryChanged, this,
            [this](const QString& chatId, const QString& category, const QString& key, StoreChanges kinds) {
                if (chatId == m_chatId) m_entries.note({category, key}, kinds);
            });
    rebuild();
    m_entries.load();
}

NotebookManagementPage::~NotebookManagementPage() = default;

// Tells m_entries how to identify, read, order and publish rows. An entry is identified by
// category and key together, so the same key may occur in two categories, and moving an entry to
// another category gives it a new identity.
ListFollower<Json, NotebookManagementPage::EntryKey>::Rules NotebookManagementPage::listRules() {
    ListFollower<Json, EntryKey>::Rules rules;
    rules.keyOf = [](const Json& entry) { return EntryKey{jsonText(entry, "category"), jsonText(entry, "key")}; };
    rules.readAll = [this] { return rowsWhenRead(m_notebook.getAllKvData(m_chatId)); };
    rules.read = [this](std::vector<EntryKey> keys) {
        // The store reference and the chat id are captured directly instead of through the page,
        // so reading a key does not go back to the page's members.
        return readEach<Json>(std::move(keys), [&notebook = m_notebook, chatId = m_chatId](const EntryKey& key) {
            return objectOrNothing(notebook.getKvDataByKey(chatId, key.first, key.second));
        });
    };
    // The store's order: by category, then key, as SQLite compares text (its UTF-8 bytes).
    rules.before = [](const Json& a, const Json& b) {
        // Comparing QStrings directly would give another order for some characters. U+1F600 starts
        // with the UTF-16 unit D83D and would sort before U+FF5E, while its first UTF-8 byte, F0,
        // sorts after EF.
        const QByteArray ca = jsonText(a, "category").toUtf8(), cb = jsonText(b, "category").toUtf8();
        if (ca != cb) return ca < cb;
        return jsonText(a, "key").toUtf8() < jsonText(b, "key").toUtf8();
    };
    // Runs when the followed rows are to be shown. The labels are the "all" label followed by each
    // non-empty category in row order, without repeats.
    rules.shown = [this](const std::vector<EntryKey>&) {
        QStringList labels{allLabel()};
        for (const Json& entry : m_entries.rows()) {
            const QString category = jsonText(entry, "category");
            if (!category.isEmpty() && !labels.contains(category)) labels << category;
        }
        m_categories = labels;
        // A category disappears with its last entry. If "scene" is selected and its only entry is
        // deleted, the page returns to all categories instead of filtering on a name that is no
        // longer offered. This must come before applyFilters(), which reads the selection.
        if (!m_categories.contains(m_selectedCategory)) m_selectedCategory = allLabel();
        applyFilters();
    };
    rules.failed = [this](const QString& error) {
        ToastUtils::showError(pickText("操作失败：", "Operation failed: ") + error);
        rebuild();
    };
    return rules;
}

// Also serves as the marker for "no category filter": m_selectedCategory is compared with this
// text throughout the page, so every such check must use this function.
QString NotebookManagementPage::allLabel() { return pickText("全部分类", "All Categories"); }

// Batch selection is offered from two shown entries up. With five entries stored and a search that
// leaves one, the list is empty.
QStringList NotebookManagementPage::menuValues() const {
    if (m_filteredData.size() > 1) return {QStringLiteral("multiSelect")};
    return {};
}

QCoro::Task<void> NotebookManagementPage::loadData() {
    auto loading = m_entries.loadAll();
    co_await std::move(loading);
}

// Rebuilds m_filteredData from all followed rows. An entry must pass both tests: the selected
// category, and a search hit in its key or its value. With "scene" selected and "DRA" typed, the
// needle is "dra", so a scene entry with the key "Dragon" stays and an item entry with the same
// key goes. The category name itself is not searched, and the query is not trimmed, so spaces
// count.
void NotebookManagementPage::applyFilters() {
    Json shown = Json::array();
    const QString needle = m_searchQuery.toLower();
    for (const Json& entry : m_entries.rows()) {
        if (m_selectedCategory != allLabel() && jsonText(entry, "category") != m_selectedCategory) continue;
        if (!needle.isEmpty() && !jsonText(entry, "key").toLower().contains(needle) &&
            !jsonText(entry, "value").toLower().contains(needle))
            continue;
        shown.push_back(entry);
    }
    m_filteredData = std::move(shown);
    rebuild();
}

void NotebookManagementPage::selectCategory(const QString& category) {
    m_selectedCategory = category;
    applyFilters();
}

// Closing the bar also drops the query, so that no hidden filter stays active. The query is
// cleared before applyFilters() reads it.
void NotebookManagementPage::setSearching(bool on) {
    m_searchBar->setOpen(on);
    if (!on) {
        m_searchQuery.clear();
        applyFilters();
    }
    rebuild();
}

void NotebookManagementPage::toggleExpand(const QString& key) {
    // A key not yet in the map counts as collapsed, so its first toggle stores true.
    m_expandedKeys[key] = !m_expandedKeys.value(key, false);
    rebuild();
}

void NotebookManagementPage::toggleMultiSelectMode() {
    m_isMultiSelectMode = !m_isMultiSelectMode;
    // The selection is emptied in both directions, so each round of multi-select starts with
    // nothing chosen.
    m_selectedIds.clear();
    rebuild();
}

void NotebookManagementPage::toggleItemSelection(qint64 id) {
    // removeOne() reports whether the id was there, which makes this one line a toggle: from 5, 7
    // a tap on 5 leaves 7, and another tap gives 7, 5.
    if (!m_selectedIds.removeOne(id)) m_selectedIds << id;
    rebuild();
}

// Takes just the entries that pass the current filter and replaces the earlier selection,
// including ids picked under another category or search.
void NotebookManagementPage::selectAll() {
    m_selectedIds.clear();
    for (const Json& entry : m_filteredData) m_selectedIds << notebookIdOf(entry);
    rebuild();
}

void NotebookManagementPage::rebuildBars() {
    m_back->setVisible(!m_isMultiSelectMode);
    m_closeSelect->setVisible(m_isMultiSelectMode);
    m_searchButton->setVisible(!m_searchBar->isOpen());
    // Follows the filtered rows, not the stored ones: a search without a hit hides the button even
    // if the notebook has entries.
    m_clearButton->setVisible(!m_filteredData.empty());
    m_menuButton->setVisible(!m_isMultiSelectMode);
    m_bottomBar->setVisible(m_isMultiSelectMode);
    m_countLabel->setText(notebookSelectedText(m_selectedIds.size()));
    m_changeButton->setEnabled(!m_selectedIds.isEmpty());
    m_deleteButton->setEnabled(!m_selectedIds.isEmpty());
}

// Replaces the selector on each rebuild, since the names, the selection and the extra button are
// given to it at construction.
void NotebookManagementPage::rebuildSelector() {
    if (m_selector) {
        // The selector may be the sender of the choice that led here.
        m_selector->hide();
        m_selector->deleteLater();
    }
    // Auto-loading is set per category, so the button exists only when a single category is
    // selected. It is created without a parent and handed to the GroupSelector below.
    QToolButton* autoLoad = nullptr;
    if (m_selectedCategory != allLabel()) {
        const bool on = m_autoLoadCategories.contains(m_selectedCategory);
        autoLoad = new QToolButton();
        autoLoad->setObjectName(QStringLiteral("notebookAutoLoadButton"));
        autoLoad->setAutoRaise(true);
        autoLoad->setIcon(on ? paintedIcon(PaintedIcon::toggleOn, AppTheme::scheme().primary)
                             : paintedIcon(PaintedIcon::more, AppTheme::scheme().onSurfaceVariant));
        autoLoad->setProperty("autoLoadOn", on);
        autoLoad->setToolTip(pickText("对话中自动加载", "Auto-load in Chat"));
        connect(autoLoad, &QToolButton::clicked, this, [this] { fireAndForget(openAutoLoadMenu()); });
    }
    // The names are passed as a set, so the order kept in m_categories does not reach the
    // selector.
    const QSet<QString> names(m_categories.begin(), m_categories.end());
    m_selector = new GroupSelector(
        names, m_selectedCategory, [this](const QString& name) { selectCategory(name); }, QMargins(16, 4, 16, 4), {},
        autoLoad, this);
    m_selectorSlot->addWidget(m_selector);
}

// Redraws the page from its members. Row widgets hold no state that must survive: ticks and
// expansion come back from m_selectedIds and m_expandedKeys. Any method that changes such state
// has to end up here.
void NotebookManagementPage::rebuild() {
    rebuildBars();
    rebuildSelector();
    EventBookUi::clearLayout(m_rows);
    // Comes before the empty check, because m_filteredData is also empty while the first read is
    // running and the page would then claim that there is no data.
    if (!m_entries.settled()) {
        m_body->setCurrentIndex(0);
        return;
    }
    if (m_filteredData.empty()) {
        m_body->setCurrentIndex(1);
        return;
    }
    for (const Json& entry : m_filteredData) m_rows->addWidget(buildItem(entry));
    m_rows->addStretch();
    m_body->setCurrentIndex(2);
}

// Builds one row for the current mode. In multi-select it has a checkbox and no swipe actions, and
// a tap selects; otherwise it has a chevron and swipe actions, and a tap expands. A change of mode
// therefore needs a rebuild.
QWidget* NotebookManagementPage::buildItem(const Json& entry) {
    const qint64 id = notebookIdOf(entry);
    const QString key = jsonText(entry, "key");
    const ColorScheme& c = AppTheme::scheme();
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("notebookCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(
        QStringLiteral("#notebookCard { background: %1; border-radius: 12px; }").arg(c.surfaceContainerHigh.name()));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(10, 8, 10, 8);
    if (m_isMultiSelectMode) {
        auto* box = new QCheckBox(card);
        box->setObjectName(QStringLiteral("notebookCheck"));
        box->setChecked(m_selectedIds.contains(id));
        connect(box, &QCheckBox::clicked, this, [this, id] { toggleItemSelection(id); });
        line->addWidget(box, 0, Qt::AlignTop);
    }
    auto* column = new QVBoxLayout();
    auto* head = new QHBoxLayout();
    auto* keyLabel = plainLabel(key, card);
    keyLabel->setObjectName(QStringLiteral("notebookKey"));
    QFont bold = keyLabel->font();
    bold.setBold(true);
    keyLabel->setFont(bold);
    head->addWidget(keyLabel);
    auto* chip = plainLabel(jsonText(entry, "category"), card);
    chip->setObjectName(QStringLiteral("notebookCategoryChip"));
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px; padding: 0 6px; }")
                            .arg(c.primary.name()));
    head->addWidget(chip);
    head->addStretch();
    column->addLayout(head);
    // Multi-select shows every card collapsed but leaves m_expandedKeys alone, so the earlier
    // expansion returns when the mode ends.
    const bool expanded = !m_isMultiSelectMode && m_expandedKeys.value(key, false);
    auto* value = new ElidedLabel(jsonText(entry, "value"), expanded ? 0 : 2, card);
    value->setObjectName(QStringLiteral("notebookValue"));
    column->addWidget(value);
    line->addLayout(column, 1);
    if (!m_isMultiSelectMode) {
        auto* chevron = new QLabel(card);
        chevron->setPixmap(paintedIconPixmap(expanded ? PaintedIcon::expandLess : PaintedIcon::expandMore, 20, {},
                                             devicePixelRatioF()));
        line->addWidget(chevron, 0, Qt::AlignVCenter);
    }

    std::vector<SwipeGesture::Action> actions;
    if (!m_isMultiSelectMode) {
        // The action captures a copy of the entry. The parameter refers to an element of
        // m_filteredData, which the next filter pass replaces.
        actions.push_back({SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                           [this, entry](QPoint) { fireAndForget(showDeleteConfirmDialog(entry)); }});
        actions.push_back({SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                           [this, entry](QPoint) { fireAndForget(editData(entry)); }});
    }
    auto* row = new SwipeRow(card, std::move(actions));
    row->setObjectName(QStringLiteral("notebookRow"));
    row->setProperty("entryId", id);
    row->setProperty("entryKey", key);
    connect(row, &SwipeRow::tapped, this, [this, id, key] {
        if (m_isMultiSelectMode)
            toggleItemSelection(id);
        else
            toggleExpand(key);
    });
    return row;
}

QCoro::Task<void> NotebookManagementPage::openMenu() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QPointer<NotebookManagementPage> self(this);
    auto menu = std::make_unique<QMenu>();  // owned here alone: the page may go first
    menu->setObjectName(QStringLiteral("notebookMenuPopup"));
    if (menuValues().contains(QLatin1String("multiSelect")))
        menu->addAction(paintedIcon(PaintedIcon::checklist), pickText("批量选择", "Batch select"))
            ->setData(QStringLiteral("multiSelect"));
    auto showing = nav->showMenu(menu.get(), m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    QAction* chosen = co_await std::move(showing);
    // The page is checked first, since it may be gone after the wait. The chosen action belongs to
    // the menu, which this coroutine keeps alive until it ends, so reading its data here is valid.
    if (self && chosen && chosen->data().toString() == QLatin1String("multiSelect")) toggleMultiSelectMode();
}

QCoro::Task<void> NotebookManagementPage::openAutoLoadMenu() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QPointer<NotebookManagementPage> self(this);
    auto menu = std::make_unique<QMenu>();  // owned here alone: the page may go first
    menu->setObjectName(QStringLiteral("notebookAutoLoadMenu"));
    const bool on = m_autoLoadCategories.contains(m_selectedCategory);
    QColor dimmed(Qt::white);
    dimmed.setAlphaF(0.6);
    menu->addAction(paintedIcon(on ? PaintedIcon::toggleOn : PaintedIcon::toggleOff, on ? QColor(Qt::white) : dimmed),
                    pickText("对话中自动加载", "Auto-load in Chat"))
        ->setData(QStringLiteral("autoload"));
    // The button is recreated by each rebuild and the page keeps no pointer to it, so it is looked
    // up by name. Without it the menu opens at the middle of the page's width, 80 pixels down.
    auto* anchor = m_selector ? m_selector->findChild<QToolButton*>(QStringLiteral("notebookAutoLoadButton")) : nullptr;
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(width() / 2, 80));
    auto showing = nav->showMenu(menu.get(), at);
    QAction* chosen = co_await std::move(showing);
    if (self && chosen && chosen->data().toString() == QLatin1String("autoload")) toggleAutoLoad();
}

void NotebookManagementPage::toggleAutoLoad() {
    // The menu is open across a wait, during which the selected category may vanish and the
    // selection fall back to "all", which has no switch.
    if (m_selectedCategory == allLabel()) return;
    // The switch turns the way the page showed it; the other categories stay as they are stored.
    const bool removed = m_autoLoadCategories.contains(m_selectedCategory);
    m_autoLoadCategories = m_preferences.setNotebookAutoLoad(m_chatId, m_selectedCategory, !removed);
    rebuild();
    ToastUtils::showInfo(removed ? pickText("已关闭自动加载", "Auto-load disabled")
                                 : pickText("已开启自动加载", "Auto-load enabled"));
}

// Takes the entry by value because the coroutine outlives the swipe that started it, and the row
// may be rebuilt while the question is open.
QCoro::Task<void> NotebookManagementPage::showDeleteConfirmDialog(Json entry) {
    QPointer<NotebookManagementPage> self(this);
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认删除", "Confirm Delete"),
                                    pickText("确认删除此数据？", "Delete this data?"),
                                    {{pickText("取消", "Cancel")}, {pickText("删除", "Delete"), true}});
    const int answer = co_await std::move(asking);
    // Choices count from 0 in the order given, so 1 is Delete and any other answer leaves the
    // entry alone.
    if (!self || answer != 1) co_return;
    auto deleting = notebookIgnoreResult(
        m_notebook.deleteKvDataByKey(m_chatId, jsonText(entry, "category"), jsonText(entry, "key")));
    auto reloading = changeThenReport(std::move(deleting), pickText("数据删除成功", "Data deleted successfully"));
    co_await std::move(reloading);
}

// Awaits one store change and shows either the error or the success text. It touches no member of
// the page after the wait, so it needs no check that the page still exists.
QCoro::Task<void> NotebookManagementPage::changeThenReport(QCoro::Task<void> change, QString success) {
    std::exception_ptr failure;
    try {
        co_await std::move(change);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed change announces nothing: the entries shown stay.
        ToastUtils::showError(notebookFailedText(failure));
        co_return;
    }
    ToastUtils::showInfo(success);
}

QCoro::Task<std::optional<QVariantMap>> NotebookManagementPage::runEditor(QString title, std::optional<Json> entry) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return std::nullopt;
    auto* screen = new NotebookDataEditScreen(std::move(title), std::move(entry), m_chatId, m_notebook);
    auto pushing = nav->pushForResult(screen);
    const QVariant result = co_await std::move(pushing);
    // Leaving the editor without saving yields no map, which becomes nullopt, so callers can tell
    // it from a saved form.
    if (result.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
    co_return result.toMap();
}

QCoro::Task<void> NotebookManagementPage::editData(std::optional<Json> entry) {
    QPointer<NotebookManagementPage> self(this);
    // The editor gets a copy of the entry; the original is still needed below for the old category
    // and key.
    auto editing = runEditor(entry ? pickText("编辑数据", "Edit Data") : pickText("添加数据", "Add Data"), entry);
    const std::optional<QVariantMap> result = co_await std::move(editing);
    if (!self || !result) co_return;
    const QString category = result->value(QStringLiteral("category")).toString();
    const QString key = result->value(QStringLiteral("key")).toString();
    // The old row and the new one change together: a failure keeps the entry as it was. An added
    // entry has no old row: it takes (and replaces) its own place.
    auto moving = m_notebook.moveKvData(m_chatId, entry ? jsonText(*entry, "category") : category,
                                        entry ? jsonText(*entry, "key") : key, category, key,
                                        result->value(QStringLiteral("value")).toString());
    auto reloading = changeThenReport(std::move(moving), pickText("数据保存成功", "Data saved successfully"));
    co_await std::move(reloading);
}

QCoro::Task<void> NotebookManagementPage::deleteSelected() {
    QPointer<NotebookManagementPage> self(this);
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认删除", "Confirm Delete"),
                                    notebookSelectedText(m_selectedIds.size()),
                                    {{pickText("取消", "Cancel")}, {pickText("删除", "Delete"), true}});
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    // Collected after the answer, so entries that went away while the question was open are not
    // included.
    const QList<Json> entries = selectedEntries();
    // The loop uses only local copies and the store reference. Once confirmed, the deletion runs
    // to its end even if the page is closed meanwhile.
    const QString chatId = m_chatId;
    NotebookStore& notebook = m_notebook;
    // A failing call ends the run and goes to the application's error handler.
    for (const Json& entry : entries)
        co_await notebook.deleteKvDataByKey(chatId, jsonText(entry, "category"), jsonText(entry, "key"));
    // Reached only after every deletion succeeded. When one throws, the page stays in multi-select
    // with its selection.
    if (!self) co_return;
    endBatch(pickText("数据删除成功", "Data deleted successfully"));
}

// Looks the ids up among all followed rows, not just the filtered ones, so an entry selected
// before a search still counts while hidden. Ids whose entry is gone are skipped: with 3 and 9
// selected and 9 deleted elsewhere, only 3 comes back. The result keeps the order of selection.
QList<Json> NotebookManagementPage::selectedEntries() const {
    QHash<qint64, Json> byId;
    for (const Json& entry : m_entries.rows()) byId.insert(notebookIdOf(entry), entry);
    QList<Json> entries;
    for (qint64 id : m_selectedIds)
        if (byId.contains(id)) entries << byId.value(id);
    return entries;
}

void NotebookManagementPage::endBatch(const QString& message) {
    m_selectedIds.clear();
    // This is a toggle, so endBatch() must be called while multi-select is on; otherwise it would
    // enter the mode.
    toggleMultiSelectMode();
    ToastUtils::showInfo(message);
}

QCoro::Task<void> NotebookManagementPage::batchChangeCategory() {
    QPointer<NotebookManagementPage> self(this);
    // The "all" label is not a real category and must not be offered as the new one, so the field
    // starts empty in that case.
    const QString preset = m_selectedCategory == allLabel() ? QString() : m_selectedCategory;
    QStringList categories;
    try {
        auto reading = m_notebook.getKvDataCategories(m_chatId);
        categories = co_await std::move(reading);
    } catch (const std::exception&) {
        // The dialog opens with an empty list; the store logged the failure.
    }
    // The dialog takes the page as its context, so the page has to be checked before asking as
    // well as after.
    if (!self) co_return;
    auto asking = notebookAskCategory(this, preset, categories);
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!self || !chosen || chosen->trimmed().isEmpty()) co_return;
    const QList<Json> entries = selectedEntries();
    const QString chatId = m_chatId;
    NotebookStore& notebook = m_notebook;
    for (const Json& entry : entries) {
        const QString key = jsonText(entry, "key");
        // Each entry moves in one transaction; a failure keeps it and ends the run.
        co_await notebook.moveKvData(chatId, jsonText(entry, "category"), key, *chosen, key,
                                     jsonText(entry, "value"));
    }
    if (!self) co_return;
    endBatch(pickText("数据保存成功", "Data saved successfully"));
}

QCoro::Task<void> NotebookManagementPage::clearCategoryData() {
    QPointer<NotebookManagementPage> self(this);
    // Both values are fixed before the question, so the category cleared is the one named in the
    // dialog, even if the selection changes while it is open.
    const bool all = m_selectedCategory == allLabel();
    const QString category = m_selectedCategory;
    const QString text = all ? pickText("确定要清除所有分类中的数据吗？此操作不可恢复。", "Clear all data of this category")
                             : pickText("确定要清除分类 " + notebookQuoted(category) + " 中的数据吗？此操作不可恢复。",
                                        "Confirm clear " + notebookQuoted(category) + " category data function");
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("清除分类数据", "Clear category data"), text,
                                    {{pickText("取消", "Cancel")}, {pickText("清空", "Clear"), true}});
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    // A copy is needed: each deletion can come back through entryChanged and replace
    // m_filteredData while the loop is still running.
    const Json listed = m_filteredData;
    // True when the search left something out. With 10 entries and 4 shown, 4 are deleted and the
    // message gives that number.
    const bool hidden = all && listed.size() < m_entries.rows().size();
    const QString chatId = m_chatId;
    NotebookStore& notebook = m_notebook;
    std::exception_ptr failure;
    try {
        // Under "all" the listed entries go one by one, so that those hidden by the search are
        // kept; if one call fails, the earlier deletions stand. A single category is cleared by
        // one call that takes no account of the search.
        if (all) {
            for (const Json& entry : listed)
                co_await notebook.deleteKvDataByKey(chatId, jsonText(entry, "category"), jsonText(entry, "key"));
        } else {
            auto clearing = notebook.deleteKvDataByCategory(chatId, category);
            co_await std::move(clearing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ToastUtils::showError(notebookFailedText(failure));
        co_return;
    }
    if (!all)
        ToastUtils::showInfo(pickText("已清除分类 " + notebookQuoted(category) + " 中的所有数据",
                                      "Category " + notebookQuoted(category) + " data cleared"));
    else if (hidden)
        // The search kept some entries out of the clearing: say how many went, not "all".
        ToastUtils::showInfo(pickText("已清除 ", "") + QString::number(listed.size()) +
                             pickText(" 条数据", " entries cleared"));
    else
        ToastUtils::showInfo(pickText("已清除所有数据", "All data cleared"));
}

}  // namespace vorel
