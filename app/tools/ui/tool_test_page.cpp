/*
 * Lets the user try an agent's tools by hand: two tabs list the built-in and the MCP tools, and a
 * prompt goes to the current tab's agent, as one request or as a stream, with each step written to
 * a log. The constructor builds the widgets and starts initializeService(), which sets up the
 * built-in tools and their agent and then awaits initializeMcpTools() for the second pair. Tab
 * index 1 means MCP both for the list shown and for the agent used. Set-up and tests share
 * m_testing, which keeps a test from starting while either runs. The coroutines check a QPointer
 * after waiting before they touch the page again.
 */
#include "tools/ui/tool_test_page.h"

#include "ai/agent/agent_service.h"
#include "ai/ai_stream.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/mcp_server_store.h"
#include "tools/mcp/mcp_client.h"
#include "tools/tool_service.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Picks the colour from marks anywhere in the line, and the first match wins. "🔍 Full text search
// available: ❌" turns red although it starts with another mark, and a line holding both ❌ and ✅ is
// red as well. Lines with none of the four marks stay white on the dark panel.
QColor logColour(const QString& line) {
    if (line.contains(QStringLiteral("❌"))) return QColor(0xef, 0x53, 0x50);
    if (line.contains(QStringLiteral("✅"))) return QColor(0x66, 0xbb, 0x6a);
    if (line.contains(QStringLiteral("🔧"))) return QColor(0x42, 0xa5, 0xf5);
    if (line.contains(QStringLiteral("⚠️"))) return QColor(0xff, 0xa7, 0x26);
    return Qt::white;
}

}  // namespace

