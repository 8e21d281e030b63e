/*
 * Shows a start page with bookmarks and recent visits and, once an address is opened, a web view
 * under a sliding title bar. loadUrl creates the view on demand and goHome destroys it, so code
 * that uses the view has to expect none. Each finished load goes through runLoadEnd, which records
 * the visit and puts the helper scripts into the page. Downloads pass the mayDownload question
 * unless the person started them, then are fetched, classified and either imported as a role or
 * saved. The coroutines hold a QPointer to the page and test it after a wait, because the page can
 * be closed meanwhile.
 */
#include "browser/web/browser_page.h"

#include "browser/ad_blocker_service.h"
#include "browser/browser_address.h"
#include "browser/browser_download_names.h"
#include "browser/browser_entry_store.h"
#include "browser/ui/bookmark_manager.h"
#include "browser/ui/history_manager.h"
#include "browser/web/browser_card_import.h"
#include "browser/web/browser_downloader.h"
#include "browser/web/browser_web_view.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/tap_area.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/role_list_page.h"
#include "roles/ui/roles_routes.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

// Used for the bar, for the space kept free under it and for how far it slides up; the three have
// to stay equal, or the page would be covered or leave a gap.
constexpr int kAppBarHeight = 56;
constexpr int kHomeBookmarks = 12;
constexpr int kHomeVisits = 5;
// The image-sharing site whose ad frames every browser page hides.
constexpr const char* kImageSite = "imgur.com";

// A text as a JavaScript literal (JSON text is one).
QString jsLiteral(const QString& text) { return dumpCompact(Json(toStd(text))); }

void initializeAdBlocker(const PreferenceStore& prefs) {
    AdBlockerService& blocker = AdBlockerService::instance();
    blocker.initialize(prefs);
    const QString site = QLatin1String(kImageSite);
    blocker.addTestRule(site + QStringLiteral("##.ad-frame-container"));
    blocker.addTestRule(QStringLiteral("www.") + site + QStringLiteral("##.ad-frame-container"));
    blocker.addTestRule(site + QStringLiteral("##div[style=\"font-size: 0px;\"] a[target=\"premium_noads\"]"));
    blocker.addTestRule(QStringLiteral("www.") + site + QStringLiteral("##iframe"));
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

}  // namespace

// The order matters: the saved lists are loaded before rebuildHome draws them, and both faces are
// built before it runs because it fills a layout that buildHomePage creates.
BrowserPage::BrowserPage(AppStores& stores, QWidget* parent)
    : QWidget(parent), m_stores(stores), m_entries(std::make_unique<BrowserEntryStore>(stores.preferenceStore())),
      m_downloader(nullptr) {
    setObjectName(QStringLiteral("browserPage"));
    auto* paths = plugin<PathProvider>();
    // The downloader takes its cookies from the profile the web views use, so a download is sent
    // with the same logins as the page. As a child of this page it is deleted with it.
    m_downloader = new BrowserDownloader(BrowserWebView::browserProfile()->cookieStore(),
                                         paths ? paths->temporaryPath() : QDir::tempPath(), this);
    initializeAdBlocker(stores.preferenceStore());
    // A load that gives no value leaves the list as it was, and the start page then leaves out the
    // section of an empty list.
    if (auto history = m_entries->loadHistory()) m_history = std::move(*history);
    if (auto bookmarks = m_entries->loadBookmarks()) m_bookmarks = std::move(*bookmarks);

    m_faces = new QStackedLayout(this);
    // The start page has to be added first: goHome returns to it by index 0.
    m_faces->addWidget(buildHomePage());
    m_browsing = buildBrowsingScreen();
    m_faces->addWidget(m_browsing);
    rebuildHome();

    // Esc and Alt+Left step back as a phone's back gesture would.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys count only while the focus is inside this page, so another page or window keeps
        // its own Esc.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &BrowserPage::backRequest);
    }
}

BrowserPage::~BrowserPage() = default;

BrowserWebView* BrowserPage::webView() const { return m_view; }

// The platform's folder wins, and Qt's standard one steps in when there is no provider or it
// answers "". The result can still be empty, which saveBytesToDownloads turns into an error.
QString BrowserPage::downloadsFolder() const {
    auto* paths = plugin<PathProvider>();
    QString folder = paths ? paths->downloadsPath() : QString();
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder;
}

// Builds the fixed part of the start page: title bar, address field and an empty m_homeSections.
// The sections themselves change with the lists and come from rebuildHome.
QWidget* BrowserPage::buildHomePage() {
    auto* home = new QWidget(this);
    home->setObjectName(QStringLiteral("browserHome"));
    auto* column = new QVBoxLayout(home);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageTitleBar(pickText("图片浏览器", "Image browser"), "browserClose", PaintedIcon::back,
                                 pickText("返回", "Back"), home);
    connect(bar->addIconButton("openBookmarks", PaintedIcon::bookmark, pickText("书签", "Bookmarks")),
            &QToolButton::clicked, this, [this] { fireAndForget(openBookmarkManager()); });
    connect(bar->addIconButton("openHistory", PaintedIcon::history, pickText("历史记录", "History")),
            &QToolButton::clicked, this, [this] { fireAndForget(openHistoryManager()); });
    column->addWidget(bar);

    auto* scroll = new QScrollArea(home);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(16, 12, 16, 16);
    body->setSpacing(16);

    m_address = new QLineEdit(content);
    m_address->setObjectName(QStringLiteral("browserAddress"));
    m_address->setPlaceholderText(pickText("输入URL或关键词", "Enter URL or keyword"));
    m_address->setMinimumHeight(44);
    m_address->setStyleSheet(QStringLiteral("QLineEdit#browserAddress { border-radius: 22px; padding: 0 12px; }"));
    m_address->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    QAction* visit = m_address->addAction(paintedIcon(PaintedIcon::keyboardReturn), QLineEdit::TrailingPosition);
    visit->setObjectName(QStringLiteral("browserVisit"));
    visit->setToolTip(pickText("访问", "Visit"));
    visit->setVisible(false);
    // The visit icon shows only while there is text. It and the Enter key both go through loadUrl,
    // which ignores input that gives no address.
    connect(m_address, &QLineEdit::textChanged, visit,
            [visit](const QString& text) { visit->setVisible(!text.isEmpty()); });
    connect(visit, &QAction::triggered, this, [this] { fireAndForget(loadUrl(m_address->text())); });
    connect(m_address, &QLineEdit::returnPressed, this, [this] { fireAndForget(loadUrl(m_address->text())); });
    body->addWidget(m_address);

    m_homeSections = new QVBoxLayout;
    m_homeSections->setSpacing(16);
    body->addLayout(m_homeSections);
    body->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    return home;
}

