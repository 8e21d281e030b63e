// The share preview: start-up, paging over the chat's message window, marks and drawing. The two
// shares are in screenshot_preview_share.cpp.
#include "chat/ui/screenshot_preview_page.h"
#include "core/ui/painted_icon.h"

#include "chat/share_conversation.h"
#include "chat/ui/chat_route_args.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/page_app_bar.h"
#include "chat/ui/views/bubble_display_settings.h"
#include "chat/ui/views/bubble_frame.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "chat/ui/views/scroll_end_glide.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/avatar_widget.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace vorel {

namespace {

// Indexes of the pages in m_body. The constructor inserts them in this order and applyState()
// selects by them.
enum PreviewBody { PreviewLoading = 0, PreviewContent = 1 };

constexpr int kAvatarSize = 120;
constexpr int kLogoSize = 120;
// How many messages at the newest end of a freshly loaded page start out marked.
constexpr int kInitiallyMarked = 10;

// The tiled texture behind everything that is captured. A click (outside capture mode) moves on to
// the next texture.
class CaptureRegion final : public QWidget {
public:
    explicit CaptureRegion(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("shareCaptureRegion")); }

    std::function<void()> onTap;
    // Copied from m_isCapturing by applyState(), so a click during a capture cannot change the
    // texture.
    bool capturing = false;

    // Textures are numbered from 1. A resource that does not load leaves a null pixmap, and
    // painting then falls back to a plain dark fill.
    void setTexture(int index) {
        m_tile = QPixmap(QStringLiteral(":/assets/bg.texture%1.jpg").arg(index));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_tile.isNull())
            p.fillRect(rect(), QColor(24, 28, 40));
        else
            p.drawTiledPixmap(rect(), m_tile);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!capturing && event->button() == Qt::LeftButton && onTap) onTap();
    }

private:
    QPixmap m_tile;
};

// The round mark before a message: filled with the theme colour and ticked when marked.
class MarkButton final : public QAbstractButton {
public:
    explicit MarkButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("markButton"));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(26, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The outline is 2 px wide and straddles the circle's edge, so the inset keeps it from
        // being cut off at the widget's border.
        const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::scheme().primary);
            p.drawEllipse(circle);
            p.setPen(QPen(AppTheme::scheme().onPrimary, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF c = circle.center();
            // The tick is given as offsets from the centre. In the 26 px button the centre is (13,
            // 13), so it runs from (8, 13) through (11.5, 16.5) to (18, 9.5).
            p.drawPolyline(QPolygonF{c + QPointF(-5, 0), c + QPointF(-1.5, 3.5), c + QPointF(5, -3.5)});
        } else {
            p.setPen(QPen(QColor(160, 160, 160), 2));
            p.setBrush(AppTheme::withAlpha(Qt::black, 0.25));
            p.drawEllipse(circle);
        }
    }
};

// The role's initial in a filled circle, when the role has no picture.
class LetterCircle final : public QWidget {
public:
    LetterCircle(QString letter, QWidget* parent) : QWidget(parent), m_letter(std::move(letter)) {
        setFixedSize(kAvatarSize, kAvatarSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::scheme().primaryContainer);
        p.drawEllipse(rect());
        QFont f = font();
        f.setPixelSize(kAvatarSize / 2);
        f.setBold(true);
        p.setFont(f);
        p.setPen(AppTheme::scheme().onPrimaryContainer);
        p.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    QString m_letter;
};

// A message bubble with its name tag riding on the bubble's top edge.
class TaggedBubble final : public QWidget {
public:
    // Only the bubble is in the layout; the tag is a free child laid over it. The top margin is
    // half the tag's height, so a tag of 20 px spans y 0 to 20 while the bubble starts at 10. Both
    // widgets may come without a parent, since this one adopts them, and the tag is raised to stay
    // above the bubble.
    TaggedBubble(BubbleFrame* bubble, QLabel* tag, bool tagAtRight, QWidget* parent)
        : QWidget(parent), m_bubble(bubble), m_tag(tag), m_right(tagAtRight) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, m_tag->sizeHint().height() / 2, 0, 0);
        bubble->setParent(this);
        column->addWidget(bubble);
        m_tag->setParent(this);
        m_tag->raise();
    }

protected:
    // The layout does not know the tag, so it is placed by hand at each resize. The shadow margin
    // is added to measure the inset from the visible edge: at width 300 with a margin of 6 and a
    // tag 50 wide, the inset is 20 and a right-hand tag starts at x = 230.
    void resizeEvent(QResizeEvent*) override {
        const QSize hint = m_tag->sizeHint();
        const int inset = 14 + m_bubble->shadowMargin();
        m_tag->setGeometry(m_right ? width() - inset - hint.width() : inset, 0, hint.width(), hint.height());
    }

