/*
 * Draws the Settings tab and keeps it in step with the stores behind it. rebuild() makes the whole
 * content anew, while rebuildSwatches() and rebuildDeck() refill just their own holders.
 * Configurations come from the store through m_configs, whose "shown" rule hands the rows to
 * m_deck and redraws the cards. Edits travel the other way as rules, small functions on a list,
 * which applyDeckRule() runs on the shown rows and then on the stored list. Coroutines that touch
 * the page after a wait hold it by a weak pointer, since it may be closed meanwhile.
 */
#include "settings/ui/api_settings_page.h"

#include "core/ui/plain_text.h"
#include "roles/ui/roles_routes.h"
#include "settings/ui/settings_routes.h"
#include "settings/user_guide.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/locale_service.h"
#include "core/theme_service.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/color_picker_view.h"
#include "core/ui/creator_routes.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "core/ui/swipe_gesture.h"
#include "core/ui/window_manager_service.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "settings/ui/chat_config_dialog.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QConicalGradient>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

namespace vorel {

namespace {

constexpr int kCardHeight = 200;
// In the collapsed deck each card starts 10 pixels below the one before and covers the rest of it,
// so the last card is the one seen whole.
constexpr int kCollapsedStep = 10;
// 216 pixels: a full card and a gap of 16, so expanded cards do not overlap.
constexpr int kExpandedStep = kCardHeight + 16;

QLabel* sectionHeading(const QString& text, QWidget* parent, int points = 20) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSize(points);
    label->setFont(f);
    return label;
}

// A rounded row with a title and a chevron that runs `onTap` when clicked.
class Tile final : public QFrame {
public:
    // A trailing widget is reparented to the tile, which then owns it, and stands before the
    // chevron. Null leaves the place out.
    Tile(const QString& title, std::function<void()> onTap, QWidget* parent, QWidget* trailing = nullptr)
        : QFrame(parent), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("settingsTile"));
        setProperty("tileTitle", title);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(
            QStringLiteral("#settingsTile{border:1px solid rgba(255,255,255,0.12);border-radius:12px;"
                           "background:rgba(255,255,255,0.05);}"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->addWidget(plainLabel(title, this), 1);
        if (trailing) {
            trailing->setParent(this);
            row->addWidget(trailing);
        }
        row->addWidget(paintedIconLabel(PaintedIcon::chevronRight, 20, this));
    }

protected:
    // Runs the action on a left release inside the tile, so a press dragged off it is called off.
    // The action runs inside this handler, so it must not delete the tile directly; rebuild() uses
    // deleteLater() for that reason.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// The colour-wheel button: a rainbow sweep under a palette glyph.
class WheelButton final : public QPushButton {
public:
    explicit WheelButton(QWidget* parent) : QPushButton(parent) {
        setObjectName(QStringLiteral("themeColorWheel"));
        // The application's button padding would stretch the wheel into an oval.
        setStyleSheet(QStringLiteral("QPushButton{padding:0;min-height:0;min-width:0;border:none;}"));
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setToolTip(pickText("选择颜色", "Select Color"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QConicalGradient sweep(rect().center(), 0);
        // Seven stops lie at 0, 1/6, 2/6 and so on up to 1. Red stands at both ends, so the sweep
        // closes without a visible seam; another colour needs the loop's count and divisor changed
        // too.
        const QColor stops[] = {Qt::red, Qt::yellow, Qt::green, Qt::cyan, Qt::blue, Qt::magenta, Qt::red};
        for (int i = 0; i < 7; ++i) sweep.setColorAt(i / 6.0, stops[i]);
        p.setBrush(sweep);
        p.setPen(Qt::NoPen);
        // One pixel in from each side keeps the smoothed edge inside the 20 pixel button.
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        // The palette mark: a small white dot in the middle of the sweep.
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()).center(), 3, 3);
    }
};

// The deck's area: cards keep their own top and span the full width whenever the area resizes.
class DeckArea final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent*) override {
        // The cards are in no layout, so nothing else would widen them. "deckTop" marks the
        // children to place; their height stays as it is, and children without the property are
        // left alone.
        for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->property("deckTop").isValid())
                w->setGeometry(0, w->property("deckTop").toInt(), width(), w->height());
    }
};

