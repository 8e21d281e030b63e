/*
 * Shows the library of event books as a searchable list of cards and runs the actions on them:
 * adding, describing, opening, deleting, clearing and importing. The rows come from a list
 * follower that reads the store; the store's change signal feeds it, and it calls back into a
 * rebuild. The actions therefore write to the store and leave the reading of changed books to the
 * follower. Query, selection, expanded ids and the multi-select flag are the page's own state, and
 * each change to them redraws bars and rows from scratch. Work that outlasts a dialog checks that
 * the page still exists before using it.
 */
#include "worldinfo/ui/event_book_settings_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/swipe_row.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "storage/stores/event_book_store.h"
#include "worldinfo/event_book.h"
#include "worldinfo/event_book_exchange.h"
#include "worldinfo/ui/event_book_editor_page.h"
#include "worldinfo/ui/event_book_form_page.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vorel {

namespace {

// How long the import button must be held before its explanation is shown in place of an import.
constexpr int kLongPressMs = 500;
constexpr int kImportButtonSize = 56;
constexpr int kImportButtonMargin = 16;

// Whether the book can be opened, edited and deleted: its id names a book file.
bool hasSafeId(const Json& book) { return book.is_object() && book.contains("id") && EventBook::isSafeId(book["id"]); }

// A missing meta, or one that is not an object, becomes an empty object, so callers can look up
// keys without checking the book's shape first.
Json metaOf(const Json& book) {
    return book.is_object() && book.contains("meta") && book["meta"].is_object() ? book["meta"] : Json::object();
}

// Only the stored text is lower-cased here; the needle must already be in lower case or it will
// not match.
bool containsFolded(const Json& meta, const char* key, const QString& needle) {
    return jsonText(meta, key).toLower().contains(needle);
}

// A new book with the typed meta and no events, written under a fresh id.
QCoro::Task<bool> storeNewBook(EventBookStore* books, Json meta) {
    // The book lives in this coroutine's frame, so it stays valid until the awaited save has
    // ended.
    Json book = Json::object();
    book["id"] = toStd(EventBook::newId());
    book["meta"] = std::move(meta);
    book["events"] = Json::array();
    auto saving = books->saveEventBook(book);
    co_return co_await std::move(saving);
}

// The book with exactly the typed meta; its events as the library read them.
QCoro::Task<bool> storeDescribedBook(EventBookStore* books, Json id, Json events, Json meta) {
    // The id is carried over unchanged, so the update goes to the same book and the typed meta
    // takes the place of the old one.
    Json book = Json::object();
    book["id"] = std::move(id);
    book["meta"] = std::move(meta);
    book["events"] = std::move(events);
    auto saving = books->updateEventBook(book);
    co_return co_await std::move(saving);
}

// In English, a count of 3 gives "Selected 3 items".
QString selectedCountText(qsizetype count) {
    return pickText("已选择 ", "Selected ") + QString::number(count) + pickText(" 项", " items");
}

}  // namespace