private:
    BubbleFrame* m_bubble;
    QLabel* m_tag;
    bool m_right;
};

// Colours are stored as numbers in the form 0xAARRGGBB. Reading 64 bits and cutting to 32 accepts
// the signed form too: -1 becomes 0xFFFFFFFF, opaque white. A missing or non-numeric value gives
// an invalid colour, which customColor() takes as not set.
QColor colorOf(const Json& display, const char* key) {
    const Json* value = jsonMember(display, key);
    if (!value || !value->is_number()) return {};
    return QColor::fromRgba(QRgb(quint32(value->get<qint64>())));
}

// True for the boolean true and for the string "true"; a missing key or anything else, such as the
// number 1, is false.
bool flagOf(const Json& display, const std::string& key) {
    const Json* value = jsonMember(display, key.c_str());
    return value &&
           ((value->is_boolean() && value->get<bool>()) || (value->is_string() && value->get<std::string>() == "true"));
}

// A custom colour of the chat when its flag is on and it is set.
std::optional<QColor> customColor(const Json& display, const char* key) {
    const QColor c = colorOf(display, key);
    // The flag's name comes from the colour's: user_text_color goes with
    // use_custom_user_text_color. A stored colour whose flag is off is ignored, so the caller
    // falls back to its default.
    if (!c.isValid() || !flagOf(display, std::string("use_custom_") + key)) return std::nullopt;
    return c;
}

}  // namespace

// Reads the route's arguments and fills in defaults of 100 messages per page and font size 16. An
// empty role id becomes an absent one, so the start-up does not look up a role for it. The page
// size is kept at 1 or more because calculateMaxPage() divides by it.
ScreenshotPreviewPage::Args ScreenshotPreviewPage::Args::fromRoute(const QVariant& arguments) {
    const ChatRouteArgs a(arguments);
    Args args;
    args.chatId = a.text(routes::args::kChatId);
    args.roleId = a.optionalText(routes::args::kRoleId);
    if (args.roleId && args.roleId->isEmpty()) args.roleId.reset();
    args.pageSize = std::max(1, int(a.number(routes::args::kPageSize).value_or(100)));
    args.fontSize = a.number(routes::args::kFontSize).value_or(16);
    args.display = a.object(routes::args::kDisplay);
    return args;
}

