/*
 * Runs ChatCloudSync against a loopback HTTP server that plays the cloud, and checks the Result,
 * the requests that arrived and the rows marked as synced. The fixture first puts the server
 * address, cloud key and encryption parameters into the test environment, then creates the chat
 * record and the sync object. During an upload, `answer` records chat ids and batch sizes, so a
 * full upload also makes the chat known to later incremental ones. For downloads the data goes the
 * other way: `putInCloud` seals messages into `cloudItems`, and `answer` serves them.
 */
#include "chat/chat_cloud_sync.h"

#include "core/json.h"
#include "plugins/json_preference_store.h"
#include "settings/cloud_sync_service.h"
#include "shell/app_context.h"
#include "storage/chat_meta_manager.h"
#include "storage/db/db_service.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>

using namespace vorel;
using Server = test::LoopbackHttpServer;
using Result = ChatCloudSync::Result;

namespace {

// The chat record, the messages and the row count share this id, so `syncedRows` sees what
// `addMessages` stored.
const char* const kChat = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";

// Builds the same 32 bytes on each run: 1, 6, 11 and so on up to 31 * 5 + 1 = 156. That stays
// below 256, so no byte wraps round and no two are equal. The length agrees with `keyLength` in
// `kParams`.
QByteArray testKey() {
    QByteArray key;
    for (int i = 0; i < 32; ++i) key.append(char(i * 5 + 1));
    return key;
}

const char* const kParams =
    R"({"alg":"AES-256-GCM","kdf":"PBKDF2-HMAC-SHA256","salt":"AAECAwQFBgcICQoLDA0ODw==","iterations":200000,)"
    R"("keyLength":32,"nonceSize":12,"createdAt":"2024-05-01T10:00:00.000","keyId":"0123456789abcdef",)"
    R"("keyCheck":"x","saltDerivedFrom":"random"})";

// A cloud that stores what it is sent: it knows the chats whose metadata arrived, acknowledges
// message batches (or fewer than sent, when told), and answers downloads from `cloudItems`.
class ChatCloudSyncTest : public test::AppTest {
protected:
    // The order follows the dependencies: address and keys first, then the handler, then the chat
    // record that the messages belong to, and the sync object last. Tests may still change the
    // stores afterwards, as the one that removes the cloud key does.
    void SetUp() override {
        AppTest::SetUp();
        env->preferences().setString(CloudSyncService::kBaseUrlKey, server.url());
        auto& secure = env->secureStore().values;
        secure[CloudSyncService::kCloudKeyItem] = QStringLiteral("ck-Secret-Token-99");
        secure[CloudSyncService::kE2eeParamsItem] = QString::fromLatin1(kParams);
        secure[CloudSyncService::kE2eeKeyItem] = QString::fromLatin1(testKey().toBase64());
        server.setHandler([this](const Server::Request& r) { return answer(r); });
        QCoro::waitFor(env->chat().chatList->addChatRecord(Json{{"id", kChat}, {"title", "Sync me"}}));
        sync = std::make_unique<ChatCloudSync>(env->stores().chats(), env->stores().preferences());
    }

    // Routes by path, and the order of the checks matters. The exact "/api/messages/sync" has to
    // come before the "/api/messages/" prefix, which also matches it; otherwise an upload would be
    // answered with the download list and its batch would not be recorded.
    Server::Response answer(const Server::Request& r) {
        const Json body = parseJson(r.body).value_or(Json::object());
        if (r.path() == QLatin1String("/api/chats/sync")) {
            // Remembering the id here is what makes a later check request answer that the chat
            // exists.
            knownChats << jsonText(body, "id");
            return Server::Response::json(R"({"success":true})");
        }
        if (r.path().startsWith(QLatin1String("/api/chats/check/"))) {
            // The id is the last path segment: "/api/chats/check/abc" gives "abc".
            const bool known = knownChats.contains(r.path().section(u'/', -1));
            return Server::Response::json(known ? R"({"exists":true})" : R"({"exists":false})");
        }
        if (r.path() == QLatin1String("/api/messages/sync")) {
            // A body that does not parse was replaced by an empty object above, so it counts as a
            // batch of zero messages.
            const int sent = int(body.value("messages", Json::array()).size());
            batches << sent;
            // With `shortBy` at 1, a batch of 10 is acknowledged as 9. There is no lower bound, so
            // a batch smaller than `shortBy` would get a negative count.
            const int acknowledged = shortBy > 0 ? sent - shortBy : sent;
            return Server::Response::json(QByteArray("{\"syncedCount\":") + QByteArray::number(acknowledged) + "}");
        }
        // The `since` value in the query is not looked at: a download gets the whole of
        // `cloudItems`, including messages older than the requested time.
        if (r.path().startsWith(QLatin1String("/api/messages/")))
            return Server::Response::json(toStd(dumpCompact(Json{{"messages", cloudItems}})).c_str());
        return Server::Response::json("{}", 404);
    }