// Empties the sections and builds them again from m_bookmarks and m_history, so it has to be
// called after either list changes. A list without entries gets no header and no rows.
void BrowserPage::rebuildHome() {
    clearLayout(m_homeSections);
    // The address field's parent is the scroll area's content widget, so the new rows scroll
    // together with the field.
    QWidget* parent = m_address->parentWidget();
    const ColorScheme& scheme = AppTheme::scheme();
    // Adds a title row with a text button at its right end. The click handler is a template
    // parameter, so each section can pass its own lambda.
    auto header = [&](const QString& title, const char* buttonName, const QString& buttonText, auto onClick) {
        auto* row = new QWidget(parent);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(sectionTitle(title, row));
        line->addStretch(1);
        auto* button = new QToolButton(row);
        button->setObjectName(QLatin1String(buttonName));
        button->setText(buttonText);
        button->setAutoRaise(true);
        button->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(scheme.primary)));
        connect(button, &QToolButton::clicked, this, onClick);
        line->addWidget(button);
        m_homeSections->addWidget(row);
    };
    if (!m_bookmarks.empty()) {
        header(pickText("常用网站", "Common websites"), "manageBookmarks", pickText("管理", "Manage"),
               [this] { fireAndForget(openBookmarkManager()); });
        auto* grid = new QGridLayout;
        grid->setSpacing(8);
        const int shown = std::min<int>(kHomeBookmarks, int(m_bookmarks.size()));
        for (int i = 0; i < shown; ++i) {
            const Json& e = m_bookmarks[size_t(i)];
            // The tap handler gets its own copy of the address: a reference into the list would
            // dangle once the list is replaced while the tile still stands.
            const QString url = BrowserEntryStore::entryText(e, "url");
            auto* tile = new TapArea([this, url] { fireAndForget(loadUrl(url)); }, parent);
            tile->setObjectName(QStringLiteral("bookmarkTile"));
            tile->setCursor(Qt::PointingHandCursor);
            tile->setStyleSheet(QStringLiteral("QFrame#bookmarkTile { background: %1; border-radius: 10px; }")
                                    .arg(AppTheme::cssRgba(scheme.surfaceContainerHigh)));
            tile->setFixedHeight(48);
            auto* line = new QHBoxLayout(tile);
            line->setContentsMargins(10, 4, 10, 4);
            auto* icon = new QLabel(tile);
            icon->setPixmap(paintedIconPixmap(PaintedIcon::bookmark, 18, scheme.primary, tile->devicePixelRatioF()));
            line->addWidget(icon, 0, Qt::AlignVCenter);
            line->addWidget(new ElidedLabel(BrowserEntryStore::entryText(e, "title"), 1, tile), 1, Qt::AlignVCenter);
            // Two columns filled row by row: the entry with index 5 goes to row 2, column 1.
            // Twelve bookmarks make six rows.
            grid->addWidget(tile, i / 2, i % 2);
        }
        m_homeSections->addLayout(grid);
    }
    if (!m_history.empty()) {
        header(pickText("最近访问", "Recent visits"), "viewAllHistory", pickText("查看全部", "View all"),
               [this] { fireAndForget(openHistoryManager()); });
        const int shown = std::min<int>(kHomeVisits, int(m_history.size()));
        for (int i = 0; i < shown; ++i) {
            const Json& e = m_history[size_t(i)];
            const QString url = BrowserEntryStore::entryText(e, "url");
            auto* row = new TapArea([this, url] { fireAndForget(loadUrl(url)); }, parent);
            row->setObjectName(QStringLiteral("recentVisit"));
            row->setCursor(Qt::PointingHandCursor);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(4, 4, 4, 4);
            auto* icon = new QLabel(row);
            icon->setPixmap(paintedIconPixmap(PaintedIcon::history, 20, {}, row->devicePixelRatioF()));
            line->addWidget(icon);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            texts->addWidget(new ElidedLabel(BrowserEntryStore::entryText(e, "title"), 1, row));
            auto* time = plainLabel(BrowserAddress::shortVisitTime(BrowserEntryStore::entryTime(e)), row);
            QFont small = time->font();
            small.setPixelSize(12);
            time->setFont(small);
            time->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(scheme.onSurfaceVariant)));
            texts->addWidget(time);
            line->addLayout(texts, 1);
            m_homeSections->addWidget(row);
        }
    }
}

