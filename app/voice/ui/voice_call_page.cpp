/*
 * Runs a spoken conversation as a state machine: waiting, listening, thinking, answering, ended.
 * The detector's speech end starts processVoiceSamples, which transcribes the utterance, builds
 * the chat context and hands it to streamReply or handleNonStreamingResponse; these produce audio
 * and play it, and the page can then listen again. Much of this runs in coroutines nobody awaits,
 * so they hold a copy of m_alive and check it after a wait before touching the page. m_callState
 * says what the call is doing, m_isProcessing blocks the buttons and listening during a
 * transition, and m_isInterrupted tells a running reply to end. A state change is followed by
 * updateStatusText or refresh, which bring the widgets in line.
 */
#include "voice/ui/voice_call_page.h"

#include "ai/ai_stream.h"
#include "ai/chat_service.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/avatar_widget.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"
#include "prompt/role_talk_filter.h"
#include "prompt/think_tag_filter.h"
#include "storage/path_utils.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "voice/audio_device_notice.h"
#include "voice/audio_service.h"
#include "voice/tts_service.h"
#include "voice/voice_call_context.h"
#include "voice/voice_recognition_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vorel {
namespace {

// Side of the avatar in pixels. The ring's radius and the size of the box around both are derived
// from it.
constexpr int kAvatar = 160;

// The radius of 32 is half the fixed size of 64, which makes the button a circle. The disabled
// colour is the same hue at half brightness, as darker(200) divides the brightness by two.
QToolButton* roundButton(PaintedIcon icon, const QColor& colour, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(paintedIcon(icon, Qt::white));
    button->setIconSize(QSize(30, 30));
    button->setFixedSize(64, 64);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 32px; }"
                                         "QToolButton:disabled { background: %2; }")
                              .arg(colour.name(), colour.darker(200).name()));
    return button;
}

// The text without the pat tags; there is no vibrator on this system.
QString withoutPatTags(const QString& text) {
    // Compiled once, at the first call. It matches "<pat>", "<pat/>" and "<PAT />", but not a tag
    // with attributes or a closing "</pat>".
    static const QRegularExpression pat(QStringLiteral("<pat\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.remove(pat);
    return out;
}

// The ring around the avatar: its opacity and width swing with the animation's value.
class RingLayer final : public QWidget {
public:
    // The animation must exist before the layer is built and is not owned by it. Each new value
    // only schedules a repaint; the value itself is read in paintEvent.
    RingLayer(QVariantAnimation* animation, QWidget* parent) : QWidget(parent), m_animation(animation) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double t = m_animation->currentValue().toDouble();
        // As t goes from 0 to 1 the ring gets wider and fainter: opacity 0.2 and width 8 at rest,
        // opacity 0.1 and width 15 at the peak.
        const double opacity = 0.2 - 0.1 * t;
        const double width = 8 + 7 * t;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring(Qt::white);
        ring.setAlphaF(float(opacity));
        p.setPen(QPen(ring, width));
        p.setBrush(Qt::NoBrush);
        const QPointF centre = rect().center();
        // A pen draws half its width to either side of the line, so adding half the width keeps
        // the inner edge on the avatar's rim. At width 8 the radius is 84 and the ring covers 80
        // to 88; at width 15 it is 87.5 and the ring covers 80 to 95.
        const double radius = kAvatar / 2.0 + width / 2.0;
        p.drawEllipse(centre, radius, radius);
    }

private:
    QVariantAnimation* m_animation;
};

}  // namespace

