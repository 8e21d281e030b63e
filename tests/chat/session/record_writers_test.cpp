// A chat's record has several writers (the session's settings, the event progress, a settings
// page, the chat list's pin). Each changes only the keys it owns, inside the chat store's one
// write turn per chat, so writers racing on one chat keep each other's changes.
#include "chat/session/chat_session.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/fake_chat_row_store.h"
#include "support/test_env.h"
#include "worldinfo/event_data_store.h"

#include <QCoro/QCoroTimer>
#include <chrono>

using namespace vorel;

namespace {

// In-memory rows whose reads take a while, as a busy database does: a writer that read the record
// and wrote it back later would undo whatever another writer stored in between.
class SlowRows final : public test::FakeChatRowStore {
public:
    QCoro::Task<Json> getChatRecord(QString chatId) override {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await std::move(pause);
        auto reading = FakeChatRowStore::getChatRecord(chatId);
        co_return co_await std::move(reading);
    }
};

const char* const kStoredRecord = R"({
  "id": "c1", "title": "Harbor", "created_at": "2024-05-01T10:00:00.000", "updated_at": "2024-05-01T10:00:00.000",
  "conversation_max_tokens": 10000,
  "eventData": {"enabled": true, "eventBookId": "b1", "eventBooks": {"b1": {"events": {}}}}
})";

Json activeProgress() {
    return Json::parse(R"({"e1": {"is_unlocked": true, "is_active": true}})");
}

class RecordWritersTest : public test::AppTest {
protected:
    void useRows(bool slow) {
        if (slow) env->useChatRows(std::make_shared<SlowRows>());
        QCoro::waitFor(env->stores().chats().saveChatMetaData(Json::parse(kStoredRecord)));
    }
    Json stored() { return QCoro::waitFor(env->stores().chats().getChatRecord(QStringLiteral("c1"), false)); }
    // The event progress as the turn stores it: only the book's events change.
    QCoro::Task<Json> storeProgress() {
        return EventDataStore::update(env->stores().chats(), QStringLiteral("c1"), [](Json& data) {
            data["eventBooks"]["b1"]["events"] = activeProgress();
        });
    }
};

}  // namespace