// A configuration card; taps and the activation button go to the page.
class ConfigCard final : public QFrame {
public:
    ConfigCard(std::function<void()> onTap, QWidget* parent) : QFrame(parent), m_onTap(std::move(onTap)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

}  // namespace

QWidget* createSettingsTab(ApiConfigStore& apiConfigs, RoleStore& roles, PreferenceValueStore& preferences,
                           ApiSettingsPage::Wiring wiring, QWidget* parent) {
    return new ApiSettingsPage(apiConfigs, roles, preferences, std::move(wiring), parent);
}

ApiSettingsPage::ApiSettingsPage(ApiConfigStore& apiConfigs, RoleStore& roles, PreferenceValueStore& preferences,
                                 Wiring wiring, QWidget* parent)
    : QWidget(parent), m_apiConfigs(apiConfigs), m_roles(roles), m_wiring(std::move(wiring)),
      m_preferences(preferences), m_configs(this, listRules()), m_scroll(new QScrollArea(this)) {
    setObjectName(QStringLiteral("apiSettingsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll);
    // The page is drawn at once, before any configuration has been read; initStorageService(),
    // started at the end, draws it again with the stored list.
    rebuild();
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] { rebuild(); });
    connect(&ThemeColorStream::instance(), &ThemeColorStream::themeColorChanged, this, [this] { rebuild(); });
    // A colour chosen or the lab opened on another page shows here while this page is open.
    connect(&m_preferences, &PreferenceValueStore::valueChanged, this, [this](const QString& key) {
        // The Lab switch adds or removes a tile, which takes a full rebuild. A colour touches the
        // swatch row alone, so the rest of the page is left standing.
        if (key == PreferenceValueStore::labEnabledKey())
            rebuild();
        else if (key == PreferenceValueStore::themeColorKey() || key == PreferenceValueStore::historyColorsKey())
            rebuildSwatches();
    });
    // A configuration written anywhere (this page, an editor opened from a chat, a restore, a cloud
    // download) shows in the deck as it is stored.
    connect(&m_apiConfigs, &ApiConfigStore::apiConfigChanged, this,
            [this](const QString& id, StoreChanges kinds) { m_configs.note(id, kinds); });
    // The active-mask chip shows the masks as stored.
    connect(&m_roles, &RoleStore::maskChanged, this, [this] {
        // Several notices in one turn of the event loop end in a single rebuild. The flag is
        // cleared before rebuilding, so a change that arrives during it queues another. The zero
        // timer also lets the click on the chip's remove button finish first.
        if (m_rebuildQueued) return;
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildQueued = false;
            rebuild();
        });
    });
    fireAndForget(initStorageService());
}

// Tells the follower how to identify, read, order and show configurations. The functions capture
// the page, so they may run only while it exists.
ListFollower<Json>::Rules ApiSettingsPage::listRules() {
    ListFollower<Json>::Rules rules;
    rules.keyOf = [](const Json& config) { return jsonString(config, "id"); };
    rules.readAll = [this] { return rowsWhenRead(m_apiConfigs.getApiConfigs()); };
    rules.read = [this](std::vector<QString> ids) { return readConfigsById(m_apiConfigs, std::move(ids)); };
    // A configuration whose flag changed elsewhere sorts in as a reload would put it.
    rules.before = [](const Json& a, const Json& b) {
        // Puts inactive configurations before active ones and calls two of the same kind equal.
        // The active one therefore comes last, which is the card drawn on top of the collapsed
        // deck.
        return !ApiConfigDeck::isActive(a) && ApiConfigDeck::isActive(b);
    };
    // The ids of the changed rows are ignored: the deck takes the full list and is redrawn as a
    // whole.
    rules.shown = [this](const std::vector<QString>&) {
        m_deck.showConfigs(Json(m_configs.rows()));
        rebuildDeck();
    };
    return rules;
}

// Reads the whole list and picks the asked ids out of it. It works from its parameters and no
// member, so a page closed during the read does no harm here; the store has to outlive the read.
QCoro::Task<ListFollower<Json>::Stored> ApiSettingsPage::readConfigsById(ApiConfigStore& store,
                                                                         std::vector<QString> ids) {
    auto reading = store.getApiConfigs();
    const Json configs = co_await std::move(reading);
    co_return recordsById(configs, ids);
}

ApiSettingsPage::~ApiSettingsPage() = default;

QCoro::Task<void> ApiSettingsPage::initStorageService() {
    QPointer<ApiSettingsPage> self(this);
    // Set before the wait, so that adding, editing and refreshing already work while the first
    // load is running.
    m_initialized = true;
    auto loading = m_configs.loadAll();
    co_await std::move(loading);
    if (!self) co_return;
    // Read ahead of rebuild(), which sets the check box from this member.
    m_alwaysOnTop = WindowManagerService::isAlwaysOnTop(m_preferences);
    rebuild();
}

QCoro::Task<void> ApiSettingsPage::refreshApiConfigs() {
    // Before the first load has been started there is nothing to refresh. Nothing of the page is
    // used after the wait, which is why no weak pointer is held here.
    if (!m_initialized) co_return;
    auto loading = m_configs.loadAll();
    co_await std::move(loading);
}

// The rule runs on two lists that may differ, so it has to find its configuration by id rather
// than by a place on the screen, and must give a sensible result on either.
void ApiSettingsPage::applyDeckRule(const ApiConfigStore::ListEdit& rule) {
    // The deck shows the change at once; the store applies the same rule to the list as it holds
    // it, so a configuration written elsewhere meanwhile is kept, and its notice finds the deck as
    // stored.
    m_configs.adjust([&rule](std::vector<Json>& rows) {
        // The rule works on a copy. When it answers false the rows stay as they were, even if it
        // had already altered that copy.
        Json list(rows);
        if (rule(list)) rows = rowsOf(list);
    });
    fireAndForget(storeRule(rule));
}

// The rule is taken by value, because the write goes on after applyDeckRule() and the caller's
// function object are gone.
QCoro::Task<void> ApiSettingsPage::storeRule(ApiConfigStore::ListEdit rule) {
    QPointer<ApiSettingsPage> self(this);
    // The store outlives the page.
    ApiConfigStore& store = m_apiConfigs;
    // A QCoro task starts running when it is called, so the write is counted before
    // applyDeckRule() returns and settleWrites() cannot miss it.
    ++m_writes;
    auto writing = store.editApiConfigs(std::move(rule));
    const bool ok = co_await std::move(writing);
    if (!ok) logLine(QStringLiteral("保存API配置失败"));
    // The counter belongs to the page and is lowered only while the page still exists; the write
    // itself needs just the store.
    if (self) --m_writes;
}