ToolTestPage::ToolTestPage(QString chatId, Json api, Deps deps, QWidget* parent)
    : QWidget(parent), m_chatId(std::move(chatId)), m_api(std::move(api)), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("appPage"));
    // addLog() calls the clock for every line without checking it, so it must be set before
    // initializeService() logs for the first time.
    if (!m_deps.clock) m_deps.clock = [] { return QDateTime::currentDateTime(); };
    auto* column = new QVBoxLayout(this);
    auto* bar = new PageTitleBar(pickText("工具测试", "Tool Test"), "toolTestBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    QToolButton* clear = bar->addIconButton("toolTestClear", PaintedIcon::clearAll, pickText("清空日志", "Clear logs"));
    connect(clear, &QToolButton::clicked, this, &ToolTestPage::clearLogs);
    column->addWidget(bar);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("toolTestTabs"));
    m_tabs->addTab(pickText("内置工具", "Tools"));
    m_tabs->addTab(pickText("MCP工具", "MCPs"));
    m_tabs->setExpanding(true);
    // Connected after the tabs are added: adding the first tab changes the current index, and
    // showToolCard() would then use m_toolCount and m_toolList before they are created below.
    connect(m_tabs, &QTabBar::currentChanged, this, [this] { showToolCard(); });
    column->addWidget(m_tabs);

    auto* toolCard = new QFrame(this);
    toolCard->setObjectName(QStringLiteral("toolTestToolCard"));
    auto* toolColumn = new QVBoxLayout(toolCard);
    m_toolCount = new QLabel(toolCard);
    m_toolCount->setObjectName(QStringLiteral("toolTestToolCount"));
    QFont bold = m_toolCount->font();
    bold.setBold(true);
    m_toolCount->setFont(bold);
    toolColumn->addWidget(m_toolCount);
    m_toolList = new QListWidget(toolCard);
    m_toolList->setObjectName(QStringLiteral("toolTestToolList"));
    m_toolList->setMaximumHeight(200);
    m_toolList->setWordWrap(true);
    toolColumn->addWidget(m_toolList);
    column->addWidget(toolCard);

    auto* promptCard = new QFrame(this);
    auto* promptColumn = new QVBoxLayout(promptCard);
    m_prompt = new QPlainTextEdit(promptCard);
    m_prompt->setObjectName(QStringLiteral("toolTestPrompt"));
    m_prompt->setPlaceholderText(pickText("⚠️ 请输入测试提示词", "⚠️ Please enter a test prompt"));
    // Room for about three lines plus 14 pixels: with a line spacing of 16 the limit is 16 * 3 +
    // 14 = 62 pixels. Longer prompts scroll.
    m_prompt->setMaximumHeight(m_prompt->fontMetrics().lineSpacing() * 3 + 14);
    promptColumn->addWidget(m_prompt);
    auto* buttons = new QHBoxLayout();
    m_normal = new QPushButton(pickText("普通测试", "Normal test"), promptCard);
    m_normal->setObjectName(QStringLiteral("toolTestNormal"));
    m_stream = new QPushButton(pickText("流式测试", "Stream test"), promptCard);
    m_stream->setObjectName(QStringLiteral("toolTestStream"));
    buttons->addWidget(m_normal);
    buttons->addWidget(m_stream);
    promptColumn->addLayout(buttons);
    connect(m_normal, &QPushButton::clicked, this, [this] { fireAndForget(testTool()); });
    connect(m_stream, &QPushButton::clicked, this, [this] { fireAndForget(testStreamMode()); });
    column->addWidget(promptCard);

    auto* logPanel = new QFrame(this);
    logPanel->setObjectName(QStringLiteral("toolTestLogPanel"));
    logPanel->setStyleSheet(QStringLiteral("#toolTestLogPanel { background: #1e1e1e; border-radius: 8px; } "
                                           "#toolTestLogPanel QLabel { color: white; } "
                                           "#toolTestLogList { background: transparent; border: none; }"));
    auto* logColumn = new QVBoxLayout(logPanel);
    auto* logHead = new QHBoxLayout();
    auto* logIcon = new QLabel(logPanel);
    logIcon->setPixmap(paintedIconPixmap(PaintedIcon::article, 16, Qt::white, devicePixelRatioF()));
    logHead->addWidget(logIcon);
    auto* logTitle = new QLabel(pickText("测试日志", "Test log"), logPanel);
    logTitle->setFont(bold);
    logHead->addWidget(logTitle, 1);
    m_busy = new QProgressBar(logPanel);
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(48);
    m_busy->hide();
    logHead->addWidget(m_busy);
    logColumn->addLayout(logHead);
    m_logList = new QListWidget(logPanel);
    m_logList->setObjectName(QStringLiteral("toolTestLogList"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    m_logList->setFont(mono);
    m_logList->setWordWrap(true);
    logColumn->addWidget(m_logList, 1);
    column->addWidget(logPanel, 1);

    // Both tool lists are still empty, so this shows the "no tools" text until set-up fills them.
    showToolCard();
    m_initialized = true;
    // Must stay last: a QCoro task runs at once up to its first suspension, so initializeService()
    // disables buttons and writes log lines before this call returns.
    fireAndForget(initializeService());
}

// A client closed after its listing may have connected again for a tool call, so every client is
// closed here regardless of what happened to it before.
ToolTestPage::~ToolTestPage() {
    // The MCP tools the page listed hold their clients: their sessions end with the page.
    for (const auto& client : m_clients) client->close();
}

// Resolves when set-up has ended, whether it worked or failed, so it does not promise that an
// agent exists. The local copy of the completer lives in the coroutine, so the wait does not reach
// back into the page.
QCoro::Task<void> ToolTestPage::whenInitialized() {
    const Completer<bool> done = m_initDone;
    co_await done.future();
}

void ToolTestPage::setCurrentTab(int index) { m_tabs->setCurrentIndex(index); }

int ToolTestPage::currentTab() const { return m_tabs->currentIndex(); }

// Adds the line to m_logs and to the visible list, which clearLogs() empties together. A message
// "✅ Done" at five past two becomes "14:05:00 ✅ Done"; an empty message leaves a line with just
// the time.
void ToolTestPage::addLog(const QString& message) {
    const QString line = m_deps.clock().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" ") + message;
    m_logs.append(line);
    auto* item = new QListWidgetItem(line, m_logList);
    item->setForeground(logColour(line));
    QPointer<QListWidget> list(m_logList);
    // Scrolling waits for the next turn of the event loop, when the list has had a chance to lay
    // out the new, possibly wrapped row.
    QTimer::singleShot(0, m_logList, [list] {
        if (list && list->isVisible()) list->scrollToBottom();
    });
}

