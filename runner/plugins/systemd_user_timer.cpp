/*
 * Turns a task id and an interval into a service and timer file pair and drives `systemctl --user`
 * through coroutines to load them. Scheduling and unscheduling both probe the user instance first,
 * so an instance that does not reply gives NoService, while a later step that goes wrong gives
 * Failed. Scheduling writes the files, reloads, then enables; unscheduling disables while the
 * files still exist, then deletes them and reloads. File names, the timer's Unit= line and the
 * systemctl arguments come from unitName, which keeps them on the same pair.
 */
#include "plugins/systemd_user_timer.h"

#include "platform/log.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <chrono>

namespace vorel {

namespace {

// QSaveFile writes to a temporary file and puts it in place on commit, so a failed write leaves
// the previous unit intact. The result of write() needs no check, because commit() fails after a
// write error.
bool writeUnit(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

}  // namespace

SystemdUserTimer::SystemdUserTimer(Setup setup) : m_setup(std::move(setup)) {}

QString SystemdUserTimer::defaultUnitFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

// Ids have to stay distinct after the replacement: "a.b" and "a-b" both become "vorel-a-b" and
// would share one pair of files.
QString SystemdUserTimer::unitName(const QString& taskId) {
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9-]"));
    QString name = taskId;
    name.replace(other, QStringLiteral("-"));
    return name.startsWith(QLatin1String("vorel-")) ? name : QStringLiteral("vorel-") + name;
}

QString SystemdUserTimer::quoted(const QString& argument) {
    QString out = argument;
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash put
    // before a quote would be doubled too and the quote would end the argument.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    out.replace(QLatin1Char('$'), QStringLiteral("$$"));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString SystemdUserTimer::serviceUnit(const QString& executable, const QString& taskId) {
    // A program removed with its package, or moved by an upgrade until the application's next
    // start writes its new place, is skipped quietly instead of failing at every interval.
    QString condition = executable;
    // The condition takes the rest of its line as a path, not as a command line, so the path gets
    // no quotes and just the percent sign, which starts a specifier, is doubled.
    condition.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The arg() call with four strings fills all places in one pass, so a percent sign and digit
    // inside the path or id is not taken for another place.
    return QStringLiteral("[Unit]\n"
                          "Description=VOrel background task %1\n"
                          "ConditionFileIsExecutable=%4\n"
                          "\n"
                          "[Service]\n"
                          "Type=oneshot\n"
                          "ExecStart=%2 --background-task %3\n")
        .arg(taskId, quoted(executable), quoted(taskId), condition);
}

// With 15 minutes the timer first fires 15 minutes after it starts and then 15 minutes after each
// start of the service.
QString SystemdUserTimer::timerUnit(const QString& taskId, int intervalMinutes) {
    // Counted from the timer's start (at enabling, at each log-in) and from the task's last run.
    return QStringLiteral("[Unit]\n"
                          "Description=VOrel background task %1 every %2 minutes\n"
                          "\n"
                          "[Timer]\n"
                          "OnActiveSec=%2min\n"
                          "OnUnitActiveSec=%2min\n"
                          "AccuracySec=1min\n"
                          "Unit=%3.service\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n")
        .arg(taskId)
        .arg(intervalMinutes)
        .arg(unitName(taskId));
}

QString SystemdUserTimer::path(const QString& taskId, const char* suffix) const {
    return m_setup.unitFolder + QLatin1Char('/') + unitName(taskId) + QLatin1String(suffix);
}

QCoro::Task<SystemdUserTimer::Run> SystemdUserTimer::systemctl(QStringList arguments) {
    QProcess process;
    process.setProgram(m_setup.systemctl);
    process.setArguments(QStringList(QStringLiteral("--user")) + arguments);
    const std::chrono::milliseconds timeout(m_setup.timeoutMs);
    Run run;
    // A desktop without the tool has no user instance to talk to.
    const QString program = m_setup.systemctl.contains(QLatin1Char('/'))
                                ? (QFileInfo(m_setup.systemctl).isExecutable() ? m_setup.systemctl : QString())
                                : QStandardPaths::findExecutable(m_setup.systemctl);
    if (program.isEmpty()) {
        run.error = m_setup.systemctl + QStringLiteral(" not found");
        co_return run;
    }
    process.setProgram(program);
    // Starting and finishing each get the whole timeout: at 15000 ms a call can last about 30
    // seconds, plus the second allowed after a kill.
    if (!co_await qCoro(process).start(QIODevice::ReadOnly, timeout)) {
        run.error = process.errorString();
        co_return run;
    }
    if (!co_await qCoro(process).waitForFinished(timeout)) {
        // The killed process gets up to a second to end, because destroying a QProcess that is
        // still running blocks the thread.
        process.kill();
        (void)co_await qCoro(process).waitForFinished(std::chrono::milliseconds(1000));
        run.error = QStringLiteral("no answer in time");
        co_return run;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Just the first line of the error output is kept; when there is none, the exit code
        // stands in, so a failed run still carries a text.
        run.error = QString::fromUtf8(process.readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 0);
        if (run.error.isEmpty()) run.error = QStringLiteral("exit code %1").arg(process.exitCode());
        co_return run;
    }
    // Set only here: the earlier returns leave it false, so callers can test this one flag.
    run.answered = true;
    co_return run;
}

namespace {
// Arguments are built before a call is awaited: GCC 12 mishandles a braced list inside co_await.
QStringList arguments(std::initializer_list<QString> list) { return QStringList(list); }
}  // namespace

QCoro::Task<BackgroundTaskScheduler::Outcome> SystemdUserTimer::schedule(QString taskId, int intervalMinutes) {
    // show-environment changes nothing but needs a reply from the user instance, which makes it a
    // fit probe.
    const QStringList probeArgs = arguments({QStringLiteral("show-environment")});
    const Run probe = co_await systemctl(probeArgs);
    if (!probe.answered) co_return Outcome{Outcome::Status::NoService, probe.error};
    // The service is written before the timer that names it, and the first failure stops the
    // chain. An interval of zero or less becomes one minute.
    if (!QDir().mkpath(m_setup.unitFolder) ||
        !writeUnit(path(taskId, ".service"), serviceUnit(m_setup.executable, taskId)) ||
        !writeUnit(path(taskId, ".timer"), timerUnit(taskId, qMax(1, intervalMinutes))))
        co_return Outcome{Outcome::Status::Failed, QStringLiteral("cannot write the units to ") + m_setup.unitFolder};
    // systemd reads unit files on reload, so this has to come between writing and enabling.
    const QStringList reloadArgs = arguments({QStringLiteral("daemon-reload")});
    const Run reload = co_await systemctl(reloadArgs);
    if (!reload.answered) co_return Outcome{Outcome::Status::Failed, reload.error};
    const QStringList enableArgs =
        arguments({QStringLiteral("enable"), QStringLiteral("--now"), unitName(taskId) + QStringLiteral(".timer")});
    const Run enable = co_await systemctl(enableArgs);
    if (!enable.answered) co_return Outcome{Outcome::Status::Failed, enable.error};
    co_return Outcome{Outcome::Status::Done, {}};
}

QCoro::Task<BackgroundTaskScheduler::Outcome> SystemdUserTimer::unschedule(QString taskId) {
    // Looked up before the files are deleted; one file of the pair is enough, so a half-written
    // pair is cleared as well.
    const bool installed = QFile::exists(path(taskId, ".timer")) || QFile::exists(path(taskId, ".service"));
    const QStringList probeArgs = arguments({QStringLiteral("show-environment")});
    const Run probe = co_await systemctl(probeArgs);
    if (probe.answered && installed) {
        const QStringList disableArgs =
            arguments({QStringLiteral("disable"), QStringLiteral("--now"), unitName(taskId) + QStringLiteral(".timer")});
        const Run disable = co_await systemctl(disableArgs);
        // A failed disable is logged and does not stop the removal of the files.
        if (!disable.answered) logLine(QStringLiteral("SystemdUserTimer - 停用定时器失败: ") + disable.error);
    }
    QFile::remove(path(taskId, ".timer"));
    QFile::remove(path(taskId, ".service"));
    // The files are gone by now even without an instance; the result still tells the caller that
    // none replied.
    if (!probe.answered) co_return Outcome{Outcome::Status::NoService, probe.error};
    if (installed) {
        const QStringList reloadArgs = arguments({QStringLiteral("daemon-reload")});
        const Run reload = co_await systemctl(reloadArgs);
        if (!reload.answered) co_return Outcome{Outcome::Status::Failed, reload.error};
    }
    co_return Outcome{Outcome::Status::Done, {}};
}

}  // namespace vorel
