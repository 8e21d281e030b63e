/*
 * Passes a URL to the desktop's handler once it proves valid and has a scheme; otherwise launch
 * answers false.
 */
#include "plugins/desktop_url_launcher.h"

#include <QDesktopServices>

namespace vorel {

bool DesktopUrlLauncher::canLaunch(const QUrl& url) const { return url.isValid() && !url.scheme().isEmpty(); }

QCoro::Task<bool> DesktopUrlLauncher::launch(QUrl url) {
    if (!canLaunch(url)) co_return false;
    co_return QDesktopServices::openUrl(url);
}

}  // namespace vorel
