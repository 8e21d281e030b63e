/*
 * Hands out one shared session per story id for as long as some caller holds it. The table keeps
 * weak pointers, so callers own the sessions and an entry just expires when the last holder lets
 * go; session signals are passed on with the id added.
 */
#include "story/story_session_registry.h"

#include "storage/stores/app_stores.h"
#include "story/story_session.h"

namespace vorel {

StorySessionRegistry::StorySessionRegistry(std::shared_ptr<AppStores> stores, NoticeHost& notices, QObject* parent)
    : QObject(parent), m_stores(std::move(stores)), m_notices(notices) {}

StorySessionRegistry::~StorySessionRegistry() = default;

StorySessionRegistry::Opened StorySessionRegistry::open(const Json& record) {
    const QString id = jsonText(record, "id");
    if (!id.isEmpty())
        if (auto live = find(id)) return {std::move(live), false};
    auto session = StorySession::create(m_stores, record, m_notices);
    // A record without an id gets a session that is neither tabled nor announced, so find() cannot
    // return it.
    if (!id.isEmpty()) {
        // Forget sessions that have ended, so the table does not grow with every story read.
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it.value().expired() ? m_sessions.erase(it) : std::next(it);
        m_sessions.insert(id, session);
        StorySession* raw = session.get();
        // Captures the id alone: a captured shared pointer would keep the session alive.
        connect(raw, &StorySession::recordChanged, this,
                [this, id](bool replaced) { emit recordChanged(id, replaced); });
        connect(raw, &StorySession::closing, this, [this, id](const Json& last) { emit sessionEnded(id, last); });
    }
    return {std::move(session), true};
}

std::shared_ptr<StorySession> StorySessionRegistry::find(const QString& id) const {
    const auto it = m_sessions.constFind(id);
    return it == m_sessions.cend() ? nullptr : it.value().lock();
}

}  // namespace vorel
