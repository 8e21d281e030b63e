/*
 * Shows the stored MCP servers as swipeable cards and writes the user's switch and delete actions
 * to the store. The actions do not edit the list themselves: the store's mcpServerChanged signal
 * feeds m_servers, whose rules read the stored rows and end in rebuild(), which makes the cards
 * anew. Adding and editing happen in a McpServerFormPage pushed on the navigator, and what it
 * saves comes back by the same signal. The coroutines check a QPointer to the page after waiting,
 * because the page can be destroyed while a write or dialog is pending.
 */
#include "tools/ui/mcp_server_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_row.h"
#include "core/ui/toggle_switch.h"
#include "platform/log.h"
#include "storage/stores/mcp_server_store.h"
#include "tools/ui/mcp_server_form_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace vorel {

// listRules() runs in the initializer list, before m_stack and m_list are set. That works because
// the rules only capture this; their lambdas must not run until the constructor has built the
// widgets.
McpServerPage::McpServerPage(McpServerStore& store, QWidget* parent)
    : QWidget(parent), m_store(store), m_servers(this, listRules()) {
    setObjectName(QStringLiteral("appPage"));
    m_stack = new QStackedLayout(this);

    auto* loading = new QWidget(this);
    loading->setObjectName(QStringLiteral("mcpListLoading"));
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    // An equal minimum and maximum make QProgressBar show a moving busy bar instead of a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    auto* main = new QWidget(this);
    auto* column = new QVBoxLayout(main);
    m_bar = new PageTitleBar(pickText("MCP 服务器管理", "MCP Server Management"), "mcpListBack", PaintedIcon::back,
                             pickText("返回", "Back"), main);
    QToolButton* add = m_bar->addIconButton("mcpListAdd", PaintedIcon::plus, pickText("添加服务器", "Add MCP Server"));
    connect(add, &QToolButton::clicked, this, [this] { fireAndForget(navigateToAddServer()); });
    column->addWidget(m_bar);
    auto* scroll = new QScrollArea(main);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    m_list = new QVBoxLayout(body);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    m_stack->addWidget(main);
    // Index 0 is the spinner and index 1 the list, in the order they were added; rebuild() relies
    // on these numbers.
    m_stack->setCurrentIndex(0);

    // Connected before load(), so a server written while the first reading is under way is still
    // noted.
    connect(&m_store, &McpServerStore::mcpServerChanged, this,
            [this](const QString& id, StoreChanges kinds) { m_servers.note(id, kinds); });
    m_servers.load();
}

McpServerPage::~McpServerPage() = default;

// Tells the follower how to identify, read, compare and order servers, and what to do when its
// rows change. The read rule fetches just the given ids, so one changed server does not need the
// whole list.
ListFollower<McpServerConfig>::Rules McpServerPage::listRules() {
    ListFollower<McpServerConfig>::Rules rules;
    rules.keyOf = [](const McpServerConfig& server) { return server.id; };
    rules.readAll = [this] { return readServers(m_store); };
    rules.read = [this](std::vector<QString> ids) {
        // Captures the store itself and not the page, so the reading does not depend on the page's
        // members.
        return readEach<McpServerConfig>(std::move(ids), [&store = m_store](const QString& id) {
            return recordAs<McpServerConfig>(store.getMcpServer(id), McpServerConfig::fromRow);
        });
    };
    // A server's == is its id: the stored row tells whether it changed.
    rules.same = [](const McpServerConfig& a, const McpServerConfig& b) { return a.toRow() == b.toRow(); };
    // The store's order: the newest first.
    rules.before = [](const McpServerConfig& a, const McpServerConfig& b) { return a.createdAt > b.createdAt; };
    // The changed ids are ignored: the cards are all rebuilt, which also renews the server copy
    // each card's handlers hold.
    rules.shown = [this](const std::vector<QString>&) { rebuild(); };
    return rules;
}

