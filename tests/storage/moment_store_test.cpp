// Moments with pictures, likes and comments.
#include "support/db_test_support.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Tests how moments are stored, read back, changed and deleted together with their pictures, likes
// and comments. Records go in as JSON through createMoment and come back through getRoleMoments,
// while raw SQL run through cli looks at the tables directly or plants rows that the store did not
// write. The fixture collects the store's log lines, which lets the tests tell how far a failing
// insert got before it gave up. The record built here carries no images, likes or comments; tests
// add those keys themselves, or erase one to provoke a failure.
Json moment(const std::string& id, const std::string& time) {
    return Json{{"id", id},
                {"role_id", "r1"},
                {"role_name", "Role"},
                {"role_avatar", nullptr},
                {"content", "post " + id},
                {"timestamp", time},
                {"created_at", time},
                {"updated_at", time},
                {"related_chat_records", "[\"1\"]"}};
}

}  // namespace

class MomentStoreTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // The sink writes into this fixture's own list, so no moment call may still be running
        // once the fixture is gone.
        moments().setMomentLogSink([this](const QString& line) { log << line; });
    }
    void TearDown() override {
        DbTest::TearDown();
    }
    // Row totals in the fixed order moments, pictures, likes, comments: "1|3|2|2" means one moment
    // with three pictures, two likes and two comments. The totals cover whole tables, not one
    // moment or role.
    QString counts() const {
        return cli(
            "SELECT (SELECT count(*) FROM moments) || '|' || (SELECT count(*) FROM moment_images) || '|' || "
            "(SELECT count(*) FROM moment_likes) || '|' || (SELECT count(*) FROM moment_comments);");
    }
    // Lines in the order they were logged. They pile up over a whole test, so a test that checks
    // several inserts clears the list between them.
    QStringList log;
};

TEST_F(MomentStoreTest, MomentWithChildrenRoundTrips) {
    Json m = moment("m1", "2025-01-01T10:00:00.000");
    m["images"] = Json::array({"a.png", "b.png", "c.png"});
    // The repeated name is deliberate: three names go in, but only two like rows may come out.
    m["likes"] = Json::array({"我", "Alice", "Alice"});
    m["comments"] =
        Json::array({Json{{"user", "Alice"}, {"content", "nice"}}, Json{{"user", "我"}, {"content", "thanks"}}});
    sync(moments().createMoment(m));
    EXPECT_EQ(counts(), "1|3|2|2");
    EXPECT_EQ(log.count(QStringLiteral("✓ Like Alice insert success")), 2)
        << "a repeated name is skipped, still logged";
    // The first and last lines are pinned, so createMoment may log nothing before its start line
    // or after its success line.
    EXPECT_EQ(log.first(), "===== Start inserting database moment log =====");
    EXPECT_EQ(log.last(), "✓ Database insert moment success");
    EXPECT_TRUE(log.contains(QStringLiteral("✓ Comment 2 insert success: 我: thanks")));

    const Json read = sync(moments().getRoleMoments(QStringLiteral("r1"), 20, 0));
    ASSERT_EQ(read.size(), 1u);
    const Json& r = read[0];
    // Reading the keys by iteration checks their order as well as their presence. The expected
    // order is not alphabetical, so Json has to keep keys in the order they were inserted.
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "role_id", "role_name", "role_avatar", "content", "images",
                                              "timestamp", "likes", "comments", "isLiked", "created_at", "updated_at",
                                              "related_chat_records"}));
    EXPECT_EQ(r["images"], Json::array({"a.png", "b.png", "c.png"}));
    // True because "我", the user's own name, is among the likes.
    EXPECT_EQ(r["isLiked"], true);
    ASSERT_EQ(r["comments"].size(), 2u);
    EXPECT_TRUE(r["comments"][0]["id"].is_number_integer());
    // The id is given by the database, so it is copied from the result; what the comparison pins
    // down is that a comment holds id, user and content and nothing else.
    EXPECT_EQ(r["comments"][1], (Json{{"id", r["comments"][1]["id"]}, {"user", "我"}, {"content", "thanks"}}));

    // The ids come from the first read. Alice's comment is edited, Bob's is added and the second
    // one is deleted, which leaves Alice at index 0 and Bob at index 1.
    const qint64 commentId = r["comments"][0]["id"].get<qint64>();
    sync(moments().updateMomentComment(commentId, QStringLiteral("edited")));
    sync(moments().addMomentComment(QStringLiteral("m1"), QStringLiteral("Bob"), QStringLiteral("late")));
    sync(moments().deleteMomentComment(r["comments"][1]["id"].get<qint64>()));
    sync(moments().updateMomentContent(QStringLiteral("m1"), QStringLiteral("new text")));
    const Json again = sync(moments().getRoleMoments(QStringLiteral("r1"), 20, 0))[0];
    EXPECT_EQ(again["content"], "new text");
    // The record arrived with its own updated_at, so a later value shows that the store stamps the
    // change itself. Comparing as text works because ISO timestamps sort by time.
    EXPECT_GT(again["updated_at"].get<std::string>(), r["updated_at"].get<std::string>());
    EXPECT_EQ(again["comments"][0]["content"], "edited");
    EXPECT_EQ(again["comments"][1]["user"], "Bob");

    // An empty list removes every picture, and a new list replaces the old one. "z.png" before
    // "y.png" shows that the order given is kept, not the order of the names.
    sync(moments().updateMomentImages(QStringLiteral("m1"), {}));
    EXPECT_TRUE(sync(moments().getRoleMoments(QStringLiteral("r1"), 20, 0))[0]["images"].empty());
    sync(moments().updateMomentImages(QStringLiteral("m1"), {QStringLiteral("z.png"), QStringLiteral("y.png")}));
    EXPECT_EQ(sync(moments().getRoleMoments(QStringLiteral("r1"), 20, 0))[0]["images"],
              Json::array({"z.png", "y.png"}));

    sync(moments().deleteMoment(QStringLiteral("m1")));
    EXPECT_EQ(counts(), "0|0|0|0");
}