// Members are initialised in the order of their declaration, and the initialisers depend on it:
// m_manager reads args.chatId, so it has to come before m_args, which args is moved into, and
// m_display reads m_args, so it has to come after. The upper bound of bounded() is exclusive,
// hence the + 1 for textures 1 to kTextureCount.
ScreenshotPreviewPage::ScreenshotPreviewPage(MessageManagerRegistry& messages, ChatStore& chats, RoleStore& roles,
                                             Args args, QWidget* parent)
    : QWidget(parent), m_manager(messages.instance(args.chatId)), m_chats(chats), m_roles(roles),
      m_args(std::move(args)), m_display(m_args.display.is_object() ? m_args.display : Json::object()),
      m_backgroundIndex(QRandomGenerator::global()->bounded(1, kTextureCount + 1)), m_userName(pickText("我", "ME")) {
    // Applied again because Args can also be filled without fromRoute().
    m_args.pageSize = std::max(1, m_args.pageSize);
    setObjectName(QStringLiteral("screenshotPreviewPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new PageAppBar(pickText("分享预览", "Share preview"), this);
    m_menu =
        PageAppBar::iconButton(m_bar, "sharePreviewMenu", paintedIcon(PaintedIcon::more), pickText("更多", "More"));
    connect(m_menu, &QToolButton::clicked, this, [this] { fireAndForget(chooseMenuEntry()); });
    m_share =
        PageAppBar::iconButton(m_bar, "sharePreviewShare", paintedIcon(PaintedIcon::share), pickText("分享", "Share"));
    m_share->setText(pickText("分享", "Share"));
    m_share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_share, &QToolButton::clicked, this, [this] { fireAndForget(takeScreenshot()); });
    m_bar->addTrailing(m_menu);
    m_bar->addTrailing(m_share);
    column->addWidget(m_bar);

    m_body = new QStackedWidget(this);
    auto* loading = new QWidget(m_body);
    (new QVBoxLayout(loading))
        ->addWidget(new BusySpinner(32, 3, AppTheme::scheme().primary, loading), 0, Qt::AlignCenter);
    auto* content = new QWidget(m_body);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    m_scroll = new QScrollArea(content);
    m_scroll->setObjectName(QStringLiteral("sharePreviewScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two filters with different jobs: the scroll area's own geometry places the floating
    // pagination, and the viewport's width sets the width of the message texts.
    m_scroll->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);

    auto* region = new CaptureRegion(m_scroll);
    region->onTap = [this] { switchToNextBackground(); };
    region->setTexture(m_backgroundIndex);
    // Held as a plain QWidget because CaptureRegion is local to this source. The static_casts in
    // applyState() and switchToNextBackground() rely on it being exactly this object.
    m_region = region;
    auto* regionColumn = new QVBoxLayout(m_region);
    regionColumn->setContentsMargins(0, 28, 0, 28);
    regionColumn->setSpacing(12);
    m_avatarSlot = new QWidget(m_region);
    m_avatarSlot->setFixedSize(kAvatarSize, kAvatarSize);
    new QVBoxLayout(m_avatarSlot);
    m_avatarSlot->layout()->setContentsMargins(0, 0, 0, 0);
    regionColumn->addWidget(m_avatarSlot, 0, Qt::AlignHCenter);
    m_headerTitle = plainLabel({}, m_region);
    m_headerTitle->setObjectName(QStringLiteral("sharePreviewTitle"));
    m_headerTitle->setAlignment(Qt::AlignCenter);
    m_headerTitle->setWordWrap(true);
    QFont titleFont = m_headerTitle->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    m_headerTitle->setFont(titleFont);
    m_headerTitle->setStyleSheet(
        QStringLiteral("color: white; background: rgba(0,0,0,90); border-radius: 14px; "
                       "padding: 6px 16px;"));
    m_headerTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(24, 0, 24, 0);
    titleRow->addWidget(m_headerTitle);
    regionColumn->addLayout(titleRow);
    auto* messageList = new QWidget(m_region);
    m_messageRows = new QVBoxLayout(messageList);
    m_messageRows->setContentsMargins(12, 8, 16, 8);
    m_messageRows->setSpacing(10);
    regionColumn->addWidget(messageList);
    auto* logo = new QLabel(m_region);
    logo->setObjectName(QStringLiteral("sharePreviewLogo"));
    QPixmap logoPixmap(QStringLiteral(":/assets/logo.white.png"));
    // Scales through the pixel ratio instead of resampling: an image 480 px wide gets ratio 4 and
    // is drawn 120 wide, with its full detail kept for dense screens.
    logoPixmap.setDevicePixelRatio(double(logoPixmap.width()) / kLogoSize);
    logo->setPixmap(logoPixmap);
    logo->setFixedSize(kLogoSize, kLogoSize);
    regionColumn->addWidget(logo, 0, Qt::AlignHCenter);
    auto* notice = new QLabel(pickText("对话内容由AI生成", "Dialog content generated by AI"), m_region);
    notice->setObjectName(QStringLiteral("sharePreviewNotice"));
    QFont noticeFont = notice->font();
    noticeFont.setPixelSize(11);
    notice->setFont(noticeFont);
    notice->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
    regionColumn->addWidget(notice, 0, Qt::AlignHCenter);
    m_scroll->setWidget(m_region);
    contentColumn->addWidget(m_scroll, 1);

    m_selectionRow = new QWidget(content);
    auto* selectionLayout = new QHBoxLayout(m_selectionRow);
    selectionLayout->setContentsMargins(16, 8, 16, 8);
    m_selectionLine = new QLabel(m_selectionRow);
    m_selectionLine->setObjectName(QStringLiteral("sharePreviewSelection"));
    m_sharingSpinner = new BusySpinner(16, 2, AppTheme::scheme().primary, m_selectionRow);
    selectionLayout->addWidget(m_selectionLine, 1);
    selectionLayout->addWidget(m_sharingSpinner);
    contentColumn->addWidget(m_selectionRow);

    // Belongs to `content` but to no layout, so it floats over the messages; placePagination()
    // gives it size and position.
    m_pagination = new QWidget(content);
    m_pagination->setObjectName(QStringLiteral("sharePreviewPagination"));
    m_pagination->setAttribute(Qt::WA_StyledBackground, true);
    m_pagination->setStyleSheet(
        QStringLiteral("#sharePreviewPagination { background: rgba(0,0,0,150); "
                       "border-radius: 18px; } QLabel { color: white; }"));
    auto* paginationColumn = new QVBoxLayout(m_pagination);
    paginationColumn->setContentsMargins(4, 6, 4, 6);
    paginationColumn->setSpacing(2);
    m_newer = PageAppBar::iconButton(m_pagination, "sharePreviewNewer", paintedIcon(PaintedIcon::arrowUp),
                                     pickText("加载更新的消息", "Load newer messages"));
    m_older = PageAppBar::iconButton(m_pagination, "sharePreviewOlder", paintedIcon(PaintedIcon::arrowDown),
                                     pickText("加载更早的消息", "Load older messages"));
    m_pageLabel = new QLabel(m_pagination);
    m_pageLabel->setObjectName(QStringLiteral("sharePreviewPage"));
    m_pageLabel->setAlignment(Qt::AlignCenter);
    connect(m_newer, &QToolButton::clicked, this, [this] { fireAndForget(loadPreviousPage()); });
    connect(m_older, &QToolButton::clicked, this, [this] { fireAndForget(loadNextPage()); });
    paginationColumn->addWidget(m_newer, 0, Qt::AlignHCenter);
    paginationColumn->addWidget(m_pageLabel);
    paginationColumn->addWidget(m_older, 0, Qt::AlignHCenter);

    m_body->insertWidget(PreviewLoading, loading);
    m_body->insertWidget(PreviewContent, content);
    column->addWidget(m_body, 1);

    m_glide = new ScrollEndGlide(m_scroll, 300, 300);

    // This must stay at the end: applyState() touches the widgets made above, and a QCoro task
    // runs at once up to its first suspension, so initServices() needs them as well.
    updateHeader();
    applyState();
    fireAndForget(initServices());
}

ScreenshotPreviewPage::~ScreenshotPreviewPage() = default;

// ---- start-up ----

QCoro::Task<void> ScreenshotPreviewPage::initServices() {
    // The page can be destroyed during a wait, so the guard is tested after every co_await here
    // before a member is used. The order of the steps sets which name wins: the chat record gives
    // a first role name, the role's own configuration replaces it, and the messages are searched
    // only if it is still "AI" or empty.
    QPointer<ScreenshotPreviewPage> self(this);
    m_isLoading = true;
    applyState();
    co_await loadChatConfig();
    if (!self) co_return;
    if (m_args.roleId) loadRoleConfig();
    updateHeader();
    try {
        // The local pointer keeps the manager alive until the count returns, even if the page and
        // its m_manager are gone by then.
        const std::shared_ptr<MessageManager> manager = m_manager;
        m_totalMessageCount = co_await manager->getMessagesCount();
        if (!self) co_return;
        calculateMaxPage();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ScreenshotPreviewPage - 读取消息数失败: ") + errorText(e));
        if (!self) co_return;
        // A failed count is not the end of the start-up: page 0 is still tried, with m_maxPage as
        // it was.
        ToastUtils::showError(pickText("加载消息失败", "Loading the messages failed"));
    }
    co_await loadPage(0);
    if (!self) co_return;
    // The rows that loadPage(0) has just drawn carry the old name on their tags. If the messages
    // supply a better one, header and rows are therefore drawn again.
    const QString before = m_roleName;
    if (m_roleName == QLatin1String("AI") || m_roleName.isEmpty()) extractRoleName();
    m_isLoading = false;
    if (m_roleName != before) {
        updateHeader();
        rebuildMessages();
    }
    applyState();
}

QCoro::Task<void> ScreenshotPreviewPage::loadChatConfig() {
    QPointer<ScreenshotPreviewPage> self(this);
    // An unreadable record comes back without role and mask: the defaults stay.
    auto reading = m_chats.getLatestChatRecordById(m_args.chatId, false);
    const Json record = co_await std::move(reading);
    if (!self) co_return;
    const Json* role = jsonMember(record, "role");
    const Json* roleNameValue = role && role->is_object() ? jsonMember(*role, "name") : nullptr;
    // A missing or null name becomes the default word. A name that is present but empty stays
    // empty, which lets initServices() look for one in the messages.
    m_roleName = roleNameValue && !roleNameValue->is_null() ? jsonText(*role, "name") : pickText("助手", "Assistant");
    const Json* mask = jsonMember(record, "mask");
    if (mask && mask->is_object() && jsonMember(*mask, "name") && !(*mask)["name"].is_null())
        m_userName = jsonText(*mask, "name");
    // A colour the opener did not give comes from the record, with the record's flag.
    for (const char* key : BubbleDisplaySettings::colorKeys()) {
        if (jsonMember(m_display, key)) continue;
        const Json* value = jsonMember(record, key);
        if (!value || value->is_null()) continue;
        m_display[key] = *value;
        const std::string flag = std::string("use_custom_") + key;
        // The flag is written together with the colour, even over one the opener sent, because it
        // has to describe the record's colour. flagOf() turns it into a real boolean, false when
        // the record has none.
        m_display[flag] = flagOf(record, flag);
    }
}

// Runs after loadChatConfig() and overrides its role name; an unknown role or a failed read leaves
// name and picture as they were. A role without a name gets "AI", which initServices() treats as
// still to be found.
void ScreenshotPreviewPage::loadRoleConfig() {
    try {
        const std::optional<Json> role = m_roles.getRoleConfig(m_args.roleId);
        if (!role) return;
        QString avatar = jsonText(*role, "avatar");
        static const QStringList kKnownForms = {QStringLiteral("http://"), QStringLiteral("https://"),
                                                QStringLiteral("file://"), QStringLiteral("rel://"),
                                                QStringLiteral("data:")};
        const bool known = std::any_of(kKnownForms.begin(), kKnownForms.end(),
                                       [&avatar](const QString& prefix) { return avatar.startsWith(prefix); });
        // A bare path is relative to the documents folder.
        if (!avatar.isEmpty() && !known) avatar = QStringLiteral("rel://") + avatar;
        m_roleName = jsonMember(*role, "name") ? jsonText(*role, "name") : QStringLiteral("AI");
        m_roleAvatar = avatar;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ScreenshotPreviewPage - 读取角色失败: ") + errorText(e));
    }
}

// Takes the first assistant message on the loaded page whose sender is neither empty nor "AI";
// other pages are not searched. Without such a message the default word replaces the placeholder,
// so the name is not empty afterwards.
void ScreenshotPreviewPage::extractRoleName() {
    for (const Json& message : m_displayMessages) {
        if (jsonText(message, "role") != QLatin1String("assistant")) continue;
        const QString sender = jsonText(message, "sender");
        if (!sender.isEmpty() && sender != QLatin1String("AI")) {
            m_roleName = sender;
            return;
        }
    }
    if (m_roleName == QLatin1String("AI") || m_roleName.isEmpty()) m_roleName = pickText("助手", "Assistant");
}

// Rounds up, so a partly filled page counts: 250 messages at 100 per page give 349 / 100 = 3. No
// messages give 0, raised to 1 so that loadPage(0) passes its range check.
void ScreenshotPreviewPage::calculateMaxPage() {
    const qint64 pages = (m_totalMessageCount + m_args.pageSize - 1) / m_args.pageSize;
    m_maxPage = int(std::max<qint64>(1, pages));
}

// ---- paging ----

QCoro::Task<Json> ScreenshotPreviewPage::fetchBlock(int index) {
    // Page 0 is the newest block, and higher indexes lie further back. The window is refreshed at
    // each call, so messages added since the last one shift the block boundaries. If the page is
    // destroyed meanwhile, the result is an empty array, which loadPage() drops through its own
    // guard.
    QPointer<ScreenshotPreviewPage> self(this);
    const std::shared_ptr<MessageManager> manager = m_manager;
    const int size = m_args.pageSize;
    Json window = co_await manager->refreshMessages();
    if (!self) co_return Json::array();
    if (!window.empty()) m_oldestMessageId = MessageManager::rowIdOf(window.front());
    // Earlier blocks of the chat's window until it reaches back to this page, or nothing is left.
    while (int(window.size()) < (index + 1) * size && m_oldestMessageId) {
        const Json earlier = co_await manager->loadMoreMessages();
        if (!self) co_return Json::array();
        if (earlier.empty()) break;
        m_oldestMessageId = MessageManager::rowIdOf(earlier.front());
        // The block just loaded only supplies the new oldest id; the length test needs the
        // manager's whole list, so that is read again.
        window = manager->messages();
    }
    const int length = int(window.size());
    // Counted from the end of the window. With 250 messages and a size of 100, page 0 is 150 to
    // 249, page 1 is 50 to 149, and page 2 is 0 to 49 because its start of -50 is raised to 0.
    // Past the oldest message both bounds are 0 and the block is empty.
    const int to = std::max(0, length - index * size);
    const int from = std::max(0, length - (index + 1) * size);
    Json block = Json::array();
    for (int i = from; i < to; ++i) block.push_back(window[size_t(i)]);
    co_return block;
}

QCoro::Task<void> ScreenshotPreviewPage::loadPage(int index) {
    QPointer<ScreenshotPreviewPage> self(this);
    // An index out of range returns before any state changes, so the page shown stays and no
    // spinner appears.
    if (index < 0 || index >= m_maxPage) co_return;
    m_isLoading = true;
    applyState();
    try {
        const Json block = co_await fetchBlock(index);
        if (!self) co_return;
        // The marks are sized from the prepared list and not from the raw block, because
        // m_selected and m_displayMessages are read with the same index everywhere.
        m_displayMessages = ShareConversation::prepare(block, m_roleName);
        m_currentPage = index;
        const int count = int(m_displayMessages.size());
        m_selected.assign(size_t(count), false);
        // Of 25 messages, 15 to 24 start marked; of 4, all of them, since the start of -6 is
        // raised to 0. Marks of the page shown before are lost.
        for (int i = std::max(0, count - kInitiallyMarked); i < count; ++i) m_selected[size_t(i)] = true;
    } catch (const std::exception& e) {
        // If fetching or preparing throws, messages, marks and page number still hold the previous
        // page, and the lines below show that page again.
        logLine(QStringLiteral("ScreenshotPreviewPage - 加载页面失败: ") + errorText(e));
        if (!self) co_return;
    }
    m_isLoading = false;
    rebuildMessages();
    applyState();
    // Deferred to the next turn of the event loop, so the new rows can be laid out before the
    // scroll range is used. The call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, &ScreenshotPreviewPage::scrollToLatestMessage);
    emit stateChanged();
}

QCoro::Task<void> ScreenshotPreviewPage::loadNextPage() {
    // "Next" goes back in time: a higher index means older messages, and the last index is
    // m_maxPage - 1.
    if (m_currentPage < m_maxPage - 1) co_await loadPage(m_currentPage + 1);
}

QCoro::Task<void> ScreenshotPreviewPage::loadPreviousPage() {
    if (m_currentPage > 0) co_await loadPage(m_currentPage - 1);
}

// ---- marks and background ----

int ScreenshotPreviewPage::markedCount() const { return int(std::count(m_selected.begin(), m_selected.end(), true)); }

// Returns true only if the mark really changed. The refusals call updateMarks() too, because a
// clicked mark button has already toggled itself and must be set back to the stored value. That
// cannot loop: setChecked() does not emit clicked().
bool ScreenshotPreviewPage::setMarked(int index, bool marked) {
    if (index < 0 || index >= int(m_selected.size()) || m_selected[size_t(index)] == marked) {
        updateMarks();
        return false;
    }
    // The limit applies to marking only, so a message can be unmarked at any count.
    if (marked && markedCount() >= kMaxMarks) {
        ToastUtils::showWarning(pickText("最多只能选择100条消息", "You can only select up to 100 messages"));
        updateMarks();
        return false;
    }
    m_selected[size_t(index)] = marked;
    updateMarks();
    return true;
}

void ScreenshotPreviewPage::selectAllMessages() {
    // On a page longer than kMaxMarks the first messages win, which are the oldest; marks beyond
    // the limit are cleared, so the result keeps to the limit of setMarked().
    for (size_t i = 0; i < m_selected.size(); ++i) m_selected[i] = int(i) < kMaxMarks;
    updateMarks();
}

void ScreenshotPreviewPage::deselectAllMessages() {
    std::fill(m_selected.begin(), m_selected.end(), false);
    updateMarks();
}

void ScreenshotPreviewPage::switchToNextBackground() {
    // Cycles through 1 to kTextureCount: at the last index the remainder is 0, and adding 1 leads
    // back to the first.
    m_backgroundIndex = m_backgroundIndex % kTextureCount + 1;
    static_cast<CaptureRegion*>(m_region)->setTexture(m_backgroundIndex);
}

// The marked messages in the order shown, from the loaded page only, since loadPage() resets the
// marks.
Json ScreenshotPreviewPage::markedMessages() const {
    Json out = Json::array();
    for (size_t i = 0; i < m_selected.size() && i < m_displayMessages.size(); ++i)
        if (m_selected[i]) out.push_back(m_displayMessages[i]);
    return out;
}

QCoro::Task<void> ScreenshotPreviewPage::chooseMenuEntry() {
    QPointer<ScreenshotPreviewPage> self(this);
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    auto menu = std::make_unique<QMenu>(this);
    QAction* selectAll = menu->addAction(pickText("全选", "Select All"));
    selectAll->setData(QStringLiteral("selectAll"));
    QAction* deselectAll = menu->addAction(pickText("取消全选", "Deselect All"));
    deselectAll->setData(QStringLiteral("deselectAll"));
    QAction* asText = menu->addAction(pickText("文本分享", "Share as text"));
    asText->setData(QStringLiteral("shareAsText"));
    QAction* chosen = co_await nav->showMenu(menu.get(), m_menu->mapToGlobal(QPoint(0, m_menu->height())));
    if (!self || !chosen) co_return;
    // The entries are told apart by their data, because their visible text depends on the
    // language.
    const QString value = chosen->data().toString();
    if (value == QLatin1String("selectAll"))
        selectAllMessages();
    else if (value == QLatin1String("deselectAll"))
        deselectAllMessages();
    else if (value == QLatin1String("shareAsText"))
        co_await showTextShareDialog();
}

// ---- drawing ----

QWidget* ScreenshotPreviewPage::messageRow(int index) const {
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)].data() : nullptr;
}

