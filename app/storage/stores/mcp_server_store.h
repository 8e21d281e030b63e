#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/db/db_service.h"
#include "storage/stores/change_notices.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace vorel {

class SecureStore;

// The configured MCP servers (`mcp_servers`). Header values are credentials: they live in the secure
// store, one entry per server id, and the `headers` column keeps only the names (each with an empty
// value); reading fills the values back in, deleting a server removes its entry. Announces each
// server inserted, updated or deleted, by its id.
class VOREL_EXPORT McpServerStore final : public QObject {
    Q_OBJECT
public:
    // `secrets` may be null: a row with header values is then refused rather than stored in clear.
    explicit McpServerStore(DbService db, SecureStore* secrets = nullptr, QObject* parent = nullptr);
    ~McpServerStore() override;

    // Inserts the whole row, replacing a row of the same id. Throws StorageError when header values
    // cannot be kept in the secure store (nothing is written then).
    [[nodiscard]] QCoro::Task<void> insertMcpServer(Json row);
    // Rewrites the row's columns present in `row`; no row of that id: nothing happens.
    [[nodiscard]] QCoro::Task<void> updateMcpServer(QString id, Json row);
    [[nodiscard]] QCoro::Task<void> deleteMcpServer(QString id);
    // Newest `created_at` first, header values filled in.
    [[nodiscard]] QCoro::Task<Json> getAllMcpServers();
    // One row in the same form; null when there is none.
    [[nodiscard]] QCoro::Task<Json> getMcpServer(QString id);

signals:
    void mcpServerChanged(const QString& id, vorel::StoreChanges kinds);

private:
    void announce(const QString& id, StoreChanges kinds);
    // The row with its header values moved to the secure store (or the entry removed when the row
    // has no headers); a row without a headers column is returned as it is.
    [[nodiscard]] QCoro::Task<Json> keepHeaderValues(QString id, Json row);
    [[nodiscard]] QCoro::Task<Json> withHeaderValues(Json row) const;

    DbService m_db;
    SecureStore* m_secrets;
    ChangeNotices<QString> m_notices;
};

}  // namespace vorel