TEST_F(MomentStoreTest, FailuresStoreNothing) {
    // The first case fails before any transaction starts, yet counts() still queries the four
    // tables, so the database is opened up front.
    sync(db->database());
    struct Case {
        const char* name;
        Json record;
        // A fragment that has to occur in at least one log line of the case.
        const char* mustLog;
        bool transactionStarted;
    };
    Json noCreated = moment("m1", "2025-01-01T10:00:00.000");
    noCreated.erase("created_at");
    Json badComment = moment("m2", "2025-01-01T10:00:00.000");
    badComment["images"] = Json::array({"a.png", "b.png", "c.png"});
    badComment["likes"] = Json::array({"我", "Alice"});
    // The second comment has no content. It comes after a valid comment, three pictures and two
    // likes, so rows are already written when the insert fails and the rollback has something to
    // undo.
    badComment["comments"] = Json::array({Json{{"user", "Alice"}, {"content", "ok"}}, Json{{"user", "Bob"}}});
    const Case cases[] = {
        {"created_at missing: fails before the transaction", noCreated, "Moment timestamp: ", false},
        {"a failing comment rolls back the moment, pictures and likes", badComment,
         "✗ Comment 2 insert failed: Bob: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_FALSE(failureOf(moments().createMoment(c.record)).isEmpty());
        EXPECT_EQ(counts(), "0|0|0|0");
        // Guards the index two from the end below; the last two lines must be the failure and then
        // its stack.
        ASSERT_GE(log.size(), 2);
        EXPECT_TRUE(log[log.size() - 2].startsWith(QStringLiteral("✗ Database insert moment failed: ")));
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("Error stack: ")));
        EXPECT_FALSE(log.filter(QString::fromUtf8(c.mustLog)).isEmpty()) << log.join('\n').toStdString();
        EXPECT_EQ(!log.filter(QStringLiteral("Start transaction")).isEmpty(), c.transactionStarted);
    }
    log.clear();
    // Images that are not a list count as no images, and the moment itself is still stored.
    Json noImages = moment("m3", "2025-01-01T10:00:00.000");
    noImages["images"] = "not a list";
    sync(moments().createMoment(noImages));
    EXPECT_TRUE(log.contains(QStringLiteral("No images to insert")));
    EXPECT_EQ(counts(), "1|0|0|0");
}

