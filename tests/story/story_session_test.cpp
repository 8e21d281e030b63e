// A story session against an OpenAI-compatible server over loopback: preparation, context,
// continuation, rewrites, merges by line key, saving and lifetime.
#include "story/story_session.h"

#include "ai/ai_service.h"
#include "story/story_data.h"
#include "story_fixture.h"
#include "support/ai_test_support.h"
#include "support/notice_recorder.h"

#include <QSignalSpy>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// A story with one cast member (Lin) and `lines` lines "t<i>" with ids "t<i>", all read.
Json storyOf(int lines, Json extra = Json::object()) {
    Json data = {{"meta", {{"name", "Tale"}, {"detail", "A tale"}}},
                 {"roles", Json::parse(R"([{"id":"lin","name":"Lin","desp":"A swordsman"}])")},
                 {"talks", Json::array()}};
    for (int i = 0; i < lines; ++i) {
        // Id and text are the same, so a prompt shows by its text which lines were sent.
        const std::string t = "t" + std::to_string(i);
        data["talks"].push_back({{"id", t}, {"type", "dialogue"}, {"role_id", "lin"}, {"text", t}});
    }
    data["last_read_index"] = lines;
    // Applied last, so a test can replace a default such as last_read_index as well as add
    // settings.
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return data;
}

// Runs sessions against a scripted chat server. The handler keeps each request body and picks the
// reply from the members below, so a test queues replies, awaits an operation, and then checks the
// prompt sent, the session's lines, the notices and the stored file. Saves reach the disk some
// time after the operation, so the file is read through stored(), which polls.
class StorySessionTest : public test::StoryTest {
protected:
    void SetUp() override {
        StoryTest::SetUp();
        server.setHandler([this](const Server::Request& request) {
            if (!request.path().endsWith("/chat/completions")) return Server::Response::text("", 404);
            // Kept before the reply is chosen, so bodies counts each chat request, including one
            // whose answer is held back.
            bodies.push_back(test::bodyOf(request.body));
            const QString user = userMessage(bodies.back());
            QString reply;
            // A reply tied to the prompt goes before the queue and takes nothing from it. If
            // several keys match, the last in key order wins.
            for (auto it = byPrompt.constBegin(); it != byPrompt.constEnd(); ++it)
                if (user.contains(it.key())) reply = it.value();
            if (reply.isEmpty()) reply = replies.isEmpty() ? QStringLiteral("Lin: again") : replies.takeFirst();
            auto response = completion(reply);
            if (slowWhen.isEmpty() || !user.contains(slowWhen)) return response;
            // The answer comes when the test releases the server (its headers at once).
            response.pieces = {QByteArray(), response.body};
            // The body now travels in pieces. The empty first piece goes out, and the real answer
            // waits for server.release().
            response.body.clear();
            response.holdAfter = 1;
            return response;
        });
        // Stored before a session is opened, because preparing a session looks up the API
        // configuration.
        useServer(server);
    }

    // A session over a stored story, prepared as the reader prepares it.
    std::shared_ptr<StorySession> open(const Json& data, bool prepare = true) {
        // Each session is stored as "tale", the id that stored() reads back.
        auto session = StorySession::create(env->chat().stores, putStory(QStringLiteral("tale"), data), notices);
        EXPECT_TRUE(session->initStoryData());
        // Without this step the session has its lines but no AI service, which some tests want.
        if (prepare) QCoro::waitFor(session->initStorageService());
        return session;
    }

    static QString userMessage(const Json& body) {
        for (const Json& m : body["messages"])
            if (m["role"] == "user") return jsonText(m, "content");
        return {};
    }
    QString lastPrompt() const { return bodies.empty() ? QString() : userMessage(bodies.back()); }

    // Waits until the stored story satisfies `pred`.
    bool stored(const std::function<bool(const Json&)>& pred) {
        // Reads the file again on each try, because saving goes on after the call that caused it.
        return test::waitUntil([&] { return pred(storedStory("tale")); });
    }

