/*
 * Edits the events of one event book: listing, searching, adding, editing, deleting, exporting and
 * merging. m_events is the working list and m_eventBook the book around it; a change goes into
 * m_events first, then saveEventBook() puts the list into the book, writes it and loads the
 * library again. View state such as query, selection and unfolded rows lives in members, and
 * render() rebuilds the bars and rows from it. Most longer actions are coroutines that wait for
 * dialogs or stores, so they hold a guarded pointer and test it before touching the page again.
 */
#include "worldinfo/ui/event_book_editor_page.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_row.h"
#include "platform/log.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "worldinfo/event_book.h"
#include "worldinfo/event_book_event.h"
#include "worldinfo/event_book_exchange.h"
#include "worldinfo/ui/event_book_ui.h"
#include "worldinfo/ui/event_edit_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace vorel {

namespace {

// A strict comparison, as std::stable_sort requires; events with equal numbers keep the order they
// had.
bool byNumber(const Json& a, const Json& b) { return EventBookEvent::numberOf(a) < EventBookEvent::numberOf(b); }

// The meta of a book that is not in the library yet, also used for a stored book whose meta is
// missing or null.
Json defaultMeta() {
    Json meta = Json::object();
    meta["name"] = toStd(EventBook::defaultName());
    meta["author"] = "";
    meta["author_link"] = "";
    meta["desp"] = "";
    return meta;
}

// A task that answers false, for a dialog that saves after its page has gone: it gets the same
// kind of answer as from a failed store.
QCoro::Task<bool> notStored() { co_return false; }

// The knowledge books the event dialog offers: the selected names, in their order and each once,
// that are books of the folder.
QStringList knowledgeChoices(const QStringList& selected, const Json& books) {
    // With b, a, b, c selected and only a and b in the folder, the result is b, a: c is not
    // present and the second b is already listed. If `books` is not an array the set stays empty
    // and nothing is offered.
    QSet<QString> present;
    if (books.is_array())
        for (const Json& b : books) present.insert(jsonString(b, "fileName"));
    QStringList choices;
    for (const QString& name : selected)
        if (present.contains(name) && !choices.contains(name)) choices << name;
    return choices;
}

}  // namespace

EventBookEditorPage::EventBookEditorPage(QString bookId, EventBookStore& books, KnowledgeBookStore& knowledge,
                                         QWidget* parent)
    : QWidget(parent), m_bookId(std::move(bookId)), m_books(books), m_knowledge(knowledge) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageTitleBar(QString(), "eventEditorBack", PaintedIcon::back, pickText("返回", "Back"), this);
    m_back = bar->leaveButton();
    m_title = bar->titleLabel();
    // An ignored width keeps a long book name from widening the page; the label takes what the row
    // leaves and fitTitle() cuts the text to that.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->installEventFilter(this);
    // Takes turns with the back button: rebuildBars() shows exactly one of the two, depending on
    // multi-select mode.
    m_closeSelect = PageTitleBar::iconButton(bar, "eventEditorCloseSelect", PaintedIcon::close,
                                             pickText("退出多选", "Exit multi-select"));
    bar->row()->insertWidget(1, m_closeSelect);
    m_searchButton = bar->addIconButton("eventEditorSearch", PaintedIcon::search, pickText("搜索", "Search"));
    m_addButton = bar->addIconButton("eventEditorAdd", PaintedIcon::plus, pickText("添加事件", "Add Event"));
    m_menuButton = bar->addIconButton("eventEditorMenu", PaintedIcon::more, pickText("更多", "More"));
    column->addWidget(bar);

    m_searchBar = new EventBookSearchBar(
        pickText("请输入事件编号、标题或描述", "Please enter the event number, title or description"),
        "eventEditorSearchField", this);
    column->addWidget(m_searchBar);

    // Pages are added in a fixed order that render() relies on: index 0 is the busy indicator,
    // then the empty page, and index 2 is the event list.
    m_body = new QStackedWidget(this);
    m_body->addWidget(EventBookUi::busyIndicator(m_body));
    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("eventEditorEmpty"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch();
    auto* emptyText = new QLabel(pickText("暂无事件", "No events yet"), m_empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    auto* emptyAdd = new QPushButton(paintedIcon(PaintedIcon::plus, AppTheme::scheme().primary),
                                     pickText("添加事件", "Add Event"), m_empty);
    emptyAdd->setObjectName(QStringLiteral("eventEditorEmptyAdd"));
    emptyColumn->addWidget(emptyAdd, 0, Qt::AlignCenter);
    emptyColumn->addStretch();
    m_body->addWidget(m_empty);
    // Also hands back the layout for the rows in m_rows, so it has to come before the first
    // render().
    QScrollArea* scroll = EventBookUi::rowList(QStringLiteral("eventEditorList"), m_body, &m_rows);
    m_body->addWidget(scroll);
    column->addWidget(m_body, 1);

    const EventBookUi::SelectionBar selection = EventBookUi::selectionBar(QStringLiteral("eventEditor"), this);
    m_bottomBar = selection.bar;
    m_countLabel = selection.count;
    QPushButton* deleteButton = selection.remove;
    column->addWidget(m_bottomBar);

    connect(m_closeSelect, &QToolButton::clicked, this, [this] { toggleMultiSelectMode(); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearching(true); });
    connect(m_addButton, &QToolButton::clicked, this, [this] { fireAndForget(showEventDialog(std::nullopt)); });
    connect(emptyAdd, &QPushButton::clicked, this, [this] { fireAndForget(showEventDialog(std::nullopt)); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] { fireAndForget(openMenu()); });
    connect(m_searchBar, &EventBookSearchBar::closeRequested, this, [this] { setSearching(false); });
    connect(m_searchBar, &EventBookSearchBar::queryChanged, this, [this](const QString& q) { setSearchQuery(q); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { fireAndForget(deleteSelectedEvents()); });

    // Draws once before the load; loadEventBook() then renders again when it starts and when the
    // book has arrived.
    render();
    fireAndForget(loadEventBook());
}

EventBookEditorPage::~EventBookEditorPage() = default;

// Cuts the title again whenever the label gets a new width. The event is passed on to the base
// class and not swallowed, so the label still handles its own resize.
bool EventBookEditorPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_title && event->type() == QEvent::Resize) fitTitle();
    return QWidget::eventFilter(watched, event);
}

