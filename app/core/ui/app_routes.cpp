#include "core/ui/app_routes.h"

namespace vorel {

namespace {
QHash<QString, AppNavigator::RouteBuilder>& added() {
    static QHash<QString, AppNavigator::RouteBuilder> routes;
    return routes;
}
}  // namespace

QHash<QString, AppNavigator::RouteBuilder> AppRoutes::table() {
    QHash<QString, AppNavigator::RouteBuilder> routes;
    // A route opened without arguments receives an empty map.
    for (auto it = added().cbegin(); it != added().cend(); ++it)
        routes.insert(it.key(), [builder = it.value()](const QVariant& arguments) {
            return builder(arguments.isValid() ? arguments : QVariant(QVariantMap()));
        });
    return routes;
}

void AppRoutes::add(const QString& name, AppNavigator::RouteBuilder builder) {
    added().insert(name, std::move(builder));
}

}  // namespace vorel