// Steps depend on each other here: the ring animation must exist before buildWidgets hands it to
// the ring layer, and the widgets must exist before refresh writes to them. The member
// initialisers read m_setup because the parameter has already been moved from.
VoiceCallPage::VoiceCallPage(Setup setup, QWidget* parent)
    : QWidget(parent), m_setup(std::move(setup)), m_audio(m_setup.audio ? *m_setup.audio : AudioService::instance()),
      m_tts(TtsService::create(m_setup.stores ? &m_setup.stores->preferences() : nullptr)),
      m_recognition(std::make_unique<VoiceRecognitionService>()), m_chat(std::make_unique<ChatService>()) {
    setObjectName(QStringLiteral("voiceCallPage"));
    m_context = std::make_unique<VoiceCallContext>(m_setup.chatRecord, m_setup.apiConfig, m_setup.stores);
    // Unreadable settings do not prevent the call: the failure is logged and the page goes on with
    // the context as it stands.
    try {
        m_context->loadChatConfigs();
        m_context->initializeKnowledgeSettings();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VoiceCall - settings could not be read: ") + errorText(e));
    }
    m_ring = new QVariantAnimation(this);
    m_ring->setDuration(2000);
    // The middle key makes the value rise to 1 and fall back to 0 within one round of two seconds.
    // Start and end are equal, so the endless loop has no visible jump.
    m_ring->setKeyValueAt(0.0, 0.0);
    m_ring->setKeyValueAt(0.5, 1.0);
    m_ring->setKeyValueAt(1.0, 0.0);
    m_ring->setLoopCount(-1);
    buildWidgets();
    m_ring->start();
    initializeVad();
    listenToSpeechPlaybackState();
    // Also brings a failure text set by initializeVad to the screen, since that method does not
    // refresh.
    refresh();
}

// The flags are cleared before the audio and the detector are stopped, so a coroutine or handler
// that wakes because of the stopping finds the page gone and leaves its members alone.
VoiceCallPage::~VoiceCallPage() {
    m_recognition->dispose();
    m_isActive = false;
    m_isInterrupted = true;
    *m_alive = false;
    // Disconnected before the stop, so the playing change that the stop may cause no longer
    // reaches onPlayingState.
    m_audio.disconnect(this);
    fireAndForget(m_audio.stop());
    // Null when the detector could not be made. An exception must not leave a destructor, so
    // failures are only logged.
    if (m_vad) {
        try {
            if (m_isListening) m_vad->stopListening();
            m_isListening = false;
            m_vad->release();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("VoiceCall - releasing the detector failed: ") + errorText(e));
        }
    }
    m_ring->stop();
}

// Gives an empty object when the record has no role or the role is not an object, so callers can
// read fields from it without checking first.
Json VoiceCallPage::role() const {
    const Json* role = jsonMember(m_setup.chatRecord, "role");
    return role && role->is_object() ? *role : Json::object();
}

QString VoiceCallPage::statusText() const { return m_statusText; }

// Fills in the API keys at the first call and keeps the result in m_api for the rest of the call.
// If reading fails, the configuration from the setup is kept in the same way, so later calls do
// not try again.
QCoro::Task<Json> VoiceCallPage::api() {
    if (!m_api) {
        const auto alive = m_alive;
        Json filled = m_setup.apiConfig;
        try {
            auto reading = m_setup.stores->apiConfigs().withApiKeys(m_setup.apiConfig);
            filled = co_await std::move(reading);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("VoiceCall - the API keys could not be read: ") + errorText(e));
        }
        // The page may have been destroyed during the read. The local result can still be
        // returned, but m_api no longer exists to be written.
        if (!*alive) co_return filled;
        m_api = filled;
    }
    // A copy: QCoro's co_return of a non-const lvalue moves from it, which would empty m_api.
    const Json copy = *m_api;
    co_return copy;
}

// Pauses use the same clock as the time stamps in onPlayingState, so both follow one source of
// time. The page can be destroyed during the pause, so callers check their copy of m_alive
// afterwards.
QCoro::Task<void> VoiceCallPage::later(int ms) {
    auto pause = m_setup.clock->delay(std::chrono::milliseconds(ms));
    co_await std::move(pause);
}

// ---- the screen ----

