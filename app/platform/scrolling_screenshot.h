#pragma once

#include "platform/plugin.h"

#include <QImage>
#include <QSize>
#include <functional>

class QWidget;

namespace vorel {

// A scrolling view captured as one image: the whole content, not only the visible part.
class ScrollingScreenshot : public Plugin {
public:
    static constexpr const char* kPluginKey = "scrolling screenshot";

    // Receives the size of the whole capture in physical pixels before the first strip; answers
    // false to stop.
    using BeginCapture = std::function<bool(QSize size)>;
    // Receives the capture's strips top to bottom, each as wide as the capture; answers false to stop.
    using TakeStrip = std::function<bool(const QImage& strip)>;

    // `view` is a QScrollArea (its content widget is captured whole) or any widget (captured as is).
    // A null image when there is nothing to capture.
    [[nodiscard]] virtual QImage capture(QWidget* view, double pixelRatio = 1.0) = 0;
    // The same capture handed on in strips of at most `maxStripRows` physical rows, so it never
    // exists whole in memory. The view is laid out anew first. False when there is nothing to
    // capture or a receiver stopped.
    [[nodiscard]] virtual bool captureStrips(QWidget* view, double pixelRatio, int maxStripRows,
                                             const BeginCapture& begin, const TakeStrip& take) = 0;
};

}  // namespace vorel
