#pragma once

#include "platform/vorel_export.h"

#include <QElapsedTimer>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <utility>
#include <vector>

namespace vorel {

// The glowing outline drawn over the input box while a request runs: a faint ring, a comet that
// laps the outline clockwise every 6 seconds and a glow that pulses once per lap. Lets every
// pointer event through. It runs over the input box for as long as a reply streams, and every
// frame of it paints what lies beneath what it repaints again: the comet moves a step 20 times a
// second and repaints only where it was and is; the glow, which changes too slowly for that many
// steps to show, changes 4 times a second and then repaints the band along the edge. The faint
// ring with its glow is drawn once per size and glow strength into a picture: the pulse goes up
// and down through the same strengths, so after the first lap no glow is stroked again. While the
// window paints for something else (a streaming reply grows many times a second), a step that is
// half due rides along with that paint instead of waking the thread and painting on its own.
class VOREL_EXPORT ProcessingBorderOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingBorderOverlay(double cornerRadius = 8, QWidget* parent = nullptr);
    // A lap of the comet, and one step of it: the comet moves a few pixels a step, as often as a
    // streaming reply's text is handed to its bubble, so that the two are painted together.
    static constexpr int kLapMs = 6000;
    static constexpr int kStepMs = 50;
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] bool isRunning() const { return m_tick.isActive(); }
    // One frame at `progress` (the timer drives it; tests and screenshots set it).
    void setProgress(double progress);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One step to the clock's progress; the next step of the overlay's own is a period later, a
    // little more after a step that rode along with another paint, so the next one can too.
    void step(bool riding);
    // The outline for the current size, and a point every pixel along it: the comet is drawn every
    // frame of a request, and finding points along a curved path each time costs more than the rest
    // of the drawing.
    void prepareOutline();
    // The band along the edge that the outline, its glow and the comet cover.
    [[nodiscard]] QRegion band() const;
    // What the comet covers at the current progress (empty at the start of a lap).
    [[nodiscard]] QRect cometRect();
    // The ring and its glow at the current glow step, drawn for the current size.
    const QPixmap& ring();
    [[nodiscard]] QPixmap drawRing(double strength) const;

    double m_radius;
    QSize m_outlineSize;
    QPainterPath m_outline;
    std::vector<QPointF> m_alongOutline;
    double m_progress = 0;
    double m_glowProgress = 0;  // the progress the glow shows, in steps of kGlowSteps a lap
    // The ring at each glow strength drawn so far (the sine of the glow step, in thousandths), for
    // the size and pixel ratio they were drawn at.
    std::vector<std::pair<int, QPixmap>> m_rings;
    QSize m_ringsSize;
    qreal m_ringsRatio = 0;
    QTimer m_tick;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceStep;
    QPointer<QWidget> m_window;  // whose paints a step may ride along with
};

}  // namespace vorel
