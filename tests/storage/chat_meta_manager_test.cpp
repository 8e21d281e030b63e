#include "support/chat_tab_fixture.h"

#include "storage/db/db_error.h"
#include "storage/db_chat_row_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"

#include <QCoro/QCoroTimer>

using namespace vorel;

namespace {

class ChatMetaManagerTest : public test::ChatTabTest {
protected:
    // The cache with its list loaded and the announcement of that first load delivered.
    ChatMetaManager& loadedMeta() {
        auto& meta = env->chatList();
        QCoro::waitFor(meta.reloadChatRecords());
        settle();
        return meta;
    }
    // Lets the queued announcements of this turn out (a store's notice, the list's answer to it).
    static void settle() { test::endEventLoopTurn(3); }
};

// Every announcement a subscriber got, one line per batch: "+a ~b -c" (added, updated, removed)
// and "*" for a reload of the whole list.
class Announcements {
public:
    explicit Announcements(ChatMetaManager& meta) {
        QObject::connect(&meta, &ChatMetaManager::chatsChanged, &m_receiver,
                         [this](const QList<ChatMetaManager::Change>& changes) {
                             QStringList line;
                             for (const auto& c : changes) {
                                 switch (c.kind) {
                                 case ChatMetaManager::ChangeKind::Added:
                                     line << "+" + c.chatId;
                                     break;
                                 case ChatMetaManager::ChangeKind::Updated:
                                     line << "~" + c.chatId;
                                     break;
                                 case ChatMetaManager::ChangeKind::Removed:
                                     line << "-" + c.chatId;
                                     break;
                                 case ChatMetaManager::ChangeKind::Reloaded:
                                     line << "*";
                                     break;
                                 }
                             }
                             batches << line.join(' ');
                         });
    }
    QStringList batches;

private:
    QObject m_receiver;
};

QStringList idsOf(const Json& list) {
    QStringList out;
    for (const Json& c : list) out << jsonText(c, "id");
    return out;
}

Json summary(const char* id, Json pinned, Json updatedAt, Json title = nullptr) {
    Json s = {{"id", id}, {"is_pinned", pinned}, {"updated_at", updatedAt}};
    if (!title.is_null()) s["title"] = title;
    return s;
}

}  // namespace