void ScreenshotPreviewPage::updateHeader() {
    QLayout* slot = m_avatarSlot->layout();
    clearLayout(slot);
    if (!m_roleAvatar.isEmpty()) {
        slot->addWidget(new AvatarWidget(m_roleAvatar, kAvatarSize, false, m_avatarSlot));
    } else {
        // A role called "luna" shows "L"; without a name the circle shows "A".
        const QString letter = m_roleName.isEmpty() ? QStringLiteral("A") : m_roleName.left(1).toUpper();
        slot->addWidget(new LetterCircle(letter, m_avatarSlot));
    }
    m_headerTitle->setText(ShareConversation::title(m_roleName));
}

// Replaces the rows completely. Each mark button captures its row's index, which is also the index
// into m_displayMessages and m_selected, so this has to run whenever the messages change. New
// buttons start unchecked, and the closing updateMarks() gives them the stored marks.
void ScreenshotPreviewPage::rebuildMessages() {
    clearLayout(m_messageRows);
    m_rows.clear();
    const ColorScheme& scheme = AppTheme::scheme();
    QWidget* list = m_messageRows->parentWidget();
    const int textWidth = messageTextWidth();
    m_textWidth = textWidth;
    for (int i = 0; i < int(m_displayMessages.size()); ++i) {
        const Json& message = m_displayMessages[size_t(i)];
        const QString role = jsonText(message, "role");
        const bool user = role == QLatin1String("user");
        // Sides name the settings: "user" with "_bubble_color" reads user_bubble_color. Every role
        // other than user reads the "role" settings, system messages included.
        const QByteArray side = user ? QByteArrayLiteral("user") : QByteArrayLiteral("role");
        auto key = [&side](const char* rest) { return side + rest; };

        QColor fill;
        // A system message keeps its neutral fill whatever colours the chat sets. For the others a
        // custom colour comes first, at 0.8 opacity, and the defaults last.
        if (role == QLatin1String("system"))
            fill = scheme.surfaceContainerHighest;
        else if (auto custom = customColor(m_display, key("_bubble_color").constData()))
            fill = AppTheme::withAlpha(*custom, 0.8);
        else
            fill = user ? AppTheme::withAlpha(Qt::black, 0.6) : scheme.primaryContainer;
        MarkdownStyle style;
        style.fontSize = m_args.fontSize;
        style.textColor = customColor(m_display, key("_text_color").constData()).value_or(QColor(Qt::white));
        style.italicTextColor = customColor(m_display, key("_italic_text_color").constData());
        style.boldTextColor = customColor(m_display, key("_bold_text_color").constData());
        style.blockquoteBackgroundColor = customColor(m_display, key("_blockquote_background_color").constData());

        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("sharePreviewMessage"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        auto* mark = new MarkButton(row);
        connect(mark, &QAbstractButton::clicked, this, [this, i](bool checked) { setMarked(i, checked); });
        rowLayout->addWidget(mark, 0, Qt::AlignTop);

        // Bubble and tag are created without a parent; TaggedBubble adopts both.
        auto* bubble = new BubbleFrame(fill, 12, 12, true, nullptr);
        auto* text = new MarkdownBubbleText(bubble);
        text->setStyleInputs(style);
        text->setSelectable(false);
        text->setMaxTextWidth(textWidth);
        text->setContent(jsonText(message, "content"));
        bubble->setContent(text);
        auto* tag = plainLabel(ShareConversation::nameOf(message, m_roleName, m_userName), nullptr);
        tag->setObjectName(QStringLiteral("sharePreviewNameTag"));
        QFont tagFont = tag->font();
        tagFont.setPixelSize(11);
        tagFont.setBold(true);
        tag->setFont(tagFont);
        tag->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 6px; padding: 1px 8px;")
                               .arg(AppTheme::cssRgba(user ? QColor(Qt::black) : scheme.onPrimary)));
        auto* tagged = new TaggedBubble(bubble, tag, user, row);
        // The bubble may shrink to its text but not grow past its size hint. The stretch on the
        // free side then pushes the user's bubbles to the right and the others to the left.
        tagged->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        if (user) rowLayout->addStretch(1);
        rowLayout->addWidget(tagged);
        if (!user) rowLayout->addStretch(1);
        m_messageRows->addWidget(row);
        m_rows.emplace_back(row);
    }
    updateMarks();
}