TEST_F(MomentStoreTest, PagesByPostTimeAndTogglesLikes) {
    // Posts are one second apart, and the seconds are padded to two digits ("05", not "5") so that
    // text order equals time order.
    for (int i = 0; i < 45; ++i)
        sync(moments().createMoment(
            moment("m" + std::to_string(i),
                   QStringLiteral("2025-01-01T10:00:%1.000").arg(i, 2, 10, QLatin1Char('0')).toStdString())));
    EXPECT_EQ(sync(moments().getRoleMomentsCount(QStringLiteral("r1"))), 45);
    const Json page2 = sync(moments().getRoleMoments(QStringLiteral("r1"), 20, 20));
    ASSERT_EQ(page2.size(), 20u);
    // Newest first, m44 sits at offset 0, so offset 20 starts at m24 and the twentieth entry is
    // m5.
    EXPECT_EQ(page2[0]["id"], "m24");
    EXPECT_EQ(page2[19]["id"], "m5");
    EXPECT_TRUE(sync(moments().getRoleMoments(QStringLiteral("r1"), 20, 60)).empty());

    // The result is the new state: true when the like was added, false when it was taken back.
    EXPECT_TRUE(sync(moments().toggleMomentLike(QStringLiteral("m1"), QStringLiteral("我"))));
    EXPECT_FALSE(sync(moments().toggleMomentLike(QStringLiteral("m1"), QStringLiteral("我"))));
    // Two quick toggles queued together: on, then off, no constraint failure.
    auto on = moments().toggleMomentLike(QStringLiteral("m2"), QStringLiteral("我"));
    auto off = moments().toggleMomentLike(QStringLiteral("m2"), QStringLiteral("我"));
    EXPECT_TRUE(sync(std::move(on)));
    EXPECT_FALSE(sync(std::move(off)));
    EXPECT_EQ(cli("SELECT count(*) FROM moment_likes;"), "0");
}

TEST_F(MomentStoreTest, RelatedRecordsSkipMissingMessages) {
    const qint64 a = sync(chatRows.appendChatMessage(
        QStringLiteral("chat-1"), Json{{"role", "user"}, {"content", "a"}, {"timestamp", "2025-03-01T10:00:01.000"}}));
    const qint64 b = sync(chatRows.appendChatMessage(
        QStringLiteral("chat-1"), Json{{"role", "user"}, {"content", "b"}, {"timestamp", "2025-03-01T10:00:02.000"}}));
    const qint64 gone = sync(chatRows.appendChatMessage(
        QStringLiteral("chat-1"),
        Json{{"role", "user"}, {"content", "gone"}, {"timestamp", "2025-03-01T10:00:03.000"}}));
    // One message is removed outright and another only flagged as deleted; both must be left out
    // of the related records.
    cli(QStringLiteral("DELETE FROM messages WHERE id = %1; UPDATE messages SET is_deleted = 1 WHERE id = %2;")
            .arg(a)
            .arg(gone));
    // There is no column list, so the nine values must follow the table's column order, and a
    // change to the table's columns has to be repeated here.
    const QString insert = "INSERT INTO moments VALUES ('%1', 'r', 'R', NULL, 'c', 't', 't', 't', '%2');";
    // The list mixes ids written as text with b as a bare number; b is the only one that still has
    // a live message.
    cli(insert.arg("m1", QStringLiteral("[\"%1\", %2, \"404\", \"%3\"]").arg(a).arg(b).arg(gone)) +
        insert.arg("m2", "[not json"));
    const Json related = sync(moments().getRelatedChatRecords(QStringLiteral("m1")));
    ASSERT_EQ(related.size(), 1u);
    EXPECT_EQ(related[0]["content"], "b");
    // A list that does not parse and a moment that does not exist both give an empty result, not a
    // failure.
    EXPECT_TRUE(sync(moments().getRelatedChatRecords(QStringLiteral("m2"))).empty());
    EXPECT_TRUE(sync(moments().getRelatedChatRecords(QStringLiteral("none"))).empty());
}