TEST_F(ChatMetaManagerTest, SortsPinnedFirstThenNewest) {
    struct Case {
        const char* name;
        Json input;
        QStringList order;
    };
    const Case cases[] = {
        {"pinned group first, then the newest",
         Json::array({summary("A", false, "2024-05-01T10:00:00.000"), summary("B", true, "2024-05-01T09:00:00.000"),
                      summary("C", false, "2024-05-01T11:00:00.000")}),
         {"B", "C", "A"}},
        {"the text \"true\" is not pinned",
         Json::array({summary("A", "true", "2024-05-02T10:00:00.000"), summary("B", true, "2024-05-01T10:00:00.000")}),
         {"B", "A"}},
        {"times with and without fraction compare as instants",
         Json::array({summary("A", false, "2024-05-01T10:00:00"), summary("B", false, "2024-05-01T10:00:00.500")}),
         {"B", "A"}},
        {"an unreadable time sorts last in its group instead of failing",
         Json::array({summary("A", false, "yesterday"), summary("B", false, "2024-05-01T10:00:00.000"),
                      summary("C", true, nullptr), summary("D", true, "2024-05-01T10:00:00.000")}),
         {"D", "C", "B", "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(ChatMetaManager::sortChatRecords(c.input)), c.order);
    }
}

TEST_F(ChatMetaManagerTest, FiltersByTitleIgnoringCaseAndKeepsOrder) {
    const Json list = Json::array({summary("1", false, "", "Dinner PLANS"), summary("2", false, "", "lunch"),
                                   summary("3", false, ""), summary("4", false, "", "plan b")});
    struct Case {
        const char* query;
        QStringList ids;
    };
    const Case cases[] = {
        {"", {"1", "2", "3", "4"}},  // no query: everything, titles or not
        {"plan", {"1", "4"}},        // lower-case query, capital letters in the title
        {"  PLAN ", {"1", "4"}},     // trimmed and lower-cased
        {"   ", {"1", "2", "4"}},    // blanks only: every chat that has a title
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(idsOf(ChatMetaManager::filterByTitle(list, c.query)), c.ids);
    }
}

TEST_F(ChatMetaManagerTest, ReadsUpdatedAtAsLocalWallClockOrder) {
    const auto order = [](Json value) { return ChatMetaManager::updatedAtOrder(Json{{"updated_at", value}}); };
    // The same instant written with a zone orders like its local stored form.
    const QString utcAsLocal = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)
                                   .toLocalTime()
                                   .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    struct Same {
        const char* name;
        Json a, b;
    };
    const Same same[] = {
        {"a short fraction is tenths", "2024-05-01T10:00:00.5", "2024-05-01T10:00:00.500"},
        {"microseconds are cut to milliseconds", "2024-05-01T10:00:00.123456", "2024-05-01T10:00:00.123"},
        {"no fraction is zero", "2024-05-01T10:00:00", "2024-05-01T10:00:00.000"},
        {"a zone is taken in local time", "2024-05-01T10:00:00Z", toStd(utcAsLocal)},
        {"minutes without seconds", "2024-05-01T10:00", "2024-05-01T10:00:00"},
    };
    for (const auto& c : same) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(order(c.a), ChatMetaManager::kUnreadableTime);
        EXPECT_EQ(order(c.a), order(c.b));
    }
    // The digits give the exact distance in wall-clock milliseconds: across month ends, leap days,
    // centuries and the epoch.
    const char* const stored[] = {"1969-12-31T23:59:59.999", "1970-01-01T00:00:00.000", "1999-12-31T23:59:59.999",
                                  "2000-02-29T12:34:56.789", "2000-03-01T00:00:00.000", "2023-02-28T23:59:59.000",
                                  "2024-02-29T00:00:00.001", "2100-03-01T07:08:09.010", "1900-02-28T00:00:00.000"};
    const QDateTime reference(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    for (const char* text : stored) {
        SCOPED_TRACE(text);
        const QString t = QString::fromLatin1(text);
        const QDateTime wall(QDate::fromString(t.left(10), Qt::ISODate),
                             QTime::fromString(t.mid(11), Qt::ISODateWithMs), Qt::UTC);
        ASSERT_TRUE(wall.isValid());
        EXPECT_EQ(order(text) - order("2000-01-01T00:00:00.000"), reference.msecsTo(wall));
    }
    const Json unreadable[] = {"yesterday",
                               "2024-13-01T00:00:00",
                               "2024-02-30T10:00:00",
                               "2024-05-01T25:00:00",
                               "2024-05-01T10:00:00.",
                               "",
                               nullptr,
                               12345,
                               true};
    for (const Json& value : unreadable) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(order(value), ChatMetaManager::kUnreadableTime);
    }
    EXPECT_EQ(ChatMetaManager::updatedAtOrder(Json{{"id", "no time"}}), ChatMetaManager::kUnreadableTime);
}

