/*
 * Keeps route builders by name and hands them out wrapped, singly or as a whole table, so a page
 * opened without arguments sees an empty map. The stored builder stays as added.
 */
#include "core/ui/app_routes.h"

namespace vorel {

namespace {
AppNavigator::RouteBuilder withEmptyArguments(AppNavigator::RouteBuilder builder) {
    return [builder = std::move(builder)](const QVariant& arguments) {
        return builder(arguments.isValid() ? arguments : QVariant(QVariantMap()));
    };
}
}  // namespace

QHash<QString, AppNavigator::RouteBuilder> AppRoutes::table() const {
    QHash<QString, AppNavigator::RouteBuilder> routes;
    for (auto it = m_routes.cbegin(); it != m_routes.cend(); ++it) routes.insert(it.key(), withEmptyArguments(it.value()));
    return routes;
}

void AppRoutes::add(const QString& name, AppNavigator::RouteBuilder builder) { m_routes.insert(name, std::move(builder)); }

AppNavigator::RouteBuilder AppRoutes::value(const QString& name) const {
    const auto it = m_routes.constFind(name);
    // An unknown name must give an empty function: a wrapper around an empty builder would test as
    // callable and throw once opened.
    return it == m_routes.cend() ? AppNavigator::RouteBuilder() : withEmptyArguments(*it);
}

}  // namespace vorel
