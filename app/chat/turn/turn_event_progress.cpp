/*
 * Moves the chat's event book forward around a turn by joining EventTurnHooks to the session. The
 * hooks do the checking and reach the notebook, the live page data and the session host through
 * callbacks set up here; the methods then write what the hooks return into the chat record and the
 * active event of the session state. Both checks set the same flag before they suspend, and a
 * check that finds it set returns at once. Since this object can be destroyed while a check is
 * suspended, each one holds a copy of the shared alive flag and reads it before touching a member
 * again.
 */
#include "chat/turn/turn_event_progress.h"

#include "ai/ai_error.h"
#include "ai/ai_message.h"
#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "chat/continue_marker.h"
#include "chat/event_turn_hooks.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/turn_driver.h"
#include "core/async.h"
#include "livepage/live_page_extractor.h"
#include "prompt/event_progress.h"
#include "platform/log.h"
#include "prompt/status_bar_extractor.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/notebook_store.h"

namespace vorel {

namespace {

// Parameters are taken by value so that the coroutine frame owns them: the shared pointer keeps
// the service alive until the answer arrives. The whole question travels as a single system
// message.
QCoro::Task<QString> askJudge(std::shared_ptr<AIService> service, EventJudgeRequest asked) {
    AIChatRequest request;
    request.model = asked.model;
    AIMessage system;
    system.role = AIMessageRole::system;
    system.content = asked.systemPrompt;
    request.messages.push_back(system);
    auto asking = service->createChatCompletion(std::move(request));
    const AIChatResponse response = co_await std::move(asking);
    co_return response.content;
}

// A deleted store, a failed read and a result that is not an array all end as an empty array, so
// the event check goes on as if the chat had no notes.
QCoro::Task<Json> eventNotebookRows(QPointer<NotebookStore> notebook, QString chatId) {
    try {
        if (!notebook) co_return Json::array();
        auto reading = notebook->getKvDataByCategory(chatId, QStringLiteral("eventbook"));
        Json rows = co_await std::move(reading);
        co_return rows.is_array() ? rows : Json::array();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取事件笔记失败: ") + QString::fromUtf8(e.what()));
    }
    co_return Json::array();
}

// The record as the session keeps it: its messages travel with the message manager, not with it.
Json withoutMessages(Json record) {
    // Erasing by key throws on anything but an object, hence the test; a missing "messages" is no
    // error.
    if (record.is_object()) record.erase("messages");
    return record;
}

}  // namespace

TurnEventProgress::TurnEventProgress(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
    : TurnComponent(engine, state, session), m_alive(std::make_shared<bool>(true)) {}

// Suspended checks and the hooks' callbacks share this bool, so they can still read it once the
// object is gone.
TurnEventProgress::~TurnEventProgress() { *m_alive = false; }

// Built on first use and kept. The callbacks hold a plain session pointer, which they follow only
// while the alive flag is true.
EventTurnHooks& TurnEventProgress::hooks() {
    if (m_hooks) return *m_hooks;
    AppStores& stores = *m_session.services().stores;
    EventTurnHooks::Seams seams;
    seams.notebookRows = [notebook = QPointer<NotebookStore>(&stores.notebook())](QString chatId) {
        return eventNotebookRows(notebook, std::move(chatId));
    };
    // Event conditions read the data of the LivePage tags in the last message.
    seams.livePageData = [](const Json& messages) { return LivePageExtractor::extractFromMessages(messages); };
    ChatSession* session = &m_session;
    const auto alive = m_alive;
    seams.showInfo = [session, alive](const QString& text) {
        if (*alive) session->host().notify(ChatSessionHost::Notice::info, text);
    };
    seams.isShown = [alive] { return *alive; };
    seams.activeEventChanged = [session, alive] {
        if (*alive) emit session->stateChanged();
    };
    m_hooks = std::make_unique<EventTurnHooks>(stores.chats(), stores.eventBooks(), std::move(seams));
    return *m_hooks;
}

void TurnEventProgress::prepareBooks() {
    const Json* data = jsonMember(m_state.chatRecord, "eventData");
    if (!data || !data->is_object() || !EventProgress::isSet(*data, "enabled")) return;
    fireAndForget(m_session.services().stores->eventBooks().getEventBooks());
}

QCoro::Task<void> TurnEventProgress::checkAndUpdateEvents() {
    if (m_state.isCheckingEventCompletion) co_return;
    const auto alive = m_alive;
    m_state.isCheckingEventCompletion = true;
    auto checking = hooks().checkAndUpdateEvents(m_state.chatId(), m_state.messages());
    const std::optional<Json> saved = co_await std::move(checking);
    // From here on even the check flag may belong to a destroyed session, so nothing is reset
    // before this test.
    if (!*alive) co_return;
    m_state.isCheckingEventCompletion = false;
    if (!saved) co_return;
    // The saved record replaces the session's copy as a whole, unlike the check after a reply,
    // which takes over a single key.
    m_state.chatRecord = withoutMessages(*saved);
    // The event activated by this check is cached already: this send's context finds it.
    if (auto active = m_hooks->getActiveEvent(m_state.chatRecord)) m_state.activeEvent = std::move(active);
    emit m_session.recordChanged();
}

QCoro::Task<void> TurnEventProgress::checkEventCompleteAfterReply() {
    if (m_state.isCheckingEventCompletion) co_return;
    const auto alive = m_alive;
    m_state.isCheckingEventCompletion = true;

    EventJudge judge;
    try {
        // The service is kept in the session state, so later checks reuse it instead of creating
        // another.
        if (!m_state.summaryService) {
            const Json api = m_state.api();
            if (!api.is_object())
                throw AIError(AIError::Kind::badRequest, QStringLiteral("the chat has no API configuration"));
            m_state.summaryService = std::shared_ptr<AIService>(AIServiceFactory::createSummaryService(api));
        }
        // The judge captures its own shared pointer and stays usable if the state's service is
        // replaced during the check.
        std::shared_ptr<AIService> service = m_state.summaryService;
        judge = [service](EventJudgeRequest asked) { return askJudge(service, std::move(asked)); };
    } catch (...) {
        // No model to ask: the check falls back to the condition met word for word.
        logLine(QStringLiteral("创建事件判断服务失败: ") + errorText(std::current_exception()));
    }

    // The status test leaves the hidden continue requests out itself; the model sees them all.
    auto checking = hooks().checkAfterReply(m_state.chatRecord, m_state.messages(), std::move(judge));
    const std::optional<Json> changed = co_await std::move(checking);
    if (!*alive) co_return;
    m_state.isCheckingEventCompletion = false;
    // Only "eventData" is copied, so other keys keep changes made to the record while the check
    // was suspended.
    if (changed && m_state.chatRecord.is_object() && changed->contains("eventData"))
        m_state.chatRecord["eventData"] = (*changed)["eventData"];
}

// Finding none returns nothing but leaves the state's event as it was, so the two can differ.
std::optional<Json> TurnEventProgress::getActiveEvent() {
    auto active = hooks().getActiveEvent(m_state.chatRecord);
    if (active) m_state.activeEvent = active;
    return active;
}

void TurnEventProgress::updateStatusBarFields() {
    const TextMap fields = StatusBarExtractor::extractFromMessages(lastVisibleMessage(m_state.messages()));
    // A fresh map replaces the old one, so fields missing from the last visible message disappear.
    QMap<QString, QString> shown;
    for (const auto& entry : fields) shown.insert(entry.first, entry.second);
    m_state.statusBarFields = shown;
    emit m_session.stateChanged();
}

}  // namespace vorel
