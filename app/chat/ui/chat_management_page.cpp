/*
 * Shows one conversation's settings as a title bar with Save, a tab bar and a stack holding one
 * view per tab. The constructor builds empty views first and then starts two independent reads,
 * one for the chat's settings and one for its tools and servers; both land in the shared model
 * that the views edit. Save checks the model, hands over the record built from it and leaves
 * through finish(), which reset uses too. After each suspension a coroutine has to check that the
 * page still exists before it touches a member.
 */
#include "chat/ui/chat_management_page.h"

#include "chat/ui/chat_management_tabs.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "platform/log.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/mcp_server_store.h"

#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Evaluated at each call and not cached, so the reload after a language change passes the group
// name in the new language.
QString allGroupName() { return pickText("全部", "All"); }

}  // namespace

// m_sync reads m_hooks.cloudClient, which works because the class declares m_hooks before m_sync;
// reordering those members would hand over a factory that is not yet constructed.
ChatManagementPage::ChatManagementPage(Json record, AppStores& stores, std::function<void()> onResetChat,
                                       std::function<void(Json)> onSaved, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_model(std::make_shared<ChatManagementModel>(std::move(record), stores, std::move(onSaved))),
      m_stores(stores), m_onResetChat(std::move(onResetChat)), m_hooks(std::move(hooks)),
      m_sync(std::make_shared<ChatCloudSync>(stores.chats(), stores.preferences(), m_hooks.cloudClient)) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new PageTitleBar(pickText("对话管理", "Chat management"), "chatManagementBack", PaintedIcon::back,
                             pickText("返回", "Back"), this);
    m_save = m_bar->addTextButton("chatManagementSave", pickText("保存", "Save"));
    // Save stays off until load() succeeds and enables it.
    m_save->setEnabled(false);
    column->addWidget(m_bar);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("chatManagementTabs"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDrawBase(true);
    // The tabs start without text because setTabText() in buildTabs() needs existing indexes; a
    // language change then renames them in place and keeps the selection.
    for (int i = 0; i < TabCount; ++i) m_tabs->addTab(QString());
    column->addWidget(m_tabs);
    // The views change only through the tab bar, never by swiping.
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);
    buildTabs();
    connect(m_tabs, &QTabBar::currentChanged, m_stack, &QStackedWidget::setCurrentIndex);
    connect(m_save, &QPushButton::clicked, this, [this] { handleSubmit(); });
    // Both reads start only after the views exist, so views listening to the model see what
    // arrives.
    fireAndForget(load());
    fireAndForget(loadTools());
}

// Without a route table no route is offered.
bool ChatManagementPage::offersRoute(const QString& route) const {
    return m_hooks.routes && m_hooks.routes->contains(route);
}

// Destruction without finish() marks the page closed but neither emits finished() nor pops the
// navigator.
ChatManagementPage::~ChatManagementPage() { m_closed = true; }