    // Appends `count` messages numbered from `from`; even numbers are the user's, odd ones the
    // assistant's. The number is also the minute of the timestamp, padded to two digits (message 7
    // is at 10:07:00), so time order equals number order. Numbers above 59 would no longer give a
    // valid time.
    void addMessages(int count, int from = 0) {
        AppStores& storage = env->stores();
        for (int i = from; i < from + count; ++i)
            QCoro::waitFor(storage.chats().appendChatMessage(
                kChat,
                Json{{"role", i % 2 ? "assistant" : "user"},
                     {"content", toStd(QStringLiteral("message %1").arg(i))},
                     {"timestamp", toStd(QStringLiteral("2024-05-01T10:%1:00").arg(i, 2, 10, QLatin1Char('0')))}}));
    }

    // Counts in the database itself, so a test can compare what was really marked with what the
    // Result text claims.
    int syncedRows() {
        const Json rows = QCoro::waitFor(
            env->stores().database().query(QStringLiteral("SELECT COUNT(*) AS n FROM messages WHERE chat_id = ? AND "
                                                          "is_synced = 1"),
                                           {Json(kChat)}));
        return rows[0]["n"].get<int>();
    }

    QList<int> messageBatches() const { return batches; }

    // What the cloud answers downloads with: the messages sealed as a client would have sent them.
    void putInCloud(const Json& messages) {
        // A second service over the same preferences does the sealing, separate from the one under
        // test. Calling `putInCloud` again replaces the earlier list and does not add to it.
        CloudSyncService sealer(&env->stores().preferences());
        QCoro::waitFor(sealer.init());
        cloudItems = Json::array();
        for (const Json& m : messages) {
            const Json sealed = sealer.encryptData(jsonText(m, "content"));
            // Just the text is sealed: `content` gives way to `content_cipher`, `nonce` and `alg`,
            // while id, role, timestamp and the deleted flag travel as they are.
            Json item = m;
            item.erase("content");
            item["content_cipher"] = sealed["cipher"];
            item["nonce"] = sealed["nonce"];
            item["alg"] = sealed["alg"];
            cloudItems.push_back(item);
        }
    }

    // Declared before `sync`, so it is destroyed after it: members go in reverse order, and the
    // sync object does not outlive the server it talks to.
    Server server;
    std::unique_ptr<ChatCloudSync> sync;
    QSet<QString> knownChats;
    QList<int> batches;
    // How many messages of each batch the server leaves unacknowledged; 0 means full
    // acknowledgement.
    int shortBy = 0;
    Json cloudItems = Json::array();
};

TEST_F(ChatCloudSyncTest, FullUploadSendsTheChatThenBatchesOfTenAndCountsWhatTheServerStored) {
    addMessages(25);
    QList<std::pair<int, int>> progress;
    // The callback writes to a local list by reference, which is fine because `waitFor` does not
    // return before the upload has finished.
    const Result r = QCoro::waitFor(sync->fullUpload(Json{{"id", kChat}, {"title", "Sync me"}}, [&](int s, int t) {
        progress.append({s, t});
    }));
    EXPECT_EQ(r.level, Result::Level::Info);
    EXPECT_EQ(r.text, QStringLiteral("Full sync complete! Synced 25 messages"));
    EXPECT_TRUE(r.stamp);
    // One request for the chat and three for the batches. The assertion stops the test before the
    // indexed reads below if fewer arrived.
    ASSERT_GE(server.requests().size(), 4);
    EXPECT_EQ(server.requests()[0].path(), QStringLiteral("/api/chats/sync"));
    EXPECT_EQ(messageBatches(), (QList<int>{10, 10, 5}));
    // Progress is reported once before the first batch and then after each batch with the running
    // total, hence four entries for three batches.
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{0, 25}, {10, 25}, {20, 25}, {25, 25}}));
    EXPECT_EQ(syncedRows(), 25);

    // The contents travel sealed with the chat's key: the server never sees the text.
    const Json sent = parseJson(server.requests()[1].body).value_or(Json());
    // Request 0 carried the chat, so request 1 is the first batch and its first message is number
    // 0.
    const Json first = sent["messages"][0];
    EXPECT_FALSE(server.requests()[1].body.contains("message 0"));
    CloudSyncService opener(&env->stores().preferences());
    QCoro::waitFor(opener.init());
    // Absence of the plain text alone would also hold for garbage. Opening the cipher with a
    // separate service shows that the stored key recovers the exact text.
    EXPECT_EQ(opener.decryptData(jsonText(first, "content_cipher"), jsonText(first, "nonce"), jsonText(first, "alg")),
              QStringLiteral("message 0"));
}

