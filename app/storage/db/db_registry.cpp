#include "storage/db/db_registry.h"

namespace vorel {

DbRegistry& DbRegistry::instance() {
    // Never destroyed: connections may still be draining their queues at process exit, and the
    // worker threads must not outlive a destroyed table.
    static auto* registry = new DbRegistry();
    return *registry;
}

std::shared_ptr<DbConnection> DbRegistry::acquire(const QString& path, const DbConnection::Opener& opener,
                                                  const DbConnection::IdleWork& idleWork) {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(path);
    if (it != m_connections.end()) {
        const auto state = it->second->state();
        // A damaged file keeps its stopped connection: nothing reopens it to write into it again.
        if (state == DbConnection::State::Opening || state == DbConnection::State::Open ||
            state == DbConnection::State::Damaged)
            return it->second;
    }
    auto connection = std::make_shared<DbConnection>(path, opener, idleWork);
    m_connections[path] = connection;
    return connection;
}

void DbRegistry::remove(const QString& path, const std::shared_ptr<DbConnection>& connection) {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(path);
    if (it != m_connections.end() && it->second == connection) m_connections.erase(it);
}

bool DbRegistry::contains(const QString& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(path);
    return it != m_connections.end() && it->second->state() != DbConnection::State::Failed &&
           it->second->state() != DbConnection::State::Closed;
}

}  // namespace vorel
