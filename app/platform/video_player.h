#pragma once

#include "platform/plugin.h"

#include <QUrl>

class QWidget;

namespace vorel {

// Video playback inside a widget.
class VideoPlayer : public Plugin {
public:
    static constexpr const char* kPluginKey = "video player";

    // A widget that plays `source` (starting at once when `autoplay`), owned by `parent`.
    [[nodiscard]] virtual QWidget* createPlayerWidget(const QUrl& source, bool autoplay, QWidget* parent) = 0;
};

}  // namespace vorel
