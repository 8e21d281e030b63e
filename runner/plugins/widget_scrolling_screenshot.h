#pragma once

#include "platform/scrolling_screenshot.h"

namespace vorel {

// Captures a scroll area's whole content widget with QWidget::render, independent of what is
// scrolled into view.
class WidgetScrollingScreenshot : public ScrollingScreenshot {
public:
    QImage capture(QWidget* view, double pixelRatio) override;
    std::unique_ptr<Strips> captureStrips(QWidget* view, double pixelRatio, int maxStripRows) override;
};

}  // namespace vorel
