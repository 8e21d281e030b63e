#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace vorel {

class PreferenceStore;

// The desktop's stand-in for a mobile system's periodic background-task service: a scheduler inside
// the running application. Once started it wakes its client at the configured interval (15
// minutes) while the application runs; the started state is kept in a preference, as the system
// would keep a started task, so the next start of the application resumes it and catches up with
// one wake-up as soon as the start-up's paths and preferences are ready.
//
// A wake-up goes to the callbacks given to configure() when that ran in this process, else to the
// registered headless entry. While the previous wake-up is not finished, a new one arrives as a
// time-out of that one.
class VOREL_EXPORT BackgroundFetchService final : public QObject {
    Q_OBJECT
public:
    // The settings the client asks for; on the desktop only the interval has an effect.
    struct Config {
        int minimumFetchIntervalMinutes = 15;
        bool stopOnTerminate = false;
        bool startOnBoot = true;
        bool enableHeadless = true;
        bool requiresNetwork = false;
        bool requiresBatteryNotLow = false;
        bool requiresStorageNotLow = false;
        bool requiresCharging = false;
        bool requiresDeviceIdle = false;
    };
    struct HeadlessTask {
        QString taskId;
        bool timeout = false;
    };
    using Callback = std::function<void(const QString& taskId)>;
    using HeadlessEntry = std::function<void(const HeadlessTask& task)>;

    // The answer of configure, start and stop: the service is available.
    static constexpr int kStatusAvailable = 2;

    explicit BackgroundFetchService(PreferenceStore& prefs, QObject* parent = nullptr);
    ~BackgroundFetchService() override;

    void registerHeadlessTask(HeadlessEntry entry) { m_headless = std::move(entry); }
    [[nodiscard]] QCoro::Task<int> configure(Config config, Callback onFetch, Callback onTimeout);
    [[nodiscard]] QCoro::Task<int> start();
    [[nodiscard]] QCoro::Task<int> stop();
    // The wake-up `taskId` is handled.
    [[nodiscard]] QCoro::Task<void> finish(QString taskId);

    // The start-up's paths and preferences are ready: a started task resumes with one wake-up.
    void servicesReady();
    // One wake-up now (the timer's; tests call it to pass time).
    void wakeUp();

    [[nodiscard]] bool isStarted() const;
    [[nodiscard]] bool isConfigured() const { return bool(m_onFetch); }
    [[nodiscard]] bool isTicking() const { return m_timer.isActive(); }
    [[nodiscard]] int intervalMs() const { return m_timer.interval(); }

private:
    PreferenceStore& m_prefs;
    QTimer m_timer;
    Callback m_onFetch;
    Callback m_onTimeout;
    HeadlessEntry m_headless;
    QString m_running;  // the wake-up not finished yet
    quint64 m_wakeUps = 0;
};

}  // namespace vorel
