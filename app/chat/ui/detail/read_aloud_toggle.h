#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class ChatPageHost;
struct ChatPageState;

// The message list's read-aloud button: reads a message with the role's voice, switching the
// role's videos to talking while it plays, or stops the message being read. Until a speech
// service is attached the button does nothing but say so in the log.
class VOREL_EXPORT ReadAloudToggle final {
public:
    // What the toggle needs of the speech service.
    struct Speech {
        std::function<bool(const QString& text)> isPlaying;
        std::function<QCoro::Task<void>()> stop;
        std::function<QCoro::Task<void>(QString text, Json apiConfig, Json role, QString filter)> speak;
    };

    ReadAloudToggle(ChatPageState& state, ChatPageHost& host);
    ~ReadAloudToggle();
    ReadAloudToggle(const ReadAloudToggle&) = delete;
    ReadAloudToggle& operator=(const ReadAloudToggle&) = delete;

    [[nodiscard]] QCoro::Task<void> toggle(Json message);

    std::optional<Speech> speech;

private:
    ChatPageState& m_state;
    ChatPageHost& m_host;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vorel
