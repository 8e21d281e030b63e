#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace vorel {

class AppContext;
class PreferenceValueStore;
struct StartupSeams;

// App's start-up: the ordered set-up of the process-wide services and the root view.
class VOREL_EXPORT Startup {
public:
    // Starts the start-up body and returns without waiting for it.
    static void main();
    // The switch that turns the Lab on for good: a desktop way to it besides the About page's
    // version line.
    static constexpr const char* kEnableLabSwitch = "--enable-lab";
    // What the switches of the process's command line change in the stored settings.
    static void applyCommandLine(const QStringList& arguments, PreferenceValueStore& preferences);
    // The headless run of the background task `taskId` in a process without a window: the moments
    // feed's headless entry checks once, then the process's event loop ends (code 0; 1 when the
    // run did not end within kHeadlessLimitMs). Returns without waiting.
    static void backgroundTask(const QString& taskId);
    // A wake-up of the background task handed over by its run while this application runs.
    static void deliverBackgroundTask(const QString& taskId);
    static constexpr int kHeadlessLimitMs = 10 * 60 * 1000;

    // The start-up body over `context`'s world with the steps the composition root answered for
    // it (both must outlive the root view). A failure of the services the root view needs (theme,
    // locale, localization) shows the error view with Retry instead of an empty window.
    [[nodiscard]] static QCoro::Task<void> run(AppContext& context, const StartupSeams& seams);

    // The one-time warning that secrets are kept in a file because no keychain answers.
    [[nodiscard]] static QString keychainFallbackWarning();
    // Shows that warning once per profile; true when it showed now. The home page asks for it only
    // after the user agreed to the privacy policy, never over the consent dialog.
    [[nodiscard]] static QCoro::Task<bool> warnAboutKeychainFallback(PreferenceValueStore& preferences);
    // How long the warning stays.
    static constexpr int kKeychainWarningMs = 6000;

private:
    static QCoro::Task<void> runServices(AppContext& context, const StartupSeams& seams);
    static QCoro::Task<void> runBackgroundTask(const StartupSeams& seams, QString taskId, QString locale);
    static void showStartupError(AppContext& context, const StartupSeams& seams, const QString& error);
};

}  // namespace vorel
