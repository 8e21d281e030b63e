#pragma once

#include "platform/vorel_export.h"
#include "storage/db/db_connection.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>

namespace vorel {

// The process-wide table of open database files: one connection per path, shared by every holder.
// Creating the connection and posting its open happen under one lock, so concurrent first users of
// a path all receive the same connection and the schema steps run once; everything they post
// queues behind the open.
class VOREL_EXPORT DbRegistry final {
public:
    static DbRegistry& instance();

    // The path's connection, created (and its open posted) when there is none or the last open of
    // the path failed or was closed; a connection made here runs `idleWork` while it is idle.
    [[nodiscard]] std::shared_ptr<DbConnection> acquire(const QString& path, const DbConnection::Opener& opener,
                                                        const DbConnection::IdleWork& idleWork = {});
    // Forgets the path's connection when it is `connection`.
    void remove(const QString& path, const std::shared_ptr<DbConnection>& connection);
    [[nodiscard]] bool contains(const QString& path) const;

private:
    DbRegistry() = default;
    mutable std::mutex m_mutex;
    std::map<QString, std::shared_ptr<DbConnection>> m_connections;
};

}  // namespace vorel
