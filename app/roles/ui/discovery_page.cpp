/*
 * Shows the role cards of all configured catalogues in one grid, with tabs, a search field and
 * pages for loading, error and empty states. A refresh reads the source list, fetches each index
 * in turn and merges the cards into m_cards. Tab and search changes never fetch: they only
 * recompute which positions of m_cards the grid model gets. Refreshes may overlap, so each takes a
 * number from m_generation and gives up after a wait once a newer one has started. Clicking a tile
 * pushes the detail page, and the request it returns goes to the handler supplied in the wiring.
 */
#include "roles/ui/discovery_page.h"

#include "core/async.h"
#include "core/error_funnel.h"
#include "core/l10n.h"
#include "core/locale_service.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"
#include "roles/catalogue_sources.h"
#include "roles/ui/card_grid_view.h"
#include "roles/ui/character_detail_page.h"
#include "roles/ui/roles_routes.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

constexpr int kGap = 16;
// Tiles are about this wide: a narrow window shows two columns, a wide one as many as fit.
constexpr int kTileWidth = 200;
constexpr int kMinColumns = 2;
// These values are page indexes of m_states, so the constructor must add its four pages in exactly
// this order; showState selects by them.
enum StatePage { LoadingState = 0, ErrorState = 1, EmptyState = 2, GridState = 3 };

// The order matters: the filter receives the tab's index, not its text, so moving a label here
// changes which cards its tab shows.
QStringList genderLabels() {
    return {pickText("全部", "All"), pickText("男性角色", "Male"), pickText("女性角色", "Female"),
            pickText("其他", "Other")};
}

