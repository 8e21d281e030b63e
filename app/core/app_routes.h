#pragma once

#include "core/ui/app_navigator.h"
#include "core/vorel_export.h"

namespace vorel {

// The named routes of the application's navigator. Areas that own a page add its route here at
// load time (a static registrar in their own file) instead of the root view knowing every page.
class VOREL_EXPORT AppRoutes {
public:
    [[nodiscard]] static QHash<QString, AppNavigator::RouteBuilder> table();
    static void add(const QString& name, AppNavigator::RouteBuilder builder);
    AppRoutes() = delete;
};

}  // namespace vorel
