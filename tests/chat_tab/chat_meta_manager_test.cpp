/*
 * Checks how ChatMetaManager orders, filters, reloads and announces the list of chats. The sorting
 * and title cases call its static functions on hand-built JSON, while the others fill the
 * fixture's rows, run the shared instance's coroutines to the end with QCoro::waitFor and look at
 * which ids come out. The manager is a singleton, so a callback installed by a test must be
 * cleared before the locals it refers to go away. Failures are injected through the fixture's
 * failOn.
 */
#include "chat_tab_fixture.h"

using namespace vorel;

namespace {

class ChatMetaManagerTest : public test::ChatTabTest {};

QStringList idsOf(const Json& list) {
    QStringList out;
    for (const Json& c : list) out << jsonText(c, "id");
    return out;
}

// The flag and the time are Json rather than bool and string, so a case can pass the text "true"
// or a null. A null title leaves the key out altogether, which is how a chat without a title is
// made.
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
    // In the first case B is the oldest at 09:00 yet leads because it is pinned, then C at 11:00
    // goes before A at 10:00. In the last case D and C are pinned, so C's null time still ranks
    // above B's valid one.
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
    // Chat 3 has no title key, so every query but the empty one drops it, even one made of blanks.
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

TEST_F(ChatMetaManagerTest, EveryChangeReloadsAndNotifiesAfterTheWrite) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    addChat("b", "Beta", "2024-05-01T09:00:00.000", true);
    auto& meta = ChatMetaManager::instance();
    QList<QStringList> seen;
    // The callback holds a reference to the local list and the manager outlives this test, hence
    // the reset to nullptr at the end.
    meta.onChatRecordsChanged = [&](const Json& list) { seen << idsOf(list); };

    const Json sorted = QCoro::waitFor(meta.getSortedChatRecords());
    EXPECT_EQ(idsOf(sorted), (QStringList{"b", "a"}));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), (QStringList{"a", "b"})) << "the callback gets the store's order, not the sorted one";

    // Clearing first makes the size check count the notifications of the next call alone.
    seen.clear();
    QCoro::waitFor(meta.addChatRecord(Json{{"id", "c"}, {"title", "Gamma"}, {"messages", Json::array()}}));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen.last().contains("c")) << "the callback sees the written state";

    seen.clear();
    QCoro::waitFor(meta.updateChatRecord(Json{{"id", "missing"}, {"title", "x"}}));
    EXPECT_EQ(seen.size(), 1) << "an update of a chat without a row still reloads and notifies";
    // The update must not insert a row for an id it does not find.
    EXPECT_FALSE(rows->chats.count("missing"));

    seen.clear();
    EXPECT_TRUE(QCoro::waitFor(meta.deleteChatRecord("a")));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(seen.last().contains("a"));
    meta.onChatRecordsChanged = nullptr;
}

TEST_F(ChatMetaManagerTest, AFailedDeleteKeepsTheChatListed) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    auto& meta = ChatMetaManager::instance();
    QCoro::waitFor(meta.refreshChatRecords());
    // Set after the refresh, so the list already holds "a" when the delete fails.
    rows->failOn = "deleteChatRecord";
    EXPECT_FALSE(QCoro::waitFor(meta.deleteChatRecord("a")));
    EXPECT_EQ(idsOf(meta.chatRecords()), QStringList{"a"});
}

TEST_F(ChatMetaManagerTest, AFailedSaveIsPassedOnAndTheListStays) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    auto& meta = ChatMetaManager::instance();
    QCoro::waitFor(meta.refreshChatRecords());
    int notified = 0;
    meta.onChatRecordsChanged = [&](const Json&) { ++notified; };
    rows->failOn = "saveChatMetaDataFromRecord";
    // Unlike a delete, which answers false, a failed add reaches the caller as an error with this
    // prefix.
    const QString failure = test::failureOf(meta.addChatRecord(Json{{"id", "b"}, {"title", "Beta"}}));
    EXPECT_TRUE(failure.startsWith("Save chat record failed: ")) << failure.toStdString();
    // The callback was installed after the refresh, so zero means that the failed add announced
    // nothing.
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(idsOf(meta.chatRecords()), QStringList{"a"});
    meta.onChatRecordsChanged = nullptr;
}
