/*
 * Carries one user message through a complete turn: it stores the message, adds an empty assistant
 * row, runs the model request into that row, and then either finishes the reply or rolls both rows
 * back. The request flags in the session state tie the methods together: startRequest sets them,
 * endRequest clears them, and sendMessage refuses to start while isSending is set. An abort does
 * not unwind the turn itself; it marks the state and completes the pending request, after which
 * sendMessage resumes and takes the rollback path. The driver may be destroyed during a wait, so
 * sendMessage holds a shared alive flag and checks it before it goes on using its members.
 */
#include "chat/turn/turn_driver.h"

#include "ai/ai_error.h"
#include "chat/continue_marker.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/knowledge_recall.h"
#include "chat/turn/model_request.h"
#include "chat/turn/reply_completion.h"
#include "chat/turn/turn_event_progress.h"
#include "core/async.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/thinking_log.h"
#include "storage/image_cache_service.h"
#include "storage/message_manager.h"
#include "storage/record_clock.h"

#include <QFileInfo>

namespace vorel {

namespace {

// What the request reports back besides its result.
struct TurnOutcome {
    bool failed = false;
    // Set together with failed by the callback for an empty reply, whereas the error callback sets
    // failed and the error text. The two lead to different notices after the rollback.
    bool empty = false;
    std::optional<QString> error;
};

// The engine went away while its turn ran: the turn's rows go without it.
void dropUnfinishedTurn(const std::shared_ptr<MessageManager>& manager, const QString& placeholderId,
                        const QString& userId) {
    // An empty id means the row was not stored yet. The deletions are started without waiting,
    // because the calling coroutine is about to end.
    if (!manager) return;
    if (!placeholderId.isEmpty()) fireAndForget(manager->deleteMessage(placeholderId));
    if (!userId.isEmpty()) fireAndForget(manager->deleteMessage(userId));
}

}  // namespace

TurnDriver::TurnDriver(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
    : TurnComponent(engine, state, session), m_alive(std::make_shared<bool>(true)) {}

// The flag lives in shared memory and so outlasts the driver; a send that resumes later reads
// false from its own copy.
TurnDriver::~TurnDriver() { *m_alive = false; }

QCoro::Task<void> TurnDriver::sendMessage(QString text, bool fromInput, std::optional<QString> extraContext,
                                          bool isRewriteRequest, std::optional<QStringList> images) {
    // Besides a running turn, an archive or a summary in TopicController also sets this flag and
    // blocks a send here.
    if (m_state.isSending) co_return;
    // A local copy is needed because m_alive itself is gone once the driver has been destroyed.
    const auto alive = m_alive;
    m_state.undoTriggered = false;
    if (!m_state.focusInputAfterSend) emit m_session.focusInputRequested(false);

    // A rewrite adds to the existing thinking log, while an ordinary message starts a new one.
    if (isRewriteRequest) {
        ThinkingLog::log(QStringLiteral("[Rewrite] 开始发送重写请求"));
    } else {
        ThinkingLog::clear();
        ThinkingLog::log(pickText("开始处理用户消息...", "Start processing user message..."));
    }
    ThinkingLog::log(QStringLiteral("maxTokens: ") + QString::number(m_state.maxTokens));
    ThinkingLog::log(QStringLiteral("historyCount: ") + QString::number(m_state.historyCount));

    // A list that was passed in wins even when it is empty; only a missing one falls back to the
    // pictures picked in the session.
    const QStringList picked = images ? *images : m_state.selectedImages;
    if (text.isEmpty() && picked.isEmpty()) co_return;

    // Claimed before the first wait: a second send while the events are checked is refused too.
    m_state.isSending = true;
    m_state.preparingRequest = true;
    // The knowledge search's query is the message alone: its embedding is asked for now, beside
    // the event checks and the history read, instead of after them.
    if (picked.isEmpty()) m_engine.recall().prefetchQuery(text);
    // However the send ends before its request leaves (a failure, an abort), the views go on.
    struct RequestLeaves {
        // The request belongs to the engine, so the destructor may touch it only while the flag
        // still says the driver is alive.
        std::shared_ptr<bool> alive;
        ModelRequest& request;
        ~RequestLeaves() {
            if (*alive) request.requestLeft();
        }
    } requestLeaves{alive, m_engine.request()};
    {
        auto checking = m_engine.events().checkAndUpdateEvents();
        co_await std::move(checking);
    }
    if (!*alive) co_return;

    m_state.isRewriteRequest = isRewriteRequest;
    startRequest();
    m_state.isSending = true;
    m_state.showSuggestions = false;
    emit m_session.suggestionsChanged();

    const auto outcome = std::make_shared<TurnOutcome>();
    const auto manager = m_state.messageManager;
    QString userId;
    QString placeholderId;
    bool stored = false;
    std::optional<QString> thrown;

    try {
        if (!manager) throw std::runtime_error("no message manager");
        Json user = Json::object();
        user["role"] = "user";
        user["content"] = toStd(text);
        user["timestamp"] = toStd(RecordClock::nowIso());
        if (!picked.isEmpty()) {
            QStringList portable;
            QStringList lines;
            for (const QString& source : picked) {
                auto caching = ImageCacheService::cacheImage(m_state.stores->preferences(), source);
                const std::optional<QString> cached = co_await std::move(caching);
                if (!*alive) co_return;
                // A picture that could not be cached is left out and the rest of the message is
                // still sent.
                if (!cached) continue;
                const QString path = QStringLiteral("rel://image_cache/") + QFileInfo(*cached).fileName();
                portable << path;
                lines << QStringLiteral("![Image](") + path + QStringLiteral(")");
            }
            if (!portable.isEmpty()) {
                Json list = Json::array();
                for (const QString& p : portable) list.push_back(toStd(p));
                user["images"] = list;
                user["content"] =
                    toStd(text + (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + lines.join(QLatin1Char('\n')));
            }
        }

        // Only what the context can use is read: the newest messages, page by page.
        auto loading = m_engine.context().loadConversation(user);
        Json conversation = co_await std::move(loading);
        if (!*alive) co_return;
        // The message is not stored yet, so the loaded conversation can't contain it and it is
        // added by hand. Storing it before the load could put it into the context twice.
        conversation.push_back(user);

        auto assembling = m_engine.context().getContextMessages(m_state.chatRecord, std::move(conversation));
        Json context = co_await std::move(assembling);
        if (!*alive) co_return;
        if (!context.is_array()) context = Json::array();
        // Goes in after the user's message and into the request alone; it is not stored with the
        // conversation.
        if (extraContext && !extraContext->isEmpty())
            context.push_back(Json{{"role", "system"}, {"content", toStd(*extraContext)}});

        // This provider rejects a conversation whose first turn is the assistant's greeting.
        const Json api =
            m_state.chatRecord.is_object() && m_state.chatRecord.contains("api") ? m_state.chatRecord["api"] : Json();
        if (jsonText(api, "apiBaseUrl").startsWith(QLatin1String(kDeepSeekBaseUrl))) {
            // Looks for the first message that is not a system one and removes it if it is the
            // assistant's: system, assistant, user becomes system, user. The loop ends right
            // after, so the index is not used once the array has shifted.
            for (size_t i = 0; i < context.size(); ++i) {
                if (jsonText(context[i], "role") == QLatin1String("system")) continue;
                if (jsonText(context[i], "role") == QLatin1String("assistant"))
                    context.erase(context.begin() + long(i));
                break;
            }
        }

        // Stored only after the context is ready, so a failure while loading or assembling leaves
        // no row behind.
        auto addingUser = manager->addMessage(user);
        userId = QString::number(co_await std::move(addingUser));
        if (!*alive) {
            dropUnfinishedTurn(manager, {}, userId);
            co_return;
        }
        // The input is given up only now that the message is stored; after an earlier failure the
        // typed text and the picked pictures are still there.
        if (fromInput) {
            emit m_session.inputTaken();
            if (!m_state.selectedImages.isEmpty()) {
                m_state.selectedImages.clear();
                emit m_session.pickedImagesChanged();
            }
        }
        emit m_session.scrollToEndRequested();

        // An empty row that receives the reply. Its id is passed to the request, and on failure to
        // the rollback, so it has to exist before the request starts.
        Json placeholder = Json::object();
        placeholder["role"] = "assistant";
        placeholder["content"] = "";
        placeholder["timestamp"] = toStd(RecordClock::nowIso());
        auto addingPlaceholder = manager->addMessage(placeholder);
        placeholderId = QString::number(co_await std::move(addingPlaceholder));
        if (!*alive) {
            dropUnfinishedTurn(manager, placeholderId, userId);
            co_return;
        }

        // The callbacks hold the outcome through a shared pointer, so it stays valid for them even
        // if this coroutine has already ended.
        auto requesting = m_engine.request().processAIRequest(
            placeholderId, context,
            [outcome] {
                outcome->failed = true;
                outcome->empty = true;
            },
            [outcome](QString error) {
                outcome->failed = true;
                outcome->error = std::move(error);
            });
        stored = co_await std::move(requesting);
        // A failure reported through a callback outweighs a result of true, and the turn is then
        // rolled back.
        stored = stored && !outcome->failed;
        if (!*alive) {
            if (!stored) dropUnfinishedTurn(manager, placeholderId, userId);
            co_return;
        }
    } catch (...) {
        thrown = errorText(std::current_exception());
    }

    if (!thrown && stored) {
        // The reply is stored: from here on the turn stands, whatever the work after it does.
        std::optional<QString> afterError;
        // Has its own try so that an error in the follow-up work ends as a warning and can't reach
        // the rollback, which would undo a reply that is already saved.
        try {
            auto completing = m_engine.completion().handleResponseComplete();
            co_await std::move(completing);
        } catch (...) {
            afterError = errorText(std::current_exception());
        }
        if (!*alive) co_return;
        if (afterError) {
            logLine(QStringLiteral("回复后续处理失败: ") + *afterError);
            person().notify(
                ChatSessionHost::Notice::warning,
                pickText(QStringLiteral("回复已保存，但后续处理出错：") + *afterError,
                         QStringLiteral("The reply was saved, but the steps after it failed: ") + *afterError));
        }
        endRequest();
        co_return;
    }

    // Every turn without a stored reply comes here, whether it threw, was aborted or got nothing.
    // Either id may still be empty if the failure came before that row was stored.
    try {
        ModelRequest& request = m_engine.request();
        // A rewrite puts the replaced messages back itself; its text does not go to the input.
        request.handleRollback(placeholderId, text, userId, !isRewriteRequest);
        // The order decides which notice appears. An exception comes first, then an abort, which
        // would otherwise look like an empty response because its request also ends without a
        // stored reply. An error from the callback has failed set and empty unset, so it passes
        // the empty test and shows its own text.
        if (thrown) {
            request.handleAPIError(*thrown, pickText("发送消息失败", "Sending the message failed"));
        } else if (m_state.userAborted) {
            if (!m_state.abortNoticeShown) {
                person().notify(ChatSessionHost::Notice::warning, pickText("请求已中止", "Request aborted"));
                m_state.abortNoticeShown = true;
            }
        } else if (outcome->empty || !outcome->failed) {
            person().notify(ChatSessionHost::Notice::warning, pickText("收到空响应", "Empty response received"));
        } else if (outcome->error) {
            request.handleAPIError(*outcome->error, pickText("发送消息失败", "Sending the message failed"));
        } else {
            person().notify(ChatSessionHost::Notice::error, pickText("发送消息失败", "Sending the message failed"));
        }
    } catch (...) {
        // The flags are cleared before the error travels on, or the session would refuse every
        // later message.
        endRequest();
        throw;
    }
    endRequest();
}

QCoro::Task<void> TurnDriver::handleContinueChat() {
    // Sends the marker as an ordinary user message; false keeps the input box from being emptied
    // for text that didn't come from it.
    auto sending = sendMessage(QString::fromLatin1(kContinueMarker), false);
    co_await std::move(sending);
}

QCoro::Task<void> TurnDriver::abortCurrentRequest() {
    if (!m_state.isRequesting) co_return;
    m_state.abortRequested = true;
    // Set before the completer fires, so that sendMessage, resuming from its wait, already sees
    // the abort and picks the right notice.
    m_state.userAborted = true;
    // Taken out of the state before cancelling, so a second abort finds no subscription to cancel
    // again.
    if (auto subscription = std::exchange(m_state.streamSubscription, nullptr)) {
        try {
            subscription->cancel();
        } catch (...) {
            // Cancelling only stops the reader; nothing to report.
        }
    }
    // Releases whoever waits for the request with a result of false. The check avoids completing
    // it twice when the request has just finished by itself.
    if (m_state.requestCompleter && !m_state.requestCompleter->isCompleted()) m_state.requestCompleter->complete(false);
    if (!m_state.abortNoticeShown) {
        person().notify(ChatSessionHost::Notice::warning, pickText("请求已中止", "Request aborted"));
        m_state.abortNoticeShown = true;
    }
    endRequest();
    co_return;
}

// The request flags are the session's, shown or not: the registry keeps a session whose request
// runs, and a page that opens it meanwhile shows the request.
void TurnDriver::startRequest() {
    m_state.isRequesting = true;
    m_state.isSending = true;
    emit m_session.requestStateChanged();
    m_state.abortRequested = false;
    m_state.userAborted = false;
    m_state.abortNoticeShown = false;
    // Clears what the previous request left, so that an abort can't act on an old completer or
    // subscription.
    m_state.requestCompleter = nullptr;
    m_state.streamSubscription = nullptr;
}

void TurnDriver::endRequest() {
    m_state.isRequesting = false;
    m_state.isSending = false;
    m_engine.request().requestLeft();
    emit m_session.requestStateChanged();
}

// Checks each level for presence and type before reading on, so an incomplete chat record gives
// false instead of an exception. An empty model name also counts as none.
bool TurnDriver::hasVisionModel() const {
    if (!m_state.chatRecord.is_object()) return false;
    const auto api = m_state.chatRecord.find("api");
    if (api == m_state.chatRecord.end() || !api->is_object()) return false;
    const auto model = api->find("visionModel");
    return model != api->end() && model->is_string() && !model->get<std::string>().empty();
}

}  // namespace vorel