// Static and given the store, so nothing of the page is touched after the wait. A std::exception
// is logged and not passed on; if the store's own read fails, the result is an empty list and the
// page shows its empty state.
QCoro::Task<std::vector<McpServerConfig>> McpServerPage::readServers(McpServerStore& store) {
    QList<McpServerConfig> read;
    try {
        auto reading = store.getAllMcpServers();
        const Json rows = co_await std::move(reading);
        read = McpServerConfig::fromRows(rows, &read);
    } catch (const std::exception& e) {
        // A row that cannot be read ends the list there; the rows before it are shown.
        logLine(QStringLiteral("McpServerPage - 加载服务器失败: ") + errorText(e));
    }
    co_return std::vector<McpServerConfig>(read.begin(), read.end());
}

QList<McpServerConfig> McpServerPage::servers() const {
    return QList<McpServerConfig>(m_servers.rows().begin(), m_servers.rows().end());
}

QCoro::Task<void> McpServerPage::loadServers() {
    auto loading = m_servers.loadAll();
    co_await std::move(loading);
}

// Replaces everything in m_list from m_servers. It may run at any time, even before loading has
// finished; the spinner then stays in front of whatever is built here.
void McpServerPage::rebuild() {
    m_stack->setCurrentIndex(m_servers.loaded() ? 1 : 0);
    clearLayout(m_list);
    if (m_servers.rows().empty()) {
        m_list->addWidget(emptyState(), 1);
        return;
    }
    for (const McpServerConfig& server : m_servers.rows()) m_list->addWidget(serverCard(server));
    // The stretch takes the spare height, so a few cards stay at the top instead of spreading over
    // the page.
    m_list->addStretch();
}

QWidget* McpServerPage::emptyState() {
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("mcpListEmpty"));
    auto* column = new QVBoxLayout(empty);
    column->addStretch();
    auto* icon = new QLabel(empty);
    icon->setPixmap(paintedIconPixmap(PaintedIcon::plug, 64, {}, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = new QLabel(pickText("暂无 MCP 服务器", "No MCP servers"), empty);
    title->setAlignment(Qt::AlignCenter);
    QFont big = title->font();
    // Scales the theme's own size, so a 10 pt font becomes 13 pt here.
    big.setPointSizeF(big.pointSizeF() * 1.3);
    title->setFont(big);
    column->addWidget(title);
    auto* hint = plainLabel(pickText("点击右上角的 + 按钮添加服务器", "Click the + button in the top right corner to add a server"),
                            empty);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().onSurfaceVariant.name()));
    column->addWidget(hint);
    auto* add = new QPushButton(paintedIcon(PaintedIcon::plus), pickText("添加服务器", "Add MCP Server"), empty);
    add->setObjectName(QStringLiteral("mcpListEmptyAdd"));
    connect(add, &QPushButton::clicked, this, [this] { fireAndForget(navigateToAddServer()); });
    column->addWidget(add, 0, Qt::AlignCenter);
    column->addStretch();
    return empty;
}

// Builds the card without a parent; m_list adopts it when rebuild() adds it. The handlers hold a
// copy of the server as it was when the card was built.
QWidget* McpServerPage::serverCard(const McpServerConfig& server) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("mcpServerCard"));
    content->setProperty("serverId", server.id);
    content->setAutoFillBackground(true);
    // The id selector keeps the background and the rounded corners on the card itself, so its
    // labels do not inherit them.
    content->setStyleSheet(QStringLiteral("#mcpServerCard { background: %1; border-radius: 12px; }")
                               .arg(AppTheme::scheme().surfaceContainer.name()));
    auto* row = new QHBoxLayout(content);
    auto* texts = new QVBoxLayout();
    auto* name = plainLabel(server.name, content);
    name->setObjectName(QStringLiteral("mcpServerName"));
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    name->setFont(bold);
    texts->addWidget(name);
    auto* url = plainLabel(server.url, content);
    url->setObjectName(QStringLiteral("mcpServerUrl"));
    url->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().onSurfaceVariant.name()));
    texts->addWidget(url);
    row->addLayout(texts, 1);
    auto* toggle = new ToggleSwitch(content);
    toggle->setObjectName(QStringLiteral("mcpServerActive"));
    // Set before the connect below, so building a card cannot cause a write to the store.
    toggle->setChecked(server.isActive);
    connect(toggle, &ToggleSwitch::clicked, this, [this, server] { fireAndForget(toggleServerActive(server)); });
    row->addWidget(toggle);
    auto* swipe = new SwipeRow(
        content, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                   [this, server](QPoint) { fireAndForget(deleteServer(server)); }},
                  {SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                   [this, server](QPoint) { fireAndForget(navigateToEditServer(server)); }}});
    swipe->setObjectName(QStringLiteral("mcpServerSwipe"));
    return swipe;
}

