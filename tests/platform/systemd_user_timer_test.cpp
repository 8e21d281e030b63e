/*
 * Checks how a background task becomes a systemd user timer, first as text and then as installed
 * files. The text test looks at unit names, quoting and the lines of both units. The second runs
 * schedule() and then unschedule() against a small shell script that takes the place of systemctl,
 * and compares the returned status, the recorded calls and the unit files left on disk. Each case
 * has its own temporary folder, so calls and units do not leak from one case to the next.
 */
#include "plugins/systemd_user_timer.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

using namespace vorel;
using Status = BackgroundTaskScheduler::Outcome::Status;

namespace {

QString readText(const QString& path) { return QString::fromUtf8(test::fileBytes(path)); }

// A stand-in for `systemctl`: it writes each call's arguments as a line to calls.txt and answers
// as the test's script says for the call whose first argument after --user is `failing`.
QString writeSystemctl(const QString& folder, const QString& failing, const QString& message) {
    const QString path = folder + QStringLiteral("/systemctl");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // %1 is the folder, %2 the failing command and %3 its message on stderr. The script compares
    // $2 because $1 is --user: for "--user enable --now x.timer" it sees "enable". With an empty
    // `failing` the test does not match, since the calls all carry a command after --user, and the
    // script exits with 0.
    f.write(QStringLiteral("#!/bin/sh\n"
                           "echo \"$*\" >> \"%1/calls.txt\"\n"
                           "if [ \"$2\" = \"%2\" ]; then echo \"%3\" >&2; exit 1; fi\n"
                           "exit 0\n")
                .arg(folder, failing, message)
                .toUtf8());
    // Closed before anyone runs it: buffered text has to reach the disk, and Linux refuses to
    // execute a file that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

TEST(SystemdUserTimerTest, UnitNamesAndTheProgramsArgumentsAreWrittenAsSystemdReadsThem) {
    // Characters such as dots, spaces and slashes become hyphens, and the "vorel-" prefix is added
    // only where the name does not already start with it.
    EXPECT_EQ(SystemdUserTimer::unitName("vorel.moments.fetch"), QStringLiteral("vorel-moments-fetch"));
    EXPECT_EQ(SystemdUserTimer::unitName("other task/1"), QStringLiteral("vorel-other-task-1"));
    // The outer quotes keep the space inside one argument. Systemd would expand % as a specifier
    // and $ as a variable, so both are doubled, and the inner quote gets a backslash.
    EXPECT_EQ(SystemdUserTimer::quoted(QStringLiteral("/opt/My Apps/100%/vo\"rel$HOME")),
              QStringLiteral("\"/opt/My Apps/100%%/vo\\\"rel$$HOME\""));
    const QString service = SystemdUserTimer::serviceUnit(QStringLiteral("/opt/My Apps/vorel"), "vorel.moments.fetch");
    // The line breaks on both sides make this match a whole line, so extra arguments or a prefix
    // would fail it.
    EXPECT_TRUE(service.contains(
        QStringLiteral("\nExecStart=\"/opt/My Apps/vorel\" --background-task \"vorel.moments.fetch\"\n")))
        << service.toStdString();
    EXPECT_TRUE(service.contains(QStringLiteral("\nType=oneshot\n")));
    // Skipped, not failed, once the program is gone; the path as systemd reads a condition.
    EXPECT_TRUE(SystemdUserTimer::serviceUnit(QStringLiteral("/opt/100% Apps/vorel"), "t")
                    .contains(QStringLiteral("\nConditionFileIsExecutable=/opt/100%% Apps/vorel\n")));
    // The 15 minutes appear twice: OnActiveSec sets the first run after the timer starts, and
    // OnUnitActiveSec repeats it after each run of the service. With the second alone, a service
    // that has not run yet would have nothing to count from.
    const QString timer = SystemdUserTimer::timerUnit("vorel.moments.fetch", 15);
    for (const char* line : {"\nOnActiveSec=15min\n", "\nOnUnitActiveSec=15min\n", "\nUnit=vorel-moments-fetch.service\n",
                             "\nWantedBy=timers.target\n"})
        EXPECT_TRUE(timer.contains(QString::fromLatin1(line))) << line;
}

// Scheduling writes the two units and enables the timer; removing disables it and deletes them.
// Where no user systemd answers, nothing is written and the caller learns that there is no service.
TEST(SystemdUserTimerTest, SchedulingInstallsTheTimerOnlyWhereTheUsersSystemdAnswers) {
    struct Case {
        const char* name;
        QString failing;  // the systemctl command that fails ("" none, "missing": no systemctl at all)
        Status scheduled;
        // The calls schedule() makes, in order; those of unschedule() are checked separately at
        // the end.
        QStringList calls;
        bool unitsKept;
        Status removed;
    };
    // show-environment is the probe: when it fails, no further call follows and no unit is
    // written. A refused enable comes later, after the units are on disk, so they stay although
    // the status is Failed, and a later unschedule() still cleans them up with Done.
    const Case cases[] = {
        {"the user's systemd answers", "", Status::Done,
         {"--user show-environment", "--user daemon-reload", "--user enable --now vorel-moments-fetch.timer"}, true,
         Status::Done},
        {"no user instance to talk to", "show-environment", Status::NoService, {"--user show-environment"}, false,
         Status::NoService},
        {"no systemctl on this desktop", "missing", Status::NoService, {}, false, Status::NoService},
        {"the timer is refused", "enable", Status::Failed,
         {"--user show-environment", "--user daemon-reload", "--user enable --now vorel-moments-fetch.timer"}, true,
         Status::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString units = dir.path() + QStringLiteral("/config/systemd/user");
        const QString tool = c.failing == QLatin1String("missing")
                                 ? dir.path() + QStringLiteral("/no-such-systemctl")
                                 : writeSystemctl(dir.path(), c.failing, QStringLiteral("Failed to connect to bus"));
        SystemdUserTimer timer({units, QStringLiteral("/opt/vorel/vorel"), tool, 10000});

        const auto scheduled = QCoro::waitFor(timer.schedule(QStringLiteral("vorel.moments.fetch"), 15));
        EXPECT_EQ(scheduled.status, c.scheduled) << scheduled.detail.toStdString();
        // The detail is what the tool printed on stderr, without the line break that echo adds.
        if (c.failing == QLatin1String("show-environment"))
            EXPECT_EQ(scheduled.detail, QStringLiteral("Failed to connect to bus"));
        // Without systemctl no script runs and calls.txt does not exist; the text is then expected
        // to be empty, which gives the empty call list.
        const QString calls = readText(dir.path() + QStringLiteral("/calls.txt"));
        EXPECT_EQ(calls.split(QLatin1Char('\n'), Qt::SkipEmptyParts), c.calls);
        EXPECT_EQ(QFile::exists(units + QStringLiteral("/vorel-moments-fetch.timer")), c.unitsKept);
        EXPECT_EQ(QFile::exists(units + QStringLiteral("/vorel-moments-fetch.service")), c.unitsKept);
        if (c.unitsKept)
            EXPECT_TRUE(readText(units + QStringLiteral("/vorel-moments-fetch.service"))
                            .contains(QStringLiteral("ExecStart=\"/opt/vorel/vorel\" --background-task")));

        // Drops the calls of schedule(), so that the list read below holds those of unschedule()
        // alone.
        QFile::remove(dir.path() + QStringLiteral("/calls.txt"));
        const auto removed = QCoro::waitFor(timer.unschedule(QStringLiteral("vorel.moments.fetch")));
        EXPECT_EQ(removed.status, c.removed) << removed.detail.toStdString();
        // Holds in all four cases, either because the units were deleted or because they were not
        // written in the first place.
        EXPECT_FALSE(QFile::exists(units + QStringLiteral("/vorel-moments-fetch.timer")));
        EXPECT_FALSE(QFile::exists(units + QStringLiteral("/vorel-moments-fetch.service")));
        // The timer is disabled while systemd still knows its unit, and the reload comes last so
        // that systemd forgets the deleted files. In the refused case "disable" is not the failing
        // "enable", so this sequence runs there too.
        if (c.unitsKept)
            EXPECT_EQ(readText(dir.path() + QStringLiteral("/calls.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                      (QStringList{"--user show-environment", "--user disable --now vorel-moments-fetch.timer",
                                   "--user daemon-reload"}));
    }
}
