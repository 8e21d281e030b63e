// Keyword search over a chat's messages, with and without the trigram side index, and the runs of
// messages cut at a search hit.
#include "storage/db/db_registry.h"
#include "storage/db/db_schema.h"
#include "storage/db_chat_row_store.h"
#include "support/db_test_support.h"

using namespace vorel;
using namespace vorel::test;

namespace {

const QString kSearchChat = QStringLiteral("chat-1");
const QString kSearchOther = QStringLiteral("chat-2");

std::string searchTime(int second) {
    return QStringLiteral("2025-03-01T10:%1:%2.000")
        .arg(second / 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'))
        .toStdString();
}

std::vector<std::string> idsOf(const Json& messages) { return columnOf(messages, "id"); }

// The texts every keyword of the table below is tried on.
const char* const kSearchTexts[] = {
    "xABCy",
    "ÄBC here",
    "äbc there",
    "50% off today",
    "500 off",
    "a_c and abc",
    "C:\\path\\to",
    "say \"hi\" now",
    "中文测试内容",
    "测试",
    "😀😁😂 emoji",
    "😀 alone",
    "100%_\\mixed",
    "  three spaces   ",
    "<Continue the Chat/>",
    "",
    "abcabcabc",
    "Hello World",
};

const char* const kSearchKeywords[] = {
    "a",   "ab",  "abc",    "ABC",         "ÄBC",  "äbc",          "50%",      "%", "_",  "a_c",
    "\\",  "\\p", "\"hi\"", "\"",          "测",   "测试",         "文测试",   "😀", "😀😁", "😀😁😂",
    "   ", "x",   "bca",    "Hello World", "%_\\", "no such text", "c:\\PATH",
};

}  // namespace

class MessageSearchTest : public DbTest {
protected:
    void seed() {
        int second = 0;
        for (const char* text : kSearchTexts) {
            sync(chatRows.appendChatMessage(kSearchChat, Json{{"role", second % 2 ? "assistant" : "user"},
                                                              {"content", text},
                                                              {"timestamp", searchTime(second)}}));
            // The same text in another chat is never a hit of this one.
            sync(chatRows.appendChatMessage(
                kSearchOther, Json{{"role", "user"}, {"content", text}, {"timestamp", searchTime(second)}}));
            ++second;
        }
    }
    Json search(const char* keyword) {
        return sync(chatRows.searchChatMessages(kSearchChat, QString::fromUtf8(keyword)));
    }
    // Every hit of `search`, read `pageSize` at a time until a short page, and the store's count.
    std::pair<Json, qint64> paged(const MessageSearch& search, int pageSize) {
        Json all = Json::array();
        for (;;) {
            const Json page = sync(chatRows.searchMessagePage(search, int(all.size()), pageSize));
            for (const Json& hit : page) all.push_back(hit);
            if (int(page.size()) < pageSize) break;
        }
        return {all, sync(chatRows.countMessageHits(search))};
    }
    // The full search without the hidden text's messages: what the pages must add up to.
    Json unpaged(const MessageSearch& search) {
        Json want = Json::array();
        for (const Json& hit : sync(chatRows.searchChatMessages(search.chatId, search.keyword)))
            if (!search.hides(hit)) want.push_back(hit);
        return want;
    }
    void dropSideIndex() {
        cli("DROP TRIGGER messages_trigram_insert; DROP TRIGGER messages_trigram_delete; "
            "DROP TRIGGER messages_trigram_update; DROP TABLE messages_trigram; DROP TABLE messages_trigram_pending;");
    }
    // FTS5's own check of the index against the message texts (fails with an error when they differ),
    // once the connection has indexed every row waiting for it.
    void expectIndexMatchesTexts() {
        EXPECT_TRUE(waitUntil([&] {
            return sync(db->query(QStringLiteral("SELECT count(*) AS n FROM messages_trigram_pending")))[0]["n"] == 0;
        }));
        sync(db->execute(
            QStringLiteral("INSERT INTO messages_trigram (messages_trigram, rank) VALUES ('integrity-check', 1)")));
    }
};

TEST_F(MessageSearchTest, SideIndexAndScanGiveTheSameRows) {
    seed();
    sync(db->database());
    std::vector<Json> indexed;
    for (const char* keyword : kSearchKeywords) indexed.push_back(search(keyword));
    dropSideIndex();
    for (size_t i = 0; i < std::size(kSearchKeywords); ++i) {
        SCOPED_TRACE(kSearchKeywords[i]);
        EXPECT_EQ(search(kSearchKeywords[i]), indexed[i]);
    }
}

TEST_F(MessageSearchTest, RowsWaitingForTheIndexAreFoundAsIndexedOnesAre) {
    // Rows the index has not taken in yet (a restore's, an edited one's) are read by the search
    // itself: with none, every other or every row waiting, and with a waiting list long enough that
    // the search walks the chat instead of the list, every keyword finds what the complete index
    // finds, page by page and in the count. The connection here has no idle catch-up, so the rows
    // stay waiting; a connection with it then indexes them all.
    QDir().mkpath(QFileInfo(dbPath()).absolutePath());
    auto held = DbRegistry::instance().acquire(dbPath(), [](const QString& path) {
        auto handle = std::make_unique<DbHandle>(path);
        DbSchema::prepare(*handle);
        handle->useWriteAheadLog();
        return handle;
    });
    seed();
    const auto results = [&] {
        std::vector<Json> found;
        for (const char* keyword : kSearchKeywords) {
            const auto [hits, count] =
                paged({kSearchChat, QString::fromUtf8(keyword), QStringLiteral("<Continue the Chat/>")}, 3);
            found.push_back(Json{{"all", search(keyword)}, {"pages", hits}, {"count", count}});
        }
        return found;
    };
    const std::vector<Json> indexed = results();
    const auto waiting = [&](const char* which) {
        const std::string rows = which;
        sync(db->transaction([rows](DbHandle& h) {
            h.exec("INSERT INTO messages_trigram (messages_trigram) VALUES ('rebuild'); "
                   "DELETE FROM messages_trigram_pending;");
            h.exec("INSERT INTO messages_trigram (messages_trigram, rowid, content) SELECT 'delete', id, content "
                   "FROM messages WHERE " + rows + "; "
                   "INSERT INTO messages_trigram_pending (id) SELECT id FROM messages WHERE " + rows + ";");
        }));
    };
    struct Case {
        const char* name;
        const char* waitingRows;
    };
    for (const Case& c : {Case{"every other row waiting", "id % 2 = 1"}, Case{"every row waiting", "1"}}) {
        SCOPED_TRACE(c.name);
        waiting(c.waitingRows);
        EXPECT_EQ(results(), indexed);
    }
    sync(db->transaction([](DbHandle& h) {
        for (int i = 0; i < 4500; ++i)
            h.run("INSERT INTO messages (chat_id, role, content) VALUES ('chat-3', 'user', ?)",
                  {"filler abc " + std::to_string(i)});
    }));
    waiting("id % 2 = 1 OR chat_id = 'chat-3'");
    EXPECT_GT(sync(db->query(QStringLiteral("SELECT count(*) AS n FROM messages_trigram_pending")))[0]["n"], 4000);
    EXPECT_EQ(results(), indexed) << "a long waiting list";

    sync(db->close());
    held.reset();
    expectIndexMatchesTexts();
    EXPECT_EQ(results(), indexed) << "indexed by the connection while idle";
}

TEST_F(MessageSearchTest, PagesAddUpToTheFullSearch) {
    // Every keyword, with and without the side index, in pages of 1 and 4: the same hits in the same
    // order as the full search, the hidden text's messages left out, and a count that agrees.
    seed();
    for (bool indexed : {true, false}) {
        if (!indexed) dropSideIndex();
        for (const char* keyword : kSearchKeywords)
            for (int pageSize : {1, 4}) {
                SCOPED_TRACE(testing::Message() << keyword << (indexed ? ", indexed" : ", scanned") << ", pages of "
                                                << pageSize);
                const MessageSearch search{kSearchChat, QString::fromUtf8(keyword),
                                           QStringLiteral("<Continue the Chat/>")};
                const auto [hits, count] = paged(search, pageSize);
                const Json want = unpaged(search);
                EXPECT_EQ(hits, want);
                EXPECT_EQ(count, qint64(want.size()));
            }
    }
    const auto [continues, none] = paged({kSearchChat, QStringLiteral("Continue"), QStringLiteral("<Continue the Chat/>")}, 4);
    EXPECT_TRUE(continues.empty());
    EXPECT_EQ(none, 0);
    EXPECT_EQ(paged({kSearchChat, QStringLiteral("Continue"), QString()}, 4).second, 1) << "nothing hidden";
}

TEST_F(MessageSearchTest, PagesOfALongChatAddUpToTheFullSearch) {
    // A frequent word is paged from the newest rows, a rare one through the index, a
    // word of both far apart crosses from one to the other; messages sharing a time, deleted ones
    // and another chat's are cut as the full search cuts them.
    sync(db->transaction([](DbHandle& h) {
        for (int i = 0; i < 9000; ++i) {
            std::string text = "m" + std::to_string(i);
            if (i % 3 == 0) text += " common";
            if (i == 12 || i == 4100) text += " rare";
            if (i < 30 || i > 8970) text += " ends";
            h.run("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted) VALUES (?, 'user', ?, ?, ?)",
                  {toStd(i % 10 == 9 ? kSearchOther : kSearchChat), text, searchTime(i / 2), i % 97 == 5 ? 1 : 0});
        }
    }));
    for (const char* keyword : {"common", "rare", "ends"}) {
        SCOPED_TRACE(keyword);
        const MessageSearch search{kSearchChat, QString::fromUtf8(keyword), QString()};
        const auto [hits, count] = paged(search, 40);
        const Json want = unpaged(search);
        EXPECT_GT(want.size(), 0u);
        EXPECT_EQ(hits, want);
        EXPECT_EQ(count, qint64(want.size()));
    }
}

TEST_F(MessageSearchTest, KeywordsMatchAsTheUserExpects) {
    seed();
    struct Case {
        const char* keyword;
        std::vector<std::string> texts;  // newest first
    };
    const Case cases[] = {
        {"abc", {"abcabcabc", "a_c and abc", "xABCy"}},
        {"ÄBC", {"ÄBC here"}},
        {"äbc", {"äbc there"}},
        {"50%", {"50% off today"}},
        {"_\\", {"100%_\\mixed"}},
        {"\"hi\"", {"say \"hi\" now"}},
        {"测试", {"测试", "中文测试内容"}},
        {"😀😁", {"😀😁😂 emoji"}},
        {"   ", {"  three spaces   "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(columnOf(search(c.keyword), "content"), c.texts);
    }
}

TEST_F(MessageSearchTest, ChangedTextsAreFoundByTheirLatestText) {
    // A reply streamed into its placeholder a piece at a time, an edit after a search, a soft and a
    // hard delete: the index finds each message by its text as it stands.
    const qint64 reply = sync(chatRows.appendChatMessage(kSearchChat, Json{{"role", "assistant"}, {"content", ""}}));
    const QString replyId = QString::number(reply);
    QString text;
    for (const char* piece : {"The wea", "ther in ", "Lisbon is ", "mild."}) {
        text += QString::fromUtf8(piece);
        sync(chatRows.updateChatMessage(kSearchChat, replyId, Json{{"content", toStd(text)}}));
    }
    EXPECT_EQ(idsOf(search("Lisbon")), std::vector<std::string>{toStd(replyId)});
    sync(chatRows.updateChatMessage(kSearchChat, replyId, Json{{"content", "The weather in Porto is wet."}}));
    EXPECT_TRUE(search("Lisbon").empty());
    EXPECT_EQ(idsOf(search("Porto")), std::vector<std::string>{toStd(replyId)});
    expectIndexMatchesTexts();

    const qint64 other =
        sync(chatRows.appendChatMessage(kSearchChat, Json{{"role", "user"}, {"content", "Porto again"}}));
    sync(chatRows.deleteChatMessage(kSearchChat, QString::number(other)));
    EXPECT_EQ(idsOf(search("Porto")), std::vector<std::string>{toStd(replyId)});
    sync(chatRows.updateChatMessage(kSearchChat, replyId, Json{{"content", "edited, not searched yet"}}));
    sync(db->execute(QStringLiteral("DELETE FROM messages WHERE id = ?"), {reply}));
    EXPECT_TRUE(search("Porto").empty());
    EXPECT_TRUE(search("edited").empty());
    expectIndexMatchesTexts();
}

TEST_F(MessageSearchTest, HitWindowsCutTheChatAsAWholeReadWould) {
    // 300 messages; some share a timestamp, one has none, some are deleted or continue requests.
    sync(db->transaction([](DbHandle& h) {
        for (int i = 0; i < 300; ++i) {
            const Json time = i == 7 ? Json(nullptr) : Json(searchTime(i / 3));
            h.run("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted) VALUES (?, ?, ?, ?, ?)",
                  {toStd(i % 50 == 49 ? kSearchOther : kSearchChat), i % 2 ? "assistant" : "user",
                   i % 40 == 5 ? "<Continue the Chat/>" : "m" + std::to_string(i), time, i % 37 == 3 ? 1 : 0});
        }
    }));
    const Json all = sync(chatRows.getChatMessages(kSearchChat));
    ASSERT_GT(all.size(), 250u);
    // The reference: the whole chat read and cut, as a store without its own cut does it.
    struct WholeRead : DbChatRowStore {
        using ChatRowStore::sliceOf;
    };
    const int lastIndex = int(all.size()) - 1;
    for (int target : {0, 1, 30, 99, 100, 250, lastIndex - 40, lastIndex - 1, lastIndex}) {
        for (int limit : {1, 40, 100}) {
            SCOPED_TRACE(testing::Message() << "target " << target << ", limit " << limit);
            const QString id = toQ(all[size_t(target)]["id"].get<std::string>());
            const MessageSlice upTo = sync(chatRows.getMessagesUpTo(kSearchChat, id, limit));
            const MessageSlice wantUpTo = WholeRead::sliceOf(all, id, limit, true);
            EXPECT_TRUE(upTo.found);
            EXPECT_EQ(upTo.messages, wantUpTo.messages);
            EXPECT_EQ(upTo.more, wantUpTo.more);
            const MessageSlice after = sync(chatRows.getMessagesAfter(kSearchChat, id, limit));
            const MessageSlice wantAfter = WholeRead::sliceOf(all, id, limit, false);
            EXPECT_EQ(after.messages, wantAfter.messages);
            EXPECT_EQ(after.more, wantAfter.more);
        }
    }
    // A deleted message, one of another chat and a bad id are not there to cut at.
    const QString deleted = cli("SELECT id FROM messages WHERE is_deleted = 1 AND chat_id = 'chat-1' LIMIT 1;");
    const QString foreign = cli("SELECT id FROM messages WHERE chat_id = 'chat-2' LIMIT 1;");
    for (const QString& id : {deleted, foreign, QStringLiteral("x1"), QStringLiteral("999999")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(sync(chatRows.getMessagesUpTo(kSearchChat, id, 10)).found);
        EXPECT_FALSE(sync(chatRows.getMessagesAfter(kSearchChat, id, 10)).found);
    }
}

TEST_F(MessageSearchTest, ReplacingTheMessagesIsOneStep) {
    for (int i = 0; i < 3; ++i)
        sync(chatRows.appendChatMessage(kSearchChat, Json{{"role", "user"}, {"content", "now " + std::to_string(i)}}));
    const Json topic = Json::array({Json{{"role", "user"}, {"content", "then 1"}, {"timestamp", searchTime(1)}},
                                    Json{{"role", "assistant"}, {"content", "then 2"}, {"timestamp", searchTime(2)}}});
    // A list that breaks after the soft delete ran: the chat keeps what it had.
    Json broken = topic;
    broken.push_back("not a message");
    EXPECT_THROW(sync(chatRows.replaceChatMessages(kSearchChat, broken)), std::exception);
    EXPECT_EQ(columnOf(sync(chatRows.getChatMessages(kSearchChat)), "content"),
              (std::vector<std::string>{"now 0", "now 1", "now 2"}));
    EXPECT_EQ(cli("SELECT count(*) FROM messages WHERE is_deleted = 0;"), "3");

    sync(chatRows.replaceChatMessages(kSearchChat, topic));
    EXPECT_EQ(columnOf(sync(chatRows.getChatMessages(kSearchChat)), "content"),
              (std::vector<std::string>{"then 1", "then 2"}));
    EXPECT_EQ(cli("SELECT count(*) FROM messages WHERE is_deleted = 1 AND is_synced = 0;"), "3");
    EXPECT_EQ(columnOf(search("then"), "content"), (std::vector<std::string>{"then 2", "then 1"}));
}
