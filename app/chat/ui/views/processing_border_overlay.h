#pragma once

#include "platform/vorel_export.h"

#include <QElapsedTimer>
#include <QPainterPath>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace vorel {

// The glowing outline drawn over the input box while a request runs: a faint ring, a comet that
// laps the outline clockwise every 6 seconds and a glow that pulses once per lap. Lets every
// pointer event through. It moves a step 25 times a second and repaints only the band along its
// edge: it runs over the input box for as long as a reply streams, and every frame of it paints
// what lies beneath the band again.
class VOREL_EXPORT ProcessingBorderOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingBorderOverlay(double cornerRadius = 8, QWidget* parent = nullptr);
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] bool isRunning() const { return m_tick.isActive(); }
    // One frame at `progress` (the timer drives it; tests and screenshots set it).
    void setProgress(double progress);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The outline for the current size, and a point every pixel along it: the comet is drawn every
    // frame of a request, and finding points along a curved path each time costs more than the rest
    // of the drawing.
    void prepareOutline();
    // The band along the edge that the outline, its glow and the comet cover.
    [[nodiscard]] QRegion band() const;

    double m_radius;
    QSize m_outlineSize;
    QPainterPath m_outline;
    std::vector<QPointF> m_alongOutline;
    double m_progress = 0;
    QTimer m_tick;
    QElapsedTimer m_clock;
};

}  // namespace vorel
