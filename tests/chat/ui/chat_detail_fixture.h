#pragma once

#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_page_registry.h"
#include "shell/app_context.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/toast_messenger.h"
#include "prompt/thinking_log.h"
#include "storage/chat_meta_manager.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_manager.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace vorel::test {

// The application's database rows, counting record writes and able to fail record writes and
// the read of older message pages.
class CountingRowStore final : public DbChatRowStore {
public:
    explicit CountingRowStore(DbService db) : DbChatRowStore(std::move(db)) {}

    int configUpdates = 0;
    bool failOlderPages = false;
    bool failConfigUpdates = false;

    QCoro::Task<void> updateChatConfig(Json r) override {
        ++configUpdates;
        if (failConfigUpdates) return failingWrite();
        return DbChatRowStore::updateChatConfig(std::move(r));
    }
    QCoro::Task<std::optional<Json>> editChatRecord(QString chatId, RecordEdit edit) override {
        ++configUpdates;
        if (failConfigUpdates) return failingEdit();
        return DbChatRowStore::editChatRecord(std::move(chatId), std::move(edit));
    }
    QCoro::Task<Json> getChatMessagesPaginated(QString id, int limit, std::optional<qint64> sinceId) override {
        if (failOlderPages && sinceId) return failing();
        return DbChatRowStore::getChatMessagesPaginated(id, limit, sinceId);
    }

private:
    static QCoro::Task<void> failingWrite() {
        throw std::runtime_error("database or disk is full");
        co_return;
    }
    static QCoro::Task<std::optional<Json>> failingEdit() {
        throw std::runtime_error("database or disk is full");
        co_return std::nullopt;
    }
    static QCoro::Task<Json> failing() {
        throw std::runtime_error("disk I/O error");
        co_return Json();
    }
};