void ToolTestPage::clearLogs() {
    m_logs.clear();
    m_logList->clear();
}

// Holds a plain flag, not a count, so calls must not be nested: the first setTesting(false)
// enables the page again. The tabs are left enabled on purpose of no lock, so the current tab can
// change during a run.
void ToolTestPage::setTesting(bool testing) {
    m_testing = testing;
    m_prompt->setEnabled(!testing);
    m_normal->setEnabled(!testing);
    m_stream->setEnabled(!testing);
    m_busy->setVisible(testing);
}

// Fills the card from the current tab's list. Besides a tab change, it has to be called whenever
// m_basicTools or m_mcpTools is replaced, as nothing else updates the card.
void ToolTestPage::showToolCard() {
    const bool mcp = currentTab() == 1;
    const AgentToolList& tools = mcp ? m_mcpTools : m_basicTools;
    m_toolList->clear();
    if (tools.isEmpty()) {
        m_toolCount->setText(mcp ? pickText("暂无MCP工具，请先在设置中配置并激活MCP服务器",
                                            "No MCP tools, please configure and activate MCP servers in settings")
                                 : pickText("暂无内置工具", "No built-in tools"));
        m_toolList->hide();
        return;
    }
    m_toolCount->setText(QStringLiteral("🔧 ") + pickText("📋 总工具数量: ", "📋 Total tools: ") +
                         QString::number(tools.size()));
    for (const AgentTool& tool : tools)
        m_toolList->addItem(QStringLiteral("• ") + tool.name + QStringLiteral(": ") + tool.description);
    m_toolList->show();
}

