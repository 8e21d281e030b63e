// One role's moments in memory: pages of 20 from the store, changes written through, one
// registered manager per role.
#include "moments/moments_manager.h"
#include "moments/moments_fixture.h"
#include "moments/moments_manager_registry.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Checks one role's list of moments against the database behind it: what a manager loads, writes
// through and reports to its callback. A test seeds the store, then calls manager(), which takes
// the role's instance from the registry, attaches a recording callback and waits for the first
// page. After a change it looks at the manager's list, the last list delivered or the stored rows.
// The number of reports is a running total, so a test that expects none notes it beforehand and
// compares.
class MomentsManagerTest : public MomentsTest {
protected:
    // The callback is set before the first load, so a report made while loading is recorded too.
    // It writes to this fixture's members, which still exist when TearDown() drops the services.
    std::shared_ptr<MomentsManager> manager(const char* roleId = "r1") {
        auto m = services->managers().instance(QString::fromLatin1(roleId));
        m->setOnMomentsChanged([this](const Json& list) {
            ++changes;
            delivered = list;
        });
        sync(m->ensureInitialized());
        return m;
    }
    // Runs SQL on the database file itself, past the manager and the store, so the answer shows
    // what has really been written.
    QString cli(const QString& sql) const {
        return sqliteCli(env->documentsPath() + QStringLiteral("/database/vorel_chat.db"), sql);
    }
    int changes = 0;
    Json delivered;
};

}  // namespace

TEST_F(MomentsManagerTest, PagesTwentyAtATimeAndStopsReadingAtTheEnd) {
    addMoments("r1", 45);
    auto m = manager();
    EXPECT_EQ(m->moments().size(), 20u);
    EXPECT_TRUE(m->hasMore());
    // Answers just the page it read, while moments() holds what has been loaded so far: 20, then
    // 40, then 45. hasMore() turns false with the last page, which has 5 entries.
    EXPECT_EQ(sync(m->loadMoreMoments()).size(), 20u);
    EXPECT_EQ(m->moments().size(), 40u);
    EXPECT_TRUE(m->hasMore());
    EXPECT_EQ(sync(m->loadMoreMoments()).size(), 5u);
    EXPECT_EQ(m->moments().size(), 45u);
    EXPECT_FALSE(m->hasMore());
    EXPECT_EQ(delivered.size(), 45u) << "the callback gets the whole list";
    EXPECT_EQ(m->moments()[0]["id"], "r1_m0") << "newest display time first";

    // Nothing is left to read: the store is not asked (a read would fail and be logged).
    cli("DROP TABLE moments;");
    ConsoleCapture console;
    const int before = changes;
    EXPECT_TRUE(sync(m->loadMoreMoments()).empty());
    EXPECT_FALSE(console.contains(QStringLiteral("加载更多动态失败")));
    EXPECT_EQ(changes, before);

    // The table is gone by now, so this true comes from the reset paging state and not from a
    // successful read.
    m->resetLoadedPages();
    EXPECT_TRUE(m->hasMore());
}

TEST_F(MomentsManagerTest, AddingReloadsTheLoadedPagesAndKeepsEveryMomentOfOneMillisecond) {
    addMoments("r1", 45);
    auto m = manager();
    (void)sync(m->loadMoreMoments());
    // Moment i stands i minutes before 20:00, so this time puts the new ones at places 30 to 32.
    // That is in the second page, where reloading the first page alone would not show them.
    clock->current = QDateTime(QDate(2025, 3, 9), QTime(19, 30, 30));
    // Three moments started together get their ids within the same millisecond.
    auto a = m->addMoment(Json{{"content", "a"}, {"role_name", "Ann"}});
    auto b = m->addMoment(Json{{"content", "b"}, {"role_name", "Ann"}});
    auto c = m->addMoment(Json{{"content", "c"}, {"role_name", "Ann"}, {"timestamp", nullptr}});
    // The three calls are already under way before this first wait, because a QCoro task starts
    // running when it is called.
    const Json added = sync(std::move(a));
    (void)sync(std::move(b));
    (void)sync(std::move(c));
    EXPECT_EQ(sync(stores().moments().getRoleMomentsCount(QStringLiteral("r1"))), 48);
    EXPECT_TRUE(jsonText(added, "id").startsWith(QStringLiteral("r1_")));
    EXPECT_EQ(added["role_id"], "r1");
    EXPECT_EQ(added["timestamp"], "2025-03-09T19:30:30.000") << "a missing or null time becomes the clock's";
    EXPECT_EQ(m->moments().size(), 40u) << "two loaded pages are reloaded from the start";
    // The new ones stand by their time: after 19:31 (moment 29), before 19:30 (moment 30).
    EXPECT_EQ(m->moments()[29]["content"], "moment 29");
    EXPECT_EQ(jsonText(m->moments()[30], "timestamp"), QStringLiteral("2025-03-09T19:30:30.000"));
    // The three new moments push this one from place 30 to 33. Of the 48 stored, the oldest eight
    // now lie beyond the two loaded pages.
    EXPECT_EQ(m->moments()[33]["content"], "moment 30");

    m->resetLoadedPages();
    EXPECT_EQ(sync(m->refreshMoments()).size(), 20u) << "a reset and a refresh load one page";
}