// Builds the browsing face without a web view; ensureWebView later adds one to m_viewHolder. The
// layout holds the spacer, the progress bar and the view, while the title bar lies outside the
// layout and is placed by hand in placeAppBar.
QWidget* BrowserPage::buildBrowsingScreen() {
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("browserScreen"));
    auto* column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Takes the title bar's place in the layout. setAppBarVisible sets its height to 0 when the
    // bar slides away, and the web page moves up into the room.
    m_barSpace = new QWidget(screen);
    m_barSpace->setFixedHeight(kAppBarHeight);
    column->addWidget(m_barSpace);
    m_progressBar = new QProgressBar(screen);
    m_progressBar->setObjectName(QStringLiteral("browserProgress"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(3);
    m_progressBar->hide();
    column->addWidget(m_progressBar);
    m_viewHolder = new QVBoxLayout;
    m_viewHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_viewHolder, 1);

    // The bar floats above the page so that it can slide away while the space under it closes.
    m_appBar = new QWidget(screen);
    // This name and the auto-filled background belong together with the floating: without a
    // background the page would show through the bar.
    m_appBar->setObjectName(QStringLiteral("browserAppBar"));
    m_appBar->setAutoFillBackground(true);
    m_appBar->setFixedHeight(kAppBarHeight);
    auto* line = new QHBoxLayout(m_appBar);
    line->setContentsMargins(4, 0, 4, 0);
    line->setSpacing(0);
    QToolButton* leave =
        PageTitleBar::iconButton(m_appBar, "browserLeave", PaintedIcon::back, pickText("返回", "Back"));
    connect(leave, &QToolButton::clicked, this, &BrowserPage::goHome);
    line->addWidget(leave);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    m_titleLabel = plainLabel({}, m_appBar);
    m_titleLabel->setObjectName(QStringLiteral("browserTitle"));
    QFont bold = m_titleLabel->font();
    bold.setWeight(QFont::DemiBold);
    m_titleLabel->setFont(bold);
    // Both labels may shrink to 40 pixels, so a long title or address cannot force the window
    // wider; updateTitleBar cuts the text to fit.
    m_titleLabel->setMinimumWidth(40);
    m_urlLabel = plainLabel({}, m_appBar);
    m_urlLabel->setObjectName(QStringLiteral("browserUrl"));
    QFont small = m_urlLabel->font();
    small.setPixelSize(11);
    m_urlLabel->setFont(small);
    m_urlLabel->setMinimumWidth(40);
    m_urlLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(AppTheme::scheme().onSurfaceVariant)));
    titles->addStretch();
    titles->addWidget(m_titleLabel);
    titles->addWidget(m_urlLabel);
    titles->addStretch();
    line->addLayout(titles, 1);
    connect(PageTitleBar::iconButton(m_appBar, "browserHome", PaintedIcon::home, pickText("主页", "Home")),
            &QToolButton::clicked, this, &BrowserPage::goHome);
    // Fetches the button just created back by its name. The start page widget has the same object
    // name, but the search covers only tool buttons inside the bar.
    line->addWidget(m_appBar->findChild<QToolButton*>(QStringLiteral("browserHome")));
    m_backButton = PageTitleBar::iconButton(m_appBar, "browserBack", PaintedIcon::back, pickText("后退", "Back"));
    // The buttons stay while web views come and go, so the handler looks at m_view at the time of
    // the click instead of capturing a view.
    connect(m_backButton, &QToolButton::clicked, this, [this] {
        if (m_view) m_view->back();
    });
    line->addWidget(m_backButton);
    m_forwardButton =
        PageTitleBar::iconButton(m_appBar, "browserForward", PaintedIcon::forward, pickText("前进", "Forward"));
    connect(m_forwardButton, &QToolButton::clicked, this, [this] {
        if (m_view) m_view->forward();
    });
    line->addWidget(m_forwardButton);
    QToolButton* refresh =
        PageTitleBar::iconButton(m_appBar, "browserRefresh", PaintedIcon::refresh, pickText("刷新", "Refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] {
        if (m_view) m_view->reload();
    });
    line->addWidget(refresh);
    QToolButton* bookmark = PageTitleBar::iconButton(m_appBar, "browserAddBookmark", PaintedIcon::bookmark,
                                                     pickText("添加书签", "Add bookmark"));
    connect(bookmark, &QToolButton::clicked, this, &BrowserPage::addBookmark);
    line->addWidget(bookmark);
    QToolButton* menu = PageTitleBar::iconButton(m_appBar, "browserMenu", PaintedIcon::more, pickText("更多", "More"));
    m_menuButton = menu;
    connect(menu, &QToolButton::clicked, this, [this] { fireAndForget(showMenu()); });
    line->addWidget(menu);

    m_barSlide = new QPropertyAnimation(m_appBar, "pos", this);
    m_barSlide->setDuration(300);
    m_barSlide->setEasingCurve(QEasingCurve::InOutCubic);
    // Both updates write to labels and buttons created above, so they come last. With no view yet,
    // the title shows the loading text and the address label is hidden.
    updateTitleBar();
    updateNavigationButtons();
    return screen;
}

void BrowserPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAppBar();
}

// Gives the floating bar the width of the browsing face and its resting place, at 0 when visible
// and one bar height above the edge when hidden. loadUrl calls it as well as resizeEvent, since
// the face gets its web view only then.
void BrowserPage::placeAppBar() {
    if (!m_appBar) return;
    m_appBar->setFixedWidth(m_browsing->width());
    // A running slide is left alone, because moving the bar now would make it jump; the animation
    // ends at the right place anyway.
    if (m_barSlide->state() != QAbstractAnimation::Running) m_appBar->move(0, m_appBarVisible ? 0 : -kAppBarHeight);
    // The web view is created after the bar as its sibling, and a new sibling is stacked on top,
    // so the bar has to be raised again.
    m_appBar->raise();
}

// Called for scroll messages from the page, which may repeat the same direction; the early return
// keeps a repeat from restarting the slide.
void BrowserPage::setAppBarVisible(bool visible) {
    if (visible == m_appBarVisible) return;
    m_appBarVisible = visible;
    // The space changes at once while the bar takes 300 ms, so the page is laid out once and not
    // at every step of the animation.
    m_barSpace->setFixedHeight(visible ? kAppBarHeight : 0);
    m_barSlide->stop();
    // Starts from where the bar is now, so a change of direction halfway, say at -20, continues
    // from -20 instead of jumping to an end.
    m_barSlide->setStartValue(m_appBar->pos());
    m_barSlide->setEndValue(QPoint(0, visible ? 0 : -kAppBarHeight));
    m_barSlide->start();
    m_appBar->raise();
}