    // What the sessions tell the person.
    test::NoticeRecorder notices;
    Server server;
    std::vector<Json> bodies;
    QStringList replies;
    QMap<QString, QString> byPrompt;  // a reply for requests whose prompt holds the key
    QString slowWhen;                 // requests whose prompt holds this are answered at server.release()
};

}  // namespace

TEST_F(StorySessionTest, PreparationReadsTheStoredSettingsByTheTypeRule) {
    // A missing value and a null differ: contextCount is 50 when missing and 10 when null. A value
    // of another type, such as 12.5 or the text "8", counts as missing. Role ids become text and
    // repeats are dropped, so ["lin",5,"lin"] gives lin and 5.
    const struct {
        const char* name;
        Json settings;
        qint64 contextCount;
        qint64 generateCount;
        QStringList roles;
    } rows[] = {
        {"nothing stored", Json::object(), 50, 6, {}},
        {"null values",
         Json::parse(R"({"contextCount":null,"lastGenerateCount":null,"lastSelectedRoles":null})"),
         10,
         6,
         {}},
        {"a decimal is no integer", Json::parse(R"({"contextCount":12.5,"lastGenerateCount":"8"})"), 50, 6, {}},
        {"stored values",
         Json::parse(R"({"contextCount":7,"lastGenerateCount":3,"lastSelectedRoles":["lin",5,"lin"]})"),
         7,
         3,
         {"lin", "5"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto session = open(storyOf(1, row.settings));
        EXPECT_EQ(session->contextCount(), row.contextCount);
        EXPECT_EQ(session->lastGenerateCount(), row.generateCount);
        EXPECT_EQ(session->lastSelectedRoles(), row.roles);
        EXPECT_TRUE(session->hasAIService()) << "a bad setting never costs the service";
        EXPECT_EQ(session->selectedApiId(), QStringLiteral("api1"));
    }
}

TEST_F(StorySessionTest, OpeningRestoresOnlyAPlausibleReadPosition) {
    // For five lines the positions 0 to 5 are valid, 5 meaning that all are read. Anything else
    // starts the story from 0.
    const struct {
        const char* name;
        Json index;
        qsizetype readIndex;
    } rows[] = {
        {"inside", 3, 3}, {"past the end", 7, 0}, {"negative", -1, 0}, {"a decimal", 2.5, 0}, {"the end", 5, 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Left unprepared, since initStoryData() alone restores the position.
        auto session = open(storyOf(5, {{"last_read_index", row.index}}), false);
        EXPECT_EQ(session->readIndex(), row.readIndex);
        EXPECT_EQ(session->displayedTalks().size(), size_t(row.readIndex));
    }
    // The content parses, but it is a list and not a story object, so the session reports that it
    // cannot be opened.
    auto broken = StorySession::create(env->chat().stores, Json{{"id", "x"}, {"content", "[1,2]"}}, notices);
    EXPECT_FALSE(broken->initStoryData());
}

TEST_F(StorySessionTest, ContinuationsSendTwiceTheContextAndRewritesTheLinesBefore) {
    auto session = open(storyOf(500));
    // The context count is 50 by default and a continuation doubles it: of 500 lines the last 100
    // go out, t400 to t499.
    QCoro::waitFor(session->generateStoryEndingDirect());
    ASSERT_EQ(bodies.size(), 1u);
    QString prompt = lastPrompt();
    EXPECT_TRUE(prompt.contains("Lin: t400\n") && prompt.contains("Lin: t499\n"));
    EXPECT_FALSE(prompt.contains("Lin: t399\n"));
    EXPECT_TRUE(prompt.contains("Lin: A swordsman")) << "the cast's description";
    EXPECT_FALSE(prompt.contains("Special Requirements")) << "no suggestion, no section";
    EXPECT_EQ(bodies[0]["model"], "story-model");
    EXPECT_DOUBLE_EQ(bodies[0]["temperature"].get<double>(), 0.8);
    EXPECT_EQ(bodies[0]["messages"].size(), 1u) << "no story prompt, no system message";

    // A rewrite uses the count as it is and stops before its line: 300 - 50 = 250, so t250 to t299
    // are sent and t300 is not.
    QCoro::waitFor(session->generateRewriteWithRoles(QStringLiteral("t300"), 3, QStringLiteral("darker"), {}));
    prompt = lastPrompt();
    EXPECT_TRUE(prompt.contains("Lin: t250\n") && prompt.contains("Lin: t299\n"));
    EXPECT_FALSE(prompt.contains("Lin: t249\n") || prompt.contains("Lin: t300\n"));
    EXPECT_TRUE(prompt.contains("Special Requirements: darker"));
}

TEST_F(StorySessionTest, AStoryPromptLeadsAndAMissingChatModelFallsBack) {
    // Replaces the configuration from SetUp with one that names no chat model.
    useServer(server, std::nullopt);
    auto session = open(storyOf(2, {{"system_prompt", "Keep it short."}, {"contextCount", nullptr}}));
    EXPECT_EQ(session->contextCount(), 10);
    QCoro::waitFor(session->generateStoryEndingDirect());
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["model"], "gpt-4o-mini");
    ASSERT_EQ(bodies[0]["messages"].size(), 2u);
    EXPECT_EQ(bodies[0]["messages"][0]["role"], "system");
    EXPECT_EQ(bodies[0]["messages"][0]["content"], "Keep it short.");
}

TEST_F(StorySessionTest, AShortContinuationIsAppendedWithAWarningAndItsFirstLineShown) {
    auto session = open(storyOf(3));
    // Four lines where six were asked for. They are kept all the same, with a warning.
    replies << QStringLiteral("Lin: one\n[Narration] two\nLin: three\nLin: four");
    QCoro::waitFor(session->generateStoryEndingDirect());
    EXPECT_EQ(session->talks().size(), 7u);
    // All three lines were read; the position moves on by one, so the reader sees the first new
    // line and reveals the others.
    EXPECT_EQ(session->readIndex(), 4);
    EXPECT_EQ(notices.last(), "warning:AI generated 4 sentences, less than required 6 sentences");
    EXPECT_FALSE(session->isBusy());
    EXPECT_TRUE(stored([](const Json& s) { return s["talks"].size() == 7 && s["last_read_index"] == 4; }));
    const Json file = storedStory("tale");
    EXPECT_EQ(file["talks"][4]["text"], "two");
    // The save also writes the API and the context count in use, though the story was stored
    // without them.
    EXPECT_EQ(file["selectedApiId"], "api1");
    EXPECT_EQ(file["contextCount"], 50);

    const QStringList log = ThinkingLog::logs();
    ASSERT_GE(log.size(), 5);
    // The log gives the doubled count, 2 * 50.
    EXPECT_EQ(log.mid(0, 5), (QStringList{"===== Start generating story ending =====", "Story nameTale",
                                          "Generate count: 6", "Use context count: 100", "Story total talk count: 3"}));
    EXPECT_TRUE(log.contains("Parsing generated talks result warning: 4"));
    EXPECT_EQ(log.last(), "Story ending generated");
}

TEST_F(StorySessionTest, TwoQuickContinuationsSendOneRequest) {
    auto session = open(storyOf(1));
    auto first = session->generateStoryEndingDirect();
    // Started while the first is still running. It ends without a request, so only one body
    // arrives.
    auto second = session->generateStoryEndingDirect();
    EXPECT_TRUE(session->isGenerating());
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(bodies.size(), 1u);
    EXPECT_FALSE(session->isBusy());
}

TEST_F(StorySessionTest, RewritingTheFollowingLinesReplacesThemAndHidesTheNewOnes) {
    auto session = open(storyOf(20));
    replies << QStringLiteral("Lin: a\nLin: b\nLin: c");
    // Replaces t5 and everything after it, not just three lines: the 5 lines before stay and 3
    // come in, which makes 8.
    QCoro::waitFor(session->generateRewriteWithRoles(QStringLiteral("t5"), 3, QString(), {"lin"}));
    EXPECT_EQ(session->talks().size(), 8u);
    // The position falls back to the first new line, so the reader uncovers the new lines one by
    // one.
    EXPECT_EQ(session->readIndex(), 5);
    EXPECT_EQ(session->talks()[4]["id"], "t4");
    EXPECT_EQ(session->talks()[5]["text"], "a");
    EXPECT_EQ(notices.last(), "info:Generated 3 new dialogs");
    EXPECT_TRUE(lastPrompt().contains("This generation is limited to the following roles: Lin"));
    EXPECT_TRUE(stored([](const Json& s) { return s["talks"].size() == 8 && s["last_read_index"] == 5; }));
}

TEST_F(StorySessionTest, ASingleRewriteTakesExactlyOneLine) {
    auto session = open(storyOf(4));
    // A copy taken before the call, to compare with the line after the failed rewrite.
    const Json line = session->talks()[2];
    // One reply for each call. Two lines are refused as a whole, without falling back to the first
    // of them.
    replies << QStringLiteral("Lin: x\nLin: y") << QStringLiteral("Lin: better");
    QCoro::waitFor(session->generateSingleRewrite(line, QStringLiteral("t2"), QString()));
    EXPECT_EQ(notices.last(), "error:Rewrite failed");
    EXPECT_EQ(session->talks()[2], line);

    QCoro::waitFor(session->generateSingleRewrite(line, QStringLiteral("t2"), QStringLiteral("warmer")));
    EXPECT_EQ(notices.last(), "info:Rewritten");
    EXPECT_EQ(session->talks().size(), 4u);
    EXPECT_EQ(session->talks()[2]["text"], "better");
    EXPECT_TRUE(jsonText(session->talks()[2], "id").startsWith("generated_")) << "the rewritten line has a new key";
    EXPECT_TRUE(lastPrompt().contains("Lin: t2")) << lastPrompt().toStdString();
}

TEST_F(StorySessionTest, MergesFindTheirLineAgainWhenTheReplyArrives) {
    auto session = open(storyOf(10));
    replies << QStringLiteral("Lin: new five");
    // Started but not awaited, so the story can be changed while the request is under way.
    auto rewrite = session->generateSingleRewrite(session->talks()[5], QStringLiteral("t5"), QString());
    EXPECT_FALSE(session->deleteTalk(QStringLiteral("t5"))) << "the line being rewritten is locked";
    // Moves the line being rewritten from index 5 to 4. The reply must find it by its key; by its
    // old index it would replace t6.
    EXPECT_TRUE(session->deleteTalk(QStringLiteral("t2")));
    QCoro::waitFor(std::move(rewrite));
    ASSERT_EQ(session->talks().size(), 9u);
    EXPECT_EQ(session->talks()[4]["text"], "new five");
    EXPECT_EQ(session->talks()[3]["id"], "t4");
    EXPECT_EQ(session->talks()[5]["id"], "t6");

    // A line gone when its reply arrives: nothing is replaced.
    byPrompt.insert(QStringLiteral("Rewritten dialogue:"), QStringLiteral("Lin: late"));
    slowWhen = QStringLiteral("Rewritten dialogue:");
    // Index 6 is t7 by now. Its prompt holds the slow key, so its answer is kept back.
    auto late = session->generateSingleRewrite(session->talks()[6], jsonText(session->talks()[6], "id"), QString());
    replies << QStringLiteral("Lin: r1\nLin: r2");
    // Rewrites from t3 on while the other answer waits. That removes t7 and leaves t0, t1, r1 and
    // r2.
    QCoro::waitFor(session->generateRewriteWithRoles(QStringLiteral("t3"), 2, QString(), {}));
    const Json before = session->talks();
    // The held request must have reached the server first, or the release could come before there
    // is anything to release.
    ASSERT_TRUE(test::waitUntil([this] { return server.heldStreams() == 1; }));
    server.release();
    QCoro::waitFor(std::move(late));
    EXPECT_EQ(notices.last(), "error:The current line could not be found");
    EXPECT_EQ(session->talks(), before);
    EXPECT_FALSE(session->isBusy());
}

TEST_F(StorySessionTest, AnOperationOutlivesItsPageAndStillSaves) {
    auto session = open(storyOf(2));
    std::weak_ptr<StorySession> weak = session;
    replies << QStringLiteral("Lin: after the page closed");
    auto running = session->generateStoryEndingDirect();
    // Drops the test's only reference, as a closing page would. The session now lives on through
    // the running operation alone.
    session.reset();
    EXPECT_FALSE(weak.expired()) << "the operation holds the session";
    EXPECT_TRUE(stored([](const Json& s) { return s["talks"].size() == 3; }));
    EXPECT_EQ(storedStory("tale")["talks"][2]["text"], "after the page closed");
    // The operation lets go of the session once it ends, so nothing keeps it alive for good.
    EXPECT_TRUE(test::waitUntil([&] { return weak.expired(); }));
}

TEST_F(StorySessionTest, ABurstOfRevealsEndsAtTheLastIndex) {
    auto session = open(storyOf(200, {{"last_read_index", 0}}));
    // 200 quick changes of position, each of which has to end up in the file.
    for (int i = 0; i < 200; ++i) session->showNextTalk();
    session->showNextTalk();  // past the end: nothing
    EXPECT_EQ(session->readIndex(), 200);
    // The record is current at once, before the file has been written.
    EXPECT_EQ(parseJson(jsonText(session->record(), "content")).value_or(Json())["last_read_index"], 200)
        << "the record's content follows";
    EXPECT_TRUE(stored([](const Json& s) { return s["last_read_index"] == 200; }));
    // Lets the remaining writes finish and looks again: an older position written late would show
    // up here.
    test::StoryTest::settle();
    EXPECT_EQ(storedStory("tale")["last_read_index"], 200);
}

TEST_F(StorySessionTest, EditDeleteAndRestartAreSaved) {
    auto session = open(storyOf(3));
    // A text of blanks only is refused and changes nothing. Other texts lose the blanks around
    // them, as the stored "edited" shows.
    EXPECT_FALSE(session->updateTalkText(QStringLiteral("t1"), QStringLiteral("   ")));
    EXPECT_EQ(notices.last(), "error:A line cannot be empty");
    EXPECT_TRUE(session->updateTalkText(QStringLiteral("t1"), QStringLiteral("  edited ")));
    EXPECT_TRUE(session->deleteTalk(QStringLiteral("t0")));
    // The deleted line had been read, so the position goes down with it, from 3 to 2.
    EXPECT_EQ(session->readIndex(), 2);
    EXPECT_FALSE(session->deleteTalk(QStringLiteral("t0")));
    EXPECT_EQ(notices.last(), "error:The line to delete is not there");
    // Sets the position back to 0 and keeps the lines, including the edit.
    session->restartStory();
    EXPECT_TRUE(stored([](const Json& s) {
        return s["talks"].size() == 2 && s["talks"][0]["text"] == "edited" && s["last_read_index"] == 0;
    }));
}

TEST_F(StorySessionTest, WithoutAServiceEveryOperationSaysSo) {
    auto session = open(storyOf(2), false);
    QCoro::waitFor(session->generateStoryEndingDirect());
    EXPECT_EQ(notices.last(), "error:AI service not initialized");
    // Emptied so that the second operation has to give the notice itself.
    notices.told.clear();
    QCoro::waitFor(session->generateSingleRewrite(session->talks()[0], QStringLiteral("t0"), QString()));
    EXPECT_EQ(notices.last(), "error:AI service not initialized");
    EXPECT_TRUE(bodies.empty());
    EXPECT_FALSE(session->isBusy());
    EXPECT_TRUE(toasts.texts.isEmpty()) << "the session speaks only through its host";
}

// The file is made from a kept written form of the lines; after every kind of change it must be
// exactly what writing the whole story out gives.
TEST_F(StorySessionTest, EverySaveWritesExactlyTheStoryAsItStands) {
    // The key "extra" means nothing to the session and still has to come through each save.
    auto session = open(storyOf(6, {{"last_read_index", 2}, {"extra", {{"kept", true}}}}));
    // Settles first, then compares the file, the record's content and a fresh write of the story,
    // byte for byte.
    const auto matches = [&] {
        test::StoryTest::settle();
        const QByteArray file = test::fileBytes(storyPath(QStringLiteral("tale")));
        return file == dumpCompact(session->storyData()).toUtf8() &&
               jsonText(session->record(), "content").toUtf8() == file;
    };
    // The steps run on one session in this order, so each starts from the written form the
    // previous one left. The edit brings quotes and a non-ASCII character, which have to be
    // escaped as in a full write.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"reveal", [&] { session->showNextTalk(); }},
        {"edit", [&] { session->updateTalkText(QStringLiteral("t1"), QStringLiteral("changed \"quoted\" 雨")); }},
        {"reveal after an edit", [&] { session->showNextTalk(); }},
        {"delete", [&] { session->deleteTalk(QStringLiteral("t0")); }},
        {"settings",
         [&] {
             // The setting is changed first and then saved by an explicit call, which is awaited
             // here.
             session->setLastGenerateCount(9);
             QCoro::waitFor(session->saveStoryData());
         }},
        {"restart", [&] { session->restartStory(); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        EXPECT_TRUE(test::waitUntil(matches));
    }
}

TEST_F(StorySessionTest, ChangesAreAnnouncedLineByLineAndTheLastRecordWhenItCloses) {
    auto session = open(storyOf(4, {{"last_read_index", 4}}));
    std::vector<std::tuple<qsizetype, qsizetype, qsizetype>> replaced;
    // Reported as the first index, the lines removed and the lines inserted.
    QObject::connect(session.get(), &StorySession::linesReplaced,
                     [&](qsizetype first, qsizetype removed, qsizetype inserted) {
                         replaced.emplace_back(first, removed, inserted);
                     });
    Json last;
    QObject::connect(session.get(), &StorySession::closing, [&](const Json& record) { last = record; });
    session->updateTalkText(QStringLiteral("t2"), QStringLiteral("new"));
    session->deleteTalk(QStringLiteral("t0"));
    replies << QStringLiteral("Lin: one\nLin: two");
    QCoro::waitFor(session->generateStoryEndingDirect());
    using Change = std::tuple<qsizetype, qsizetype, qsizetype>;
    // The edit swaps one line at index 2, the deletion removes index 0, and the continuation adds
    // two lines behind the three that remain.
    EXPECT_EQ(replaced, (std::vector<Change>{{2, 1, 1}, {0, 1, 0}, {3, 0, 2}}));
    // Read before the reset, because the session cannot be asked afterwards.
    const QString content = jsonText(session->record(), "content");
    // Released while last and replaced still exist, since the connected handlers write to both.
    session.reset();
    test::waitUntil([&] { return !last.is_null(); });
    EXPECT_EQ(jsonText(last, "content"), content);
}

TEST_F(StorySessionTest, AValueOfTheWrongKindIsNamedBeforeItIsReadAsAbsent) {
    // A null counts as absent and is accepted. A value of another kind is an error: text for the
    // position, a number as a line, a list as meta, or content that is no object.
    const struct {
        const char* content;
        bool shown;
    } rows[] = {
        {R"({"talks":[],"last_read_index":null})", true},
        {R"({"meta":null,"talks":[{"text":null}]})", true},
        {R"({"last_read_index":"3"})", false},
        {R"({"talks":[1]})", false},
        {R"({"meta":[]})", false},
        {R"("text")", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        // Built straight from a record, without a stored file, because only the shape of the
        // content matters here.
        auto session = StorySession::create(env->chat().stores, Json{{"id", "x"}, {"content", r.content}}, notices);
        session->initStoryData();
        EXPECT_EQ(!session->shapeError().has_value(), r.shown);
    }
}
