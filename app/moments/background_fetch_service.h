#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

namespace vorel {

class PreferenceStore;

// The periodic background-task service of the moments feed on the desktop. Started, it asks the
// system's background-task service (a systemd user timer) to run the headless entry every interval
// (15 minutes), also while the application is closed: each such run hands its wake-up to the
// running application when there is one, else checks in a process of its own without a window.
// The started state is kept in a preference, so the next start of the application renews the
// system's task and looks at the present moment once its paths and preferences are ready. Within
// one run the system's service is asked only when the task is started or stopped, not again for a
// start that finds it started.
//
// Where no system service answers, the application checks only while it runs, on a timer of its
// own; its start-up wake-up is then a catch-up, which also posts the slots whose time passed
// earlier that day while it was closed.
//
// A wake-up goes to the callbacks given to configure() when that ran in this process, else to the
// registered headless entry. While the previous wake-up is not finished, a new one arrives as a
// time-out of that one.
class VOREL_EXPORT BackgroundFetchService final : public QObject {
    Q_OBJECT
public:
    // The settings the client asks for; on the desktop the interval and the run without the
    // application have an effect.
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

    // The answers of configure, start and stop: the system runs the task also while the
    // application is closed, or only the running application checks.
    static constexpr int kStatusRestricted = 0;
    static constexpr int kStatusAvailable = 2;
    // The id the system's task starts the headless entry with.
    static constexpr const char* kTaskId = "vorel.moments.fetch";

    explicit BackgroundFetchService(PreferenceStore& prefs, QObject* parent = nullptr);
    ~BackgroundFetchService() override;

    void registerHeadlessTask(HeadlessEntry entry) { m_headless = std::move(entry); }
    [[nodiscard]] QCoro::Task<int> configure(Config config, Callback onFetch, Callback onTimeout);
    [[nodiscard]] QCoro::Task<int> start();
    [[nodiscard]] QCoro::Task<int> stop();
    // The wake-up `taskId` is handled.
    [[nodiscard]] QCoro::Task<void> finish(QString taskId);

    // The start-up's paths and preferences are ready: a started task is renewed and looks at the
    // present moment once (a catch-up where the system has no service).
    void servicesReady();
    // One wake-up now (the in-process timer's; tests call it to pass time).
    void wakeUp();
    // A wake-up of the system's task, handed over by its run while this application runs.
    void deliver(const QString& taskId);
    // The headless process's one run: the headless entry gets `taskId`, and `runFinished` follows
    // its finish call.
    void runHeadless(const QString& taskId);

    [[nodiscard]] bool isStarted() const;
    [[nodiscard]] bool isConfigured() const { return bool(m_onFetch); }
    [[nodiscard]] bool isTicking() const { return m_timer.isActive(); }
    [[nodiscard]] int intervalMs() const { return m_timer.interval(); }
    // Whether the system runs the task while the application is closed (known once started or
    // renewed in this process).
    [[nodiscard]] bool runsWhileClosed() const { return m_runsWhileClosed; }
    // Why the system's service did not take the task at its last setting up ("systemctl not
    // found"), empty when it did or nothing was asked yet.
    [[nodiscard]] QString systemDetail() const { return m_systemDetail; }
    // Whether `taskId` is the start-up's catch-up of a day the application spent (partly) closed.
    [[nodiscard]] bool isCatchUp(const QString& taskId) const { return !taskId.isEmpty() && taskId == m_catchUp; }

Q_SIGNALS:
    // The start-up's renewal and first wake-up are done (whether or not the task was started).
    void resumed();
    // The wake-up `taskId` was finished.
    void runFinished(const QString& taskId);

private:
    [[nodiscard]] QCoro::Task<int> scheduleWithSystem();
    [[nodiscard]] QCoro::Task<void> resume();
    void dispatch(const QString& taskId);

    PreferenceStore& m_prefs;
    QTimer m_timer;
    Callback m_onFetch;
    Callback m_onTimeout;
    HeadlessEntry m_headless;
    int m_intervalMinutes = 15;
    bool m_runsWhileClosed = false;
    QString m_systemDetail;
    QString m_running;  // the wake-up not finished yet
    QString m_catchUp;  // the start-up's catch-up wake-up
    quint64 m_wakeUps = 0;
    // What scheduling with the system answered in this run, while the task is started.
    std::optional<int> m_scheduled;
    // Whether this run removed the system's task once already.
    bool m_unscheduled = false;
};

}  // namespace vorel
