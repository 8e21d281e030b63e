#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QWidget>

class QLabel;
class QSlider;

namespace vorel {

// A colour chooser without text input: a saturation/value area, a hue slider and, when wanted, an
// opacity slider beside a swatch of the current colour; optionally RGB, HSV and HSL value labels.
// It keeps no colour of its own beyond what it shows: every colour the user makes is reported
// through `colorPicked`, and its owner hands colours back with `setColor`.
class VOREL_EXPORT ColorPickerView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool showAlpha = true;
        bool showLabels = false;
        int width = 300;
        double areaHeightRatio = 0.8;
    };

    explicit ColorPickerView(Options options, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    [[nodiscard]] QColor color() const { return m_color; }

    // Picks the colour at a point of the saturation/value area, as a click there would.
    void pickAt(QPointF areaPoint);

Q_SIGNALS:
    void colorPicked(const QColor& color);

private:
    class SvArea;
    void refresh();
    void emitFromHsv();

    Options m_options;
    QColor m_color;
    // Hue and saturation survive when value or saturation hit zero (they are lost in QColor).
    double m_hue = 0;
    double m_sat = 0;
    double m_val = 0;
    double m_alpha = 1;
    SvArea* m_area;
    QSlider* m_hueSlider;
    QSlider* m_alphaSlider = nullptr;
    QWidget* m_swatch;
    QLabel* m_labels = nullptr;
};

}  // namespace vorel
