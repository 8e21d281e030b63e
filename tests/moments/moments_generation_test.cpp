// New moments from recent chat messages: the prompt, the model's JSON answer, display times,
// pictures from the photo search, and which messages are used.
#include "ai/ai_service.h"
#include "moments/image_search_client.h"
#include "moments/moments_chat_sources.h"
#include "moments/moments_fixture.h"
#include "moments/moments_generation_service.h"
#include "prompt/thinking_log.h"
#include "storage/record_clock.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Runs moment generation against the loopback model and photo servers, and checks the helpers
// behind it on their own. A test queues an answer or replaces a server's handler, sets the clock
// and its draws, then calls generate(); the records come back directly, and the request that was
// sent is read from the server afterwards. The feed and schedule tests skip the model: they store
// chats and ask the chat sources which messages would be used. Draws must be queued before the
// call that uses them, since a used-up queue yields 0.5.
class MomentsGenerationTest : public MomentsTest {
protected:
    // The messages are a plain one, one with a think block and one without an id, which leaves no
    // trace among the related record ids. The service is built from the same configuration the
    // call receives, so one argument chooses the protocol for both.
    Json generate(const Json& api, bool pictures = false, const QString& key = {}) {
        const Json messages = Json::array({{{"id", "7"}, {"role", "user"}, {"content", "Shall we bake?"}},
                                           {{"id", "8"}, {"role", "assistant"}, {"content", "<think>hm</think>Yes!"}},
                                           {{"role", "user"}, {"content", "no id"}}});
        return sync(services->generation().generateMoments(api, messages, pictures, role("r1", "Ann"),
                                                           MomentsGenerationService::createService(api), key));
    }
    Json api() const { return {{"apiSpec", "openai"}, {"apiKey", "sk-test"}, {"apiBaseUrl", toStd(model.url("/v1"))}}; }
    Json lastRequestBody() const { return parseJson(model.lastRequest().body).value_or(Json()); }
};

}  // namespace

