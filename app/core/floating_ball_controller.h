#pragma once

#include "platform/vorel_export.h"

#include <QDateTime>
#include <QObject>
#include <optional>

namespace vorel {

// The state the floating creator ball, its panel, the root navigator's observer, the creator
// settings page and every page that shows a dialog over the panel share: whether the ball is on,
// whether the panel is open, and the last request to put the ball back at its default place. One
// instance for the process; `changed` follows every change.
class VOREL_EXPORT FloatingBallController final : public QObject {
    Q_OBJECT
public:
    static FloatingBallController& instance();

    [[nodiscard]] bool enabled() const { return m_enabled; }
    // Setting the value it has already changes nothing.
    void setEnabled(bool enabled);
    [[nodiscard]] bool panelOpen() const { return m_panelOpen; }
    void setPanelOpen(bool open);

    // Records a new request (every call) for the ball to move back to its default place.
    void resetPosition();
    [[nodiscard]] std::optional<QDateTime> resetRequestedAt() const { return m_resetRequestedAt; }
    // Counts the requests, so two within one millisecond stay apart.
    [[nodiscard]] quint64 resetSerial() const { return m_resetSerial; }

    // Hides the panel, when it is open, for as long as it lives (a dialog on the root navigator
    // that the panel would cover), and shows it again afterwards.
    class PanelHidden final {
    public:
        PanelHidden();
        ~PanelHidden();
        PanelHidden(const PanelHidden&) = delete;
        PanelHidden& operator=(const PanelHidden&) = delete;
        [[nodiscard]] bool wasOpen() const { return m_wasOpen; }

    private:
        bool m_wasOpen;
    };

Q_SIGNALS:
    void changed();

private:
    FloatingBallController() = default;

    bool m_enabled = false;
    bool m_panelOpen = false;
    std::optional<QDateTime> m_resetRequestedAt;
    quint64 m_resetSerial = 0;
};

}  // namespace vorel