void VoiceCallPage::buildWidgets() {
    setAttribute(Qt::WA_StyledBackground, true);
    // With no background, or one that cannot be loaded, m_background stays null and paintEvent
    // shows only the dark fill and the gradient.
    const QString background = jsonText(role(), "background");
    if (!background.isEmpty()) {
        const QImage picture(PathUtils::getAbsolutePath(background));
        // A soft blur: the picture drawn small and smoothly scaled back up.
        if (!picture.isNull())
            m_background = picture.scaled(picture.size() / 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 48, 24, 48);
    column->addStretch(2);

    auto* avatarBox = new QWidget(this);
    // Leaves 20 pixels on each side of the avatar, enough for the ring, which reaches at most 15
    // beyond the rim.
    avatarBox->setFixedSize(kAvatar + 40, kAvatar + 40);
    // Created before the avatar, so as the older sibling it lies beneath it.
    auto* ring = new RingLayer(m_ring, avatarBox);
    ring->setGeometry(avatarBox->rect());
    m_avatar = new AvatarWidget(jsonText(role(), "avatar"), kAvatar, false, avatarBox);
    m_avatar->move(20, 20);
    column->addWidget(avatarBox, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    QString name = jsonText(role(), "name");
    if (name.isEmpty()) name = pickText("助手", "Assistant");
    m_name = plainLabel(name, this);
    m_name->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: bold;"));
    column->addWidget(m_name, 0, Qt::AlignHCenter);
    m_status = plainLabel({}, this);
    m_status->setObjectName(QStringLiteral("voiceCallStatus"));
    m_status->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.8); font-size: 16px;"));
    column->addWidget(m_status, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    m_reply = plainLabel({}, this);
    m_reply->setObjectName(QStringLiteral("voiceCallReply"));
    m_reply->setWordWrap(true);
    m_reply->setAlignment(Qt::AlignCenter);
    m_reply->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    column->addWidget(m_reply);
    column->addStretch(3);

    auto* row = new QHBoxLayout();
    m_hangup = roundButton(PaintedIcon::callEnd, QColor(0xE5, 0x39, 0x35), this);
    m_hangup->setObjectName(QStringLiteral("hangupButton"));
    m_hangup->setToolTip(pickText("挂断", "Hang up"));
    m_interrupt = roundButton(PaintedIcon::microphone, QColor(0x1E, 0x88, 0xE5), this);
    m_interrupt->setObjectName(QStringLiteral("interruptButton"));
    m_interrupt->setToolTip(pickText("打断", "Interrupt"));
    m_answer = roundButton(PaintedIcon::call, QColor(0x43, 0xA0, 0x47), this);
    m_answer->setObjectName(QStringLiteral("answerButton"));
    m_answer->setToolTip(pickText("接听", "Answer"));
    // The buttons showing sit as one group in the middle: a stretch between two of them would stay
    // when one is hidden and push the other off centre.
    row->setSpacing(96);
    row->addStretch();
    for (QToolButton* b : {m_hangup, m_interrupt, m_answer}) row->addWidget(b);
    row->addStretch();
    column->addLayout(row);
    // The button handlers start coroutines and return at once; each coroutine checks for itself
    // whether the call's state allows the action.
    connect(m_hangup, &QToolButton::clicked, this, [this] { fireAndForget(hangup()); });
    connect(m_interrupt, &QToolButton::clicked, this, [this] { fireAndForget(handleInterrupt()); });
    connect(m_answer, &QToolButton::clicked, this, [this] { fireAndForget(handleAnswer()); });
}

// Copies the state into the widgets and changes no state itself. The call state decides which
// buttons show; m_isProcessing decides whether they can be pressed. Interrupt shows only while
// answering and answer only while waiting, so the two never show together.
void VoiceCallPage::refresh() {
    if (!m_isActive) return;
    m_status->setText(m_statusText);
    m_reply->setText(m_currentReplyText);
    m_reply->setVisible(!m_currentReplyText.isEmpty());
    m_interrupt->setVisible(m_callState == CallState::answering);
    m_answer->setVisible(m_callState == CallState::waiting);
    // Hanging up always works, also while an utterance is being processed.
    m_hangup->setEnabled(true);
    m_interrupt->setEnabled(!m_isProcessing);
    m_answer->setEnabled(!m_isProcessing);
}

void VoiceCallPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x12, 0x12, 0x12));
    if (!m_background.isNull()) {
        // Scaled to cover the whole page, with the overflow cut off evenly. An 800x600 picture on
        // a 400x600 page keeps its size and is drawn at x = -200, which hides 200 pixels on each
        // side.
        const QImage scaled = m_background.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        p.fillRect(rect(), QColor(0, 0, 0, 26));
    }
    // Darkens from alpha 96 at the top to 221 at the bottom, which keeps the white text and the
    // buttons readable over a bright picture.
    QLinearGradient veil(0, 0, 0, height());
    veil.setColorAt(0, QColor(0, 0, 0, int(0.38 * 255)));
    veil.setColorAt(1, QColor(0, 0, 0, int(0.87 * 255)));
    p.fillRect(rect(), veil);
}

