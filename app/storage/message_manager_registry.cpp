/*
 * Keeps one shared manager per chat id in a hash; releasing it drops only the registry's
 * reference, so other holders keep theirs.
 */
#include "storage/message_manager_registry.h"

#include "core/async.h"
#include "storage/message_manager.h"

namespace vorel {

MessageManagerRegistry::MessageManagerRegistry(std::shared_ptr<AppStores> stores)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->stores = std::move(stores);
}

MessageManagerRegistry::~MessageManagerRegistry() { releaseAll(); }

std::shared_ptr<MessageManager> MessageManagerRegistry::instance(const QString& chatId) {
    if (auto it = m_instances.find(chatId); it != m_instances.end()) return it.value();
    auto manager = std::make_shared<MessageManager>(chatId, m_shared);
    m_instances.insert(chatId, manager);
    // Loading starts after the insert, so a nested request for this chat finds this manager
    // instead of building a second.
    manager->startLoading();
    return manager;
}

std::shared_ptr<MessageManager> MessageManagerRegistry::existing(const QString& chatId) const {
    return m_instances.value(chatId);
}

void MessageManagerRegistry::releaseInstance(const QString& chatId) {
    auto it = m_instances.find(chatId);
    if (it == m_instances.end()) return;
    // Matters to remaining holders, whose refresh depth follows this count.
    it.value()->resetLoadedPages();
    m_instances.erase(it);
}

void MessageManagerRegistry::releaseAll() {
    // Copies the keys first, since releaseInstance erases from the hash.
    const QStringList ids = m_instances.keys();
    for (const QString& id : ids) releaseInstance(id);
}

}  // namespace vorel