TEST_F(ChatMetaManagerTest, OwnWritesAreAppliedToTheListWithoutReloadingIt) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    auto& meta = loadedMeta();
    // Rows written behind the cache's back show only when the cache reloads.
    addChat("sneaked", "Sneaked", "2024-05-01T11:00:00.000");
    Announcements seen(meta);

    QCoro::waitFor(meta.addChatRecord(Json{
        {"id", "c"},
        {"title", "Gamma"},
        {"role", {{"name", "Ann"}, {"avatar", "rel://a.png"}}},
        {"messages",
         Json::array({{{"role", "user"}, {"content", "first"}, {"timestamp", "2024-05-01T09:00:00.000"}},
                      {{"role", "assistant"}, {"content", "newest"}, {"timestamp", "2024-05-01T09:01:00.000"}}})}}));
    const Json* c = meta.chatSummary("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((*c)["updated_at"], rows->chats["c"]["updated_at"]) << "the time the record store stamped";
    EXPECT_EQ((*c)["last_message"], "newest");
    EXPECT_EQ((*c)["role"]["name"], "Ann");
    EXPECT_EQ(meta.chatSummary("sneaked"), nullptr) << "no reload after the write";

    QCoro::waitFor(meta.updateChatRecord("c", Json{{"title", "Gamma 2"}, {"is_pinned", true}}));
    c = meta.chatSummary("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((*c)["title"], "Gamma 2");
    EXPECT_EQ((*c)["last_message"], "newest") << "rewriting the record leaves the newest message";
    EXPECT_TRUE(ChatMetaManager::isPinned(*c));
    EXPECT_EQ(idsOf(meta.chatRecords()), (QStringList{"c", "a"})) << "the newest time first, as the store lists";
    settle();
    EXPECT_EQ(seen.batches, QStringList{"+c"}) << "an add and an update of the same turn are one add";

    // A chat without a row stays unstored, unlisted and unannounced.
    QCoro::waitFor(meta.updateChatRecord("missing", Json{{"title", "x"}}));
    settle();
    EXPECT_FALSE(rows->chats.count("missing"));
    EXPECT_EQ(meta.chatSummary("missing"), nullptr);
    EXPECT_EQ(seen.batches, QStringList{"+c"});

    EXPECT_TRUE(QCoro::waitFor(meta.deleteChatRecord("a")));
    settle();
    EXPECT_EQ(meta.chatSummary("a"), nullptr);
    EXPECT_EQ(seen.batches.last(), "-a");
}

// A chat stored with its messages is announced while the messages are still being written, so
// the store's notice comes before the list's own write has ended. What another writer stores next
// (the event progress, a turn of the chat's session) still reaches the list.
TEST_F(ChatMetaManagerTest, AWriteByAnotherRightAfterTheListsOwnReachesTheList) {
    env->useChatRows(nullptr);
    auto& meta = loadedMeta();
    QCoro::waitFor(meta.addChatRecord(Json{
        {"id", "c"},
        {"title", "Gamma"},
        {"messages", Json::array({{{"role", "assistant"}, {"content", "greeting"}, {"timestamp", "2024-05-01T09:00:00.000"}}})}}));
    ASSERT_NE(meta.chatSummary("c"), nullptr);

    Json renamed = QCoro::waitFor(env->stores().chats().getChatRecord("c", false));
    renamed["title"] = "Renamed elsewhere";
    QCoro::waitFor(env->stores().chats().saveChatMetaData(renamed));
    ASSERT_TRUE(test::waitUntil([&] {
        const Json* c = meta.chatSummary("c");
        return c && jsonText(*c, "title") == "Renamed elsewhere";
    }));
    EXPECT_EQ(jsonText(*meta.chatSummary("c"), "last_message"), "greeting");
}

TEST_F(ChatMetaManagerTest, AWriteWhoseReadBackFailsReloadsTheWholeList) {
    auto& meta = loadedMeta();
    addChat("sneaked", "Sneaked", "2024-05-01T11:00:00.000");
    Announcements seen(meta);
    rows->failOn = "getChatRecord";
    QCoro::waitFor(meta.addChatRecord(Json{{"id", "c"}, {"title", "Gamma"}}));
    settle();
    EXPECT_EQ(idsOf(meta.chatRecords()), (QStringList{"c", "sneaked"}));
    ASSERT_EQ(seen.batches.size(), 1);
    EXPECT_TRUE(seen.batches[0] == "+c +sneaked" || seen.batches[0] == "+sneaked +c") << seen.batches[0].toStdString();
}

TEST_F(ChatMetaManagerTest, ChangesOfOneTurnReachEverySubscriberAsOneMergedBatch) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    addChat("b", "Beta", "2024-05-01T09:00:00.000");
    auto& meta = loadedMeta();
    Announcements first(meta), second(meta);
    // The record store answers at once, so all of this happens within one turn of the event loop.
    QCoro::waitFor(meta.addChatRecord(Json{{"id", "c"}, {"title", "Gamma"}}));
    QCoro::waitFor(meta.updateChatRecord("a", Json{{"title", "Alpha 2"}}));
    QCoro::waitFor(meta.updateChatRecord("a", Json{{"title", "Alpha 3"}}));
    rows->chats.erase("b");  // removed behind the cache's back, found by the reload
    rows->chats.erase("c");
    QCoro::waitFor(meta.reloadChatRecords());
    EXPECT_TRUE(first.batches.isEmpty()) << "nothing before the turn ends";
    settle();
    EXPECT_EQ(first.batches, QStringList{"~a -b"}) << "c was added and removed within the turn";
    EXPECT_EQ(second.batches, first.batches);

    // The list read back the chats the store announced, as summaries; this fake lists whole
    // records, so a reload puts those back (the database lists summaries of the same shape).
    QCoro::waitFor(meta.reloadChatRecords());
    settle();
    const qsizetype before = first.batches.size();

    // Removed and back within one turn is a change of a listed chat.
    addChat("c", "Gamma", "2024-05-01T12:00:00.000");
    QCoro::waitFor(meta.reloadChatRecords());
    settle();
    rows->chats.erase("c");
    QCoro::waitFor(meta.reloadChatRecords());
    QCoro::waitFor(meta.addChatRecord(Json{{"id", "c"}, {"title", "Gamma again"}}));
    settle();
    EXPECT_EQ(first.batches.mid(before), (QStringList{"+c", "~c"}));
}

