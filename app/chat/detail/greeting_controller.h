#pragma once

#include "core/json.h"
#include "core/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>

namespace vorel {

class ChatPageHost;
struct ChatPageState;

// The alternate greetings of an empty role-play chat: which to offer, and storing the chosen one
// as the first assistant message.
class VOREL_EXPORT GreetingController final {
public:
    GreetingController(ChatPageState& state, ChatPageHost& host);

    void initAlternateGreetings();
    void checkEmptyConversationAndGreetings();
    [[nodiscard]] QCoro::Task<void> selectAlternateGreeting(QString greeting);

    [[nodiscard]] bool showAlternateGreetings() const { return m_show; }
    [[nodiscard]] const QStringList& alternateGreetings() const { return m_greetings; }
    // Called when what the chooser shows changed.
    std::function<void()> changed;

private:
    ChatPageState& m_state;
    ChatPageHost& m_host;
    bool m_show = false;
    QStringList m_greetings;
};

}  // namespace vorel
