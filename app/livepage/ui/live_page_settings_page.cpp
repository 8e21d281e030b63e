/*
 * Builds the settings page and moves its two settings between the stores and the widgets. The
 * constructor lays out both tabs and starts loadSettings, which shows the busy page, reads
 * everything, rebuilds both lists and then reveals the current tab. From then on the choice of
 * configuration lives in m_selectedId, while the variables live in the line edits that m_rows
 * points to. Neither reaches the stores before saveSettings, which reads the fields back through
 * envRows and buildVariables and closes the page on success.
 */
#include "livepage/ui/live_page_settings_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "livepage/ui/live_page_ui_p.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Positions of the pages in m_body. The constructor must add its widgets in this order, or a tab
// would show the wrong page.
enum SettingsBody { kSettingsBusy = 0, kApiTab = 1, kEnvTab = 2 };

// Hands the layout back through `column`. The layout sits directly on the content widget, so
// callers get that widget from its parentWidget().
QScrollArea* scrollingColumn(QWidget* parent, const char* name, QVBoxLayout** column) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QLatin1String(name));
    // The content follows the width of the viewport, which is what lets the horizontal bar stay
    // off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(16, 12, 16, 16);
    (*column)->setSpacing(8);
    scroll->setWidget(content);
    return scroll;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    // Relative to the label's own font: 10 pt becomes 11.5 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    label->setFont(bold);
    return label;
}

QLabel* explanation(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().onSurfaceVariant.name()));
    return label;
}

}  // namespace

LivePageSettingsPage::LivePageSettingsPage(AppStores& stores, QWidget* parent)
    : QWidget(parent), m_stores(stores) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageTitleBar(pickText("设置", "Settings"), "livePageSettingsBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    m_savingBar = livepage_ui::smallProgress(bar, "livePageSettingsSaving");
    m_saveButton = bar->addIconButton("livePageSettingsSave", PaintedIcon::save, pickText("保存", "Save"));
    column->addWidget(bar);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("livePageSettingsTabs"));
    m_tabs->setExpanding(true);
    m_tabs->addTab(pickText("API配置", "API Configuration"));
    m_tabs->addTab(pickText("环境变量", "Environment Variables"));
    column->addWidget(m_tabs);

    m_body = new QStackedWidget(this);
    // Index 0, kSettingsBusy; the two scrolling columns follow as 1 and 2.
    m_body->addWidget(busyIndicatorArea(m_body));

    QVBoxLayout* api = nullptr;
    m_body->addWidget(scrollingColumn(m_body, "livePageSettingsApiTab", &api));
    QWidget* apiContent = api->parentWidget();
    api->addWidget(heading(pickText("LivePage 生成 API 配置", "LivePage Generation API Config"), apiContent));
    api->addWidget(explanation(pickText("选择用于 AI 生成 LivePage 内容的 API 配置",
                                        "Select the API configuration used for AI LivePage generation"),
                               apiContent));
    auto* configCard = new QFrame(apiContent);
    configCard->setObjectName(QStringLiteral("livePageConfigCard"));
    configCard->setAttribute(Qt::WA_StyledBackground, true);
    configCard->setStyleSheet(QStringLiteral("#livePageConfigCard { background: %1; border-radius: 12px; }")
                                  .arg(AppTheme::scheme().surfaceContainerHigh.name()));
    // Holds nothing but configuration rows, so rebuildConfigList can clear it whole.
    m_configRows = new QVBoxLayout(configCard);
    m_configRows->setContentsMargins(4, 4, 4, 4);
    m_configRows->setSpacing(0);
    api->addWidget(configCard);
    api->addStretch();

    QVBoxLayout* env = nullptr;
    m_body->addWidget(scrollingColumn(m_body, "livePageSettingsEnvTab", &env));
    QWidget* envContent = env->parentWidget();
    env->addWidget(heading(pickText("全局环境变量", "Global Environment Variables"), envContent));
    env->addWidget(explanation(pickText("这些变量对所有 LivePage 可用，页面通过 window.vorel.env 读取。",
                                        "These variables are available to every LivePage through window.vorel.env."),
                               envContent));
    m_envEmpty = new QWidget(envContent);
    m_envEmpty->setObjectName(QStringLiteral("livePageEnvEmpty"));
    auto* emptyColumn = new QVBoxLayout(m_envEmpty);
    auto* emptyIcon = new QLabel(m_envEmpty);
    emptyIcon->setPixmap(paintedIconPixmap(PaintedIcon::list, 64, AppTheme::scheme().outline, devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    auto* emptyText = new QLabel(pickText("还没有环境变量", "No environment variables yet"), m_envEmpty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    env->addWidget(m_envEmpty);
    // The rows get a holder of their own so that clearing them leaves the empty notice and the add
    // button, which share the outer column, in place.
    auto* rowsHolder = new QWidget(envContent);
    m_envRows = new QVBoxLayout(rowsHolder);
    m_envRows->setContentsMargins(0, 0, 0, 0);
    m_envRows->setSpacing(8);
    env->addWidget(rowsHolder);
    auto* add = new QPushButton(paintedIcon(PaintedIcon::plus), pickText("添加环境变量", "Add Environment Variable"),
                                envContent);
    add->setObjectName(QStringLiteral("livePageAddEnvVar"));
    env->addWidget(add);
    env->addStretch();
    column->addWidget(m_body, 1);

    connect(m_saveButton, &QToolButton::clicked, this, [this] { fireAndForget(saveSettings()); });
    connect(add, &QPushButton::clicked, this, [this] { addEnvVar(); });
    // While loading, a tab change leaves the busy page up; loadSettings picks the page of the
    // current tab when it is done.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_loading) m_body->setCurrentIndex(index == 0 ? kApiTab : kEnvTab);
    });

    refreshEnvEmpty();
    // The task runs at once up to its first real wait and touches the tabs, the body and the
    // lists, so it has to start after all of them exist.
    fireAndForget(loadSettings());
}

