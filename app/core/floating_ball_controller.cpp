/*
 * Keeps the shared on/off, open/closed and reset state of the ball, and emits `changed` after the
 * new values are stored, so slots read the new state.
 */
#include "core/floating_ball_controller.h"

namespace vorel {

FloatingBallController& FloatingBallController::instance() {
    // Allocated and never deleted, so the object stays usable during static destruction.
    static FloatingBallController* controller = new FloatingBallController();
    return *controller;
}

void FloatingBallController::setEnabled(bool enabled) {
    if (m_enabled == enabled) return;
    m_enabled = enabled;
    Q_EMIT changed();
}

void FloatingBallController::setPanelOpen(bool open) {
    if (m_panelOpen == open) return;
    m_panelOpen = open;
    Q_EMIT changed();
}

void FloatingBallController::resetPosition() {
    m_resetRequestedAt = QDateTime::currentDateTime();
    ++m_resetSerial;
    Q_EMIT changed();
}

// The state is read before the panel is closed. A second guard created inside the first sees it
// closed and leaves it so; the outer one reopens it.
FloatingBallController::PanelHidden::PanelHidden() : m_wasOpen(instance().panelOpen()) {
    if (m_wasOpen) instance().setPanelOpen(false);
}

FloatingBallController::PanelHidden::~PanelHidden() {
    if (m_wasOpen) instance().setPanelOpen(true);
}

}  // namespace vorel
