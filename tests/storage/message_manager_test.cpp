/*
 * Drives a chat's message manager through its registry: paging through the loaded window,
 * mirroring into the memory index, and automatic upload of unsynced rows. Tests seed rows directly
 * in the store, then call ready(), which fetches the chat's manager and waits for its first
 * window. Upload tests add a loopback server that answers an existence check and then the sync
 * request. An upload runs on after its trigger returns, so they call settle() before reading the
 * requests or the synced flags. The last test skips the manager and checks the database's own
 * marking of sent rows.
 */
#include "storage/message_manager_registry.h"
#include "storage/stores/preference_value_store.h"
#include "support/chat_tab_fixture.h"

#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/record_clock.h"

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// Turns a count of seconds into a time after 10:00, so stamp(75) is 10:01:15.000. The zero-padded
// fields make text order equal time order; this holds while i stays below 3600, where the minutes
// would pass 59.
QString stamp(int i) {
    return QStringLiteral("2024-05-01T10:%1:%2.000")
        .arg(i / 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'));
}

// Records what the manager mirrors into the persistent memory index.
class RecordingIndex : public MessageIndex {
public:
    // One line per recorded call, in call order. Tests compare the whole list, so an unexpected
    // call fails them as well as a missing one.
    QStringList calls;
    QCoro::Task<void> addMessageToIndex(QString, QString id, QString role, QString content, QString) override {
        calls << "add " + id + " " + role + " " + content;
        co_return;
    }
    QCoro::Task<void> updateMessageInIndex(QString, QString id, QString content) override {
        calls << "update " + id + " " + content;
        co_return;
    }
    QCoro::Task<void> deleteMessageFromIndex(QString, QString id) override {
        calls << "delete " + id;
        co_return;
    }
    QCoro::Task<void> clearChatIndex(QString) override {
        calls << "clear";
        co_return;
    }
    QCoro::Task<void> deleteChatIndexSince(QString, QString id) override {
        calls << "since " + id;
        co_return;
    }
    // Searching, counting and rebuilding answer at once and leave no entry in calls.
    QCoro::Task<Json> searchMessages(QString, QString, int) override { co_return Json::array(); }
    QCoro::Task<qint64> getChatIndexCount(QString) override { co_return qint64(calls.size()); }
    QCoro::Task<void> rebuildChatIndexWithProgress(QString, Json, Progress) override { co_return; }
};

class MessageManagerTest : public test::ChatTabTest {
protected:
    void TearDown() override { ChatTabTest::TearDown(); }
    // Waits for the refresh, so the window is loaded when the manager is returned. For a chat
    // whose manager is already registered this gives the same object, reloaded.
    std::shared_ptr<MessageManager> ready(const QString& chatId) {
        auto m = env->messages().instance(chatId);
        QCoro::waitFor(m->refreshMessages());
        return m;
    }
};

}  // namespace

TEST_F(MessageManagerTest, PagesBackOnePageAtATimeAndReloadsAtTheDepthReached) {
    addChat("c", "Chat", "2024-05-01T10:00:00.000");
    // Contents are the numbers 0 to 249 in time order, so the content of the front message tells
    // where the window starts.
    for (int i = 0; i < 250; ++i) addMessage("c", i % 2 ? "assistant" : "user", QString::number(i), stamp(i));
    auto m = ready("c");
    test::endEventLoopTurn();  // the first window's notice
    // Counting begins only after the first window's notice has gone out; otherwise it would be
    // included in the totals below.
    int notified = 0;
    QObject::connect(m.get(), &MessageManager::windowReplaced, m.get(), [&] { ++notified; });
    EXPECT_EQ(m->messages().size(), 100u);
    // The newest 100 of 250 are loaded, so the window starts at 250 - 100 = 150.
    EXPECT_EQ(jsonText(m->messages().front(), "content"), "150");
    EXPECT_TRUE(m->hasMore());

    // Notices go out once per event-loop turn; each page here is read in a turn of its own.
    EXPECT_EQ(QCoro::waitFor(m->loadMoreMessages()).size(), 100u);
    test::endEventLoopTurn();
    const Json last = QCoro::waitFor(m->loadMoreMessages());
    // The window has grown to 200 of 250, so the third page is a short one that reaches message 0.
    EXPECT_EQ(last.size(), 50u);
    EXPECT_EQ(jsonText(last.front(), "content"), "0");
    EXPECT_FALSE(m->hasMore());
    test::endEventLoopTurn();
    EXPECT_EQ(notified, 2);
    // Asking again at the start of the chat returns an empty page instead of failing.
    EXPECT_TRUE(QCoro::waitFor(m->loadMoreMessages()).empty());
    test::endEventLoopTurn();
    EXPECT_EQ(notified, 2) << "nothing more: no notification";

    QCoro::waitFor(m->addMessage(Json{{"role", "user"}, {"content", "new"}, {"timestamp", toStd(stamp(251))}}));
    EXPECT_EQ(m->messages().size(), 251u) << "three pages deep: the reload asks for 300";
}

