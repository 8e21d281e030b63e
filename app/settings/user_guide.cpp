#include "settings/user_guide.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "user_guide_address.h"

namespace vorel {

namespace {

std::optional<QString>& addressOverride() {
    static std::optional<QString> address;
    return address;
}

void reportFailure(const QString& reason) { logLine(QStringLiteral("Error launching URL: ") + reason); }

}  // namespace

QUrl UserGuide::address() {
    const QString text = (addressOverride() ? *addressOverride() : QString::fromUtf8(VOREL_USER_GUIDE_URL)).trimmed();
    if (text.isEmpty()) return {};
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only a web page opens from the hub: the setting is outside the code and could name anything.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

void UserGuide::setAddress(std::optional<QString> address) { addressOverride() = std::move(address); }

QCoro::Task<bool> UserGuide::open() {
    const QUrl url = address();
    if (url.isEmpty()) {
        reportFailure(QStringLiteral("no user guide address is set"));
        co_return false;
    }
    auto* launcher = plugin<UrlLauncher>();
    if (!launcher || !launcher->canLaunch(url)) {
        reportFailure(QStringLiteral("cannot open ") + url.toString());
        co_return false;
    }
    std::exception_ptr failure;
    bool opened = false;
    try {
        opened = co_await launcher->launch(url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reportFailure(errorText(failure));
        co_return false;
    }
    if (!opened) reportFailure(QStringLiteral("the browser did not open ") + url.toString());
    co_return opened;
}

}  // namespace vorel
