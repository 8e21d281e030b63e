/*
 * Starts or stops reading a message aloud, depending on whether its text is playing now. The page
 * follows through the session's talkingChanged signal, sent as true before speaking and as false
 * once it ends or fails. After each wait the session is touched only if the shared alive flag is
 * still set.
 */
#include "chat/ui/detail/read_aloud_toggle.h"

#include "chat/session/chat_session.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/log.h"

namespace vorel {

ReadAloudToggle::ReadAloudToggle(ChatSession& session) : m_session(session) {}

ReadAloudToggle::~ReadAloudToggle() { *m_alive = false; }

QCoro::Task<void> ReadAloudToggle::toggle(Json message) {
    if (!speech || !speech->isPlaying || !speech->stop || !speech->speak) {
        logLine(QStringLiteral("ReadAloudToggle - read aloud is not available: no speech service is attached"));
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // A copy of the callbacks stays valid if this object goes away during a wait.
    const Speech service = *speech;
    const QString content = jsonText(message, "content");

    // Playback is recognised by the text, so two messages with the same content count as the same
    // one.
    if (service.isPlaying(content)) {
        auto stopped = service.stop();
        co_await std::move(stopped);
        if (*alive) emit m_session.talkingChanged(false);
        co_return;
    }

    const Json record = m_session.record();
    Json role =
        record.is_object() && record.contains("role") && record["role"].is_object() ? record["role"] : Json::object();
    const QString filter = jsonText(role, "speech_content_filter", QStringLiteral("outside_brackets"));
    // The record's copy of the API configuration holds no keys; the session's holds them.
    const Json api = m_session.state().api();

    // A null string means success. An exception with an empty message gets a replacement text, so
    // the error notice has something to say.
    QString failure;
    emit m_session.talkingChanged(true);
    try {
        auto spoken = service.speak(content, api, std::move(role), filter);
        co_await std::move(spoken);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty()) failure = QStringLiteral("unknown error");
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!*alive) co_return;
    emit m_session.talkingChanged(false);
    if (!failure.isNull()) ToastUtils::showError(pickText("语音合成失败：", "Speech synthesis failed: ") + failure);
}

}  // namespace vorel
