#pragma once

#include "platform/vorel_export.h"

#include <QEasingCurve>
#include <QVariantAnimation>
#include <QWidget>

namespace vorel {

// A slowly turning, faint multi-colour gradient behind its child: one turn every 8 seconds,
// eased in and out, repeating from the start.
class VOREL_EXPORT AnimatedGradientBackground final : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedGradientBackground(QWidget* child, QWidget* parent = nullptr);

    [[nodiscard]] static QList<QColor> colors();
    // The eased value for the controller's linear progress t (0..1).
    [[nodiscard]] static double eased(double t);
    [[nodiscard]] double value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation m_controller;
    double m_value = 0;
};

}  // namespace vorel
