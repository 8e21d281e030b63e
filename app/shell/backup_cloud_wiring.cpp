// The Backup & Restore page and the Cloud Service page: their routes (the cloud page also inside
// the floating creator panel) and the restart that ends a successful restore.
#include "core/ui/app_routes.h"
#include "core/ui/creator_routes.h"
#include "settings/ui/backup_settings_page.h"
#include "settings/ui/cloud_service_settings_page.h"
#include "settings/ui/settings_routes.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/stores/app_stores.h"

#include <QCoreApplication>
#include <QProcess>

namespace vorel {

namespace {

// Starts a new copy of the application once this one has ended (the profile lock lets only one
// run), then ends this one. The program and its arguments travel as arguments of the waiting
// shell, never inside its script.
void relaunchApplication() {
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; shift; exec \"$@\""),
                          QStringLiteral("vorel-relaunch"), QString::number(QCoreApplication::applicationPid()),
                          QCoreApplication::applicationFilePath()};
    arguments << QCoreApplication::arguments().mid(1);
    QProcess::startDetached(QStringLiteral("/bin/sh"), arguments);
    QCoreApplication::exit(0);
}

}  // namespace

void installBackupAndCloud(AppContext& context) {
    context.routes().add(QLatin1String(routes::kBackup), [&context](const QVariant&) -> QWidget* {
        BackupSettingsPage::Hooks hooks;
        hooks.relaunch = relaunchApplication;
        return new BackupSettingsPage(context.chat().stores, std::move(hooks));
    });
    for (const char* route : {routes::kCloudService, routes::kCreatorCloud})
        context.routes().add(QLatin1String(route), [&context](const QVariant&) -> QWidget* {
            return new CloudServiceSettingsPage(context.stores().preferences(), context.stores().secureStore(), {});
        });
}

}  // namespace vorel
