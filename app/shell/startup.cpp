#include "shell/startup.h"

#include "shell/app_context.h"
#include "shell/install_areas.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"

#include "core/async.h"
#include "core/crypto.h"
#include "core/error_funnel.h"
#include "core/error_text.h"
#include "core/global_localization_service.h"
#include "core/l10n.h"
#include "core/locale_service.h"
#include "core/theme_service.h"
#include "core/toast_utils.h"
#include "core/ui/app_theme.h"
#include "core/ui/app_navigator.h"
#include "core/ui/error_view_widget.h"
#include "core/ui/window_manager_service.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "storage/stores/preference_value_store.h"
#include "platform/secure_store.h"
#include "platform/startup_marks.h"
#include "platform/window_manager.h"
#include "shell/my_app.h"
#include "shell/startup_seams.h"

#include <QApplication>
#include <QTimer>
#include <stdexcept>

namespace vorel {

namespace {
const char* const kKeychainWarnedKey = "secure_storage_fallback_warned";


// The guarded zone's handler once something can be shown: the error toast.
void installZoneHandler() {
    ErrorFunnel::setHandler([](const QString& error, const QString&) {
        if (ToastUtils::presenter()) ToastUtils::showError(QStringLiteral("Application error: ") + error);
    });
}

// Runs a step owned by another area that catches its own failures; a throw is only logged.
QCoro::Task<void> guardedStep(std::function<QCoro::Task<void>()> step, QString failureLine) {
    if (!step) co_return;
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logLine(failureLine + errorText(failure));
}


// Marks the home screen's first frame for the start-up benchmark: the mark follows the paint of
// the home page once the event loop comes back, after the frame went to the window.
class FirstHomePaint final : public QObject {
public:
    explicit FirstHomePaint(QWidget* home) : QObject(home) { home->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, QCoreApplication::instance(), [] {
                startup_marks::mark("home-painted");
                if (startup_marks::quitWhenHomePainted()) QCoreApplication::quit();
            });
            deleteLater();
        }
        return false;
    }
};
}  // namespace

namespace {
// The process's one world, over the plug-ins the runner registered, and the start-up steps the
// composition root answered for it; it lives as long as the process.
struct World {
    std::unique_ptr<AppContext> context;
    StartupSeams seams;
};

World& world() {
    static World w;
    return w;
}

World& buildWorld() {
    crypto::initLibrary();
    World& w = world();
    w.context = std::make_unique<AppContext>(AppStores::overRegisteredPlugins());
    w.seams = installAreas(*w.context);
    return w;
}
}  // namespace

void Startup::main() {
    World& w = buildWorld();
    applyCommandLine(QCoreApplication::arguments(), w.context->stores().preferences());
    // The chat list starts loading at once, so the Chat tab usually finds it ready.
    w.context->chat().chatList->startLoading();
    fireAndForget(run(*w.context, w.seams));
}

QCoro::Task<void> Startup::run(AppContext& context, const StartupSeams& seams) {
    installZoneHandler();
    // 1. The UI binding: the runner created the application object and registered the plug-ins.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) throw std::runtime_error("no application object");
    // 2. Background task entry of the moments feed.
    if (seams.registerHeadlessTask) {
        try {
            seams.registerHeadlessTask();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("MomentAutoScheduler - 注册Headless任务失败 ") + QString::fromUtf8(e.what()));
        }
    }
    // 3. Window: size, options; placement, show and focus follow without being awaited.
    co_await WindowManagerService::initialize(context.stores().preferences());
    // 4. Bounds are stored after every resize and move from now on.
    context.followWindow();
    co_await runServices(context, seams);
}

void Startup::applyCommandLine(const QStringList& arguments, PreferenceValueStore& preferences) {
    if (arguments.contains(QLatin1String(kEnableLabSwitch))) preferences.setLabEnabled(true);
}

void Startup::backgroundTask(const QString& taskId) {
    World& w = buildWorld();
    fireAndForget(runBackgroundTask(w.seams, taskId, w.context->stores().preferences().getSelectedLocale()));
}

