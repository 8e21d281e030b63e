#pragma once

#include "platform/plugin.h"

#include <QImage>
#include <QSize>
#include <memory>

class QWidget;

namespace vorel {

// A scrolling view captured as one image: the whole content, not only the visible part.
class ScrollingScreenshot : public Plugin {
public:
    static constexpr const char* kPluginKey = "scrolling screenshot";

    // One capture under way: the view was laid out and measured when it began; each next() renders
    // the following strip, top to bottom, each as wide as the capture. A strip is rendered when it
    // is asked for, so a long capture never exists whole and the caller may do other work (write
    // the previous strip, let the event loop run) between strips.
    class Strips {
    public:
        virtual ~Strips() = default;
        // The whole capture in physical pixels.
        [[nodiscard]] virtual QSize size() const = 0;
        [[nodiscard]] virtual bool atEnd() const = 0;
        // The next strip; a null image when the view has gone or changed width since the start.
        [[nodiscard]] virtual QImage next() = 0;
    };

    // `view` is a QScrollArea (its content widget is captured whole) or any widget (captured as is).
    // A null image when there is nothing to capture.
    [[nodiscard]] virtual QImage capture(QWidget* view, double pixelRatio = 1.0) = 0;
    // The same capture in strips of at most `maxStripRows` physical rows; null when there is
    // nothing to capture.
    [[nodiscard]] virtual std::unique_ptr<Strips> captureStrips(QWidget* view, double pixelRatio, int maxStripRows) = 0;
};

}  // namespace vorel