TEST_F(ChatCloudSyncTest, UploadsMarkRowsOnlyWhenTheWholeBatchWasAcknowledged) {
    addMessages(10);
    shortBy = 1;  // the server stores 9 of 10
    Result r = QCoro::waitFor(sync->fullUpload(Json{{"id", kChat}}));
    // One batch of ten went out and nine were acknowledged, so none of the ten is counted or
    // marked, although the full upload still ends with its completion text.
    EXPECT_EQ(r.text, QStringLiteral("Full sync complete! Synced 0 messages"));
    EXPECT_EQ(syncedRows(), 0) << "a batch the server did not store in full goes up again";

    // The full upload above already made the chat known, so this call passes the existence check
    // and fails on the short batch. Unlike the full upload, it reports that as an error.
    r = QCoro::waitFor(sync->incrementalUpload(kChat));
    EXPECT_EQ(r.level, Result::Level::Error);
    EXPECT_EQ(r.text, QStringLiteral("Incremental sync failed"));
    EXPECT_EQ(syncedRows(), 0);
}

TEST_F(ChatCloudSyncTest, IncrementalUploadSendsTheOldestTenUnsyncedRowsPerPress) {
    addMessages(14);
    // No full upload has run here, so the chat is made known by hand; otherwise the first press
    // would be refused at the existence check.
    knownChats << QString::fromLatin1(kChat);
    Result r = QCoro::waitFor(sync->incrementalUpload(kChat));
    EXPECT_EQ(r.text, QStringLiteral("Incremental sync complete! Synced 10 messages"));
    r = QCoro::waitFor(sync->incrementalUpload(kChat));
    EXPECT_EQ(r.text, QStringLiteral("Incremental sync complete! Synced 4 messages"));
    EXPECT_EQ(messageBatches(), (QList<int>{10, 4}));
    EXPECT_EQ(syncedRows(), 14);
    // After 10 and 4 rows nothing is left unsynced. This run has no work to do, so it must not set
    // the sync stamp.
    r = QCoro::waitFor(sync->incrementalUpload(kChat));
    EXPECT_EQ(r.text, QStringLiteral("No messages to sync"));
    EXPECT_FALSE(r.stamp);
}

TEST_F(ChatCloudSyncTest, AChatTheCloudDoesNotKnowIsRefusedBeforeAnythingIsSent) {
    addMessages(3);
    const Result r = QCoro::waitFor(sync->incrementalUpload(kChat));
    EXPECT_EQ(r.level, Result::Level::Error);
    EXPECT_EQ(r.text, QStringLiteral("This chat is not in the cloud yet: run a full sync first"));
    // The single request is the existence check itself; no message batch follows it.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests()[0].path().startsWith(QStringLiteral("/api/chats/check/")));
}