LivePageSettingsPage::~LivePageSettingsPage() = default;

int LivePageSettingsPage::currentTab() const { return m_tabs->currentIndex(); }
void LivePageSettingsPage::setCurrentTab(int index) { m_tabs->setCurrentIndex(index); }

// Reads into locals first and assigns the members only after the last wait, so the page never
// holds half of a load. Calling it again replaces rows that were edited but not saved.
QCoro::Task<void> LivePageSettingsPage::loadSettings() {
    QPointer<LivePageSettingsPage> self(this);
    m_loading = true;
    m_body->setCurrentIndex(kSettingsBusy);
    Json configs = Json::array();
    std::optional<QString> selected;
    Json variables = Json::object();
    try {
        auto reading = m_stores.apiConfigs().getApiConfigs();
        configs = co_await std::move(reading);
        // The page can be destroyed during a wait. Every wait is followed by this test before a
        // member is used again.
        if (!self) co_return;
        selected = m_stores.preferences().getLivePageApiConfigId();
        // With no stored choice the active configuration is preselected. This only marks it; it
        // becomes the LivePage choice when the user saves. If the active one has no id, nothing is
        // selected and Save asks for a choice.
        if (!selected) {
            auto active = m_stores.apiConfigs().getActiveApiConfig();
            const Json config = co_await std::move(active);
            if (!self) co_return;
            if (const QString id = jsonText(config, "id"); !id.isEmpty()) selected = id;
        }
        variables = m_stores.preferences().getLivePageEnvVariables();
    } catch (const std::exception& e) {
        // The exception may have come out of a wait, so the page may be gone here too.
        if (!self) co_return;
        ToastUtils::showError(pickText("加载配置失败: ", "Loading the configuration failed: ") + errorText(e));
        // Drops whatever was read before the failure, so the page shows empty lists instead of a
        // mix. The code below still runs and takes the page out of its busy state.
        configs = Json::array();
        selected.reset();
        variables = Json::object();
    }
    // The row builders iterate these values, so a value of the wrong kind is replaced by an empty
    // one.
    m_apiConfigs = configs.is_array() ? std::move(configs) : Json::array();
    m_selectedId = std::move(selected);
    m_loadedVariables = variables.is_object() ? std::move(variables) : Json::object();
    rebuildConfigList();
    rebuildEnvVarItems();
    m_loading = false;
    // The user may have switched tabs behind the busy page, so the tab bar decides, not the page
    // shown before.
    m_body->setCurrentIndex(currentTab() == 0 ? kApiTab : kEnvTab);
    // Comes last, after a failed load as well, so a listener finds the rows built and isLoading()
    // false.
    Q_EMIT settingsLoaded();
}

