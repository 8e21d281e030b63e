/*
 * Builds the Linux plug-in objects and adds them to the registry, each under the platform
 * interface it implements, once for the windowed application and once for a headless run. Objects
 * that others depend on are held in local shared pointers, registered, and also passed on as raw
 * pointers, so the registered object and the one used by its dependents are the same. Both
 * functions derive the preference and secret file paths from applicationSupportPath in the same
 * way and so address the same files.
 */
#include "plugins/generated_plugin_registrant.h"

#include "platform/audio_session.h"
#include "platform/plugin_registry.h"
#include "platform/sign_in_with_apple.h"
#include "plugins/dbus_local_notifications.h"
#include "plugins/desktop_share_sheet.h"
#include "plugins/desktop_url_launcher.h"
#include "plugins/json_preference_store.h"
#include "plugins/keychain_secure_store.h"
#include "plugins/linux_device_info.h"
#include "plugins/qt_audio_player.h"
#include "plugins/qt_audio_recorder.h"
#include "plugins/qt_file_picker.h"
#include "plugins/qt_file_selector.h"
#include "plugins/qt_package_info.h"
#include "plugins/qt_photo_camera.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_video_player.h"
#include "plugins/qt_window_manager.h"
#include "plugins/sqlite_plugins.h"
#include "plugins/systemd_user_timer.h"
#include "plugins/unavailable_plugin.h"
#include "plugins/web_engine_plugin.h"
#include "plugins/widget_scrolling_screenshot.h"
#include "plugins/xdg_path_provider.h"
#include "plugins/zxing_code_scanner.h"

#include <QCoreApplication>
#include <QMainWindow>

namespace vorel {

void registerGeneratedPlugins(PluginRegistry& registry, QMainWindow* mainWindow) {
    // Some plug-ins use others (the share sheet the dialogs, the window manager the screens, the
    // keychain's fallback file the support folder): build them first, then register in order.
    auto paths = std::make_shared<XdgPathProvider>();
    // Kept in a local because the share sheet further down needs this same object as a raw
    // pointer.
    auto fileSelector = std::make_shared<QtFileSelector>(mainWindow);
    auto screens = std::make_shared<QtScreenInfo>();

    // The interface still gets an entry, filled by the generic UnavailablePlugin; SignInWithApple
    // below is handled the same way.
    registry.add<AudioSession>(std::make_shared<UnavailablePlugin<AudioSession>>());
    // The timer is set up with the path of the executable now running.
    registry.add<BackgroundTaskScheduler>(std::make_shared<SystemdUserTimer>(
        SystemdUserTimer::Setup{SystemdUserTimer::defaultUnitFolder(), QCoreApplication::applicationFilePath()}));
    registry.add<DeviceInfo>(std::make_shared<LinuxDeviceInfo>());
    registry.add<FilePicker>(std::make_shared<QtFilePicker>(mainWindow));
    registry.add<FileSelector>(fileSelector);
    // Qt wants AA_ShareOpenGLContexts set before the application object is created, so here its
    // state can only be read and handed to the plug-in.
    registry.add<EmbeddedWebView>(
        std::make_shared<WebEnginePlugin>(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)));
    registry.add<LocalNotifications>(std::make_shared<DbusLocalNotifications>(QStringLiteral("VOrel")));
    // This path matters only when no keychain answers. registerHeadlessPlugins must use the same
    // one, or a headless run would not find secrets that the application saved to the file.
    registry.add<SecureStore>(std::make_shared<KeychainSecureStore>(paths->applicationSupportPath() +
                                                                    QStringLiteral("/secure_storage.json")));
    registry.add<PhotoCamera>(std::make_shared<QtPhotoCamera>());
    registry.add<AudioPlayerFactory>(std::make_shared<QtAudioPlayerFactory>());
    registry.add<CameraCodeScanner>(std::make_shared<ZxingCodeScanner>());
    registry.add<PackageInfo>(std::make_shared<QtPackageInfo>());
    registry.add<PathProvider>(paths);
    registry.add<AudioRecorder>(std::make_shared<QtAudioRecorder>());
    registry.add<ScreenInfo>(screens);
    registry.add<ScrollingScreenshot>(std::make_shared<WidgetScrollingScreenshot>());
    // The share sheet stores this pointer without owning it, so the selector has to live at least
    // as long as the share sheet.
    registry.add<ShareSheet>(std::make_shared<DesktopShareSheet>(fileSelector.get()));
    registry.add<PreferenceStore>(
        std::make_shared<JsonPreferenceStore>(paths->applicationSupportPath() + QStringLiteral("/preferences.json")));
    registry.add<SignInWithApple>(std::make_shared<UnavailablePlugin<SignInWithApple>>());
    registry.add<SqliteDatabase>(std::make_shared<SqliteDatabasePlugin>(paths.get()));
    registry.add<SqliteNativeLibrary>(std::make_shared<SqliteNativeLibraryPlugin>());
    registry.add<UrlLauncher>(std::make_shared<DesktopUrlLauncher>());
    registry.add<VideoPlayer>(std::make_shared<QtVideoPlayer>());
    registry.add<WindowManager>(std::make_shared<QtWindowManager>(mainWindow, screens.get()));
}

// Takes no window, and so adds none of the plug-ins that are given one above, nor the share sheet
// that relies on the dialogs.
void registerHeadlessPlugins(PluginRegistry& registry) {
    auto paths = std::make_shared<XdgPathProvider>();
    auto prefs =
        std::make_shared<JsonPreferenceStore>(paths->applicationSupportPath() + QStringLiteral("/preferences.json"));
    // The constructor has already loaded the file, so saved preferences can be read; from here on
    // changes stay in memory. It has to be set before anything changes a value, since a change
    // would otherwise start the write timer.
    prefs->setMemoryOnly(true);
    registry.add<DeviceInfo>(std::make_shared<LinuxDeviceInfo>());
    registry.add<LocalNotifications>(std::make_shared<DbusLocalNotifications>(QStringLiteral("VOrel")));
    registry.add<SecureStore>(std::make_shared<KeychainSecureStore>(paths->applicationSupportPath() +
                                                                    QStringLiteral("/secure_storage.json")));
    registry.add<PackageInfo>(std::make_shared<QtPackageInfo>());
    registry.add<PathProvider>(paths);
    registry.add<PreferenceStore>(prefs);
    registry.add<SqliteDatabase>(std::make_shared<SqliteDatabasePlugin>(paths.get()));
    registry.add<SqliteNativeLibrary>(std::make_shared<SqliteNativeLibraryPlugin>());
}

}  // namespace vorel
