/*
 * Runs the chat tab's widgets over chat and message rows kept in memory, so a test can seed rows,
 * drive the interface and look at what was stored. The helpers write to the same row store the
 * environment is given, and the sync state sits in the message's JSON as is_synced. An upload
 * reads a batch of unsynced rows, then marks those that still equal what it sent. Detached work
 * ends before the widgets go, and the widgets go before the base tear-down.
 */
#pragma once

#include "chat/ui/chat_list_page.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/toast_messenger.h"
#include "plugins/json_preference_store.h"
#include "settings/cloud_sync_service.h"
#include "settings/cloud_upload_target.h"
#include "shell/app_context.h"
#include "shell/home/home_tabs.h"
#include "shell/home/my_home_page.h"
#include "storage/chat_meta_manager.h"
#include "storage/chat_services.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/preference_value_store.h"
#include "support/dialog_answers.h"
#include "support/fake_chat_row_store.h"
#include "support/loopback_http_server.h"
#include "support/storage_test_support.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace vorel::test {

// The in-memory rows plus the sync flag the upload reads and marks, with the database's rules:
// changing a row's content or deleting it makes it unsynced again.
class SyncingRowStore : public FakeChatRowStore {
public:
    // The row stays in the list with its deleted flag set, so getUnsyncedMessages can hand the
    // deletion to the next upload. An id that matches no row changes nothing.
    QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId) override {
        for (auto& r : messages)
            if (r.chatId == chatId && QString::number(r.id) == messageId) {
                r.deleted = true;
                r.message["is_synced"] = 0;
            }
        co_return;
    }
    // Hands out at most ten rows, deleted ones included; a row without the flag counts as
    // unsynced. With 12 unsynced rows the first call gives 10 and, once those are marked, the next
    // gives 2.
    QCoro::Task<Json> getUnsyncedMessages(QString chatId) override {
        std::vector<const Row*> rows;
        for (const auto& r : messages)
            if (r.chatId == chatId && r.message.value("is_synced", Json(0)) != Json(1)) rows.push_back(&r);
        // Timestamps compare as text, which follows time only when they share one zero-padded
        // format: "T9:00" would land after "T10:00". Equal stamps keep their stored order.
        std::stable_sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) {
            return jsonText(a->message, "timestamp") < jsonText(b->message, "timestamp");
        });
        Json out = Json::array();
        for (const Row* r : rows) {
            if (out.size() == 10) break;
            out.push_back(syncForm(*r));
        }
        co_return out;
    }
    // A row is marked only if its content and deleted state still equal what was sent, so one
    // changed during the upload stays unsynced. Sent with is_deleted 0 and deleted meanwhile, it
    // compares 1 with 0 and is missing from the returned ids.
    QCoro::Task<QStringList> markSentMessagesAsSynced(QString chatId, Json sent) override {
        QStringList marked;
        for (const Json& s : sent)
            for (auto& r : messages)
                if (r.chatId == chatId && QString::number(r.id) == jsonText(s, "id") &&
                    jsonText(r.message, "content") == jsonText(s, "content") &&
                    int(r.deleted) == s["is_deleted"].get<int>()) {
                    r.message["is_synced"] = 1;
                    marked << QString::number(r.id);
                }
        co_return marked;
    }
    // The id becomes text and the deleted state 0 or 1, the forms markSentMessagesAsSynced
    // compares with.
    static Json syncForm(const Row& r) {
        Json m = Json::object();
        m["id"] = toStd(QString::number(r.id));
        m["role"] = r.message.value("role", Json(""));
        m["content"] = r.message.value("content", Json(""));
        m["timestamp"] = r.message.value("timestamp", Json(""));
        m["is_deleted"] = r.deleted ? 1 : 0;
        return m;
    }
    // An unknown id also gives false.
    bool synced(qint64 id) const {
        for (const auto& r : messages)
            if (r.id == id) return r.message.value("is_synced", Json(0)) == Json(1);
        return false;
    }
};

