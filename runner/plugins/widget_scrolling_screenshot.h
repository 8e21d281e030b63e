#pragma once

#include "platform/scrolling_screenshot.h"

namespace vorel {

// Captures a scroll area's whole content widget with QWidget::grab, independent of what is
// scrolled into view.
class WidgetScrollingScreenshot : public ScrollingScreenshot {
public:
    QImage capture(QWidget* view, double pixelRatio) override;
};

}  // namespace vorel