// Looks every 5 milliseconds whether the counted writes have ended, and stops as well when the
// page is gone. With no write under way it returns at once.
QCoro::Task<void> ApiSettingsPage::settleWrites() {
    QPointer<ApiSettingsPage> self(this);
    while (self && m_writes > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

// ---- Deck actions ----

void ApiSettingsPage::tapCard(int position) {
    // Positions count the cards as drawn, not the rows of the list. A tap on another card
    // remembers it and opens the deck; a second tap on the same one folds or unfolds it. From a
    // remembered 0, tapping 2 expands the deck, and tapping 2 again collapses it.
    if (position == m_rememberedPosition) {
        m_expanded = !m_expanded;
        // Brings the active card to the end, and so to the top of the collapsed pile. The stable
        // sort keeps the order of the others, and only the shown rows are sorted: nothing is
        // written to the store.
        m_configs.adjust([](std::vector<Json>& rows) {
            std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
                return !ApiConfigDeck::isActive(a) && ApiConfigDeck::isActive(b);
            });
        });
    } else {
        m_rememberedPosition = position;
        m_expanded = true;
    }
    // The other branch changes just the remembered position and the flag, so the deck has to be
    // redrawn here.
    rebuildDeck();
}

void ApiSettingsPage::activateConfig(int index) {
    // Callers pass what indexOfId() found, which is negative for a configuration that has gone
    // meanwhile; such a tap does nothing.
    if (index < 0 || index >= m_deck.size()) return;
    // The place in the deck is turned into an id, because the stored list may hold its entries in
    // another order.
    const QString id = jsonString(m_deck.configs()[size_t(index)], "id");
    applyDeckRule([id](Json& configs) {
        ApiConfigDeck::activateIn(configs, id);
        return true;
    });
}

QCoro::Task<void> ApiSettingsPage::deleteConfig(int index) {
    // Asked before the dialog opens, so that nobody types the confirmation word for a deletion
    // that will be refused.
    if (m_deck.size() <= 1) {
        ToastUtils::showWarning(pickText("至少需要保留一个API配置，无法删除",
                                         "At least one API configuration must be kept: it cannot be deleted"));
        co_return;
    }
    if (index < 0 || index >= m_deck.size()) co_return;
    QPointer<ApiSettingsPage> self(this);
    // Copied before the wait: once the dialog has closed, the index may stand for another
    // configuration or for none.
    const QString id = jsonString(m_deck.configs()[size_t(index)], "id");
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm Delete");
    texts.subject = pickText("API配置：", "API configuration: ") + jsonString(m_deck.configs()[size_t(index)], "name");
    texts.message = pickText("请输入\"delete\"以确认删除：", "Please enter \"delete\" to confirm deletion:");
    texts.hint = pickText("请输入delete", "Please enter delete");
    texts.confirmLabel = pickText("删除", "Delete");
    auto ask = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(ask);
    if (!self || !confirmed) co_return;
    // The list may have changed while the dialog was open: the rule runs on the list as it is now.
    if (m_deck.size() <= 1) {
        ToastUtils::showWarning(pickText("至少需要保留一个API配置，无法删除",
                                         "At least one API configuration must be kept: it cannot be deleted"));
        co_return;
    }
    // Only an actual removal answers true. If the id has already gone from a list, the rule
    // answers false and that list counts as unchanged.
    applyDeckRule(
        [id](Json& configs) { return ApiConfigDeck::removeFrom(configs, id) == ApiConfigDeck::RemoveResult::Removed; });
}

QCoro::Task<void> ApiSettingsPage::handleAddConfig() {
    if (!m_initialized || !m_wiring.editorOpener) co_return;
    QPointer<ApiSettingsPage> self(this);
    // An empty configuration asks the editor for a new one. The duplicate callback may come while
    // the editor is still open, apart from the saved result, and holds the page weakly because the
    // editor may outlast it.
    auto open = m_wiring.editorOpener(this, std::nullopt, [self](Json dup) {
        if (self) self->handleDuplicate(std::move(dup));
    });
    auto saved = co_await std::move(open);
    if (!self) co_return;
    finishEditor(std::move(saved), true);
}

void ApiSettingsPage::finishEditor(std::optional<Json> saved, bool added) {
    // The editor was closed without saving, so neither the deck nor the store is touched.
    if (!saved) return;
    // The configuration is moved into the rule once but must not be moved out of it: the rule runs
    // on the shown rows and again on the stored list, and both runs need it whole.
    applyDeckRule([config = std::move(*saved), added](Json& configs) {
        if (added)
            ApiConfigDeck::addTo(configs, config);
        else
            ApiConfigDeck::saveEditedIn(configs, config);
        return true;
    });
}

QCoro::Task<void> ApiSettingsPage::handleEditConfig(int index) {
    // The index is checked here because callers look it up late: a swipe or a queued call may pass
    // a negative one for a configuration that has been deleted.
    if (!m_initialized || !m_wiring.editorOpener || index < 0 || index >= m_deck.size()) co_return;
    QPointer<ApiSettingsPage> self(this);
    auto open = m_wiring.editorOpener(this, m_deck.configs()[size_t(index)], [self](Json dup) {
        if (self) self->handleDuplicate(std::move(dup));
    });
    auto saved = co_await std::move(open);
    if (!self) co_return;
    finishEditor(std::move(saved), false);
}

