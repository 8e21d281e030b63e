#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace vorel {

// One entry of the navigator's history as observers see it: a page, or a popup (dialog, menu).
struct Route {
    QString name;
    QVariant arguments;
    bool isPopup = false;
    QPointer<QWidget> widget;
};

// Told about every change of the navigator's history.
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const Route& route, const Route* previous) {}
    virtual void didPop(const Route& route, const Route* previous) {}
    virtual void didRemove(const Route& route) {}
    virtual void didReplace(const Route& newRoute, const Route& oldRoute) {}
};

}  // namespace vorel
