/*
 * Runs a group conversation: it stores the user's message, lets the roles answer one after another
 * and keeps the chat record in step with the messages. A turn goes from send() or regenerate()
 * through answer() to roleReply(), which stores an empty placeholder, asks the service and fills
 * the placeholder or deletes it. Messages live in a manager shared through a registry, while the
 * room holds the record without them and writes it with updateMetadata(). Actions are coroutines
 * that hold the room alive, so after a wait they check m_closed before going on with work for the
 * page. close() stops the stream and removes empty replies, yet lets a reply under way be stored.
 */
#include "chat/group/group_chat_room.h"

#include "ai/ai_message.h"
#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "ai/ai_stream.h"
#include "chat/group/group_context_builder.h"
#include "chat/group/group_turn_text.h"
#include "chat/turn/streamed_reply.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/think_tag_filter.h"
#include "storage/chat_meta_manager.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/record_clock.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"

#include <stdexcept>

namespace vorel {
namespace {

// One shared host for rooms without a page, so host() can return a reference and its callers need
// no null test.
ChatSessionHost& headless() {
    static ChatSessionHost host;
    return host;
}

// A missing member and one that is not a number both give the fallback; an integer is read as a
// double.
double numberOr(const Json& record, const char* key, double fallback) {
    const Json* v = jsonMember(record, key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

// A service in use: disposed once the last request holding it has ended, so replacing the
// room's service never cuts off a reply that is streaming on the old one.
std::shared_ptr<AIService> leased(std::shared_ptr<AIService> service) {
    if (!service) return nullptr;
    AIService* raw = service.get();
    // The returned pointer refers to the same object but has its own count, and its deleter owns
    // the original pointer. When the last copy goes, the service is disposed first and only then
    // released.
    return std::shared_ptr<AIService>(raw, [held = std::move(service)](AIService* s) mutable {
        try {
            // An exception must not leave a shared_ptr deleter, so a failing dispose is logged and
            // the release below still happens.
            s->dispose();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("GroupChatRoom - releasing the chat service failed: ") + errorText(e));
        }
        held.reset();
    });
}

// Matches a placeholder that never got its text. A message without an id is not matched, because
// it could not be deleted by id.
bool isEmptyReply(const Json& m) {
    if (jsonText(m, "role") == QLatin1String("user")) return false;
    return jsonText(m, "content").isEmpty() && !jsonText(m, "id").isEmpty();
}

}  // namespace

// Keeps the room alive while an action runs.
struct GroupChatRoom::Running {
    std::shared_ptr<GroupChatRoom> room;
};

// The messages are cut out of the record because the manager owns them. m_storedRecord starts as
// the same copy and serves as the baseline against which updateMetadata() reports changes.
GroupChatRoom::GroupChatRoom(const Json& record, ChatServices services, ServiceBuilder serviceBuilder, Clock clock,
                             QObject* parent)
    : QObject(parent), m_chatId(jsonText(record, "id")), m_services(std::move(services)),
      m_serviceBuilder(std::move(serviceBuilder)), m_clock(std::move(clock)) {
    m_record = record.is_object() ? record : Json::object();
    m_record.erase("messages");
    m_storedRecord = m_record;
    if (const Json* roles = jsonMember(m_record, "roles"); roles && roles->is_array()) m_roles = *roles;
    m_manager = m_services.messages->instance(m_chatId);
    m_enableStreaming = streamingOf(m_record);
    m_backgroundBlur = numberOr(m_record, "background_blur", 0.0);
    // A record without the key shows its picture as the record's default has it: fully opaque.
    m_backgroundOpacity = numberOr(m_record, "background_opacity", 1.0);
    m_backgroundImage = pickBackground(m_record, now().toMSecsSinceEpoch());
}

GroupChatRoom::~GroupChatRoom() {
    m_chatService.reset();
    // The registry entry is released only if it is still this room's manager, so a newer instance
    // under the same chat id is left alone.
    if (m_manager && m_services.messages->existing(m_chatId) == m_manager) m_services.messages->releaseInstance(m_chatId);
}

const Json& GroupChatRoom::messages() const { return m_manager->messages(); }
bool GroupChatRoom::hasMore() const { return m_manager->hasMore(); }
QDateTime GroupChatRoom::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
bool GroupChatRoom::chinese() const { return isChineseLocale(); }

std::shared_ptr<GroupChatRoom::Running> GroupChatRoom::running() {
    // shared_from_this() needs a room already owned by a shared_ptr, so an action cannot be
    // started from the constructor. Each action keeps the result in a local until it ends.
    return std::make_shared<Running>(Running{shared_from_this()});
}

// A closed room answers with the shared default host, so work that finishes late does not reach a
// page that is gone.
ChatSessionHost& GroupChatRoom::host() const { return m_host && !m_closed ? *m_host : headless(); }

void GroupChatRoom::notify(ChatSessionHost::Notice kind, const QString& text) {
    if (!m_closed) host().notify(kind, text);
}

QString GroupChatRoom::pickBackground(const Json& record, qint64 msecsSinceEpoch) {
    if (!record.is_object() || record.value("is_group_chat", false) != true) return {};
    const Json* roles = jsonMember(record, "roles");
    if (!roles || !roles->is_array()) return {};
    QStringList found;
    for (const Json& r : *roles) {
        const QString background = jsonString(r, "background");
        if (!background.isEmpty()) found << background;
    }
    if (found.isEmpty()) return {};
    // The time picks the picture: with three backgrounds and 1000 ms the remainder is 1, so the
    // second one is used. The unsigned arithmetic keeps the index from being negative.
    return found[qsizetype(quint64(msecsSinceEpoch) % quint64(found.size()))];
}

// The first key holding a boolean wins, and other types are passed over. With "enable_streaming"
// null and "stream_enabled" false the answer is false; with neither key it is true.
bool GroupChatRoom::streamingOf(const Json& record) {
    for (const char* key : {"enable_streaming", "stream_enabled"}) {
        const Json* v = jsonMember(record, key);
        if (v && v->is_boolean()) return v->get<bool>();
    }
    return true;
}

// ---- start ----

QCoro::Task<void> GroupChatRoom::start() {
    const auto hold = running();
    try {
        // Group chats have their own limits for history and tokens, apart from those of other
        // chats. The temperature settings are shared by both.
        if (m_record.value("is_group_chat", false) == true) {
            m_historyCount = int(stores().preferences().getGroupChatHistoryCount());
            m_maxTokens = int(stores().preferences().getGroupChatMaxTokens());
        } else {
            m_maxTokens = int(stores().preferences().getMaxTokens());
            m_historyCount = int(stores().preferences().getHistoryCount());
        }
        m_enableTemperature = stores().preferences().getEnableTemperature();
        m_temperature = stores().preferences().getTemperature();
        emit stateChanged();
        const Json* api = jsonMember(m_record, "api");
        auto building = buildService(api && api->is_object() ? *api : Json::object());
        co_await std::move(building);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - starting failed: ") + errorText(e));
        notify(ChatSessionHost::Notice::error, pickText("初始化服务失败: ", "Starting the services failed: ") + errorText(e));
    }
}

QCoro::Task<void> GroupChatRoom::buildService(Json api) {
    const auto hold = running();
    // The record's configuration carries no keys, so they are added from the store just before the
    // service is built.
    auto keyed = stores().apiConfigs().withApiKeys(std::move(api));
    const Json withKeys = co_await std::move(keyed);
    // The page may have closed during the wait. A service set now would undo the release made by
    // close().
    if (m_closed) co_return;
    setService(m_serviceBuilder ? m_serviceBuilder(withKeys)
                                : std::shared_ptr<AIService>(AIServiceFactory::createChatService(withKeys)));
}

// Replacing the member drops only the room's share. A request that copied the old pointer keeps
// that service until it ends.
void GroupChatRoom::setService(std::shared_ptr<AIService> service) { m_chatService = leased(std::move(service)); }

QCoro::Task<void> GroupChatRoom::loadMessages() {
    const auto hold = running();
    const auto loaded = m_windowLoaded;
    try {
        if (!m_chatId.isEmpty()) {
            auto loading = m_manager->waitForFirstLoad();
            co_await std::move(loading);
            emit stateChanged();
        }
        auto reading = stores().chats().getChatRecord(m_chatId, false);
        const Json stored = co_await std::move(reading);
        if (m_closed) co_return;
        // The stored record decides about streaming here and replaces the value the constructor
        // took from the record it was given.
        m_enableStreaming = streamingOf(stored);
        emit stateChanged();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - loading the chat failed: ") + errorText(e));
        notify(ChatSessionHost::Notice::error, pickText("加载聊天记录失败: ", "Loading the chat failed: ") + errorText(e));
    }
    // Also completed after a failed load, since send() and loadMore() wait for it and would
    // otherwise stay suspended.
    loaded->complete(true);
}

QCoro::Task<bool> GroupChatRoom::loadMore() {
    const auto hold = running();
    const auto manager = m_manager;
    bool failed = false;
    try {
        // Paging back before the first window is read would prepend to a window about to go.
        if (const auto loaded = m_windowLoaded; !loaded->isCompleted()) {
            auto waiting = loaded->future();
            co_await std::move(waiting);
        }
        auto loading = manager->loadMoreMessages();
        const Json page = co_await std::move(loading);
        // The manager answers an empty page for a failed read while it still knows older ones.
        failed = page.empty() && manager->hasMore();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - loading older messages failed: ") + errorText(e));
        failed = true;
    }
    if (failed) notify(ChatSessionHost::Notice::error, pickText("加载历史消息失败", "Loading the earlier messages failed"));
    co_return !failed;
}

// ---- state ----

void GroupChatRoom::setRequesting(bool on) {
    m_isRequesting = on;
    emit stateChanged();
}

void GroupChatRoom::setLoading(bool on) {
    m_isLoading = on;
    emit stateChanged();
}

QString GroupChatRoom::userName() const {
    const Json* mask = jsonMember(m_record, "mask");
    // A mask counts only when it is a non-empty object with a name; otherwise the user gets the
    // default name of the current language.
    if (mask && mask->is_object() && !mask->empty() && jsonMember(*mask, "name")) return jsonText(*mask, "name");
    return chinese() ? QStringLiteral("我") : QStringLiteral("ME");
}

// Gathers the builder's inputs at the moment of the call, so each role gets the window, the limits
// and the time as they are when its turn comes. If the custom prompts cannot be read, the context
// is built without them.
Json GroupChatRoom::contextFor(const Json& role, const QString& user) const {
    GroupContextBuilder::Inputs in;
    in.role = role;
    in.roles = m_roles;
    in.record = m_record;
    in.messages = m_manager->messages();
    in.historyCount = m_historyCount;
    in.maxTokens = m_maxTokens;
    try {
        in.customPrompts = stores().prompts().getCustomPrompts();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - reading the custom prompts failed: ") + errorText(e));
    }
    in.userName = user;
    in.now = now();
    in.chinese = chinese();
    return GroupContextBuilder::build(in);
}

// ---- turns ----

QCoro::Task<void> GroupChatRoom::send(QString typed) {
    const QString text = typed.trimmed();
    // Blank text, a turn or reply already running and a closed room all end the call before
    // inputTaken is emitted, so the typed text is not taken.
    if (text.isEmpty() || m_isLoading || m_isRequesting || m_closed) co_return;
    const auto hold = running();
    Json message = {{"role", "user"}, {"content", toStd(text)}, {"timestamp", toStd(RecordClock::toIso(now()))}};
    // The mask's name and avatar are copied into the message, so it keeps them when another mask
    // is chosen later.
    if (const Json* mask = jsonMember(m_record, "mask"); mask && mask->is_object() && !mask->empty()) {
        message["user_mask"] = mask->value("name", Json());
        message["user_avatar"] = mask->value("avatar", Json());
    }
    emit inputTaken();
    // Set before the first wait, so that a second send on the same thread is refused while this
    // one is suspended.
    setLoading(true);
    emit scrollToEndRequested(true);
    try {
        // The first window must be in place before a message is added to it.
        if (const auto loaded = m_windowLoaded; !loaded->isCompleted()) {
            auto loading = loaded->future();
            co_await std::move(loading);
        }
        auto adding = m_manager->addMessage(message);
        const QString userId = QString::number(co_await std::move(adding));
        auto writing = updateMetadata();
        co_await std::move(writing);
        auto answering = answer(text);
        co_await std::move(answering);
        // A closed page keeps the user's message: the person left, nothing failed.
        if (!m_closed) {
            try {
                auto last = stores().chats().getLastChatMessage(m_chatId);
                const std::optional<Json> newest = co_await std::move(last);
                // Failed roles delete their placeholders, so a user message that is still the
                // newest one means nobody answered. If the user's message is 41 and the
                // placeholders 42 and 43 were removed, 41 is newest and the text goes back to the
                // input. If 43 was answered, the message stays.
                if (newest && jsonText(*newest, "id") == userId && !m_closed) {
                    emit textReturned(text);
                    auto removing = m_manager->deleteMessage(userId);
                    co_await std::move(removing);
                    notify(ChatSessionHost::Notice::warning,
                           pickText("所有角色回复均失败，请检查设置或者网络后再试",
                                    "No role answered: check the settings or the network"));
                }
            } catch (const std::exception& e) {
                logLine(QStringLiteral("GroupChatRoom - checking the replies failed: ") + errorText(e));
            }
        }
        stores().preferences().deleteDraftMessage(m_chatId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - sending failed: ") + errorText(e));
        notify(ChatSessionHost::Notice::error, pickText("发送消息失败: ", "Sending the message failed: ") + errorText(e));
    }
    setLoading(false);
}

// Replies are made strictly one at a time, so the context of a later role is built after the
// earlier ones have finished. Mentioned roles answer in the order findMentionedRoles() gives: for
// roles A, B, C and names C, A, first C and then A reply, and B stays silent.
QCoro::Task<void> GroupChatRoom::answer(QString text) {
    const QStringList names = GroupTurnText::findMentionedRoles(text, m_roles);
    // Copied into the coroutine so that the loops stay valid across the waits, whatever happens to
    // the member.
    const Json roles = m_roles;
    if (!names.isEmpty()) {
        for (const QString& name : names) {
            for (const Json& role : roles) {
                if (jsonText(role, "name") != name) continue;
                auto replying = roleReply(role);
                co_await std::move(replying);
                // Of several roles with the same name only the first answers a mention.
                break;
            }
        }
    } else {
        for (const Json& role : roles) {
            auto replying = roleReply(role);
            co_await std::move(replying);
        }
    }
}

// Answers true once the reply text is stored. Errors do not leave this method, so one failing role
// does not keep the next from answering.
QCoro::Task<bool> GroupChatRoom::roleReply(Json role) {
    // Roles that did not start before the page closed stay silent.
    if (m_closed) co_return false;
    const auto hold = running();
    const QString name = jsonText(role, "name", QStringLiteral("AI"));
    setRequesting(true);
    QString placeholderId;
    bool stored = false;
    std::optional<QString> failure;
    try {
        Json placeholder = {{"role", "assistant"},
                            {"content", ""},
                            {"timestamp", toStd(RecordClock::toIso(now()))},
                            {"sender", toStd(name)}};
        if (const Json* avatar = jsonMember(role, "avatar")) placeholder["sender_avatar"] = *avatar;
        // The placeholder is stored before the model is asked, because streamed text needs an id
        // to be written to.
        auto adding = m_manager->addMessage(placeholder);
        placeholderId = QString::number(co_await std::move(adding));
        // Marks the placeholder as in use, so cleanupEmptyMessages() spares it while the reply is
        // still on its way.
        m_replyId = placeholderId;
        emit scrollToEndRequested(false);

        m_lastContext = contextFor(role, userName());
        emit lastContextChanged();

        const Json* api = jsonMember(m_record, "api");
        if (!api || !api->is_object()) throw std::runtime_error("The chat has no API configuration");
        AIChatRequest request;
        request.model = jsonText(*api, "chatModel", QStringLiteral("gpt-4o-mini"));
        for (const Json& e : m_lastContext) {
            AIMessage m;
            const QString r = jsonText(e, "role");
            // Any role other than system and user is sent as assistant, which includes the replies
            // of the other characters.
            m.role = r == QLatin1String("system") ? AIMessageRole::system
                     : r == QLatin1String("user") ? AIMessageRole::user
                                                   : AIMessageRole::assistant;
            m.content = ThinkTagFilter::filter(jsonText(e, "content"));
            request.messages.push_back(std::move(m));
        }
        if (m_enableTemperature) request.temperature = m_temperature;

        // The service may be missing because an earlier build failed, so each reply tries again
        // with the record's configuration.
        if (!m_chatService) {
            auto building = buildService(*api);
            co_await std::move(building);
        }
        // This copy is the request's own lease and keeps the service usable even if the room
        // replaces or releases its own. It is null when the room closed during the build, and the
        // throw below then leads to the removal of the placeholder.
        std::shared_ptr<AIService> service = m_chatService;
        if (!service) throw std::runtime_error("No chat service");

        QString reply;
        if (m_enableStreaming) {
            auto streaming = streamReply(service, std::move(request), placeholderId);
            reply = co_await std::move(streaming);
        } else {
            auto asking = service->createChatCompletion(std::move(request));
            const AIChatResponse response = co_await std::move(asking);
            // An empty answer would leave a reply waiting for ever.
            if (response.content.isEmpty())
                throw std::runtime_error(
                    pickText("没有收到任何回复内容", "No content received").toStdString());
            reply = response.content;
        }
        auto writing = m_manager->updateMessageContentById(placeholderId, GroupTurnText::filterRolePrefix(reply));
        co_await std::move(writing);
        // Set directly after the write, so that a later failure can no longer cause the stored
        // reply to be deleted.
        stored = true;
        emit scrollToEndRequested(true);
        try {
            auto metadata = updateMetadata();
            co_await std::move(metadata);
        } catch (const std::exception& e) {
            // The reply is stored; only the chat list's preview lags until the next write.
            logLine(QStringLiteral("GroupChatRoom - updating the chat after a reply failed: ") + errorText(e));
            notify(ChatSessionHost::Notice::warning, errorText(e));
        }
    } catch (...) {
        // A coroutine cannot wait inside a catch handler, so the error is kept as text and the
        // clean-up follows outside.
        failure = errorText(std::current_exception());
    }
    if (failure) {
        logLine(QStringLiteral("GroupChatRoom - ") + name + QStringLiteral(" did not answer: ") + *failure);
        // Without this an empty bubble would remain, and send() would take it for an answer
        // because it would be the newest message.
        if (!placeholderId.isEmpty() && !stored) {
            try {
                auto removing = m_manager->deleteMessage(placeholderId);
                co_await std::move(removing);
            } catch (const std::exception& e) {
                logLine(QStringLiteral("GroupChatRoom - removing an empty reply failed: ") + errorText(e));
            }
        }
        if (!m_closed)
            notify(ChatSessionHost::Notice::error,
                   pickText("获取 ", "Get ") + name + pickText(" 的响应失败: ", " response failed: ") + *failure);
    }
    m_replyId.clear();
    setRequesting(false);
    emit scrollToEndRequested(true);
    co_return stored;
}

QCoro::Task<QString> GroupChatRoom::streamReply(std::shared_ptr<AIService> service, AIChatRequest request,
                                                QString placeholderId) {
    // Collects the reply piece by piece and writes the growing text into the placeholder on the
    // way. It returns the whole text as received; roleReply() does the final write with the role
    // prefix removed.
    auto stream = std::make_shared<AIStream>(service->createChatCompletionStream(std::move(request)));
    // Published so that close() can cancel the stream while this coroutine waits for the next
    // event.
    m_stream = stream;
    const auto manager = m_manager;
    // The callback holds the manager and the id, not the room, so it does not depend on the room's
    // lifetime.
    auto reply = std::make_shared<StreamedReply>([manager, placeholderId](QString text) {
        return manager->updatePartialContent(placeholderId, GroupTurnText::filterRolePrefix(text));
    });
    std::optional<QString> fatal;
    for (;;) {
        auto next = stream->next();
        std::optional<AIStreamEvent> event = co_await next;
        if (!event) break;
        if (event->isError()) {
            // A piece the service could not read is skipped; a fatal error ends the reply.
            if (!event->fatal) {
                logLine(QStringLiteral("GroupChatRoom - skipped a stream event: ") + event->error);
                continue;
            }
            fatal = event->error;
            break;
        }
        // After closing, further pieces are not added, but the loop goes on until the stream
        // reports its end or a fatal error.
        if (m_closed || event->chunk.content.isEmpty()) continue;
        if (reply->append(event->chunk.content)) {
            // Pieces wait for the write of the text before them, so every due length is stored.
            reply->writeNow();
            auto settling = reply->settled();
            co_await std::move(settling);
        }
    }
    // Cleared only if the member still refers to this stream, so that a newer one stays
    // cancellable.
    if (m_stream == stream) m_stream.reset();
    // Finishing is awaited before either throw below, because roleReply() deletes the placeholder
    // when an exception arrives.
    auto finishing = reply->finish();
    co_await std::move(finishing);
    // Stopped by the page closing: what arrived is kept.
    if (fatal && !(m_closed && !reply->text().isEmpty())) throw std::runtime_error(fatal->toStdString());
    if (reply->text().isEmpty())
        throw std::runtime_error(pickText("流式响应没有返回任何内容", "The streamed answer brought no content").toStdString());
    co_return reply->text();
}

QCoro::Task<void> GroupChatRoom::regenerate() {
    if (m_isLoading || m_closed || m_manager->messages().empty()) co_return;
    const auto hold = running();
    ChatSessionHost::Question question{pickText("确认重新生成", "Confirm regenerate"),
                                       pickText("确定要重新生成AI回复吗？", "Are you sure you want to regenerate the AI response?"),
                                       {{pickText("取消", "Cancel"), false}, {pickText("确定", "Confirm"), false}}};
    auto asking = host().confirm(std::move(question));
    const bool confirmed = co_await std::move(asking);
    // Tested again because the question may stay open for a long time, during which a turn can
    // start or the page can close.
    if (!confirmed || m_isLoading || m_closed) co_return;
    setLoading(true);
    try {
        auto reading = m_manager->getLastUserMessagesToEnd();
        const Json tail = co_await std::move(reading);
        // The tail begins with the last user message and runs to the end, so fewer than two
        // entries means there is no reply to replace.
        if (tail.size() < 2) {
            notify(ChatSessionHost::Notice::warning, pickText("未找到AI消息或用户消息，无法重新生成回复",
                                                              "There is no reply to regenerate"));
        } else {
            // Starts at 1 to keep the user's message. For a tail of 41, 42 and 43 the last two are
            // deleted, and the text of 41 is answered again without being stored a second time.
            for (size_t i = 1; i < tail.size(); ++i) {
                auto removing = m_manager->deleteMessage(jsonText(tail[i], "id"));
                co_await std::move(removing);
            }
            // Written before the new answers, so the chat's last_message does not keep the text of
            // a deleted reply if they all fail.
            auto writing = updateMetadata();
            co_await std::move(writing);
            auto answering = answer(jsonText(tail[0], "content"));
            co_await std::move(answering);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - regenerating failed: ") + errorText(e));
        notify(ChatSessionHost::Notice::error, pickText("重新生成回复失败: ", "Regenerating the reply failed: ") + errorText(e));
    }
    setLoading(false);
}

// ---- messages ----

QCoro::Task<void> GroupChatRoom::editMessage(Json message, QString text) {
    const QString trimmed = text.trimmed();
    const QString id = jsonText(message, "id");
    // Blank text is ignored, so an edit cannot turn a message into an empty one.
    if (trimmed.isEmpty() || id.isEmpty()) co_return;
    const auto hold = running();
    try {
        auto writing = m_manager->updateMessageContentById(id, trimmed);
        co_await std::move(writing);
        auto metadata = updateMetadata();
        co_await std::move(metadata);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - editing a message failed: ") + errorText(e));
        notify(ChatSessionHost::Notice::error, errorText(e));
    }
}

QCoro::Task<bool> GroupChatRoom::deleteMessage(Json message) {
    const QString id = jsonText(message, "id");
    if (id.isEmpty()) co_return false;
    const auto hold = running();
    try {
        auto removing = m_manager->deleteMessage(id);
        co_await std::move(removing);
        // The deleted message may have been the one shown as last_message, so the record is
        // written again.
        auto metadata = updateMetadata();
        co_await std::move(metadata);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - deleting a message failed: ") + errorText(e));
        notify(ChatSessionHost::Notice::error, errorText(e));
        co_return false;
    }
}

QCoro::Task<void> GroupChatRoom::updateMetadata() {
    const auto hold = running();
    Json copy = m_record;
    copy.erase("messages");
    // The member is authoritative for streaming and overwrites the record's key on each write.
    copy["enable_streaming"] = m_enableStreaming;
    const Json& window = m_manager->messages();
    // The preview is the newest message without its thinking part. An empty window leaves
    // last_message as it was.
    if (!window.empty()) copy["last_message"] = toStd(ThinkTagFilter::filter(jsonText(window.back(), "content")));
    // What the room changed since it last read or wrote the record: another writer's keys stay.
    auto saving = m_services.chatList->updateChatRecordFrom(m_storedRecord, copy);
    std::optional<Json> stored = co_await std::move(saving);
    // The record as stored replaces the room's own, including what others wrote, and becomes the
    // next baseline. Without an answer the room's copy takes that place.
    m_record = stored ? std::move(*stored) : std::move(copy);
    m_storedRecord = m_record;
    emit recordChanged();
}

// ---- settings ----

void GroupChatRoom::chooseMask(std::optional<Json> mask) {
    if (mask && mask->is_object())
        m_record["mask"] = *mask;
    else
        m_record.erase("mask");
    emit recordChanged();
}

void GroupChatRoom::chooseApi(const Json& config) {
    if (!config.is_object()) return;
    // The record never carries a key: the service is built from the listed configuration.
    m_record["api"] = ApiConfigStore::withoutApiKeys(config);
    try {
        // If the build throws, setService() is not reached and the previous service stays in use,
        // although the record already names the new configuration.
        setService(m_serviceBuilder ? m_serviceBuilder(config)
                                    : std::shared_ptr<AIService>(AIServiceFactory::createChatService(config)));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - building the chat service failed: ") + errorText(e));
    }
    emit recordChanged();
}

QCoro::Task<void> GroupChatRoom::saveSettings(Settings settings) {
    const auto hold = running();
    m_record["background_blur"] = settings.blur;
    m_record["background_opacity"] = settings.opacity;
    m_record["enable_streaming"] = settings.streaming;
    m_record["chat_display_ratio"] = 100.0;
    m_record["system_prompt"] = toStd(settings.systemPrompt.trimmed());
    m_backgroundBlur = settings.blur;
    m_backgroundOpacity = settings.opacity;
    // Must be set before updateMetadata(), which takes enable_streaming from this member and not
    // from the record.
    m_enableStreaming = settings.streaming;
    emit stateChanged();
    // A failed write goes to the caller as an exception, while a failed service build below is
    // only logged, since the settings are stored by then.
    auto writing = updateMetadata();
    co_await std::move(writing);
    try {
        const Json* api = jsonMember(m_record, "api");
        auto building = buildService(api && api->is_object() ? *api : Json::object());
        co_await std::move(building);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatRoom - building the chat service failed: ") + errorText(e));
    }
}

void GroupChatRoom::saveHistorySettings(int historyCount, int maxTokens) {
    // Stored first, so if that throws the room keeps its old limits. The new ones apply from the
    // next context that is built.
    stores().preferences().saveGroupChatSettings(historyCount, maxTokens);
    m_historyCount = historyCount;
    m_maxTokens = maxTokens;
    emit stateChanged();
}

// Clears the messages before the record is written. Failures of either step reach the caller.
QCoro::Task<void> GroupChatRoom::resetMessages() {
    const auto hold = running();
    auto clearing = m_manager->clearMessages();
    co_await std::move(clearing);
    auto writing = updateMetadata();
    co_await std::move(writing);
}

// ---- close ----

void GroupChatRoom::close() {
    if (m_closed) return;
    // Set before the steps below, so coroutines resumed by the cancel already see a closed room. A
    // second call returns at the guard above.
    m_closed = true;
    m_host = nullptr;
    if (m_stream) m_stream->cancel();
    // Nobody waits for this. The coroutine holds the room itself, so the deletions can finish
    // after the page has let go of it.
    fireAndForget(cleanupEmptyMessages());
    // A whole reply still on its way is stored when it comes (the request holds its own lease on
    // the service, which goes when that request ends).
    m_chatService.reset();
}

QCoro::Task<void> GroupChatRoom::cleanupEmptyMessages() {
    const auto hold = running();
    const auto manager = m_manager;
    QStringList ids;
    // The ids are collected first, because deleting while walking the manager's list would change
    // it under the loop. The reply under way is left out, since roleReply() fills or removes it.
    for (const Json& m : manager->messages())
        if (isEmptyReply(m) && jsonText(m, "id") != m_replyId) ids << jsonText(m, "id");
    for (const QString& id : ids) {
        try {
            auto removing = manager->deleteMessage(id);
            co_await std::move(removing);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("GroupChatRoom - removing an empty reply failed: ") + errorText(e));
            // The first failure ends the clean-up, and the remaining empty replies stay stored.
            co_return;
        }
    }
}

}  // namespace vorel
