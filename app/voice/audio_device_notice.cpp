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

bool AudioDeviceNotice::outputReady() {
    static bool reported = false;
    const auto* factory = plugin<AudioPlayerFactory>();
    return ready(factory && factory->hasOutputDevice(), reported, noOutputText());
}

}  // namespace vorel