TEST_F(ChatMetaManagerTest, AReloadAnnouncesOnlyWhatDiffers) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    addChat("b", "Beta", "2024-05-01T09:00:00.000");
    auto& meta = env->chatList();
    Announcements seen(meta);
    QCoro::waitFor(meta.reloadChatRecords());
    settle();
    EXPECT_EQ(seen.batches, QStringList{"*"}) << "the first load is a whole list";
    const quint64 loaded = meta.revision();

    QCoro::waitFor(meta.reloadChatRecords());
    settle();
    EXPECT_EQ(seen.batches.size(), 1) << "the same list again announces nothing";
    EXPECT_EQ(meta.revision(), loaded);

    // A message appended by the chat page touches the row without going through the cache.
    QCoro::waitFor(rows->touchChat("b", "2024-05-01T12:00:00.000", QStringLiteral("hi")));
    addChat("n", "New", "2024-05-01T08:00:00.000");
    QCoro::waitFor(meta.reloadChatRecords());
    settle();
    EXPECT_EQ(seen.batches.last(), "~b +n");
    EXPECT_GT(meta.revision(), loaded);
    EXPECT_EQ(jsonText(*meta.chatSummary("b"), "last_message"), "hi");
}

TEST_F(ChatMetaManagerTest, AFailedDeleteKeepsTheChatListed) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    auto& meta = loadedMeta();
    Announcements seen(meta);
    rows->failOn = "deleteChatRecord";
    EXPECT_FALSE(QCoro::waitFor(meta.deleteChatRecord("a")));
    settle();
    EXPECT_EQ(idsOf(meta.chatRecords()), QStringList{"a"});
    EXPECT_TRUE(seen.batches.isEmpty());
}

TEST_F(ChatMetaManagerTest, AFailedSaveIsPassedOnAndTheListStays) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    auto& meta = loadedMeta();
    Announcements seen(meta);
    const quint64 before = meta.revision();
    for (const char* failing : {"saveChatMetaDataFromRecord", "updateChatConfig"}) {
        SCOPED_TRACE(failing);
        rows->failOn = failing;
        const bool adding = QString(failing).startsWith("save");
        const QString failure = adding ? test::failureOf(meta.addChatRecord(Json{{"id", "b"}, {"title", "Beta"}}))
                                       : test::failureOf(meta.updateChatRecord("a", Json{{"title", "A2"}}));
        EXPECT_TRUE(failure.startsWith(adding ? "Save chat record failed: " : "Saving the chat's settings failed: "))
            << failure.toStdString();
        settle();
        EXPECT_TRUE(seen.batches.isEmpty());
        EXPECT_EQ(idsOf(meta.chatRecords()), QStringList{"a"});
        EXPECT_EQ(jsonText(meta.chatRecords()[0], "title"), "Alpha");
        EXPECT_EQ(meta.revision(), before);
    }
}

