#include "chat/ui/views/live_page_config_cache.h"

#include "core/async.h"
#include "platform/log.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace vorel {

LivePageConfigCache::State LivePageConfigCache::state(const QString& slug) const {
    if (auto it = m_configs.constFind(slug); it != m_configs.constEnd())
        return it->has_value() ? State::Found : State::Missing;
    return m_loading.contains(slug) ? State::Loading : State::Unknown;
}

std::optional<Json> LivePageConfigCache::config(const QString& slug) const { return m_configs.value(slug); }

void LivePageConfigCache::request(const QString& slug) {
    if (state(slug) != State::Unknown) return;
    m_loading.insert(slug, true);
    auto task = load(slug, m_generation);
    fireAndForget(std::move(task));
}

void LivePageConfigCache::clear() {
    m_configs.clear();
    m_loading.clear();
    ++m_generation;
}

QCoro::Task<void> LivePageConfigCache::load(QString slug, quint64 generation) {
    QPointer<LivePageConfigCache> self(this);
    std::optional<Json> found;
    // A copy: the cache may go with its world while the read runs.
    if (const Loader loader = m_loader) {
        try {
            auto task = loader(slug);
            found = co_await std::move(task);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("读取 LivePage 配置失败 %1: %2").arg(slug, QString::fromUtf8(e.what())));
        }
    } else {
        // Nothing to read from: the slug settles as not found after the loading state was shown.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
    }
    if (!self || generation != m_generation) co_return;  // cleared meanwhile: a later build asks again
    m_loading.remove(slug);
    m_configs.insert(slug, found && found->is_object() ? found : std::nullopt);
    Q_EMIT settled(slug);
}

}  // namespace vorel
