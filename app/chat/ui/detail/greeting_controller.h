#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>

namespace vorel {

class ChatSession;

// The alternate greetings of an empty role-play chat: which to offer, and storing the chosen one
// as the first assistant message of the session's chat.
class VOREL_EXPORT GreetingController final {
public:
    explicit GreetingController(ChatSession& session);

    // Reads the greetings of the record's role; the page then checks, after its first frame,
    // whether to offer them.
    void initAlternateGreetings();
    // Offers the greetings while a role-play chat shows no message; `changed` runs when that flips.
    void checkEmptyConversationAndGreetings();
    [[nodiscard]] QCoro::Task<void> selectAlternateGreeting(QString greeting);

    [[nodiscard]] bool showAlternateGreetings() const { return m_show; }
    [[nodiscard]] const QStringList& alternateGreetings() const { return m_greetings; }
    // Called when what the chooser shows changed.
    std::function<void()> changed;

    // The greetings a stored `alternate_greetings` value holds: a list keeps its non-blank items
    // as they are; a text is cut at every "|||" when it has one, else at every line break, and
    // keeps its non-blank pieces; anything else holds none.
    [[nodiscard]] static QStringList splitGreetings(const Json& source);

private:
    void setShow(bool show);

    ChatSession& m_session;
    bool m_show = false;
    QStringList m_greetings;
};

}  // namespace vorel
