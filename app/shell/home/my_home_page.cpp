#include "shell/home/my_home_page.h"

#include "chat/ui/chat_page_warm_up.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/toast_messenger.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "storage/stores/preference_value_store.h"
#include "shell/home/home_tabs.h"
#include "shell/home/privacy_dialog.h"
#include "shell/startup.h"
#include "storage/stores/api_config_store.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

PaintedIcon tabIcon(int index) {
    switch (index) {
    case HomeTabs::Discovery:
        return PaintedIcon::compass;
    case HomeTabs::Roles:
        return PaintedIcon::person;
    case HomeTabs::Chat:
        return PaintedIcon::chatBubble;
    case HomeTabs::Story:
        return PaintedIcon::book;
    default:
        return PaintedIcon::settings;
    }
}

// The black page with the white word mark at the bottom, shown until consent is known.
QWidget* buildGate(QWidget* parent) {
    auto* gate = new QWidget(parent);
    gate->setObjectName(QStringLiteral("privacyGate"));
    gate->setAttribute(Qt::WA_StyledBackground, true);
    gate->setStyleSheet(QStringLiteral("#privacyGate { background: black; }"));
    auto* column = new QVBoxLayout(gate);
    column->setContentsMargins(0, 0, 0, 40);
    column->addStretch();
    auto* logo = whiteLogoLabel(40, gate);
    logo->setObjectName(QStringLiteral("privacyGateLogo"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    return gate;
}

}  // namespace

MyHomePage::MyHomePage(ApiConfigStore& apiConfigs, PreferenceValueStore& preferences, HomeTabs tabs, QWidget* parent)
    : QWidget(parent), m_tabs(std::move(tabs)), m_root(new QStackedWidget(this)), m_apiConfigs(apiConfigs),
      m_preferences(preferences) {
    setObjectName(QStringLiteral("myHomePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_root);
    checkPrivacySettings();
}

MyHomePage::~MyHomePage() = default;

void MyHomePage::checkPrivacySettings() {
    const bool accepted = m_preferences.getBool(QLatin1String(kPrivacyKey)).value_or(false);
    logLine(QStringLiteral("读取隐私政策同意状态: ") + (accepted ? QStringLiteral("true") : QStringLiteral("false")));
    m_privacyAccepted = accepted;
    if (accepted) {
        buildTabView();
        fireAndForget(checkApiConfigs());
        return;
    }
    // The gate only while consent is asked for: a start that has it goes straight to the tabs.
    m_gate = buildGate(m_root);
    m_root->addWidget(m_gate);
    // After the first frame: the gate is on screen before the dialog asks.
    QTimer::singleShot(0, this, [this] { showPrivacyDialogIfNeeded(); });
}

void MyHomePage::showPrivacyDialogIfNeeded() {
    if (m_privacyDialogShown || m_privacyAccepted) return;
    fireAndForget(showPrivacyDialog());
}

QCoro::Task<void> MyHomePage::showPrivacyDialog() {
    m_privacyDialogShown = true;
    QPointer<MyHomePage> self(this);
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<PrivacyDialog> dialog = new PrivacyDialog(window());
    int answer = QDialog::Rejected;
    if (AppNavigator* nav = AppNavigator::of(this)) {
        auto shown = nav->showDialog(dialog.data());
        answer = co_await std::move(shown);
    } else {
        dialog->open();
        auto finished = qCoro(dialog.data(), &QDialog::finished);
        answer = co_await std::move(finished);
    }
    if (dialog) dialog->deleteLater();
    if (!self) co_return;
    if (answer != QDialog::Accepted) {
        m_tabs.quitApplication();
        co_return;
    }
    m_preferences.setBool(QLatin1String(kPrivacyKey), true);
    m_privacyAccepted = true;
    buildTabView();
    co_await checkApiConfigs();
}

QCoro::Task<void> MyHomePage::checkApiConfigs() {
    QPointer<MyHomePage> self(this);
    // The keychain warning, once, after consent; the API reminder waits until it has been read,
    // since one toast replaces another.
    auto warn = Startup::warnAboutKeychainFallback(m_preferences);
    if (co_await std::move(warn)) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(Startup::kKeychainWarningMs));
        co_await std::move(pause);
        if (!self) co_return;
    }
    auto load = m_apiConfigs.getApiConfigs();
    const Json configs = co_await std::move(load);
    if (!self) co_return;
    bool anyKey = false;
    if (configs.is_array())
        for (const Json& c : configs)
            if (!jsonText(c, "apiKey").isEmpty()) anyKey = true;
    if (anyKey) co_return;
    const ColorScheme& scheme = AppTheme::scheme();
    QColor background = scheme.onPrimaryContainer.isValid() ? scheme.onPrimaryContainer : scheme.onPrimary;
    background.setAlphaF(0.8f);
    QPointer<MyHomePage> target(this);
    ToastUtils::showPersistent(
        pickText("请先到设置页面添加API配置", "Please add API configuration first"), pickText("知道了", "OK"),
        [target] {
            if (target) target->select(HomeTabs::Settings);
        },
        background, QColor(Qt::black));
}

void MyHomePage::buildTabView() {
    if (m_tabView) return;
    m_tabView = new QWidget(m_root);
    m_tabView->setObjectName(QStringLiteral("homeTabView"));
    auto* column = new QVBoxLayout(m_tabView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pages = new QStackedWidget(m_tabView);
    m_pages->setObjectName(QStringLiteral("homeTabPages"));
    column->addWidget(m_pages, 1);

    auto* bar = new QWidget(m_tabView);
    bar->setObjectName(QStringLiteral("homeNavigationBar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setProperty(ToastMessenger::kKeepsToastsAbove, true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);
    m_navGroup = new QButtonGroup(bar);
    m_navGroup->setExclusive(true);
    for (int i = 0; i < HomeTabs::Count; ++i) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("homeTab%1").arg(i));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // The chosen tab shows in the theme's primary colour, the others in the muted one.
        QIcon icon;
        icon.addPixmap(paintedIconPixmap(tabIcon(i), 48, AppTheme::scheme().onSurfaceVariant), QIcon::Normal, QIcon::Off);
        icon.addPixmap(paintedIconPixmap(tabIcon(i), 48, AppTheme::scheme().primary), QIcon::Normal, QIcon::On);
        button->setIcon(icon);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_navGroup->addButton(button, i);
        m_navButtons[size_t(i)] = button;
        row->addWidget(button);
    }
    connect(m_navGroup, &QButtonGroup::idClicked, this, [this](int id) { onItemTapped(id); });
    column->addWidget(bar);
    m_root->addWidget(m_tabView);
    m_root->setCurrentWidget(m_tabView);
    retranslate();
    select(m_selectedIndex);
    // The other tabs' pages follow the first frame (see eventFilter).
    m_pages->installEventFilter(this);
}

bool MyHomePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pages && event->type() == QEvent::Paint) {
        m_pages->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { buildNextHiddenPage(); });
    }
    return QWidget::eventFilter(watched, event);
}