// Writes m_currentTitle and m_currentUrl into the bar, cut with an ellipsis to the labels' present
// width; the tooltips keep the full text. An empty title reads as loading, which is why callers
// clear it when a new address is opened.
void BrowserPage::updateTitleBar() {
    const QString title = m_currentTitle.isEmpty() ? pickText("加载中...", "Loading…") : m_currentTitle;
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(title, Qt::ElideRight, m_titleLabel->width()));
    m_titleLabel->setToolTip(plainToolTip(title));
    m_urlLabel->setVisible(!m_currentUrl.isEmpty());
    m_urlLabel->setText(m_urlLabel->fontMetrics().elidedText(m_currentUrl, Qt::ElideRight, m_urlLabel->width()));
    m_urlLabel->setToolTip(plainToolTip(m_currentUrl));
}

// With a view, its history decides. Without one, the stored flags are used, which goHome has set
// to false.
void BrowserPage::updateNavigationButtons() {
    if (m_view) {
        m_canGoBack = m_view->history()->canGoBack();
        m_canGoForward = m_view->history()->canGoForward();
    }
    m_backButton->setEnabled(m_canGoBack);
    m_forwardButton->setEnabled(m_canGoForward);
}

// Creates the web view and connects its signals once; a later call with a view in place does
// nothing. loadUrl relies on m_view being set when this returns.
void BrowserPage::ensureWebView() {
    if (m_view) return;
    QWebEngineProfile* profile = BrowserWebView::browserProfile();
    // Set before the view exists, so its first request is already sent with the user agent of the
    // chosen mode.
    profile->setHttpUserAgent(BrowserAddress::userAgent(m_desktopMode));
    auto* view = new BrowserWebView(m_browsing);
    m_view = view;
    m_viewHolder->addWidget(view);
    view->installEventFilter(this);
    connect(view, &QWebEngineView::loadStarted, this, [this] {
        m_isLoading = true;
        m_progress = 0;
        m_progressBar->setValue(0);
        m_progressBar->show();
    });
    connect(view, &QWebEngineView::loadProgress, this, [this](int value) {
        // The signal counts from 0 to 100; m_progress keeps it as a fraction, so 45 becomes 0.45,
        // and runLoadEnd sets it to 1.
        m_progress = value / 100.0;
        m_progressBar->setValue(value);
    });
    connect(view, &QWebEngineView::loadFinished, this, [this, view](bool) { fireAndForget(runLoadEnd(view->url())); });
    // Connected to both the address and the title signal, because the two change at different
    // moments of a load. Each call reads both values anew, so the bar does not keep the title of
    // the page before.
    auto visited = [this, view] {
        updateNavigationButtons();
        m_currentTitle = view->title();
        m_currentUrl = view->url().toString();
        // A page without a title shows its address as its title.
        if (m_currentTitle == view->url().toString(QUrl::RemoveScheme).mid(2) || m_currentTitle == m_currentUrl)
            m_currentTitle.clear();
        updateTitleBar();
    };
    connect(view, &QWebEngineView::urlChanged, this, visited);
    connect(view, &QWebEngineView::titleChanged, this, visited);
    connect(view, &BrowserWebView::imageToCardRequested, this,
            [this](const QString& url) { fireAndForget(navigateToImageToCard(url)); });
    connect(view, &BrowserWebView::imageContextRequested, this,
            [this](const QUrl& url) { fireAndForget(showImageDialog(url.toString())); });
    connect(view, &BrowserWebView::scrollDirection, this,
            [this](const QString& direction) { setAppBarVisible(direction == QLatin1String("show")); });
    connect(view, &BrowserWebView::downloadDataReceived, this,
            [this](const QByteArray& data, const QString& name, const QString& type) {
                // The page pointer and the data are passed as parameters, not captured: parameters
                // are copied into the coroutine's frame, while captures would die with this
                // temporary lambda at the first wait. Errors are caught here so that they reach
                // the person as a failed download, provided the page still exists.
                fireAndForget([](QPointer<BrowserPage> self, QByteArray d, QString n, QString t) -> QCoro::Task<void> {
                    try {
                        if (!self) co_return;
                        // The bytes are already here at this point; the question decides only
                        // whether they are processed or dropped.
                        auto allowed = self->mayDownload(n);
                        if (!co_await std::move(allowed) || !self) co_return;
                        co_await self->processDownloadedData(std::move(d), std::move(n), std::move(t));
                    } catch (const std::exception& e) {
                        if (self) self->downloadFailed(errorText(e));
                    }
                }(QPointer<BrowserPage>(this), data, name, type));
            });
    connect(view, &BrowserWebView::downloadDataFailed, this, &BrowserPage::downloadFailed);
    // Here only an address is known, so handleDownloadRequest both asks for permission and fetches
    // the file. Parameters and error handling follow the same pattern as above.
    connect(view, &BrowserWebView::downloadRequested, this, [this](const QUrl& url, const QString& type) {
        fireAndForget([](QPointer<BrowserPage> self, QUrl u, QString t) -> QCoro::Task<void> {
            try {
                if (self) co_await self->handleDownloadRequest(std::move(u), std::move(t));
            } catch (const std::exception& e) {
                if (self) self->downloadFailed(errorText(e));
            }
        }(QPointer<BrowserPage>(this), url, type));
    });
    connect(view, &BrowserWebView::fileNavigationRequested, this,
            [this](const QUrl& url, bool byPerson) { fireAndForget(openFileNavigation(url, byPerson)); });
    connect(view, &BrowserWebView::personNavigated, this, [this] { personActed(); });
    // Mouse back buttons reach the widget that renders the page, not the view.
    if (QWidget* proxy = view->focusProxy()) proxy->installEventFilter(this);
}