// The rules handed to the list follower capture this page while it is still being built, and their
// callback redraws widgets. They must therefore not run before the constructor has created those
// widgets, which is why the first load is its last step.
EventBookSettingsPage::EventBookSettingsPage(EventBookStore& books, KnowledgeBookStore& knowledge, QWidget* parent)
    : QWidget(parent), m_books(books), m_knowledge(knowledge), m_list(this, listRules()) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageTitleBar(pickText("事件书管理", "Event Book Management"), "eventBooksBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    m_back = bar->leaveButton();
    m_closeSelect = PageTitleBar::iconButton(bar, "eventBooksCloseSelect", PaintedIcon::close,
                                             pickText("退出多选", "Exit multi-select"));
    // Shares the left end of the bar with the back button; rebuildBars shows one of the two,
    // depending on the mode.
    bar->row()->insertWidget(1, m_closeSelect);
    m_multiButton =
        bar->addIconButton("eventBooksMultiSelect", PaintedIcon::checklist, pickText("多选模式", "Multi Select Mode"));
    m_clearButton = bar->addIconButton("eventBooksClear", PaintedIcon::clearAll, pickText("清空", "Clear"));
    m_addButton = bar->addIconButton("eventBooksAdd", PaintedIcon::plus, pickText("添加事件书", "Add Event Book"));
    m_searchButton = bar->addIconButton("eventBooksSearch", PaintedIcon::search, pickText("搜索", "Search"));
    column->addWidget(bar);

    m_searchBar =
        new EventBookSearchBar(pickText("搜索事件书...", "Search event book..."), "eventBooksSearchField", this);
    column->addWidget(m_searchBar);

    // The order of the pages matters, because rebuild selects by index: 0 is the busy indicator, 1
    // the empty text and 2 the list.
    m_body = new QStackedWidget(this);
    m_body->addWidget(EventBookUi::busyIndicator(m_body));
    m_empty = new QLabel(pickText("没有事件书", "No event book"), m_body);
    m_empty->setObjectName(QStringLiteral("eventBooksEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_empty);
    QScrollArea* scroll = EventBookUi::rowList(QStringLiteral("eventBooksList"), m_body, &m_rows);
    m_body->addWidget(scroll);
    column->addWidget(m_body, 1);

    const EventBookUi::SelectionBar selection = EventBookUi::selectionBar(QStringLiteral("eventBooks"), this);
    m_bottomBar = selection.bar;
    m_countLabel = selection.count;
    QPushButton* deleteButton = selection.remove;
    column->addWidget(m_bottomBar);

    // The circular import button floats over the list's lower end.
    m_importButton = new QToolButton(this);
    m_importButton->setObjectName(QStringLiteral("eventBooksImport"));
    m_importButton->setIcon(paintedIcon(PaintedIcon::fileDownload, AppTheme::scheme().onPrimaryContainer));
    m_importButton->setIconSize(QSize(26, 26));
    m_importButton->setFixedSize(kImportButtonSize, kImportButtonSize);
    m_importButton->setToolTip(pickText("导入JSON创建新的事件书", "Import as new event book"));
    // A radius of half the side, 56 / 2 = 28, turns the square button into a circle.
    m_importButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: %2px; }")
                                      .arg(AppTheme::scheme().primaryContainer.name())
                                      .arg(kImportButtonSize / 2));
    // The filter sees the button's mouse events before the button does, which lets it time the
    // press without a subclass.
    m_importButton->installEventFilter(this);
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);

    connect(m_closeSelect, &QToolButton::clicked, this, [this] { toggleMultiSelectMode(); });
    connect(m_multiButton, &QToolButton::clicked, this, [this] { toggleMultiSelectMode(); });
    connect(m_clearButton, &QToolButton::clicked, this, [this] { fireAndForget(clearEventBooks()); });
    connect(m_addButton, &QToolButton::clicked, this, [this] { fireAndForget(addEventBook()); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearching(true); });
    connect(m_searchBar, &EventBookSearchBar::closeRequested, this, [this] { setSearching(false); });
    connect(m_searchBar, &EventBookSearchBar::queryChanged, this, [this](const QString& q) { setSearchQuery(q); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { fireAndForget(deleteSelectedEventBooks()); });
    // Fires only if the button is still held after the interval. The flag then makes the click
    // that follows the release do nothing but end the press.
    connect(m_longPress, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        ToastUtils::showInfo(pickText("导入JSON创建新的事件书", "Import as new event book"));
    });
    connect(m_importButton, &QToolButton::clicked, this, [this] {
        if (m_longPressed) return;  // a long press only explains the button
        fireAndForget(importAsNewEventBook());
    });

    // Connected before the first load, so that a change reported while the load is running is
    // noted as well.
    connect(&m_books, &EventBookStore::eventBookChanged, this,
            [this](const QString& id, StoreChanges kinds) { m_list.note(id, kinds); });
    rebuild();
    m_list.load();
}

EventBookSettingsPage::~EventBookSettingsPage() = default;

// Tells the follower how to key, read and sort the books and what to do when its rows have
// changed. The lambdas keep the page's pointer, so the follower must not outlive the page; as a
// member it does not.
ListFollower<Json>::Rules EventBookSettingsPage::listRules() {
    ListFollower<Json>::Rules rules;
    rules.keyOf = [](const Json& book) { return jsonText(book, "id"); };
    rules.readAll = [this] { return rowsWhenRead(m_books.getEventBooks()); };
    // Reads just the named books again. The inner lambda refers to the store itself and does not
    // go through the page.
    rules.read = [this](std::vector<QString> ids) {
        return readEach<Json>(std::move(ids), [&books = m_books](const QString& id) { return books.getEventBook(id); });
    };
    // The folder's order: the files are named by the books' ids.
    rules.before = [](const Json& a, const Json& b) {
        const QString x = jsonText(a, "id");
        const QString y = jsonText(b, "id");
        const int folded = QString::compare(x, y, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : x < y;
    };
    rules.shown = [this](const std::vector<QString>&) {
        // A selected book may have vanished from the list; its id is dropped before the redraw, so
        // that the count and a later deletion cover listed books only.
        m_selected.removeIf([this](const QString& id) { return !m_list.find(id); });
        rebuild();
    };
    return rules;
}

// Each press clears the flag and starts the timer, and the release stops it. A press of 200 ms
// thus ends in an import, one of 800 ms in the explaining toast alone. The events are passed on,
// so the button still draws its pressed state and emits its click.
bool EventBookSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_importButton) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_longPressed = false;
            m_longPress->start();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_longPress->stop();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EventBookSettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeImportButton();
}