// Once the first frame is on screen, the pages of the tabs not shown yet are built one per
// event-loop turn, the chat list first: a tab's first tap then shows a page that has already read
// its rows, instead of a busy bar in front of a read, and no single turn holds input for long. The
// chat page is warmed last.
void MyHomePage::buildNextHiddenPage() {
    for (const int index : {int(HomeTabs::Chat), int(HomeTabs::Roles), int(HomeTabs::Story), int(HomeTabs::Settings),
                            int(HomeTabs::Discovery)}) {
        if (m_tabPages[size_t(index)]) continue;
        ensurePage(index);
        QTimer::singleShot(0, this, [this] { buildNextHiddenPage(); });
        return;
    }
    // Then what the first chat opened would build for the first time, a part per turn.
    QTimer::singleShot(0, this, [this] { warmNextChatPagePart(); });
}

void MyHomePage::warmNextChatPagePart() {
    if (ChatPageWarmUp::runNextPart()) QTimer::singleShot(0, this, [this] { warmNextChatPagePart(); });
}

void MyHomePage::onItemTapped(int index) {
    logLine(QStringLiteral("🔄 Tab clicked: %1 (current: %2)").arg(index).arg(m_selectedIndex));
    select(index);
}

// The page of a tab, built the first time it is asked for. The pages of tabs not shown yet are left
// out of the first frame: each is a screen of its own (the settings tiles, the role list, the
// stories) whose building and styling would cost that frame most of its time. They follow their
// stores from when they are built, so a late build shows the same as an early one.
QWidget* MyHomePage::ensurePage(int index) {
    QWidget*& page = m_tabPages[size_t(index)];
    if (!page) {
        page = m_tabs.createPage(index);
        if (!page) page = new TabPlaceholderPage(index);
        m_pages->addWidget(page);
    }
    return page;
}

void MyHomePage::select(int index) {
    if (index < 0 || index >= HomeTabs::Count) return;
    m_selectedIndex = index;
    if (!m_pages) return;
    m_pages->setCurrentWidget(ensurePage(index));
    if (auto* b = m_navButtons[size_t(index)]) b->setChecked(true);
}

void MyHomePage::handleImport(const Json& request) {
    const QString type = jsonText(request, "type");
    if (type == QLatin1String("role")) {
        select(HomeTabs::Roles);
        m_tabs.importRole(jsonText(request, "data"));
    } else if (type == QLatin1String("stories")) {
        select(HomeTabs::Story);
        const Json data = request.is_object() && request.contains("data") ? request["data"] : Json::array();
        m_tabs.importStories(jsonStringList(data));
    }
}

QWidget* MyHomePage::tabPage(int index) const {
    return index >= 0 && index < HomeTabs::Count ? m_tabPages[size_t(index)] : nullptr;
}

QToolButton* MyHomePage::tabButton(int index) const {
    return index >= 0 && index < HomeTabs::Count ? m_navButtons[size_t(index)] : nullptr;
}

void MyHomePage::retranslate() {
    for (int i = 0; i < HomeTabs::Count; ++i)
        if (auto* b = m_navButtons[size_t(i)]) b->setText(homeTabLabel(i));
}

void MyHomePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

}  // namespace vorel
