#pragma once

#include "ai/ai_service.h"
#include "ai/ai_stream.h"
#include "chat/turn/chat_page_host.h"
#include "chat/turn/chat_page_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "core/toast_utils.h"
#include "core/ui/toast_messenger.h"
#include "prompt/thinking_log.h"
#include "storage/chat_meta_manager.h"
#include "storage/chat_row_store.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_index.h"
#include "storage/message_manager.h"
#include "storage/storage_service.h"
#include "support/test_env.h"
#include "worldinfo/memory_service.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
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
    };
    std::deque<Reply> replies;
    QList<AIChatRequest> requests;  // what was asked, in order
    bool disposed = false;
    int wholeReplyDelayMs = 0;  // a whole reply arrives this much later (a slow server)

    void queue(QStringList pieces, QString error = {}) { replies.push_back({std::move(pieces), std::move(error)}); }

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        requests.push_back(request);
        Reply r = take();
        if (wholeReplyDelayMs > 0) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(wholeReplyDelayMs));
            co_await std::move(pause);
        }
        if (!r.error.isEmpty()) throw std::runtime_error(r.error.toStdString());
        AIChatResponse response;
        response.content = r.pieces.join(QString());
        co_return response;
    }
    AIStream createChatCompletionStream(AIChatRequest request) override {
        requests.push_back(request);
        auto [stream, channel] = AIStream::create();
        Reply r = take();
        m_pending = std::make_shared<Pending>(Pending{channel, r, 0});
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
    };
    Reply take() {
        if (replies.empty()) return Reply{{}, QStringLiteral("no scripted reply")};
        Reply r = replies.front();
        replies.pop_front();
        return r;
    }
    static void pump(std::shared_ptr<Pending> p) {
        QTimer::singleShot(0, [p] {
            if (!p->channel->isOpen()) return;
            if (p->next < p->reply.pieces.size()) {
                p->channel->pushPiece(p->reply.pieces[p->next++]);
                pump(p);
                return;
            }
            if (p->reply.hold) return;
            if (!p->reply.error.isEmpty()) p->channel->pushError(p->reply.error, true);
            p->channel->close();
        });
    }
    std::shared_ptr<Pending> m_pending;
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

// A chat screen that records what the engine does to it.
class RecordingHost : public ChatPageHost {
public:
    bool mounted = true;
    QString input;
    int scrolls = 0;
    int greetingChecks = 0;
    int stateChanges = 0;
    bool focused = true;
    std::function<void()> onFocusInput;  // runs when the engine focuses the input (may throw)

    bool isMounted() const override { return mounted; }
    void stateChanged() override { ++stateChanges; }
    QString inputText() const override { return input; }
    void setInputText(const QString& text) override { input = text; }
    void focusInput() override {
        focused = true;
        if (onFocusInput) onFocusInput();
    }
    void unfocusInput() override { focused = false; }
    void scrollToBottom() override { ++scrolls; }
    void checkEmptyConversationAndGreetings() override { ++greetingChecks; }
};

// One open chat over the real record store and database in a temporary world: a stored chat
// record, its message manager, the page state with a scripted model service, and the engine.
class TurnTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        rows = std::make_shared<RecordingRowStore>(env->documentsPath() + "/vorel_test.db");
        ChatRowStore::setShared(rows);
        MessageManager::releaseAll();
        MessageManager::setGlobalPageSize(100);
        ChatMetaManager::resetInstance();
        ThinkingLog::clear();
        toastHost = std::make_unique<QWidget>();
        ToastUtils::setPresenter(new ToastMessenger(toastHost.get()));
        ToastUtils::clearSnackBars();

        state.storageService = std::make_shared<StorageService>();
        state.memoryService = std::make_shared<MemoryService>();
        state.chatMetaManager = &ChatMetaManager::instance();
        service = std::make_shared<ScriptedAIService>();
        state.chatService = service;
        state.summaryService = service;
        engine = std::make_unique<ChatTurnEngine>(state, host);
    }
    void TearDown() override {
        engine.reset();
        waitUntil([] { return false; }, 30);  // let detached writes of this test land
        MessageManager::releaseAll();
        ChatMetaManager::resetInstance();
        toastHost.reset();
        ChatRowStore::setShared(std::make_shared<DbChatRowStore>());
        AppTest::TearDown();
    }

    // Stores a chat record with `extra` keys and opens it in the state.
    void openChat(Json extra = Json::object(), const QString& id = QStringLiteral("chat1")) {
        Json record = {{"id", toStd(id)},
                       {"title", "Test chat"},
                       {"created_at", "2024-05-01T10:00:00.000"},
                       {"updated_at", "2024-05-01T10:00:00.000"},
                       {"api", {{"id", "api1"}, {"name", "Test API"}, {"apiKey", "sk-test"}, {"chatModel", "m1"}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
        QCoro::waitFor(state.storageService->saveChatMetaData(record));
        state.chatRecord = record;
        state.messageManager = MessageManager::instance(id);
        state.messageManager->onMessagesChanged = [this](const Json& m) { state.messages = m; };
        QCoro::waitFor(state.messageManager->refreshMessages());
    }
    // Stored messages of the open chat, oldest first.
    Json storedMessages() { return QCoro::waitFor(state.messageManager->getAllMessages()); }

    TestEnv& world() { return *env; }

    ChatPageState state;
    RecordingHost host;
    std::shared_ptr<ScriptedAIService> service;
    std::unique_ptr<ChatTurnEngine> engine;
    std::unique_ptr<QWidget> toastHost;
    std::shared_ptr<RecordingRowStore> rows;  // the shared row store, recording message writes
};

}  // namespace vorel::test
