#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace vorel {

// A small turning arc: the indeterminate progress mark of the message views.
class VOREL_EXPORT BusySpinner final : public QWidget {
    Q_OBJECT
public:
    BusySpinner(int diameter, double stroke, QColor color, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    double m_stroke;
    QColor m_color;
    int m_angle = 0;
    QTimer m_timer;
};

}  // namespace vorel
