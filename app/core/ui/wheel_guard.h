#pragma once

#include "platform/vorel_export.h"

#include <QObject>

class QWidget;

namespace vorel {

// Drop-downs, spin boxes and sliders take the mouse wheel only once the person has clicked into
// them: a wheel turned over one that has no focus scrolls the page around it instead of changing a
// setting on the way. Installed once for the whole application.
class VOREL_EXPORT WheelGuard final : public QObject {
    Q_OBJECT
public:
    // Idempotent; the guard lives as long as the application.
    static void install();

    // The control a wheel over `widget` would change (the widget or an ancestor in its window), or null.
    [[nodiscard]] static QWidget* guardedControl(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace vorel