// Grants one download without a question and forgets the last answer. The allowance is set to 1,
// not raised, so ten clicks still allow a single silent download.
void BrowserPage::personActed() {
    m_downloadAllowance = 1;
    m_downloadDecision.reset();
}

// Decides whether a download may go on, in this order: the allowance from the last action, the
// remembered answer, then a question. After a click, the first download takes the allowance from 1
// to 0 and the second one asks. If the answer is Block, a third is refused without a question
// until the person acts again.
QCoro::Task<bool> BrowserPage::mayDownload(QString what) {
    if (m_downloadAllowance > 0) {
        --m_downloadAllowance;
        co_return true;
    }
    if (m_downloadDecision) co_return *m_downloadDecision;
    // While a question is open, further downloads are refused at once, so a page cannot stack one
    // dialog on another.
    if (m_askingDownload) co_return false;
    QPointer<BrowserPage> self(this);
    m_askingDownload = true;
    auto asking = ChoiceDialog::ask(
        AppNavigator::of(this), pickText("允许下载？", "Allow download?"),
        pickText("这个页面想再下载一个文件：%1", "This page wants to download another file: %1").arg(what.left(200)),
        {{pickText("阻止", "Block")}, {pickText("允许", "Allow")}});
    const int answer = co_await std::move(asking);
    // The page may have closed while the dialog was open, so no member may be touched before this
    // test.
    if (!self) co_return false;
    m_askingDownload = false;
    // The answer holds for what the page starts by itself until the person acts in it again.
    m_downloadDecision = answer == 1;
    if (answer != 1) logLine(QStringLiteral("Browser: a download the page started by itself was blocked"));
    co_return answer == 1;
}

// Handles a navigation that looks like a file: it is tried as a download first and opened as a
// page if that fails. A navigation by the person needs no permission, and the allowance is left
// unused.
QCoro::Task<void> BrowserPage::openFileNavigation(QUrl url, bool byPerson) {
    QPointer<BrowserPage> self(this);
    if (!byPerson) {
        auto allowed = mayDownload(url.fileName());
        if (!co_await std::move(allowed) || !self) co_return;
    }
    bool failed = false;
    QString failure;
    try {
        // Permission has been settled above; passing true keeps handleDownloadRequest from asking
        // a second time or using up the allowance.
        auto handling = handleDownloadRequest(url, {}, /*allowed=*/true);
        co_await std::move(handling);
    } catch (const std::exception& e) {
        failed = true;
        failure = errorText(e);
    }
    // Acting on the failure is left until after the catch block. A page that is gone or a download
    // that worked ends here.
    if (!self || !failed) co_return;
    downloadFailed(failure);
    // Not a file after all (or not reachable as one): the web view opens it as a page.
    if (m_view) m_view->loadBypassingDownload(url);
}

// Shows the error and emits downloadHandled, the same signal a finished import or save emits, so a
// listener learns of the end in either case. A download that mayDownload refuses ends without it.
void BrowserPage::downloadFailed(const QString& text) {
    ToastUtils::showError(pickText("下载失败: ", "Download failed: ") + text);
    emit downloadHandled();
}

// Opens typed text or a stored address on the browsing face. The parameter is a copy, which
// matters because the text may come from the very field that is set below.
QCoro::Task<void> BrowserPage::loadUrl(QString input) {
    const QString formatted = BrowserAddress::formatUrl(input);
    // Input that gives no address changes nothing: the start page stays and no view is created.
    if (formatted.isEmpty()) co_return;
    m_address->setText(input);
    m_showWebView = true;
    m_currentUrl = formatted;
    m_currentTitle.clear();
    // The view has to exist before the face is shown and load is called. The title was cleared
    // just above, so the bar shows the loading text until the page reports its own.
    ensureWebView();
    m_faces->setCurrentWidget(m_browsing);
    placeAppBar();
    updateTitleBar();
    m_view->load(QUrl(formatted));
    m_view->setFocus();
    co_return;
}

// Returns to the start page and throws the web view away, and with it the back and forward list;
// the next address starts with an empty one. The visits in m_history are kept, and rebuildHome
// shows the new ones.
void BrowserPage::goHome() {
    m_showWebView = false;
    m_currentUrl.clear();
    m_currentTitle.clear();
    m_address->clear();
    m_isLoading = false;
    m_progressBar->hide();
    if (m_view) {
        m_view->hide();
        // Deleted later, not now: the mouse back button leads here from an event filter on this
        // view, which must survive until its event has been handled. Hiding it first takes it off
        // the screen at once.
        m_view->deleteLater();
        m_view = nullptr;
    }
    // Has to follow the reset of m_view, since updateNavigationButtons would otherwise read the
    // old view's history and overwrite the flags.
    m_canGoBack = m_canGoForward = false;
    updateNavigationButtons();
    // A bar that was scrolled away comes back, so the next page starts with it in view.
    setAppBarVisible(true);
    m_faces->setCurrentIndex(0);
    rebuildHome();
}

// One step back within the web view's history, or to the start page when there is none left.
void BrowserPage::onWillPop() {
    if (!m_view) return;
    if (m_view->history()->canGoBack())
        m_view->back();
    else
        goHome();
}

// Shared by Esc, Alt+Left and the mouse back button. While browsing it steps through the web view;
// on the start page it leaves the browser itself.
void BrowserPage::backRequest() {
    if (m_showWebView) {
        onWillPop();
        return;
    }
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
}

// Watches the web view and the widget that renders it. The mouse back button is used up here, so
// the page does not see it and it does not count as an action that allows a download.
bool BrowserPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) {
        backRequest();
        return true;
    }
    // A click or a key in the page is the person's: the download it may start needs no question.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) personActed();
    // Other events go on to the page unchanged; the filter only takes note of them.
    return QWidget::eventFilter(watched, event);
}