// Works from m_fullTitle because the label itself may hold a cut text; cutting that again could
// never bring the full name back when the page grows wider. The tooltip carries the whole title.
void EventBookEditorPage::fitTitle() {
    m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideRight, m_title->width()));
    m_title->setToolTip(plainToolTip(m_fullTitle));
}

// Answers a sorted copy and leaves m_events alone. The query is trimmed and compared in lower case
// as a part of the text, so " 1 " finds the events 1, 10 and 21 as well as a title containing "1".
// A query of white space alone counts as no search.
Json EventBookEditorPage::shownEvents() const {
    const QString needle = m_searchQuery.trimmed().toLower();
    if (needle.isEmpty()) {
        Json sorted = m_events;
        std::stable_sort(sorted.begin(), sorted.end(), byNumber);
        return sorted;
    }
    Json shown = Json::array();
    for (const Json& e : m_events) {
        // The hint promises the number too: its decimal text is searched with title and description.
        if (jsonText(e, "title").toLower().contains(needle) || jsonText(e, "desp").toLower().contains(needle) ||
            QString::number(EventBookEvent::numberOf(e)).contains(needle))
            shown.push_back(e);
    }
    std::stable_sort(shown.begin(), shown.end(), byNumber);
    return shown;
}

// An empty text stands for a separator. With two or more events there are five entries, else just
// export and import. openMenu() pairs these with its action values by position, so both lists have
// to change together.
QStringList EventBookEditorPage::menuEntries() const {
    QStringList entries;
    if (m_events.size() > 1)
        entries << pickText("多选模式", "Multi Select Mode") << pickText("清空事件", "Clear Events") << QString();
    entries << pickText("导出事件书", "Export Event Book") << pickText("合并导入事件", "Import and Merge Events");
    return entries;
}