TEST_F(MessageManagerTest, OlderMessagesAreKnownExactlyAtThePageBoundary) {
    // Pages of 100: whether older messages exist, after the first window and after one page back.
    const struct {
        int stored;
        bool moreAfterOpen, moreAfterOnePage;
    } cases[] = {{0, false, false}, {100, false, false}, {101, true, false}, {200, true, false}, {201, true, true}};
    for (const auto& c : cases) {
        // Each case has a chat of its own, so neither rows nor managers carry over from the one
        // before.
        const QString id = QStringLiteral("c%1").arg(c.stored);
        addChat(id, "Chat", "2024-05-01T10:00:00.000");
        for (int i = 0; i < c.stored; ++i) addMessage(id, "user", QString::number(i), stamp(i));
        auto m = ready(id);
        EXPECT_EQ(int(m->messages().size()), std::min(c.stored, 100)) << c.stored;
        // With exactly 100 stored the first window is full and yet nothing is older, so a full
        // page alone must not be taken as a sign of more. 101 stored leaves one older message.
        EXPECT_EQ(m->hasMore(), c.moreAfterOpen) << c.stored;
        QCoro::waitFor(m->loadMoreMessages());
        EXPECT_EQ(int(m->messages().size()), std::min(c.stored, 200)) << c.stored;
        EXPECT_EQ(m->hasMore(), c.moreAfterOnePage) << c.stored;
        // The oldest message in the window after two pages: 201 stored starts at 1, while 200 or
        // fewer start at 0.
        if (c.stored > 0) EXPECT_EQ(jsonText(m->messages().front(), "content"), QString::number(std::max(0, c.stored - 200)));
    }
}

TEST_F(MessageManagerTest, PageSizePreferenceAppliesOnlyWhenPositive) {
    addChat("c", "Chat", "2024-05-01T10:00:00.000");
    for (int i = 0; i < 50; ++i) addMessage("c", "user", QString::number(i), stamp(i));
    struct Case {
        std::optional<qint64> stored;
        int expectedWindow;
    };
    // 0, negative and missing values fall back to the size of 100 set below, which shows all 50
    // messages; 30 cuts the window to the newest 30.
    const Case cases[] = {{0, 50}, {-5, 50}, {30, 30}, {std::nullopt, 50}};
    for (const auto& c : cases) {
        // 999 only labels the case without a stored value.
        SCOPED_TRACE(c.stored ? *c.stored : 999);
        // Managers are dropped and the size is put back to 100 for each case; a kept manager or
        // the 30 of an earlier case could otherwise hide what this preference does.
        env->messages().releaseAll();
        env->messages().setPageSize(100);
        if (c.stored)
            env->preferences().setInt("chat_message_page_size", *c.stored);
        else
            env->preferences().remove("chat_message_page_size");
        auto m = ready("c");
        EXPECT_EQ(int(m->messages().size()), c.expectedWindow);
    }
}

TEST_F(MessageManagerTest, RegistryHandsOutOneManagerPerChatUntilReleased) {
    auto a = env->messages().instance("c");
    EXPECT_EQ(env->messages().instance("c"), a);
    // Switched on to mark this manager: the next one must start with it off, which shows that no
    // state is handed over.
    a->setPersistentMemoryEnabled(true);
    env->messages().releaseInstance("unknown");  // nothing registered: nothing happens
    env->messages().releaseInstance("c");
    auto b = env->messages().instance("c");
    // a still holds the old manager here, so two live objects are compared and a reused address
    // cannot blur the result.
    EXPECT_NE(b, a);
    EXPECT_FALSE(b->persistentMemoryEnabled());
    EXPECT_EQ(env->messages().existing("c"), b);
    // existing() only looks up: a chat without a manager gives null and does not get one.
    EXPECT_EQ(env->messages().existing("other"), nullptr);
}

