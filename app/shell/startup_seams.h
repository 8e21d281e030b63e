#pragma once

#include "platform/vorel_export.h"
#include "shell/my_app.h"

#include <QCoro/QCoroTask>
#include <functional>

namespace vorel {

// Steps of the start-up that belong to other areas: the composition root (installAreas) fills them
// and hands them to the start-up with the world they work on. An unset step is skipped.
struct VOREL_EXPORT StartupSeams {
    // Registers the moments generator's background entry (synchronous, not awaited).
    std::function<void()> registerHeadlessTask;
    // Caches the documents and temporary folder paths of the portable-path helper (awaited).
    std::function<QCoro::Task<void>()> initPortablePaths;
    // Finishes or undoes a backup restore that a killed process left behind (awaited, before the
    // restored records are read).
    std::function<QCoro::Task<void>()> settleInterruptedRestore;
    // Loads the user's custom fonts (awaited; needs the portable paths).
    std::function<QCoro::Task<void>()> initFontManager;
    // Pre-initialises the persistent memory index when a chat uses it (started, not awaited).
    std::function<QCoro::Task<void>()> preInitPersistentMemory;
    // Builds the persistent memory index of chats a restore brought in (started, not awaited).
    std::function<QCoro::Task<void>()> indexRestoredChats;
    // The services are ready: paths, preferences, language and the root view (synchronous).
    std::function<void()> servicesReady;
    // A wake-up of the background task handed over by its run while the application runs.
    std::function<void(const QString& taskId)> deliverBackgroundTask;
    // The headless run of the background task: runs the entry once for `taskId` and calls `done`
    // when the entry finished it.
    std::function<void(const QString& taskId, std::function<void()> done)> runBackgroundTask;
    // What the root view floats above its pages (the creator ball and its panel).
    MyApp::FloatingLayer floatingLayer;
};

}  // namespace vorel