QCoro::Task<void> EventBookEditorPage::loadEventBook() {
    QPointer<EventBookEditorPage> self(this);
    // Each load takes a number. When a second load starts while the first still waits, m_loads
    // goes from 1 to 2; the first then finds 1 != 2 and stops, so an older answer cannot replace a
    // newer one. The loading flag is left for the latest load to clear.
    const quint64 load = ++m_loads;
    m_isLoading = true;
    render();
    auto reading = m_books.getEventBooks();
    const Json books = co_await std::move(reading);
    if (!self || load != m_loads) co_return;
    Json book;
    if (const auto found = EventBook::findById(books, m_bookId)) {
        book = *found;
    } else {
        // Not written until the first change.
        book = Json::object();
        book["id"] = toStd(m_bookId);
        book["meta"] = defaultMeta();
        book["events"] = Json::array();
    }
    // A stored book may lack these members or hold null in them; the defaults let the code below
    // and the title rely on both.
    if (!book.contains("events") || book["events"].is_null()) book["events"] = Json::array();
    if (!book.contains("meta") || book["meta"].is_null()) book["meta"] = defaultMeta();
    m_events = Json::array();
    for (const Json& e : EventBook::eventsOf(book)) {
        if (!e.is_object()) {
            logLine(QStringLiteral("EventBookEditorPage - 跳过不是对象的事件"));
            continue;
        }
        Json event = e;
        // Rows, selections and conditions find events by their text id.
        if (!event.contains("id") || !event["id"].is_string()) event["id"] = toStd(EventBook::newId());
        // A new id given above exists just in the working list and reaches the library with the
        // next save.
        m_events.push_back(std::move(event));
    }
    // The book still holds the events as they were read; m_events is the list that counts, and
    // saveEventBook() copies it over them.
    m_eventBook = std::move(book);
    m_isLoading = false;
    render();
}

// Writes the working list and then loads the library again. The id is checked first, so nothing is
// written under an id that isSafeId() rejects. The answer tells whether the book was stored, which
// the event dialog receives through its save callback.
QCoro::Task<bool> EventBookEditorPage::saveEventBook() {
    if (!EventBook::isSafeId(Json(toStd(m_bookId)))) {
        EventBookUi::warnInvalidId();
        co_return false;
    }
    QPointer<EventBookEditorPage> self(this);
    m_eventBook["events"] = m_events;
    // A copy of its own in the coroutine frame: the write does not depend on m_eventBook, which
    // goes away with the page.
    Json book = m_eventBook;
    auto writing = m_books.updateEventBook(book);
    const bool written = co_await std::move(writing);
    if (!written) ToastUtils::showError(EventBookUi::saveFailedText());
    // The reload also follows a failed write, so the list returns to what the library holds
    // instead of showing a change that was not stored. If the page has closed, the written result
    // is still answered.
    if (self) co_await loadEventBook();
    co_return written;
}

// Closing the search also drops the query, otherwise the list would stay filtered with no field in
// sight to explain it.
void EventBookEditorPage::setSearching(bool on) {
    m_searchBar->setOpen(on);
    if (!on) m_searchQuery.clear();
    render();
}

void EventBookEditorPage::setSearchQuery(const QString& query) {
    // An unchanged query would only rebuild the same rows.
    if (query == m_searchQuery) return;
    m_searchQuery = query;
    render();
}

// The selection is emptied in both directions, so the mode starts with nothing selected and leaves
// nothing behind.
void EventBookEditorPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    m_selected.clear();
    render();
}

// removeOne() answers whether the id was there; a miss means it has to be added. The ids stay in
// the list while a search hides their rows, so the count can be higher than the checked rows in
// view.
void EventBookEditorPage::toggleEventSelection(const QString& id) {
    if (!m_selected.removeOne(id)) m_selected << id;
    render();
}

void EventBookEditorPage::toggleExpand(const QString& id) {
    if (!m_expanded.remove(id)) m_expanded.insert(id);
    render();
}

// Derives every visibility from the mode, the search bar and the selection, so callers change
// state and render without touching buttons. In multi-select mode search, add and menu make way
// for the close button, and the bottom bar appears once at least one event is selected.
void EventBookEditorPage::rebuildBars() {
    m_fullTitle = pickText("事件管理 - ", "Event Management - ") + EventBook::nameOf(m_eventBook);
    fitTitle();
    m_back->setVisible(!m_multiSelect);
    m_closeSelect->setVisible(m_multiSelect);
    m_searchButton->setVisible(!m_multiSelect && !m_searchBar->isOpen());
    m_addButton->setVisible(!m_multiSelect);
    m_menuButton->setVisible(!m_multiSelect);
    m_bottomBar->setVisible(m_multiSelect && !m_selected.isEmpty());
    m_countLabel->setText(pickText("已选择 ", "Selected ") + QString::number(m_selected.size()) +
                          pickText(" 项", " events"));
}

