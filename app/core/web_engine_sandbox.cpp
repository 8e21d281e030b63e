/*
 * Decides from the user id and the environment whether web views may start, and can switch the
 * sandbox off through the same variable it reads.
 */
#include "core/web_engine_sandbox.h"

#include <unistd.h>
#include <QByteArray>
#include <QtGlobal>

namespace vorel {

namespace {
// A function-local static, empty until a test sets it.
std::optional<bool>& rootOverride() {
    static std::optional<bool> value;
    return value;
}
}  // namespace

bool WebEngineSandbox::runningAsRoot() { return rootOverride().value_or(::geteuid() == 0); }

bool WebEngineSandbox::turnedOff() {
    if (qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") == 1) return true;
    // Compares whole space-separated words, so a longer flag containing this text does not count.
    return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains(QByteArrayLiteral("--no-sandbox"));
}

void WebEngineSandbox::turnOffForThisRun() { qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); }

void WebEngineSandbox::setRootOverride(std::optional<bool> root) { rootOverride() = root; }

}  // namespace vorel
