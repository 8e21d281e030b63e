#pragma once

#include "chat/ui/views/background_video.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QPointer>
#include <QWidget>

namespace vorel {

// The role's standing and talking videos behind the conversation: the standing one loops while
// the role is silent, the talking one while a reply is read aloud. Only the layer in use exists:
// a hidden layer is removed (its player released) and built anew when it shows again, and it
// starts playing by itself as soon as its video is ready.
class VOREL_EXPORT RoleVideoLayers final : public QWidget {
    Q_OBJECT
public:
    explicit RoleVideoLayers(VideoCache cache, QWidget* parent = nullptr);
    ~RoleVideoLayers() override;

    [[nodiscard]] static bool hasVideoBackground(const Json& role);
    // `standing_video`, or `idle_video` when the role has no `standing_video`; "" without one.
    [[nodiscard]] static QString standingVideo(const Json& role);
    [[nodiscard]] static QString talkingVideo(const Json& role);

    // Shows the role's videos (nothing when it has none); `background` is the chat's background,
    // shown while a video loads or when it fails; `opacity` is the chat's background opacity.
    void setRole(const Json& role, const QString& background, double opacity = 1.0);
    void switchToTalkingVideo();
    void switchToStandingVideo();
    // Releases both players (the page is closing).
    void stop();
    // Holds the layers still while another page covers the chat; resume plays the layer in use
    // (the talking one while the role talks) again.
    void pause();
    void resume();
    [[nodiscard]] bool isTalking() const { return m_talking; }

    [[nodiscard]] BackgroundVideo* standingLayer() const { return m_standingLayer; }
    [[nodiscard]] BackgroundVideo* talkingLayer() const { return m_talkingLayer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void place(BackgroundVideo* layer);

    VideoCache m_cache;
    bool m_talking = false;
    bool m_stopped = false;
    QString m_standing;
    QString m_talkingPath;
    QString m_background;
    double m_opacity = 1.0;
    QPointer<BackgroundVideo> m_standingLayer;
    QPointer<BackgroundVideo> m_talkingLayer;
};

}  // namespace vorel
