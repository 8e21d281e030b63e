/*
 * Maps each chat id to a guarded pointer to its page, so opening a chat again returns the live
 * page instead of building a second one. A new page gets a pointer back to this registry, through
 * which it can take its entry out. An entry whose page was destroyed reads as null, so the walks
 * over the map test the pointer first.
 */
#include "chat/ui/chat_page_registry.h"

#include "chat/turn/chat_session_state.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"

namespace vorel {

ChatPageRegistry::ChatPageRegistry(ChatSessionRegistry& sessions, QObject* parent)
    : QObject(parent), m_sessions(sessions) {}

ChatPageRegistry::~ChatPageRegistry() {
    // A page that outlives its world (a test's page left to its parent) no longer reports back.
    for (const auto& page : std::as_const(m_pages))
        if (page) page->m_registry = nullptr;
}

ChatDetailPage* ChatPageRegistry::open(const Json& chatRecord, QWidget* parent) {
    return open(chatRecord, parent, m_wiring);
}

ChatDetailPage* ChatPageRegistry::open(const Json& chatRecord, QWidget* parent, ChatDetailPage::Wiring wiring) {
    const QString id = jsonText(chatRecord, "id");
    // An entry whose page has died counts as no entry: a new page is built, and the insert below
    // replaces the dead pointer under the same id.
    if (auto it = m_pages.find(id); it != m_pages.end() && it.value()) return it.value();
    auto* page = new ChatDetailPage(m_sessions, chatRecord, parent, std::move(wiring));
    page->m_registry = this;
    m_pages.insert(id, page);
    return page;
}

ChatDetailPage* ChatPageRegistry::registered(const QString& chatId) const { return m_pages.value(chatId); }

int ChatPageRegistry::count() const {
    int n = 0;
    for (const auto& p : m_pages)
        if (p) ++n;
    return n;
}

bool ChatPageRegistry::anyRequesting() const {
    for (const auto& p : m_pages)
        if (p && p->isOpen() && p->state().isRequesting) return true;
    return false;
}

void ChatPageRegistry::refreshActive() {
    for (const auto& p : std::as_const(m_pages))
        if (p && p->isOpen()) p->rebuild();
}

QCoro::Task<bool> ChatPageRegistry::confirmRefreshIfRequesting(QWidget* context) {
    if (!anyRequesting()) co_return true;
    auto ask = ChoiceDialog::ask(
        AppNavigator::of(context), pickText("刷新聊天页面？", "Refresh Chat?"),
        pickText("当前聊天正在请求中，是否刷新页面？", "The chat is waiting for a reply. Refresh the page now?"),
        {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
    const int answer = co_await std::move(ask);
    // Index 1 is the second choice, Confirm; any other answer leaves the page as it is.
    co_return answer == 1;
}

void ChatPageRegistry::remove(const QString& chatId, const ChatDetailPage* page) {
    // A dead entry goes whichever page asks.
    if (auto it = m_pages.find(chatId); it != m_pages.end() && (!it.value() || it.value() == page)) m_pages.erase(it);
}

}  // namespace vorel
