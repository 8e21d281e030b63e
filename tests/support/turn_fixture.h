#pragma once

#include "ai/ai_service.h"
#include "ai/ai_stream.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/ui/session_dialogs.h"
#include "core/toast_utils.h"
#include "core/ui/toast_messenger.h"
#include "prompt/thinking_log.h"
#include "storage/chat_meta_manager.h"
#include "storage/chat_row_store.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_index.h"
#include "storage/message_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/test_env.h"
#include "worldinfo/memory_service.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace vorel::test {

// A model service that answers from a script: each request takes the next reply. A streamed
// reply is a list of pieces (and optionally an error) pushed one per event-loop turn, so a test
// can abort between them; a whole reply is a text or an error.
class ScriptedAIService : public AIService {
public:
    struct Reply {
        QStringList pieces;  // streamed pieces, or the whole text joined
        QString error;       // non-empty: the request fails with it (after the pieces)
        bool hold = false;   // streamed: stop before the end until release()
        QString skippedError;  // streamed: a non-fatal error event before the pieces
    };
    std::deque<Reply> replies;
    QList<AIChatRequest> requests;  // what was asked, in order
    bool disposed = false;
    int wholeReplyDelayMs = 0;     // a whole reply arrives this much later (a slow server)
    int wholeRepliesAnswered = 0;  // whole replies handed back (or failed), late ones included
    // Streams that went to their end, stopped where they are held or found themselves cancelled.
    [[nodiscard]] int streamsEnded() const { return *m_streamsEnded; }

    void queue(QStringList pieces, QString error = {}) { replies.push_back({std::move(pieces), std::move(error)}); }

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        requests.push_back(request);
        Reply r = take();
        if (wholeReplyDelayMs > 0) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(wholeReplyDelayMs));
            co_await std::move(pause);
        }
        ++wholeRepliesAnswered;
        if (!r.error.isEmpty()) throw std::runtime_error(r.error.toStdString());
        AIChatResponse response;
        response.content = r.pieces.join(QString());
        co_return response;
    }
    AIStream createChatCompletionStream(AIChatRequest request) override {
        requests.push_back(request);
        auto [stream, channel] = AIStream::create();
        Reply r = take();
        m_pending = std::make_shared<Pending>(Pending{channel, r, 0, m_streamsEnded});
        pump(m_pending);
        return std::move(stream);
    }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList{}; }
    void dispose() override { disposed = true; }

    // Lets a held stream go on to its end.
    void release() {
        if (!m_pending) return;
        m_pending->reply.hold = false;
        pump(m_pending);
    }
    // Whether the last stream was cancelled by its reader.
    [[nodiscard]] bool lastStreamCancelled() const { return m_pending && m_pending->channel->isCancelled(); }

private:
    struct Pending {
        std::shared_ptr<AIStreamChannel> channel;
        Reply reply;
        int next = 0;
        std::shared_ptr<int> ended;
    };
    Reply take() {
        if (replies.empty()) return Reply{{}, QStringLiteral("no scripted reply")};
        Reply r = replies.front();
        replies.pop_front();
        return r;
    }
    static void pump(std::shared_ptr<Pending> p) {
        QTimer::singleShot(0, [p] {
            if (!p->channel->isOpen()) {
                ++*p->ended;
                return;
            }
            if (!p->reply.skippedError.isEmpty()) {
                p->channel->pushError(std::exchange(p->reply.skippedError, QString()), false);
                pump(p);
                return;
            }
            if (p->next < p->reply.pieces.size()) {
                p->channel->pushPiece(p->reply.pieces[p->next++]);
                pump(p);
                return;
            }
            if (p->reply.hold) {
                ++*p->ended;
                return;
            }
            if (!p->reply.error.isEmpty()) p->channel->pushError(p->reply.error, true);
            p->channel->close();
            ++*p->ended;
        });
    }
    std::shared_ptr<Pending> m_pending;
    std::shared_ptr<int> m_streamsEnded = std::make_shared<int>(0);
};

// The application database's chat rows, with every message write the turn makes recorded in the
// order the writes reached the store.
class RecordingRowStore : public DbChatRowStore {
public:
    struct Write {
        QString messageId;
        QString content;
    };
    using DbChatRowStore::DbChatRowStore;

