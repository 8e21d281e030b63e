#include "chat/ui/detail/greeting_controller.h"

#include "chat/continue_marker.h"
#include "chat/turn/chat_page_host.h"
#include "chat/turn/chat_page_state.h"
#include "core/l10n.h"
#include "prompt/prompt_templates.h"
#include "storage/message_manager.h"
#include "storage/record_clock.h"

namespace vorel {

namespace {

QStringList nonBlank(const QStringList& pieces) {
    QStringList out;
    for (const QString& p : pieces)
        if (!p.trimmed().isEmpty()) out << p;
    return out;
}

bool isOn(const Json& record, const char* key) {
    if (!record.is_object()) return false;
    auto it = record.find(key);
    if (it == record.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return it->get<std::string>() == "true";
    return false;
}

Json roleOf(const Json& record) {
    if (!record.is_object()) return Json();
    auto it = record.find("role");
    return it != record.end() && it->is_object() ? *it : Json();
}

}  // namespace

GreetingController::GreetingController(ChatPageState& state, ChatPageHost& host) : m_state(state), m_host(host) {}

QStringList GreetingController::splitGreetings(const Json& source) {
    if (source.is_array()) {
        QStringList items;
        for (const Json& item : source) {
            if (item.is_null()) continue;
            items << (item.is_string() ? toQ(item.get<std::string>()) : toQ(item.dump()));
        }
        return nonBlank(items);
    }
    if (!source.is_string()) return {};
    const QString text = toQ(source.get<std::string>());
    if (text.isEmpty()) return {};
    if (text.contains(QStringLiteral("|||"))) return nonBlank(text.split(QStringLiteral("|||")));
    return nonBlank(text.split(u'\n'));
}

void GreetingController::initAlternateGreetings() {
    const Json role = roleOf(m_state.chatRecord);
    m_greetings = role.is_object() && role.contains("alternate_greetings") ? splitGreetings(role["alternate_greetings"])
                                                                           : QStringList{};
}

void GreetingController::checkEmptyConversationAndGreetings() {
    const Json role = roleOf(m_state.chatRecord);
    const bool roleHasGreetings = role.is_object() && role.contains("alternate_greetings") &&
                                  !splitGreetings(role["alternate_greetings"]).isEmpty();
    const bool show = isOn(m_state.chatRecord, "role_play_enabled") &&
                      withoutContinueMessages(m_state.messages).empty() && roleHasGreetings && !m_greetings.isEmpty();
    setShow(show);
}

void GreetingController::setShow(bool show) {
    if (show == m_show) return;
    m_show = show;
    if (changed) changed();
}

QCoro::Task<void> GreetingController::selectAlternateGreeting(QString greeting) {
    if (m_state.isSending) co_return;
    setShow(false);
    if (!m_state.messageManager) co_return;

    const Json role = roleOf(m_state.chatRecord);
    const Json mask =
        m_state.chatRecord.is_object() && m_state.chatRecord.contains("mask") ? m_state.chatRecord["mask"] : Json();
    const QString charName = jsonText(role, "name", pickText("助手", "Assistant"));
    const QString userName = jsonText(mask, "name", pickText("用户", "User"));
    const TextMap values{{QStringLiteral("char"), charName}, {QStringLiteral("user"), userName}};
    const QString content = PromptTemplates::evalWithTime(greeting, values);

    // The manager outlives the page's wait: the page may close while the row is stored.
    std::shared_ptr<MessageManager> manager = m_state.messageManager;
    Json message = {{"role", "assistant"}, {"content", toStd(content)}, {"timestamp", toStd(RecordClock::nowIso())}};
    auto add = manager->addMessage(std::move(message));
    co_await std::move(add);
}

}  // namespace vorel
