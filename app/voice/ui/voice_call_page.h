#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "voice/silero_vad.h"
#include "voice/voice_clock.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace vorel {

class AppStores;

class AudioService;
class AvatarWidget;
class ChatService;
class TtsService;
class VoiceCallContext;
class VoiceRecognitionService;

// A full-screen voice call with the role of one chat. It rings until answered; then the detector
// cuts each utterance out of the microphone's audio, the utterance is transcribed, answered by the
// chat's model with the call's own context, and the answer is spoken sentence by sentence from the
// audio queue. The call's conversation lives only as long as the page.
class VOREL_EXPORT VoiceCallPage final : public QWidget {
    Q_OBJECT
public:
    enum class CallState { waiting, listening, thinking, answering, ended };

    struct Setup {
        Json chatRecord;
        // The record's API configuration; its keys are filled in from the store before first use.
        Json apiConfig;
        std::shared_ptr<AppStores> stores;
        std::shared_ptr<VoiceClock> clock = VoiceClock::system();
        // Makes the detector (throws when it cannot); the real one unless a test sets another.
        std::function<std::unique_ptr<SileroVad>()> makeDetector = [] { return SileroVad::create(); };
        AudioService* audio = nullptr;  // the process-wide queue when null
    };

    explicit VoiceCallPage(Setup setup, QWidget* parent = nullptr);
    ~VoiceCallPage() override;

    [[nodiscard]] CallState callState() const { return m_callState; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString currentReplyText() const { return m_currentReplyText; }
    [[nodiscard]] bool isProcessing() const { return m_isProcessing; }
    // Whether a reply's stream is still being read (an interrupted one reads on to its end or its
    // next piece before it lets go).
    [[nodiscard]] bool isStreamingReply() const { return m_repliesStreaming > 0; }
    [[nodiscard]] const Json& callMessages() const { return m_callMessages; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildWidgets();
    void refresh();
    void initializeVad();
    void setupVadHandler();
    [[nodiscard]] QCoro::Task<void> playRingtone();
    [[nodiscard]] QCoro::Task<void> handleAnswer();
    [[nodiscard]] QCoro::Task<void> startListening();
    void stopListening();
    [[nodiscard]] QCoro::Task<void> processVoiceSamples(std::vector<float> samples);
    [[nodiscard]] QCoro::Task<void> streamReply(Json context);
    [[nodiscard]] QCoro::Task<void> handleNonStreamingResponse(Json context);
    void listenToSpeechPlaybackState();
    void onPlayingState(bool playing);
    [[nodiscard]] QCoro::Task<void> processPlaybackStateChange(bool playing);
    [[nodiscard]] QCoro::Task<void> handleInterrupt();
    [[nodiscard]] QCoro::Task<void> hangup();
    void handleTtsError();
    [[nodiscard]] QCoro::Task<void> handlePlaybackError();
    void handleProcessingError();
    void updateStatusText();
    void setState(CallState state);
    [[nodiscard]] QCoro::Task<Json> api();
    [[nodiscard]] QCoro::Task<void> later(int ms);
    [[nodiscard]] Json role() const;

    Setup m_setup;
    AudioService& m_audio;
    CallState m_callState = CallState::waiting;
    QString m_statusText;
    bool m_isProcessing = false;
    bool m_isListening = false;
    bool m_isActive = true;
    bool m_isVadInitialized = false;
    bool m_isInterrupted = false;
    bool m_ringStarted = false;
    int m_repliesStreaming = 0;
    QString m_currentReplyText;
    std::optional<qint64> m_lastPlaybackStateChange;
    Json m_callMessages = Json::array();
    std::optional<Json> m_api;
    VadSettings m_vadSettings;
    std::unique_ptr<SileroVad> m_vad;
    std::unique_ptr<VoiceCallContext> m_context;
    std::shared_ptr<TtsService> m_tts;
    std::unique_ptr<VoiceRecognitionService> m_recognition;
    std::unique_ptr<ChatService> m_chat;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QVariantAnimation* m_ring = nullptr;
    QImage m_background;
    AvatarWidget* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_reply = nullptr;
    QToolButton* m_hangup = nullptr;
    QToolButton* m_interrupt = nullptr;
    QToolButton* m_answer = nullptr;
};

}  // namespace vorel
