// What the stores announce: once per record and event-loop turn, nothing for a failed write, the
// same to every subscriber, and the same whichever name the write came through.
#include "storage/stores/change_notices.h"
#include "storage/db/db_service.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "support/db_test_support.h"
#include "support/fake_chat_row_store.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QDir>
#include <functional>

using namespace vorel;
using namespace vorel::test;

namespace {

class ChangeNoticesTest : public StoreTest {};

Json role(const char* id, const char* name) { return Json{{"id", id}, {"name", name}}; }

Json livePage(const char* id, const char* slug) {
    return Json{{"id", id},           {"name", id},        {"slug", slug}, {"html_code", "<p/>"},
                {"created_at", 1000}, {"updated_at", 1000}};
}

Json moment(const char* id) {
    return Json{{"id", id},
                {"role_id", "r1"},
                {"role_name", "Role"},
                {"content", "hello"},
                {"timestamp", "2025-01-01T00:00:00.000"},
                {"created_at", "2025-01-01T00:00:00.000"}};
}

}  // namespace

// Drives ChangeNotices directly, without a store. Notes collect under their key until
// deliverNotices() ends the turn; then the handler gets each key once, with its kinds merged, in
// the order in which the keys were first noted.
TEST_F(ChangeNoticesTest, EachKeyIsHandedOnOnceAfterTheTurnWithItsKindsTogether) {
    QObject owner;
    QStringList delivered;
    ChangeNotices<QString> notices(&owner, [&](const QString& key, StoreChanges kinds) {
        delivered << key + u':' + noticePart(kinds);
        // A write made while the notices are handed on belongs to the next turn.
        if (key == QLatin1String("a")) notices.note(QStringLiteral("c"), StoreChange::Added);
    });
    notices.note(QStringLiteral("a"), StoreChange::Added);
    notices.note(QStringLiteral("b"), StoreChange::Updated);
    notices.note(QStringLiteral("a"), StoreChange::Updated);
    notices.note(QStringLiteral("a"), StoreChange::Removed);
    notices.note(QStringLiteral("b"), {});
    EXPECT_TRUE(delivered.isEmpty()) << "nothing is handed on during the turn that wrote";
    deliverNotices();
    // a was noted three times but keeps its first place: added, updated and removed merge into one
    // line ahead of b, and an add followed by a removal does not cancel out. b's second note had
    // no kinds and left nothing behind. c is not in this delivery even though the handler noted it
    // while a was being handed on.
    EXPECT_EQ(delivered, (QStringList{"a:added|updated|removed", "b:updated"}));
    deliverNotices();
    EXPECT_EQ(delivered.last(), "c:added");

    // Notices of an owner that is gone are dropped with it.
    delivered.clear();
    auto gone = std::make_unique<QObject>();
    // The orphan itself outlives its owner here, so it is the end of the owner, not of the
    // ChangeNotices object, that drops the waiting notice.
    ChangeNotices<QString> orphan(gone.get(), [&](const QString& key, StoreChanges) { delivered << key; });
    orphan.note(QStringLiteral("x"), StoreChange::Added);
    gone.reset();
    deliverNotices();
    EXPECT_TRUE(delivered.isEmpty());
}

