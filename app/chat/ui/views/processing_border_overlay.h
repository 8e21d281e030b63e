#pragma once

#include "platform/vorel_export.h"

#include <QVariantAnimation>
#include <QWidget>

namespace vorel {

// The glowing outline drawn over the input box while a request runs: a faint ring, a comet that
// laps the outline clockwise every 6 seconds and a glow that pulses once per lap. Lets every
// pointer event through.
class VOREL_EXPORT ProcessingBorderOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingBorderOverlay(double cornerRadius = 8, QWidget* parent = nullptr);
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] bool isRunning() const { return m_anim.state() == QAbstractAnimation::Running; }
    // One frame at `progress` (the animation drives it; tests and screenshots set it).
    void setProgress(double progress);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_radius;
    double m_progress = 0;
    QVariantAnimation m_anim;
};

}  // namespace vorel
