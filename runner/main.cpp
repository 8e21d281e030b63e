// Process entry of vorel: the application object, the main window, App loaded beside the
// executable, the platform plug-ins registered, then App's entry; with `--background-task <id>`, the
// background task's run without a window instead. No application logic here.
#include "main_window.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "platform/startup_marks.h"
#include "plugins/generated_plugin_registrant.h"
#include "plugins/single_instance.h"
#include "vorel_application.h"

#include "install_layout.h"

#include <sys/stat.h>
#include <QDir>
#include <QIcon>
#include <QLibrary>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Beside the executable in a build tree; in an installation, in the application's library folder
// as seen from the executable's, wherever the installed tree was put.
QString findAppLibrary() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {dir + QStringLiteral("/libApp.so"), dir + QStringLiteral("/" VOREL_INSTALLED_LIBDIR "/libApp.so")}) {
        if (QFile::exists(candidate)) return QDir::cleanPath(candidate);
    }
    return QStringLiteral("App");  // let the loader search its usual places
}

// App, loaded beside the executable, with the entry `entryName` of this start and the two every
// start needs: the plug-in registry and the report of an uncaught failure.
template <typename EntryFn>
struct LoadedApp {
    QLibrary library{findAppLibrary()};
    vorel::PluginRegistry* (*registry)() = nullptr;
    EntryFn entry = nullptr;
    vorel::VorelApplication::UncaughtHandler uncaught = nullptr;

    // False (and a line on stderr) when App or one of the entries is missing.
    bool load(const char* entryName) {
        library.setLoadHints(QLibrary::ExportExternalSymbolsHint);
        if (!library.load()) {
            std::fprintf(stderr, "vorel: cannot load App: %s\n", qPrintable(library.errorString()));
            return false;
        }
        registry = resolve<vorel::PluginRegistry* (*)()>("vorel_app_registry_ptr");
        entry = resolve<EntryFn>(entryName);
        uncaught = resolve<vorel::VorelApplication::UncaughtHandler>("vorel_app_report_uncaught");
        if (!registry || !entry) {
            std::fprintf(stderr, "vorel: App has no entry %s\n", entryName);
            return false;
        }
        return true;
    }
    template <typename Fn>
    Fn resolve(const char* name) {
        return reinterpret_cast<Fn>(library.resolve(name));
    }
};

// The application's icon in App's resources, in the sizes a desktop asks for; each is read when a
// size is first wanted.
QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/assets/app-icon/%1.png").arg(size), QSize(size, size));
    return icon;
}

// The task id of `--background-task <id>`, or nothing for an ordinary start.
std::optional<QString> backgroundTaskArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--background-task") == 0) return QString::fromLocal8Bit(argv[i + 1]);
    return std::nullopt;
}

// A run of the background task: no window, and no display needed. The running application takes
// the wake-up when there is one; otherwise this process checks on its own and ends.
int runBackgroundTask(vorel::VorelApplication& application, const QString& taskId) {
    vorel::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                   QStringLiteral("/vorel"));
    if (instance.handOverBackgroundTask(taskId)) return 0;
    LoadedApp<int (*)(const char*)> app;
    if (!app.load("vorel_app_background_task")) return 1;
    application.setUncaughtHandler(app.uncaught);
    vorel::registerHeadlessPlugins(*app.registry());
    app.entry(taskId.toUtf8().constData());
    const int status = QApplication::exec();
    application.setUncaughtHandler(nullptr);
    return status;
}

// Web views (App's, made when first needed) share OpenGL resources with the window. The attribute
// is set once the application object exists rather than before: set before, the application object
// would make the shared context at once, loading the system's OpenGL driver (a few hundred
// milliseconds of every start); App makes it before its first web view instead. Qt warns that the
// attribute comes late; here that is the intent, so that one message is left out.
void shareGlContextsWithWebViews() {
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QLatin1String("AA_ShareOpenGLContexts"))) return;
        if (previous) previous(type, context, text);
    });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previous);
}

}  // namespace

int main(int argc, char** argv) {
    vorel::startup_marks::mark("main");
    // Everything the application writes (database, preferences, secrets, caches) is its user's
    // alone: new files 0600, new folders 0700.
    ::umask(077);
    const std::optional<QString> backgroundTask = backgroundTaskArgument(argc, argv);
    // A background run has no window: it needs no display (the system starts it without one).
    if (backgroundTask && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vorel::VorelApplication application(argc, argv);
    shareGlContextsWithWebViews();
    QApplication::setApplicationName(QStringLiteral("Vorel"));
    QApplication::setApplicationDisplayName(QStringLiteral("VOrel"));
    QApplication::setApplicationVersion(QStringLiteral(VOREL_VERSION));
    // The desktop entry the window belongs to (vorel.desktop): its name and icon in the desktop's
    // task switcher. The X11 window class is the application name, "Vorel" (StartupWMClass).
    QGuiApplication::setDesktopFileName(QStringLiteral("vorel"));
    QApplication::setQuitOnLastWindowClosed(true);
    vorel::startup_marks::mark("application");
    if (backgroundTask) return runBackgroundTask(application, *backgroundTask);

    // One copy per profile: a second start brings the running one forward and leaves.
    vorel::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                   QStringLiteral("/vorel"));
    if (!instance.acquire()) {
        if (instance.handOver()) {
            // The running copy read its switches when it started; this start's are not handed on.
            if (QCoreApplication::arguments().size() > 1)
                std::fprintf(stderr, "vorel: Vorel is already running; quit it first for the switches to apply\n");
            return 0;
        }
        QMessageBox::information(nullptr, QStringLiteral("VOrel"),
                                 QStringLiteral("Vorel 已在运行。\nVorel is already running."));
        return 1;
    }

    vorel::MainWindow window;
    instance.setActivationHandler([&window] {
        if (window.isMinimized()) window.showNormal();
        window.show();
        window.raise();
        window.activateWindow();
    });

    LoadedApp<int (*)()> app;
    if (!app.load("vorel_app_main")) return 1;
    vorel::startup_marks::mark("app-loaded");
    QApplication::setWindowIcon(applicationIcon());
    application.setUncaughtHandler(app.uncaught);
    // The background task's runs hand their wake-ups to this running copy.
    using DeliverFn = void (*)(const char*);
    if (auto deliver = app.resolve<DeliverFn>("vorel_app_deliver_background_task"))
        instance.setBackgroundTaskHandler([deliver](const QString& taskId) { deliver(taskId.toUtf8().constData()); });
    vorel::registerGeneratedPlugins(*app.registry(), &window);
    app.entry();
    const int status = QApplication::exec();
    // Pending preference writes reach the disk before the plug-ins go away with the process.
    if (auto* prefs = app.registry()->get<vorel::PreferenceStore>()) prefs->flush();
    application.setUncaughtHandler(nullptr);
    return status;
}
