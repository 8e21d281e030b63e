/*
 * Shows one search hit at the end of the messages that precede it and lets the user read on from
 * there a page at a time. The constructor builds the panes and starts initServices, which loads
 * the slice ending at the hit and then scrolls down to it. loadMoreMessages continues after the
 * last message held, and appendStrips turns new entries of m_messages into widgets, so that strip
 * i belongs to message i. showState derives the visible pane, the button and the spinner from the
 * loading flags and has to follow their changes.
 */
#include "chat/ui/chat_search_result_page.h"

#include "chat/continue_marker.h"
#include "chat/ui/chat_route_args.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/chat_search_page.h"
#include "chat/ui/page_app_bar.h"
#include "chat/ui/views/bubble_display_settings.h"
#include "core/ui/busy_spinner.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/scroll_end_glide.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_theme.h"
#include "core/ui/background_image.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "platform/log.h"
#include "storage/chat_row_store.h"
#include "storage/path_utils.h"
#include "storage/stores/chat_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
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

// The values are the indexes under which the constructor inserts the panes into m_body.
enum ResultBody { ResultLoading = 0, ResultNotFound = 1, ResultList = 2 };

// The strip a message's bubble sits in; the hit's strip is tinted.
class MessageStrip final : public QWidget {
public:
    MessageStrip(bool target, QWidget* parent) : QWidget(parent), m_target(target) {}

protected:
    // An ordinary strip paints nothing, which leaves the chat's background image visible behind
    // its bubble.
    void paintEvent(QPaintEvent*) override {
        if (m_target) QPainter(this).fillRect(rect(), AppTheme::withAlpha(Qt::black, 0.1));
    }

private:
    bool m_target;
};

}  // namespace

ChatSearchResultPage::Args ChatSearchResultPage::Args::fromRoute(const QVariant& arguments) {
    const ChatRouteArgs a(arguments);
    Args args;
    args.readRoute(a);
    args.targetId = a.text(routes::args::kTargetId);
    args.background = a.text(routes::args::kBackground);
    return args;
}

// A page size of 0 or less becomes 1, so that a read asks for at least one message. The widget
// pointers start as nullptr and are filled in the body, because their parents are created there
// first.
ChatSearchResultPage::ChatSearchResultPage(ChatStore& chats, int pageSize, bool cloudSyncEnabled, Args args,
                                           QWidget* parent)
    : QWidget(parent), m_chats(chats), m_pageSize(std::max(1, pageSize)), m_cloudSyncEnabled(cloudSyncEnabled),
      m_args(std::move(args)), m_roleLabel(ChatSearchPage::roleLabelFor(m_args.roleName)),
      m_userLabel(ChatSearchPage::userLabelFor(m_args.userName)),
      m_bar(new PageAppBar(pickText("聊天记录", "Chat Record"), this)), m_body(nullptr), m_notFound(nullptr),
      m_scroll(nullptr), m_rows(nullptr), m_loadMore(nullptr), m_moreSpinner(nullptr), m_glide(nullptr) {
    setObjectName(QStringLiteral("chatSearchResultPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* down = PageAppBar::iconButton(m_bar, "chatSearchResultScrollDown", paintedIcon(PaintedIcon::arrowDown),
                                        pickText("滚动到底部", "Scroll to bottom"));
    connect(down, &QToolButton::clicked, this, &ChatSearchResultPage::scrollToBottom);
    m_bar->addTrailing(down);
    column->addWidget(m_bar);

    auto* background = new BackgroundImage(this);
    if (!m_args.background.isEmpty()) background->setImagePath(PathUtils::getAbsolutePath(m_args.background));
    auto* backgroundColumn = new QVBoxLayout(background);
    backgroundColumn->setContentsMargins(0, 0, 0, 0);
    m_body = new QStackedWidget(background);
    auto* loading = new QWidget(m_body);
    (new QVBoxLayout(loading))
        ->addWidget(new BusySpinner(32, 3, AppTheme::scheme().primary, loading), 0, Qt::AlignCenter);
    m_notFound = new QLabel(pickText("无法找到消息", "Message not found"), m_body);
    m_notFound->setObjectName(QStringLiteral("chatSearchResultNotFound"));
    m_notFound->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_notFound->setContentsMargins(0, 32, 0, 0);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setWidgetResizable(true);
    // Without this the viewport would fill itself with its palette colour and cover the background
    // image.
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 32, 0, 16);
    m_rows->setSpacing(4);
    m_loadMore = new QPushButton(pickText("加载更多后续消息", "Load more messages"), list);
    m_loadMore->setObjectName(QStringLiteral("chatSearchResultLoadMore"));
    m_loadMore->setStyleSheet(
        QStringLiteral("QPushButton { background: rgba(0,0,0,204); color: white; border: none; "
                       "border-radius: 8px; padding: 10px; }"));
    connect(m_loadMore, &QPushButton::clicked, this, [this] { fireAndForget(loadMoreMessages()); });
    m_moreSpinner = new BusySpinner(20, 2, Qt::white, list);
    auto* loadMoreRow = new QHBoxLayout();
    loadMoreRow->setContentsMargins(12, 8, 12, 0);
    loadMoreRow->addWidget(m_loadMore);
    // The button row, the spinner and the stretch stay behind the messages, because strips are
    // inserted at their message index in front of them.
    m_rows->addLayout(loadMoreRow);
    m_rows->addWidget(m_moreSpinner, 0, Qt::AlignHCenter);
    m_rows->addStretch();
    m_scroll->setWidget(list);
    // Bubbles take at most most of the list's width, as in the chat itself: long lines wrap.
    fitToViewportWidth(m_scroll, [list](int width) {
        // The bubbles are looked up on each call, so those added by later pages are included. A
        // list 400 pixels wide limits them to 340.
        for (ChatBubble* bubble : list->findChildren<ChatBubble*>()) bubble->setMaxBubbleWidth(int(width * 0.85));
    });
    m_body->insertWidget(ResultLoading, loading);
    m_body->insertWidget(ResultNotFound, m_notFound);
    m_body->insertWidget(ResultList, m_scroll);
    backgroundColumn->addWidget(m_body);
    column->addWidget(background, 1);

    // Created before the first load starts, since scrollToBottom uses it without a check.
    m_glide = new ScrollEndGlide(m_scroll, 100, 100);

    showState();
    fireAndForget(initServices());
}