// The button belongs to no layout, so it has to be placed by hand after each resize and each
// change of the bottom bar. On a page of 400 by 700 without the bar it lands at x = 400 - 56 - 16
// = 328 and y = 700 - 56 - 16 = 628; a bar 50 high lifts it to 578.
void EventBookSettingsPage::placeImportButton() {
    const int bottom = m_bottomBar->isVisible() ? m_bottomBar->height() : 0;
    m_importButton->move(width() - kImportButtonSize - kImportButtonMargin,
                         height() - bottom - kImportButtonSize - kImportButtonMargin);
    // Keeps the button above its sibling widgets, the list among them.
    m_importButton->raise();
}

// The query is trimmed and lower-cased once, then looked for in name, author and description,
// where one hit is enough. " Tower " finds a book named "The TOWER". A query of blanks alone
// counts as no search and gives the whole list; the author link is not searched.
Json EventBookSettingsPage::filteredEventBooks() const {
    const QString needle = m_searchQuery.trimmed().toLower();
    if (needle.isEmpty()) return eventBooks();
    Json shown = Json::array();
    for (const Json& book : m_list.rows()) {
        const Json meta = metaOf(book);
        if (containsFolded(meta, "name", needle) || containsFolded(meta, "author", needle) ||
            containsFolded(meta, "desp", needle))
            shown.push_back(book);
    }
    return shown;
}

QString EventBookSettingsPage::launchAddress(const QString& link) {
    const QString lower = link.toLower();
    if (lower.startsWith(QLatin1String("mailto:")) || lower.startsWith(QLatin1String("http://")) ||
        lower.startsWith(QLatin1String("https://")))
        return link;
    return QStringLiteral("https://") + link;
}

QCoro::Task<void> EventBookSettingsPage::loadEventBooks() {
    auto loading = m_list.loadAll();
    co_await std::move(loading);
}

void EventBookSettingsPage::setSearching(bool on) {
    m_searchBar->setOpen(on);
    // Closing the search also drops the query, so the redraw below brings back the full list.
    if (!on) m_searchQuery.clear();
    rebuild();
}

void EventBookSettingsPage::setSearchQuery(const QString& query) {
    // An unchanged query would only build the same rows again.
    if (query == m_searchQuery) return;
    m_searchQuery = query;
    rebuild();
}

// The selection is emptied in both directions, so the mode starts with nothing selected and leaves
// nothing behind.
void EventBookSettingsPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    m_selected.clear();
    rebuild();
}

// Takes only ids that are in the list and name a book file; for others it warns and the selection
// stays as it was. This keeps books out of the selection that could not be deleted afterwards.
void EventBookSettingsPage::toggleEventBookSelection(const QString& id) {
    const Json* book = m_list.find(id);
    if (!book || !hasSafeId(*book)) {
        EventBookUi::warnInvalidId();
        return;
    }
    // removeOne tells whether the id was there: a selected id is taken out, another one is
    // appended.
    if (!m_selected.removeOne(id)) m_selected << id;
    rebuild();
}

// remove tells whether the id was in the set, so one call both closes an open row and detects a
// closed one.
void EventBookSettingsPage::toggleExpand(const QString& id) {
    if (!m_expanded.remove(id)) m_expanded.insert(id);
    rebuild();
}