TEST_F(MomentsGenerationTest, AFencedJsonAnswerBecomesMomentRecords) {
    clock->set(12, 0);
    // With the clock at 12:00 and no stored moment, the window is the past 24 hours. 0.25 of it is
    // 6 hours in, so 18:00 on 9 March; 0.75 is 18 hours in, so 06:00 on 10 March. The smaller draw
    // comes first to show that times are sorted, not used as drawn.
    clock->draws = {0.25, 0.75};
    photoUrls = {QStringLiteral("https://images.example/one.jpg")};
    answers << QStringLiteral(
        "```json\n[{\"content\":\"Fresh bread today\",\"search_keywords\":\"bread\"},"
        "{\"content\":\"Flour everywhere\",\"search_keywords\":\"flour mess\"}]\n```");
    const Json records = generate(api(), true, QStringLiteral("key-123"));
    ASSERT_EQ(records.size(), 2u);

    // The prompt carries the role and the chat, reasoning removed.
    const QString prompt = jsonText(lastRequestBody()["messages"].back(), "content");
    EXPECT_TRUE(prompt.contains(QStringLiteral("User: Shall we bake?"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Ann: Yes!")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("hm")));
    EXPECT_EQ(lastRequestBody()["model"], "gpt-4o-mini");

    const Json& first = records[0];
    // The order of the keys is compared too. There is no id among them: a moment gets one when
    // MomentsManager::addMoment() stores it.
    QStringList keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys.join(u','),
              "role_name,char,role_avatar,content,images,likes,comments,timestamp,created_at,"
              "updated_at,related_chat_records");
    EXPECT_EQ(first["content"], "Fresh bread today");
    EXPECT_EQ(first["role_avatar"], "a.png");
    EXPECT_EQ(first["images"], Json::array({"https://images.example/one.jpg"}));
    // The ids are kept as one string of JSON text, not as an array, and the message without an id
    // adds no entry.
    EXPECT_EQ(first["related_chat_records"], R"(["7","8"])");
    EXPECT_EQ(first["created_at"], "2025-03-10T12:00:00.000");
    // No earlier moment: the last day. The first item gets the later of the two draws.
    EXPECT_EQ(first["timestamp"], "2025-03-10T06:00:00.000");
    EXPECT_EQ(records[1]["timestamp"], "2025-03-09T18:00:00.000");

    // The key travels in the header only.
    ASSERT_EQ(photos.requests().size(), 2);
    const auto search = photos.requests().first();
    EXPECT_EQ(search.header("authorization"), "Client-ID key-123");
    EXPECT_FALSE(QString::fromUtf8(search.target).contains(QStringLiteral("key-123")));
    EXPECT_EQ(search.path(), "/search/photos");
    EXPECT_EQ(QString::fromUtf8(photos.requests()[1].target), "/search/photos?page=1&query=flour%20mess");
}

TEST_F(MomentsGenerationTest, AnswersThatAreNotAnArrayOfPostsGiveNothing) {
    struct Case {
        const char* name;
        const char* answer;
    };
    // An answer is taken whole or not at all: one item whose search_keywords is missing or a
    // number discards the good item beside it, and prose before the array is not skipped. The
    // result is an empty list, not an exception.
    const Case cases[] = {
        {"an empty array", "[]"},
        {"prose before the array", "Here you go: [{\"content\":\"x\",\"search_keywords\":\"y\"}]"},
        {"a numeric keyword", "[{\"content\":\"x\",\"search_keywords\":5}]"},
        {"one good and one bad item", "[{\"content\":\"x\",\"search_keywords\":\"y\"},{\"content\":\"z\"}]"},
        {"an object", "{\"content\":\"x\",\"search_keywords\":\"y\"}"},
        {"no JSON", "I cannot do that."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers = {QString::fromUtf8(c.answer)};
        EXPECT_TRUE(generate(api()).empty());
    }
    // A reasoning model's thinking is no part of the answer, whatever it holds.
    answers = {QStringLiteral("<think>Posts as [{\"content\": ...}]?</think>[{\"content\":\"x\",\"search_keywords\":\"y\"}]")};
    // The think block holds an opening bracket and a broken array. Reading from the first bracket
    // would start inside it and fail, so the block has to go before the JSON is parsed.
    const Json posts = generate(api());
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["content"], "x");
    model.setHandler(
        [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::text("down", 500); });
    EXPECT_TRUE(generate(api()).empty()) << "a failed request";
    // Pictures are off in these calls, so even the valid post above leads to no photo search.
    EXPECT_TRUE(photos.requests().isEmpty());
}

TEST_F(MomentsGenerationTest, TheRequestNamesTheFeedsModel) {
    struct Case {
        const char* name;
        Json config;
        const char* model;
    };
    // The choice goes from summaryModel to chatModel to a default for the protocol. An empty
    // summaryModel, or the word default there, counts as not set, so default with chatModel m1
    // gives m1. Coze and a missing protocol both end at gpt-4o-mini.
    const Case cases[] = {
        {"summary model first", {{"summaryModel", "s1"}, {"chatModel", "m1"}}, "s1"},
        {"an empty summary model", {{"summaryModel", ""}, {"chatModel", "m1"}}, "m1"},
        {"\"default\" is no model of its own", {{"summaryModel", "default"}, {"chatModel", "m1"}}, "m1"},
        {"Gemini in any letter case", {{"apiSpec", "GeMiNi"}}, "gemini-2.0-flash"},
        {"Claude", {{"apiSpec", "claude"}}, "claude-3-sonnet"},
        {"Coze", {{"apiSpec", "coze"}}, "gpt-4o-mini"},
        {"no protocol", Json::object(), "gpt-4o-mini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MomentsGenerationService::modelName(c.config), QString::fromUtf8(c.model));
    }
    // Through the real factory: Gemini takes the model from the service, which is built for it.
    model.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::json(
            R"({"candidates":[{"content":{"parts":[{"text":"[{\"content\":\"g\",\"search_keywords\":\"k\"}]"}]}}]})");
    });
    Json gemini = {{"apiSpec", "Gemini"}, {"apiKey", "g-key"}, {"apiBaseUrl", toStd(model.url("/v1beta"))}};
    EXPECT_EQ(generate(gemini).size(), 1u);
    // Gemini takes the model in the address and not in the body, so the path shows which one was
    // used.
    EXPECT_TRUE(model.lastRequest().path().contains(QStringLiteral("gemini-2.0-flash")))
        << model.lastRequest().path().toStdString();
}

