#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/db/db_service.h"
#include "storage/stores/change_notices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace vorel {

// The configured MCP servers (`mcp_servers`). Announces each server inserted, updated or deleted,
// by its id.
class VOREL_EXPORT McpServerStore final : public QObject {
    Q_OBJECT
public:
    // `announcer`: as NotebookStore's.
    explicit McpServerStore(DbService db, QPointer<McpServerStore> announcer = {}, QObject* parent = nullptr);
    ~McpServerStore() override;

    // Inserts the whole row, replacing a row of the same id.
    [[nodiscard]] QCoro::Task<void> insertMcpServer(Json row);
    // Rewrites the row's columns present in `row`; no row of that id: nothing happens.
    [[nodiscard]] QCoro::Task<void> updateMcpServer(QString id, Json row);
    [[nodiscard]] QCoro::Task<void> deleteMcpServer(QString id);
    // Newest `created_at` first.
    [[nodiscard]] QCoro::Task<Json> getAllMcpServers();

signals:
    void mcpServerChanged(const QString& id, vorel::StoreChanges kinds);

private:
    void announce(const QString& id, StoreChanges kinds);

    DbService m_db;
    QPointer<McpServerStore> m_announcer;
    ChangeNotices<QString> m_notices;
};

}  // namespace vorel