void EventBookEditorPage::render() {
    // Without a search the working list itself takes the number order: the next save stores it.
    if (m_searchQuery.trimmed().isEmpty()) std::stable_sort(m_events.begin(), m_events.end(), byNumber);
    rebuildBars();
    // The old rows go even while loading, so no row can act on a list that is about to be
    // replaced.
    EventBookUi::clearLayout(m_rows);
    if (m_isLoading) {
        m_body->setCurrentIndex(0);
        return;
    }
    const Json shown = shownEvents();
    // Reached for a book without events and also when a search matches nothing.
    if (shown.empty()) {
        m_body->setCurrentWidget(m_empty);
        return;
    }
    for (const Json& event : shown) m_rows->addWidget(buildRow(event));
    // Keeps a short list at the top; it is added anew because the layout was emptied above.
    m_rows->addStretch();
    m_body->setCurrentIndex(2);
}

// Builds a row in one of two forms: a check box with a one-line title for multi-select, or number
// badge, title and fold indicator otherwise. The handlers capture the id and not the event, so
// they look up the current list when they run.
QWidget* EventBookEditorPage::buildRow(const Json& event) {
    const QString id = EventBookUi::idOf(event);
    const ColorScheme& colors = AppTheme::scheme();
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("eventCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(
        QStringLiteral("#eventCard { background: %1; border-radius: 12px; }").arg(colors.surfaceContainerHigh.name()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 12, 10);
    column->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    QFont bold = font();
    bold.setBold(true);
    // Multi-select shows every row folded, but m_expanded keeps its ids, so the rows open again
    // when the mode ends.
    const bool expanded = !m_multiSelect && m_expanded.contains(id);
    if (m_multiSelect) {
        auto* box = new QCheckBox(card);
        box->setObjectName(QStringLiteral("eventCheck"));
        box->setChecked(m_selected.contains(id));
        // clicked comes from the user alone; setChecked() above does not trigger it, so drawing a
        // selected row does not deselect it.
        connect(box, &QCheckBox::clicked, this, [this, id] { toggleEventSelection(id); });
        header->addWidget(box);
        auto* title = new ElidedLabel(EventBookUi::eventLabel(event), 1, card);
        title->setObjectName(QStringLiteral("eventTitle"));
        title->setFont(bold);
        header->addWidget(title, 1);
    } else {
        auto* number = plainLabel(QLatin1Char('#') + QString::number(EventBookEvent::numberOf(event)), card);
        number->setObjectName(QStringLiteral("eventNumber"));
        number->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px; padding: 1px 6px; }")
                .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name()));
        header->addWidget(number, 0, Qt::AlignTop);
        auto* title = new ElidedLabel(jsonText(event, "title"), 0, card);
        title->setObjectName(QStringLiteral("eventTitle"));
        title->setFont(bold);
        header->addWidget(title, 1);
        auto* indicator = new QLabel(card);
        indicator->setObjectName(QStringLiteral("eventExpandIndicator"));
        indicator->setPixmap(paintedIconPixmap(expanded ? PaintedIcon::expandLess : PaintedIcon::expandMore, 20, {},
                                               devicePixelRatioF()));
        header->addWidget(indicator, 0, Qt::AlignTop);
    }
    column->addLayout(header);
    // One line in multi-select mode, two for a folded row, and 0 for an unfolded one.
    auto* desp = new ElidedLabel(jsonText(event, "desp"), m_multiSelect ? 1 : (expanded ? 0 : 2), card);
    desp->setObjectName(QStringLiteral("eventDesp"));
    desp->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    column->addWidget(desp);
    // Passes the full list and not the search result, so conditions can name events that the
    // search hides.
    if (expanded) column->addWidget(EventBookUi::eventDetails(event, m_events, card));

    std::vector<SwipeGesture::Action> actions;
    // Swiping is left out in multi-select mode, where deleting goes through the bottom bar.
    if (!m_multiSelect) {
        actions.push_back({SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                           [this, id](QPoint) { fireAndForget(deleteEvent(id)); }});
        actions.push_back({SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                           [this, id](QPoint) { fireAndForget(showEventDialog(id)); }});
    }
    auto* row = new SwipeRow(card, std::move(actions));
    row->setObjectName(QStringLiteral("eventRow"));
    row->setProperty("eventId", id);
    // The mode is read at the time of the tap: it selects in multi-select mode and folds
    // otherwise.
    connect(row, &SwipeRow::tapped, this, [this, id] {
        if (m_multiSelect)
            toggleEventSelection(id);
        else
            toggleExpand(id);
    });
    return row;
}