void ApiSettingsPage::handleDuplicate(Json duplicate) {
    QPointer<ApiSettingsPage> self(this);
    // This lambda captures nothing and gets the page and the record as parameters. Parameters live
    // in the coroutine's frame, while captures would live in the lambda object, which is gone when
    // handleDuplicate() returns and the coroutine is still waiting.
    auto run = [](QPointer<ApiSettingsPage> page, Json dup) -> QCoro::Task<void> {
        // The editor stored the duplicate; the deck shows it once it is read.
        auto reload = page->refreshApiConfigs();
        co_await std::move(reload);
        if (!page) co_return;
        const QString id = jsonString(dup, "id");
        // When the read did not bring the duplicate, it is put in through the same rule as an
        // edited configuration, so that the lookup below has something to find.
        if (page->m_deck.indexOfId(id) < 0) page->finishEditor(std::move(dup), false);
        // Open the editor on the duplicate once the current frame is drawn.
        QTimer::singleShot(0, page, [page, id] {
            // The index is looked up when the timer fires, since the list may have changed order
            // in between. If the id is gone, handleEditConfig() ignores the negative index.
            if (page) fireAndForget(page->handleEditConfig(page->m_deck.indexOfId(id)));
        });
    };
    fireAndForget(run(self, std::move(duplicate)));
}

void ApiSettingsPage::setSearchMode(bool on) {
    m_searchMode = on;
    // Leaving the search drops its text; kept, it would go on filtering the deck with no field on
    // screen to show why.
    if (!on) m_searchText.clear();
    rebuild();
    // The focus comes after rebuild(), which has just made a new field; the one before it went
    // with the old content.
    if (on && m_searchField) m_searchField->setFocus();
}

void ApiSettingsPage::setSearchText(const QString& text) {
    m_searchText = text;
    // Redraws the deck alone. A full rebuild would replace the field on every key typed and take
    // the cursor from it.
    rebuildDeck();
}

// ---- Theme colour ----

QCoro::Task<void> ApiSettingsPage::pickThemeColor(QColor color) {
    // Stored before the notice goes out, because the swatches drawn in answer to it mark the
    // stored colour as chosen.
    m_preferences.saveThemeColor(color);
    ThemeService::notifyThemeColorChanged(color);
    co_return;
}

// Does what pickThemeColor() does and also adds the colour to the history, where it gets a swatch
// of its own after the presets.
QCoro::Task<void> ApiSettingsPage::applyCustomThemeColor(QColor color) {
    m_preferences.saveThemeColor(color);
    m_preferences.addHistoryColor(color);
    ThemeService::notifyThemeColorChanged(color);
    co_return;
}