// Derives the visibility of each control from the mode, the search bar, the selection and the
// number of books, so it must run after each change to one of them.
void EventBookSettingsPage::rebuildBars() {
    // Counts the whole list and not the search result: with 5 books and 1 match, multi-select and
    // clear are still offered; with a single book they are not.
    const bool several = m_list.rows().size() > 1;
    m_back->setVisible(!m_multiSelect);
    m_closeSelect->setVisible(m_multiSelect);
    m_multiButton->setVisible(!m_multiSelect && several);
    m_clearButton->setVisible(!m_multiSelect && several);
    m_addButton->setVisible(!m_multiSelect);
    m_searchButton->setVisible(!m_multiSelect && !m_searchBar->isOpen());
    m_bottomBar->setVisible(m_multiSelect && !m_selected.isEmpty());
    m_countLabel->setText(selectedCountText(m_selected.size()));
    // Comes last because the position depends on whether the bottom bar has just been shown or
    // hidden.
    placeImportButton();
}

// Throws away the old rows and builds new ones from the current state. The clearing precedes the
// early returns, so no outdated row survives behind the busy or empty page.
void EventBookSettingsPage::rebuild() {
    rebuildBars();
    EventBookUi::clearLayout(m_rows);
    if (!m_list.loaded()) {
        m_body->setCurrentIndex(0);
        return;
    }
    const Json shown = filteredEventBooks();
    // The empty text appears for an empty library and for a search without a match alike.
    if (shown.empty()) {
        m_body->setCurrentWidget(m_empty);
        return;
    }
    for (const Json& book : shown) m_rows->addWidget(buildRow(book));
    // Room after the last row, so the floating button never covers it.
    m_rows->addSpacing(kImportButtonSize + 2 * kImportButtonMargin);
    m_rows->addStretch();
    m_body->setCurrentIndex(2);
}