TEST_F(RecordWritersTest, AnEventProgressWriteAndASessionSettingsSaveRacingOnOneChatKeepBoth) {
    struct Case {
        const char* name;
        bool slowRows;
        bool progressFirst;
    };
    const Case cases[] = {
        {"database, progress asked first", false, true},
        {"database, settings asked first", false, false},
        {"slow rows, progress asked first", true, true},
        {"slow rows, settings asked first", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env = std::make_unique<test::TestEnv>();
        useRows(c.slowRows);
        // The session holds the record as it was opened, before the progress moved.
        auto session = std::make_shared<ChatSession>(Json::parse(kStoredRecord), env->chat());

        // Both writes are under way before either is awaited.
        std::optional<QCoro::Task<Json>> progress;
        std::optional<QCoro::Task<QString>> settings;
        if (c.progressFirst) progress.emplace(storeProgress());
        settings.emplace(session->storeRecordChanges(Json{{"conversation_max_tokens", 5000}}));
        if (!c.progressFirst) progress.emplace(storeProgress());
        QCoro::waitFor(std::move(*progress));
        EXPECT_EQ(QCoro::waitFor(std::move(*settings)), QString());

        const Json record = stored();
        EXPECT_EQ(record.value("conversation_max_tokens", Json()), 5000) << "the session's change is kept";
        EXPECT_EQ(record["eventData"]["eventBooks"]["b1"]["events"], activeProgress())
            << "the event progress is kept";
        EXPECT_EQ(record["title"], "Harbor") << "keys neither writer owns stay";
        // The session's own record takes the progress over too (from its save, or from the store's
        // notice of the later write).
        EXPECT_TRUE(test::waitUntil([&] { return session->record()["eventData"] == record["eventData"]; }, 20000));
        EXPECT_EQ(session->record().value("conversation_max_tokens", Json()), 5000);
        // The next case's world replaces this one once the session and its work are gone.
        const std::weak_ptr<ChatSession> gone = session;
        session->dispose();
        session.reset();
        EXPECT_TRUE(test::waitUntil([&] { return gone.expired(); }, 20000));
    }
}

TEST_F(RecordWritersTest, AWriterThatEditedACopyStoresOnlyWhatItChanged) {
    useRows(false);
    ChatMetaManager& list = env->chatList();
    // A settings page opens the record; the event progress moves and the list pins the chat
    // while the page is open; then the page saves its copy with a new title and one key removed.
    const Json opened = stored();
    QCoro::waitFor(storeProgress());
    QCoro::waitFor(list.updateChatRecord(QStringLiteral("c1"), Json{{"is_pinned", true}}));
    Json edited = opened;
    edited["title"] = "Harbor at night";
    edited.erase("conversation_max_tokens");
    QCoro::waitFor(list.updateChatRecordFrom(opened, edited));

    const Json record = stored();
    EXPECT_EQ(record["title"], "Harbor at night");
    EXPECT_FALSE(record.contains("conversation_max_tokens")) << "a key the page removed goes";
    EXPECT_EQ(record["eventData"]["eventBooks"]["b1"]["events"], activeProgress());
    EXPECT_EQ(record.value("is_pinned", Json()), true);
}

TEST_F(RecordWritersTest, WhatAWriterChangedAgainstItsCopy) {
    const Json base = Json::parse(R"({"id":"c1","a":1,"b":{"x":1},"c":"keep","messages":[1]})");
    const Json edited = Json::parse(R"({"id":"c2","a":1,"b":{"x":2},"d":true,"messages":[]})");
    const ChatStore::RecordChanges diff = ChatStore::changesBetween(base, edited);
    EXPECT_EQ(diff.changes.dump(), R"({"b":{"x":2},"d":true})") << "the id and the messages never count";
    EXPECT_EQ(diff.removedKeys, QStringList{"c"});
    EXPECT_TRUE(ChatStore::changesBetween(base, base).empty());
}

// The open session follows what other writers store and keeps what only it holds: a key it added,
// one it added inside an object another writer changed, and the API key it was handed (the stored
// copy never holds keys). A key another writer removed goes from the session too.
TEST_F(RecordWritersTest, TheSessionFollowsOtherWritersAndKeepsWhatOnlyItHolds) {
    useRows(false);
    Json opened = Json::parse(kStoredRecord);
    opened["api"] = {{"id", "api1"}, {"apiKey", "sk-held"}, {"chatModel", "m1"}};
    QCoro::waitFor(env->stores().chats().saveChatMetaData(opened));
    auto session = std::make_shared<ChatSession>(opened, env->chat());
    Json& held = session->state().chatRecord;
    held["draft"] = "only in the session";
    held["api"]["summaryModel"] = "small";

    QCoro::waitFor(storeProgress());
    QCoro::waitFor(env->stores().chats().updateChatRecordKeys(
        QStringLiteral("c1"), Json{{"title", "Harbor at night"}, {"api", {{"id", "api1"}, {"chatModel", "m2"}}}},
        {QStringLiteral("conversation_max_tokens")}));

    ASSERT_TRUE(test::waitUntil([&] { return session->record()["title"] == "Harbor at night"; }, 20000));
    const Json& record = session->record();
    EXPECT_EQ(record["eventData"]["eventBooks"]["b1"]["events"], activeProgress());
    EXPECT_EQ(record["api"]["chatModel"], "m2") << "what another writer stored is taken";
    EXPECT_FALSE(record.contains("conversation_max_tokens")) << "a key another writer removed goes";
    EXPECT_EQ(record["draft"], "only in the session");
    EXPECT_EQ(record["api"]["summaryModel"], "small");
    EXPECT_EQ(record["api"]["apiKey"], "sk-held");

    // The session's own save keeps them as well.
    EXPECT_EQ(QCoro::waitFor(session->storeRecordChanges(Json{{"conversation_max_tokens", 5000}})), QString());
    EXPECT_EQ(session->record()["draft"], "only in the session");
    EXPECT_EQ(session->record()["api"]["summaryModel"], "small");
    EXPECT_EQ(session->record()["api"]["chatModel"], "m2");
    const std::weak_ptr<ChatSession> gone = session;
    session->dispose();
    session.reset();
    EXPECT_TRUE(test::waitUntil([&] { return gone.expired(); }, 20000));
}
