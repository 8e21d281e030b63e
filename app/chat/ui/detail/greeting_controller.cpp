/*
 * Decides whether a chat offers its role's alternate greetings and stores the chosen one as an
 * assistant message. initAlternateGreetings() has to run before
 * checkEmptyConversationAndGreetings(), because nothing is offered while the loaded list is empty.
 * The offer flag changes only in setShow(), which tells the page through `changed`.
 */
#include "chat/ui/detail/greeting_controller.h"

#include "chat/chat_switches.h"
#include "chat/continue_marker.h"
#include "chat/session/chat_session.h"
#include "core/l10n.h"
#include "prompt/prompt_templates.h"
#include "storage/message_manager.h"
#include "storage/record_clock.h"

namespace vorel {

namespace {

// Blank pieces are dropped, but the kept ones are not trimmed.
QStringList nonBlank(const QStringList& pieces) {
    QStringList out;
    for (const QString& p : pieces)
        if (!p.trimmed().isEmpty()) out << p;
    return out;
}

// Returns a copy of the role, or a null value when the record or its role is not an object, so
// callers test is_object() before looking inside.
Json roleOf(const Json& record) {
    if (!record.is_object()) return Json();
    auto it = record.find("role");
    return it != record.end() && it->is_object() ? *it : Json();
}

}  // namespace

GreetingController::GreetingController(ChatSession& session) : m_session(session) {}

QStringList GreetingController::splitGreetings(const Json& source) {
    if (source.is_array()) {
        QStringList items;
        for (const Json& item : source) {
            if (item.is_null()) continue;
            // Items that are not text are kept as their JSON text, so 42 becomes "42"; nulls are
            // dropped.
            items << (item.is_string() ? toQ(item.get<std::string>()) : toQ(item.dump()));
        }
        return nonBlank(items);
    }
    if (!source.is_string()) return {};
    const QString text = toQ(source.get<std::string>());
    if (text.isEmpty()) return {};
    // The separator takes precedence over line breaks: "Hi|||Yo\nthere" gives "Hi" and
    // "Yo\nthere", while "Hi\n\nYo" without it gives "Hi" and "Yo".
    if (text.contains(QStringLiteral("|||"))) return nonBlank(text.split(QStringLiteral("|||")));
    return nonBlank(text.split(u'\n'));
}

// Refreshes the list only. Whether it is offered stays as it was until the next check.
void GreetingController::initAlternateGreetings() {
    const Json role = roleOf(m_session.record());
    m_greetings = role.is_object() && role.contains("alternate_greetings") ? splitGreetings(role["alternate_greetings"])
                                                                           : QStringList{};
}

void GreetingController::checkEmptyConversationAndGreetings() {
    const Json role = roleOf(m_session.record());
    // The role is read again here, so greetings removed from the record since the list was loaded
    // are no longer offered.
    const bool roleHasGreetings = role.is_object() && role.contains("alternate_greetings") &&
                                  !splitGreetings(role["alternate_greetings"]).isEmpty();
    const bool show = isOn(m_session.record(), chat_switches::rolePlay) &&
                      lastVisibleMessage(m_session.state().messages()).empty() && roleHasGreetings &&
                      !m_greetings.isEmpty();
    setShow(show);
}

void GreetingController::setShow(bool show) {
    if (show == m_show) return;
    m_show = show;
    if (changed) changed();
}

// Takes the text by value, since the coroutine may still need it after the caller has gone on.
// While a message is being sent the call does nothing and the offer stays; otherwise the offer is
// withdrawn first, even when there is no manager to store the greeting.
QCoro::Task<void> GreetingController::selectAlternateGreeting(QString greeting) {
    const ChatSessionState& state = m_session.state();
    if (state.isSending) co_return;
    setShow(false);
    if (!state.messageManager) co_return;

    const Json& record = m_session.record();
    const Json role = roleOf(record);
    const Json mask = record.is_object() && record.contains("mask") ? record["mask"] : Json();
    // The names fill the greeting's `char` and `user` placeholders; a missing name falls back to a
    // generic word in the interface language.
    const QString charName = jsonText(role, "name", pickText("助手", "Assistant"));
    const QString userName = jsonText(mask, "name", pickText("用户", "User"));
    const TextMap values{{QStringLiteral("char"), charName}, {QStringLiteral("user"), userName}};
    const QString content = PromptTemplates::evalWithTime(greeting, values);

    // The manager outlives the page's wait: the page may close while the row is stored.
    std::shared_ptr<MessageManager> manager = state.messageManager;
    Json message = {{"role", "assistant"}, {"content", toStd(content)}, {"timestamp", toStd(RecordClock::nowIso())}};
    auto add = manager->addMessage(std::move(message));
    co_await std::move(add);
}

}  // namespace vorel
