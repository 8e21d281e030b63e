#pragma once

#include "platform/vorel_export.h"

#include <QAbstractButton>

namespace vorel {

// An on/off switch: a rounded track with a sliding thumb, in the theme's colours. Checkable; a
// click or the space bar toggles it and emits `toggled`.
class VOREL_EXPORT ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;
};

}  // namespace vorel
