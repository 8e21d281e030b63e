#include "core/ui/web_module.h"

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
    if (!web.isLoaded()) return nullptr;
    void* found = reinterpret_cast<void*>(web.resolve(name));
    if (!found) logLine(QStringLiteral("网页模块没有入口: ") + QString::fromLatin1(name));
    return found;
}

}  // namespace vorel::web_module
