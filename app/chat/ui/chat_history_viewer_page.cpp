/*
 * Shows one archived conversation, read-only, from the JSON snapshot it is given. The constructor
 * turns each message into a bubble row placed by the sender's role, and tapping a bubble copies
 * its text. The page does not replace the current conversation itself: after a confirmation it
 * runs the optional callback and closes with true, and whoever opened it acts on that result.
 * Leaving by the back button closes with an empty result instead.
 */
#include "chat/ui/chat_history_viewer_page.h"

#include "chat/ui/page_app_bar.h"
#include "chat/ui/views/bubble_frame.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/background_image.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "storage/path_utils.h"

#include <QClipboard>
#include <algorithm>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The margin and padding are used twice, for laying out a message and for working out how much
// width its text may take, so both places must go on sharing these constants.
constexpr int kRowMargin = 16;
constexpr int kBubblePadding = 12;
constexpr int kMaxTextWidth = 520;

// The background a snapshot names (its role's), or "".
QString backgroundOf(const Json& snapshot) {
    const Json* role = jsonMember(snapshot, "role");
    return role && role->is_object() ? jsonText(*role, "background") : QString();
}

}  // namespace

// Builds everything once from the snapshot; there is no later refresh. A snapshot whose "messages"
// is missing or not an array gives an empty page and no error.
ChatHistoryViewerPage::ChatHistoryViewerPage(Json snapshot, std::function<void()> onLoadBack, QWidget* parent)
    : QWidget(parent), m_snapshot(std::move(snapshot)), m_onLoadBack(std::move(onLoadBack)),
      m_bar(new PageAppBar(pickText("历史聊天记录", "Archived conversations"), this)), m_scroll(nullptr) {
    setObjectName(QStringLiteral("chatHistoryViewerPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* reload = PageAppBar::iconButton(m_bar, "chatHistoryReload", paintedIcon(PaintedIcon::refresh),
                                          pickText("重新载入此历史记录", "Restore this conversation"));
    connect(reload, &QToolButton::clicked, this, [this] { fireAndForget(confirmReload()); });
    m_bar->addTrailing(reload);
    connect(m_bar, &PageAppBar::backRequested, this, [this] { close(QVariant()); });
    column->addWidget(m_bar);

    // The role's background, when the snapshot names one, lies behind the messages.
    auto* body = new BackgroundImage(this);
    body->setObjectName(QStringLiteral("chatHistoryViewerBackground"));
    const QString background = backgroundOf(m_snapshot);
    if (!background.isEmpty()) body->setImagePath(PathUtils::getAbsolutePath(background));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(body);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(m_scroll);
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 8, 0, 8);
    rows->setSpacing(0);
    const Json* messages = jsonMember(m_snapshot, "messages");
    if (messages && messages->is_array())
        for (const Json& message : *messages) {
            QWidget* item = buildMessageItem(message, list);
            // Kept in message order, so an index into the snapshot's messages is also the index
            // for messageItem().
            m_items << item;
            rows->addWidget(item);
        }
    rows->addStretch();
    m_scroll->setWidget(list);
    // Bubbles wrap to the window's width (at most a comfortable reading width), never wider.
    fitToViewportWidth(m_scroll, [list](int width) {
        // Takes the margins and padding of both sides, 56 in all, off the viewport's width. A
        // width of 400 leaves 344, 800 would leave 744 and is held to 520, and 80 would leave 24
        // and is raised to 40.
        const int text = std::clamp(width - 2 * kRowMargin - 2 * kBubblePadding, 40, kMaxTextWidth);
        for (MarkdownBubbleText* t : list->findChildren<MarkdownBubbleText*>()) t->setMaxTextWidth(text);
    });
    bodyColumn->addWidget(m_scroll);
    column->addWidget(body, 1);
}

// An index out of range gives null, because value() returns a default where operator[] would
// assert.
QWidget* ChatHistoryViewerPage::messageItem(int index) const { return m_items.value(index); }

// Picks colour and side by role: system in the middle, user on the right, and every other role, an
// unknown or missing one included, on the left. The theme colours fall back to a second choice
// when the scheme leaves the first one unset.
QWidget* ChatHistoryViewerPage::buildMessageItem(const Json& message, QWidget* parent) {
    const QString role = jsonText(message, "role");
    const ColorScheme& scheme = AppTheme::scheme();
    QColor fill;
    Qt::Alignment align;
    if (role == QLatin1String("system")) {
        fill = AppTheme::withAlpha(scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface, 0.8);
        align = Qt::AlignHCenter;
    } else if (role == QLatin1String("user")) {
        fill = AppTheme::withAlpha(Qt::black, 0.8);
        align = Qt::AlignRight;
    } else {
        fill = AppTheme::withAlpha(scheme.primaryContainer.isValid() ? scheme.primaryContainer : scheme.primary, 0.8);
        align = Qt::AlignLeft;
    }
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("chatHistoryMessage"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowMargin, 8, kRowMargin, 8);
    auto* bubble = new BubbleFrame(fill, 8, kBubblePadding, false, row);
    auto* text = new MarkdownBubbleText(bubble);
    text->setSelectable(false);
    text->setContent(jsonText(message, "content"));
    // A starting limit, replaced once the list is fitted to the viewport's width.
    text->setMaxTextWidth(kMaxTextWidth);
    bubble->setContent(text);
    // Copied into the lambda by value, as the row must not depend on the message reference after
    // this call. What gets copied is the raw stored text, Markdown marks included.
    const QString content = jsonText(message, "content");
    auto copy = [content] {
        copyToClipboard(content);
        ToastUtils::showInfo(pickText("已复制到剪贴板", "Copied to the clipboard"));
    };
    // Both the frame and the text report taps, so the padding around the text copies just as the
    // text does.
    connect(bubble, &BubbleFrame::tapped, row, copy);
    connect(text, &MarkdownBubbleText::tapped, row, copy);
    layout->addWidget(bubble, 0, align);
    return row;
}

// Called from a lambda that does not capture the page, so it has to remain static.
void ChatHistoryViewerPage::copyToClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

// The signal comes before the pop, and the pop happens only when this page is on top. The value
// popped is what the history page receives from pushNamedForResult().
void ChatHistoryViewerPage::close(const QVariant& result) {
    emit finished(result);
    AppNavigator* nav = AppNavigator::of(this);
    if (nav && nav->currentPage() == this) nav->pop(result);
}

QCoro::Task<void> ChatHistoryViewerPage::confirmReload() {
    QPointer<ChatHistoryViewerPage> self(this);
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认重新载入", "Confirm reload"),
                                    pickText("确定要重新载入此历史记录吗？这将替换当前对话。",
                                             "Are you sure you want to reload this history record? This will replace "
                                             "the current conversation."),
                                    {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
    // Index 1 is the confirm button. The page may have been destroyed while the question was open,
    // so it is tested before any member is used.
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    // Runs while the page is still open and is skipped when no callback was given. It must not
    // delete the page directly, because close() follows.
    if (m_onLoadBack) m_onLoadBack();
    close(QVariant(true));
}

}  // namespace vorel