TEST_F(MessageManagerTest, MirrorsChangesIntoTheIndexOnlyWhenEnabled) {
    auto index = std::make_shared<RecordingIndex>();
    // The factory returns the same recorder each time, so the calls of both managers in this test
    // land in one list.
    env->messages().setIndexFactory([index] { return index; });
    addChat("c", "Chat", "2024-05-01T10:00:00.000");
    auto m = ready("c");
    const qint64 id = QCoro::waitFor(m->addMessage(Json{{"role", "user"}, {"content", "hi"}}));
    EXPECT_TRUE(index->calls.isEmpty()) << "mirroring is off until the page turns it on";

    m->setPersistentMemoryEnabled(true);
    // Blank text is mirrored as it stands. The expected entry therefore ends in three spaces: one
    // that the recorder puts after the role and two of content.
    const qint64 id2 = QCoro::waitFor(m->addMessage(Json{{"role", "assistant"}, {"content", "  "}}));
    // With these flags the intermediate text leaves no entry in the index; the plain call after it
    // does.
    QCoro::waitFor(m->updateMessageContentById(QString::number(id2), "partial", true, false));
    QCoro::waitFor(m->updateMessageContentById(QString::number(id2), "final"));
    QCoro::waitFor(m->deleteMessage(QString::number(id)));
    // With false the messages go but the index is not cleared, hence no "clear" in the list below.
    QCoro::waitFor(m->clearMessages(false));
    EXPECT_EQ(index->calls,
              (QStringList{"add " + QString::number(id2) + " assistant   ", "update " + QString::number(id2) + " final",
                           "delete " + QString::number(id)}));
    EXPECT_TRUE(m->messages().empty());

    index->calls.clear();
    // Releasing the chat gives a new manager with mirroring off, which the next check relies on.
    env->messages().releaseInstance("c");
    auto fresh = ready("c");
    QCoro::waitFor(fresh->clearMessagesSince("5", true));
    EXPECT_EQ(index->calls, QStringList{"since 5"}) << "trimming the index does not need mirroring";
}

TEST_F(MessageManagerTest, LastUserMessageToTheEnd) {
    addChat("c", "Chat", "2024-05-01T10:00:00.000");
    const char* roles[] = {"user", "assistant", "user", "assistant", "assistant"};
    for (int i = 0; i < 5; ++i) addMessage("c", roles[i], QString::number(i), stamp(i));
    auto m = ready("c");
    // The last user message is number 2, so the tail is 2, 3 and 4: that message itself and both
    // replies after it.
    const Json tail = QCoro::waitFor(m->getLastUserMessagesToEnd());
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(jsonText(tail.front(), "content"), "2");

    // Without any user message there is no starting point, and the result is empty rather than the
    // whole chat.
    addChat("d", "Other", "2024-05-01T10:00:00.000");
    addMessage("d", "assistant", "x", stamp(1));
    EXPECT_TRUE(QCoro::waitFor(ready("d")->getLastUserMessagesToEnd()).empty());
}

// ---- Automatic upload against a loopback cloud ----

namespace {

// Points the cloud settings at a loopback server and seeds a chat that syncs. Tests steer the
// server through existsInCloud and acknowledge.
class AutoUploadTest : public MessageManagerTest {
protected:
    void SetUp() override {
        MessageManagerTest::SetUp();
        configureCloud(server.url());
        Json chat = {
            {"id", "c"}, {"title", "Chat"}, {"updated_at", "2024-05-01T10:00:00.000"}, {"auto_sync_enabled", true}};
        rows->chats["c"] = chat;
        // The handler reads the two steering fields when a request arrives, so a test may change
        // them after SetUp.
        server.setHandler([this](const Server::Request& r) {
            if (r.path().startsWith("/api/chats/check/"))
                return Server::Response::json(existsInCloud ? R"({"exists":true})" : R"({"exists":false})");
            if (r.path() == "/api/messages/sync") {
                const Json body = parseJson(r.body).value_or(Json());
                const int sent = int(body["messages"].size());
                // By default the server confirms as many rows as it received; acknowledge can
                // replace the number, for example 2 sent and 1 confirmed.
                Server::Response resp = Server::Response::json(
                    toStd(QStringLiteral(R"({"syncedCount":%1})").arg(acknowledge ? acknowledge(sent) : sent)).c_str());
                resp.pauseMs = 0;
                return resp;
            }
            return Server::Response::json("{}", 404);
        });
    }
    // The message ids of every upload request, in order.
    QList<QStringList> uploads() const {
        QList<QStringList> out;
        for (const auto& r : server.requests()) {
            // Existence checks are left out, so an empty result means that no messages were sent,
            // not that the server was never asked.
            if (r.path() != "/api/messages/sync") continue;
            QStringList ids;
            const Json body = parseJson(r.body).value_or(Json());
            for (const Json& m : body["messages"]) ids << jsonText(m, "id");
            out << ids;
        }
        return out;
    }
    void settle(const QString& chatId = "c") {
        // A timeout fails the test but returns only from settle(), so the test body still runs on.
        ASSERT_TRUE(test::waitUntil([&] { return !env->messages().isUploading(chatId); }));
    }