// Changes the choice in memory only. The whole list is built anew, which moves both the radio mark
// and the row colour.
void LivePageSettingsPage::selectConfig(const QString& id) {
    m_selectedId = id;
    rebuildConfigList();
}

// Builds one row per configuration, in stored order, and derives the mark purely from
// m_selectedId. An id that matches no configuration leaves every row unmarked.
void LivePageSettingsPage::rebuildConfigList() {
    clearLayout(m_configRows);
    const ColorScheme& scheme = AppTheme::scheme();
    for (const Json& config : m_apiConfigs) {
        const QString id = jsonText(config, "id");
        const bool chosen = m_selectedId && *m_selectedId == id;
        auto* row = new QFrame();
        row->setObjectName(QStringLiteral("livePageConfigRow"));
        // eventFilter reads the id back from here, since it gets only the watched object.
        row->setProperty("configId", id);
        row->setAttribute(Qt::WA_StyledBackground, true);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(QStringLiteral("#livePageConfigRow { background: %1; border-radius: 10px; }")
                               .arg(chosen ? scheme.primaryContainer.name() : QStringLiteral("transparent")));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        auto* radio = new QRadioButton(row);
        radio->setObjectName(QStringLiteral("livePageConfigRadio"));
        // Each radio sits in its own row, so Qt's exclusivity among siblings could not span the
        // list. With it off, a click on the checked radio unchecks it; the rebuild in selectConfig
        // sets the mark again.
        radio->setAutoExclusive(false);
        radio->setChecked(chosen);
        line->addWidget(radio);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        const QString name = jsonText(config, "name");
        auto* title = plainLabel(name.isEmpty() ? QStringLiteral("Unknown") : name, row);
        title->setObjectName(QStringLiteral("livePageConfigName"));
        texts->addWidget(title);
        auto* detail = plainLabel(jsonText(config, "apiSpec") + QStringLiteral(" - ") + jsonText(config, "chatModel"), row);
        detail->setObjectName(QStringLiteral("livePageConfigDetail"));
        QFont small = detail->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        detail->setFont(small);
        detail->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        connect(radio, &QRadioButton::clicked, this, [this, id] { selectConfig(id); });
        // Lets a press on the row itself choose the configuration, not just a click on the radio.
        row->installEventFilter(this);
        m_configRows->addWidget(row);
    }
}

bool LivePageSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->objectName() == QLatin1String("livePageConfigRow")) {
        // Copied now, because the row may no longer exist when the queued call runs.
        const QString id = watched->property("configId").toString();
        // The list is rebuilt: the row goes away after this event.
        QMetaObject::invokeMethod(this, [this, id] { selectConfig(id); }, Qt::QueuedConnection);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Replaces the rows with the variables as loaded. Values that are not strings appear as text, and
// Save then stores them as that text.
void LivePageSettingsPage::rebuildEnvVarItems() {
    for (const EnvVarItem& item : std::as_const(m_rows)) item.card->deleteLater();
    m_rows.clear();
    clearLayout(m_envRows);
    for (auto it = m_loadedVariables.begin(); it != m_loadedVariables.end(); ++it)
        appendRow(toQ(it.key()), jsonAsText(it.value()));
    refreshEnvEmpty();
}

// Adds the row at the end of both m_rows and the layout, which keeps the two in the same order. It
// leaves the empty notice alone, so callers run refreshEnvEmpty afterwards.
void LivePageSettingsPage::appendRow(const QString& key, const QString& value) {
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("livePageEnvRow"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#livePageEnvRow { background: %1; border-radius: 10px; }")
                            .arg(AppTheme::scheme().surfaceContainerHigh.name()));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(10, 6, 6, 6);
    auto* keyField = new QLineEdit(key, card);
    keyField->setObjectName(QStringLiteral("livePageEnvKey"));
    keyField->setPlaceholderText(QStringLiteral("Key"));
    auto* valueField = new QLineEdit(value, card);
    valueField->setObjectName(QStringLiteral("livePageEnvValue"));
    valueField->setPlaceholderText(QStringLiteral("Value"));
    auto* remove = PageTitleBar::iconButton(card, "livePageEnvRemove", PaintedIcon::close, pickText("删除", "Delete"));
    line->addWidget(keyField, 2);
    line->addWidget(valueField, 3);
    line->addWidget(remove);
    // The button remembers its card and not an index, because indexes shift: once row 0 of three
    // is removed, the card that was at 2 is found at 1.
    connect(remove, &QToolButton::clicked, this, [this, card] {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].card == card) {
                removeEnvVar(i);
                return;
            }
    });
    // The fields are children of the card, so these pointers hold until the card is deleted; an
    // item must leave m_rows no later than that.
    m_rows.append({keyField, valueField, card});
    m_envRows->addWidget(card);
}

