/*
 * Draws a colour chooser and keeps its state as hue, saturation, value and alpha, each from 0 to
 * 1. A press or drag on the area and a move of a slider change their own components, after which
 * emitFromHsv builds the colour, redraws the controls and sends colorPicked. A colour handed in by
 * the owner takes the other way: setColor splits it into components and redraws without a signal.
 * Both ways meet in refresh, which blocks the sliders' signals while it writes to them, so a
 * redraw cannot pass for a choice by the user.
 */
#include "core/ui/color_picker_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace vorel {

namespace {

QString thumbStyle(const QColor& c, const QString& groove) {
    return QStringLiteral(
               "QSlider::groove:horizontal{height:10px;background:%1;}"
               "QSlider::handle:horizontal{background:%2;border:2px solid white;width:14px;"
               "margin:-4px 0;border-radius:9px;}")
        .arg(groove, c.name(QColor::HexRgb));
}

}  // namespace

class ColorPickerView::SvArea final : public QWidget {
public:
    SvArea(std::function<void(QPointF)> onPick, QWidget* parent) : QWidget(parent), m_onPick(std::move(onPick)) {
        setObjectName(QStringLiteral("colorPickerArea"));
        setCursor(Qt::CrossCursor);
    }
    double hue = 0, sat = 0, val = 0;

protected:
    // Layers give the area its colours: the pure hue, then white fading out to the right for
    // saturation, then black growing downwards for value. The ring marks the current choice: in an
    // area of 300 by 240, sat 0.5 and val 0.75 put it at (150, 60).
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF r = rect();
        p.fillRect(r, QColor::fromHsvF(float(hue), 1.0F, 1.0F));
        QLinearGradient white(r.topLeft(), r.topRight());
        white.setColorAt(0, Qt::white);
        white.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(r, white);
        QLinearGradient black(r.topLeft(), r.bottomLeft());
        black.setColorAt(0, QColor(0, 0, 0, 0));
        black.setColorAt(1, Qt::black);
        p.fillRect(r, black);
        const QPointF at(sat * r.width(), (1 - val) * r.height());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(QColor::fromHsvF(float(hue), float(sat), float(val)));
        p.drawEllipse(at, 7, 7);
    }
    void mousePressEvent(QMouseEvent* e) override { m_onPick(e->position()); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) m_onPick(e->position());
    }

private:
    std::function<void(QPointF)> m_onPick;
};

