/*
 * Finds the user guide and hands its address to the URL launcher plug-in. A web address from the
 * override or the build wins; failing that, the bundled page for the interface language is used.
 * open() resolves the address afresh on each call, and its failure paths all go through
 * reportFailure(), which logs the reason before deciding on a toast.
 */
#include "settings/user_guide.h"

#include "core/bundled_files.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "user_guide_address.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vorel {

namespace {

std::optional<QString>& addressOverride() {
    static std::optional<QString> address;
    return address;
}

// The build's address when it names a web page (it is set outside the code and could name anything).
QUrl builtAddress() {
    // An override holding an empty string still replaces the build's value, so address() falls
    // through to the bundled page; only nullopt lets the build's value count.
    const QString text = (addressOverride() ? *addressOverride() : QString::fromUtf8(VOREL_USER_GUIDE_URL)).trimmed();
    if (text.isEmpty()) return {};
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A bare "guide.html" parses as a relative URL with neither scheme nor host, so it is rejected
    // here.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

// The guide as the person would type it into a browser: the file's path, or the web address.
QString shownAddress(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }

void reportFailure(const QUrl& url, const QString& reason, UserGuide::WhenNotOpened notice) {
    logLine(QStringLiteral("Error launching URL: ") + reason);
    // Without an address the toast would have nothing to show or copy, so even `tell` only logs.
    if (url.isEmpty() || notice != UserGuide::WhenNotOpened::tell) return;
    const QString where = shownAddress(url);
    ToastUtils::showInfo(pickText("无法打开浏览器。使用帮助在：", "The browser could not be opened. The user guide is at: ") +
                             where,
                         8000, pickText("复制地址", "Copy address"), [where] {
                             // The lambda owns a copy of the text because the button can be
                             // pressed after this function has returned.
                             if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(where);
                         });
}

}  // namespace

QUrl UserGuide::address() {
    if (QUrl built = builtAddress(); !built.isEmpty()) return built;
    const QString page = BundledFiles::path(isChineseLocale() ? QStringLiteral("guide/zh/index.html")
                                                              : QStringLiteral("guide/en/index.html"));
    // open() recognises a missing guide by the empty URL.
    return page.isEmpty() ? QUrl() : QUrl::fromLocalFile(page);
}

void UserGuide::setAddress(std::optional<QString> address) { addressOverride() = std::move(address); }

QCoro::Task<bool> UserGuide::open(WhenNotOpened notice) {
    const QUrl url = address();
    if (url.isEmpty()) {
        reportFailure(url, QStringLiteral("no user guide address is set"), notice);
        co_return false;
    }
    auto* launcher = plugin<UrlLauncher>();
    if (!launcher || !launcher->canLaunch(url)) {
        reportFailure(url, QStringLiteral("cannot open ") + url.toString(), notice);
        co_return false;
    }
    std::exception_ptr failure;
    bool opened = false;
    try {
        opened = co_await launcher->launch(url);
    } catch (...) {
        // Keeping the exception lets a throwing launch end like the other failures: reported, then
        // answered with false instead of reaching the awaiting caller.
        failure = std::current_exception();
    }
    if (failure) {
        reportFailure(url, errorText(failure), notice);
        co_return false;
    }
    if (!opened) reportFailure(url, QStringLiteral("the browser did not open ") + url.toString(), notice);
    co_return opened;
}

}  // namespace vorel