// Depends on m_rows alone, so it has to run after each change to that list.
void LivePageSettingsPage::refreshEnvEmpty() { m_envEmpty->setVisible(m_rows.isEmpty()); }

// The new row has no key yet, and Save skips it until one is typed.
void LivePageSettingsPage::addEnvVar() {
    appendRow({}, {});
    refreshEnvEmpty();
}

// An index out of range is ignored. The item leaves m_rows at once, so a Save right after the
// removal no longer sees it.
void LivePageSettingsPage::removeEnvVar(int index) {
    if (index < 0 || index >= m_rows.size()) return;
    const EnvVarItem item = m_rows.takeAt(index);
    m_envRows->removeWidget(item.card);
    // The call can come from the click of a button inside this very card, so deletion waits until
    // that event has been handled.
    item.card->deleteLater();
    refreshEnvEmpty();
}

QList<QPair<QString, QString>> LivePageSettingsPage::envRows() const {
    QList<QPair<QString, QString>> rows;
    for (const EnvVarItem& item : m_rows) rows.append({item.key->text(), item.value->text()});
    return rows;
}

// For example the rows (" A ", "1"), ("B", "2"), ("A", " 3 ") and (" ", "x") give {"A": "3", "B":
// "2"}: both A rows meet in one key after trimming, and the last row has no name.
Json LivePageSettingsPage::buildVariables(const QList<QPair<QString, QString>>& rows) {
    Json variables = Json::object();
    for (const auto& [key, value] : rows) {
        const QString name = key.trimmed();
        if (name.isEmpty()) continue;
        // An ordered object keeps a key where it first came and takes the later value.
        variables[toStd(name)] = toStd(value.trimmed());
    }
    return variables;
}

// The button and the indicator trade places. To be called after every change of m_saving.
void LivePageSettingsPage::refreshSaving() {
    m_saveButton->setVisible(!m_saving);
    m_saveButton->setEnabled(!m_saving);
    m_savingBar->setVisible(m_saving);
}

QCoro::Task<void> LivePageSettingsPage::saveSettings() {
    if (m_saving) co_return;
    // Leaves before either write, so edited variables are not stored either while no configuration
    // is chosen.
    if (!m_selectedId) {
        ToastUtils::showWarning(pickText("请先选择一个 API 配置", "Please select an API configuration first"));
        co_return;
    }
    m_saving = true;
    refreshSaving();
    try {
        m_stores.preferences().setLivePageApiConfigId(m_selectedId);
        // Takes the text from the fields at this moment, not from m_loadedVariables, which still
        // holds what was loaded.
        m_stores.preferences().saveLivePageEnvVariables(buildVariables(envRows()));
    } catch (const std::exception& e) {
        // Brings the button back and keeps the page open with its rows as typed, so the user can
        // try again.
        m_saving = false;
        refreshSaving();
        ToastUtils::showError(pickText("保存失败: ", "Saving failed: ") + errorText(e));
        co_return;
    }
    m_saving = false;
    refreshSaving();
    ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
    // The true result tells the opener that settings were stored. Without a navigator above it the
    // page simply stays, ready for another Save.
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(true);
}

}  // namespace vorel