// A fresh world for the chat tab: in-memory rows shared by every record store, a navigator and a
// toast host, and none of the process-wide caches left over from another test.
class ChatTabTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        rows = std::make_shared<SyncingRowStore>();
        env->useChatRows(rows);
        root = std::make_unique<QWidget>();
        root->resize(420, 800);
        auto* column = new QVBoxLayout(root.get());
        column->setContentsMargins(0, 0, 0, 0);
        nav = new AppNavigator(root.get());
        column->addWidget(nav);
        ToastUtils::setPresenter(new ToastMessenger(root.get()));
        ToastUtils::clearSnackBars();
        root->show();
    }
    void TearDown() override {
        // Detached work of this test finishes before its world goes.
        EXPECT_TRUE(waitForDetachedWork());
        // Deletes the navigator while the base fixture's environment still exists. The wait above
        // is checked with EXPECT, so this runs even when it fails.
        root.reset();
        AppTest::TearDown();
    }

    // Everything started so far has ended, and the announcements it made (a store's notice, the
    // chat list's answer to it, a model's rows) have arrived.
    static bool settled() {
        const bool done = waitForDetachedWork();
        endEventLoopTurn(3);
        return done;
    }

    // A chat summary row as the record store keeps it.
    void addChat(const QString& id, const QString& title, const QString& updatedAt, bool pinned = false,
                 std::optional<QString> lastMessage = std::nullopt) {
        Json c = Json::object();
        c["id"] = toStd(id);
        c["title"] = toStd(title);
        c["updated_at"] = toStd(updatedAt);
        c["is_pinned"] = pinned;
        if (lastMessage) c["last_message"] = toStd(*lastMessage);
        // Goes straight into the rows, past the stores, so this helper sends no notice; the same
        // id replaces the earlier row.
        rows->chats[id] = c;
    }
    qint64 addMessage(const QString& chatId, const QString& role, const QString& content, const QString& timestamp,
                      bool synced = false) {
        Json m = {{"role", toStd(role)}, {"content", toStd(content)}, {"timestamp", toStd(timestamp)}};
        // Left out otherwise, which getUnsyncedMessages reads as unsynced.
        if (synced) m["is_synced"] = 1;
        return QCoro::waitFor(rows->appendChatMessage(chatId, m));
    }

    template <typename D>
    static void whenDialog(std::function<void(D*)> act) {
        // The qualified name reaches the namespace's helper; without it the member would call
        // itself.
        test::whenDialog<D>(std::move(act));
    }
    static void answerChoices(QList<int> answers) { test::answerChoices(std::move(answers)); }
    static void answerChoice(int index) { answerChoices({index}); }
    static std::optional<QString> toast() { return ToastUtils::rememberedText(); }

    // A complete cloud configuration pointing at `baseUrl`.
    void configureCloud(const QString& baseUrl) {
        QByteArray key;
        // Gives the bytes 3, 10, 17 and so on up to 220: the same 32 in each run, as many as
        // keyLength below states.
        for (int i = 0; i < 32; ++i) key.append(char(i * 7 + 3));
        env->preferences().setString(CloudSyncService::kBaseUrlKey, baseUrl);
        auto& secure = env->secureStore().values;
        secure[CloudSyncService::kCloudKeyItem] = QStringLiteral("ck-test");
        secure[CloudSyncService::kE2eeParamsItem] = QStringLiteral(
            R"({"alg":"AES-256-GCM","kdf":"PBKDF2-HMAC-SHA256","salt":"AAECAwQFBgcICQoLDA0ODw==","iterations":200000,)"
            R"("keyLength":32,"nonceSize":12,"createdAt":"2024-05-01T10:00:00.000","keyId":"0123456789abcdef"})");
        secure[CloudSyncService::kE2eeKeyItem] = QString::fromLatin1(key.toBase64());
    }

    std::shared_ptr<SyncingRowStore> rows;
    std::unique_ptr<QWidget> root;
    // Owned by root's widget tree, so it is valid only until TearDown resets root.
    AppNavigator* nav = nullptr;
};

}  // namespace vorel::test
