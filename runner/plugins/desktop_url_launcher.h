#pragma once

#include "platform/url_launcher.h"

namespace vorel {

// Opens URLs with the desktop's handlers (QDesktopServices, i.e. xdg-open on Linux).
class DesktopUrlLauncher : public UrlLauncher {
public:
    bool canLaunch(const QUrl& url) const override;
    QCoro::Task<bool> launch(QUrl url) override;
};

}  // namespace vorel