TEST_F(ChangeNoticesTest, SeveralWritesInOneTurnGiveOneNoticePerRecord) {
    RoleStore& roles = stores().roles();
    NoticeLog log(roles, &RoleStore::roleChanged);
    test::storeRoles(roles, Json::array({role("r1", "A"), role("r2", "B")}));
    test::storeRoles(roles, Json::array({role("r1", "A2"), role("r2", "B")}));
    test::storeRoles(roles, Json::array({role("r1", "A3")}));
    deliverNotices();
    // Each storeRoles call passes the whole list. r1 is added, then renamed twice, which merges
    // into one updated; r2 is added, stored again unchanged, which adds no kind, then left out of
    // the third list, which removes it.
    EXPECT_EQ(log.lines, (QStringList{"r1:added|updated", "r2:added|removed"}));

    // A save that leaves a record as it was announces nothing for it.
    log.lines.clear();
    test::storeRoles(roles, Json::array({role("r1", "A3"), role("r3", "C")}));
    deliverNotices();
    EXPECT_EQ(log.lines, QStringList{"r3:added"});

    PreferenceValueStore& prefs = stores().preferences();
    NoticeLog values(prefs, &PreferenceValueStore::valueChanged);
    prefs.saveSystemPrompt(QStringLiteral("sys"), 10, 10000, false, 0.0);
    prefs.saveSystemPrompt(QStringLiteral("sys2"), 10, 10000, false, 0.0);
    deliverNotices();
    // One saveSystemPrompt call writes five values, each announced under its own key. The second
    // call changes the prompt alone, so system_prompt gets both kinds and the other four stay at
    // added.
    EXPECT_EQ(values.lines, (QStringList{"system_prompt:added|updated", "history_count:added", "max_tokens:added",
                                         "enable_temperature:added", "temperature:added"}));
    values.lines.clear();
    prefs.saveSystemPrompt(QStringLiteral("sys2"), 12, 10000, false, 0.0);
    prefs.clearSearchKeywordHistory();  // nothing stored: nothing removed
    deliverNotices();
    EXPECT_EQ(values.lines, QStringList{"history_count:updated"});
}

