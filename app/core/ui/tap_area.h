#pragma once

#include "platform/vorel_export.h"

#include <QFrame>
#include <functional>

namespace vorel {

// A row, card or heading that does one thing when clicked anywhere on it (a left click released
// inside it); its children that take clicks themselves keep them.
class VOREL_EXPORT TapArea : public QFrame {
    Q_OBJECT
public:
    explicit TapArea(std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
};

}  // namespace vorel