TEST_F(MomentsManagerTest, ClearsEveryMomentOfTheRole) {
    // Far more than the 20 the manager has loaded, so deleting just the moments in memory would
    // leave rows behind. The single moment of r2 shows that the delete keeps to its role.
    addMoments("r1", 1200);
    addMoments("r2", 1);
    auto m = manager();
    sync(m->clearAllMoments());
    EXPECT_EQ(sync(stores().moments().getRoleMomentsCount(QStringLiteral("r1"))), 0);
    EXPECT_EQ(sync(stores().moments().getRoleMomentsCount(QStringLiteral("r2"))), 1);
    EXPECT_TRUE(m->moments().empty());
    // Clearing leaves the paging state as resetLoadedPages() does, not at the end of the list.
    EXPECT_TRUE(m->hasMore());
    EXPECT_TRUE(delivered.empty());
}

TEST_F(MomentsManagerTest, CommentsChangeByIndexAndByRowId) {
    addMoments("r1", 1);
    const QString id = QStringLiteral("r1_m0");
    auto m = manager();
    sync(m->addComment(id, QStringLiteral("first"), QStringLiteral("ME")));
    sync(m->addComment(id, QStringLiteral("second"), QStringLiteral("Ann")));
    ASSERT_EQ(m->moments()[0]["comments"].size(), 2u);

    const int before = changes;
    sync(m->updateComment(id, 2, QStringLiteral("nobody")));
    EXPECT_EQ(changes, before) << "an index past the end changes nothing";
    sync(m->updateComment(id, 1, QStringLiteral("edited")));
    EXPECT_EQ(m->moments()[0]["comments"][1]["content"], "edited");
    EXPECT_EQ(m->moments()[0]["comments"][1]["user"], "Ann") << "the author stays";

    // An index shifts when an earlier comment goes; a row id does not. The id is taken before the
    // delete, because afterwards index 0 belongs to the second comment.
    const qint64 first = *m->commentIdAt(id, 0);
    sync(m->deleteComment(id, 0));
    EXPECT_EQ(m->moments()[0]["comments"].size(), 1u);
    EXPECT_EQ(sync(m->updateCommentById(id, first, QStringLiteral("late"))), MomentsManager::CommentChange::Missing)
        << "a comment gone meanwhile is reported, not recreated";
    const qint64 second = *m->commentIdAt(id, 0);
    EXPECT_EQ(sync(m->deleteCommentById(id, second)), MomentsManager::CommentChange::Done);
    // Read from the store, to show that the row is gone there and not just from the list in
    // memory.
    EXPECT_EQ(sync(stores().moments().getRoleMoments(QStringLiteral("r1"), 1, 0))[0]["comments"].size(), 0u);
}

// The user is "我" in Chinese and "ME" in English: a like given in one language is the user's in
// the other, and taking it back there removes it.
TEST_F(MomentsManagerTest, TheUserKeepsTheirLikeAcrossALanguageSwitch) {
    addMoments("r1", 1);
    const QString id = QStringLiteral("r1_m0");
    {
        LanguageScope zh("zh");
        auto m = manager();
        ASSERT_EQ(m->moments().size(), 1u) << m->moments().dump();
        EXPECT_TRUE(sync(m->toggleLike(id)));
        EXPECT_EQ(m->moments()[0]["likes"], Json::array({"我"}));
        EXPECT_EQ(cli("SELECT user_name FROM moment_likes;"), "我");
        LanguageScope::use("en");
        // The stored name is still the Chinese one. The refresh has to recognise it as the user's
        // under English, or the next toggle would add a second like instead of removing the first.
        EXPECT_EQ(sync(m->refreshMoments())[0]["isLiked"], true);
        EXPECT_FALSE(sync(m->toggleLike(id)));
        EXPECT_EQ(m->moments()[0]["likes"], Json::array());
        EXPECT_EQ(m->moments()[0]["isLiked"], false);
        EXPECT_EQ(cli("SELECT count(*) FROM moment_likes;"), "0");
    }
    // The scope has ended and the language is back at its default, under which a new like is
    // stored as ME.
    auto m = manager();
    EXPECT_TRUE(sync(m->toggleLike(id)));
    EXPECT_EQ(cli("SELECT user_name FROM moment_likes;"), "ME");
}