    QList<Write> contentWrites;  // updateChatMessage calls that changed "content"
    QStringList deletes;         // ids of soft-deleted messages
    int pagedRows = 0;           // messages handed out by page reads

    QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) override {
        Json page = co_await DbChatRowStore::getChatMessagesPaginated(std::move(chatId), limit, sinceId);
        pagedRows += int(page.size());
        co_return page;
    }
    QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes) override {
        if (changes.is_object() && changes.contains("content"))
            contentWrites.push_back({messageId, jsonText(changes, "content")});
        return DbChatRowStore::updateChatMessage(std::move(chatId), std::move(messageId), std::move(changes));
    }
    QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId) override {
        deletes << messageId;
        return DbChatRowStore::deleteChatMessage(std::move(chatId), std::move(messageId));
    }

    // Every message row of `chatId`, deleted ones included: {id, role, content, is_deleted}.
    Json allRows(const QString& chatId) {
        return QCoro::waitFor(database().query(
            QStringLiteral("SELECT id, role, content, is_deleted FROM messages WHERE chat_id = ? ORDER BY id"),
            {toStd(chatId)}));
    }
};

// The full-text index of a chat with a persistent memory: records which contents reached it.
class RecordingIndex : public MessageIndex {
public:
    QList<QPair<QString, QString>> updates;  // (message id, content)
    QStringList added;

    QCoro::Task<void> addMessageToIndex(QString, QString messageId, QString, QString, QString) override {
        added << messageId;
        co_return;
    }
    QCoro::Task<void> updateMessageInIndex(QString, QString messageId, QString content) override {
        updates.append({messageId, content});
        co_return;
    }
    QCoro::Task<void> deleteMessageFromIndex(QString, QString) override { co_return; }
    QCoro::Task<void> clearChatIndex(QString) override { co_return; }
    QCoro::Task<void> deleteChatIndexSince(QString, QString) override { co_return; }
    QCoro::Task<Json> searchMessages(QString, QString, int) override { co_return Json::array(); }
    QCoro::Task<qint64> getChatIndexCount(QString) override { co_return 0; }
    QCoro::Task<void> rebuildChatIndexWithProgress(QString, Json, Progress) override { co_return; }
};

// The person's side of a session, as a page would be: notices go to the toasts, questions get the
// scripted answers (cancelled when none is scripted), and the session's requests to the screen act
// on a stand-in input box that records what happened to it.
class RecordingHost : public ChatSessionHost {
public:
    QString input;  // the input box's text
    int scrolls = 0;
    int stateChanges = 0;
    bool focused = true;
    QList<Question> questions;
    QList<TextQuestion> textQuestions;
    std::function<int(const Question&)> answerChoice;
    std::function<std::optional<TextAnswer>(const TextQuestion&)> answerText;
    // The screen's speech player and LivePage opener; none: the session only logs.
    std::function<QCoro::Task<void>(QString text, Json api, Json role, QString filter)> speak;
    std::function<void(const QString& replyContent)> openLive;

    void notify(Notice kind, const QString& text, const QString& actionLabel) override {
        SessionDialogs::notify(kind, text, actionLabel);
    }
    QCoro::Task<int> choose(Question question) override {
        questions << question;
        co_return answerChoice ? answerChoice(question) : -1;
    }
    QCoro::Task<std::optional<TextAnswer>> askText(TextQuestion question) override {
        textQuestions << question;
        co_return answerText ? answerText(question) : std::nullopt;
    }
    bool speaksReplies() const override { return bool(speak); }
    QCoro::Task<void> speakReply(QString text, Json api, Json role, QString filter) override {
        auto speaking = speak(std::move(text), std::move(api), std::move(role), std::move(filter));
        co_await std::move(speaking);
    }
    bool opensLivePages() const override { return bool(openLive); }
    void openLivePage(const QString& replyContent) override { openLive(replyContent); }