// Brings the rows in line with m_selected and m_isCapturing, and is called after a change to
// either. A row without an entry in m_selected counts as unmarked.
void ScreenshotPreviewPage::updateMarks() {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        QWidget* row = m_rows[i];
        if (!row) continue;
        const bool marked = i < m_selected.size() && m_selected[i];
        if (auto* mark = row->findChild<QAbstractButton*>(QStringLiteral("markButton"))) {
            mark->setChecked(marked);
            mark->setVisible(!m_isCapturing);
        }
        // In capture mode an unmarked message takes no room at all.
        row->setVisible(!m_isCapturing || marked);
    }
    updateSelectionLine();
}

void ScreenshotPreviewPage::updateSelectionLine() {
    m_selectionLine->setText(pickText("已选择 ", "Selected ") + QString::number(markedCount()) + QStringLiteral("/") +
                             QString::number(m_displayMessages.size()) +
                             pickText(" 条消息，点右上角图标导出", " messages, click the top right icon to export"));
}

// Carries the loading, capturing, sharing and paging members over to the widgets, so it has to
// follow a change to them. With page 0 of 3 the label reads 1/3, "newer" is disabled and "older"
// enabled. The pagination is placed last, because placing it depends on the visibility set here.
void ScreenshotPreviewPage::applyState() {
    m_body->setCurrentIndex(m_isLoading ? PreviewLoading : PreviewContent);
    static_cast<CaptureRegion*>(m_region)->capturing = m_isCapturing;
    m_menu->setVisible(!m_isCapturing);
    m_share->setVisible(!m_isCapturing);
    m_selectionRow->setVisible(!m_isCapturing);
    m_sharingSpinner->setVisible(m_isSharing);
    m_pagination->setVisible(!m_isCapturing && !m_isLoading);
    m_newer->setEnabled(m_currentPage >= 1);
    m_older->setEnabled(m_currentPage < m_maxPage - 1);
    m_pageLabel->setText(QString::number(m_currentPage + 1) + QStringLiteral("/") + QString::number(m_maxPage));
    updateMarks();
    placePagination();
}