TEST_F(ChatCloudSyncTest, WithoutTheCloudKeyNothingIsSent) {
    // The sync object already exists at this point, so the test also requires that a missing key
    // is noticed when a sync runs, not just at construction.
    env->secureStore().values.remove(CloudSyncService::kCloudKeyItem);
    addMessages(2);
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two lambdas would have different types and could not share one initializer list.
    for (auto run : {+[](ChatCloudSync& s) {
                         return QCoro::waitFor(s.fullUpload(Json{{"id", kChat}}));
                     },
                     +[](ChatCloudSync& s) { return QCoro::waitFor(s.incrementalDownload(kChat)); }}) {
        const Result r = run(*sync);
        EXPECT_EQ(r.level, Result::Level::Error);
        EXPECT_EQ(r.text, QStringLiteral("Cloud sync not configured, please configure the key first"));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChatCloudSyncTest, TheLogShowsTheChatEnvelopeAndThreeMessageCiphersWithoutAnySecret) {
    addMessages(5);
    QCoro::waitFor(sync->fullUpload(Json{{"id", kChat}, {"title", "Sync me"}}));
    const QString log = sync->logText().value_or(QString());
    const Json view = parseJson(log).value_or(Json());
    ASSERT_TRUE(view.is_array());
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(jsonText(view[0], "type"), QStringLiteral("chat_sync"));
    EXPECT_FALSE(jsonText(view[0], "data_cipher").isEmpty());
    EXPECT_EQ(jsonText(view[1], "type"), QStringLiteral("messages_sync"));
    const Json shown = view[1]["messages"];
    // Five messages were sent; the log shows three of them plus one ellipsis entry, which makes
    // four.
    ASSERT_EQ(shown.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shown[size_t(i)].size(), 1u) << "only the cipher of a message is shown";
    EXPECT_EQ(shown[3], Json({{"ellipsis", "..."}}));
    // Each entry sits two spaces deep in the array and its keys four, and `type` comes first in
    // the entry.
    EXPECT_TRUE(log.contains(QStringLiteral("\n  {\n    \"type\""))) << "two-space JSON";
    EXPECT_FALSE(log.contains(QStringLiteral("ck-Secret")));
    EXPECT_FALSE(log.contains(QStringLiteral("Bearer")));

    sync->clearLog();
    EXPECT_FALSE(sync->logText().has_value());
}

TEST_F(ChatCloudSyncTest, DownloadsMergeByUuidAndStartWhereTheNewestRowStands) {
    // With no rows stored there is no newest timestamp, so the request starts from a fixed early
    // date. Its colons are percent-encoded in the query but plain in the log.
    const Result empty = QCoro::waitFor(sync->incrementalDownload(kChat));
    EXPECT_EQ(empty.text, QStringLiteral("No new updates"));
    EXPECT_TRUE(server.lastRequest().query().contains(QStringLiteral("since=2020-01-01T00%3A00%3A00Z")));
    const Json summary = parseJson(sync->logText().value_or(QString())).value_or(Json());
    EXPECT_EQ(jsonText(summary, "action"), QStringLiteral("incremental_download"));
    EXPECT_EQ(jsonText(summary["query"], "since"), QStringLiteral("2020-01-01T00:00:00Z"));

    Json cloud = Json::array({Json{{"id", "u-1"},
                                   {"role", "user"},
                                   {"content", "from the cloud"},
                                   {"timestamp", "2024-06-01T09:00:00"},
                                   {"is_deleted", 0}},
                              Json{{"id", "u-2"},
                                   {"role", "assistant"},
                                   {"content", "answer"},
                                   {"timestamp", "2024-06-01T09:01:00"},
                                   {"is_deleted", 0}}});
    putInCloud(cloud);
    Result r = QCoro::waitFor(sync->fullDownload(kChat));
    EXPECT_EQ(r.text, QStringLiteral("Full download complete! Merged 2 messages"));
    EXPECT_TRUE(r.stamp);
    // The timestamp of u-1 stays at 09:00, before the 09:01 that the next request asks from. The
    // edit still arrives because the test server ignores `since`.
    cloud[0]["content"] = "edited in the cloud";
    putInCloud(cloud);
    r = QCoro::waitFor(sync->incrementalDownload(kChat));
    EXPECT_TRUE(server.lastRequest().query().contains(QStringLiteral("since=2024-06-01T09%3A01%3A00")));
    const Json rows = QCoro::waitFor(env->stores().chats().getAllChatMessages(kChat));
    ASSERT_EQ(rows.size(), 2u) << "a known uuid updates its row";
    EXPECT_EQ(jsonText(rows[0], "content"), QStringLiteral("edited in the cloud"));
    // Downloaded rows count as synced, including the one that was updated, so an incremental
    // upload has no reason to send them back.
    EXPECT_EQ(syncedRows(), 2);
}

}  // namespace
