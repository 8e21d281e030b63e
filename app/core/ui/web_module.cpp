#include "core/ui/web_module.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/log.h"

#include <QFileInfo>
#include <QLibrary>
#include <dlfcn.h>

namespace vorel::web_module {

namespace {

// Beside the App library this code is part of, wherever the process found it.
QString libraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&entry), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/libAppWeb.so");
    return QStringLiteral("AppWeb");  // let the loader search its usual places
}

// Loaded once per process, on the UI thread that asks for a web screen.
QLibrary& library() {
    static QLibrary* web = [] {
        auto* loaded = new QLibrary(libraryPath());
        if (!loaded->load()) logLine(QStringLiteral("网页模块无法加载: ") + loaded->errorString());
        return loaded;
    }();
    return *web;
}

}  // namespace

void* entry(const char* name) {
    QLibrary& web = library();
    void* found = web.isLoaded() ? reinterpret_cast<void*>(web.resolve(name)) : nullptr;
    if (web.isLoaded() && !found) logLine(QStringLiteral("网页模块没有入口: ") + QString::fromLatin1(name));
    // Only an installation that lost a file gets here; the person learns why nothing opened.
    if (!found)
        ToastUtils::showError(pickText("网页组件无法加载，无法打开网页内容。请重新安装 Vorel。",
                                       "The web component could not be loaded, so web content cannot open. "
                                       "Please reinstall Vorel."));
    return found;
}

}  // namespace vorel::web_module
