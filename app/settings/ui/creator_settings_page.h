#pragma once

#include "platform/vorel_export.h"

#include <QWidget>

class QCheckBox;
class QToolButton;

namespace vorel {

class PreferenceValueStore;

// Creator mode: the switch of the floating creator ball and the button that puts the ball back
// at its default place. The page reads the stored switch on its first turn of the event loop and
// does nothing before that.
class VOREL_EXPORT CreatorSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit CreatorSettingsPage(PreferenceValueStore& preferences, QWidget* parent = nullptr);

    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] bool ballEnabled() const { return m_enabled; }
    // The switch: stores the value, then turns the ball on or off at once.
    void toggle(bool enabled);
    // Stores the default place (300, 300), then moves the ball there at once.
    void resetBallPosition();

private:
    void refresh();

    PreferenceValueStore& m_preferences;
    bool m_ready = false;
    bool m_enabled = false;
    QCheckBox* m_switch;
    QToolButton* m_reset;
};

}  // namespace vorel
