#pragma once

#include "platform/plugin.h"

#include <QImage>

class QWidget;

namespace vorel {

// A scrolling view captured as one image: the whole content, not only the visible part.
class ScrollingScreenshot : public Plugin {
public:
    static constexpr const char* kPluginKey = "scrolling screenshot";

    // `view` is a QScrollArea (its content widget is captured whole) or any widget (captured as is).
    // A null image when there is nothing to capture.
    [[nodiscard]] virtual QImage capture(QWidget* view, double pixelRatio = 1.0) = 0;
};

}  // namespace vorel