// The label starts empty; retranslate or showState fills it, so a change of language needs no new
// widgets.
QLabel* wrappedLabel(const char* name, QWidget* parent) {
    auto* label = plainLabel({}, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The covers, model and delegate have to exist before buildGenderTabs near the end, because that
// call finishes with refilter, which hands cards to the model.
DiscoveryPage::DiscoveryPage(AppStores& stores, Wiring wiring, QWidget* parent)
    : QWidget(parent), m_stores(stores), m_prefs(stores.preferences()), m_wiring(std::move(wiring)) {
    setObjectName(QStringLiteral("discoveryPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The search row, shown while the search is open.
    m_searchRow = new QWidget(this);
    m_searchRow->setObjectName(QStringLiteral("discoverySearchRow"));
    auto* searchLine = new QHBoxLayout(m_searchRow);
    searchLine->setContentsMargins(12, 6, 6, 6);
    m_searchField = new QLineEdit(m_searchRow);
    m_searchField->setObjectName(QStringLiteral("discoverySearchField"));
    m_searchField->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    connect(m_searchField, &QLineEdit::textChanged, this, &DiscoveryPage::setSearchQuery);
    searchLine->addWidget(m_searchField, 1);
    QToolButton* closeSearch =
        PageTitleBar::iconButton(m_searchRow, "discoverySearchClose", PaintedIcon::close, pickText("关闭", "Close"));
    connect(closeSearch, &QToolButton::clicked, this, [this] { setSearchOpen(false); });
    searchLine->addWidget(closeSearch);
    // Zero height together with hide lets the first opening animate up from nothing in
    // setSearchOpen.
    m_searchRow->setMaximumHeight(0);
    m_searchRow->hide();
    column->addWidget(m_searchRow);

    // The tab row: gender tabs, search, refresh and the browser.
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(8, 4, 8, 4);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("discoveryGenderTabs"));
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    m_tabs->setUsesScrollButtons(true);
    connect(m_tabs, &QTabBar::currentChanged, this, [this] { refilter(); });
    tabRow->addWidget(m_tabs, 1);
    m_searchButton =
        PageTitleBar::iconButton(this, "discoverySearchButton", PaintedIcon::search, pickText("搜索", "Search"));
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearchOpen(true); });
    tabRow->addWidget(m_searchButton);
    m_refreshButton =
        PageTitleBar::iconButton(this, "discoveryRefreshButton", PaintedIcon::refresh, pickText("刷新", "Refresh"));
    connect(m_refreshButton, &QToolButton::clicked, this, &DiscoveryPage::startRefresh);
    tabRow->addWidget(m_refreshButton);
    m_browserButton =
        PageTitleBar::iconButton(this, "discoveryBrowserButton", PaintedIcon::globe, pickText("浏览器", "Browser"));
    connect(m_browserButton, &QToolButton::clicked, this, [this] {
        if (m_wiring.openBrowser) m_wiring.openBrowser();
    });
    // Without a handler in the wiring the button stays hidden, so the row offers no control that
    // does nothing.
    m_browserButton->setVisible(bool(m_wiring.openBrowser));
    tabRow->addWidget(m_browserButton);
    column->addLayout(tabRow);

    m_states = new QStackedWidget(this);
    m_states->setObjectName(QStringLiteral("discoveryStates"));
    // The loading and error pages each get a button from here. Collecting them in m_reloadButtons
    // lets retranslate set their text, which is not set at creation.
    auto reloadButton = [this](QWidget* parent) {
        auto* button = new QPushButton(parent);
        button->setObjectName(QStringLiteral("discoveryReload"));
        connect(button, &QPushButton::clicked, this, &DiscoveryPage::startRefresh);
        m_reloadButtons << button;
        return button;
    };
    // Loading.
    auto* loading = new QWidget(m_states);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch();
    auto* spinner = new QProgressBar(loading);
    // An equal minimum and maximum of 0 puts the bar in Qt's busy mode, which shows movement
    // without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    m_loadingText = wrappedLabel("discoveryLoadingText", loading);
    loadingColumn->addWidget(m_loadingText);
    m_loadedText = wrappedLabel("discoveryLoadedText", loading);
    loadingColumn->addWidget(m_loadedText);
    loadingColumn->addWidget(reloadButton(loading), 0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    m_states->addWidget(loading);
    // Error.
    auto* error = new QWidget(m_states);
    auto* errorColumn = new QVBoxLayout(error);
    errorColumn->addStretch();
    m_errorLabel = wrappedLabel("discoveryErrorText", error);
    errorColumn->addWidget(m_errorLabel);
    errorColumn->addWidget(reloadButton(error), 0, Qt::AlignHCenter);
    errorColumn->addStretch();
    m_states->addWidget(error);
    // No catalogue at all: a calm invitation to add one.
    auto* empty = new QWidget(m_states);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    auto* emptyIcon = new QLabel(empty);
    emptyIcon->setPixmap(paintedIconPixmap(PaintedIcon::compass, 64, {}, devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    m_emptyText = wrappedLabel("discoveryEmptyText", empty);
    emptyColumn->addWidget(m_emptyText);
    m_emptyButton = new QPushButton(empty);
    m_emptyButton->setObjectName(QStringLiteral("discoveryOpenSources"));
    connect(m_emptyButton, &QPushButton::clicked, this, &DiscoveryPage::openSourcesPage);
    emptyColumn->addWidget(m_emptyButton, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();
    m_states->addWidget(empty);
    // The grid.
    auto* gridHolder = new QWidget(m_states);
    auto* gridMargin = new QVBoxLayout(gridHolder);
    gridMargin->setContentsMargins(kGap / 2, kGap / 2, 0, 0);
    m_grid = new QListView(gridHolder);
    gridMargin->addWidget(m_grid);
    m_grid->setObjectName(QStringLiteral("discoveryGrid"));
    m_grid->setViewMode(QListView::IconMode);
    // Icon mode lets items be dragged about by default; Static keeps the tiles in place.
    m_grid->setMovement(QListView::Static);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setUniformItemSizes(true);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The bar is always shown because columnCount and layoutGrid always subtract its width; one
    // that came and went would change the room for tiles as cards arrive.
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->setSpacing(kGap / 2);
    m_grid->setMouseTracking(true);
    m_covers = new CoverCache(this);
    m_model = new CardGridModel(this);
    m_delegate = new CardTileDelegate(*m_covers, m_grid);
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(m_delegate);
    // Covers arrive after their cards, so the model is told when one is ready and its tile can be
    // updated.
    connect(m_covers, &CoverCache::coverReady, m_model, &CardGridModel::pictureChanged);
    // The click reads the card's position in m_cards rather than the grid row, because under a tab
    // or search filter the two differ.
    connect(m_grid, &QListView::clicked, this, [this](const QModelIndex& index) {
        fireAndForget(openCard(index.data(CardGridModel::CardPositionRole).toInt()));
    });
    m_states->addWidget(gridHolder);
    column->addWidget(m_states, 1);

    buildGenderTabs();
    retranslate();
    showState();
    // The default source follows the interface language: a change of it loads the catalogue anew
    // (after the localization has switched).
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] {
        QTimer::singleShot(0, this, [this] {
            buildGenderTabs();
            retranslate();
            startRefresh();
        });
    });
    // A source added, edited, moved or removed in the settings shows here at once.
    connect(&m_prefs, &PreferenceValueStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(CatalogueSources::kPreferenceKey)) startRefresh();
    });
    // The first load waits for the event loop, so it begins after construction has finished; with
    // this as context, the timer is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, &DiscoveryPage::startRefresh);
}

DiscoveryPage::~DiscoveryPage() = default;

bool DiscoveryPage::listsEqual(const QStringList& a, const QStringList& b) { return a == b; }

// Returns early when the labels are unchanged, which keeps the user's selected tab. A real change
// of labels goes back to the first tab.
void DiscoveryPage::buildGenderTabs() {
    const QStringList labels = genderLabels();
    if (!m_genderLabels.isEmpty() && listsEqual(m_genderLabels, labels)) return;
    m_genderLabels = labels;
    // Removing and adding tabs moves the current index and would run refilter at several steps;
    // signals stay blocked and one explicit refilter follows at the end.
    const QSignalBlocker block(m_tabs);
    while (m_tabs->count() > 0) m_tabs->removeTab(0);
    for (const QString& label : labels) m_tabs->addTab(label);
    m_tabs->setCurrentIndex(0);
    refilter();
}

void DiscoveryPage::retranslate() {
    m_searchField->setPlaceholderText(pickText("搜索角色...", "Search role..."));
    for (QPushButton* b : m_reloadButtons) b->setText(pickText("重新加载", "Reload data"));
    m_emptyText->setText(pickText("还没有可用的角色卡目录。添加一个目录地址后，这里会显示它的角色卡片。",
                                  "No card catalogue yet. Add a catalogue address and its cards show here."));
    m_emptyButton->setText(pickText("添加目录地址", "Add catalogue address"));
    // The loading texts are composed in showState, so they take on the new language only by
    // running it again.
    showState();
}

// Changes only the texts; the reload that a new language also needs comes from the localeChanged
// connection.
void DiscoveryPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        buildGenderTabs();
        retranslate();
    }
    QWidget::changeEvent(event);
}

void DiscoveryPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutGrid();
}

void DiscoveryPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        startRefresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A row of n tiles has n - 1 gaps between them, so one gap is added before dividing by tile plus
// gap. With 900 pixels available, 916 / 216 gives 4 columns: they need 848, while five would need
// 1064.
int DiscoveryPage::columnCount() const {
    const int available = width() - 2 * kGap - m_grid->verticalScrollBar()->sizeHint().width();
    return std::max(kMinColumns, (available + kGap) / (kTileWidth + kGap));
}

void DiscoveryPage::layoutGrid() {
    // Columns of 3:4 tiles with equal gaps between and around them: two in a phone-sized window,
    // more as the window widens, so that a tile's name and intro stay in view.
    const int columns = columnCount();
    const int available = width() - 2 * kGap - m_grid->verticalScrollBar()->sizeHint().width() - (columns - 1) * kGap;
    // Shares the width left after the gaps. A 360 pixel window with a 14 pixel scroll bar has 314
    // available, which would fit one column but is raised to two: (314 - 16) / 2 = 149 wide and
    // 198 high. The floor of 80 keeps the size positive when the widget is very narrow.
    const int tileWidth = std::max(80, available / columns);
    m_delegate->setTileSize(QSize(tileWidth, tileWidth * 4 / 3));
    // The cell is one gap larger than the tile both ways and must change along with the delegate's
    // tile size, or tiles would overlap or drift apart.
    m_grid->setGridSize(QSize(tileWidth + kGap, tileWidth * 4 / 3 + kGap));
    m_grid->doItemsLayout();
}