// With the real database, what the cache applies after its own writes is exactly what the record
// store lists (keys, their order, the stamped time, the newest message, no key of the API), so a
// reload afterwards finds nothing to announce.
TEST_F(ChatMetaManagerTest, AppliedWritesMatchTheDatabasesOwnList) {
    env->useChatRows(nullptr);
    auto& meta = loadedMeta();
    Announcements seen(meta);
    const Json api = {{"id", "api1"}, {"name", "Main"}, {"apiKey", "sk-test-secret"}};
    QCoro::waitFor(meta.addChatRecord(Json{
        {"id", "solo"},
        {"title", "Solo"},
        {"created_at", "2024-05-01T08:00:00.000"},
        {"role", {{"name", "Ann"}, {"avatar", "rel://a.png"}}},
        {"api", api},
        {"messages", Json::array({{{"role", "user"}, {"content", "hello"}, {"timestamp", "2024-05-01T09:00:00.000"}},
                                  {{"role", "assistant"},
                                   {"content", "<think>hm</think>newest"},
                                   {"timestamp", "2024-05-01T09:01:00.000"}}})}}));
    QCoro::waitFor(meta.addChatRecord(Json{{"id", "group"},
                                           {"title", "Group"},
                                           {"created_at", "2024-05-01T07:00:00.000"},
                                           {"is_group_chat", true},
                                           {"roles", Json::array({{{"name", "A"}, {"avatar", "x"}}})}}));
    QCoro::waitFor(meta.addChatRecord(Json{{"id", "bare"}, {"created_at", "2024-05-01T07:00:00.000"}}));
    QCoro::waitFor(meta.updateChatRecord("solo", Json{{"title", "Solo 2"}, {"is_pinned", true}, {"api", api}}));
    settle();
    const Json applied = meta.chatRecords();
    const Json listed = QCoro::waitFor(env->stores().chats().getChatConfigs());
    EXPECT_EQ(applied.dump(), listed.dump());
    EXPECT_EQ(applied.dump().find("sk-test-secret"), std::string::npos);

    const QStringList before = seen.batches;
    QCoro::waitFor(meta.reloadChatRecords());
    settle();
    EXPECT_EQ(seen.batches, before) << "nothing differs";
}

// Writes within one millisecond give several chats the same stamp. The database lists them by id
// and the cache places each one it learns of at the same spot, whatever order the rows were
// written or the chats announced in, so a reload afterwards announces nothing.
TEST_F(ChatMetaManagerTest, ChatsWithTheSameStampKeepOneOrderInTheCacheAndTheDatabase) {
    const struct {
        const char* name;
        QStringList written;
        QStringList refreshed;
    } cases[] = {
        {"written and refreshed in id order", {"b", "m", "x", "late"}, {"b", "m", "x", "late"}},
        {"written backwards, refreshed mixed", {"late", "x", "m", "b"}, {"m", "late", "b", "x"}},
        {"some refreshed twice", {"m", "b", "x", "late"}, {"x", "b", "late", "m", "b", "x"}},
    };
    // The database's rows, written behind the cache's back: it learns of them only when refreshed.
    env->useChatRows(nullptr);
    const auto shared = std::make_shared<DbChatRowStore>(env->stores().database());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* id : {"b", "m", "x", "late"}) QCoro::waitFor(shared->deleteChatRecord(QString::fromLatin1(id)));
        auto& meta = loadedMeta();
        ASSERT_TRUE(meta.chatRecords().empty());
        for (const QString& id : c.written)
            QCoro::waitFor(shared->saveChatMetaDataFromRecord(
                Json{{"id", toStd(id)},
                     {"title", toStd(id)},
                     {"created_at", "2024-05-01T08:00:00.000"},
                     {"updated_at", id == "late" ? "2024-05-01T09:00:00.001" : "2024-05-01T09:00:00.000"}}));
        // The store's notices name the chats in the refreshed order; the list reads each one back.
        for (const QString& id : c.refreshed) emit env->stores().chats().chatChanged(id, StoreChange::Added);
        ASSERT_TRUE(test::waitUntil([&] { return meta.chatRecords().size() == 4; }));
        settle();
        const Json listed = QCoro::waitFor(shared->getChatConfigs());
        EXPECT_EQ(idsOf(listed), (QStringList{"late", "x", "m", "b"}));
        EXPECT_EQ(idsOf(meta.chatRecords()), idsOf(listed));

        Announcements seen(meta);
        QCoro::waitFor(meta.reloadChatRecords());
        settle();
        EXPECT_EQ(seen.batches, QStringList{}) << "nothing differs";
    }
    env->useChatRows(rows);
}

