#pragma once

#include "platform/background_task_scheduler.h"

#include <QStringList>

namespace vorel::test {

// The system's background-task service as the test sets it: available (Done) or not, and what was
// asked of it.
class FakeBackgroundTaskScheduler final : public BackgroundTaskScheduler {
public:
    QCoro::Task<Outcome> schedule(QString taskId, int intervalMinutes) override {
        calls << QStringLiteral("schedule %1 %2").arg(taskId).arg(intervalMinutes);
        Outcome outcome = answer;
        if (outcome.done()) scheduled = true;
        co_return outcome;
    }
    QCoro::Task<Outcome> unschedule(QString taskId) override {
        calls << QStringLiteral("unschedule %1").arg(taskId);
        scheduled = false;
        Outcome outcome = answer;
        co_return outcome;
    }
    Outcome answer{Outcome::Status::Done, {}};
    bool scheduled = false;
    QStringList calls;
};

}  // namespace vorel::test
