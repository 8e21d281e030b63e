// A role's feed behind its screen: start-up, settings, the AI service, the feed's operations,
// generation and the comments with the role's replies.
#include "moments/moments_page_controller.h"
#include "core/async.h"
#include "moments/moments_fixture.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "prompt/thinking_log.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "support/notice_recorder.h"
#include "support/store_seeds.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Each test gets its own page controller over real managers and stores, while the clock, the
// model's answers and the notices are test doubles. Tests often change the store or the role's
// manager directly and then look at what the page makes of it, so a page and the manager looked up
// under the same role key must be one shared instance.
class MomentsPageControllerTest : public MomentsTest {
protected:
    void SetUp() override {
        MomentsTest::SetUp();
        saveApi({{"summaryModel", "summary-1"}});
    }
    // start() returns before loading is over, so the helper waits for isLoading() to drop. The
    // wait is an EXPECT because GoogleTest's ASSERT macros need a function returning void. The
    // caller owns the page and can end it early with reset().
    std::unique_ptr<MomentsPageController> open(Json roleJson = role("r1", "Ann")) {
        auto page = std::make_unique<MomentsPageController>(*services, std::move(roleJson), notices);
        page->start();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    // A moment of r1 with a comment of the user's.
    QString momentWithComment(MomentsPageController& page, const QString& comment = QStringLiteral("Nice!")) {
        // addMoments writes to the store behind the page's back. The page may have finished
        // loading by then, so the manager has to refresh before it knows the new moment.
        addMoments(QStringLiteral("r1"), 1);
        (void)sync(services->managers().instance(QStringLiteral("r1"))->refreshMoments());
        const QString id = QStringLiteral("r1_m0");
        if (!comment.isEmpty()) {
            page.setCommentText(id, comment);
            // The clock stops at the pause of exactly this length. It must be set before
            // submitComment, which starts the reply, or the pause could pass before the test
            // looks.
            clock->holdMs = 800;  // the role's reply waits at its first pause
            sync(page.submitComment(id));
        }
        return id;
    }
    // Reads from the store rather than the page, so it proves what was really saved. Each entry is
    // "user:content" in stored order. A moment that is not among the first 20 gives an empty list,
    // just as one without comments does.
    QStringList commentsOf(const QString& momentId) const {
        QStringList out;
        for (const Json& m : sync(stores().moments().getRoleMoments(QStringLiteral("r1"), 20, 0)))
            if (jsonText(m, "id") == momentId)
                for (const Json& c : m["comments"]) out << jsonText(c, "user") + u':' + jsonText(c, "content");
        return out;
    }
    // The filled-in prompt is the last message of the request. A body that does not parse becomes
    // a null value without "messages", so the result is an empty string and the caller's check
    // fails with a readable message.
    QString lastPrompt() const {
        const Json body = parseJson(model.lastRequest().body).value_or(Json());
        return body.contains("messages") ? jsonText(body["messages"].back(), "content") : QString();
    }
    // What the controller told its screen; nothing reaches the toasts.
    NoticeRecorder notices;
    RecordingToasts toasts;
};

}  // namespace