TEST_F(MomentsManagerTest, OneManagerPerRoleUntilReleased) {
    MomentsManagerRegistry& registry = services->managers();
    // The test holds this pointer, so the manager lives on after its release. Its address stays in
    // use, which makes the comparison with the second manager meaningful.
    auto first = registry.instance(QStringLiteral("r1"));
    EXPECT_EQ(registry.instance(QStringLiteral("r1")), first);
    EXPECT_NE(registry.instance(QStringLiteral("r2")), first);
    int called = 0;
    first->setOnMomentsChanged([&](const Json&) { ++called; });
    registry.releaseInstance(QStringLiteral("r1"));
    EXPECT_FALSE(registry.contains(QStringLiteral("r1")));
    auto second = registry.instance(QStringLiteral("r1"));
    EXPECT_NE(second, first);
    (void)sync(first->refreshMoments());
    EXPECT_EQ(called, 0) << "a released manager no longer calls back";
}

TEST_F(MomentsManagerTest, EditsContentAndPicturesWithTheirTime) {
    addMoments("r1", 1);
    const QString id = QStringLiteral("r1_m0");
    auto m = manager();
    // The seeded moment was last updated at 20:00 on 9 March, so a time of 10:15 on 10 March shows
    // that the edits took the clock's.
    clock->set(10, 15);
    sync(m->updateMomentContent(id, QStringLiteral("new text")));
    sync(m->updateMomentImages(id, {QStringLiteral("https://x/1.png")}));
    EXPECT_EQ(m->moments()[0]["content"], "new text");
    EXPECT_EQ(m->moments()[0]["images"], Json::array({"https://x/1.png"}));
    EXPECT_EQ(m->moments()[0]["updated_at"], "2025-03-10T10:15:00.000");
    sync(m->deleteMoment(id));
    EXPECT_TRUE(m->moments().empty());
    EXPECT_EQ(sync(stores().moments().getRoleMomentsCount(QStringLiteral("r1"))), 0);
}

TEST_F(MomentsManagerTest, MomentsWrittenPastTheManagerReachTheOpenList) {
    addMoments("r1", 3);
    auto m = manager();
    MomentStore& store = stores().moments();
    auto listed = [&m] {
        QStringList ids;
        for (const Json& moment : m->moments()) ids << jsonText(moment, "id");
        return ids;
    };
    ASSERT_EQ(listed(), (QStringList{"r1_m0", "r1_m1", "r1_m2"}));

    // Another manager of the role (a generation, a restore) writes through the store: a new moment,
    // an edit and a delete reach the list as they are stored, another role's moment does not.
    const QString at = QStringLiteral("2025-03-09T21:00:00.000");
    // Its time is an hour after that of r1_m0, so it belongs at the head of the list.
    sync(store.createMoment(Json{{"id", "r1_new"}, {"role_id", "r1"}, {"role_name", "Ann"}, {"content", "fresh"},
                                 {"timestamp", toStd(at)}, {"created_at", toStd(at)}, {"updated_at", toStd(at)}}));
    sync(store.createMoment(Json{{"id", "r2_new"}, {"role_id", "r2"}, {"role_name", "Bo"}, {"content", "other"},
                                 {"timestamp", toStd(at)}, {"created_at", toStd(at)}, {"updated_at", toStd(at)}}));
    sync(store.updateMomentContent(QStringLiteral("r1_m1"), QStringLiteral("edited elsewhere")));
    sync(store.deleteMoment(QStringLiteral("r1_m2")));
    // The store calls have finished, but the open list may follow later, so the test waits for it
    // instead of comparing at once.
    ASSERT_TRUE(waitUntil([&] { return listed() == QStringList{"r1_new", "r1_m0", "r1_m1"}; }, 20000))
        << listed().join(",").toStdString();
    // An edit leaves the ids as they are, so it needs a wait of its own. Index 2 is valid because
    // the wait before has confirmed three entries.
    ASSERT_TRUE(waitUntil([&] { return jsonText(m->moments()[2], "content") == "edited elsewhere"; }, 20000));
    EXPECT_EQ(jsonText(delivered[0], "content"), "fresh") << "the page's callback has the new list";
}
