#pragma once

#include "core/ui/app_navigator.h"
#include "platform/vorel_export.h"

namespace vorel {

// The named routes of the application's navigator. The composition root (installAreas) adds every
// page's route here, so the root view need not know the pages and a page can tell whether another
// page exists (the settings hub shows a tile only for a registered route).
class VOREL_EXPORT AppRoutes {
public:
    [[nodiscard]] static QHash<QString, AppNavigator::RouteBuilder> table();
    static void add(const QString& name, AppNavigator::RouteBuilder builder);
    AppRoutes() = delete;
};

}  // namespace vorel
