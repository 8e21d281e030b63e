#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vorel {

// The system's service that starts the application's headless entry (`vorel --background-task
// <id>`) periodically, also while the application is closed and after the computer restarts. On
// Linux it is a timer of the user's systemd instance; a desktop without one has no such service,
// and the application then checks only while it runs.
class BackgroundTaskScheduler : public Plugin {
public:
    static constexpr const char* kPluginKey = "background task scheduler";

    struct Outcome {
        enum class Status {
            Done,       // the task is scheduled (or removed)
            NoService,  // no system service answered: nothing runs while the application is closed
            Failed,     // the service answered but refused; `detail` says why
        };
        Status status = Status::NoService;
        QString detail;
        [[nodiscard]] bool done() const { return status == Status::Done; }
    };

    // Starts `taskId`'s headless entry every `intervalMinutes` from now on; scheduling a scheduled
    // task again renews it.
    [[nodiscard]] virtual QCoro::Task<Outcome> schedule(QString taskId, int intervalMinutes) = 0;
    // Removes the task; a task that is not scheduled is Done.
    [[nodiscard]] virtual QCoro::Task<Outcome> unschedule(QString taskId) = 0;
};

}  // namespace vorel
