#include "moments/background_fetch_service.h"

#include "platform/log.h"
#include "platform/preference_store.h"

#include <algorithm>

namespace vorel {

namespace {
// Where the started state is kept between runs of the application.
const QString kStartedKey = QStringLiteral("background_fetch_started");
const QString kTaskIdPrefix = QStringLiteral("vorel.moments.fetch-");
constexpr int kDefaultIntervalMinutes = 15;
}  // namespace

BackgroundFetchService::BackgroundFetchService(PreferenceStore& prefs, QObject* parent)
    : QObject(parent), m_prefs(prefs) {
    m_timer.setInterval(kDefaultIntervalMinutes * 60 * 1000);
    connect(&m_timer, &QTimer::timeout, this, &BackgroundFetchService::wakeUp);
}

BackgroundFetchService::~BackgroundFetchService() = default;

bool BackgroundFetchService::isStarted() const { return m_prefs.getBool(kStartedKey).value_or(false); }

QCoro::Task<int> BackgroundFetchService::configure(Config config, Callback onFetch, Callback onTimeout) {
    m_onFetch = std::move(onFetch);
    m_onTimeout = std::move(onTimeout);
    m_timer.setInterval(std::max(1, config.minimumFetchIntervalMinutes) * 60 * 1000);
    co_return kStatusAvailable;
}

QCoro::Task<int> BackgroundFetchService::start() {
    m_prefs.setBool(kStartedKey, true);
    m_timer.start();
    co_return kStatusAvailable;
}

QCoro::Task<int> BackgroundFetchService::stop() {
    m_prefs.setBool(kStartedKey, false);
    m_timer.stop();
    co_return kStatusAvailable;
}

QCoro::Task<void> BackgroundFetchService::finish(QString taskId) {
    if (taskId == m_running) m_running.clear();
    co_return;
}

void BackgroundFetchService::servicesReady() {
    if (!isStarted()) return;
    m_timer.start();
    // Time passed while the application was closed: one wake-up now lets the client look at the
    // present moment instead of waiting a whole interval.
    wakeUp();
}

void BackgroundFetchService::wakeUp() {
    if (!m_running.isEmpty()) {
        // The previous wake-up is still at work: this one tells it its time is up.
        const QString taskId = m_running;
        if (m_onFetch) {
            if (m_onTimeout) m_onTimeout(taskId);
        } else if (m_headless) {
            m_headless({taskId, true});
        }
        return;
    }
    if (!m_onFetch && !m_headless) {
        logLine(QStringLiteral("BackgroundFetchService - 没有可调用的后台任务入口"));
        return;
    }
    const QString taskId = kTaskIdPrefix + QString::number(++m_wakeUps);
    m_running = taskId;
    if (m_onFetch)
        m_onFetch(taskId);
    else
        m_headless({taskId, false});
}

}  // namespace vorel