// Shows the menu and acts on the choice once it has closed. The coroutine owns the menu, so the
// action pointers compared below stay valid through the wait.
QCoro::Task<void> BrowserPage::showMenu() {
    QPointer<BrowserPage> self(this);
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("browserMenuPopup"));
    QAction* refresh = menu->addAction(paintedIcon(PaintedIcon::refresh), pickText("刷新页面", "Refresh page"));
    QAction* share = menu->addAction(paintedIcon(PaintedIcon::link), pickText("复制链接", "Copy link"));
    QAction* desktop = menu->addAction(paintedIcon(PaintedIcon::globe), pickText("桌面模式", "Desktop mode"));
    desktop->setCheckable(true);
    desktop->setChecked(m_desktopMode);
    // Opened under the button and kept inside the window (the button sits at its right edge).
    QPoint at = QCursor::pos();
    if (m_menuButton) at = m_menuButton->mapToGlobal(QPoint(m_menuButton->width(), m_menuButton->height()));
    // The menu needs its final style before its size is asked for. Its width is then taken off the
    // button's right edge: with the edge at 800 and a width of 180, the menu starts at 620 and
    // ends flush with the button.
    menu->ensurePolished();
    at.rx() -= menu->sizeHint().width();
    AppNavigator* nav = AppNavigator::of(this);
    QAction* chosen = nullptr;
    if (nav) {
        auto showing = nav->showMenu(menu.get(), at);
        chosen = co_await std::move(showing);
    }
    if (!self) co_return;
    // When the menu is closed without a choice, or there is no navigator, chosen is null and
    // matches none of the actions.
    if (chosen == refresh) {
        if (m_view) m_view->reload();
    } else if (chosen == share) {
        if (!m_currentUrl.isEmpty()) {
            QApplication::clipboard()->setText(m_currentUrl);
            ToastUtils::showInfo(pickText("链接已复制", "Link copied"));
        }
    } else if (chosen == desktop) {
        toggleDesktopMode();
    }
}

// Switches between the desktop and mobile modes. The mode also sets the user agent of downloads
// and the viewport that runLoadEnd writes into the page.
void BrowserPage::toggleDesktopMode() {
    m_desktopMode = !m_desktopMode;
    // The profile is changed before the reload, so the reloaded page is requested with the new
    // user agent.
    BrowserWebView::browserProfile()->setHttpUserAgent(BrowserAddress::userAgent(m_desktopMode));
    if (m_view) m_view->reload();
    ToastUtils::showInfo(m_desktopMode ? pickText("已切换到桌面模式", "Switched to desktop mode")
                                       : pickText("已切换到移动模式", "Switched to mobile mode"));
}

// Bookmarks the address in the bar. The list is saved and the start page rebuilt only when an
// entry was really added; a refused address ends without a message.
void BrowserPage::addBookmark() {
    switch (m_entries->addBookmark(m_bookmarks, m_currentUrl, m_currentTitle)) {
    case BrowserEntryStore::BookmarkResult::Refused:
        return;
    case BrowserEntryStore::BookmarkResult::Exists:
        ToastUtils::showInfo(pickText("已存在于书签", "Already in bookmarks"));
        return;
    case BrowserEntryStore::BookmarkResult::Added:
        m_entries->saveBookmarks(m_bookmarks);
        rebuildHome();
        ToastUtils::showInfo(pickText("已添加到书签", "Added to bookmarks"));
        return;
    }
}

// Runs after each load: first it updates the bar and the history, then it runs the helper scripts
// one after another. The address is passed in as it was when the load ended, so a navigation
// during the scripts does not change what is recorded or announced.
QCoro::Task<void> BrowserPage::runLoadEnd(QUrl url) {
    QPointer<BrowserPage> self(this);
    // A pointer to the view of this load. goHome can delete it while a script runs and a later
    // loadUrl can create another, so m_view might by then be a different page.
    QPointer<BrowserWebView> view(m_view);
    m_isLoading = false;
    m_progress = 1;
    m_progressBar->hide();
    if (!view) co_return;
    m_currentTitle = view->title();
    m_currentUrl = url.toString();
    // A page without a title reports its address, in full or without the scheme. RemoveScheme
    // leaves "//host/path", and mid(2) cuts the two slashes to give "host/path" for the
    // comparison.
    if (m_currentTitle == url.toString(QUrl::RemoveScheme).mid(2) || m_currentTitle == m_currentUrl)
        m_currentTitle.clear();
    updateTitleBar();
    updateNavigationButtons();
    // Internal about: pages, such as the blank one, are not recorded as visits.
    if (!m_currentUrl.isEmpty() && url.scheme() != QLatin1String("about")) {
        m_entries->addToHistory(m_history, m_currentUrl, m_currentTitle);
        m_entries->saveHistory(m_history);
    }
    // Ad hiding comes first, so the ads disappear before the slower rest is set up. An empty
    // script means there is nothing to hide for this address.
    const QString hiding = AdBlockerService::instance().generateCssHideScript(m_currentUrl);
    if (!hiding.isEmpty()) co_await view->runScript(hiding);
    if (!self || !view) co_return;
    // This script is not waited for, unlike the ones below, which run strictly in turn with a test
    // of page and view after each.
    view->runMainWorldScript(BrowserWebView::script("request_watch.js"));
    // The script file holds a function, and the brackets added here call it with the translated
    // label as its argument. viewport.js is called in the same way.
    co_await view->runScript(BrowserWebView::script("image_button.js") + QLatin1Char('(') +
                             jsLiteral(pickText("图片转角色卡", "Image to card")) + QStringLiteral(");"));
    if (!self || !view) co_return;
    co_await view->runScript(BrowserWebView::script("scroll_listener.js"));
    if (!self || !view) co_return;
    co_await view->runScript(BrowserWebView::script("download_interceptor.js"));
    if (!self || !view) co_return;
    // Desktop mode lays the page out at a fixed width of 1024; otherwise it follows the width of
    // the device.
    const QString viewport =
        m_desktopMode ? QStringLiteral("width=1024") : QStringLiteral("width=device-width, initial-scale=1.0");
    co_await view->runScript(BrowserWebView::script("viewport.js") + QLatin1Char('(') + jsLiteral(viewport) +
                             QStringLiteral(");"));
    if (!self) co_return;
    // Tells listeners that the scripts are in place. It is not emitted when the page or the view
    // disappeared on the way.
    emit pageScriptsApplied(url);
}