    // Shows `session`: answers its questions and follows its requests to the screen.
    void show(ChatSession& session) {
        m_context = std::make_unique<QObject>();
        session.setHost(this);
        QObject* c = m_context.get();
        QObject::connect(&session, &ChatSession::inputTaken, c, [this] { input.clear(); });
        QObject::connect(&session, &ChatSession::textReturned, c, [this](const QString& text) {
            input = input.isEmpty() ? text : text + QStringLiteral("\n---\n") + input;
        });
        QObject::connect(&session, &ChatSession::scrollToEndRequested, c, [this] { ++scrolls; });
        QObject::connect(&session, &ChatSession::focusInputRequested, c, [this](bool focus) { focused = focus; });
        for (auto signal : {&ChatSession::requestStateChanged, &ChatSession::suggestionsChanged,
                            &ChatSession::stateChanged, &ChatSession::recordChanged, &ChatSession::pickedImagesChanged})
            QObject::connect(&session, signal, c, [this] { ++stateChanges; });
    }
    // The page closes: nothing of the session reaches this screen any more.
    void close(ChatSession& session) {
        if (&session.host() == this) session.setHost(nullptr);
        m_context.reset();
    }

private:
    std::unique_ptr<QObject> m_context;
};

// One open chat over the real record store and database in a temporary world: a stored chat
// record and its session (message manager, state and turn engine) with a scripted model service,
// shown on a recording host.
class TurnTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        rows = std::make_shared<RecordingRowStore>(env->documentsPath() + "/vorel_test.db");
        env->useChatRows(rows);
        ThinkingLog::clear();
        toastHost = std::make_unique<QWidget>();
        ToastUtils::setPresenter(new ToastMessenger(toastHost.get()));
        ToastUtils::clearSnackBars();
        service = std::make_shared<ScriptedAIService>();
        // A chat that is not stored yet, until a test opens one. (Calls from SetUp reach this
        // class's prepareSession only; sessions opened later reach the test's.)
        useSession(std::make_shared<ChatSession>(Json{{"id", "chat1"}}, env->chat()));
    }
    void TearDown() override {
        closeSession();
        EXPECT_TRUE(waitForDetachedWork());  // detached writes of this test land
        toastHost.reset();
        AppTest::TearDown();
    }

    // Stores a chat record with `extra` keys and opens its session. With `scripted` the session's
    // chat and summary services are the scripted one; without, the request builds them from the
    // record as it would without a page.
    void openChat(Json extra = Json::object(), const QString& id = QStringLiteral("chat1"), bool scripted = true) {
        Json record = {{"id", toStd(id)},
                       {"title", "Test chat"},
                       {"created_at", "2024-05-01T10:00:00.000"},
                       {"updated_at", "2024-05-01T10:00:00.000"},
                       {"api", {{"id", "api1"}, {"name", "Test API"}, {"apiKey", "sk-test"}, {"chatModel", "m1"}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
        closeSession();
        QSignalSpy announced(&env->stores().chats(), &ChatStore::chatChanged);
        QCoro::waitFor(env->stores().chats().saveChatMetaData(record));
        // The store announces the save on a later turn of the event loop. The session opens once
        // it did, as a page opens a chat the list shows; otherwise the notice of this set-up would
        // reach the session in the middle of the test.
        if (announced.isEmpty()) EXPECT_TRUE(announced.wait(30000));
        useSession(std::make_shared<ChatSession>(record, env->chat()));
        if (!scripted) {
            state().chatService = nullptr;
            state().summaryService = nullptr;
        }
        QCoro::waitFor(state().messageManager->refreshMessages());
    }
    // Stored messages of the open chat, oldest first.
    Json storedMessages() { return QCoro::waitFor(state().messageManager->getAllMessages()); }
    // Sends what the input holds, as the input box does.
    QCoro::Task<void> sendInput() { return session->send(host.input); }

    ChatSessionState& state() { return session->state(); }
    TestEnv& world() { return *env; }

    // Runs for every session the fixture opens (seams a test installs on the engine go here).
    virtual void prepareSession() {}

    // The session goes (the page and everything that held it): a running request stops.
    void closeSession() {
        if (!session) return;
        host.close(*session);
        session.reset();
        engine = nullptr;
    }

    RecordingHost host;
    std::shared_ptr<ScriptedAIService> service;
    std::shared_ptr<ChatSession> session;
    ChatTurnEngine* engine = nullptr;
    std::unique_ptr<QWidget> toastHost;
    std::shared_ptr<RecordingRowStore> rows;  // the shared row store, recording message writes

private:
    void useSession(std::shared_ptr<ChatSession> next) {
        session = std::move(next);
        engine = &session->engine();
        state().chatService = service;
        state().summaryService = service;
        host.show(*session);
        prepareSession();
    }
};

}  // namespace vorel::test