    Server server;
    bool existsInCloud = true;
    std::function<int(int)> acknowledge;
};

}  // namespace

TEST_F(AutoUploadTest, AnEditSendsExactlyTheChangedRows) {
    // The last argument stores the rows as already synced. Otherwise the edit of b would send a
    // along with it.
    const qint64 a = addMessage("c", "user", "one", stamp(1), true);
    const qint64 b = addMessage("c", "assistant", "two", stamp(2), true);
    auto m = ready("c");
    QCoro::waitFor(m->updateMessageContentById(QString::number(b), "two, edited"));
    settle();
    ASSERT_EQ(uploads(), QList<QStringList>{{QString::number(b)}});
    EXPECT_TRUE(rows->synced(b));
    EXPECT_TRUE(rows->synced(a));

    // Forgets the first upload, so that uploads() shows only what the next write causes.
    server.clearRequests();
    QCoro::waitFor(m->updateMessage(QString::number(a), Json{{"content", "streaming"}}, /*skipAutoSync=*/true));
    settle();
    EXPECT_TRUE(uploads().isEmpty()) << "an intermediate write of a streamed reply is not uploaded";
    // Skipping the upload does not skip the bookkeeping: the row is unsynced and a later upload
    // can pick it up.
    EXPECT_FALSE(rows->synced(a));
}

TEST_F(AutoUploadTest, AServerThatTakesFewerRowsLeavesThemAllUnsynced) {
    const qint64 a = addMessage("c", "user", "one", stamp(1));
    const qint64 b = addMessage("c", "assistant", "two", stamp(2));
    // The answer is only a count and does not say which row was refused, so neither may be marked.
    acknowledge = [](int sent) { return sent - 1; };
    ready("c")->triggerAutoUpload();
    settle();
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(uploads().front(), (QStringList{QString::number(a), QString::number(b)}));
    EXPECT_FALSE(rows->synced(a));
    EXPECT_FALSE(rows->synced(b));
}

TEST_F(AutoUploadTest, SendsOneBatchOfTheOldestTenPerTrigger) {
    std::vector<qint64> ids;
    for (int i = 0; i < 25; ++i) ids.push_back(addMessage("c", "user", QString::number(i), stamp(i)));
    ready("c")->triggerAutoUpload();
    settle();
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(uploads().front().size(), 10);
    int synced = 0;
    for (qint64 id : ids) synced += rows->synced(id) ? 1 : 0;
    EXPECT_EQ(synced, 10);
    // Rows go up oldest first, so the border lies between index 9 and 10; the other 15 stay
    // unsynced after this trigger.
    EXPECT_TRUE(rows->synced(ids[9]));
    EXPECT_FALSE(rows->synced(ids[10]));
}