// Sets up the built-in tools first, then the MCP tools, so a failing MCP server cannot cost the
// page its built-in agent. A failure is logged and does not leave the coroutine.
QCoro::Task<void> ToolTestPage::initializeService() {
    QPointer<ToolTestPage> self(this);
    setTesting(true);
    addLog(pickText("🔧 初始化工具测试服务...", "🔧 Init tool test service..."));
    try {
        // The service, the stores and the chat id are held as locals because the tool listing is
        // requested right after a wait, before self is checked; the code in between must not use
        // members.
        const std::shared_ptr<ToolService> tools = m_deps.tools;
        if (!tools) throw std::runtime_error("ToolService is not available");
        const std::shared_ptr<AppStores> stores = m_deps.stores;
        const QString chatId = m_chatId;
        // The chat record carries its API configuration without keys.
        auto keyed = stores->apiConfigs().withApiKeys(m_api);
        const Json api = co_await std::move(keyed);
        auto listing = tools->getChatBasicTools(chatId);
        AgentToolList basic = co_await std::move(listing);
        if (!self) co_return;
        addLog(pickText("✅ 已添加基础工具: %1 个", "✅ Added %1 basic tools").arg(basic.size()));
        // Has its own try block so that a failed search check only leaves out the search tool; the
        // basic tools gathered so far are still used.
        try {
            auto checking = tools->isFullTextSearchAvailable(chatId);
            const bool available = co_await std::move(checking);
            if (!self) co_return;
            addLog(pickText("🔍 全文检索可用性: ", "🔍 Full text search available: ") +
                   (available ? QStringLiteral("✅") : QStringLiteral("❌")));
            if (available) {
                basic.append(tools->createFullTextSearchTool(chatId));
                addLog(pickText("✅ 已添加全文检索工具: 1 个", "✅ Added 1 full text search tool"));
            }
        } catch (const std::exception& e) {
            if (!self) co_return;
            addLog(pickText("⚠️ 全文检索工具检查失败: ", "⚠️ Full text search tool check failed: ") + errorText(e));
        }
        // Stored before the agent is built, so the card lists the tools even when creating the
        // agent fails.
        m_basicTools = basic;
        addLog(pickText("📋 总工具数量: ", "📋 Total tools: ") + QString::number(basic.size()));
        for (int i = 0; i < basic.size(); ++i)
            addLog(QStringLiteral("  %1. %2: %3").arg(i + 1).arg(basic[i].name, basic[i].description));
        showToolCard();
        // Uses api, the copy completed with keys, and not m_api.
        auto building = AgentService::fromConfigWithChat(api, AgentChatData{basic});
        std::unique_ptr<AgentService> agent = co_await std::move(building);
        if (!self) co_return;
        m_agentService = std::move(agent);
        addLog(pickText("🎯 内置工具 AgentService 创建成功！", "🎯 The agent with the built-in tools is ready"));
        // initializeMcpTools() catches its own exceptions, so trouble there does not end up in the
        // "Init failed" branch below.
        auto mcp = initializeMcpTools(api);
        co_await std::move(mcp);
        if (!self) co_return;
        addLog(pickText("💡 现在可以输入测试提示词，例如：", "💡 Now type a test prompt, for example:"));
        addLog(QString());
        for (const auto& [zh, en] : {std::pair{"现在几点了？", "What time is it?"},
                                     std::pair{"帮我计算 15 * 27", "Calculate 15 * 27"},
                                     std::pair{"搜索我们对话中关于工具的内容",
                                               "Search for content about tools in our conversation"}})
            addLog(QStringLiteral("- \"") + pickText(zh, en) + QStringLiteral("\""));
    } catch (const std::exception& e) {
        if (self) addLog(pickText("❌ 初始化失败: ", "❌ Init failed: ") + errorText(e));
    }
    if (!self) co_return;
    // Reached after a failure too, so the page does not stay locked. A test started without an
    // agent is then stopped by prepareTest().
    setTesting(false);
    m_initDone.complete(true);
}

