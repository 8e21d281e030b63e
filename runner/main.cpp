// Process entry of vorel: the application object, the main window, App loaded beside the
// executable, the platform plug-ins registered, then App's entry. No application logic here.
#include "main_window.h"
#include "plugins/generated_plugin_registrant.h"
#include "platform/plugin_registry.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QMessageBox>
#include <cstdio>

namespace {

QString findAppLibrary() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + QStringLiteral("/libApp.so"), dir + QStringLiteral("/../lib/libApp.so")}) {
        if (QFile::exists(candidate)) return QDir::cleanPath(candidate);
    }
    return QStringLiteral("App");  // let the loader search its usual places
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorel"));
    QApplication::setApplicationDisplayName(QStringLiteral("VOrel"));
    QApplication::setApplicationVersion(QStringLiteral(VOREL_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    vorel::MainWindow window;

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
    if (!registry || !entry) {
        std::fprintf(stderr, "vorel: App has no entry point\n");
        return 1;
    }
    vorel::registerGeneratedPlugins(*registry(), &window);
    entry();
    return QApplication::exec();
}
