// How the Roles tab opens a role's moments feed, and the routes of the pages the feed opens.
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/log_lines_viewer.h"
#include "moments/moments_generation_service.h"
#include "moments/moments_services.h"
#include "moments/ui/character_moments_page.h"
#include "moments/ui/moments_auto_log_page.h"
#include "moments/ui/moments_gallery_page.h"
#include "moments/ui/moments_routes.h"
#include "moments/ui/moments_settings_page.h"
#include "moments/ui/moments_thinking_log_viewer.h"
#include "platform/log.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"

namespace vorel {

// Builds the page directly instead of through the route table, so the role and the update callback
// reach it as typed arguments.
void openMomentsPage(AppContext& context, const Json& role, std::function<void(const Json&)> onRoleUpdated) {
    AppNavigator* nav = context.navigator();
    // The root view's constructor sets the navigator. Without one the request is only logged, and
    // onRoleUpdated is dropped uncalled.
    if (!nav) {
        logLine(QStringLiteral("CharacterMomentsPage - no navigator to open the feed in"));
        return;
    }
    // The role's key makes the route name differ between roles: a key of 42 gives the feed route
    // followed by /42. installMomentsRoutes registers no factory for such names.
    const QString route = QLatin1String(routes::kMomentsFeed) + u'/' + MomentsGenerationService::roleKey(role);
    nav->push(new CharacterMomentsPage(context.moments(), role, std::move(onRoleUpdated)), route);
}

// Each factory builds its page when its route is opened, not here. Those that capture the context
// hold it by reference, so it must outlive the routes.
void installMomentsRoutes(AppContext& context) {
    context.routes().add(QLatin1String(routes::kMomentsSettings), [&context](const QVariant& arguments) -> QWidget* {
        return new MomentsSettingsPage(context.moments(), MomentsSettingsPage::argumentsFromVariant(arguments));
    });
    context.routes().add(QLatin1String(routes::kMomentsGallery), [](const QVariant& arguments) -> QWidget* {
        return new MomentsGalleryPage(MomentsGalleryPage::argumentsFromVariant(arguments));
    });
    context.routes().add(QLatin1String(routes::kMomentsThinkingLog),
                   [](const QVariant&) -> QWidget* { return createMomentsThinkingLogViewer(); });
    // The auto log is fetched from the context at each opening, not at registration.
    context.routes().add(QLatin1String(routes::kMomentsAutoLog), [&context](const QVariant&) -> QWidget* {
        return new MomentsAutoLogPage(context.moments().autoLog());
    });
}

}  // namespace vorel
