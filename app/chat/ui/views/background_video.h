#pragma once

#include "chat/ui/views/video_cache.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QMediaPlayer;
class QVideoSink;

namespace vorel {

class BackgroundImage;

// A muted, looping video covering its area, with the chat's background picture standing in while
// the video loads, when it fails and after a failed play/pause/stop. The owner switches layers
// with play, pause and stop, which do nothing until the video is ready.
class VOREL_EXPORT BackgroundVideo final : public QWidget {
    Q_OBJECT
public:
    // `cache`: where a web video's cached copy is looked up and downloaded to.
    explicit BackgroundVideo(VideoCache cache, QWidget* parent = nullptr);
    ~BackgroundVideo() override;

    // A different path (by text) releases the player and starts again.
    void setInputs(const QString& videoPath, const QString& backgroundImage, double opacity = 1.0);
    void play();
    void pause();
    void stop();

    [[nodiscard]] bool isInitialized() const { return m_initialized; }
    [[nodiscard]] bool hasError() const { return m_hasError; }
    [[nodiscard]] bool showsFallback() const;
    [[nodiscard]] BackgroundImage* fallback() const { return m_fallback; }
    [[nodiscard]] QMediaPlayer* player() const { return m_player; }

Q_SIGNALS:
    void readyChanged(bool ready);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QCoro::Task<void> initializeVideo(QString path, quint64 generation);
    void startPlayer(const QUrl& source);
    void disposeController();
    void fail();
    void refresh();

    VideoCache m_cache;
    QString m_videoPath;
    QString m_backgroundImage;
    double m_opacity = 1.0;
    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QImage m_frame;
    bool m_initialized = false;
    bool m_hasError = false;
    quint64 m_generation = 0;
    BackgroundImage* m_fallback;
};

}  // namespace vorel