// The user likes under "我" in Chinese and "ME" in English: either counts as the user's like, and
// a toggle under one name takes back a like stored under the other.
TEST_F(MomentStoreTest, UserLikesUnderEitherLanguageName) {
    sync(moments().createMoment(moment("m1", "2025-01-01T10:00:00.000")));
    sync(moments().createMoment(moment("m2", "2025-01-01T10:00:01.000")));
    cli("INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES ('m1', 'ME', 't'), ('m2', 'Bob', 't');");
    Json page = sync(moments().getRoleMoments(QStringLiteral("r1"), 20, 0));
    ASSERT_EQ(page.size(), 2u);
    // m2 was posted a second later, so it comes first and m1 is at index 1.
    EXPECT_EQ(page[1]["id"], "m1");
    EXPECT_EQ(page[1]["isLiked"], true) << "an English like counts while Chinese is active";
    EXPECT_EQ(page[0]["isLiked"], false);

    // The third argument lists the user's other names. The stored "ME" like is found through it
    // and removed, hence false; the next toggle finds no like and adds one under the main name
    // "我".
    EXPECT_FALSE(sync(moments().toggleMomentLike(QStringLiteral("m1"), QStringLiteral("我"), {QStringLiteral("ME")})));
    EXPECT_EQ(cli("SELECT count(*) FROM moment_likes WHERE moment_id = 'm1';"), "0");
    EXPECT_TRUE(sync(moments().toggleMomentLike(QStringLiteral("m1"), QStringLiteral("我"), {QStringLiteral("ME")})));
    EXPECT_EQ(cli("SELECT user_name FROM moment_likes WHERE moment_id = 'm1';"), "我");
}

// Clearing a role's feed takes every one of its moments with their children in one transaction,
// whatever their number, and leaves other roles alone; a failure part-way keeps them all.
TEST_F(MomentStoreTest, DeletesAllMomentsOfARoleAtOnce) {
    EXPECT_EQ(sync(moments().getRoleMomentsCount(QStringLiteral("r1"))), 0);  // opens the file
    QString sql = "BEGIN;";
    // Each moment gets one picture and one comment but no like, so the single like in the totals
    // belongs to r2.
    for (int i = 0; i < 1200; ++i) {
        sql += QStringLiteral(
                   "INSERT INTO moments VALUES ('r1_%1', 'r1', 'R', NULL, 'c', 't%1', 't', 't', NULL);"
                   "INSERT INTO moment_images (moment_id, image_url, image_order, created_at) "
                   "VALUES ('r1_%1', 'x.png', 0, 't');"
                   "INSERT INTO moment_comments (moment_id, user_name, content, created_at) "
                   "VALUES ('r1_%1', 'Bob', 'hi', 't');")
                   .arg(i);
    }
    sql +=
        "INSERT INTO moments VALUES ('r2_1', 'r2', 'R', NULL, 'c', 't', 't', 't', NULL);"
        "INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES ('r2_1', 'ME', 't');COMMIT;";
    cli(sql);
    // RAISE(ABORT) undoes only the statement that hit it. Anything deleted by earlier statements
    // comes back only if the whole clear runs in one transaction.
    cli("CREATE TRIGGER refuse BEFORE DELETE ON moments WHEN old.id = 'r1_1100' BEGIN SELECT RAISE(ABORT, 'no'); END;");
    EXPECT_FALSE(failureOf(moments().deleteRoleMoments(QStringLiteral("r1"))).isEmpty());
    EXPECT_EQ(counts(), "1201|1200|1|1200") << "a failed clear keeps every moment";

    cli("DROP TRIGGER refuse;");
    // The result counts moments, not the pictures and comments that went with them.
    EXPECT_EQ(sync(moments().deleteRoleMoments(QStringLiteral("r1"))), 1200);
    EXPECT_EQ(counts(), "1|0|1|0");
    EXPECT_EQ(sync(moments().getRoleMomentsCount(QStringLiteral("r2"))), 1);
}