// Shows the menu below its button, waits for the choice and runs the chosen action. Without a
// navigator nothing happens, and a menu closed without a choice ends it as well.
QCoro::Task<void> EventBookEditorPage::openMenu() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QPointer<EventBookEditorPage> self(this);
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("eventEditorMenuPopup"));
    const QStringList labels = menuEntries();
    // Stable values to compare with, since the labels change with the language. They use the same
    // size test as menuEntries(), and nothing is awaited between the two, so index 2 is the
    // separator in both five-entry lists.
    const QStringList values = m_events.size() > 1
                                   ? QStringList{QStringLiteral("multi_select"), QStringLiteral("clear"), QString(),
                                                 QStringLiteral("export"), QStringLiteral("import")}
                                   : QStringList{QStringLiteral("export"), QStringLiteral("import")};
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (labels[i].isEmpty())
            menu->addSeparator();
        else
            menu->addAction(labels[i])->setData(values.value(i));
    }
    auto showing = nav->showMenu(menu.get(), m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    QAction* chosen = co_await std::move(showing);
    if (!self || !chosen) co_return;
    const QString value = chosen->data().toString();
    if (value == QLatin1String("multi_select")) toggleMultiSelectMode();
    if (value == QLatin1String("clear")) co_await clearEvents();
    if (value == QLatin1String("export")) co_await exportEventBook();
    if (value == QLatin1String("import")) co_await importAndMergeEvents();
}

// Opens the dialog for a new event when `eventId` is empty, else for that event; an id that is not
// in the list opens nothing. The knowledge books are read first, because the dialog needs its
// choices when it is made.
QCoro::Task<void> EventBookEditorPage::showEventDialog(std::optional<QString> eventId) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QPointer<EventBookEditorPage> self(this);
    std::optional<Json> event;
    if (eventId) {
        for (const Json& e : m_events)
            if (EventBookUi::idOf(e) == *eventId) event = e;
        if (!event) co_return;
    }
    auto selecting = m_knowledge.getSelectedKnowledgeBooks();
    const QStringList selected = co_await std::move(selecting);
    // Tested after each wait, since the next line uses a member and the page may have closed in
    // between.
    if (!self) co_return;
    auto listing = m_knowledge.getKnowledgeBooksWithMeta();
    const Json books = co_await std::move(listing);
    if (!self) co_return;
    EventEditDialog::Params params;
    params.events = m_events;
    params.event = event;
    params.knowledgeBookChoices = knowledgeChoices(selected, books);
    QPointer<EventBookEditorPage> page(this);
    // The dialog can save while it is open and gets the store's answer back. The guarded pointer
    // covers a page that has gone by then, and `eventId` tells storeEvent() whether to replace or
    // to append.
    params.save = [page, eventId](Json saved) {
        return page ? page->storeEvent(std::move(saved), eventId) : notStored();
    };
    // The dialog's own result is not used: saving has already gone through the callback.
    auto shown = nav->pushForResult(new EventEditDialog(std::move(params)));
    co_await std::move(shown);
}

// Puts the event in the place of the edited one or appends a new one, then saves. Its place in the
// list does not matter, because render() sorts by number.
QCoro::Task<bool> EventBookEditorPage::storeEvent(Json event, std::optional<QString> editedId) {
    if (editedId) {
        for (Json& e : m_events)
            if (EventBookUi::idOf(e) == *editedId) {
                e = std::move(event);
                break;
            }
    } else {
        m_events.push_back(std::move(event));
    }
    auto saving = saveEventBook();
    co_return co_await std::move(saving);
}

// Answers true only when the user confirmed and the book was stored; cancelling and a failed store
// both give false.
QCoro::Task<bool> EventBookEditorPage::deleteEvent(QString id) {
    QPointer<EventBookEditorPage> self(this);
    const QString line = pickText("请输入delete确认", "Please enter the delete word");
    ConfirmWordDialog::Texts texts{pickText("确认删除", "Confirm Delete"), line, line, pickText("删除", "Delete"),
                                   pickText("确认词不正确", "Incorrect confirmation word")};
    for (const Json& event : m_events)
        if (jsonText(event, "id") == id) texts.subject = pickText("事件：", "Event: ") + jsonText(event, "title");
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) co_return false;
    // Filtered after the wait and by id, so it works on the list as it is now and not as it was
    // when the dialog opened. The kept events are moved into a new array, which then replaces the
    // old one.
    Json kept = Json::array();
    for (Json& e : m_events)
        if (EventBookUi::idOf(e) != id) kept.push_back(std::move(e));
    m_events = std::move(kept);
    auto saving = saveEventBook();
    co_return co_await std::move(saving);
}

