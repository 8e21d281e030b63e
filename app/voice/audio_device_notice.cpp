#include "voice/audio_device_notice.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/audio_player.h"
#include "platform/audio_recorder.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"

namespace vorel {

namespace {
// One flag per device: set once the missing device was reported, cleared when it is found.
bool ready(bool present, bool& reported, const QString& missing) {
    if (present) {
        reported = false;
        return true;
    }
    if (!reported) {
        reported = true;
        logLine(QStringLiteral("AudioDeviceNotice - ") + missing);
        ToastUtils::showWarning(missing);
    }
    return false;
}
}  // namespace

QString AudioDeviceNotice::noMicrophoneText() { return pickText("未找到麦克风", "No microphone found"); }

QString AudioDeviceNotice::noOutputText() { return pickText("没有音频输出设备", "No audio output device"); }

bool AudioDeviceNotice::microphoneReady() {
    static bool reported = false;
    const auto* recorder = plugin<AudioRecorder>();
    return ready(recorder && recorder->hasInputDevice(), reported, noMicrophoneText());
}

namespace {
bool& outputReported() {
    static bool reported = false;
    return reported;
}
bool hasOutput() {
    const auto* factory = plugin<AudioPlayerFactory>();
    return factory && factory->hasOutputDevice();
}
}  // namespace

bool AudioDeviceNotice::outputReady() { return ready(hasOutput(), outputReported(), noOutputText()); }

bool AudioDeviceNotice::outputReadyForTap() {
    // Forgetting that it was said makes it said again now.
    if (!hasOutput()) outputReported() = false;
    return ready(hasOutput(), outputReported(), noOutputText());
}

}  // namespace vorel