QCoro::Task<void> Startup::runBackgroundTask(const StartupSeams& seams, QString taskId, QString locale) {
    // The run shares the database, the preference store and the log with the application; the
    // paths and the language are all it sets up (no window, no restore, no fonts), so that its
    // notification speaks the person's language.
    co_await guardedStep(seams.initPortablePaths, QStringLiteral("路径初始化失败: "));
    co_await LocaleService::instance().initialize(locale);
    co_await GlobalLocalizationService::instance().initialize();
    QTimer::singleShot(kHeadlessLimitMs, QCoreApplication::instance(), [taskId] {
        logLine(QStringLiteral("后台任务未在时限内结束: ") + taskId);
        QCoreApplication::exit(1);
    });
    if (!seams.runBackgroundTask) {
        logLine(QStringLiteral("没有可运行的后台任务: ") + taskId);
        QCoreApplication::exit(1);
        co_return;
    }
    seams.runBackgroundTask(taskId, [] {
        // After the log's last line and the notification have left.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    });
}

void Startup::deliverBackgroundTask(const QString& taskId) {
    const StartupSeams& seams = world().seams;
    if (seams.deliverBackgroundTask) seams.deliverBackgroundTask(taskId);
}

QCoro::Task<void> Startup::runServices(AppContext& context, const StartupSeams& seams) {
    std::exception_ptr failure;
    QColor startColor;
    try {
        // 5.-7. The theme colour from the preferences, broadcast before anybody listens.
        startColor = context.stores().preferences().getThemeColor();
        AppTheme::apply(startColor);
        ThemeService::notifyThemeColorChanged(startColor);
        // 8. Portable paths (their owner catches its own failures).
        co_await guardedStep(seams.initPortablePaths, QStringLiteral("路径初始化失败: "));
        co_await guardedStep(seams.settleInterruptedRestore, QStringLiteral("处理未完成的恢复失败: "));
        // 9./10. The UI language, then the localization for code without a view context.
        co_await LocaleService::instance().initialize(context.stores().preferences().getSelectedLocale());
        co_await GlobalLocalizationService::instance().initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString error = errorText(failure);
        ErrorFunnel::report(error);
        showStartupError(context, seams, error);
        co_return;
    }
    // 11. Custom fonts (needs the portable paths of step 8).
    co_await guardedStep(seams.initFontManager, QStringLiteral("字体管理器初始化失败: "));
    // 12. Persistent memory pre-initialisation, after the synchronous part of the start-up.
    if (auto preInit = seams.preInitPersistentMemory) {
        QTimer::singleShot(0, QCoreApplication::instance(), [preInit] {
            fireAndForget(guardedStep(preInit, QStringLiteral("永久记忆服务预初始化失败: ")));
        });
    }
    // Chats restored from a backup get their persistent memory index in the background; start-up
    // does not wait for it.
    if (auto indexRestored = seams.indexRestoredChats) {
        QTimer::singleShot(0, QCoreApplication::instance(), [indexRestored] {
            fireAndForget(guardedStep(indexRestored, QStringLiteral("恢复聊天的永久记忆索引失败: ")));
        });
    }
    // 13. The framework and platform hooks.
    ErrorFunnel::setHooksInstalled(true);
    // 14. The root view.
    if (auto* wm = plugin<WindowManager>()) {
        auto* root = new MyApp(context, startColor, seams.floatingLayer);
        if (startup_marks::wanted())
            if (QWidget* home = root->navigator()->currentPage()) new FirstHomePaint(home);
        wm->setContent(root);
    } else {
        logLine(QStringLiteral("窗口管理器不可用，无法显示界面"));
    }
    // 15. Work that waited for the services (the moments feed's background catch-up).
    if (auto ready = seams.servicesReady) {
        try {
            ready();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("服务就绪通知失败: ") + QString::fromUtf8(e.what()));
        }
    }
}

void Startup::showStartupError(AppContext& context, const StartupSeams& seams, const QString& error) {
    auto* wm = plugin<WindowManager>();
    if (!wm) return;
    wm->setContent(new ErrorViewWidget(error, QString(), [&context, &seams] { fireAndForget(runServices(context, seams)); }));
    if (!wm->isVisible()) wm->show();
}

QString Startup::keychainFallbackWarning() {
    return pickText("未找到系统钥匙串，API 密钥等机密信息将保存在仅您可读的本地文件中",
                    "No system keychain was found, so API keys and other secrets are kept in a local file only "
                    "you can read");
}

QCoro::Task<bool> Startup::warnAboutKeychainFallback(PreferenceValueStore& preferences) {
    auto* secure = plugin<SecureStore>();
    if (!secure || preferences.getBool(QLatin1String(kKeychainWarnedKey)).value_or(false)) co_return false;
    if (!co_await secure->usesFileFallback()) co_return false;
    preferences.setBool(QLatin1String(kKeychainWarnedKey), true);
    // A notice, not an alarm: nothing failed, the secrets are simply kept elsewhere.
    ToastUtils::showInfo(keychainFallbackWarning(), kKeychainWarningMs);
    co_return true;
}

}  // namespace vorel