// Fetches an address again outside the web view and passes the result to processDownloadedData.
// Errors from the fetch or the save are not caught here; the callers report them through
// downloadFailed.
QCoro::Task<void> BrowserPage::handleDownloadRequest(QUrl url, QString mimeType, bool allowed) {
    QPointer<BrowserPage> self(this);
    if (!allowed) {
        // The question needs something to name, so an address without a file name is shown by its
        // host.
        auto asking = mayDownload(url.fileName().isEmpty() ? url.host() : url.fileName());
        if (!co_await std::move(asking) || !self) co_return;
    }
    auto fetching = m_downloader->fetch(url, m_currentUrl, BrowserAddress::userAgent(m_desktopMode));
    BrowserDownloader::Result result = co_await std::move(fetching);
    if (!self) co_return;
    // The type the web view announced wins over the one in the new answer, which only fills in
    // when the first is empty.
    const QString type = !mimeType.isEmpty() ? mimeType : result.contentType;
    // The name in Content-Disposition comes first. Without a usable one, it is made from the
    // address and the type.
    const auto named = BrowserDownloadNames::extractFilename(
        result.disposition.isEmpty() ? std::nullopt : std::optional<QString>(result.disposition));
    const QString name = named ? *named : BrowserDownloadNames::suggestFilenameFromUrl(url.toString(), type);
    auto processing = processDownloadedData(std::move(result.body), name, type);
    co_await std::move(processing);
}

// Classifies the bytes, offers a card for import and saves everything else. It throws when a file
// cannot be written, and its callers show that as a failed download.
QCoro::Task<void> BrowserPage::processDownloadedData(QByteArray bytes, QString name, QString type) {
    QPointer<BrowserPage> self(this);
    // Decoding a picture from a page may take long (and a hostile one much memory): on a worker.
    QFuture<BrowserCardImport::Classified> classifying =
        QtConcurrent::run([bytes, name, type] { return BrowserCardImport::classify(bytes, name, type); });
    const BrowserCardImport::Classified found = co_await awaitFuture(classifying);
    if (!self) co_return;
    if (found.kind != BrowserCardImport::Kind::File) {
        auto asking =
            ChoiceDialog::ask(AppNavigator::of(this), pickText("导入角色卡", "Import role card"),
                              pickText("从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式",
                                       "Import a role from a file: character cards V1/V2, PNG or JSON"),
                              {{pickText("取消", "Cancel")}, {pickText("导入", "Import")}});
        const int answer = co_await std::move(asking);
        if (!self) co_return;
        if (answer == 1) {
            std::optional<QString> imageFile;
            if (found.kind == BrowserCardImport::Kind::PngCard) {
                auto* paths = plugin<PathProvider>();
                const QString folder = paths ? paths->temporaryPath() : QDir::tempPath();
                // The picture goes to a temporary file named after the current time in
                // milliseconds, because the editor takes a path and not bytes.
                const QString path = QDir(folder).filePath(QString::number(QDateTime::currentMSecsSinceEpoch()) +
                                                           QStringLiteral(".png"));
                // The file lives only in this block, so it is closed and its content written out
                // before the editor is given the path.
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                    throw std::runtime_error(file.errorString().toStdString());
                imageFile = path;
            }
            auto importing = openRoleConfigWithImportedData(imageFile, found.card);
            co_await std::move(importing);
            // Emitted after the editor has closed or the overwrite was declined: the download is
            // dealt with in both cases.
            if (self) emit downloadHandled();
            co_return;
        }
    }
    // Reached by plain files and also by a card whose import was not chosen, so cancelling the
    // import still keeps the download.
    const QString path = saveBytesToDownloads(bytes, name);
    ToastUtils::showInfo(pickText("保存成功", "Saved") + QStringLiteral(": ") + path);
    emit downloadHandled();
}

// Writes the bytes under a free name in the downloads folder and returns the path. It creates the
// folder when needed and throws with a readable text on any failure.
QString BrowserPage::saveBytesToDownloads(const QByteArray& bytes, const QString& name) {
    const QString folder = downloadsFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw std::runtime_error(pickText("找不到下载文件夹", "The Downloads folder is not available").toStdString());
    // The name comes from a web page, so it is reduced to a plain file name before it is joined to
    // the folder.
    const QString path = BrowserDownloadNames::uniquePath(folder, BrowserDownloadNames::plainFileName(name));
    QFile file(path);
    // NewOnly: a file that appeared meanwhile is never replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error(file.errorString().toStdString());
    if (file.write(bytes) != bytes.size()) {
        // The error text is copied first, because remove() resets the file's error. Removing the
        // file keeps a cut-off download from looking like a complete one.
        const QString error = file.errorString();
        file.remove();
        throw std::runtime_error(error.toStdString());
    }
    return path;
}