// Takes the server by value, so the copy lives in the coroutine while a rebuild may delete the
// card that started it. The new state is the opposite of that copy's: a card built with isActive
// true writes false.
QCoro::Task<void> McpServerPage::toggleServerActive(McpServerConfig server) {
    QPointer<McpServerPage> self(this);
    McpServerStore& store = m_store;
    const McpServerConfig updated = server.copyWith({}, {}, {}, !server.isActive, QDateTime::currentDateTime());
    // Only the switch and the time are written: a name or address stored meanwhile stays.
    const Json row = updated.toRow();
    Json changes = Json::object();
    changes["is_active"] = row["is_active"];
    changes["updated_at"] = row["updated_at"];
    try {
        auto writing = store.updateMcpServer(updated.id, std::move(changes));
        co_await std::move(writing);
        if (!self) co_return;
        ToastUtils::showInfo(updated.name + pickText(" 状态已更新为 ", " status updated to ") +
                             (updated.isActive ? pickText("服务器已激活", "MCP server active")
                                               : pickText("服务器未激活", "MCP server inactive")));
    } catch (const std::exception& e) {
        if (!self) co_return;
        ToastUtils::showError(pickText("更新状态失败: ", "Changing the status failed: ") + errorText(e));
        // The click has already moved the switch, so the cards are rebuilt from the stored rows to
        // show the state that still holds.
        rebuild();
    }
}

// Resolves to true once the store has deleted the server, even if the page closed meanwhile; false
// means cancelled, failed, or the page closed during the dialog. The card disappears through the
// store's signal, not from here.
QCoro::Task<bool> McpServerPage::deleteServer(McpServerConfig server) {
    QPointer<McpServerPage> self(this);
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm Delete");
    const QString line = pickText("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    texts.message = pickText("确定要删除服务器 %1 吗？此操作无法撤销。", "Are you sure you want to delete server %1? This action cannot be undone.")
                        .arg(server.name) +
                    QStringLiteral("\n\n") + line;
    texts.hint = line;
    texts.confirmLabel = pickText("删除", "Delete");
    texts.wrongWordWarning = pickText("输入的确认词不正确", "The input confirmation word is incorrect");
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(asking);
    // Tests self first: if the page went away with the dialog open, nothing is deleted, even when
    // the word was confirmed.
    if (!self || !confirmed) co_return false;
    McpServerStore& store = m_store;
    try {
        auto deleting = store.deleteMcpServer(server.id);
        co_await std::move(deleting);
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("删除失败: ", "Deleting failed: ") + errorText(e));
        co_return false;
    }
    if (!self) co_return true;
    ToastUtils::showInfo(pickText("已删除服务器 %1", "Server %1 deleted").arg(server.name));
    co_return true;
}

// Takes over the form: the navigator receives it, or it is deleted here when there is none, since
// it was created without a parent. The form's result is not used, because a save reaches the cards
// through the store.
QCoro::Task<void> McpServerPage::showForm(QWidget* form) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) {
        delete form;
        co_return;
    }
    auto pushing = nav->pushForResult(form);
    co_await std::move(pushing);
}

// An empty server makes the form's isEditing() false, so it starts as a new entry.
QCoro::Task<void> McpServerPage::navigateToAddServer() { co_await showForm(new McpServerFormPage(m_store, std::nullopt)); }

QCoro::Task<void> McpServerPage::navigateToEditServer(McpServerConfig server) {
    co_await showForm(new McpServerFormPage(m_store, std::move(server)));
}

}  // namespace vorel