void ScreenshotPreviewPage::placePagination() {
    // isVisible() is false while the page itself is not on screen, too; a later resize or move of
    // the scroll area, or the next applyState(), places it then.
    if (!m_pagination->isVisible()) return;
    m_pagination->adjustSize();
    // Scroll area and pagination have the same parent, so this geometry can be used without
    // mapping.
    const QRect area = m_scroll->geometry();
    m_pagination->move(area.right() - m_pagination->width() - 18, area.bottom() - m_pagination->height() - 16);
    m_pagination->raise();
}

int ScreenshotPreviewPage::messageTextWidth() const {
    // The row's margins, the mark and the bubble's padding and shadow take their share; the text
    // leaves some room on the other side so the two speakers' bubbles stay apart.
    const int available = m_scroll->viewport()->width() - 28 - 34 - 36;
    // The 28 are the list's margins of 12 and 16, and the 34 are the mark's 26 and the spacing of
    // 8. A viewport of 800 leaves 702, and 85 % of that is cut to 596. A viewport of 200 would
    // give 86, so the lower limit of 160 applies.
    return std::max(160, int(available * 0.85));
}

bool ScreenshotPreviewPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placePagination();
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        // The texts follow the width the page has, so the picture never runs wider than the page.
        const int width = messageTextWidth();
        // Small changes do not lay out the texts again, but they add up, because m_textWidth keeps
        // the width last applied: from 596, widths of 598 and 600 are skipped and 602 takes
        // effect.
        if (std::abs(width - m_textWidth) > 4) {
            m_textWidth = width;
            for (MarkdownBubbleText* text : m_region->findChildren<MarkdownBubbleText*>()) text->setMaxTextWidth(width);
        }
    }
    // The filter only observes: the event goes on to the scroll area or viewport as usual.
    return QWidget::eventFilter(watched, event);
}

void ScreenshotPreviewPage::scrollToLatestMessage() {
    // This runs a turn after it was scheduled, when the page may be hidden or showing the spinner
    // again; in both cases no glide starts.
    if (m_scroll->isVisible()) m_glide->start();
}

}  // namespace vorel
