#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class ChatSession;

// The message list's read-aloud button: reads a message with the role's voice, switching the
// role's videos to talking while it plays (the session's `talkingChanged`), or stops the message
// being read. Until a speech service is attached the button does nothing but say so in the log.
class VOREL_EXPORT ReadAloudToggle final {
public:
    // What the toggle needs of the speech service.
    struct Speech {
        std::function<bool(const QString& text)> isPlaying;
        std::function<QCoro::Task<void>()> stop;
        std::function<QCoro::Task<void>(QString text, Json apiConfig, Json role, QString filter)> speak;
    };

    explicit ReadAloudToggle(ChatSession& session);
    ~ReadAloudToggle();
    ReadAloudToggle(const ReadAloudToggle&) = delete;
    ReadAloudToggle& operator=(const ReadAloudToggle&) = delete;

    [[nodiscard]] QCoro::Task<void> toggle(Json message);

    std::optional<Speech> speech;

private:
    ChatSession& m_session;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vorel
