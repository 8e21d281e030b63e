// Start-up as a person waits for it: the real `vorel` process, started the way a desktop starts it,
// over a profile of its own (a temporary home and XDG folders, the privacy policy already agreed
// to), from the spawn to the home screen's first painted frame. The process writes its steps
// (platform/startup_marks.h) and ends itself after that frame. The first start of the profile,
// which creates the database, is reported apart; then kRuns starts of the same profile give the
// table's row, with the phases: spawn → main (the dynamic loader maps and relocates the executable's
// libraries and runs their constructors), → application object, → App loaded and relocated, →
// home painted.
//   vorel_bench startup_process [runs [program]]
// The starts go to an Xvfb display of their own, or to QT_QPA_PLATFORM when the environment sets it
// (offscreen where Xvfb is missing). `program` (default: the build's vorel) compares another copy of
// the executable, with the App library beside it.
#include "bench_suite.h"
#include "table_row.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vorel::bench::startup_process {

namespace {

constexpr int kRuns = 9;
constexpr int kLimitSeconds = 60;
const char* const kSteps[] = {"main", "application", "app-loaded", "home-painted"};

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The environment of a start over `profile`: this one's, with the profile's folders, the marks
// asked for, and a session bus address that answers nothing (the person's keychain is left alone,
// and no bus is started on the display's behalf). `display`: the X display to start on, or
// empty for QT_QPA_PLATFORM as this process has it (offscreen when unset).
std::vector<std::string> environmentFor(const QString& profile, const std::string& display) {
    std::vector<const char*> replaced = {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                         "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "VOREL_STARTUP_MARKS=",
                                         "DBUS_SESSION_BUS_ADDRESS=", "QTWEBENGINE_DISABLE_SANDBOX="};
    if (!display.empty()) {
        replaced.push_back("DISPLAY=");
        replaced.push_back("QT_QPA_PLATFORM=");
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (std::none_of(std::begin(replaced), std::end(replaced),
                         [&](const char* prefix) { return entry.rfind(prefix, 0) == 0; }))
            env.push_back(entry);
    }
    const std::string p = QFile::encodeName(profile).toStdString();
    env.push_back("HOME=" + p);
    env.push_back("XDG_CONFIG_HOME=" + p + "/config");
    env.push_back("XDG_DATA_HOME=" + p + "/data");
    env.push_back("XDG_CACHE_HOME=" + p + "/cache");
    env.push_back("XDG_STATE_HOME=" + p + "/state");
    env.push_back("XDG_RUNTIME_DIR=" + p + "/runtime");
    env.push_back("VOREL_STARTUP_MARKS=quit");
    env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + p + "/runtime/no-bus");
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
    } else if (!std::getenv("QT_QPA_PLATFORM")) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    return env;
}

bool makeProfile(const QString& profile) {
    for (const char* sub : {"config/vorel", "data", "cache", "state", "runtime"})
        if (!QDir().mkpath(profile + "/" + sub)) return false;
    QFile::setPermissions(profile + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile prefs(profile + "/config/vorel/preferences.json");
    if (!prefs.open(QIODevice::WriteOnly)) return false;
    prefs.write(R"({"has_accepted_privacy": {"t": "b", "v": true}})");
    return true;
}

// One start: each step's time after the spawn, in ms; empty when the process failed or never
// painted its home screen.
std::map<std::string, double> startOnce(const std::string& program, const QString& profile,
                                        const std::string& display) {
    const std::vector<std::string> env = environmentFor(profile, display);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string log = QFile::encodeName(profile + "/startup.log").toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const long long spawned = monotonicNs();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        return {};
    }
    // The process ends itself after its home frame; a start that hangs is stopped.
    int status = 0;
    for (long long waited = 0;; waited += 10) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (waited > kLimitSeconds * 1000LL) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::fprintf(stderr, "the start did not end within %d s\n", kLimitSeconds);
            return {};
        }
        usleep(10000);
    }
    std::map<std::string, double> steps;
    QFile marks(QString::fromStdString(log));
    if (marks.open(QIODevice::ReadOnly))
        for (const QByteArray& line : marks.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "vorel-startup")
                steps[parts[1].toStdString()] = double(parts[2].toLongLong() - spawned) / 1e6;
        }
    if (!steps.count("home-painted")) {
        std::fprintf(stderr, "the start painted no home screen (exit status %d); its output:\n", status);
        marks.seek(0);
        std::fputs(marks.readAll().right(4000).constData(), stderr);
        return {};
    }
    return steps;
}

// A display of its own for the starts, as a desktop session has one: an Xvfb server, stopped with
// this object. No display (the starts go offscreen) where Xvfb is missing.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            m_pid = 0;
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~XServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    [[nodiscard]] const std::string& display() const { return m_display; }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

void printPhases(const char* title, const std::vector<std::map<std::string, double>>& runs) {
    std::printf("%s\n", title);
    double before = 0;
    for (const char* step : kSteps) {
        std::vector<double> at;
        for (const auto& run : runs)
            if (auto it = run.find(step); it != run.end()) at.push_back(it->second);
        if (at.empty()) continue;
        std::sort(at.begin(), at.end());
        const double median = at[at.size() / 2];
        std::printf("  %-13s at %7.1f ms  (+%6.1f)  [%.1f–%.1f]\n", step, median, median - before, at.front(),
                    at.back());
        before = median;
    }
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : kRuns;
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const QString dir = n > 0 ? QFileInfo(QString::fromLocal8Bit(self, int(n))).absolutePath() : QDir::currentPath();
    const std::string program =
        argc > 2 ? std::string(argv[2]) : QFile::encodeName(QDir::cleanPath(dir + "/../vorel")).toStdString();
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no vorel at %s: build first\n", program.c_str());
        return 1;
    }
    QTemporaryDir profile;
    if (!profile.isValid() || !makeProfile(profile.path())) {
        std::fprintf(stderr, "cannot make the profile\n");
        return 1;
    }
    // QT_QPA_PLATFORM given: the starts use it; otherwise they go to a display of their own.
    std::unique_ptr<XServer> server;
    if (!std::getenv("QT_QPA_PLATFORM")) server = std::make_unique<XServer>();
    const std::string display = server ? server->display() : std::string();
    std::printf("starts on %s\n", display.empty() ? "the offscreen platform" : ("the X display " + display).c_str());
    const auto first = startOnce(program, profile.path(), display);
    if (first.empty()) return 1;
    printPhases("first start of a new profile (the database is created):", {first});
    std::vector<std::map<std::string, double>> starts;
    for (int i = 0; i < runs; ++i) {
        auto steps = startOnce(program, profile.path(), display);
        if (steps.empty()) return 1;
        starts.push_back(std::move(steps));
    }
    printPhases("starts of that profile:", starts);
    std::vector<double> painted, loaded;
    for (const auto& s : starts) {
        painted.push_back(s.at("home-painted"));
        if (s.count("application")) loaded.push_back(s.at("application"));
    }
    vorel::bench::printTableRow(QStringLiteral("start → home painted"), QStringLiteral("< 500 ms"), painted, "ms");
    vorel::bench::printTableRow(QStringLiteral("start → home painted: spawn → application object"), QStringLiteral("—"),
                                loaded, "ms");
    vorel::bench::printTableRow(QStringLiteral("start → home painted: first start of a new profile"),
                                QStringLiteral("—"), {first.at("home-painted")}, "ms");
    return 0;
}

}  // namespace vorel::bench::startup_process