// Turns the card into a prefilled role, asks before an existing role of that name is replaced, and
// shows the editor. Nothing is stored until the editor's save callback runs, so closing it without
// saving leaves the role list as it was.
QCoro::Task<void> BrowserPage::openRoleConfigWithImportedData(std::optional<QString> imageFile, Json card) {
    QPointer<BrowserPage> self(this);
    const Json prefill = BrowserCardImport::prefilledRole(card, imageFile);
    const QString name = toQ(prefill.value("name", std::string()));
    const Json roles = m_stores.roles().getRoleConfigs();
    // Entries that are not objects are skipped, since asking them for a name would throw.
    const bool exists = std::any_of(roles.begin(), roles.end(), [&](const Json& role) {
        return role.is_object() && toQ(role.value("name", std::string())) == name;
    });
    if (exists) {
        auto asking = RoleConfigDialog::askOverwrite(this, name);
        const bool overwrite = co_await std::move(asking);
        if (!self || !overwrite) co_return;
    }
    // The save callback captures the stores and not the page, so it does not depend on the page
    // still being there when the person saves.
    AppStores& stores = m_stores;
    OwnedDialog<RoleConfigDialog> editor(new RoleConfigDialog(
        stores, prefill,
        [&stores](const Json& role) {
            // The edit works on the role list as it is at the time of saving, not on the copy read
            // above. placeRole searches by the name the role has then, which may have been changed
            // in the editor.
            const bool saved = stores.roles().editRoleConfigs([&role](Json& roles) {
                BrowserCardImport::placeRole(roles, role);
                return true;
            });
            if (saved)
                ToastUtils::showInfo(pickText("角色卡导入成功", "Role card imported"));
            else
                ToastUtils::showError(pickText("角色列表无法读取，角色卡没有导入",
                                               "The role list cannot be read; the card was not imported"));
        },
        DialogRunner::host(this)));
    // The window the editor lives in may close first and take the editor with it.
    QPointer<RoleConfigDialog> alive(editor.get());
    auto shown = DialogRunner::run(editor.get());
    co_await std::move(shown);
    // The editor was deleted together with its window, so the owner has to let go of the pointer;
    // otherwise it would delete the dialog a second time.
    if (!alive) (void)editor.release();
}

// Opens the image-to-card page for a picture, together with the page address as referer and
// whatever text the page offers about the picture.
QCoro::Task<void> BrowserPage::navigateToImageToCard(QString imageUrl) {
    QPointer<BrowserPage> self(this);
    const QUrl address(imageUrl);
    const QString scheme = address.scheme().toLower();
    // Pictures embedded as data: or blob: addresses are turned away, because only http and https
    // ones can be fetched again from outside the page.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        ToastUtils::showWarning(
            pickText("只能用网页上的图片创建角色卡", "Only pictures on web pages can become cards"));
        co_return;
    }
    std::optional<QString> context;
    if (m_view) {
        const QVariant result = co_await m_view->runScript(imageContextScript(imageUrl));
        if (!self) co_return;
        // A script without a finding may give an empty value or the text "null". Both count as no
        // context, and the argument is then left out altogether.
        const QString text = result.toString();
        if (!text.isEmpty() && text != QLatin1String("null")) context = text;
    }
    AppNavigator* nav = AppNavigator::of(this);
    // The person may have moved on while the script ran; a page that is no longer visible does not
    // push another one on top.
    if (!nav || !isVisible()) co_return;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("imageUrl"), imageUrl);
    arguments.insert(QStringLiteral("referer"), m_currentUrl);
    if (context) arguments.insert(QStringLiteral("imageContext"), *context);
    nav->pushNamed(QLatin1String(routes::kImageToCard), arguments);
}

QString BrowserPage::imageContextScript(const QString& imageUrl) {
    // The address goes in as a string literal and is compared in the page, so no page text can
    // change what the script does.
    return BrowserWebView::script("image_context.js") + QLatin1Char('(') + jsLiteral(imageUrl) + QLatin1Char(',') +
           jsLiteral(QStringLiteral("图片描述: ")) + QLatin1Char(',') + jsLiteral(QStringLiteral("图片标题: ")) +
           QLatin1Char(',') + jsLiteral(QStringLiteral("页面标题: ")) + QStringLiteral(");");
}

// Asks first, then goes the same way as the button inside the page. Any answer but Confirm ends
// it.
QCoro::Task<void> BrowserPage::showImageDialog(QString imageUrl) {
    QPointer<BrowserPage> self(this);
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("图片转角色卡", "Image to card"),
                                    pickText("是否要将这张图片转为角色卡用于聊天？", "Turn this picture into a role card?"),
                                    {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    auto navigating = navigateToImageToCard(imageUrl);
    co_await std::move(navigating);
}

// Opens the bookmark list and waits for its result. Changes made there come back through the
// callback while the list is open, and a chosen address comes back as the result.
QCoro::Task<void> BrowserPage::openBookmarkManager() {
    QPointer<BrowserPage> self(this);
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    // The callback holds a guarded pointer, since the manager is a page of its own and may report
    // after this one is gone. The new list replaces the old one, is saved, and the start page is
    // drawn from it.
    auto* page = new BookmarkManager(m_bookmarks, *m_entries, [self](const Json& list) {
        if (!self) return;
        self->m_bookmarks = list;
        self->m_entries->saveBookmarks(list);
        self->rebuildHome();
    });
    const QVariant result = co_await nav->pushForResult(page);
    if (!self) co_return;
    // Only a text result is an address to open; leaving the list without a choice gives none, and
    // the browser stays where it was.
    if (result.typeId() == QMetaType::QString) co_await loadUrl(result.toString());
}

// Works like openBookmarkManager, but with the visits: the callback replaces and saves m_history,
// and a text result is opened as an address.
QCoro::Task<void> BrowserPage::openHistoryManager() {
    QPointer<BrowserPage> self(this);
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    auto* page = new HistoryManager(m_history, [self](const Json& list) {
        if (!self) return;
        self->m_history = list;
        self->m_entries->saveHistory(list);
        self->rebuildHome();
    });
    const QVariant result = co_await nav->pushForResult(page);
    if (!self) co_return;
    if (result.typeId() == QMetaType::QString) co_await loadUrl(result.toString());
}

}  // namespace vorel
