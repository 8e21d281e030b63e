#pragma once

#include "platform/vorel_export.h"

#include <QAbstractButton>

namespace vorel {

// An on/off switch: a rounded track with a sliding knob, in the theme's primary colour when on.
// A checkable button, so `toggled` tells a change and `setChecked` sets it without a click.
class VOREL_EXPORT ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    // `compact`: the smaller size that fits beside a short label in a row of switches.
    explicit ToggleSwitch(QWidget* parent = nullptr, bool compact = false);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_compact;
};

}  // namespace vorel
