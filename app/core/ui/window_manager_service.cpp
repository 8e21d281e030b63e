/*
 * Carries the window's bounds and always-on-top flag between the preference store and the
 * WindowManager plugin. At start-up the stored values become options applied at once, while
 * position, show and focus wait for a queued step that works on copies of the values. Saving reads
 * the live window and writes the same keys that start-up reads. Toggling starts from the stored
 * flag rather than from the window, so the store is what decides the next state.
 */
#include "core/ui/window_manager_service.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/window_manager.h"
#include "storage/stores/preference_value_store.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <stdexcept>

namespace vorel {

namespace {
const char* const kWidth = "window_width";
const char* const kHeight = "window_height";
const char* const kX = "window_x";
const char* const kY = "window_y";
const char* const kAlwaysOnTop = "window_always_on_top";
// Width and height fall back separately, so a store with only one of them still gives a full size.
constexpr double kDefaultWidth = 400;
constexpr double kDefaultHeight = 800;

}  // namespace

bool WindowManagerService::_isPositionOnScreen(double x, double y, double width, double height) {
    // The finite check comes first because an infinite width would make x >= -width true for any
    // finite x.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return false;
    // The bounds are inclusive: with a width of 400, x = -400 passes and x = -401 fails. The
    // actual screens are not consulted.
    return x >= -width && y >= -height && x <= 5000 && y <= 5000;
}

QCoro::Task<void> WindowManagerService::initialize(PreferenceValueStore& store) {
    try {
        WindowManager& wm = requiredPlugin<WindowManager>();
        const double width = store.getDouble(QLatin1String(kWidth)).value_or(kDefaultWidth);
        const double height = store.getDouble(QLatin1String(kHeight)).value_or(kDefaultHeight);
        const std::optional<double> x = store.getDouble(QLatin1String(kX));
        const std::optional<double> y = store.getDouble(QLatin1String(kY));
        const bool onTop = store.getBool(QLatin1String(kAlwaysOnTop)).value_or(false);

        WindowManager::Options options;
        options.size = QSize(int(std::lround(width)), int(std::lround(height)));
        // One missing coordinate is enough to centre the window; the queued step then leaves the
        // position alone, since it needs both.
        options.center = !x || !y;
        options.alwaysOnTop = onTop;
        options.titleBarHidden = true;
        wm.applyOptions(options);

        // The completion step runs on without being awaited, so the next start-up steps begin
        // before the window is shown.
        QPointer<QWidget> window = wm.window();
        // The context object ties the step to the window: if the window is destroyed before the
        // next turn, the step is dropped. Without a window the application object takes that role.
        QTimer::singleShot(0, window ? static_cast<QObject*>(window.data()) : QCoreApplication::instance(),
                           [x, y, width, height] {
                               // This needs its own try: by the time the step runs, initialize()
                               // has left the outer one, and an exception would escape into the
                               // event loop. The plugin is looked up again, and the store is not
                               // captured, so it need not outlive the call.
                               try {
                                   WindowManager& w = requiredPlugin<WindowManager>();
                                   if (x && y) {
                                       // A stored corner that fails the check is replaced by
                                       // centring, which the options did not ask for because both
                                       // coordinates were present.
                                       if (_isPositionOnScreen(*x, *y, width, height))
                                           w.setPosition(QPoint(int(std::lround(*x)), int(std::lround(*y))));
                                       else
                                           w.center();
                                   }
                                   w.show();
                                   w.focus();
                               } catch (const std::exception& e) {
                                   logLine(QStringLiteral("窗口管理器初始化失败: ") + errorText(e));
                               }
                           });
    } catch (const std::exception& e) {
        logLine(QStringLiteral("窗口管理器初始化失败: ") + errorText(e));
    }
    // Nothing is awaited in the body; this statement is what makes the function a coroutine.
    co_return;
}

void WindowManagerService::saveWindowBounds(PreferenceValueStore& store) {
    try {
        // The plugin, size and position are all obtained before the first write, so a failure up
        // to there leaves the stored bounds as they were.
        WindowManager& wm = requiredPlugin<WindowManager>();
        const QSize size = wm.size();
        const QPoint pos = wm.position();
        // The integers are stored as doubles because initialize() reads these keys with
        // getDouble().
        store.setDouble(QLatin1String(kWidth), size.width());
        store.setDouble(QLatin1String(kHeight), size.height());
        store.setDouble(QLatin1String(kX), pos.x());
        store.setDouble(QLatin1String(kY), pos.y());
        logLine(QStringLiteral("窗口大小和位置已保存: %1x%2 at (%3, %4)")
                    .arg(size.width())
                    .arg(size.height())
                    .arg(pos.x())
                    .arg(pos.y()));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("保存窗口大小和位置失败: ") + errorText(e));
    }
}

void WindowManagerService::toggleAlwaysOnTop(PreferenceValueStore& store) {
    try {
        // An absent flag counts as off, so the first toggle turns it on.
        const bool next = !store.getBool(QLatin1String(kAlwaysOnTop)).value_or(false);
        // The window is changed before the store: if this throws, the stored flag keeps its old
        // value and the next toggle tries the same change again.
        requiredPlugin<WindowManager>().setAlwaysOnTop(next);
        store.setBool(QLatin1String(kAlwaysOnTop), next);
        logLine(QStringLiteral("窗口置顶状态已切换: ") + (next ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("切换窗口置顶状态失败: ") + errorText(e));
    }
}

bool WindowManagerService::isAlwaysOnTop(const PreferenceValueStore& store) {
    return store.getBool(QLatin1String(kAlwaysOnTop)).value_or(false);
}

}  // namespace vorel
