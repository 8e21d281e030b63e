#pragma once

#include "core/ui/list_follower.h"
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

    [[nodiscard]] QList<McpServerConfig> servers() const;
    [[nodiscard]] bool isLoading() const { return !m_servers.loaded(); }

    // Reads every server again (a refresh).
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
    [[nodiscard]] ListFollower<McpServerConfig>::Rules listRules();
    [[nodiscard]] static QCoro::Task<std::vector<McpServerConfig>> readServers(McpServerStore& store);
    QCoro::Task<void> showForm(QWidget* form);

    McpServerStore& m_store;
    // The servers as stored, newest first.
    ListFollower<McpServerConfig> m_servers;
    QStackedLayout* m_stack;
    PageTitleBar* m_bar;
    QVBoxLayout* m_list;
};

}  // namespace vorel
