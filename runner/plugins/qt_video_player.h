#pragma once

#include "platform/video_player.h"

namespace vorel {

// A QVideoWidget with its own QMediaPlayer; both belong to the returned widget.
class QtVideoPlayer : public VideoPlayer {
public:
    QWidget* createPlayerWidget(const QUrl& source, bool autoplay, QWidget* parent) override;
};

}  // namespace vorel
