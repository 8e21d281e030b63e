#pragma once

#include "platform/vorel_export.h"
#include "tools/mcp/mcp_server_config.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QStackedLayout;
class QVBoxLayout;

namespace vorel {

class McpServerStore;

class PageTitleBar;

// The user's MCP servers: one card per stored server (newest first) with its switch; swiping a card
// towards its end deletes the server after the word "delete" is typed, towards its start opens the
// form to edit it (both are in the card's context menu too); the add buttons open the form for a
// new server. The cards follow the server store: a server the form (or anything else) wrote shows
// as it is stored, without reading the list again.
class VOREL_EXPORT McpServerPage final : public QWidget {
    Q_OBJECT
public:
    explicit McpServerPage(McpServerStore& store, QWidget* parent = nullptr);
    ~McpServerPage() override;

    [[nodiscard]] const QList<McpServerConfig>& servers() const { return m_servers; }
    [[nodiscard]] bool isLoading() const { return m_loading; }

    QCoro::Task<void> loadServers();
    QCoro::Task<void> toggleServerActive(McpServerConfig server);
    // Asks for the word first; answers whether the server was deleted.
    QCoro::Task<bool> deleteServer(McpServerConfig server);
    QCoro::Task<void> navigateToAddServer();
    QCoro::Task<void> navigateToEditServer(McpServerConfig server);

private:
    void rebuild();
    [[nodiscard]] QWidget* serverCard(const McpServerConfig& server);
    [[nodiscard]] QWidget* emptyState();
    // One server the store announced: its card shows it as stored now (or goes).
    QCoro::Task<void> followServer(QString id);
    QCoro::Task<void> showForm(QWidget* form);

    McpServerStore& m_store;
    QList<McpServerConfig> m_servers;
    bool m_loading = true;
    QStackedLayout* m_stack;
    PageTitleBar* m_bar;
    QVBoxLayout* m_list;
};

}  // namespace vorel
