#include "plugins/qt_package_info.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace vorel {

QString QtPackageInfo::appName() const {
    const QString display = QGuiApplication::applicationDisplayName();
    return display.isEmpty() ? QCoreApplication::applicationName() : display;
}

QString QtPackageInfo::packageName() const { return QStringLiteral("vorel"); }

QString QtPackageInfo::version() const { return QCoreApplication::applicationVersion(); }

QString QtPackageInfo::buildNumber() const {
    // The version's last number ("0.1.0" gives "0"), the way a build number is usually shown.
    const QStringList parts = version().split(QLatin1Char('.'));
    return parts.isEmpty() ? QString() : parts.last();
}

}  // namespace vorel
