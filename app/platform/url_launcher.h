#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QUrl>

namespace vorel {

// Opens links in other applications (browser, mail program, file browser). Callers decide which
// schemes they open; the plug-in opens what it is given.
class UrlLauncher : public Plugin {
public:
    static constexpr const char* kPluginKey = "URL launcher";

    [[nodiscard]] virtual bool canLaunch(const QUrl& url) const = 0;
    [[nodiscard]] virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

}  // namespace vorel
