// The two C entry points through which the runner enters App.
#include "core/error_funnel.h"
#include "platform/plugin_registry.h"
#include "platform/vorel_export.h"
#include "shell/startup.h"

#include <QObject>
#include <exception>

namespace vorel {

PluginRegistry& pluginRegistry() {
    static PluginRegistry registry;
    return registry;
}

}  // namespace vorel

extern "C" {

VOREL_EXPORT vorel::PluginRegistry* vorel_app_registry_ptr() { return &vorel::pluginRegistry(); }

// The runner's application object calls this for an exception that escaped an event's dispatch.
VOREL_EXPORT void vorel_app_report_uncaught(std::exception_ptr* error, QObject* receiver, int eventType) {
    if (!error) return;
    using vorel::ErrorFunnel;
    ErrorFunnel::reportFromEventDispatch(
        *error, receiver && receiver->isWidgetType() ? ErrorFunnel::Receiver::Widget : ErrorFunnel::Receiver::Other,
        eventType);
}

VOREL_EXPORT int vorel_app_main() {
    vorel::Startup::main();
    return 0;
}

// `vorel --background-task <id>`: the headless run, without a window; the runner's event loop ends
// when it is done.
VOREL_EXPORT int vorel_app_background_task(const char* taskId) {
    vorel::Startup::backgroundTask(QString::fromUtf8(taskId));
    return 0;
}

// The running application takes a wake-up that a run of the background task handed over.
VOREL_EXPORT void vorel_app_deliver_background_task(const char* taskId) {
    vorel::Startup::deliverBackgroundTask(QString::fromUtf8(taskId));
}
}