void VoiceCallPage::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void VoiceCallPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once, for example after being hidden; the ringtone starts
    // only the first time.
    if (m_ringStarted) return;
    m_ringStarted = true;
    const auto alive = m_alive;
    // Deferred to the next turn of the event loop, so the show event finishes first. The state is
    // checked again then, since the call may no longer be waiting.
    QTimer::singleShot(0, this, [this, alive] {
        if (*alive && m_isActive && m_callState == CallState::waiting) fireAndForget(playRingtone());
    });
}

// ---- detector ----

void VoiceCallPage::initializeVad() {
    try {
        m_vad = m_setup.makeDetector();
        setupVadHandler();
        // Set only once the handlers are connected, so a detector marked as ready is one whose
        // signals are heard.
        m_isVadInitialized = true;
    } catch (const std::exception& e) {
        const QString text = errorText(e);
        logLine(QStringLiteral("VoiceCall - the detector cannot be set up: ") + text);
        // OrtGetApiBase is the entry point of ONNX Runtime. Its name in the error means the
        // library could not be linked at run time, which is reported as unavailable here rather
        // than as a failed setup.
        if (text.contains(QLatin1String("OrtGetApiBase")) || text.contains(QLatin1String("symbol not found")))
            m_statusText = pickText("VAD语音检测在当前环境不可用",
                                    "VAD voice detection is not available in the current environment");
        else
            m_statusText = pickText("VAD语音检测初始化失败", "VAD voice detection initialization failed");
        m_isVadInitialized = false;
    }
}

void VoiceCallPage::setupVadHandler() {
    connect(m_vad.get(), &SileroVad::speechStart, this, [this] {
        if (!m_isActive) return;
        m_statusText = pickText("正在聆听...", "Listening...");
        // Speech over a reply silences the sound at once. The call state is left as it is;
        // changing it is up to the other handlers.
        if (m_callState == CallState::answering) fireAndForget(m_audio.stop());
        refresh();
    });
    connect(m_vad.get(), &SileroVad::speechEnd, this, [this](const std::vector<float>& samples) {
        if (!m_isActive) return;
        // Must come before the change to thinking: stopListening rewrites the status from the
        // current state and would otherwise do so midway through the transition.
        stopListening();
        setState(CallState::thinking);
        // Set before updateStatusText so that the refresh inside it already disables the buttons.
        // It is cleared when the reply begins or in handleProcessingError.
        m_isProcessing = true;
        updateStatusText();
        // An utterance without samples cannot be transcribed: back to listening instead of waiting.
        if (samples.empty()) {
            handleProcessingError();
            return;
        }
        // The coroutine takes the samples by value and so has its own copy, which outlives the
        // reference the signal passed.
        fireAndForget(processVoiceSamples(samples));
    });
    connect(m_vad.get(), &SileroVad::error, this, [this](const QString& message) {
        logLine(QStringLiteral("VoiceCall - detector error: ") + message);
        if (!m_isActive) return;
        m_statusText = pickText("语音检测出错，请重试", "Voice detection failed; please try again");
        ToastUtils::showError(m_statusText);
        refresh();
    });
}

// Starts the detector if the call is in the listening state, nothing is being processed and it is
// not already running; otherwise it does nothing. Callers must therefore set the state and clear
// m_isProcessing first.
QCoro::Task<void> VoiceCallPage::startListening() {
    if (m_isListening || m_callState != CallState::listening || m_isProcessing) co_return;
    const auto alive = m_alive;
    stopListening();
    co_await later(50);
    if (!*alive || !m_isActive) co_return;
    // The same test as before the pause: in those 50 ms another call may have started the
    // detector, or the user may have hung up.
    if (m_isListening || m_callState != CallState::listening || m_isProcessing) co_return;
    if (!AudioDeviceNotice::microphoneReady()) {
        // Said once by the notice; the status keeps saying it while the call waits.
        m_statusText = AudioDeviceNotice::noMicrophoneText();
        refresh();
        co_return;
    }
    // The state stays at listening in this and the other failure branches; only the status text
    // changes, and m_isListening remains false, so a later call can try again.
    if (!m_isVadInitialized) {
        m_statusText = pickText("语音检测出错，请重试", "Voice detection failed; please try again");
        refresh();
        co_return;
    }
    try {
        m_vad->startListening(m_vadSettings, QStringLiteral("assets/"));
        m_isListening = true;
        updateStatusText();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VoiceCall - the detector cannot start: ") + errorText(e));
        m_isListening = false;
        m_statusText = pickText("语音检测出错，请重试", "Voice detection failed; please try again");
        refresh();
    }
}