void DiscoveryPage::setSearchOpen(bool open) {
    if (open == m_searchOpen) return;
    m_searchOpen = open;
    m_searchButton->setVisible(!open);
    auto* grow = new QPropertyAnimation(m_searchRow, "maximumHeight", m_searchRow);
    grow->setDuration(200);
    // Starting from the present height lets a toggle in the middle of an animation carry on from
    // where the row stands.
    grow->setStartValue(m_searchRow->height());
    grow->setEndValue(open ? m_searchRow->sizeHint().height() : 0);
    if (open) {
        m_searchRow->show();
        m_searchField->setFocus();
    } else {
        QPointer<QWidget> row(m_searchRow);
        // The row is hidden only once it has shrunk; hiding it at once would skip the animation.
        connect(grow, &QPropertyAnimation::finished, m_searchRow, [row] {
            if (row) row->hide();
        });
        // Clearing the field emits textChanged, which runs setSearchQuery with an empty query, so
        // closing the search also lifts its filter.
        m_searchField->clear();
    }
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void DiscoveryPage::setSearchQuery(const QString& query) {
    // Keeps the field in step when the query is set from code. setText calls back into this
    // method, and the comparison ends that after one round because the texts then match.
    if (m_searchField->text() != query) m_searchField->setText(query);
    m_query = query;
    refilter();
}

QList<int> DiscoveryPage::getFilteredCharacters(int tabIndex) const { return m_cards.filtered(tabIndex, m_query); }

// Must run after every change to m_cards, tab or query, since the model receives positions that
// are only right for the present collection. The index is raised to 0 because a tab bar without
// tabs reports -1.
void DiscoveryPage::refilter() {
    if (!m_model) return;
    m_model->setCards(&m_cards, getFilteredCharacters(std::max(0, m_tabs->currentIndex())));
}

// The order of the tests is the priority: loading hides everything else, then the missing
// catalogue, then an error, and the grid comes last. Cards merged during a refresh therefore show
// only as a count until it ends.
void DiscoveryPage::showState() {
    if (m_loading) {
        // The index counts from 0, so the second of three sources reads 2/3.
        m_loadingText->setText(pickText("正在加载数据 (", "Loading data (") + QString::number(m_currentIndex + 1) +
                               QLatin1Char('/') + QString::number(m_sourceCount) + QLatin1Char(')'));
        m_loadedText->setVisible(m_cards.size() > 0);
        m_loadedText->setText(pickText(QStringLiteral("已加载 %1 个角色"), QStringLiteral("Loaded %1 roles"))
                                  .arg(m_cards.size()));
        m_states->setCurrentIndex(LoadingState);
    } else if (m_noCatalogue) {
        m_states->setCurrentIndex(EmptyState);
    } else if (m_error) {
        m_errorLabel->setText(*m_error);
        m_states->setCurrentIndex(ErrorState);
    } else {
        m_states->setCurrentIndex(GridState);
    }
}

// Nothing waits for the task, so a second call may start while the first is still fetching; the
// generation number decides which one may finish.
void DiscoveryPage::startRefresh() { fireAndForget(fetchCharactersFromAllApis()); }

QCoro::Task<void> DiscoveryPage::fetchCharactersFromAllApis() {
    Json sources;
    try {
        sources = CatalogueSources::load(m_prefs);
    } catch (...) {
        // An unreadable source list changes nothing on screen; the error handler reports it.
        ErrorFunnel::report(std::current_exception());
        co_return;
    }
    // Taken after the list was read, so a failed read leaves a running refresh alone, and before
    // the early returns below, so even an empty list ends an older one.
    const quint64 generation = ++m_generation;
    m_sources = sources;
    m_sourceCount = int(sources.size());
    m_currentIndex = 0;
    m_loading = true;
    // Both flags are reset here because showState tests them before the grid; a leftover one would
    // cover the cards of a successful refresh.
    m_error.reset();
    m_noCatalogue = false;
    m_cards.clear();
    m_delegate->restartAppearance();
    refilter();
    if (sources.empty()) {
        m_loading = false;
        m_error = pickText("没有添加API地址", "No API URL added");
        showState();
        co_return;
    }
    if (!CatalogueSources::isStored(m_prefs) && jsonText(sources[0], "url").isEmpty()) {
        // No source stored and the build names no default catalogue.
        m_loading = false;
        m_noCatalogue = true;
        showState();
        co_return;
    }
    QList<QUrl> origins;
    for (const Json& source : sources) origins << QUrl(jsonText(source, "url"));
    m_covers->setTrustedOrigins(origins);
    QPointer<DiscoveryPage> self(this);
    for (int i = 0; i < m_sourceCount; ++i) {
        m_currentIndex = i;
        showState();
        const QString base = jsonText(sources[size_t(i)], "url");
        try {
            auto fetching = catalogue::fetchIndex(base, origins);
            std::vector<catalogue::CharacterCard> cards = co_await std::move(fetching);
            // The page may be gone after the wait, so self is tested before any member is touched.
            // If this run holds 4 and F5 has since made the counter 5, its cards are dropped
            // instead of being mixed into the newer collection.
            if (!self || generation != m_generation) co_return;
            m_cards.merge(std::move(cards));
            refilter();
        } catch (const std::exception& e) {
            if (!self || generation != m_generation) co_return;
            // A failed source is skipped; the others still show.
            logLine(QStringLiteral("Catalogue source %1 failed: %2").arg(i).arg(QString::fromUtf8(e.what())));
        }
    }
    m_loading = false;
    // Failure is judged by the total: with three sources and one failing, the grid still opens if
    // the others gave cards. Only an empty collection leads to the error page.
    if (m_cards.size() == 0) m_error = pickText("从所有API获取角色数据失败", "None of the catalogues could be read");
    showState();
}

// The position indexes the whole collection and is checked first, as a refresh may have emptied
// it. An invalid result means the detail page closed without a request; otherwise its text must
// parse to a JSON object before the handler gets it.
QCoro::Task<void> DiscoveryPage::openCard(int position) {
    if (position < 0 || position >= m_cards.size()) co_return;
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QList<QUrl> origins;
    for (const Json& source : m_sources) origins << QUrl(jsonText(source, "url"));
    auto* page = new CharacterDetailPage(m_cards.cards()[size_t(position)].toCardMap(), m_stores, origins);
    QPointer<DiscoveryPage> self(this);
    auto shown = nav->pushForResult(page);
    const QVariant result = co_await std::move(shown);
    if (!self || !result.isValid()) co_return;
    const std::optional<Json> request = parseJson(result.toString());
    if (request && request->is_object() && m_wiring.handleImport) m_wiring.handleImport(*request);
}

void DiscoveryPage::openSourcesPage() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) return;
    QPointer<DiscoveryPage> self(this);
    // The lambda captures nothing and takes its values as parameters, because those are copied
    // into the coroutine and outlive the lambda object, which is gone when this method returns
    // while the settings page is still open.
    auto run = [](AppNavigator* n, QPointer<DiscoveryPage> page) -> QCoro::Task<void> {
        auto push = n->pushNamedForResult(QLatin1String(routes::kDiscoverySettings));
        co_await std::move(push);
        // Reloads whether or not anything was edited. If a preference change has already started a
        // refresh, this one replaces it through the generation number.
        if (page) page->startRefresh();
    };
    fireAndForget(run(nav, self));
}

}  // namespace vorel
