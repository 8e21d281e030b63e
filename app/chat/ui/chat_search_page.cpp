/*
 * Searches the stored messages of one chat and shows the hits as cards, read and built in batches
 * so that a long result list appears quickly. performSearch reads the first page, replaces
 * m_results and rebuilds the cards; scrolling near the end makes loadMoreResults append the next
 * page, and a tap goes through openHit to the result page. The reads are coroutines, so after an
 * await the code first checks that the page still exists and then compares its run number with
 * m_searchRun, which a newer search has raised. showBody derives the visible pane from the state
 * flags and has to be called after they change.
 */
#include "chat/ui/chat_search_page.h"

#include "chat/continue_marker.h"
#include "chat/ui/chat_route_args.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/page_app_bar.h"
#include "chat/ui/views/bubble_display_settings.h"
#include "chat/ui/views/bubble_frame.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"
#include "storage/chat_row_store.h"
#include "storage/record_clock.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The values are the indexes of the panes in m_body, so the constructor has to insert the panes in
// this same order.
enum SearchBody { SearchBusy = 0, SearchMessage = 1, SearchHistory = 2, SearchResults = 3 };

// Hits are read from the store, and their cards built, a page at a time as the list is scrolled
// towards its end.
constexpr int kCardBatch = 40;
// Cards of a new search built before the first paint (a screenful); the rest of its page follows
// in the next turn of the event loop.
constexpr int kFirstCards = 10;
// Counted in UTF-16 units, as QString::size() counts, not in visible characters.
constexpr int kPreviewLength = 100;

// A stored time that does not parse is shown as it was stored rather than left out.
QString shownTime(const QString& stored) {
    const QDateTime at = RecordClock::parseIso(stored);
    return at.isValid() ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : stored;
}

}  // namespace

ChatSearchPage::Args ChatSearchPage::Args::fromRoute(const QVariant& arguments) {
    const ChatRouteArgs a(arguments);
    Args args;
    args.readRoute(a);
    args.roleId = a.text(routes::args::kRoleId);
    return args;
}

QString ChatSearchPage::userLabelFor(const QString& userName) {
    if (userName.isEmpty() || userName == pickText("用户", "User")) return pickText("我", "ME");
    return userName;
}

QString ChatSearchPage::roleLabelFor(const QString& roleName) {
    return roleName.isEmpty() ? QStringLiteral("AI") : roleName;
}

QString ChatSearchPage::preview(const QString& content) {
    if (content.size() <= kPreviewLength) return content;
    // A cut between the two halves of a surrogate pair would leave half a character.
    const int cut = content.at(kPreviewLength - 1).isHighSurrogate() ? kPreviewLength - 1 : kPreviewLength;
    // A text of 100 units comes back unchanged; one of 101 keeps units 0 to 99 and gets the dots,
    // or units 0 to 98 when unit 99 is the first half of a pair.
    return content.left(cut) + QStringLiteral("...");
}