namespace {

// Rows whose list takes a while, as the database's does: read when asked, answered later.
class SlowListRows : public test::SyncingRowStore {
public:
    int listReads = 0;
    bool failNextRead = false;
    QCoro::Task<Json> getChatConfigs() override {
        ++listReads;
        if (std::exchange(failNextRead, false)) throw DbOpenError(QStringLiteral("file is not a database"), 26);
        Json out = Json::array();
        for (const auto& [id, c] : chats) out.push_back(c);
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        co_return out;
    }
};

}  // namespace

TEST_F(ChatMetaManagerTest, LoadsNeverOverlapAndARequestIsServedByALoadThatStartsAfterIt) {
    auto slow = std::make_shared<SlowListRows>();
    env->useChatRows(slow);
    slow->chats["a"] = Json{{"id", "a"}, {"title", "Alpha"}, {"updated_at", "2024-05-01T10:00:00.000"}};
    auto& meta = env->chatList();  // starts the first load
    // Set-ups arriving meanwhile join it.
    std::vector<QCoro::Task<void>> joining;
    for (int i = 0; i < 3; ++i) joining.push_back(meta.reloadChatRecords());
    for (auto& t : joining) QCoro::waitFor(std::move(t));
    EXPECT_EQ(slow->listReads, 1);
    EXPECT_EQ(idsOf(meta.chatRecords()), QStringList{"a"});

    // A reload under way read the rows before "b" existed: requests made after that get a load of
    // their own, one for all of them.
    auto first = meta.reloadChatRecords();
    slow->chats["b"] = Json{{"id", "b"}, {"title", "Beta"}, {"updated_at", "2024-05-01T11:00:00.000"}};
    // Whether the list held "b" at the moment a request ended.
    const auto request = [](ChatMetaManager* m, bool* sawB) -> QCoro::Task<void> {
        co_await m->reloadChatRecords();
        *sawB = m->chatSummary("b") != nullptr;
    };
    bool saw[4] = {};
    std::vector<QCoro::Task<void>> later;
    for (bool& s : saw) later.push_back(request(&meta, &s));
    QCoro::waitFor(std::move(first));
    for (auto& t : later) QCoro::waitFor(std::move(t));
    for (bool s : saw) EXPECT_TRUE(s) << "each request sees what was stored before it";
    EXPECT_EQ(slow->listReads, 3);
    env->useChatRows(rows);
}

// A page that opens on the list takes the load the start-up began; it reads again only after a
// failed load (its retry).
TEST_F(ChatMetaManagerTest, ALoadedListIsTakenAsItIsAndAFailedOneIsReadAgain) {
    auto slow = std::make_shared<SlowListRows>();
    env->useChatRows(slow);
    slow->chats["a"] = Json{{"id", "a"}, {"title", "Alpha"}, {"updated_at", "2024-05-01T10:00:00.000"}};
    auto& meta = env->chatList();  // starts the first load
    QCoro::waitFor(meta.loadedChatRecords());
    QCoro::waitFor(meta.loadedChatRecords());
    EXPECT_EQ(slow->listReads, 1) << "the page joins the first load and reads nothing more";
    EXPECT_EQ(idsOf(meta.chatRecords()), QStringList{"a"});

    slow->failNextRead = true;
    QCoro::waitFor(meta.reloadChatRecords());
    ASSERT_FALSE(meta.loadError().isEmpty());
    slow->chats["b"] = Json{{"id", "b"}, {"title", "Beta"}, {"updated_at", "2024-05-01T11:00:00.000"}};
    QCoro::waitFor(meta.loadedChatRecords());
    EXPECT_EQ(slow->listReads, 3);
    EXPECT_TRUE(meta.loadError().isEmpty());
    EXPECT_NE(meta.chatSummary("b"), nullptr) << "what was stored before the retry is listed";
    env->useChatRows(rows);
}
