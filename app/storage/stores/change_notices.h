#pragma once

#include "storage/stores/store_change.h"

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace vorel {

// The change notices of one store: the changes noted during an event-loop turn are handed on at
// the start of the next turn, each key once with its kinds or-ed together, in the order the keys
// were first noted. Every store announces through one of these, so a subscriber hears about a
// record once per turn however many writes touched it and never reloads a list to find out what
// changed. A store notes a change only after its write succeeded.
template <typename Key>
class ChangeNotices final {
public:
    using Deliver = std::function<void(const Key&, StoreChanges)>;

    // `owner` is the store: the hand-over runs on its thread and goes with it.
    ChangeNotices(QObject* owner, Deliver deliver) : m_owner(owner), m_deliver(std::move(deliver)) {}
    ChangeNotices(const ChangeNotices&) = delete;
    ChangeNotices& operator=(const ChangeNotices&) = delete;

    void note(const Key& key, StoreChanges kinds) {
        if (!kinds) return;
        const auto [at, fresh] = m_index.try_emplace(key, m_pending.size());
        if (fresh)
            m_pending.emplace_back(key, kinds);
        else
            m_pending[at->second].second |= kinds;
        if (m_scheduled) return;
        m_scheduled = true;
        QMetaObject::invokeMethod(
            m_owner, [this] { deliver(); }, Qt::QueuedConnection);
    }

private:
    void deliver() {
        m_scheduled = false;
        // A subscriber that writes again starts the next turn's batch.
        const auto batch = std::exchange(m_pending, {});
        m_index.clear();
        for (const auto& [key, kinds] : batch) m_deliver(key, kinds);
    }

    QObject* m_owner;
    Deliver m_deliver;
    std::vector<std::pair<Key, StoreChanges>> m_pending;
    std::map<Key, size_t> m_index;
    bool m_scheduled = false;
};

}  // namespace vorel
