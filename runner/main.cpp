// Process entry of vorel: the application object, the main window, App loaded beside the
// executable, the platform plug-ins registered, then App's entry. No application logic here.
#include "main_window.h"
#include "platform/embedded_web_view.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "plugins/generated_plugin_registrant.h"
#include "plugins/single_instance.h"
#include "vorel_application.h"

#include <sys/stat.h>
#include <QDir>
#include <QLibrary>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWebEngineUrlScheme>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

QString findAppLibrary() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + QStringLiteral("/libApp.so"), dir + QStringLiteral("/../lib/libApp.so")}) {
        if (QFile::exists(candidate)) return QDir::cleanPath(candidate);
    }
    return QStringLiteral("App");  // let the loader search its usual places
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
    QLibrary app(findAppLibrary());
    app.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    if (!app.load()) {
        std::fprintf(stderr, "vorel: cannot load App: %s\n", qPrintable(app.errorString()));
        return 1;
    }
    using RegistryFn = vorel::PluginRegistry* (*)();
    using TaskFn = int (*)(const char*);
    auto registry = reinterpret_cast<RegistryFn>(app.resolve("vorel_app_registry_ptr"));
    auto task = reinterpret_cast<TaskFn>(app.resolve("vorel_app_background_task"));
    auto uncaught =
        reinterpret_cast<vorel::VorelApplication::UncaughtHandler>(app.resolve("vorel_app_report_uncaught"));
    if (!registry || !task) {
        std::fprintf(stderr, "vorel: App has no background task entry\n");
        return 1;
    }
    application.setUncaughtHandler(uncaught);
    vorel::registerHeadlessPlugins(*registry());
    task(taskId.toUtf8().constData());
    const int status = QApplication::exec();
    application.setUncaughtHandler(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Everything the application writes (database, preferences, secrets, caches) is its user's
    // alone: new files 0600, new folders 0700.
    ::umask(077);
    const std::optional<QString> backgroundTask = backgroundTaskArgument(argc, argv);
    // A background run has no window: it needs no display (the system starts it without one).
    if (backgroundTask && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Web views (created later by App) need contexts shared before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The browser's answer to requests its ad blocker refuses; schemes exist only when registered now.
    QWebEngineUrlScheme blocked(vorel::EmbeddedWebView::kBlockedScheme);
    blocked.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    blocked.setFlags(QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(blocked);
    vorel::VorelApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorel"));
    QApplication::setApplicationDisplayName(QStringLiteral("VOrel"));
    QApplication::setApplicationVersion(QStringLiteral(VOREL_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);
    if (backgroundTask) return runBackgroundTask(application, *backgroundTask);

    // One copy per profile: a second start brings the running one forward and leaves.
    vorel::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                   QStringLiteral("/vorel"));
    if (!instance.acquire()) {
        if (instance.handOver()) return 0;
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

    QLibrary app(findAppLibrary());
    app.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    if (!app.load()) {
        std::fprintf(stderr, "vorel: cannot load App: %s\n", qPrintable(app.errorString()));
        return 1;
    }
    using RegistryFn = vorel::PluginRegistry* (*)();
    using EntryFn = int (*)();
    auto registry = reinterpret_cast<RegistryFn>(app.resolve("vorel_app_registry_ptr"));
    auto entry = reinterpret_cast<EntryFn>(app.resolve("vorel_app_main"));
    auto uncaught =
        reinterpret_cast<vorel::VorelApplication::UncaughtHandler>(app.resolve("vorel_app_report_uncaught"));
    if (!registry || !entry) {
        std::fprintf(stderr, "vorel: App has no entry point\n");
        return 1;
    }
    application.setUncaughtHandler(uncaught);
    // The background task's runs hand their wake-ups to this running copy.
    using DeliverFn = void (*)(const char*);
    if (auto deliver = reinterpret_cast<DeliverFn>(app.resolve("vorel_app_deliver_background_task")))
        instance.setBackgroundTaskHandler([deliver](const QString& taskId) { deliver(taskId.toUtf8().constData()); });
    vorel::registerGeneratedPlugins(*registry(), &window);
    entry();
    const int status = QApplication::exec();
    // Pending preference writes reach the disk before the plug-ins go away with the process.
    if (auto* prefs = registry()->get<vorel::PreferenceStore>()) prefs->flush();
    application.setUncaughtHandler(nullptr);
    return status;
}
