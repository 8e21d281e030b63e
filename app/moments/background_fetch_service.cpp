#include "moments/background_fetch_service.h"

#include "core/async.h"
#include "core/error_text.h"
#include "platform/background_task_scheduler.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"

#include <algorithm>

namespace vorel {

namespace {
// Where the started state is kept between runs of the application.
const QString kStartedKey = QStringLiteral("background_fetch_started");
const QString kTaskIdPrefix = QStringLiteral("vorel.moments.fetch-");
const QString kFetchTag = QStringLiteral("BackgroundFetchService - ");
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
    m_intervalMinutes = std::max(1, config.minimumFetchIntervalMinutes);
    m_timer.setInterval(m_intervalMinutes * 60 * 1000);
    co_return kStatusAvailable;
}

QCoro::Task<int> BackgroundFetchService::scheduleWithSystem() {
    const QPointer<BackgroundFetchService> self(this);
    BackgroundTaskScheduler::Outcome outcome;
    if (auto* system = plugin<BackgroundTaskScheduler>()) {
        std::exception_ptr failure;
        try {
            outcome = co_await system->schedule(QString::fromLatin1(kTaskId), m_intervalMinutes);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) outcome = {BackgroundTaskScheduler::Outcome::Status::Failed, errorText(failure)};
    } else {
        outcome.detail = QStringLiteral("no background-task service is registered");
    }
    if (!self) co_return kStatusRestricted;
    m_runsWhileClosed = outcome.done();
    m_systemDetail = outcome.done() ? QString() : outcome.detail;
    if (m_runsWhileClosed) {
        // The system's runs hand their wake-ups over while the application runs.
        m_timer.stop();
        co_return kStatusAvailable;
    }
    logLine(kFetchTag + QStringLiteral("系统后台任务不可用，只在应用运行时检查: ") + outcome.detail);
    m_timer.start();
    co_return kStatusRestricted;
}

QCoro::Task<int> BackgroundFetchService::start() {
    m_prefs.setBool(kStartedKey, true);
    // Started already in this run: the system's task stands as it was set up (each change of a
    // setting asks again, and the system's service is asked only when the plan changes).
    if (m_scheduled) co_return *m_scheduled;
    const QPointer<BackgroundFetchService> self(this);
    const int status = co_await scheduleWithSystem();
    if (self) m_scheduled = status;
    co_return status;
}

QCoro::Task<int> BackgroundFetchService::stop() {
    const QPointer<BackgroundFetchService> self(this);
    // Stopped already in this run: nothing is there to remove.
    const bool wasStarted = isStarted() || m_scheduled.has_value();
    if (!wasStarted && m_unscheduled) co_return kStatusAvailable;
    m_prefs.setBool(kStartedKey, false);
    m_scheduled.reset();
    m_unscheduled = true;
    m_timer.stop();
    m_runsWhileClosed = false;
    if (auto* system = plugin<BackgroundTaskScheduler>()) {
        std::exception_ptr failure;
        BackgroundTaskScheduler::Outcome outcome;
        try {
            outcome = co_await system->unschedule(QString::fromLatin1(kTaskId));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return kStatusRestricted;
        if (failure)
            logLine(kFetchTag + QStringLiteral("移除系统后台任务失败: ") + errorText(failure));
        else if (outcome.status == BackgroundTaskScheduler::Outcome::Status::Failed)
            logLine(kFetchTag + QStringLiteral("移除系统后台任务失败: ") + outcome.detail);
    }
    co_return kStatusAvailable;
}

QCoro::Task<void> BackgroundFetchService::finish(QString taskId) {
    if (taskId == m_running) m_running.clear();
    emit runFinished(taskId);
    co_return;
}

void BackgroundFetchService::servicesReady() { fireAndForget(resume()); }

QCoro::Task<void> BackgroundFetchService::resume() {
    const QPointer<BackgroundFetchService> self(this);
    if (!isStarted()) {
        emit resumed();
        co_return;
    }
    // Renewed at every start: the program may have moved, or the system's service come or gone.
    const int status = co_await scheduleWithSystem();
    if (!self) co_return;
    m_scheduled = status;
    // Time passed while the application was closed: one wake-up now lets the client look at the
    // present moment instead of waiting a whole interval; without the system's runs it also makes
    // up for the day's slots that passed meanwhile.
    const QString taskId = kTaskIdPrefix + QString::number(m_wakeUps + 1);
    if (!m_runsWhileClosed) m_catchUp = taskId;
    wakeUp();
    emit resumed();
}

void BackgroundFetchService::wakeUp() { dispatch(kTaskIdPrefix + QString::number(m_wakeUps + 1)); }

void BackgroundFetchService::deliver(const QString& taskId) {
    dispatch(taskId.isEmpty() ? kTaskIdPrefix + QString::number(m_wakeUps + 1) : taskId);
}

void BackgroundFetchService::runHeadless(const QString& taskId) {
    if (!m_headless) {
        logLine(kFetchTag + QStringLiteral("没有可调用的后台任务入口"));
        emit runFinished(taskId);
        return;
    }
    ++m_wakeUps;
    m_running = taskId;
    m_headless({taskId, false});
}

void BackgroundFetchService::dispatch(const QString& taskId) {
    if (!m_running.isEmpty()) {
        // The previous wake-up is still at work: this one tells it its time is up.
        const QString running = m_running;
        if (m_onFetch) {
            if (m_onTimeout) m_onTimeout(running);
        } else if (m_headless) {
            m_headless({running, true});
        }
        return;
    }
    if (!m_onFetch && !m_headless) {
        logLine(kFetchTag + QStringLiteral("没有可调用的后台任务入口"));
        return;
    }
    ++m_wakeUps;
    m_running = taskId;
    if (m_onFetch)
        m_onFetch(taskId);
    else
        m_headless({taskId, false});
}

}  // namespace vorel
