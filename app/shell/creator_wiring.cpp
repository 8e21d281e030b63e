// The creator tools: the floating ball and panel over every page, the panel's own pages, the
// informational and switch pages of the settings, and the custom fonts step of the start-up.
#include "chat/ui/chat_page_registry.h"
#include "core/async.h"
#include "core/floating_ball_controller.h"
#include "core/ui/app_routes.h"
#include "core/ui/common_texts_page.h"
#include "core/ui/creator_routes.h"
#include "core/ui/floating_ball_widget.h"
#include "core/ui/shortcut_page.h"
#include "settings/font_manager_service.h"
#include "settings/ui/about_page.h"
#include "settings/ui/chat_config_dialog.h"
#include "settings/ui/creator_settings_page.h"
#include "settings/ui/lab_settings_page.h"
#include "settings/ui/privacy_policy_page.h"
#include "settings/ui/settings_routes.h"
#include "settings/ui/user_guide_page.h"
#include "settings/user_guide.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "shell/home/privacy_dialog.h"
#include "shell/startup_seams.h"
#include "storage/stores/app_stores.h"

namespace vorel {

namespace {

// Gives the floating panel its link to the open chat pages through callbacks, so the panel is
// handed functions and not the registry itself.
FloatingPanelDialog::Hooks panelHooks(AppContext& context) {
    FloatingPanelDialog::Hooks hooks;
    hooks.routes = &context.routes();
    // The lambdas below capture the registry this reference names, not the local name, so they
    // stay usable after the return for as long as the registry lives.
    ChatPageRegistry& pages = context.chatPages();
    hooks.anyRequesting = [&pages] { return pages.anyRequesting(); };
    hooks.confirmRefresh = [&pages](QWidget* around) { return pages.confirmRefreshIfRequesting(around); };
    hooks.refreshActive = [&pages] { pages.refreshActive(); };
    return hooks;
}

}  // namespace

// Only fills in callbacks; the ball widget comes into being when `build` is called with the root
// it belongs over, and each call makes a fresh set of panel hooks.
MyApp::FloatingLayer floatingLayer(AppContext& context) {
    MyApp::FloatingLayer layer;
    layer.build = [&context](QWidget* root) -> QWidget* {
        return new FloatingBallWidget(&context.stores().preferences(), panelHooks(context), root);
    };
    // The open state is kept in the controller's single instance: both lambdas go to that one, so
    // neither needs a capture and what one sets the other reads.
    layer.panel.isPanelOpen = [] { return FloatingBallController::instance().panelOpen(); };
    layer.panel.setPanelOpen = [](bool open) { FloatingBallController::instance().setPanelOpen(open); };
    return layer;
}

// The seams are only assigned here. The fonts are initialized when the start-up calls
// `initFontManager`, and the ball is built when it calls the layer's `build`.
void installCreator(AppContext& context, StartupSeams& seams) {
    seams.initFontManager = [] { return FontManagerService::instance().initialize(); };
    seams.floatingLayer = floatingLayer(context);

    context.routes().add(QLatin1String(routes::kCreatorShortcut), [&context](const QVariant&) -> QWidget* {
        ShortcutPage::Hooks hooks;
        // Opening the chat defaults is started and not waited for, so the hook returns at once.
        // The page size callback is fetched at that moment, not when the shortcut page is built.
        hooks.openChatDefaults = [&context](QWidget* page) {
            fireAndForget(ChatConfigDialog::openFromStore(page, context.stores().preferences(),
                                                          settingsWiring(context).pageSizeChanged));
        };
        return new ShortcutPage(&context.stores().preferences(), std::move(hooks));
    });
    context.routes().add(QLatin1String(routes::kCreatorCommonTexts), [&context](const QVariant&) -> QWidget* {
        return new CommonTextsPage(&context.stores().preferences());
    });
    context.routes().add(QLatin1String(routes::kLab), [&context](const QVariant&) -> QWidget* {
        return new LabSettingsPage(context.stores().preferences());
    });
    context.routes().add(QLatin1String(routes::kCreatorMode), [&context](const QVariant&) -> QWidget* {
        return new CreatorSettingsPage(context.stores().preferences());
    });
    context.routes().add(QLatin1String(routes::kAbout), [&context](const QVariant&) -> QWidget* {
        return new AboutPage(context.stores().preferences());
    });
    // The guide's address is asked for at each opening, not fixed when the route is added.
    context.routes().add(QLatin1String(routes::kUserGuide), [](const QVariant&) -> QWidget* {
        return new UserGuidePage(UserGuide::address());
    });
    // Two route names lead to the same policy page: the general one and the one the privacy dialog
    // declares.
    for (const char* route : {routes::kPrivacy, PrivacyDialog::kPolicyRoute})
        context.routes().add(QLatin1String(route), [](const QVariant&) -> QWidget* { return new PrivacyPolicyPage(); });
}

}  // namespace vorel
