/*
 * Builds the route table by laying the routes registered through add over a built-in home route.
 */
#include "core/app_routes.h"

#include "core/placeholder_home_page.h"

namespace vorel {

namespace {
// A function-local static is built on first use, so registrars running at load time find it ready
// in whatever order files initialise.
QHash<QString, AppNavigator::RouteBuilder>& added() {
    static QHash<QString, AppNavigator::RouteBuilder> routes;
    return routes;
}
}  // namespace

QHash<QString, AppNavigator::RouteBuilder> AppRoutes::table() {
    QHash<QString, AppNavigator::RouteBuilder> routes;
    // The home route. The five-tab home screen replaces this placeholder.
    routes.insert(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new PlaceholderHomePage(); });
    // Copied after the home route because insert replaces an equal key: an added "/" wins.
    for (auto it = added().cbegin(); it != added().cend(); ++it) routes.insert(it.key(), it.value());
    return routes;
}

void AppRoutes::add(const QString& name, AppNavigator::RouteBuilder builder) { added().insert(name, std::move(builder)); }

}  // namespace vorel
