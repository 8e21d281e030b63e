#pragma once

#include "core/ui/app_navigator.h"
#include "platform/vorel_export.h"

namespace vorel {

// The named routes of a world's navigators. The composition root (installAreas) adds every page's
// route to its world's table, so the root view need not know the pages and a page can tell whether
// another page exists (the settings hub shows a tile only for a registered route).
class VOREL_EXPORT AppRoutes {
public:
    // The routes as a navigator takes them: a route opened without arguments receives an empty map.
    [[nodiscard]] QHash<QString, AppNavigator::RouteBuilder> table() const;
    void add(const QString& name, AppNavigator::RouteBuilder builder);
    [[nodiscard]] bool contains(const QString& name) const { return m_routes.contains(name); }
    // The builder of `name` as `table()` hands it on (empty when there is none).
    [[nodiscard]] AppNavigator::RouteBuilder value(const QString& name) const;

private:
    QHash<QString, AppNavigator::RouteBuilder> m_routes;
};

}  // namespace vorel