TEST_F(AutoUploadTest, NothingGoesUpWhenTheChatDoesNotSyncOrIsNotInTheCloud) {
    addMessage("c", "user", "one", stamp(1));
    struct Case {
        const char* name;
        Json flag;
        bool inCloud;
    };
    // Each case has a single reason to stop: the first three are in the cloud with an unusable
    // flag, the last has a proper flag but no cloud chat. The text "true" does not count as the
    // boolean. The row stays unsynced throughout, so there is something to send in each case.
    const Case cases[] = {{"sync off", false, true},
                          {"flag absent", nullptr, true},
                          {"flag is text", "true", true},
                          {"not in the cloud", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        if (c.flag.is_null())
            rows->chats["c"].erase("auto_sync_enabled");
        else
            rows->chats["c"]["auto_sync_enabled"] = c.flag;
        existsInCloud = c.inCloud;
        ready("c")->triggerAutoUpload();
        settle();
        EXPECT_TRUE(uploads().isEmpty());
    }
}

TEST_F(AutoUploadTest, TheEmptyReplyPlaceholderStartsNoUpload) {
    auto m = ready("c");
    // Blank means whitespace only, line breaks included, and matters just for the assistant's
    // role, as the empty user message below shows.
    QCoro::waitFor(m->addMessage(Json{{"role", "assistant"}, {"content", "  \n"}}));
    settle();
    EXPECT_TRUE(uploads().isEmpty());
    QCoro::waitFor(m->addMessage(Json{{"role", "user"}, {"content", ""}}));
    settle();
    // This counts requests, not rows, so it does not tell whether the placeholder went along.
    EXPECT_EQ(uploads().size(), 1) << "an empty user message is uploaded";
}

TEST_F(AutoUploadTest, ARowEditedWhileItsUploadIsOnTheWayStaysUnsynced) {
    const qint64 a = addMessage("c", "user", "one", stamp(1));
    const qint64 b = addMessage("c", "user", "two", stamp(2));
    auto m = ready("c");
    // Runs inside the server's handler, after the request body was read, which places the edit
    // between sending and answering.
    acknowledge = [&](int sent) {
        // The row changes after it was read for the upload and before the answer arrives.
        QCoro::waitFor(
            rows->updateChatMessage("c", QString::number(a), Json{{"content", "one, edited"}, {"is_synced", 0}}));
        // The full count is confirmed, so only the changed text can keep a from being marked.
        return sent;
    };
    m->triggerAutoUpload();
    settle();
    EXPECT_FALSE(rows->synced(a)) << "the cloud holds the old text: the row must go up again";
    EXPECT_TRUE(rows->synced(b));
}

TEST_F(AutoUploadTest, ASecondTriggerDuringAnUploadFoldsIntoOneMoreRun) {
    const qint64 a = addMessage("c", "user", "one", stamp(1));
    auto m = ready("c");
    m->triggerAutoUpload();
    // The chat counts as uploading as soon as the trigger returns; the two triggers that follow
    // therefore meet a running upload.
    EXPECT_TRUE(env->messages().isUploading("c"));
    m->triggerAutoUpload();
    m->triggerAutoUpload();
    settle();
    // Each run asks first whether the chat exists, so checks count runs. Three triggers give two
    // runs, and the second finds no unsynced row and sends nothing.
    int checks = 0;
    for (const auto& r : server.requests()) checks += r.path().startsWith("/api/chats/check/") ? 1 : 0;
    EXPECT_EQ(uploads().size(), 1) << "the rows went up once, not once per trigger";
    EXPECT_EQ(checks, 2) << "the folded trigger ran once more after the first upload";
    EXPECT_TRUE(rows->synced(a));
}

TEST_F(MessageManagerTest, DatabaseMarksOnlyRowsStillAsTheyWereSent) {
    const QString path = env->documentsPath() + "/sync_marks.db";
    DbChatRowStore db(path);
    QCoro::waitFor(
        db.saveChatMetaDataFromRecord(Json{{"id", "c"}, {"title", "Chat"}, {"updated_at", "2024-05-01T10:00:00.000"}}));
    const qint64 a = QCoro::waitFor(db.appendChatMessage(
        "c", Json{{"role", "user"}, {"content", "one"}, {"timestamp", "2024-05-01T10:00:01.000"}}));
    const qint64 b = QCoro::waitFor(db.appendChatMessage(
        "c", Json{{"role", "user"}, {"content", "two"}, {"timestamp", "2024-05-01T10:00:02.000"}}));
    const qint64 d = QCoro::waitFor(db.appendChatMessage(
        "c", Json{{"role", "user"}, {"content", "three"}, {"timestamp", "2024-05-01T10:00:03.000"}}));
    DbChatRowStore& syncRows = db;
    // The rows as they were read for sending; marking compares against this copy later.
    const Json sent = QCoro::waitFor(syncRows.getUnsyncedMessages("c"));
    ASSERT_EQ(sent.size(), 3u);
    // Meanwhile: one row is edited, one deleted.
    QCoro::waitFor(db.updateChatMessage("c", QString::number(a), Json{{"content", "one, edited"}, {"is_synced", 0}}));
    QCoro::waitFor(db.deleteChatMessage("c", QString::number(d)));
    const QStringList marked = QCoro::waitFor(syncRows.markSentMessagesAsSynced("c", sent));
    // a has another text than the one sent and d is deleted by now, so only b is marked, and the
    // returned ids say so.
    EXPECT_EQ(marked, QStringList{QString::number(b)});
    QStringList left;
    for (const Json& m : QCoro::waitFor(syncRows.getUnsyncedMessages("c"))) left << jsonText(m, "id");
    // The deleted row is still listed as unsynced, next to the edited one.
    EXPECT_EQ(left, (QStringList{QString::number(a), QString::number(d)}));
    QCoro::waitFor(db.database().close());
}