QWidget* ChatSearchResultPage::messageStrip(int index) const {
    // The bound is the number of messages, not the layout's count, because the layout also holds
    // the button row, the spinner and the stretch.
    QLayoutItem* item = index >= 0 && index < int(m_messages.size()) ? m_rows->itemAt(index) : nullptr;
    return item ? item->widget() : nullptr;
}

QString ChatSearchResultPage::bodyText() const {
    return m_body->currentIndex() == ResultNotFound ? m_notFound->text() : QString();
}

// Loading takes precedence over an empty list, so "not found" does not show while the first read
// is running. The button and the spinner exclude each other, and both are hidden once nothing more
// is expected.
void ChatSearchResultPage::showState() {
    m_body->setCurrentIndex(m_isLoading ? ResultLoading : m_messages.empty() ? ResultNotFound : ResultList);
    m_loadMore->setVisible(m_hasMore && !m_isLoadingMore);
    m_moreSpinner->setVisible(m_hasMore && m_isLoadingMore);
}

QCoro::Task<void> ChatSearchResultPage::initServices() {
    QPointer<ChatSearchResultPage> self(this);
    m_isLoading = true;
    showState();
    try {
        co_await loadMessagesFromTarget();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatSearchResultPage - 加载消息失败: ") + errorText(e));
        if (self) ToastUtils::showError(pickText("加载消息失败", "Loading the messages failed"));
    }
    // The page may have been closed while the messages were read; the check inside
    // loadMessagesFromTarget ended that coroutine but not this one.
    if (!self) co_return;
    m_isLoading = false;
    showState();
    // Put off to the next turn of the event loop so that the new strips can be laid out first. The
    // hit is the last message of the slice, so the bottom of the list is where it stands.
    QTimer::singleShot(0, this, &ChatSearchResultPage::scrollToBottom);
}

QCoro::Task<void> ChatSearchResultPage::loadMessagesFromTarget() {
    QPointer<ChatSearchResultPage> self(this);
    // The hit and the page of messages before it, cut where they lie.
    auto reading = m_chats.getMessagesUpTo(m_args.chatId, m_args.targetId, m_pageSize);
    MessageSlice slice = co_await std::move(reading);
    if (!self) co_return;
    // m_messages stays empty here, and the showState call in initServices then selects the "not
    // found" pane.
    if (!slice.found) {
        ToastUtils::showError(pickText("未找到目标消息", "Target message not found"));
        co_return;
    }
    m_messages = withoutContinueMessages(slice.messages);
    // Taken from the slice rather than from the number of messages shown, which can be smaller
    // after the filtering above.
    m_hasMore = slice.more;
    appendStrips(0);
    showState();
}