TEST_F(MomentsGenerationTest, DisplayTimesFollowTheNewestMoment) {
    clock->set(12, 0);
    struct Case {
        const char* name;
        std::optional<QDateTime> newest;
        QDateTime earliest;
    };
    const QDateTime now = clock->current;
    // The window opens at the newest moment but at most one day back, so a moment two days old
    // gives the same start as none.
    const Case cases[] = {
        {"three hours old", now.addSecs(-3 * 3600), now.addSecs(-3 * 3600)},
        {"none", std::nullopt, now.addSecs(-86400)},
        {"two days old", now.addDays(-2), now.addSecs(-86400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the three-hour-old moment of the first case would still be the newest in the
        // second, which expects a window of a whole day.
        sync(stores().moments().deleteRoleMoments(QStringLiteral("r1")));
        if (c.newest) addMoments(QStringLiteral("r1"), 1, *c.newest);
        // 0.0 lands on the start of the window and 0.999999 just before its end. Over three hours
        // that is 10,800,000 ms times 0.999999, cut to 10,799,989 ms, so 11:59:59.989. Drawn
        // second, it has to come out first.
        clock->draws = {0.0, 0.999999, 0.5};
        const QList<QDateTime> times = sync(services->generation().generateMomentTimes(QStringLiteral("r1"), 3));
        ASSERT_EQ(times.size(), 3);
        EXPECT_EQ(times[0], c.earliest.addMSecs(qint64(0.999999 * c.earliest.msecsTo(now))));
        EXPECT_EQ(times[2], c.earliest) << "newest first";
        EXPECT_GT(times[0], times[1]);
    }
    sync(stores().moments().deleteRoleMoments(QStringLiteral("r1")));
    // The clock stands at 12:00 and the newest moment at 13:00, so a window between them would run
    // backwards. Both new times come out as 13:00 and do not fall before the moment already
    // stored.
    const QDateTime future = now.addSecs(3600);
    addMoments(QStringLiteral("r1"), 1, future);
    for (const QDateTime& t : sync(services->generation().generateMomentTimes(QStringLiteral("r1"), 2)))
        EXPECT_EQ(t, future) << "a newest moment in the future is every new moment's time";
}

// The photo search: values stay whole, the key never leaves the header, and every kind of
// failure only means "no picture".
TEST_F(MomentsGenerationTest, PictureSearchEncodesValuesAndHidesTheKey) {
    const QString key = QStringLiteral("secret-access-key");
    ImageSearchClient client(photos.url());
    // photoPage() puts the same address in all three sizes, so the first result has no usable one
    // and is dropped whole.
    photoUrls = {QStringLiteral("javascript:alert(1)"), QStringLiteral("https://images.example/ok.jpg")};
    // Page size and language are not set and so stay out of the address. An unescaped & in the
    // query would end the value and begin another parameter.
    const auto page = sync(client.search({QStringLiteral("a&b c"), 1, {}, {}}, key));
    EXPECT_EQ(QString::fromUtf8(photos.lastRequest().target), "/search/photos?page=1&query=a%26b%20c");
    ASSERT_EQ(page.hits.size(), 1) << "http(s) addresses only";
    EXPECT_EQ(page.hits[0].regular, "https://images.example/ok.jpg");
    // photoPage() sends a null description, so this text comes from alt_description.
    EXPECT_EQ(page.hits[0].description, "alt");
    EXPECT_EQ(page.hits[0].user, "Ann");
    (void)sync(client.search({QStringLiteral("x&page=9"), 2, 20, QStringLiteral("zh-Hans")}, key));
    EXPECT_EQ(QString::fromUtf8(photos.lastRequest().target),
              "/search/photos?page=2&per_page=20&lang=zh-Hans&query=x%26page%3D9");

    ConsoleCapture console;
    ThinkingLog::clear();
    // Only the stalled server meets a short limit: the others answer, however busy the machine.
    MomentsGenerationService impatient(stores().prompts(), stores().moments(),
                                       std::make_shared<ImageSearchClient>(photos.url(), 300), clock);
    struct Case {
        const char* name;
        LoopbackHttpServer::Response response;
        MomentsGenerationService* generation;
    };
    LoopbackHttpServer::Response stalled;
    stalled.hang = true;
    // The 401 body repeats the key, so an error body copied into a log would be caught below. The
    // others are an empty result list, a reply without a list and no reply; each must end in no
    // value, without an exception.
    const Case cases[] = {
        {"not found", LoopbackHttpServer::Response::json(R"({"errors":["secret-access-key"]})", 401),
         &services->generation()},
        {"no results", LoopbackHttpServer::Response::json(R"({"total":0,"total_pages":0,"results":[]})"),
         &services->generation()},
        {"no result list", LoopbackHttpServer::Response::json(R"({"total":3})"), &services->generation()},
        {"a stalled server", stalled, &impatient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos.setHandler([&](const LoopbackHttpServer::Request&) { return c.response; });
        EXPECT_EQ(sync(c.generation->unsplashImage(QStringLiteral("cat"), key)), std::nullopt);
    }
    EXPECT_EQ(sync(services->generation().unsplashImage(QStringLiteral("cat"), QString())), std::nullopt);
    for (const QString& line : ConsoleCapture::lines() + ThinkingLog::logs())
        EXPECT_FALSE(line.contains(key)) << line.toStdString();
    // Without this, the loop above would also pass when nothing had been logged.
    EXPECT_FALSE(ConsoleCapture::lines().isEmpty()) << "the failures are logged";
}

// The feed's refresh reads only messages newer than the feed's newest moment, the newest ones.
TEST_F(MomentsGenerationTest, TheFeedTakesTheNewestMessagesAfterItsNewestMoment) {
    const Json ann = role("r1", "Ann");
    // addChat() builds a full timestamp around each entry, so the last one becomes text that
    // cannot be read as a date. That message is left out, and so is the one at exactly 10:00: the
    // cut-off itself does not count as newer.
    addChat(QStringLiteral("c1"), ann, {"09:59", "10:00", "10:01", "not a time"});
    MomentsChatSources& sources = services->sources();
    const QDateTime cutOff(QDate(2025, 3, 10), QTime(10, 0));
    Json picked = sync(sources.forFeed(ann, cutOff, QStringLiteral("c1"), 20));
    ASSERT_EQ(picked.size(), 1u) << picked.dump();
    EXPECT_EQ(picked[0]["timestamp"], "2025-03-10T10:01:00.000");

    QStringList times;
    // These run from 11:00 to 11:34, after the cut-off. With a limit of 20 the first 15 drop out,
    // which leaves ids[15] to ids[34].
    for (int i = 0; i < 35; ++i) times << QStringLiteral("11:%1").arg(i, 2, 10, QLatin1Char('0'));
    const QStringList ids = addChat(QStringLiteral("c2"), ann, times, QStringLiteral("2025-03-10T12:00:00.000"));
    picked = sync(sources.forFeed(ann, cutOff, QString(), 20));
    ASSERT_EQ(picked.size(), 20u);
    EXPECT_EQ(jsonText(picked[0], "id"), ids[15]) << "the 20 newest, oldest first";
    EXPECT_EQ(jsonText(picked[19], "id"), ids[34]);

    // Another role's chat, even when selected, is no source for this role.
    addChat(QStringLiteral("bob"), role("r2", "Bob"), {"11:50"}, QStringLiteral("2025-03-10T13:00:00.000"));
    picked = sync(sources.forFeed(ann, cutOff, QStringLiteral("bob"), 20));
    // Bob's 11:50 message is later than Ann's last one. Mixed in, it would take a place and the
    // list would start at ids[16].
    EXPECT_EQ(jsonText(picked[0], "id"), ids[15]);
    // With nothing newer than the cut-off the result is empty; older messages do not fill in.
    EXPECT_TRUE(sync(sources.forFeed(ann, QDateTime(QDate(2025, 3, 11), QTime(0, 0)), QString(), 20)).empty());
}

// The scheduler gathers across the role's chats, a selected chat of another role falling back to
// the role's own.
TEST_F(MomentsGenerationTest, TheScheduleGathersAcrossTheRolesChats) {
    const Json ann = role("r1", "Ann");
    const QStringList older =
        addChat(QStringLiteral("old"), ann, {"08:00", "08:01", "08:02"}, QStringLiteral("2025-03-09T08:00:00.000"));
    // A chat's last message stamps it with the store's clock: "new" is written in a later
    // millisecond, so the chat list (newest first) has an order to keep.
    test::waitForNextMillisecond();
    const QStringList newer = addChat(QStringLiteral("new"), ann, {"09:00", "09:01"});
    addChat(QStringLiteral("bob"), role("r2", "Bob"), {"09:30"}, QStringLiteral("2025-03-10T10:00:00.000"));
    // Ann has five messages for four places: both from the newer chat stay, with the last two of
    // the older one, and 08:00 drops out. Unlike forFeed(), this call takes no cut-off. The result
    // runs oldest first across the chats.
    const Json picked = sync(services->sources().forSchedule(ann, QStringLiteral("bob"), 4));
    QStringList got;
    for (const Json& m : picked) got << jsonText(m, "id");
    EXPECT_EQ(got, (QStringList{older[1], older[2], newer[0], newer[1]}));
    EXPECT_EQ(sync(services->sources().forSchedule(ann, QStringLiteral("old"), 2)).size(), 2u);
}