// Builds one card with its header, optional details and gestures. It reads mode, selection and
// expansion once, so a change to them shows only after a rebuild. The open and swipe handlers hold
// their own copy of the book and do not depend on the list's rows staying in place.
QWidget* EventBookSettingsPage::buildRow(const Json& book) {
    const QString id = EventBookUi::idOf(book);
    const Json meta = metaOf(book);
    const QString name = EventBook::nameOf(book);
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("eventBookCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#eventBookCard { background: %1; border-radius: 12px; }")
                            .arg(AppTheme::scheme().surfaceContainerHigh.name()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 8, 8, 10);
    auto* header = new QHBoxLayout();
    if (m_multiSelect) {
        auto* box = new QCheckBox(card);
        box->setObjectName(QStringLiteral("eventBookCheck"));
        // The tick is taken from the selection, which alone decides; the click below changes the
        // selection and not just the box.
        box->setChecked(m_selected.contains(id));
        connect(box, &QCheckBox::clicked, this, [this, id] { toggleEventBookSelection(id); });
        header->addWidget(box);
    }
    auto* title = new ElidedLabel(name, 1, card);
    title->setObjectName(QStringLiteral("eventBookName"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    title->setFont(bold);
    header->addWidget(title, 1, Qt::AlignVCenter);
    if (!m_multiSelect) {
        auto* open = PageTitleBar::iconButton(card, "eventBookOpen", PaintedIcon::chevronRight,
                                              pickText("编辑事件", "Edit events"));
        connect(open, &QToolButton::clicked, this, [this, book] { fireAndForget(openEditor(book)); });
        header->addWidget(open);
    }
    column->addLayout(header);
    // Multi-select hides the details but keeps the expanded ids, so the same rows are open again
    // once the mode ends.
    if (!m_multiSelect && m_expanded.contains(id)) column->addWidget(buildDetails(meta, card));

    std::vector<SwipeGesture::Action> actions;
    // Without actions the row has nothing to swipe to, so while selecting, a gesture can neither
    // delete nor edit a book.
    if (!m_multiSelect) {
        actions.push_back({SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                           [this, book](QPoint) { fireAndForget(deleteEventBook(book)); }});
        actions.push_back({SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                           [this, book](QPoint) { fireAndForget(editEventBook(book)); }});
    }
    auto* row = new SwipeRow(card, std::move(actions));
    row->setObjectName(QStringLiteral("eventBookRow"));
    row->setProperty("bookId", id);
    connect(row, &SwipeRow::tapped, this, [this, id] {
        if (m_multiSelect)
            toggleEventBookSelection(id);
        else
            toggleExpand(id);
    });
    return row;
}

// Shows what the meta offers and leaves out empty parts. Author and link share one line: with
// both, the author's name is shown and opens the link; with the author alone it is plain text
// after "Author: "; with the link alone the link itself is shown and clickable.
QWidget* EventBookSettingsPage::buildDetails(const Json& meta, QWidget* parent) {
    auto* details = new QWidget(parent);
    details->setObjectName(QStringLiteral("eventBookDetails"));
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    const QString author = jsonText(meta, "author");
    const QString link = jsonText(meta, "author_link");
    const QString desp = jsonText(meta, "desp");
    auto linkLine = [&](const QString& text, bool clickable) {
        auto* line = new QWidget(details);
        line->setObjectName(QStringLiteral("eventBookAuthorLine"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* icon = new QLabel(line);
        icon->setPixmap(paintedIconPixmap(PaintedIcon::link, 18, {}, devicePixelRatioF()));
        row->addWidget(icon);
        auto* label = new ElidedLabel(text, 1, line);
        label->setObjectName(QStringLiteral("eventBookAuthor"));
        if (clickable) {
            label->setLink(true);
            // The click comes after this method has returned, so the handler takes its own copy of
            // the link, unlike the surrounding lambda, which works on references.
            connect(label, &ElidedLabel::clicked, this, [this, link] { fireAndForget(launchURL(link)); });
        }
        row->addWidget(label, 1);
        column->addWidget(line);
    };
    if (!author.isEmpty())
        linkLine(link.isEmpty() ? pickText("作者: ", "Author: ") + author : author, !link.isEmpty());
    else if (!link.isEmpty())
        linkLine(link, true);
    if (!desp.isEmpty()) {
        QWidget* line = EventBookUi::iconLine(PaintedIcon::description, desp, details);
        line->setObjectName(QStringLiteral("eventBookDesp"));
        column->addWidget(line);
    }
    return details;
}

// Takes over the page it is given: without a navigator nobody else would own it, so it is deleted
// here. Otherwise the page is pushed and its result awaited and dropped, since the list learns of
// changes from the store.
QCoro::Task<void> EventBookSettingsPage::showAbove(QWidget* page) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) {
        delete page;
        co_return;
    }
    auto shown = nav->pushForResult(page);
    co_await std::move(shown);
}

QCoro::Task<void> EventBookSettingsPage::addEventBook() {
    EventBookFormPage::Params params;
    params.title = pickText("添加事件书", "Add Event Book");
    params.nameLabel = pickText("名称", "Name");
    params.nameHint = pickText("请输入事件书名称", "Please enter the event book name");
    EventBookStore* books = &m_books;
    // Captures the store and not this page, so storing does not depend on the page. The lambda
    // only starts the coroutine, whose arguments are copied into its own frame; the store has to
    // outlive the form.
    params.store = [books](Json meta) { return storeNewBook(books, std::move(meta)); };
    co_await showAbove(new EventBookFormPage(std::move(params)));
}

// Takes the book by value, because the row it came from can be rebuilt while the form is open. A
// book without a usable id is turned away before a form is shown.
QCoro::Task<void> EventBookSettingsPage::editEventBook(Json book) {
    if (!hasSafeId(book)) {
        EventBookUi::warnInvalidId();
        co_return;
    }
    EventBookFormPage::Params params;
    params.title = pickText("编辑事件书", "Edit Event Book");
    params.nameLabel = pickText("事件名称", "Event Name");
    params.nameHint = pickText("请输入事件名称", "Please enter the event name");
    params.meta = metaOf(book);
    EventBookStore* books = &m_books;
    const Json id = book["id"];
    // Missing or null events become an empty array, so the updated book has an events entry that
    // is not null.
    const Json events = book.contains("events") && !book["events"].is_null() ? book["events"] : Json::array();
    params.store = [books, id, events](Json meta) { return storeDescribedBook(books, id, events, std::move(meta)); };
    co_await showAbove(new EventBookFormPage(std::move(params)));
}

QCoro::Task<void> EventBookSettingsPage::openEditor(Json book) {
    if (!hasSafeId(book)) {
        EventBookUi::warnInvalidId();
        co_return;
    }
    // Hands over just the id; the editor reads the book from the store itself.
    co_await showAbove(new EventBookEditorPage(EventBookUi::idOf(book), m_books, m_knowledge));
}

// Asks for the typed word first and answers true only when the store has deleted the book. A
// refused id, a cancelled dialog and a failed deletion all give false, the last one with a toast.
QCoro::Task<bool> EventBookSettingsPage::deleteEventBook(Json book) {
    if (!hasSafeId(book)) {
        EventBookUi::warnInvalidId();
        co_return false;
    }
    QPointer<EventBookSettingsPage> self(this);
    const QString line = pickText("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    ConfirmWordDialog::Texts texts{pickText("确认删除", "Confirm Delete"), line, line, pickText("删除", "Delete"),
                                   pickText("输入的确认词不正确", "The input confirmation word is incorrect")};
    texts.subject = pickText("事件书：", "Event book: ") + EventBook::nameOf(book);
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(asking);
    // The page is tested first, because the store is reached through its member in the next step.
    if (!self || !confirmed) co_return false;
    auto deleting = m_books.deleteEventBook(EventBookUi::idOf(book));
    const bool deleted = co_await std::move(deleting);
    if (!deleted) ToastUtils::showError(EventBookUi::deleteFailedText());
    co_return deleted;
}

QCoro::Task<void> EventBookSettingsPage::deleteSelectedEventBooks() {
    if (m_selected.isEmpty()) co_return;
    QPointer<EventBookSettingsPage> self(this);
    const QString text = pickText("确定要删除选中的 ", "Are you sure you want to delete the selected ") +
                         QString::number(m_selected.size()) + pickText(" 本事件书吗？", " event books?");
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认删除", "Confirm Delete"), text,
                                    {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm"), true}});
    const int answer = co_await std::move(asking);
    // The answer is the position of the chosen button, 0 for cancel and 1 for confirm; any other
    // value counts as a no.
    if (!self || answer != 1) co_return;
    // Works on a copy, since the follower's callback may take ids out of the selection while the
    // deletions are awaited.
    const QStringList ids = m_selected;
    bool failed = false;
    for (const QString& id : ids) {
        auto deleting = m_books.deleteEventBook(id);
        // A failure does not stop the loop: if 1 of 3 deletions fails, the other 2 are still
        // carried out and a single toast reports it.
        if (!co_await std::move(deleting)) failed = true;
    }
    if (failed) ToastUtils::showError(EventBookUi::deleteFailedText());
    if (!self) co_return;
    m_selected.clear();
    // Set directly, because toggling would switch the mode on again if it had been left while the
    // deletions ran.
    m_multiSelect = false;
    rebuild();
}

// Empties the library after the word "clear" has been typed. The search plays no part: books it
// hides are cleared as well.
QCoro::Task<void> EventBookSettingsPage::clearEventBooks() {
    QPointer<EventBookSettingsPage> self(this);
    const QString hint = pickText("请输入 \"clear\" 以确认清空", "Please enter \"clear\" to confirm clearing");
    const ConfirmWordDialog::Texts texts{pickText("确认清空", "Confirm Clear"),
                                         pickText("清空将删除所有数据，此操作不可恢复。",
                                                  "Clearing will delete all data, this operation cannot be restored.") +
                                             QLatin1Char('\n') + hint,
                                         hint, pickText("确定", "Confirm"),
                                         pickText("确认词不正确", "Incorrect confirmation word")};
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("clear"), texts);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) co_return;
    auto clearing = m_books.clearEventBooks();
    if (!co_await std::move(clearing)) ToastUtils::showError(EventBookUi::deleteFailedText());
}

QCoro::Task<void> EventBookSettingsPage::importAsNewEventBook() {
    QPointer<EventBookSettingsPage> self(this);
    auto picking = EventBookUi::pickJsonFile(pickText("导入事件书", "Import Event Book"));
    const std::optional<QString> path = co_await std::move(picking);
    // Ends quietly when no file was chosen. The page must still exist here, as the confirmer is
    // made for it and the store is its member.
    if (!self || !path) co_return;
    auto importing = EventBookExchange::importAsNewEventBook(path, EventBookUi::confirmer(this), m_books);
    const EventBookOutcome outcome = co_await std::move(importing);
    outcome.show();
}

// Each way of failing ends in a toast: no launcher, an address that is invalid or cannot be
// launched, a launch that reports false, and an exception.
QCoro::Task<void> EventBookSettingsPage::launchURL(QString link) {
    try {
        auto* launcher = plugin<UrlLauncher>();
        const QUrl address(launchAddress(link));
        if (!launcher || !address.isValid() || !launcher->canLaunch(address)) {
            ToastUtils::showError(pickText("无法打开链接: ", "Cannot open link: ") + link);
            co_return;
        }
        auto launching = launcher->launch(address);
        if (!co_await std::move(launching))
            ToastUtils::showError(pickText("无法打开链接: ", "Cannot open link: ") + link);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("打开链接出错: ", "Opening the link failed: ") + errorText(e));
    }
}

}  // namespace vorel