// A chat page over the real record store and database in a temporary world.
class ChatPageTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        rows = std::make_shared<CountingRowStore>(env->stores().database());
        env->useChatRows(rows);
        ThinkingLog::clear();
        toastHost = std::make_unique<QWidget>();
        ToastUtils::setPresenter(new ToastMessenger(toastHost.get()));
        ToastUtils::clearSnackBars();
    }
    void TearDown() override {
        for (auto& p : pages) delete p.data();
        pages.clear();
        nav.reset();
        EXPECT_TRUE(waitForDetachedWork());  // the closing writes land
        toastHost.reset();
        AppTest::TearDown();
    }

    static Json record(const QString& id = QStringLiteral("chat1"), Json extra = Json::object()) {
        Json r = {
            {"id", toStd(id)},
            {"title", "Test chat"},
            {"created_at", "2024-05-01T10:00:00.000"},
            {"updated_at", "2024-05-01T10:00:00.000"},
            {"api", {{"id", "api1"}, {"name", "Test API"}, {"chatModel", "m1"}, {"apiBaseUrl", "http://127.0.0.1:9"}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
        return r;
    }
    void store(const Json& r) {
        AppStores& storage = env->stores();
        QCoro::waitFor(storage.chats().saveChatMetaData(r));
    }
    // `count` alternating messages "m1".."m<count>" stored in one transaction.
    void seedMessages(const QString& chatId, int count) {
        Json list = Json::array();
        for (int i = 1; i <= count; ++i)
            list.push_back(
                {{"role", i % 2 ? "user" : "assistant"},
                 {"content", "m" + std::to_string(i)},
                 {"timestamp",
                  QDateTime(QDate(2024, 5, 1), QTime(10, 0)).addSecs(i).toString(Qt::ISODateWithMs).toStdString()},
                 {"uuid", "u" + std::to_string(i)},
                 {"is_deleted", 0},
                 {"is_synced", 1}});
        QCoro::waitFor(env->stores().chats().saveChatMessages(chatId, list));
    }
    // The page alone, without what the shell wires into it (LivePages, read-aloud, the routes).
    ChatDetailPage* openPage(const Json& r, bool show = true) {
        ChatDetailPage* page = env->chatPages().open(r, nullptr, {});
        if (!pages.contains(page)) pages << page;
        if (pagesOnNavigator && nav) {
            // On the navigator as the application opens it: the page's actions open their pages there.
            if (nav->currentPage() != page) nav->push(page, QStringLiteral("/chat_detail/") + page->chatId());
        } else if (show) {
            page->resize(480, 800);
            page->show();
        }
        return page;
    }
    // The page opened and settled: services built, the first window adopted, and what opening
    // started has ended (a request its session was running before goes on).
    ChatDetailPage* openSettled(const Json& r) {
        const int running = detachedWorkRunning();
        ChatDetailPage* page = openPage(r);
        EXPECT_TRUE(waitUntil([page] {
            return page->servicesReady() && !page->isInitialLoading() && page->initialScrollDone() &&
                   page->cloudDownloadDone();
        }));
        EXPECT_TRUE(settled(running));
        return page;
    }
    // Closes the page; what closing started has ended (a request its session runs goes on).
    void closePage(ChatDetailPage* page) {
        const int running = detachedWorkRunning();
        pages.removeAll(page);
        if (nav && nav->currentPage() == page) {
            const QPointer<ChatDetailPage> alive(page);
            nav->pop();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(alive);
        } else {
            delete page;
        }
        EXPECT_TRUE(settled(running));
    }
    // Everything started has ended (but for `leftRunning` that were running before), and what it
    // announced on the way has arrived.
    static bool settled(int leftRunning = 0) {
        const bool done = waitForDetachedWork(leftRunning);
        endEventLoopTurn();
        return done;
    }
    static QString toast() { return ToastUtils::rememberedText().value_or(QString()); }

    // An OpenAI-compatible configuration of a loopback server at `baseUrl` (".../v1"), stored with
    // its key; the stored form (key filled in) is returned.
    Json storeLoopbackApi(const QString& baseUrl) {
        AppStores& storage = env->stores();
        const Json api = {{"id", "api1"},         {"name", "Local"},
                          {"apiSpec", "openai"},  {"apiBaseUrl", toStd(baseUrl)},
                          {"apiKey", "sk-local"}, {"chatModel", "local-model"}};
        EXPECT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage.apiConfigs(), Json::array({api}))));
        return QCoro::waitFor(storage.apiConfigs().getApiConfigs())[0];
    }
    // A model server that streams `pieces` with a pause after each, as an OpenAI-compatible service;
    // with `holdAfter`, the stream stops after that many pieces until the test releases the server.
    static void streamFrom(LoopbackHttpServer& server, const QStringList& pieces, int pauseMs, int holdAfter = -1) {
        server.setHandler([pieces, pauseMs, holdAfter](const LoopbackHttpServer::Request& request) {
            if (!request.path().endsWith("/chat/completions")) return LoopbackHttpServer::Response::text("", 404);
            QList<QByteArray> wire;
            for (const QString& piece : pieces) wire << sseDelta(piece);
            wire << "data: [DONE]\n\n";
            auto response = LoopbackHttpServer::Response::sse(wire);
            response.pauseMs = pauseMs;
            response.holdAfter = holdAfter;
            return response;
        });
    }
    // One event of an OpenAI-compatible stream carrying `text`.
    static QByteArray sseDelta(const QString& text) {
        Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(text)}}}}})}};
        return "data: " + dumpCompact(chunk).toUtf8() + "\n\n";
    }

    std::shared_ptr<CountingRowStore> rows;
    std::unique_ptr<QWidget> toastHost;
    std::unique_ptr<AppNavigator> nav;
    // Whether openPage pushes its pages onto `nav`.
    bool pagesOnNavigator = false;
    QList<QPointer<ChatDetailPage>> pages;
};

}  // namespace vorel::test