// Asks the active servers one after another and gathers their tools into one list with one agent.
// The waits add up: with a limit of 5000 ms, three servers that do not answer take about 15
// seconds. Trouble with one server is logged and the loop goes on to the next.
QCoro::Task<void> ToolTestPage::initializeMcpTools(Json api) {
    QPointer<ToolTestPage> self(this);
    addLog(pickText("🔌 初始化 MCP 工具...", "🔌 Init MCP tools..."));
    try {
        const std::shared_ptr<AppStores> stores = m_deps.stores;
        auto reading = stores->mcpServers().getAllMcpServers();
        const Json rows = co_await std::move(reading);
        if (!self) co_return;
        QList<McpServerConfig> active;
        for (const McpServerConfig& server : McpServerConfig::fromRows(rows))
            if (server.isActive) active.append(server);
        addLog(pickText("📡 找到 %1 个激活的MCP服务器", "📡 Found %1 active MCP servers").arg(active.size()));
        AgentToolList collected;
        for (const McpServerConfig& server : active) {
            addLog(pickText("🔗 连接到服务器: ", "🔗 Connected to server: ") + server.name + QStringLiteral(" (") +
                   mcpLoggableUrl(server.url) + QStringLiteral(")"));
            const QString failedPrefix = pickText("❌ 连接服务器 %1 失败: ", "❌ Connecting to server %1 failed: ").arg(server.name);
            const auto url = mcpServerUrl(server.url);
            // An address that cannot be used skips this server only. The log gets the
            // mcpLoggableUrl() form, not the address as stored.
            if (!url) {
                addLog(failedPrefix + QStringLiteral("Invalid URL: ") + mcpLoggableUrl(server.url));
                continue;
            }
            const std::shared_ptr<McpClient> client = McpClient::create(server.name, *url, server.headers);
            // Registered before the wait, so the destructor can close the client if the page goes
            // away during the listing. That is why the return after the wait closes nothing
            // itself.
            m_clients.append(client);
            try {
                auto listing = client->listToolsWithin(m_deps.mcpTimeLimitMs);
                const std::optional<QList<McpToolInfo>> listed = co_await std::move(listing);
                if (!self) co_return;
                // The listed tools keep their client; it connects again when one of them is called.
                client->close();
                AgentToolList tools;
                // No value means the time ran out. The tools then stay empty, so a timeout logs
                // two lines: this one and "offers no tools" below.
                if (!listed)
                    addLog(pickText("⏰ 服务器 %1 超时", "⏰ Server %1 timeout").arg(server.name));
                else
                    tools = client->agentTools(*listed);
                if (tools.isEmpty()) {
                    addLog(pickText("⚠️ 服务器 %1 没有返回工具", "⚠️ Server %1 offers no tools").arg(server.name));
                    continue;
                }
                // QString::arg fills the lowest number first, so the name goes to %1 and the count
                // to %2 although the English text has them the other way round: "Got 3 MCP tools
                // from Demo".
                addLog(pickText("✅ 从 %1 获取了 %2 个工具", "✅ Got %2 MCP tools from %1").arg(server.name).arg(tools.size()));
                for (const AgentTool& tool : tools)
                    addLog(QStringLiteral("  • ") + tool.name + QStringLiteral(": ") + tool.description);
                collected.append(tools);
            } catch (const std::exception& e) {
                // Closed before self is checked: the client is a local shared pointer and stays
                // usable even if the page is gone.
                client->close();
                if (!self) co_return;
                addLog(failedPrefix + errorText(e));
            }
        }
        m_mcpTools = collected;
        showToolCard();
        addLog(pickText("🔧 总共获取了 %1 个MCP工具", "📋 Total MCP tools: %1").arg(collected.size()));
        // Without tools no agent is created. m_mcpAgentService stays null, and a test on the MCP
        // tab ends in prepareTest() with a log line.
        if (collected.isEmpty()) {
            addLog(pickText("⚠️ 没有可用的MCP工具，跳过MCP AgentService创建",
                            "⚠️ No available MCP tools, skipping MCP AgentService creation"));
            co_return;
        }
        auto building = AgentService::fromConfigWithChat(api, AgentChatData{collected});
        std::unique_ptr<AgentService> agent = co_await std::move(building);
        if (!self) co_return;
        m_mcpAgentService = std::move(agent);
        addLog(pickText("🎯 MCP AgentService 创建成功！", "🎯 The agent with the MCP tools is ready"));
    } catch (const std::exception& e) {
        if (self) addLog(pickText("⚠️ MCP 工具初始化失败: ", "⚠️ MCP tools could not be set up: ") + errorText(e));
    }
}

// The page keeps ownership of the returned agent. The result is null until set-up has created the
// agent for this tab, and stays null if that failed.
AgentService* ToolTestPage::currentAgent() const {
    return currentTab() == 1 ? m_mcpAgentService.get() : m_agentService.get();
}

// Builds a fresh request of a system and a user message each time, so one test does not see the
// prompts or answers of earlier ones. The model comes from the page's API configuration, with a
// fallback name when "chatModel" is missing.
AIChatRequest ToolTestPage::testRequest(const QString& prompt) const {
    AIChatRequest request;
    request.model = jsonText(m_api, "chatModel", QStringLiteral("gpt-4o-mini"));
    AIMessage system;
    system.role = AIMessageRole::system;
    system.content = pickText("你是一个智能助手，可以使用工具来帮助用户。当需要计算时使用计算器工具，当需要查看时间时使用时间工具，"
                 "当需要搜索历史对话时使用搜索工具。请根据用户的需求选择合适的工具。",
                 "You are a smart assistant that can use tools to help users. When you need to calculate, use the "
                 "calculator tool, when you need to check the time, use the time tool, when you need to search "
                 "history conversations, use the search tool. Please select the appropriate tool according to the "
                 "user's needs.");
    AIMessage user;
    user.content = prompt;
    request.messages.append(system);
    request.messages.append(user);
    return request;
}