void ChatManagementPage::buildTabs() {
    m_bar->titleLabel()->setText(pickText("对话管理", "Chat management"));
    m_save->setText(pickText("保存", "Save"));
    const QString labels[TabCount] = {pickText("基本设置", "Basic settings"),
                                      pickText("界面", "Interface"),
                                      pickText("话题", "Topic"),
                                      pickText("记忆", "Memory"),
                                      pickText("提示词", "Prompt"),
                                      pickText("工具", "Tools"),
                                      pickText("同步", "Sync")};
    for (int i = 0; i < TabCount; ++i) m_tabs->setTabText(i, labels[i]);
    // Emptying the stack moves its own current index but not the tab bar's, so the bar's index is
    // the one to restore at the end.
    const int current = m_tabs->currentIndex();
    while (QWidget* old = m_stack->widget(0)) {
        // removeWidget() only takes the view out of the stack and does not delete it, so it is
        // hidden at once and deleted when control returns to the event loop.
        m_stack->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    // The order of these calls must match the Tab enum and the labels above, because one number
    // serves as enum value, tab index and stack index: Memory is 3, the fourth view added.
    m_stack->addWidget(chat_management::makeBasicTab(*this));
    m_stack->addWidget(chat_management::makeInterfaceTab(*this));
    m_stack->addWidget(chat_management::makeTopicTab(*this));
    m_stack->addWidget(chat_management::makeMemoryTab(*this));
    m_stack->addWidget(chat_management::makePromptTab(*this));
    m_stack->addWidget(chat_management::makeToolsTab(*this));
    m_stack->addWidget(chat_management::makeSyncTab(*this));
    m_stack->setCurrentIndex(std::max(0, current));
}

QWidget* ChatManagementPage::tab(Tab which) const { return m_stack->widget(int(which)); }

void ChatManagementPage::showTab(Tab which) { m_tabs->setCurrentIndex(int(which)); }

QCoro::Task<void> ChatManagementPage::load() {
    QPointer<ChatManagementPage> self(this);
    // This copy lives in the coroutine frame and keeps the model alive if the page goes away
    // during the load.
    const std::shared_ptr<ChatManagementModel> model = m_model;
    auto loading = model->load(allGroupName());
    const bool loaded = co_await std::move(loading);
    if (!self) co_return;
    // A half-loaded page must not hand its defaults over the record.
    m_save->setEnabled(loaded);
    if (!loaded)
        ToastUtils::showError(pickText("加载对话设置失败: ", "Loading chat settings failed: ") + m_model->loadError());
}

QCoro::Task<void> ChatManagementPage::loadTools() {
    QPointer<ChatManagementPage> self(this);
    const QString chatId = m_model->chatId();
    QList<ChatManagementModel::ToolRow> tools;
    Json servers = Json::array();
    // Each source has its own try block, so a failed tool read is logged, leaves the tool list
    // empty and still lets the servers be read.
    try {
        if (m_hooks.offeredTools) {
            auto offering = m_hooks.offeredTools(chatId);
            tools = co_await std::move(offering);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatManagement - loading the tools failed: ") + errorText(e));
    }
    // m_hooks belongs to the page, so the second read may start only if the page survived the
    // first.
    if (!self) co_return;
    try {
        if (m_hooks.mcpServers) {
            auto reading = m_hooks.mcpServers();
            servers = co_await std::move(reading);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatManagement - loading the MCP servers failed: ") + errorText(e));
        servers = Json::array();
    }
    if (!self) co_return;
    m_model->setToolsAndServers(std::move(tools), std::move(servers));
}

// Returns true only when the record was handed over; a closed page or an unloaded model changes
// nothing.
bool ChatManagementPage::handleSubmit() {
    if (m_closed || !m_model->isLoaded()) return false;
    m_budgetMessage = m_model->budgetError();
    m_historyMessage = m_model->historyError();
    // Emitted even when both messages are empty, so that errors from an earlier attempt disappear.
    emit validated();
    if (!m_budgetMessage.isEmpty() || !m_historyMessage.isEmpty()) {
        showTab(Basic);
        return false;
    }
    m_model->handOver(m_model->buildSavedRecord());
    finish();
    return true;
}

// Runs the callback first and then leaves without calling handOver(), so edits still waiting for
// Save are dropped.
void ChatManagementPage::resetChat() {
    if (m_closed) return;
    if (m_onResetChat) m_onResetChat();
    finish();
}

void ChatManagementPage::finish(const QVariant& result) {
    if (m_closed) return;
    // Set before the signal, so a listener that calls finish() again returns at the guard and the
    // page leaves once.
    m_closed = true;
    emit finished(result);
    AppNavigator* nav = AppNavigator::of(this);
    // Pops only while this page is on top; otherwise pop() would close whichever page is current.
    if (nav && nav->currentPage() == this) nav->pop(result);
}

void ChatManagementPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new language reloads the values from the record, as opening the page does; a resize never
    // reloads.
    if (event->type() != QEvent::LanguageChange || m_retranslating) return;
    // The tabs are rebuilt in the new language once the change has reached every widget.
    m_retranslating = true;
    // The zero timer merges repeated language events into one rebuild, and with the page as its
    // context it does not fire after the page is destroyed. A model that has not loaded gets new
    // tabs but no second load.
    QTimer::singleShot(0, this, [this] {
        m_retranslating = false;
        if (m_closed) return;
        buildTabs();
        if (m_model->isLoaded()) fireAndForget(load());
    });
}

}  // namespace vorel