// The members are initialized in the order the header declares them, and several build on earlier
// ones: the labels read m_args after it was moved in, the query field and button need m_bar, and
// the panes need m_body. Reordering the declarations would hand out members that are not set yet.
ChatSearchPage::ChatSearchPage(ChatStore& chats, PreferenceValueStore& preferences, Args args, QWidget* parent)
    : QWidget(parent), m_chats(chats), m_preferences(preferences), m_args(std::move(args)),
      m_roleLabel(roleLabelFor(m_args.roleName)), m_userLabel(userLabelFor(m_args.userName)),
      m_bar(new PageAppBar(QString(), this)), m_query(new QLineEdit(m_bar)),
      m_searchButton(PageAppBar::iconButton(m_bar, "chatSearchButton", QIcon(), pickText("搜索", "Search"))),
      m_body(new QStackedWidget(this)), m_message(new QLabel(m_body)), m_historyPane(new QWidget(m_body)),
      m_clearHistory(new QPushButton(pickText("已清空搜索历史", "Clear search history"), m_historyPane)) {
    setObjectName(QStringLiteral("chatSearchPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_query->setObjectName(QStringLiteral("chatSearchQuery"));
    m_query->setPlaceholderText(pickText("搜索消息...", "Search message..."));
    m_bar->setCentre(m_query);
    m_bar->addTrailing(m_searchButton);
    // Enter keeps working while a search runs, although the button is disabled then. A second
    // search can therefore overtake the first, which performSearch sorts out by run number.
    connect(m_query, &QLineEdit::returnPressed, this, [this] { fireAndForget(performSearch(m_query->text())); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] { fireAndForget(performSearch(m_query->text())); });
    column->addWidget(m_bar);

    auto* searching = new QWidget(m_body);
    (new QVBoxLayout(searching))
        ->addWidget(new BusySpinner(32, 3, AppTheme::scheme().primary, searching), 0, Qt::AlignCenter);
    m_message->setObjectName(QStringLiteral("chatSearchMessage"));
    m_message->setAlignment(Qt::AlignCenter);

    auto* historyColumn = new QVBoxLayout(m_historyPane);
    historyColumn->setContentsMargins(16, 8, 16, 8);
    auto* header = new QHBoxLayout();
    auto* headerLabel = new QLabel(pickText("搜索历史", "Search history"), m_historyPane);
    QFont bold = headerLabel->font();
    bold.setBold(true);
    headerLabel->setFont(bold);
    m_clearHistory->setObjectName(QStringLiteral("chatSearchClearHistory"));
    m_clearHistory->setProperty("role", QStringLiteral("text"));
    connect(m_clearHistory, &QPushButton::clicked, this, &ChatSearchPage::clearSearchHistory);
    header->addWidget(headerLabel, 1);
    header->addWidget(m_clearHistory);
    historyColumn->addLayout(header);
    // This layout holds nothing but keyword rows, so the index of a row is also its index in
    // m_history.
    m_historyRows = new QVBoxLayout();
    m_historyRows->setSpacing(0);
    historyColumn->addLayout(m_historyRows);
    historyColumn->addStretch();

    auto* resultScroll = new QScrollArea(m_body);
    resultScroll->setObjectName(QStringLiteral("chatSearchResults"));
    resultScroll->setWidgetResizable(true);
    auto* resultList = new QWidget(resultScroll);
    m_resultRows = new QVBoxLayout(resultList);
    m_resultRows->setContentsMargins(12, 8, 12, 8);
    m_resultRows->setSpacing(8);
    // The stretch stays the last item of the layout and keeps a short list at the top. Code that
    // counts cards therefore uses count() - 1.
    m_resultRows->addStretch();
    resultScroll->setWidget(resultList);
    // More cards once the list is scrolled near its end.
    connect(resultScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, resultScroll](int value) {
        // Reading starts 200 pixels before the end: with a maximum of 3000, from 2800 on. The
        // signal fires repeatedly in that zone, and loadMoreResults drops the calls it does not
        // need.
        if (value >= resultScroll->verticalScrollBar()->maximum() - 200) fireAndForget(loadMoreResults());
    });

    m_body->insertWidget(SearchBusy, searching);
    m_body->insertWidget(SearchMessage, m_message);
    m_body->insertWidget(SearchHistory, m_historyPane);
    m_body->insertWidget(SearchResults, resultScroll);
    column->addWidget(m_body, 1);

    // Called once the panes are in place, since it selects one of them by index.
    showBody();
    fireAndForget(initServices());
    // Focus is requested from the event loop, after the constructor has returned, so that whoever
    // creates the page can first put it into its window.
    QTimer::singleShot(0, m_query, [query = QPointer<QLineEdit>(m_query)] {
        if (query) query->setFocus(Qt::OtherFocusReason);
    });
}

// The history is read and shown before the first await, so it does not wait for the chat record.
// The record is needed for opening a hit, not for searching.
QCoro::Task<void> ChatSearchPage::initServices() {
    QPointer<ChatSearchPage> self(this);
    m_history = m_preferences.getSearchKeywordHistory();
    rebuildHistory();
    showBody();
    // A record that cannot be read leaves the page working; opening a hit then says why.
    auto reading = m_chats.getChatRecord(m_args.chatId, false);
    Json record = co_await std::move(reading);
    // The page may have been closed during the read, and then its members must not be touched.
    if (!self) co_return;
    m_chatRecord = std::move(record);
    // Set after the record is in place, because openHit takes the flag as leave to read it. A
    // failed read throws before this line and the flag stays false.
    m_recordLoaded = true;
}

// The order of the tests is the order of precedence: a running search hides the history and
// earlier hits, the history shows until the first search starts, and after that the hits or the
// text for an empty result.
void ChatSearchPage::showBody() {
    m_searchButton->setEnabled(!m_isSearching);
    m_searchButton->setIcon(paintedIcon(m_isSearching ? PaintedIcon::stop : PaintedIcon::search));
    if (m_isSearching) {
        m_body->setCurrentIndex(SearchBusy);
    } else if (!m_hasSearched) {
        if (m_history.isEmpty()) {
            m_message->setText(pickText("尚无搜索历史", "No search history"));
            m_body->setCurrentIndex(SearchMessage);
        } else {
            m_body->setCurrentIndex(SearchHistory);
        }
    } else if (m_results.empty()) {
        m_message->setText(pickText("未找到匹配的消息", "No matching messages found"));
        m_body->setCurrentIndex(SearchMessage);
    } else {
        m_body->setCurrentIndex(SearchResults);
    }
}

QString ChatSearchPage::bodyText() const {
    return m_body->currentIndex() == SearchMessage ? m_message->text() : QString();
}

QWidget* ChatSearchPage::resultCard(int index) const {
    // The last item is the stretch, not a card, so the valid indexes end at count() - 2; anything
    // outside gives nullptr.
    QLayoutItem* item = index >= 0 && index < m_resultRows->count() - 1 ? m_resultRows->itemAt(index) : nullptr;
    return item ? item->widget() : nullptr;
}

QWidget* ChatSearchPage::historyRow(int index) const {
    QLayoutItem* item = index >= 0 && index < m_historyRows->count() ? m_historyRows->itemAt(index) : nullptr;
    return item ? item->widget() : nullptr;
}

void ChatSearchPage::rebuildHistory() {
    clearLayout(m_historyRows);
    for (const QString& keyword : m_history) {
        auto* row = new QPushButton(paintedIcon(PaintedIcon::history), keyword, m_historyPane);
        row->setObjectName(QStringLiteral("chatSearchHistoryRow"));
        row->setProperty("role", QStringLiteral("text"));
        row->setStyleSheet(QStringLiteral("text-align: left;"));
        // The keyword is captured by value, because m_history is replaced after a successful
        // search while the handler belongs to the row.
        connect(row, &QPushButton::clicked, this, [this, keyword] {
            m_query->setText(keyword);
            fireAndForget(performSearch(keyword));
        });
        m_historyRows->addWidget(row);
    }
}

// Clears the stored keywords and the page's own copy together, then lets showBody switch from the
// now empty history to its message.
void ChatSearchPage::clearSearchHistory() {
    m_preferences.clearSearchKeywordHistory();
    m_history.clear();
    rebuildHistory();
    showBody();
    ToastUtils::showInfo(pickText("已清空搜索历史", "Clear search history"));
}

// Works in two awaited stages. The first page of hits is read and shown, and then, if there may be
// more, the total is counted for the toast. Each stage has its own error handling, so a failed
// count leaves the shown hits alone.
QCoro::Task<void> ChatSearchPage::performSearch(QString keyword) {
    QPointer<ChatSearchPage> self(this);
    if (keyword.trimmed().isEmpty()) {
        ToastUtils::showWarning(pickText("请输入搜索关键词", "Please enter search keyword"));
        co_return;
    }
    // Marks the answers of earlier searches as stale. If search 1 is still reading when search 2
    // starts, its answer finds 1 != 2 and returns without touching the flags, which belong to
    // search 2 by then.
    const int run = ++m_searchRun;
    m_isSearching = true;
    // A count still running for the previous search returns as stale without resetting this flag,
    // so it is reset here.
    m_isCounting = false;
    m_hasSearched = true;
    showBody();
    // The keyword as typed: spaces around it are part of what is looked for.
    const MessageSearch search{m_args.chatId, keyword, QString::fromLatin1(kContinueMarker)};
    try {
        auto searching = m_chats.searchMessagePage(search, 0, kCardBatch);
        Json found = co_await std::move(searching);
        // The pointer is tested first, since m_searchRun is itself a member of the page.
        if (!self || run != m_searchRun) co_return;
        // A keyword enters the history after its search succeeded, so a failed search leaves no
        // entry. The list is then read back so that the rows match what the store holds.
        m_preferences.saveSearchKeywordHistory(keyword);
        m_history = m_preferences.getSearchKeywordHistory();
        rebuildHistory();
        // Replaced together with the hits, not when the search starts: if a new search fails, the
        // old hits stay and loadMoreResults still continues them with their own keyword.
        m_keyword = keyword;
        m_results = std::move(found);
        // A page shorter than 40 is the last one. With exactly 40 hits this stays false, and the
        // next read returns none and ends the paging.
        m_allRead = int(m_results.size()) < kCardBatch;
        m_isSearching = false;
        m_isCounting = !m_allRead;
        // The cards are built before showBody switches panes, so the list does not appear with the
        // cards of the previous search.
        rebuildResults(true);
        showBody();
    } catch (const std::exception& e) {
        if (!self || run != m_searchRun) co_return;
        m_isSearching = false;
        // m_results still holds the hits of the previous search, and they are shown again if there
        // were any.
        showBody();
        ToastUtils::showError(pickText("搜索失败: ", "Search failed: ") + errorText(e));
        co_return;
    }
    const auto foundText = [](qint64 hits) {
        return pickText("找到 ", "Found ") + QString::number(hits) + pickText(" 条匹配消息", " matching messages");
    };
    // An empty result also counts as fully read, so it is handled before the m_allRead case to get
    // its own text.
    if (m_results.empty()) {
        ToastUtils::showInfo(pickText("未找到匹配的消息", "No matching messages found"));
        co_return;
    }
    // Everything fitted on the first page, so the total is known without a second query.
    if (m_allRead) {
        ToastUtils::showInfo(foundText(qint64(m_results.size())));
        co_return;
    }
    // The first cards are on screen; the rest are counted meanwhile.
    try {
        auto counting = m_chats.countMessageHits(search);
        const qint64 hits = co_await std::move(counting);
        if (!self || run != m_searchRun) co_return;
        m_isCounting = false;
        ToastUtils::showInfo(foundText(hits));
    } catch (const std::exception& e) {
        if (!self || run != m_searchRun) co_return;
        m_isCounting = false;
        // The count serves the toast alone, so its failure is logged and the user keeps working
        // with the hits.
        logLine(QStringLiteral("ChatSearchPage - counting the hits failed: ") + errorText(e));
    }
}

QCoro::Task<void> ChatSearchPage::loadMoreResults() {
    // Only one read may be under way: two would start from the same offset and append the same
    // hits twice. During a new search the current hits are about to be replaced, so nothing is
    // added to them.
    if (m_allRead || m_loadingMore || m_isSearching) co_return;
    QPointer<ChatSearchPage> self(this);
    const int run = m_searchRun;
    m_loadingMore = true;
    const MessageSearch search{m_args.chatId, m_keyword, QString::fromLatin1(kContinueMarker)};
    try {
        // The number of hits read so far is the offset of the next page: with 40 in m_results,
        // reading goes on at hit 40.
        auto reading = m_chats.searchMessagePage(search, int(m_results.size()), kCardBatch);
        Json more = co_await std::move(reading);
        if (!self) co_return;
        // Released before the run is compared. A stale read that returned with the flag still set
        // would block paging for the newer search.
        m_loadingMore = false;
        if (run != m_searchRun) co_return;
        m_allRead = int(more.size()) < kCardBatch;
        for (Json& hit : more) m_results.push_back(std::move(hit));
        rebuildResults(false);
    } catch (const std::exception& e) {
        if (!self) co_return;
        // m_allRead stays false after a failure, so scrolling near the end tries the same page
        // again.
        m_loadingMore = false;
        ToastUtils::showError(pickText("搜索失败: ", "Search failed: ") + errorText(e));
    }
}

// The number of cards already in the layout tells where to go on, so a call with `fresh` false
// adds just the missing ones. For a new search with 40 hits, the first call builds cards 0 to 9
// and the delayed one finds 10 and builds 10 to 39.
void ChatSearchPage::rebuildResults(bool fresh) {
    if (fresh)
        while (m_resultRows->count() > 1) {
            QLayoutItem* item = m_resultRows->takeAt(0);
            if (QWidget* w = item->widget()) {
                w->hide();  // gone from the next frame, not only once it is deleted
                w->deleteLater();
            }
            // takeAt passes ownership of the layout item to the caller, and deleting the item does
            // not delete its widget, so the two are released separately.
            delete item;
        }
    const int shown = m_resultRows->count() - 1;
    int until = int(m_results.size());
    if (fresh && until > kFirstCards) {
        until = kFirstCards;
        QTimer::singleShot(0, this, [this, run = m_searchRun] {
            // If another search has started since, this call belongs to the older one and must not
            // add cards.
            if (run == m_searchRun) rebuildResults(false);
        });
    }
    const BubbleDisplaySettings display = BubbleDisplaySettings::fromRecord(m_args.display);
    const double fontSize = display.fontSize().value_or(16.0);
    QWidget* list = m_resultRows->parentWidget();
    for (int i = shown; i < until; ++i) {
        const Json& message = m_results[size_t(i)];
        const QString id = jsonText(message, "id");
        const bool isUser = jsonText(message, "role") == QLatin1String("user");
        auto* card = new BubbleFrame(AppTheme::scheme().surfaceContainerHigh, 12, 12, false, list);
        card->setObjectName(QStringLiteral("chatSearchResultCard"));
        card->setCursor(Qt::PointingHandCursor);
        auto* inner = new QWidget(card);
        auto* innerColumn = new QVBoxLayout(inner);
        innerColumn->setContentsMargins(0, 0, 0, 0);
        auto* head = new QHBoxLayout();
        auto* sender = plainLabel(isUser ? m_userLabel : m_roleLabel, inner);
        sender->setObjectName(QStringLiteral("chatSearchResultSender"));
        QFont bold = sender->font();
        bold.setBold(true);
        sender->setFont(bold);
        QPalette senderPalette = sender->palette();
        senderPalette.setColor(QPalette::WindowText, isUser ? QColor(Qt::white) : AppTheme::scheme().primary);
        sender->setPalette(senderPalette);
        auto* time = plainLabel(shownTime(jsonText(message, "timestamp")), inner);
        time->setObjectName(QStringLiteral("chatSearchResultTime"));
        head->addWidget(sender, 1);
        head->addWidget(time);
        innerColumn->addLayout(head);
        auto* text = new MarkdownBubbleText(inner);
        text->setObjectName(QStringLiteral("chatSearchResultText"));
        MarkdownStyle style;
        style.fontSize = fontSize;
        text->setStyleInputs(style);
        // Selection is off because a click on the text is meant to open the hit.
        text->setSelectable(false);
        text->setContent(preview(jsonText(message, "content")));
        innerColumn->addWidget(text);
        card->setContent(inner);
        connect(card, &BubbleFrame::tapped, this, [this, id] { openHit(id); });
        // The card and its text have separate tap signals, and both lead to the same hit. The id
        // is captured by value, since m_results can grow or be replaced while the card exists.
        connect(text, &MarkdownBubbleText::tapped, this, [this, id] { openHit(id); });
        // Card i goes to layout index i, which keeps the stretch last and lets resultCard find a
        // hit's card by its index.
        m_resultRows->insertWidget(i, card);
    }
}

void ChatSearchPage::openMessagePreview(const Json& message) { openHit(jsonText(message, "id")); }

// The failures inside the try block are thrown so that they end in the one toast below. A tap that
// comes before initServices has stored the record is reported that way too, instead of opening the
// page without its background.
void ChatSearchPage::openHit(const QString& id) {
    if (id.isEmpty()) {
        ToastUtils::showError(pickText("无法打开预览，消息ID为空", "Cannot open preview, message ID is empty"));
        return;
    }
    try {
        if (!m_recordLoaded) throw std::runtime_error("the chat record is not loaded yet");
        AppNavigator* nav = AppNavigator::of(this);
        if (!nav) throw std::runtime_error("no navigator");
        const Json* role = jsonMember(m_chatRecord, "role");
        QVariantMap arguments;
        arguments.insert(QLatin1String(routes::args::kChatId), m_args.chatId);
        arguments.insert(QLatin1String(routes::args::kTargetId), id);
        arguments.insert(QLatin1String(routes::args::kRoleName), m_args.roleName);
        arguments.insert(QLatin1String(routes::args::kUserName), m_args.userName);
        arguments.insert(QLatin1String(routes::args::kBackground),
                         role && role->is_object() ? jsonText(*role, "background") : QString());
        // Passed as JSON text, because ChatRouteArgs::object on the receiving side parses a
        // string.
        arguments.insert(QLatin1String(routes::args::kDisplay), dumpCompact(m_args.display));
        if (!nav->pushNamed(QLatin1String(routes::kChatSearchResult), arguments))
            throw std::runtime_error("the result page is not registered");
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("打开预览失败: ", "Opening the preview failed: ") + errorText(e));
    }
}

}  // namespace vorel
