#pragma once

#include "ai/agent/agent_tool.h"
#include "ai/ai_chat_request.h"
#include "core/completer.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabBar;
class QVBoxLayout;

namespace vorel {

class AppStores;

class AgentService;
class McpClient;
class ToolService;

// Lets the user try one chat's tools before relying on them: an agent over the chat's built-in
// tools (tab 0) and one over the tools of every active MCP server (tab 1), each tried with a typed
// prompt, whole or streamed, every step written to a coloured log. Nothing is stored. Closing the
// page closes the MCP clients its tools hold.
class VOREL_EXPORT ToolTestPage final : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        std::shared_ptr<ToolService> tools;
        std::shared_ptr<AppStores> stores;
        // The time of day of log lines (the system clock when unset).
        std::function<QDateTime()> clock;
        int mcpTimeLimitMs = 10000;
    };

    // `api`: the chat record's API configuration (without keys; the page fills them in).
    ToolTestPage(QString chatId, Json api, Deps deps, QWidget* parent = nullptr);
    ~ToolTestPage() override;

    [[nodiscard]] const QStringList& logs() const { return m_logs; }
    [[nodiscard]] bool isTesting() const { return m_testing; }
    [[nodiscard]] const AgentToolList& basicTools() const { return m_basicTools; }
    [[nodiscard]] const AgentToolList& mcpTools() const { return m_mcpTools; }
    // Resolves when the set-up started with the page has ended.
    [[nodiscard]] QCoro::Task<void> whenInitialized();

    void setCurrentTab(int index);
    [[nodiscard]] int currentTab() const;
    QCoro::Task<void> testTool();
    QCoro::Task<void> testStreamMode();
    void addLog(const QString& message);
    void clearLogs();

private:
    QCoro::Task<void> initializeService();
    QCoro::Task<void> initializeMcpTools(Json api);
    [[nodiscard]] AgentService* currentAgent() const;
    [[nodiscard]] bool prepareTest(QString* prompt);
    void setTesting(bool testing);
    void showToolCard();
    [[nodiscard]] AIChatRequest testRequest(const QString& prompt) const;

    QString m_chatId;
    Json m_api;
    Deps m_deps;
    std::unique_ptr<AgentService> m_agentService;
    std::unique_ptr<AgentService> m_mcpAgentService;
    QList<std::shared_ptr<McpClient>> m_clients;
    QStringList m_logs;
    bool m_testing = false;
    bool m_initialized = false;
    AgentToolList m_basicTools;
    AgentToolList m_mcpTools;
    Completer<bool> m_initDone;

    QTabBar* m_tabs;
    QLabel* m_toolCount;
    QListWidget* m_toolList;
    QPlainTextEdit* m_prompt;
    QPushButton* m_normal;
    QPushButton* m_stream;
    QProgressBar* m_busy;
    QListWidget* m_logList;
};

}  // namespace vorel