// Does nothing unless the detector is running. Since it overwrites the status text from the
// current state, a caller with a text of its own must set that afterwards.
void VoiceCallPage::stopListening() {
    if (!m_isListening) return;
    if (m_isVadInitialized) {
        try {
            m_vad->stopListening();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("VoiceCall - the detector cannot stop: ") + errorText(e));
        }
    }
    // Cleared even if the detector threw, because startListening returns at once while this flag
    // is set.
    m_isListening = false;
    updateStatusText();
}

// ---- one utterance ----

QCoro::Task<void> VoiceCallPage::processVoiceSamples(std::vector<float> samples) {
    const auto alive = m_alive;
    QString failure;
    try {
        auto apiReading = api();
        const Json apiConfig = co_await std::move(apiReading);
        if (!*alive) co_return;
        auto recognizing = m_recognition->recognizeSpeech(std::move(samples), apiConfig);
        const QString text = co_await std::move(recognizing);
        if (!*alive || !m_isActive) co_return;
        m_currentReplyText.clear();
        // Added before the context is assembled, so the request includes what was just said.
        m_callMessages.push_back(Json{{"role", "user"}, {"content", toStd(text)}});
        auto assembling = m_context->getContextMessages(m_callMessages);
        const Json context = co_await std::move(assembling);
        if (!*alive || !m_isActive) co_return;
        // Only a call that is still thinking moves on to answering; one ended by hangup in the
        // meantime keeps its state. m_isProcessing is cleared here so that the interrupt button
        // can be used during the reply.
        if (m_callState == CallState::thinking) {
            m_isProcessing = false;
            setState(CallState::answering);
            updateStatusText();
        }
        stopListening();
        const Json* streamed = jsonMember(m_setup.chatRecord, "stream_enabled");
        // A missing setting counts as on. Only the boolean true also selects streaming; false or a
        // value of another type selects the single reply.
        if (!streamed || (streamed->is_boolean() && streamed->get<bool>()))
            fireAndForget(streamReply(context));
        else
            fireAndForget(handleNonStreamingResponse(context));
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    logLine(QStringLiteral("VoiceCall - the utterance failed: ") + failure);
    // Up to here only local values were used, which survive the page. From here on its members are
    // needed.
    if (!*alive || !m_isActive) co_return;
    ToastUtils::showError(pickText("语音识别出错，", "Speech recognition failed: ") + failure);
    handleProcessingError();
}

// Speaks a reply piece by piece while it is still arriving. The whole text collects in `reply` for
// the history, while each new part of the answer is filtered, turned into audio and queued. A
// fatal stream error falls back to handleNonStreamingResponse with the same context.
QCoro::Task<void> VoiceCallPage::streamReply(Json context) {
    const auto alive = m_alive;
    // Counted as streaming until it ends, however it ends; a page gone meanwhile is left alone.
    struct StreamingMark {
        std::shared_ptr<bool> alive;
        int& count;
        ~StreamingMark() {
            if (*alive) --count;
        }
    };
    ++m_repliesStreaming;
    const StreamingMark streaming{alive, m_repliesStreaming};
    auto clearing = m_audio.clearQueue();
    co_await std::move(clearing);
    if (!*alive) co_return;
    // Clears the mark left by an interruption of an earlier reply; with it still set, the loop
    // below would cancel this stream at its first chunk.
    m_isInterrupted = false;
    auto apiReading = api();
    const Json apiConfig = co_await std::move(apiReading);
    if (!*alive) co_return;
    const Json speaker = role();
    const QString filter = jsonText(speaker, "speech_content_filter", QStringLiteral("outside_brackets"));
    QString reply;
    QString streamFailure;
    AIStream stream = m_chat->sendMessageStream(apiConfig, context, m_context->temperature());
    while (true) {
        auto next = stream.next();
        const std::optional<AIStreamEvent> event = co_await std::move(next);
        if (!*alive) co_return;
        if (!event) break;
        if (event->failed) {
            if (event->fatal) {
                streamFailure = event->error;
                break;
            }
            // A failure that is not fatal costs only this event; the stream is read on.
            continue;
        }
        if (!m_isActive || m_isInterrupted) {
            stream.cancel();
            break;
        }
        // Only the answer is spoken: a sentence may lie inside the model's thinking, whose opening
        // tag came with an earlier sentence, so what is new of the answer is read off the reply.
        const QString answerBefore = ThinkTagFilter::filter(reply);
        reply += event->chunk.content;
        const QString answerNow = ThinkTagFilter::filter(reply);
        // With "Hi." before and "Hi. How are you?" now, only " How are you?" is spoken. If the
        // filtered text no longer begins with the earlier one, there is no common start to cut off
        // and the whole of it is used.
        const QString sentence = answerNow.startsWith(answerBefore) ? answerNow.mid(answerBefore.size()) : answerNow;
        try {
            QString spoken = RoleTalkFilter::filterByType(sentence, filter);
            // A piece with nothing to speak, such as thinking or text the role's filter removes,
            // is skipped but stays in `reply`.
            if (spoken.trimmed().isEmpty()) continue;
            spoken = withoutPatTags(spoken);
            auto generating = m_tts->generateAudio(spoken, apiConfig, speaker);
            const QString path = co_await std::move(generating);
            if (!*alive) co_return;
            // Checked again because making the audio takes time, and an interruption during it
            // must keep this sentence from being queued after the queue was emptied.
            if (m_isInterrupted || !m_isActive) {
                stream.cancel();
                break;
            }
            m_currentReplyText = spoken;
            refresh();
            // On an empty queue this plays the sentence and returns once it was heard.
            auto queueing = m_audio.enqueue(path);
            co_await std::move(queueing);
            if (!*alive) co_return;
        } catch (const std::exception& e) {
            // Costs only this sentence: the loop goes on with the next, and the text still reaches
            // the history.
            logLine(QStringLiteral("VoiceCall - a sentence could not be spoken: ") + errorText(e));
        }
    }
    if (!streamFailure.isEmpty()) {
        logLine(QStringLiteral("VoiceCall - the streamed reply failed: ") + streamFailure);
        if (m_isActive && !m_isInterrupted) {
            ToastUtils::showInfo(
                pickText("流式API失败，尝试使用普通API", "Streaming failed; trying without streaming"));
            auto whole = handleNonStreamingResponse(context);
            co_await std::move(whole);
        }
        co_return;
    }
    // An interrupted reply is left out of the history, so the next request does not contain it. A
    // complete one is stored without the thinking but with the parts that were not spoken.
    if (!m_isInterrupted && !reply.isEmpty())
        m_callMessages.push_back(Json{{"role", "assistant"}, {"content", toStd(ThinkTagFilter::filter(reply))}});
    if (m_isInterrupted && m_isActive) {
        m_currentReplyText.clear();
        refresh();
    }
    if (!m_isInterrupted && !m_audio.hasQueuedItems() && m_isActive && m_callState == CallState::answering) {
        co_await later(500);
        if (!*alive || !m_isActive) co_return;
        setState(CallState::listening);
        m_currentReplyText.clear();
        updateStatusText();
        fireAndForget(startListening());
    }
}

// Fetches the reply in one piece, then speaks it. The three stages fail separately: no reply goes
// to handleProcessingError, no audio to handleTtsError and no playback to handlePlaybackError.
QCoro::Task<void> VoiceCallPage::handleNonStreamingResponse(Json context) {
    const auto alive = m_alive;
    QString text;
    Json apiConfig;
    try {
        auto apiReading = api();
        apiConfig = co_await std::move(apiReading);
        if (!*alive) co_return;
        auto sending = m_chat->sendMessage(apiConfig, context, m_context->temperature());
        const QString reply = co_await std::move(sending);
        if (!*alive || !m_isActive) co_return;
        text = ThinkTagFilter::filter(reply);
        // Stored before any audio is made, so the reply stays in the conversation even if it
        // cannot be spoken.
        m_callMessages.push_back(Json{{"role", "assistant"}, {"content", toStd(text)}});
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VoiceCall - the reply failed: ") + errorText(e));
        if (*alive) handleProcessingError();
        co_return;
    }
    QString path;
    try {
        QString spoken = RoleTalkFilter::filter(text, role());
        // Without speech there is no playback whose end could move the call on, so listening is
        // resumed here directly.
        if (spoken.trimmed().isEmpty()) {
            if (m_isActive) {
                setState(CallState::listening);
                updateStatusText();
                fireAndForget(startListening());
            }
            co_return;
        }
        spoken = withoutPatTags(spoken);
        auto generating = m_tts->generateAudio(spoken, apiConfig, role());
        path = co_await std::move(generating);
        if (!*alive) co_return;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VoiceCall - the reply could not be spoken: ") + errorText(e));
        if (*alive) handleTtsError();
        co_return;
    }
    bool failed = false;
    try {
        auto playing = m_audio.play(path);
        co_await std::move(playing);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VoiceCall - the reply could not be played: ") + errorText(e));
        failed = true;
    }
    // Only a failure needs handling here; play sends its state changes through the audio service's
    // signal to onPlayingState.
    if (failed && *alive) fireAndForget(handlePlaybackError());
}

// ---- the playing state ----

void VoiceCallPage::listenToSpeechPlaybackState() {
    connect(&m_audio, &AudioService::playingStateChanged, this, [this](bool playing) { onPlayingState(playing); });
}

// Handles a change at once if the last recorded one is at least 800 ms old, and otherwise looks
// again 800 ms later. After a change at 10000 ms, one at 10300 is taken up at 11100.
void VoiceCallPage::onPlayingState(bool playing) {
    if (!m_isActive) return;
    const qint64 now = m_setup.clock->nowMs();
    if (!m_lastPlaybackStateChange || now - *m_lastPlaybackStateChange >= 800) {
        m_lastPlaybackStateChange = now;
        fireAndForget(processPlaybackStateChange(playing));
        return;
    }
    const auto alive = m_alive;
    // The page and the flag are parameters, not captures: a coroutine copies its parameters into
    // its own frame, while captures would be lost with the lambda when onPlayingState returns.
    auto deferred = [](VoiceCallPage* page, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        co_await page->later(800);
        if (!*alive || !page->m_isActive) co_return;
        // Asks for the state as it is now, since the value from the signal may be out of date
        // after the pause.
        co_await page->processPlaybackStateChange(page->m_audio.isPlaying());
    };
    fireAndForget(deferred(this, alive));
}

QCoro::Task<void> VoiceCallPage::processPlaybackStateChange(bool playing) {
    // While the call is waiting the sound is the ringtone, which must not be taken for a reply.
    if (!m_isActive || m_callState == CallState::waiting) co_return;
    const auto alive = m_alive;
    if (playing) {
        if (m_callState != CallState::answering && !m_isProcessing) {
            setState(CallState::answering);
            updateStatusText();
        }
        // The detector is turned off while a sound plays. This comes after the state change, so
        // the status it writes is the current one.
        if (m_isListening) stopListening();
        co_return;
    }
    if (m_callState != CallState::answering || m_isProcessing) co_return;
    // A stop may be just the gap between two sentences. If something is queued or playing again
    // after this second, the call stays in answering.
    co_await later(1000);
    if (!*alive || !m_isActive || m_audio.hasQueuedItems()) co_return;
    if (m_callState == CallState::answering && !m_isProcessing && !m_audio.isPlaying()) {
        const qint64 now = m_setup.clock->nowMs();
        if (m_lastPlaybackStateChange && now - *m_lastPlaybackStateChange < 1500) co_return;
        m_lastPlaybackStateChange = now;
        setState(CallState::listening);
        m_currentReplyText.clear();
        updateStatusText();
        fireAndForget(startListening());
    }
}

// ---- buttons ----

QCoro::Task<void> VoiceCallPage::playRingtone() {
    try {
        auto ringing = m_audio.playAsset();
        co_await std::move(ringing);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VoiceCall - the ringtone cannot play: ") + errorText(e));
    }
}

QCoro::Task<void> VoiceCallPage::handleAnswer() {
    if (m_callState != CallState::waiting || m_isProcessing) co_return;
    const auto alive = m_alive;
    // Set before the first wait, so a second click during the connecting phase returns at the top
    // and refresh disables the button.
    m_isProcessing = true;
    m_statusText = pickText("正在接通...", "Connecting...");
    refresh();
    // Silences the ringtone before the detector starts.
    auto stopping = m_audio.stop();
    co_await std::move(stopping);
    co_await later(500);
    // The user may have hung up during the wait; the ended state must not turn back into
    // listening.
    if (!*alive || !m_isActive || m_callState != CallState::waiting) co_return;
    setState(CallState::listening);
    // Has to be cleared before startListening, which returns at once while it is set.
    m_isProcessing = false;
    updateStatusText();
    co_await startListening();
}

QCoro::Task<void> VoiceCallPage::handleInterrupt() {
    if (m_callState != CallState::answering || m_isProcessing) co_return;
    const auto alive = m_alive;
    m_isProcessing = true;
    // Set before the audio is stopped, because streamReply may wake as soon as the sound ends and
    // must then find the mark instead of queueing its next sentence.
    m_isInterrupted = true;
    refresh();
    auto stopping = m_audio.stop();
    co_await std::move(stopping);
    // Stopping ends the current sound; sentences already queued have to be removed separately.
    auto clearing = m_audio.clearQueue();
    co_await std::move(clearing);
    co_await later(500);
    if (!*alive || !m_isActive) co_return;
    setState(CallState::listening);
    m_isProcessing = false;
    m_currentReplyText.clear();
    updateStatusText();
    co_await startListening();
}

QCoro::Task<void> VoiceCallPage::hangup() {
    const auto alive = m_alive;
    // Comes before the state change because it rewrites the status text, which is set to the
    // closing text below.
    stopListening();
    fireAndForget(m_audio.stop());
    setState(CallState::ended);
    m_statusText = pickText("通话结束", "Call ended");
    m_currentReplyText.clear();
    refresh();
    // Leaves the closing text on screen for half a second before the page is removed. Without a
    // navigator around it the page stays open.
    co_await later(500);
    if (!*alive || !m_isActive) co_return;
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
}

// Returns to listening when no audio could be made. A call that has already left answering,
// through an interruption or a hangup, is not touched.
void VoiceCallPage::handleTtsError() {
    if (!m_isActive || m_callState != CallState::answering) return;
    setState(CallState::listening);
    updateStatusText();
    fireAndForget(startListening());
}

// Like handleTtsError, but with a pause of half a second before listening resumes.
QCoro::Task<void> VoiceCallPage::handlePlaybackError() {
    if (!m_isActive || m_callState != CallState::answering) co_return;
    const auto alive = m_alive;
    co_await later(500);
    if (!*alive || !m_isActive) co_return;
    setState(CallState::listening);
    updateStatusText();
    co_await startListening();
}

// Unlike the two handlers above it also clears m_isProcessing, since it can be reached while an
// utterance is still being processed and startListening would otherwise refuse.
void VoiceCallPage::handleProcessingError() {
    if (!m_isActive) return;
    m_isProcessing = false;
    setState(CallState::listening);
    updateStatusText();
    fireAndForget(startListening());
}

// Stores the state only. The screen does not follow until the caller runs updateStatusText or
// refresh.
void VoiceCallPage::setState(CallState state) { m_callState = state; }

// Replaces the status with the standard text of the current state, including any special message
// such as a missing microphone, and then refreshes the widgets.
void VoiceCallPage::updateStatusText() {
    switch (m_callState) {
    case CallState::waiting:
        m_statusText = pickText("请接听...", "Tap to answer...");
        break;
    case CallState::listening:
        m_statusText = pickText("正在聆听...", "Listening...");
        break;
    case CallState::thinking:
        m_statusText = pickText("正在思考...", "Thinking...");
        break;
    case CallState::answering:
        m_statusText = pickText("正在回答...", "Answering...");
        break;
    case CallState::ended:
        m_statusText = pickText("通话结束", "Call ended");
        break;
    }
    refresh();
}

}  // namespace vorel