QCoro::Task<void> EventBookEditorPage::deleteSelectedEvents() {
    if (m_selected.isEmpty()) co_return;
    QPointer<EventBookEditorPage> self(this);
    const QString hint = pickText("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    const QString question = pickText("确定要删除选中的", "Are you sure you want to delete the selected ") +
                             QString::number(m_selected.size()) + pickText("个事件吗？", " events?");
    const ConfirmWordDialog::Texts texts{pickText("确认删除", "Confirm Delete"), question + QLatin1Char('\n') + hint,
                                         hint, pickText("删除", "Delete"),
                                         pickText("输入的确认词不正确", "The input confirmation word is incorrect")};
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) co_return;
    // Taken after the confirmation; the set makes each lookup quick, however many events are
    // selected.
    const QSet<QString> chosen(m_selected.cbegin(), m_selected.cend());
    Json kept = Json::array();
    for (Json& e : m_events)
        if (!chosen.contains(EventBookUi::idOf(e))) kept.push_back(std::move(e));
    m_events = std::move(kept);
    auto saving = saveEventBook();
    co_await std::move(saving);
    // saveEventBook() waits for the store and the reload, so the page has to be tested once more
    // before its members are changed.
    if (!self) co_return;
    // The reload has already drawn the list with multi-select still on; this leaves the mode,
    // whatever the save answered, and draws the normal rows.
    m_selected.clear();
    m_multiSelect = false;
    render();
}

QCoro::Task<void> EventBookEditorPage::clearEvents() {
    QPointer<EventBookEditorPage> self(this);
    const QString hint = pickText("请输入\"clear\"以确认清空", "Please enter \"clear\" to confirm clearing");
    const ConfirmWordDialog::Texts texts{
        pickText("确认清空", "Confirm Clear"),
        pickText("清空将删除所有事件，此操作不可恢复。",
                 "Clearing will delete all events, this operation cannot be restored.") +
            QLatin1Char('\n') + hint,
        hint, pickText("清空", "Clear"), pickText("输入的确认词不正确", "The input confirmation word is incorrect")};
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("clear"), texts);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) co_return;
    // Only the events go; the id and meta stay in m_eventBook, so the book is stored with an empty
    // list and not removed.
    m_events = Json::array();
    auto saving = saveEventBook();
    co_await std::move(saving);
}

QCoro::Task<void> EventBookEditorPage::exportEventBook() {
    QPointer<EventBookEditorPage> self(this);
    // The defaults show from now on and go into the book with its next save.
    for (Json& e : m_events) EventBookEvent::applyCompletionDefaults(e);
    render();
    // The copy belongs to the coroutine, so the export can finish after the page has closed.
    // Nothing after the wait uses the page.
    Json book = m_eventBook;
    auto exporting = EventBookExchange::exportEventBook(book);
    const EventBookOutcome outcome = co_await std::move(exporting);
    outcome.show();
}

QCoro::Task<void> EventBookEditorPage::importAndMergeEvents() {
    QPointer<EventBookEditorPage> self(this);
    auto picking = EventBookUi::pickJsonFile(pickText("合并导入事件", "Import and Merge Events"));
    const std::optional<QString> path = co_await std::move(picking);
    // No path means that the user picked no file, which ends the import without a message.
    if (!self || !path) co_return;
    // Checked before merging, because the merge is given the store and the book with this id.
    if (!EventBook::isSafeId(Json(toStd(m_bookId)))) {
        EventBookUi::warnInvalidId();
        co_return;
    }
    // The merge starts from the working list and not from the events last read, so ids given while
    // loading and completion defaults already applied are part of it.
    Json working = m_eventBook;
    working["events"] = m_events;
    auto merging = EventBookExchange::importAndMergeEvents(path, EventBookUi::confirmer(this), working, m_books);
    const EventBookOutcome outcome = co_await std::move(merging);
    outcome.show();
    // The outcome is shown even when the page has closed, but only an open page loads again. With
    // kind `none` the reload is skipped and the list stays as it is.
    if (self && outcome.kind != EventBookOutcome::Kind::none) co_await loadEventBook();
}

}  // namespace vorel