namespace {

// A click on a bar puts the handle under the pointer (and the drag goes on from there), instead of
// the style's step by a page towards it.
class JumpToClick final : public QObject {
public:
    using QObject::QObject;

protected:
    // Sets the value first and then lets the press go on to the slider, which finds the handle
    // already under the pointer and starts its own drag. Returning true here would end the press
    // and with it the drag.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* slider = qobject_cast<QSlider*>(watched);
        if (slider && event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton) {
                QStyleOptionSlider option;
                option.initFrom(slider);
                option.orientation = slider->orientation();
                option.minimum = slider->minimum();
                option.maximum = slider->maximum();
                option.sliderPosition = slider->sliderPosition();
                const QRect handle =
                    slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
                // The handle's left edge travels over the width less the handle, and the pointer
                // should meet its middle. With a slider of 218 and a handle of 18, span is 200: a
                // press at x 9 gives the minimum, one at 209 the maximum, and presses nearer the
                // ends are clamped.
                const int span = slider->width() - handle.width();
                const int at = int(press->position().x()) - handle.width() / 2;
                slider->setValue(
                    QStyle::sliderValueFromPosition(slider->minimum(), slider->maximum(), qBound(0, at, span), span));
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

ColorPickerView::ColorPickerView(Options options, QWidget* parent)
    : QWidget(parent), m_options(options), m_area(new SvArea([this](QPointF pt) { pickAt(pt); }, this)),
      m_hueSlider(new QSlider(Qt::Horizontal, this)), m_swatch(new QWidget(this)) {
    setObjectName(QStringLiteral("colorPickerView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_area->setFixedSize(m_options.width, int(m_options.width * m_options.areaHeightRatio));
    column->addWidget(m_area);

    auto* row = new QHBoxLayout();
    m_swatch->setObjectName(QStringLiteral("colorPickerSwatch"));
    m_swatch->setFixedSize(36, 36);
    row->addWidget(m_swatch);
    auto* sliders = new QVBoxLayout();
    m_hueSlider->setObjectName(QStringLiteral("colorPickerHue"));
    m_hueSlider->setRange(0, 359);
    sliders->addWidget(m_hueSlider);
    auto* jump = new JumpToClick(this);
    m_hueSlider->installEventFilter(jump);
    connect(m_hueSlider, &QSlider::valueChanged, this, [this](int v) {
        // Adding 1 to both sides keeps qFuzzyCompare usable at hue 0, as it cannot compare against
        // zero.
        if (qFuzzyCompare(1 + m_hue * 359, 1 + double(v))) return;
        m_hue = v / 359.0;
        emitFromHsv();
    });
    if (m_options.showAlpha) {
        m_alphaSlider = new QSlider(Qt::Horizontal, this);
        m_alphaSlider->setObjectName(QStringLiteral("colorPickerAlpha"));
        m_alphaSlider->setRange(0, 255);
        sliders->addWidget(m_alphaSlider);
        m_alphaSlider->installEventFilter(jump);
        connect(m_alphaSlider, &QSlider::valueChanged, this, [this](int v) {
            if (qRound(m_alpha * 255) == v) return;
            m_alpha = v / 255.0;
            emitFromHsv();
        });
    }
    row->addLayout(sliders);
    column->addLayout(row);
    if (m_options.showLabels) {
        m_labels = new QLabel(this);
        m_labels->setObjectName(QStringLiteral("colorPickerLabels"));
        column->addWidget(m_labels);
    }
    setFixedWidth(m_options.width);
    // Comes last because refresh writes to the widgets made above.
    setColor(Qt::white);
}

// Black, for example, has hue -1, saturation 0 and value 0, so m_hue and m_sat stay while m_val
// drops to 0, and raising the value again brings back the former colour. Grey has a value, so its
// saturation of 0 is taken over while the hue stays.
void ColorPickerView::setColor(const QColor& color) {
    const QColor c = color.toRgb();
    // Keep the hue (and saturation) the user chose when the colour has none of its own.
    float h = 0, s = 0, v = 0, a = 1;
    c.getHsvF(&h, &s, &v, &a);
    if (h >= 0 && s > 0) m_hue = h;
    if (v > 0) m_sat = s;
    m_val = v;
    m_alpha = m_options.showAlpha ? a : 1.0;
    m_color = c;
    if (!m_options.showAlpha) m_color.setAlpha(255);
    refresh();
}

// Saturation grows to the right and value upwards, against the widget's y axis: (75, 60) in an
// area of 300 by 240 gives 0.25 and 0.75. The max with 1 avoids a division by zero.
void ColorPickerView::pickAt(QPointF areaPoint) {
    m_sat = std::clamp(areaPoint.x() / std::max(1, m_area->width()), 0.0, 1.0);
    m_val = std::clamp(1.0 - areaPoint.y() / std::max(1, m_area->height()), 0.0, 1.0);
    emitFromHsv();
}

// The signal comes after the refresh, so a slot that calls color() or setColor meets finished
// state.
void ColorPickerView::emitFromHsv() {
    m_color = QColor::fromHsvF(float(m_hue), float(m_sat), float(m_val), float(m_alpha)).toRgb();
    refresh();
    Q_EMIT colorPicked(m_color);
}

void ColorPickerView::refresh() {
    m_area->hue = m_hue;
    m_area->sat = m_sat;
    m_area->val = m_val;
    m_area->update();
    {
        // Without the block, rounding would feed back: hue 0.5 is shown as 180, and the
        // valueChanged handler would then set m_hue to 180/359 and emit a colour nobody picked.
        const QSignalBlocker block(m_hueSlider);
        m_hueSlider->setValue(qRound(m_hue * 359));
    }
    m_hueSlider->setStyleSheet(thumbStyle(
        m_color,
        QStringLiteral("qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #f00,stop:0.17 #ff0,stop:0.33 #0f0,stop:0.5 #0ff,"
                       "stop:0.67 #00f,stop:0.83 #f0f,stop:1 #f00)")));
    if (m_alphaSlider) {
        const QSignalBlocker block(m_alphaSlider);
        m_alphaSlider->setValue(qRound(m_alpha * 255));
        QColor opaque = m_color;
        opaque.setAlpha(255);
        m_alphaSlider->setStyleSheet(
            thumbStyle(m_color, QStringLiteral("qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 transparent,stop:1 %1)")
                                    .arg(opaque.name(QColor::HexRgb))));
    }
    m_swatch->setStyleSheet(
        QStringLiteral("background:%1;border-radius:18px;border:1px solid #666;").arg(m_color.name(QColor::HexArgb)));
    if (m_labels) {
        const QColor c = m_color;
        // The HSV line uses the kept components, so black still shows the hue and saturation it
        // was reached from. hslHue is -1 for a colour without hue and is shown as 0.
        m_labels->setText(QStringLiteral("RGB %1, %2, %3\nHSV %4°, %5%, %6%\nHSL %7°, %8%, %9%")
                              .arg(c.red())
                              .arg(c.green())
                              .arg(c.blue())
                              .arg(qRound(m_hue * 359))
                              .arg(qRound(m_sat * 100))
                              .arg(qRound(m_val * 100))
                              .arg(qMax(0, c.hslHue()))
                              .arg(qRound(c.hslSaturationF() * 100))
                              .arg(qRound(c.lightnessF() * 100)));
    }
}

}  // namespace vorel