TEST_F(MomentsPageControllerTest, StartsWithTheDefaultsAndReleasesItsManager) {
    addMoments(QStringLiteral("r1"), 3);
    // The log is static and so shared between tests. It is emptied before open(), because the
    // start-up entry checked below is written while the page opens.
    ThinkingLog::clear();
    auto page = open();
    EXPECT_TRUE(page->isInitialized());
    EXPECT_EQ(page->moments().size(), 3u);
    EXPECT_EQ(page->commentText(QStringLiteral("r1_m2")), "") << "every delivered moment has a comment box";
    const MomentsSettings s = page->settings();
    EXPECT_EQ(s.maxChatRecords, 20);
    EXPECT_FALSE(s.enableImageGeneration);
    EXPECT_EQ(s.unsplashAccessKey, "");
    // No service was chosen, yet apiConfig() below still gives "api1": without a selection the
    // page falls back to the stored configuration.
    EXPECT_EQ(s.selectedApiId, std::nullopt);
    EXPECT_EQ(s.selectedChatId, std::nullopt);
    EXPECT_TRUE(page->hasAiService());
    EXPECT_EQ(jsonText(*page->apiConfig(), "id"), "api1");
    EXPECT_TRUE(ThinkingLog::logs().contains(QStringLiteral("Initialize moments manager, parameter - role ID: r1")));
    EXPECT_TRUE(services->managers().contains(QStringLiteral("r1")));
    // dispose() gives the manager back while the page object lives on. The cases below destroy the
    // page without calling it, so both ways of closing must release the manager.
    page->dispose();
    EXPECT_FALSE(services->managers().contains(QStringLiteral("r1")));

    // The key under which a role's manager is registered comes from its id, then its name, then
    // the word "unknown".
    struct Case {
        const char* name;
        Json role;
        const char* key;
    };
    const Case cases[] = {
        {"a role without id goes by its name", {{"name", "Bea"}}, "Bea"},
        {"a role without either", Json::object(), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = open(c.role);
        EXPECT_EQ(other->roleKey(), c.key);
        EXPECT_TRUE(services->managers().contains(other->roleKey()));
        other.reset();
        // The key comes from the case and not from the page, since the pointer is null after
        // reset().
        EXPECT_FALSE(services->managers().contains(QString::fromLatin1(c.key)));
    }
}

TEST_F(MomentsPageControllerTest, SettingsChooseTheServiceAndModel) {
    auto page = open();
    // The fields go by position: record limit, picture switch, picture key, service id, chat id.
    // The service id names a configuration that was not stored, to force the fallback.
    sync(page->applySettings({30, true, QStringLiteral("k"), QStringLiteral("deleted-api"), QString()}));
    EXPECT_EQ(jsonText(*page->apiConfig(), "id"), "api1") << "a selected configuration that went falls back";
    EXPECT_EQ(stores().preferences().getMomentsSelectedChatId(), std::nullopt) << "an empty chat id is removed";
    sync(page->applySettings({30, true, QStringLiteral("k"), QString(), std::nullopt}));
    EXPECT_EQ(stores().preferences().getMomentsSelectedApiId(), QString()) << "an empty configuration id is kept";
    EXPECT_EQ(stores().preferences().getMomentsMaxChatRecords(), 30);

    struct Case {
        const char* name;
        Json extra;
        const char* model;
    };
    const Case cases[] = {
        {"\"default\" gives the chat model", {{"summaryModel", "default"}, {"chatModel", "m1"}}, "m1"},
        {"Gemini in any letter case", {{"summaryModel", ""}, {"apiSpec", "GEMINI"}}, "gemini-2.0-flash"},
        {"Coze", {{"summaryModel", ""}, {"apiSpec", "coze"}}, "gpt-4o-mini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveApi(c.extra);
        // The page keeps the configuration it read earlier, so after saveApi it has to read it
        // again before the model is asked for.
        sync(page->initializeAIService());
        // The keys are tried in order, and a value of "default" or an empty one is passed over. In
        // the first case summaryModel is "default", so chatModel gives "m1"; in the other two the
        // default model for the apiSpec is used.
        EXPECT_EQ(page->getConfigValue({"summaryModel", "chatModel"}, page->getDefaultModel()), c.model);
    }
}

TEST_F(MomentsPageControllerTest, LoadedPagesAppendAndLaterChangesReachEveryMoment) {
    addMoments(QStringLiteral("r1"), 45);
    auto page = open();
    // This is the same manager the page works with, so the two lists can be compared directly.
    const auto manager = services->managers().instance(QStringLiteral("r1"));
    ASSERT_EQ(page->moments().size(), 20u);
    // Pages hold 20 moments: with 45 stored, the feed grows from 20 to 40, and the last page adds
    // the remaining 5.
    for (const size_t expected : {40u, 45u}) {
        sync(page->loadMoreMoments());
        EXPECT_EQ(page->moments().size(), expected);
        EXPECT_EQ(page->moments(), manager->moments()) << "the feed holds the manager's list, in its order";
    }
    // A change to a moment of the first page after pages were appended reaches the feed too.
    sync(page->toggleLike(QStringLiteral("r1_m1")));
    EXPECT_EQ(page->moments(), manager->moments());
    // The comparison above would also hold if the like had changed neither list, so this checks
    // that it really arrived. Index 1 is r1_m1, because r1_m0 comes first.
    EXPECT_NE(page->moments()[1]["likes"], Json::array());
}

TEST_F(MomentsPageControllerTest, FeedOperationsReportWhatHappened) {
    addMoments(QStringLiteral("r1"), 1);
    auto page = open();
    const QString id = QStringLiteral("r1_m0");
    // The same call both likes and unlikes: the second run finds the first one's like and takes it
    // away.
    sync(page->toggleLike(id));
    EXPECT_EQ(notices.last(), "info:Liked");
    sync(page->toggleLike(id));
    EXPECT_EQ(notices.last(), "info:Like removed");

    page->setMomentEditText(QStringLiteral("   "));
    sync(page->saveEditedMoment(id));
    EXPECT_EQ(notices.last(), "warning:Please enter moment content...");
    EXPECT_EQ(page->momentEditText(), "   ") << "the dialog keeps its text";
    // The blanks around the text are cut before it is saved, which is also why the blank text
    // above counts as empty.
    page->setMomentEditText(QStringLiteral(" new words "));
    sync(page->saveEditedMoment(id));
    EXPECT_EQ(notices.last(), "info:Moment edited");
    EXPECT_EQ(page->moments()[0]["content"], "new words");
    EXPECT_EQ(page->momentEditText(), "");

    bool sawLoading = false;
    // By the time sync returns, loading is over again, so the state in between can only be caught
    // from the signal. The |= keeps a true seen in any one of the emissions.
    QObject::connect(page.get(), &MomentsPageController::stateChanged, [&] { sawLoading |= page->isLoading(); });
    sync(page->clearAllMoments());
    EXPECT_TRUE(sawLoading);
    EXPECT_FALSE(page->isLoading());
    EXPECT_TRUE(page->moments().empty());
    EXPECT_EQ(notices.last(), "info:Moments cleared");
}

TEST_F(MomentsPageControllerTest, GeneratesFromTheRolesNewChatMessages) {
    auto page = open();
    sync(page->generateNewMoments());
    EXPECT_EQ(notices.last(), "info:No new moments (no new chat records)");

    addChat(QStringLiteral("c1"), role("r1", "Ann"), {"08:00", "08:05"});
    // An empty list from the model is a failed run, not a successful one without moments. It does
    // not use up the chat messages: the next run makes a moment from the same two.
    answers << QStringLiteral("[]");
    sync(page->generateNewMoments());
    EXPECT_EQ(notices.last(), "info:Failed to generate new moments");

    answers << QStringLiteral("[{\"content\":\"Morning walk\",\"search_keywords\":\"walk\"}]");
    sync(page->generateNewMoments());
    EXPECT_EQ(notices.last(), "info:Refreshing...");
    ASSERT_EQ(page->moments().size(), 1u);
    EXPECT_EQ(page->moments()[0]["content"], "Morning walk");
    EXPECT_FALSE(page->isGenerating());
    const QStringList log = ThinkingLog::logs();
    // Opening the page logged a start-up entry, and two runs came before this one, yet the first
    // entry is the start of a run. Each generation therefore begins with a fresh log.
    EXPECT_EQ(log.first(), "Start generating moments");
    EXPECT_TRUE(log.contains(QStringLiteral("===== Start inserting database log =====")));
    EXPECT_EQ(log.last(), "===== The log was written to the database =====");
    EXPECT_TRUE(log.contains(QStringLiteral("✓ Database insert moment success"))) << "the store's own steps";

    // The next refresh reads only what was said after the newest moment was made.
    clock->set(8, 3);
    const Json newest = sync(page->getChatRecordsForRole());
    EXPECT_TRUE(newest.empty()) << newest.dump();
}

// The role "types" its answer: 300 ms plus 50 ms a character, at most 1.8 s; an empty answer is
// not posted.
TEST_F(MomentsPageControllerTest, TheRoleRepliesAfterATypingPause) {
    struct Case {
        const char* name;
        QString reply;
        int delay;
        bool stored;
    };
    // Ten characters give 300 + 10 × 50 = 800 ms. Forty would give 2300 and are held to 1800. The
    // three blanks are trimmed before they are counted, so they give 300 and not 450.
    const Case cases[] = {
        {"ten characters", QStringLiteral("0123456789"), 800, true},
        {"thirty or more", QString(40, u'x'), 1800, true},
        {"nothing to say", QStringLiteral("   "), 300, false},
    };
    auto page = open();
    addMoments(QStringLiteral("r1"), 1);
    (void)sync(services->managers().instance(QStringLiteral("r1"))->refreshMoments());
    const QString id = QStringLiteral("r1_m0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers << c.reply;
        // The controller's pauses are counted per case, so those of the case before must go first.
        clock->delays.clear();
        page->setCommentText(id, QStringLiteral(" Hello "));
        page->setCommentingMomentId(id);
        sync(page->submitComment(id));
        EXPECT_EQ(page->commentText(id), "") << "a sent comment empties and closes its box";
        EXPECT_EQ(page->commentingMomentId(), std::nullopt);
        EXPECT_EQ(notices.last(), "info:Comment published");
        // Both conditions are needed: the fourth pause is recorded before the reply is posted, so
        // the count alone would let the test read the comments too early.
        ASSERT_TRUE(waitUntil([&] { return clock->delays.size() == 4 && !page->isGeneratingReply(id); }));
        // The first three pauses are the same for every reply; only the fourth, the typing,
        // depends on the answer. For ten characters the third and fourth happen to be equal.
        EXPECT_EQ(clock->delays, (QList<int>{100, 200, 800, c.delay}));
        // When the role has nothing to say, the user's own comment stays the last one, stored
        // without its surrounding blanks.
        EXPECT_EQ(commentsOf(id).last(),
                  c.stored ? QStringLiteral("Ann:") + c.reply.trimmed() : QStringLiteral("ME:Hello"));
    }
    page->setCommentText(id, QStringLiteral("   "));
    sync(page->submitComment(id));
    EXPECT_EQ(notices.last(), "warning:Please enter comment content");
}

TEST_F(MomentsPageControllerTest, OneReplyAtATimePerMomentAndNoneAfterThePageClosed) {
    auto page = open();
    answers << QStringLiteral("Thanks!");
    const QString id = momentWithComment(*page, QStringLiteral("first"));
    // The reply is now stopped at its pause, so the second comment is certain to arrive while the
    // first reply is still under way.
    ASSERT_TRUE(waitUntil([&] { return clock->holding; }));
    EXPECT_TRUE(page->isGeneratingReply(id));
    page->setCommentText(id, QStringLiteral("second"));
    sync(page->submitComment(id));
    clock->released = true;
    ASSERT_TRUE(waitUntil([&] { return !page->isGeneratingReply(id); }));
    // The second comment is stored at once although it starts no reply, so the answer to the first
    // one lands behind it.
    EXPECT_EQ(commentsOf(id), (QStringList{"ME:first", "ME:second", "Ann:Thanks!"}));
    EXPECT_EQ(model.requests().size(), 1) << "the second comment got no reply of its own";

    // The page closes while the role is typing: nothing further is stored or logged.
    clock->released = false;
    // "Later" has five characters, so its pause is 300 + 5 × 50 = 550 ms. That differs from the
    // earlier pauses of 100, 200 and 800, so the clock stops at the typing itself, when the model
    // has already answered.
    clock->holdMs = MomentsPageController::typingDelayMs(QStringLiteral("Later"));
    answers << QStringLiteral("Later");
    page->setCommentText(id, QStringLiteral("third"));
    sync(page->submitComment(id));
    ASSERT_TRUE(waitUntil([&] { return clock->holding; }));
    // Taken while the reply is held, so any entry written after the page is gone shows up as a
    // difference.
    const QStringList logBefore = ThinkingLog::logs();
    page.reset();
    clock->released = true;
    ASSERT_TRUE(waitUntil([&] { return !clock->holding; }));
    // The reply runs detached and outlives the page. Without this wait the checks below could pass
    // simply because it had not finished yet.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(commentsOf(id).last(), "ME:third");
    EXPECT_EQ(ThinkingLog::logs(), logBefore);
}

// A regeneration answers the nearest earlier comment of the user's (either language's name),
// else the nearest later one, else a stock comment; it replaces the comment it started on.
TEST_F(MomentsPageControllerTest, RegenerationAnswersTheNearestUserComment) {
    // The bars separate the filled-in values so that the tests can check how the prompt begins.
    // The template is 48 + 100 = 148 characters long, more than the 100 a new reply logs.
    const QString longTemplate =
        QStringLiteral("{{char}}|{{user_comment}}|{{existing_comments}}|") + QString(100, u'.');
    test::storeCustomPrompts(stores().prompts(), Json{{"momentsCommentReplyPrompt", toStd(longTemplate)}});
    // The page speaks Chinese from here on, while the user's comment below carries the English
    // name, so the search has to know both.
    LanguageScope zh("zh");
    auto page = open();
    addMoments(QStringLiteral("r1"), 1);
    const QString id = QStringLiteral("r1_m0");
    auto manager = services->managers().instance(QStringLiteral("r1"));
    // The comments stand as role, user, role at indexes 0, 1 and 2. They go through the manager
    // and not the page, so no reply is started for the user's comment.
    sync(manager->addComment(id, QStringLiteral("role says"), QStringLiteral("Ann")));
    sync(manager->addComment(id, QStringLiteral("in English"), QStringLiteral("ME")));
    sync(manager->addComment(id, QStringLiteral("role again"), QStringLiteral("Ann")));

    struct Case {
        const char* name;
        int index;
        const char* answered;
    };
    // From index 2 the search backwards meets the user's comment at 1. Before index 0 there is
    // nothing, so the search goes forward and meets the same one.
    const Case cases[] = {
        {"the earlier one", 2, "in English"},
        {"the later one", 0, "in English"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers << QStringLiteral("regenerated %1").arg(c.index);
        sync(page->regenerateAIComment(id, c.index));
        EXPECT_TRUE(lastPrompt().startsWith(QStringLiteral("Ann|") + QString::fromUtf8(c.answered) + u'|'))
            << lastPrompt().toStdString();
        // The new text takes the old comment's place, so the indexes stay valid for the next case.
        EXPECT_EQ(commentsOf(id)[c.index], QStringLiteral("Ann:regenerated %1").arg(c.index));
    }
    EXPECT_TRUE(ThinkingLog::logs().contains(QStringLiteral("使用评论回复模板: ") + longTemplate))
        << "a regeneration logs the whole template";

    // This removes the user's only comment and leaves two of the role's, so the next regeneration
    // has to use the stock comment.
    sync(manager->deleteComment(id, 1));
    answers << QStringLiteral("x");
    sync(page->regenerateAIComment(id, 0));
    EXPECT_TRUE(lastPrompt().startsWith(QStringLiteral("Ann|很有趣的动态|"))) << lastPrompt().toStdString();

    sync(page->regenerateAIComment(id, 5));
    EXPECT_EQ(notices.last(), "error:评论不存在");

    // The comment goes while the model answers: the answer lands nowhere.
    model.setHandler([&](const LoopbackHttpServer::Request&) {
        // The handler runs between the start of the regeneration and its answer. With the first
        // comment gone, the other moves up to index 0, so a page that wrote by index would
        // overwrite the wrong one.
        fireAndForget(manager->deleteCommentById(id, *manager->commentIdAt(id, 0)));
        return completion(QStringLiteral("too late"));
    });
    sync(page->regenerateAIComment(id, 0));
    // The deletion was started without waiting for it, so it must finish before the comments are
    // read.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(notices.last(), "error:评论不存在");
    EXPECT_EQ(commentsOf(id), (QStringList{"Ann:regenerated 2"}));

    // A new reply logs a long template cut to 100 characters.
    model.setHandler([](const LoopbackHttpServer::Request&) { return completion(QStringLiteral("ok")); });
    page->setCommentText(id, QStringLiteral("你好"));
    // No pause has this length, so the clock holds nothing and the reply runs through.
    clock->holdMs = -1;
    sync(page->submitComment(id));
    ASSERT_TRUE(waitUntil([&] { return !page->isGeneratingReply(id) && commentsOf(id).size() == 3; }));
    EXPECT_EQ(commentsOf(id), (QStringList{"Ann:regenerated 2", "我:你好", "Ann:ok"}));
    // Of the 148 characters the first 100 are logged, followed by three dots.
    EXPECT_TRUE(ThinkingLog::logs().contains(QStringLiteral("使用评论回复模板: ") + longTemplate.left(100) + "..."));
}

TEST_F(MomentsPageControllerTest, EditsAndDeletesACommentByTheOneShown) {
    auto page = open();
    addMoments(QStringLiteral("r1"), 1);
    const QString id = QStringLiteral("r1_m0");
    auto manager = services->managers().instance(QStringLiteral("r1"));
    // Added through the manager, so the notices checked below come from the page's own edits and
    // deletions.
    sync(manager->addComment(id, QStringLiteral("a"), QStringLiteral("ME")));
    sync(manager->addComment(id, QStringLiteral("b"), QStringLiteral("ME")));
    sync(page->saveEditedComment(id, 1, QStringLiteral("b2")));
    EXPECT_EQ(notices.last(), "info:Comment edited");
    sync(page->deleteComment(id, 0));
    EXPECT_EQ(notices.last(), "info:Comment deleted");
    EXPECT_EQ(commentsOf(id), (QStringList{"ME:b2"}));
    // One comment is left, so index 3 points past the end and gives an error notice instead of a
    // change.
    sync(page->deleteComment(id, 3));
    EXPECT_EQ(notices.last(), "error:Comment does not exist");

    // The page is closed but the object still exists, so its methods can still be called and have
    // to do nothing by themselves.
    page->dispose();
    notices.told.clear();
    sync(page->deleteComment(id, 0));
    EXPECT_TRUE(notices.told.empty()) << "a closed page does nothing";
    EXPECT_TRUE(toasts.shown.isEmpty()) << "the controller speaks only through its screen";
    EXPECT_EQ(commentsOf(id).size(), 1);
}