// Gives the trimmed text through prompt and tells whether a test can start; each refusal is
// explained in the log. The text is written even when the answer is false, so callers must look at
// the result first.
bool ToolTestPage::prepareTest(QString* prompt) {
    *prompt = m_prompt->toPlainText().trimmed();
    if (prompt->isEmpty()) {
        addLog(pickText("⚠️ 请输入测试提示词", "⚠️ Please enter a test prompt"));
        return false;
    }
    if (!currentAgent()) {
        addLog(pickText("❌ AgentService 未初始化", "❌ The agent service is not set up"));
        return false;
    }
    return true;
}

QCoro::Task<void> ToolTestPage::testTool() {
    QString prompt;
    if (m_testing || !prepareTest(&prompt)) co_return;
    QPointer<ToolTestPage> self(this);
    // Chosen once, before the wait: switching tabs during the run does not change which agent
    // answers.
    AgentService* agent = currentAgent();
    setTesting(true);
    addLog(pickText("🚀 开始测试，用户输入: ", "🚀 Start testing, user input: ") + prompt);
    addLog(pickText("📡 发送请求到 Agent...", "📡 Send request to Agent..."));
    try {
        auto asking = agent->createChatCompletion(testRequest(prompt));
        const AIChatResponse response = co_await std::move(asking);
        if (!self) co_return;
        addLog(pickText("✅ 收到响应: ", "✅ Received response: ") + response.content);
        addLog(pickText("📄 AI 回复: ", "📄 AI response: ") + response.content);
    } catch (const std::exception& e) {
        if (!self) co_return;
        addLog(pickText("❌ 测试失败: ", "❌ Test failed: ") + errorText(e));
    }
    // Both paths above have checked self by now. The prompt is cleared after a failure as well as
    // after an answer.
    setTesting(false);
    m_prompt->clear();
}

// Follows the same course as testTool(), but logs each piece of text as it arrives and the joined
// text when the done chunk comes.
QCoro::Task<void> ToolTestPage::testStreamMode() {
    QString prompt;
    if (m_testing || !prepareTest(&prompt)) co_return;
    QPointer<ToolTestPage> self(this);
    AgentService* agent = currentAgent();
    setTesting(true);
    addLog(pickText("📡 发送流式请求到 Agent...", "📡 Send stream request to Agent..."));
    try {
        AIStream stream = agent->createChatCompletionStream(testRequest(prompt));
        QString received;
        while (auto event = co_await stream.next()) {
            if (!self) co_return;
            if (event->isError()) {
                // A fatal error becomes an exception so that it shares the logging below; any
                // other error event is skipped and the stream is read on.
                if (event->fatal) throw std::runtime_error(event->error.toStdString());
                continue;
            }
            if (event->chunk.done) {
                addLog(pickText("✅ 流式响应完成", "✅ Stream response done"));
                addLog(pickText("✅ 流式响应完成: ", "✅ Stream response done: ") + received);
            } else if (!event->chunk.content.isEmpty()) {
                // Pieces are joined in order of arrival: "40" and then "5" give "405" in the final
                // line. Text carried by the done chunk itself is not added.
                received += event->chunk.content;
                addLog(pickText("📤 流式内容: ", "📤 Stream content: ") + event->chunk.content);
            }
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        addLog(pickText("❌ 流式测试失败: ", "❌ Stream test failed: ") + errorText(e));
    }
    // Needed besides the check inside the loop: when the stream ends, next() gives no event and
    // the loop body, with its check, is not entered again.
    if (!self) co_return;
    setTesting(false);
    m_prompt->clear();
}

}  // namespace vorel