// The cases run in order within one test environment, so the keychain case switches its failure
// off again, and the notebook and chat cases build stores of their own. Each case opens its log
// inside run, and an empty log after deliverNotices() is the pass. Where a case also checks the
// failure, that keeps it from passing merely because the write went through unannounced.
TEST_F(ChangeNoticesTest, AFailedWriteAnnouncesNothing) {
    struct Case {
        const char* name;
        // Makes the failing write; answers the notices its store handed on afterwards.
        std::function<QStringList()> run;
    };
    const Case cases[] = {
        {"API keys the keychain refuses",
         [this] {
             ApiConfigStore& apis = stores().apiConfigs();
             NoticeLog log(apis, &ApiConfigStore::apiConfigChanged);
             env->secureStore().failing = true;
             EXPECT_FALSE(QCoro::waitFor(test::storeApiConfigs(apis, Json::parse(R"([{"id":"a","apiKey":"sk-1"}])"))));
             env->secureStore().failing = false;
             deliverNotices();
             return log.lines;
         }},
        {"a LivePage under another page's slug",
         [this] {
             LivePageStore& pages = stores().livePages();
             sync(pages.saveLivePage(livePage("p1", "one")));
             // p1's own notice is delivered before the log exists; otherwise it would be counted
             // against the failed save of p2.
             deliverNotices();
             NoticeLog log(pages, &LivePageStore::livePageChanged);
             EXPECT_FALSE(failureOf(pages.saveLivePage(livePage("p2", "one"))).isEmpty());
             deliverNotices();
             return log.lines;
         }},
        {"an event book whose id would leave its folder",
         [this] {
             EventBookStore& books = stores().eventBooks();
             NoticeLog log(books, &EventBookStore::eventBookChanged);
             Json book{{"id", "../outside"}};
             EXPECT_FALSE(QCoro::waitFor(books.saveEventBook(book)));
             deliverNotices();
             return log.lines;
         }},
        {"a notebook entry in a database that cannot be opened",
         [this] {
             const QString blocked = env->root() + QStringLiteral("/blocked.db");
             QDir().mkpath(blocked);  // a folder where the file should be
             NotebookStore notebook{DbService(blocked)};
             NoticeLog log(notebook, &NotebookStore::entryChanged);
             EXPECT_FALSE(failureOf(notebook.setKvData("c1", "scene", "k", "v")).isEmpty());
             deliverNotices();
             return log.lines;
         }},
        {"a chat record the rows refuse",
         [this] {
             auto rows = std::make_shared<FakeChatRowStore>();
             rows->failOn = QStringLiteral("saveChatMetaDataFromRecord");
             // A chat store over fake rows lets the failure be chosen by the name of the row call,
             // without touching stores().chats().
             ChatStore chats(rows, stores().apiConfigs(), stores().roles(), DocumentsFolder());
             NoticeLog log(chats, &ChatStore::chatChanged);
             EXPECT_FALSE(failureOf(chats.saveChatMetaData(Json{{"id", "c1"}})).isEmpty());
             deliverNotices();
             return log.lines;
         }},
        {"a comment that does not exist",
         [this] {
             MomentStore& moments = stores().moments();
             NoticeLog log(moments, &MomentStore::momentChanged);
             // Changing or deleting a comment that is not there is no error: both calls return
             // normally, and because no moment was changed, the store stays silent.
             sync(moments.updateMomentComment(404, QStringLiteral("x")));
             sync(moments.deleteMomentComment(404));
             deliverNotices();
             return log.lines;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.run().isEmpty());
    }
}

TEST_F(ChangeNoticesTest, EverySubscriberHearsTheSameNotices) {
    MomentStore& moments = stores().moments();
    NoticeLog first(moments, &MomentStore::momentChanged);
    NoticeLog second(moments, &MomentStore::momentChanged);
    // Each write in a turn of its own, so that each is one notice.
    sync(moments.createMoment(moment("m1")));
    sync(moments.createMoment(moment("m2")));
    deliverNotices();
    // A comment is announced under its moment: adding one, like toggling a like, is an update of
    // the moment it belongs to.
    sync(moments.addMomentComment(QStringLiteral("m1"), QStringLiteral("我"), QStringLiteral("nice")));
    EXPECT_TRUE(sync(moments.toggleMomentLike(QStringLiteral("m2"), QStringLiteral("我"))));
    deliverNotices();
    sync(moments.deleteMoment(QStringLiteral("m1")));
    deliverNotices();
    EXPECT_EQ(first.lines, (QStringList{"m1:added", "m2:added", "m1:updated", "m2:updated", "m1:removed"}));
    EXPECT_EQ(second.lines, first.lines);
}

// Four logs listen at once while one family after another is written, so a notice sent through the
// wrong store would turn up as an extra line in another log. The logs listen through stores()
// while some writes go through env->stores(); those are heard only if both lead to the same store
// objects.
TEST_F(ChangeNoticesTest, EachFamilysWritesAreAnnouncedByItsStoreAndOnlyByIt) {
    NoticeLog notebook(stores().notebook(), &NotebookStore::entryChanged);
    NoticeLog roles(stores().roles(), &RoleStore::roleChanged);
    NoticeLog pages(stores().livePages(), &LivePageStore::livePageChanged);
    NoticeLog messages(stores().chats(), &ChatStore::messageChanged);

    ChatStore& chats = stores().chats();
    const qint64 rowId =
        sync(chats.appendChatMessage("c1", Json{{"role", "user"}, {"content", "a"}, {"timestamp", "2025-01-01"}}));
    deliverNotices();
    // The upload's sync marks change the row's flag, which the bubbles show.
    EXPECT_EQ(sync(chats.markMessagesAsSynced("c1", sync(chats.getUnsyncedMessages("c1")))).size(), 1);
    deliverNotices();
    sync(stores().notebook().setKvData("c1", "scene", "k", "v1"));
    deliverNotices();
    sync(stores().notebook().setKvData("c1", "scene", "k", "v2"));
    deliverNotices();
    // The call names a whole category, but the notice names the entry that went, c1:scene:k, so a
    // subscriber gets the full key as it does for a single write.
    EXPECT_EQ(sync(stores().notebook().deleteKvDataByCategory("c1", "scene")), 1);
    test::storeRoles(env->stores().roles(), Json::array({role("r1", "A")}));
    sync(env->stores().livePages().saveLivePage(livePage("p1", "one")));
    // Another database file has stores of its own: the world's stores say nothing of it.
    NotebookStore other(DbService(env->root() + QStringLiteral("/other.db")));
    // Uses the same chat and category as the writes above with a key of its own: if it leaked, the
    // notebook log would gain the line c1:scene:elsewhere:added.
    sync(other.setKvData("c1", "scene", "elsewhere", "v"));
    deliverNotices();

    EXPECT_EQ(notebook.lines, (QStringList{"c1:scene:k:added", "c1:scene:k:updated", "c1:scene:k:removed"}));
    EXPECT_EQ(roles.lines, QStringList{"r1:added"});
    EXPECT_EQ(pages.lines, QStringList{"p1:added"});
    const QString message = "c1:" + QString::number(rowId);
    EXPECT_EQ(messages.lines, (QStringList{message + ":added", message + ":updated"}));
    sync(DbService(env->root() + QStringLiteral("/other.db")).close());
}

TEST_F(ChangeNoticesTest, ChatsAndMessagesAnnounceWhatEachOperationChanged) {
    ChatStore& chats = stores().chats();
    NoticeLog chatLog(chats, &ChatStore::chatChanged);
    NoticeLog messageLog(chats, &ChatStore::messageChanged);
    // Ends the turn and takes what both logs gathered since the last call, emptying them so that
    // each expectation covers one operation. Chat lines come first whatever was announced first,
    // so the result says nothing about the order between the two signals.
    const auto step = [&] {
        deliverNotices();
        QStringList both = chatLog.lines + messageLog.lines;
        chatLog.lines.clear();
        messageLog.lines.clear();
        return both;
    };
    const auto message = [](const char* role, const char* content) {
        return Json{{"role", role}, {"content", content}, {"timestamp", "2025-01-01T00:00:00.000"}};
    };

    sync(chats.saveChatMetaData(Json{{"id", "c1"}, {"title", "T"}}));
    EXPECT_EQ(step(), QStringList{"c1:added"});
    sync(chats.saveChatRecord(Json{{"id", "c1"}, {"title", "T2"}, {"messages", Json::array({message("user", "a")})}}));
    // The empty part between the colons is the message id: a bulk write names no single message,
    // so c1::updated stands for the messages of c1 as a whole. Deleting all messages below uses
    // the same form.
    EXPECT_EQ(step(), (QStringList{"c1:updated", "c1::updated"})) << "a list of messages is one notice";
    const QString id = QString::number(sync(chats.appendChatMessage("c1", message("assistant", "b"))));
    EXPECT_EQ(step(), (QStringList{"c1:updated", "c1:" + id + ":added"}));
    sync(chats.updateChatMessage("c1", id, Json{{"content", "b2"}}));
    EXPECT_EQ(step(), (QStringList{"c1:updated", "c1:" + id + ":updated"})) << "the last message moves the summary";
    sync(chats.deleteChatMessage("c1", id));
    // Unlike the edit above, deleting the message brings no chat notice, even though it was the
    // newest one; its own removal is the only line.
    EXPECT_EQ(step(), QStringList{"c1:" + id + ":removed"});
    sync(chats.deleteAllChatMessages("c1"));
    EXPECT_EQ(step(), QStringList{"c1::removed"});
    EXPECT_TRUE(sync(chats.deleteChatRecord("c1")));
    EXPECT_EQ(step(), QStringList{"c1:removed"});
}

TEST_F(ChangeNoticesTest, FileAndPreferenceStoresAnnounceByTheirRecordsNames) {
    KnowledgeBookStore& books = stores().knowledgeBooks();
    NoticeLog bookLog(books, &KnowledgeBookStore::knowledgeBookChanged);
    NoticeLog vectorLog(books, &KnowledgeBookStore::vectorsChanged);
    NoticeLog selectionLog(books, &KnowledgeBookStore::selectionChanged);
    sync(books.createEmptyKnowledgeBook(QStringLiteral("a.txt")));
    // Ends the turn so that the creation and the coming content change stay two lines; in one turn
    // they would merge into a.txt:added|updated.
    deliverNotices();
    sync(books.updateKnowledgeBookContent(QStringLiteral("a.txt"), QStringLiteral("text")));
    test::storeSelectedKnowledgeBooks(books, {QStringLiteral("a.txt")});
    sync(books.saveVectorizedContent(QStringLiteral("a.txt"), Json::array()));
    deliverNotices();
    EXPECT_EQ(bookLog.lines, (QStringList{"a.txt:added", "a.txt:updated"}));
    EXPECT_EQ(selectionLog.lines, QStringList{"a.txt:added"});
    EXPECT_EQ(vectorLog.lines, QStringList{"a.txt:added"});
    // One deletion takes the book, its vectors and its place in the selection, and each of the
    // three signals reports the removal under the same file name.
    sync(books.deleteKnowledgeBook(QStringLiteral("a.txt")));
    deliverNotices();
    EXPECT_EQ(bookLog.lines.last(), "a.txt:removed");
    EXPECT_EQ(vectorLog.lines.last(), "a.txt:removed");
    EXPECT_EQ(selectionLog.lines.last(), "a.txt:removed");

    EventBookStore& events = stores().eventBooks();
    NoticeLog eventLog(events, &EventBookStore::eventBookChanged);
    Json b1{{"id", "b1"}};
    Json b2{{"id", "b2"}};
    EXPECT_TRUE(sync(events.saveEventBook(b1)));
    EXPECT_TRUE(sync(events.saveEventBook(b2)));
    deliverNotices();
    EXPECT_TRUE(sync(events.updateEventBook(b1)));
    deliverNotices();
    EXPECT_TRUE(sync(events.clearEventBooks()));
    deliverNotices();
    EXPECT_EQ(eventLog.lines.mid(0, 3), (QStringList{"b1:added", "b2:added", "b1:updated"}));
    // clearEventBooks() removes both books in one turn, in an order the test does not rely on, so
    // the lines after the first three are sorted before the comparison.
    QStringList cleared = eventLog.lines.mid(3);
    cleared.sort();
    EXPECT_EQ(cleared, (QStringList{"b1:removed", "b2:removed"}));

    PromptStore& prompts = stores().prompts();
    NoticeLog customLog(prompts, &PromptStore::customPromptChanged);
    test::storeCustomPrompts(prompts, Json{{"greeting", "hi"}, {"summary", "sum"}});
    deliverNotices();
    // The passed object replaces all custom prompts: greeting has a new text and is updated,
    // summary is missing and so is removed.
    test::storeCustomPrompts(prompts, Json{{"greeting", "hello"}});
    deliverNotices();
    EXPECT_EQ(customLog.lines, (QStringList{"greeting:added", "summary:added", "greeting:updated", "summary:removed"}));

    ApiConfigStore& apis = stores().apiConfigs();
    NoticeLog apiLog(apis, &ApiConfigStore::apiConfigChanged);
    const Json two = Json::parse(R"([{"id":"a","apiKey":"k1"},{"id":"b","apiKey":""}])");
    ASSERT_TRUE(sync(test::storeApiConfigs(apis, two)));
    deliverNotices();
    ASSERT_TRUE(sync(test::storeApiConfigs(apis, two)));
    deliverNotices();
    EXPECT_EQ(apiLog.lines, (QStringList{"a:added", "b:added"})) << "saving the same list again changes nothing";
    ASSERT_TRUE(sync(test::storeApiConfigs(apis, Json::parse(R"([{"id":"a","apiKey":"k2"}])"))));
    deliverNotices();
    // mid(2) skips the two added lines checked before. In the last save a kept its id and changed
    // its key from k1 to k2, while b was missing from the list and so was removed.
    EXPECT_EQ(apiLog.lines.mid(2), (QStringList{"b:removed", "a:updated"})) << "a changed key alone is a change";
}