// Reads the page that follows the last message held. The outcomes that leave the page open meet at
// the end, where the loading flag is reset and showState brings back the button if more may
// follow.
QCoro::Task<void> ChatSearchResultPage::loadMoreMessages() {
    QPointer<ChatSearchResultPage> self(this);
    if (!m_hasMore) {
        ToastUtils::showInfo(pickText("没有更多后续消息了", "No more messages"));
        co_return;
    }
    // A second read started now would use the same anchor and append the same messages twice.
    if (m_isLoadingMore) co_return;
    m_isLoadingMore = true;
    showState();
    try {
        // With no message held, the hit itself serves as the starting point.
        const QString anchor = m_messages.empty() ? m_args.targetId : jsonText(m_messages.back(), "id");
        auto reading = m_chats.getMessagesAfter(m_args.chatId, anchor, m_pageSize);
        MessageSlice slice = co_await std::move(reading);
        if (!self) co_return;
        if (!slice.found) {
            // Without its anchor a later read could not find its place either, so the button is
            // taken away.
            m_hasMore = false;
            ToastUtils::showError(pickText("无法找到最新消息位置", "Cannot find the latest message position"));
        } else if (slice.messages.empty()) {
            m_hasMore = false;
            ToastUtils::showInfo(pickText("没有更多后续消息了", "No more messages"));
        } else {
            // Noted before the new messages are added, so that strips are built for those alone:
            // with 20 held and 20 more read, strips 20 to 39.
            const int from = int(m_messages.size());
            for (Json& message : withoutContinueMessages(slice.messages)) m_messages.push_back(std::move(message));
            m_hasMore = slice.more;
            appendStrips(from);
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        // m_hasMore keeps its value, so the button returns and the user can try again.
        ToastUtils::showError(pickText("加载更多消息失败: ", "Loading more messages failed: ") + errorText(e));
    }
    if (!self) co_return;
    m_isLoadingMore = false;
    showState();
}

void ChatSearchResultPage::appendStrips(int from) {
    QWidget* list = m_scroll->widget();
    for (int i = from; i < int(m_messages.size()); ++i)
        m_rows->insertWidget(i, buildMessageItem(m_messages[size_t(i)], list));
}

// Marks the hit by comparing ids and gives its strip a tint and an object name of its own. Colours
// and sizes come from the display keys the page was opened with.
QWidget* ChatSearchResultPage::buildMessageItem(const Json& message, QWidget* parent) {
    const bool target = jsonText(message, "id") == m_args.targetId;
    auto* strip = new MessageStrip(target, parent);
    strip->setObjectName(target ? QStringLiteral("chatSearchResultTarget") : QStringLiteral("chatSearchResultStrip"));
    auto* column = new QVBoxLayout(strip);
    column->setContentsMargins(0, 8, 0, 8);
    ChatBubbleArgs args;
    args.message = message;
    // The bubble gets stand-alone records holding just a name. They carry the prepared labels, so
    // an empty role name appears as "AI" here as it does on the search cards.
    args.role = Json{{"name", toStd(m_roleLabel)}};
    args.mask = Json{{"name", toStd(m_userLabel)}};
    args.isUser = jsonText(message, "role") == QLatin1String("user");
    args.cloudSyncEnabled = m_cloudSyncEnabled;
    args.showRoleAvatar = false;
    args.showMaskAvatar = true;
    args.showRoleName = true;
    args.display = BubbleDisplaySettings::fromRecord(m_args.display);
    // The chat's colours and sizes, not its fonts.
    args.display.m_fonts.clear();
    args.fontSize = args.display.fontSize();
    args.chatId = m_args.chatId;
    auto* bubble = new ChatBubble(std::move(args), strip);
    // Set here as well as in the width callback, so that a bubble added later is limited from the
    // start and not only after the next width change.
    bubble->setMaxBubbleWidth(int(m_scroll->viewport()->width() * 0.85));
    column->addWidget(bubble);
    return strip;
}

void ChatSearchResultPage::scrollToBottom() { m_glide->start(); }

}  // namespace vorel
