#pragma once

#include "platform/background_task_scheduler.h"

#include <QStringList>

namespace vorel {

// The background-task service of a Linux desktop: a timer of the user's systemd instance that
// starts `vorel --background-task <id>` every interval, while the application is closed too and
// after a restart. The units are two files in the user's unit folder; `systemctl --user` loads,
// enables and removes them. No answer from `systemctl --user` means the desktop has no such
// service.
class SystemdUserTimer final : public BackgroundTaskScheduler {
public:
    struct Setup {
        QString unitFolder;                                    // ~/.config/systemd/user
        QString executable;                                    // the program the timer starts
        QString systemctl = QStringLiteral("systemctl");       // the tool that talks to the instance
        int timeoutMs = 15000;                                 // per systemctl call
    };

    explicit SystemdUserTimer(Setup setup);
    // The unit folder of the user's systemd instance: $XDG_CONFIG_HOME (else ~/.config) + "/systemd/user".
    [[nodiscard]] static QString defaultUnitFolder();

    QCoro::Task<Outcome> schedule(QString taskId, int intervalMinutes) override;
    QCoro::Task<Outcome> unschedule(QString taskId) override;

    // The task id with every character other than letters, digits and '-' made '-', starting with
    // "vorel-" ("vorel.moments.fetch" is "vorel-moments-fetch").
    [[nodiscard]] static QString unitName(const QString& taskId);
    [[nodiscard]] static QString serviceUnit(const QString& executable, const QString& taskId);
    [[nodiscard]] static QString timerUnit(const QString& taskId, int intervalMinutes);
    // One command-line argument as systemd reads it: quoted, with its escapes and specifiers doubled.
    [[nodiscard]] static QString quoted(const QString& argument);

private:
    struct Run {
        bool answered = false;  // the tool ran and the instance answered
        QString error;
    };
    [[nodiscard]] QCoro::Task<Run> systemctl(QStringList arguments);
    [[nodiscard]] QString path(const QString& taskId, const char* suffix) const;

    Setup m_setup;
};

}  // namespace vorel
