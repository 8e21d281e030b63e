/*
 * Hands out one shared manager per role, creating and starting it on first request, and forgets it
 * on release.
 */
#include "moments/moments_manager_registry.h"

#include "moments/moments_manager.h"
#include "storage/storage_error.h"
#include "storage/stores/moment_store.h"

namespace vorel {

MomentsManagerRegistry::MomentsManagerRegistry(MomentStore& store, std::shared_ptr<MomentsClock> clock)
    : m_store(&store), m_clock(std::move(clock)) {}

MomentsManagerRegistry::~MomentsManagerRegistry() = default;

std::shared_ptr<MomentsManager> MomentsManagerRegistry::instance(const QString& roleId) {
    if (auto found = m_instances.value(roleId)) return found;
    if (!m_store) throw StorageError(QStringLiteral("the moments store is closed"));
    auto manager = std::make_shared<MomentsManager>(roleId, *m_store, m_clock);
    // Registered before loading starts, so a request for the same role in the meantime gets this
    // manager.
    m_instances.insert(roleId, manager);
    manager->startInitialization();
    return manager;
}

void MomentsManagerRegistry::releaseInstance(const QString& roleId) {
    // An unknown role yields a null pointer.
    const auto manager = m_instances.take(roleId);
    if (manager) manager->dispose();
}

}  // namespace vorel