QCoro::Task<void> ApiSettingsPage::openThemeColorDialog() {
    QPointer<ApiSettingsPage> self(this);
    const QColor start = m_preferences.getThemeColor();
    AppNavigator* navigator = AppNavigator::of(this);
    auto dialog = std::make_unique<QDialog>(navigator ? navigator->window() : window());
    dialog->setObjectName(QStringLiteral("themeColorDialog"));
    dialog->setWindowTitle(pickText("选择颜色", "Select Color"));
    auto* column = new QVBoxLayout(dialog.get());
    column->addWidget(sectionHeading(pickText("选择颜色", "Select Color"), dialog.get(), 16));
    ColorPickerView::Options options;
    options.showAlpha = false;
    options.showLabels = true;
    auto* view = new ColorPickerView(options, dialog.get());
    view->setColor(start);
    column->addWidget(view);
    // Starts as the stored colour, so confirming without touching the picker applies that one. It
    // lives in the coroutine's frame across the wait, which lets the picker's handler write to it
    // by reference.
    QColor picked = start;
    connect(view, &ColorPickerView::colorPicked, dialog.get(), [&picked](const QColor& c) { picked = c; });
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog.get());
    cancel->setObjectName(QStringLiteral("themeColorCancel"));
    auto* confirm = new QPushButton(pickText("确定", "Confirm"), dialog.get());
    confirm->setObjectName(QStringLiteral("themeColorConfirm"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    auto shown = DialogRunner::run(dialog.get());
    const int result = co_await std::move(shown);
    // Cancelling the dialog leaves theme and history alone, as picks were kept in the local
    // variable until now.
    if (!self || result != QDialog::Accepted) co_return;
    auto apply = applyCustomThemeColor(picked);
    co_await std::move(apply);
}

// ---- View ----

void ApiSettingsPage::rebuild() {
    // Read while the old content is still in place and given back at the end, so that a rebuild
    // does not throw the reader to the top of the page.
    const int scrollPos = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("apiSettingsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Language.
    column->addWidget(sectionHeading(pickText("语言设置", "Language Settings"), content));
    auto* language = new QComboBox(content);
    language->setObjectName(QStringLiteral("languageDropdown"));
    language->addItem(pickText("跟随系统", "Follow System"), QStringLiteral("system"));
    language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    language->addItem(QStringLiteral("简体中文"), QStringLiteral("zh"));
    const QString selected = m_preferences.getSelectedLocale();
    // findData() answers -1 for a stored value that is not in the list, and the maximum turns that
    // into 0, the entry for the system's language. The handler listens to activated, which reports
    // the user's choices and not this call.
    language->setCurrentIndex(std::max(0, language->findData(selected)));
    // The language service follows the stored choice, and this page is rebuilt when it changes.
    connect(language, &QComboBox::activated, this,
            [this, language](int i) { m_preferences.setSelectedLocale(language->itemData(i).toString()); });
    column->addWidget(language);

    // Theme colour.
    column->addWidget(sectionHeading(pickText("主色设置", "Theme Settings"), content));
    m_swatchHolder = new QWidget(content);
    m_swatchHolder->setObjectName(QStringLiteral("themeSwatches"));
    // A fixed height keeps the sections below from jumping while rebuildSwatches() empties and
    // refills the row.
    m_swatchHolder->setFixedHeight(30);
    new QHBoxLayout(m_swatchHolder);
    m_swatchHolder->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_swatchHolder);
    rebuildSwatches();

    // API configurations.
    auto* apiHead = new QHBoxLayout();
    apiHead->addWidget(sectionHeading(pickText("API设置", "API Settings"), content), 1);
    if (!m_searchMode) {
        auto* search = new QToolButton(content);
        search->setObjectName(QStringLiteral("apiSearchButton"));
        search->setText(pickText("搜索", "Search"));
        search->setToolTip(pickText("搜索", "Search"));
        connect(search, &QToolButton::clicked, this, [this] { setSearchMode(true); });
        apiHead->addWidget(search);
    }
    auto* add = new QToolButton(content);
    add->setObjectName(QStringLiteral("apiAddButton"));
    setPaintedIcon(add, PaintedIcon::plus);
    add->setToolTip(pickText("添加", "Add"));
    connect(add, &QToolButton::clicked, this, [this] { fireAndForget(handleAddConfig()); });
    apiHead->addWidget(add);
    column->addLayout(apiHead);
    // The old field goes with the old content, so the pointer is cleared first and set again only
    // in search mode.
    m_searchField = nullptr;
    if (m_searchMode) {
        auto* searchRow = new QHBoxLayout();
        // The field gets its text before the handler is connected, so a rebuild during a search
        // keeps the typed words without setting off another filter run.
        m_searchField = new QLineEdit(m_searchText, content);
        m_searchField->setObjectName(QStringLiteral("apiSearchField"));
        m_searchField->setPlaceholderText(pickText("搜索API配置...", "Search API configurations..."));
        auto* searchIcon = paintedIconLabel(PaintedIcon::search, 20, content);
        searchRow->addWidget(searchIcon);
        connect(m_searchField, &QLineEdit::textChanged, this, &ApiSettingsPage::setSearchText);
        auto* close = new QToolButton(content);
        close->setObjectName(QStringLiteral("apiSearchClose"));
        setPaintedIcon(close, PaintedIcon::close);
        connect(close, &QToolButton::clicked, this, [this] { setSearchMode(false); });
        searchRow->addWidget(m_searchField, 1);
        searchRow->addWidget(close);
        column->addLayout(searchRow);
    }
    m_deckHolder = new DeckArea(content);
    m_deckHolder->setObjectName(QStringLiteral("apiConfigDeck"));
    column->addWidget(m_deckHolder);
    // Fills the holder made just above; the deck is drawn from rows already in m_deck and reads
    // nothing from the store.
    rebuildDeck();

    // Window.
    column->addWidget(sectionHeading(pickText("窗口设置", "Window Settings"), content));
    auto* onTop = new QCheckBox(pickText("窗口置顶", "Always on Top"), content);
    onTop->setObjectName(QStringLiteral("alwaysOnTopSwitch"));
    // Set ahead of the connection: toggled also fires for changes made by code, and drawing the
    // page would otherwise flip the window's state.
    onTop->setChecked(m_alwaysOnTop);
    connect(onTop, &QCheckBox::toggled, this, [this](bool on) {
        WindowManagerService::toggleAlwaysOnTop(m_preferences);
        m_alwaysOnTop = on;
    });
    column->addWidget(onTop);

    // Other settings.
    column->addWidget(sectionHeading(pickText("其他设置", "Other Settings"), content));
    column->addWidget(buildTiles(content));
    column->addStretch();

    // The old content may be running the click that asked for this rebuild: delete it later.
    if (QWidget* old = m_scroll->takeWidget()) old->deleteLater();
    // takeWidget() has already released the old content; had it still been in place, setWidget()
    // would delete it on the spot.
    m_scroll->setWidget(content);
    if (m_scroll->verticalScrollBar()) m_scroll->verticalScrollBar()->setValue(scrollPos);
}

void ApiSettingsPage::rebuildSwatches() {
    if (!m_swatchHolder) return;
    auto* row = static_cast<QHBoxLayout*>(m_swatchHolder->layout());
    // The clicked swatch is among these: it goes once its click has been handled.
    clearLayout(row);
    row->setSpacing(8);
    QList<QColor> colors;
    // The presets come first and the user's own colours after them, in the order the store gives.
    for (quint32 argb : ThemeService::presetColors) colors << QColor::fromRgba(argb);
    colors << m_preferences.getHistoryColors();
    // The stored choice: the theme itself may be applied only after this page hears of it.
    const QColor current = m_preferences.getThemeColor();
    for (const QColor& c : colors) {
        auto* swatch = new QPushButton(m_swatchHolder);
        swatch->setObjectName(QStringLiteral("themeSwatch"));
        swatch->setProperty("swatchColor", c.rgba());
        swatch->setFixedSize(20, 20);
        swatch->setCursor(Qt::PointingHandCursor);
        // Compares all four channels, alpha included. A colour that is both a preset and in the
        // history gets the ring on both swatches.
        const bool chosen = c.rgba() == current.rgba();
        swatch->setStyleSheet(
            QStringLiteral(
                "QPushButton{background:%1;border-radius:10px;border:%2;padding:0;min-height:0;min-width:0;}")
                .arg(c.name(QColor::HexRgb), chosen ? QStringLiteral("2px solid white") : QStringLiteral("none")));
        connect(swatch, &QPushButton::clicked, this, [this, c] { fireAndForget(pickThemeColor(c)); });
        row->addWidget(swatch);
    }
    auto* wheel = new WheelButton(m_swatchHolder);
    connect(wheel, &QPushButton::clicked, this, [this] { fireAndForget(openThemeColorDialog()); });
    row->addWidget(wheel);
    row->addStretch();
}

void ApiSettingsPage::rebuildDeck() {
    if (!m_deckHolder) return;
    // deleteLater() is used because a card may be handling the very click that led here. It also
    // leaves the list of children unchanged while the loop walks through it.
    for (QObject* child : m_deckHolder->children())
        if (child->isWidgetType()) child->deleteLater();
    // The old cards remain children until the event loop deletes them, so they are hidden at once
    // and do not show among the new ones.
    for (QWidget* w : m_deckHolder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) w->hide();
    // Holds indices into the deck's list. Below, p is the place on the screen and shown[p] the
    // place in the list; during a search the two differ.
    const std::vector<int> shown = m_deck.filteredIndices(m_searchText);
    if (shown.empty()) {
        m_deckHolder->setFixedHeight(kCardHeight);
        auto* empty = new QLabel(pickText("没有匹配的API配置", "No matching API configurations"), m_deckHolder);
        empty->setObjectName(QStringLiteral("apiDeckEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("deckTop", 0);
        // The holder may have no real width before its first layout, so the notice starts at 200
        // pixels or more. "deckTop" lets the holder's resize handler set the true width later.
        empty->setGeometry(0, 0, std::max(200, m_deckHolder->width()), kCardHeight);
        empty->show();
        return;
    }
    const int count = int(shown.size());
    // Three cards take 3 * 216 = 648 pixels expanded, and 3 * 10 + 200 = 230 collapsed.
    m_deckHolder->setFixedHeight(m_expanded ? count * kExpandedStep : count * kCollapsedStep + kCardHeight);
    for (int p = 0; p < count; ++p) {
        QWidget* card = buildCard(shown[size_t(p)], p, m_deckHolder);
        // Three cards start at 0, 216 and 432 expanded, or at 0, 10 and 20 collapsed.
        const int top = p * (m_expanded ? kExpandedStep : kCollapsedStep);
        card->setProperty("deckTop", top);
        card->setGeometry(0, top, std::max(200, m_deckHolder->width()), kCardHeight);
        card->show();
        // Raising each card in turn stacks later ones over earlier ones, which the collapsed deck
        // relies on.
        card->raise();
    }
}

QWidget* ApiSettingsPage::buildCard(int listIndex, int position, QWidget* parent) {
    // The reference is good only while the card is being built, as the deck's list may be replaced
    // afterwards. The handlers therefore capture the id and the numbers by value.
    const Json& config = m_deck.configs()[size_t(listIndex)];
    const QString id = jsonString(config, "id");
    auto* card = new ConfigCard([this, position] { tapCard(position); }, parent);
    card->setObjectName(QStringLiteral("apiConfigCard"));
    card->setProperty("configId", id);
    card->setProperty("listIndex", listIndex);
    card->setStyleSheet(
        QStringLiteral("#apiConfigCard{background:#1f1f24;border:1px solid rgba(255,255,255,0.12);"
                       "border-radius:16px;} #apiConfigCard QLabel{color:#e8e8ec;}"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    auto* top = new QHBoxLayout();
    auto* name = plainLabel(jsonString(config, "name"), card);
    name->setObjectName(QStringLiteral("apiConfigName"));
    QFont nf = name->font();
    nf.setBold(true);
    nf.setPointSize(18);
    name->setFont(nf);
    // Lets the label become narrower than its text, so that a long name cannot force the card
    // wider than the deck.
    name->setMinimumWidth(1);
    name->setWordWrap(true);  // a long name takes a second line instead of being cut
    top->addWidget(name, 1);
    const bool active = ApiConfigDeck::isActive(config);
    auto* activate = new QToolButton(card);
    activate->setObjectName(QStringLiteral("apiConfigActivate"));
    setPaintedIcon(activate, active ? PaintedIcon::radioOn : PaintedIcon::radioOff, 24,
                   active ? AppTheme::seed() : QColor());
    activate->setToolTip(pickText("设为当前", "Set as active"));
    connect(activate, &QToolButton::clicked, this, [this, id, listIndex] {
        // The card may be older than the present order, so the id is looked up at the click. A
        // configuration without an id can only be found by the index it was drawn with.
        const int now = id.isEmpty() ? listIndex : m_deck.indexOfId(id);
        activateConfig(now);
    });
    top->addWidget(activate);
    column->addLayout(top);
    auto line = [&](PaintedIcon icon, const QString& text, const char* objectName) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(paintedIconLabel(icon, 16, card));
        auto* label = plainLabel(text, card);
        label->setObjectName(QString::fromLatin1(objectName));
        label->setMinimumWidth(1);
        row->addWidget(label, 1);
        column->addLayout(row);
    };
    line(PaintedIcon::key, ApiConfigDeck::maskedKey(jsonString(config, "apiKey")), "apiConfigKey");
    line(PaintedIcon::link, jsonString(config, "apiBaseUrl"), "apiConfigUrl");
    line(PaintedIcon::chatBubble, jsonString(config, "chatModel"), "apiConfigModel");
    // The embedding model is optional and has a row only when it is set; the three rows above are
    // drawn even when their value is empty.
    if (!jsonString(config, "embeddingModel").isEmpty())
        line(PaintedIcon::puzzle, jsonString(config, "embeddingModel"), "apiConfigEmbedding");
    column->addStretch();

    // Drag right: delete; drag left: edit (both also in the card's context menu).
    auto findIndex = [this, id, listIndex] { return id.isEmpty() ? listIndex : m_deck.indexOfId(id); };
    // Both actions look the index up when the swipe ends. For a configuration deleted meanwhile it
    // is negative, and deleteConfig() and handleEditConfig() then open nothing.
    new SwipeGesture(
        card, {SwipeGesture::Action{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                    [this, findIndex](QPoint) { fireAndForget(deleteConfig(findIndex())); }},
               SwipeGesture::Action{SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                                    [this, findIndex](QPoint) { fireAndForget(handleEditConfig(findIndex())); }}});
    return card;
}

// Gives null when no mask is active, which the tile takes as having no trailing widget. The chip
// is made without a parent, so the caller has to hand it to one.
QWidget* ApiSettingsPage::buildActiveMaskChip() {
    Json masks;
    try {
        masks = m_roles.getMaskConfigs();
    } catch (const std::exception& e) {
        // An unreadable mask list shows no chip; the mask page says why.
        logLine(QStringLiteral("读取面具失败: ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
    QString name;
    // Anything other than an array counts as having no masks. The active flag is stored as text,
    // not as a boolean, and the first mask marked "true" is taken.
    if (masks.is_array())
        for (const auto& mask : masks)
            if (jsonString(mask, "isActive") == QLatin1String("true")) {
                name = jsonString(mask, "name");
                break;
            }
    // An active mask without a name gives no chip either, as there would be nothing to write on
    // it.
    if (name.isEmpty()) return nullptr;
    auto* chip = new QFrame();
    chip->setObjectName(QStringLiteral("activeMaskChip"));
    chip->setStyleSheet(QStringLiteral("#activeMaskChip{border:1px solid rgba(255,255,255,0.2);border-radius:10px;}"));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 2, 4, 2);
    auto* label = plainLabel(name, chip);
    QFont f = label->font();
    f.setPointSize(12);
    label->setFont(f);
    row->addWidget(label);
    auto* remove = new QToolButton(chip);
    remove->setObjectName(QStringLiteral("activeMaskRemove"));
    setPaintedIcon(remove, PaintedIcon::close);
    remove->setToolTip(pickText("取消面具", "Remove mask"));
    connect(remove, &QToolButton::clicked, this, [this, name] {
        // The chip follows the mask store: the page is drawn again once the mask is stored.
        m_roles.editMaskConfigs([&name](Json& masks) {
            for (auto& mask : masks)
                if (jsonString(mask, "name") == name) {
                    // Written as text, to match the comparison that looks for the active mask.
                    mask["isActive"] = "false";
                    return true;
                }
            return false;
        });
    });
    row->addWidget(remove);
    return chip;
}

QWidget* ApiSettingsPage::buildUserGuideTile(QWidget* parent) {
    // A build without a guide address says so on the tile instead of leading nowhere.
    const bool hasGuide = !UserGuide::address().isEmpty();
    QLabel* missing = nullptr;
    // The label starts without a parent; the tile takes it over as its trailing widget. With a
    // guide it stays null and the tile shows just its title.
    if (!hasGuide) {
        missing = new QLabel(pickText("此版本未提供", "Not available in this build"));
        missing->setObjectName(QStringLiteral("userGuideMissing"));
        missing->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
    }
    return new Tile(
        pickText("使用帮助", "User Guide"),
        [this, hasGuide] {
            if (!hasGuide) {
                ToastUtils::showInfo(
                    pickText("此版本没有设置使用帮助的网址", "This build has no address for the user guide"));
                return;
            }
            fireAndForget(openUserGuide());
        },
        parent, missing);
}

QCoro::Task<void> ApiSettingsPage::openUserGuide() {
    // The shipped guide is read inside the application where no browser opens it.
    const QString inApp = QLatin1String(routes::kUserGuide);
    const QPointer<AppNavigator> nav = AppNavigator::of(this);
    // Reading in the application takes three things: a guide that is a local file, a navigator and
    // a registered route for it.
    const bool readHere = UserGuide::address().isLocalFile() && nav && nav->hasRoute(inApp);
    // With a page to fall back on, a failed opening is left to this method; without one,
    // UserGuide::open() is asked to tell the user itself.
    auto opening = UserGuide::open(readHere ? UserGuide::WhenNotOpened::leaveToCaller : UserGuide::WhenNotOpened::tell);
    const bool opened = co_await std::move(opening);
    // The navigator is tested again because it may have gone while the guide was being opened.
    if (!opened && readHere && nav) nav->pushNamed(inApp);
}

QWidget* ApiSettingsPage::buildTiles(QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("settingsTiles"));
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    // A tile shows only when the world has a route to its page (without the world's routes: when
    // the navigator the page is on has one).
    const AppRoutes* routes = m_wiring.routes;
    const QPointer<AppNavigator> navigator = AppNavigator::of(this);
    // The world's route table decides when there is one, and the navigator is asked only without
    // it. The lambda holds copies, the navigator weakly.
    auto isRegistered = [routes, navigator](const char* route) {
        if (routes) return routes->contains(QString::fromLatin1(route));
        return navigator && navigator->hasRoute(QString::fromLatin1(route));
    };
    // Answers whether a tile was made. On false the trailing widget has not been taken over, so a
    // caller that passes one has to check the route beforehand.
    auto addRouteTile = [&](QVBoxLayout* into, QWidget* owner, const char* zh, const char* en, const char* route,
                            QWidget* trailing = nullptr) {
        if (!isRegistered(route)) return false;
        const QString name = QString::fromLatin1(route);
        into->addWidget(new Tile(
            pickText(zh, en),
            [this, name] {
                if (auto* nav = AppNavigator::of(this)) {
                    QPointer<ApiSettingsPage> self(this);
                    // As in handleDuplicate(), the coroutine lambda captures nothing and gets its
                    // state as parameters, which survive the wait for the pushed page.
                    auto run = [](AppNavigator* n, QString r, QPointer<ApiSettingsPage> page) -> QCoro::Task<void> {
                        auto push = n->pushNamedForResult(r);
                        co_await std::move(push);
                        // The page just left may have changed something shown here, so the view is
                        // drawn anew on return.
                        if (page) page->rebuild();
                    };
                    fireAndForget(run(nav, name, self));
                }
            },
            owner, trailing));
        return true;
    };

    addRouteTile(column, holder, "云服务", "Cloud Service", routes::kCloudService);
    column->addWidget(new Tile(
        pickText("聊天设置", "Chat Settings"),
        [this] {
            QPointer<ApiSettingsPage> self(this);
            // The preferences and the page size handler are passed on their own, so the coroutine
            // does not need the settings page to reach them after the dialog has opened.
            auto run = [](QPointer<ApiSettingsPage> page, PreferenceValueStore* preferences,
                          std::function<void(qint64)> pageSizeChanged) -> QCoro::Task<void> {
                auto open = ChatConfigDialog::openFromStore(page, *preferences, std::move(pageSizeChanged));
                co_await std::move(open);
                if (page) page->rebuild();
            };
            fireAndForget(run(self, &m_preferences, m_wiring.pageSizeChanged));
        },
        holder));
    // The route is checked before the call because the chip is built as an argument; without a
    // tile to take it, it would have no owner.
    if (isRegistered(routes::kMaskList))
        addRouteTile(column, holder, "面具列表", "Mask List", routes::kMaskList, buildActiveMaskChip());
    addRouteTile(column, holder, "备份与恢复", "Backup & Restore", routes::kBackup);
    // Drawn only while the Lab is on. The constructor's handler for the stored switch rebuilds the
    // page, so the tile comes and goes without reopening it.
    if (m_preferences.isLabEnabled()) addRouteTile(column, holder, "VOrel实验室", "VOrel Lab", routes::kLab);
    addRouteTile(column, holder, "缓存设置", "Cache Settings", routes::kCacheSettings);

    // Advanced section: shown only when one of its pages exists.
    auto* advanced = new QFrame(holder);
    advanced->setObjectName(QStringLiteral("advancedSettings"));
    auto* advColumn = new QVBoxLayout(advanced);
    advColumn->setContentsMargins(0, 0, 0, 0);
    auto* advTitle = new Tile(
        pickText("进阶设置", "Advanced Settings"),
        [this] {
            // Kept in a member, since the rebuild below throws away the widgets that show whether
            // the section is open.
            m_advancedExpanded = !m_advancedExpanded;
            rebuild();
        },
        advanced);
    advColumn->addWidget(advTitle);
    auto* advBody = new QWidget(advanced);
    auto* advTiles = new QVBoxLayout(advBody);
    advTiles->setContentsMargins(12, 0, 0, 0);
    bool any = false;
    // The |= operator evaluates its right side each time, so every tile gets its turn. Written
    // with ||, the calls would stop after the first tile added.
    any |= addRouteTile(advTiles, advBody, "知识库管理", "Knowledge Book Management", routes::kKnowledgeBooks);
    any |= addRouteTile(advTiles, advBody, "提示词自定义", "Prompt Customization", routes::kPromptSettings);
    any |= addRouteTile(advTiles, advBody, "提示词注入", "Prompt Injection", routes::kInjectedPrompts);
    any |= addRouteTile(advTiles, advBody, "事件书管理", "Event Book Management", routes::kEventBooks);
    // The model's outside tools: the chat's Tools tab sends the person here to add them.
    any |= addRouteTile(advTiles, advBody, "MCP 服务器", "MCP Servers", routes::kCreatorMcp);
    any |= addRouteTile(advTiles, advBody, "发现页设置", "Discovery Page Settings", routes::kDiscoverySettings);
    any |= addRouteTile(advTiles, advBody, "回收站", "Recycle Bin", routes::kRecycleBin);
    advColumn->addWidget(advBody);
    advBody->setVisible(m_advancedExpanded);
    // Two separate switches: the body follows the fold, while the whole frame, title included,
    // disappears when none of its pages has a route.
    advanced->setVisible(any);
    column->addWidget(advanced);

    addRouteTile(column, holder, "创作者模式", "Creator Mode", routes::kCreatorMode);
    // Added without a route check, as the guide may open outside the application and its tile says
    // so itself when there is none.
    column->addWidget(buildUserGuideTile(holder));
    addRouteTile(column, holder, "隐私政策", "Privacy Policy", routes::kPrivacy);
    addRouteTile(column, holder, "关于", "About", routes::kAbout);
    return holder;
}

}  // namespace vorel
