/*
 * Checks the rules that move a chat's events along: which ones unlock, which single one is active,
 * when a model judges one complete, and how the conditions read in English and Chinese. The
 * helpers build a chat record whose progress map belongs to event book "b1", plus a library
 * holding that book. Unlocking and activation take these as JSON and return a changed record,
 * which the tests compare with the expected one. The judge tests pass in a coroutine that replaces
 * the model call and keeps each request for later checks.
 */
#include "prompt/event_checker.h"
#include "prompt/thinking_log.h"
#include "support/events_fixture.h"

using namespace vorel;

namespace {

class EventCheckerTest : public test::EventsTest {};

// `progress` is JSON text that maps event ids to their flags, such as {"a":{"is_unlocked":true}}.
// The record names book "b1" and keeps the progress under that same id, so the two must change
// together.
Json record(const char* progress, bool enabled = true) {
    Json r = Json::object();
    r["id"] = "c1";
    r["eventData"] = Json::object();
    r["eventData"]["enabled"] = enabled;
    r["eventData"]["eventBookId"] = "b1";
    r["eventData"]["eventBooks"] = Json::object();
    r["eventData"]["eventBooks"]["b1"] = Json{{"events", Json::parse(progress)}};
    return r;
}

// Gives a library with one book. Its id has to equal the eventBookId that record() writes, or the
// checker finds no book and does nothing.
Json bookWith(const char* events) {
    Json b = Json::parse(R"({"id":"b1","meta":{"name":"B"}})");
    b["events"] = Json::parse(events);
    return Json::array({b});
}

// The condition is stored as text even when it holds a JSON list; the checker parses it a second
// time.
Json event(const char* id, const char* type, const std::string& condition) {
    Json e = Json::object();
    e["id"] = id;
    e["unlockType"] = type;
    e["unlockCondition"] = condition;
    return e;
}

// The first message has its own status bar and the word "earlier". A checker that looked past the
// last message would find HP 1 there, and the rows that expect no status values or no keyword
// would fail.
Json messagesWithLast(const char* content) {
    return Json::array({Json{{"role", "user"}, {"content", "earlier <statusBar><HP>1</HP></statusBar>"}},
                        Json{{"role", "assistant"}, {"content", content}}});
}

// Checks one event alone in its book and is true only if exactly that id was newly unlocked. `ev`
// must have an "id" that is text, because the comparison reads it without a check.
bool unlocks(const Json& ev, const Json& messages, const Json& livePages = Json::object(),
             const Json& notebook = Json::array(), const char* progress = "{}") {
    Json evs = Json::array({ev});
    const auto result = EventChecker::autoUnlockEventsSync(record(progress), bookWith(evs.dump().c_str()), livePages,
                                                           messages, notebook);
    return result.unlocked == QStringList{QString::fromUtf8(ev["id"].get<std::string>().c_str())};
}

// One condition as the text of a JSON list. The value keeps its JSON type, so 5, 5.0 and "5" stay
// different in the condition.
std::string status(const char* key, const char* op, const Json& value) {
    Json c = Json::object();
    c["key"] = key;
    c["op"] = op;
    c["value"] = value;
    return Json::array({c}).dump();
}

}  // namespace

TEST_F(EventCheckerTest, UnlockConditionsByTypeAndOperator) {
    // In a value with bars the second part counts, trimmed: "HP|80" gives 80 and "a| b |c" gives
    // b.
    const Json hp80 = messagesWithLast("ok <statusBar><HP>HP|80</HP><Name>Ann</Name><Mood>a| b |c</Mood></statusBar>");
    const Json five = messagesWithLast("<statusBar><N>5</N><S> 5</S><E></E></statusBar>");
    const Json noBar = messagesWithLast("no status here");
    struct Row {
        const char* name;
        Json event;
        Json messages;
        bool unlocked;
    };
    // eq compares texts, so a value of 5 does not equal 5.0. The ordering operators compare
    // numbers: 0x5 is read as 5 and passes lte, and 4.5e0 is 4.5, which 5 exceeds. A side that is
    // not a number makes them fail. A missing key passes "empty" but does not equal an empty text.
    // An empty condition list still needs at least one status value, unlike the empty list of an
    // "events" condition, which holds at once.
    const std::vector<Row> rows = {
        {"none unlocks at once", event("e", "none", ""), noBar, true},
        {"missing type reads as none", Json{{"id", "e"}}, noBar, true},
        {"unknown type never unlocks", event("e", "later", ""), noBar, false},
        {"HP|80 >= 50 compares 80", event("e", "status", status("HP", "gte", 50)), hp80, true},
        {"HP|80 > 80 fails", event("e", "status", status("HP", "gt", "80")), hp80, false},
        {"label bar: second part trimmed", event("e", "status", status("Mood", "eq", "b")), hp80, true},
        {"gt against a non-number fails", event("e", "status", status("HP", "gt", "lots")), hp80, false},
        {"eq 5 holds for 5", event("e", "status", status("N", "eq", 5)), five, true},
        {"eq 5.0 fails for 5", event("e", "status", status("N", "eq", 5.0)), five, false},
        {"numeric ops read hex", event("e", "status", status("N", "lte", "0x5")), five, true},
        {"numeric ops read exponents", event("e", "status", status("N", "gt", "4.5e0")), five, true},
        {"missing key fails eq", event("e", "status", status("Gone", "eq", "")), five, false},
        {"missing key is empty", event("e", "status", status("Gone", "empty", "")), five, true},
        {"notempty on a present value", event("e", "status", status("Name", "notempty", "")), hp80, true},
        {"contains / notcontains", event("e", "status", status("Name", "notcontains", "nn")), hp80, false},
        {"unknown operator fails", event("e", "status", status("Name", "like", "Ann")), hp80, false},
        {"every condition must hold",
         event("e", "status", R"([{"key":"Name","value":"Ann"},{"key":"HP","op":"lt","value":"50"}])"), hp80, false},
        {"empty list unlocks while any status value exists", event("e", "status", "[]"), hp80, true},
        {"empty list stays locked without status values", event("e", "status", "[]"), noBar, false},
        {"status condition that is not JSON stays locked", event("e", "status", "{"), hp80, false},
        {"element that is not an object stays locked", event("e", "status", "[1]"), hp80, false},
        {"keywords: substring of the last message", event("e", "keywords", "the gate"),
         messagesWithLast("Open the gate!"), true},
        {"keywords are case-sensitive", event("e", "keywords", "The gate"), messagesWithLast("Open the gate!"), false},
        {"keywords are not split", event("e", "keywords", "gate open"), messagesWithLast("Open the gate!"), false},
        {"keywords only look at the last message", event("e", "keywords", "earlier"), messagesWithLast("now"), false},
        {"empty keywords never unlock", event("e", "keywords", ""), messagesWithLast("x"), false},
        {"keywords need a message", event("e", "keywords", "x"), Json::array(), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(unlocks(r.event, r.messages), r.unlocked);
    }

    SCOPED_TRACE("status values from LivePages and the notebook, the later source winning");
    // Page values are reached as livepage.<page>.<key>. The boolean has to turn into the text
    // "true" for the eq check to hold.
    const Json pages = Json::parse(R"({"shop":{"gold":120,"open":true}})");
    const Json notebook = Json::parse(R"([{"key":"HP","value":"10"},{"key":"n","value":3}])");
    EXPECT_TRUE(unlocks(event("e", "status", status("livepage.shop.gold", "gt", 100)), noBar, pages));
    EXPECT_TRUE(unlocks(event("e", "status", status("livepage.shop.open", "eq", "true")), noBar, pages));
    // The status bar has HP 80 and the notebook HP 10; the "notebook." prefix keeps them apart, so
    // eq 10 holds.
    EXPECT_TRUE(unlocks(event("e", "status", status("notebook.HP", "eq", "10")), hp80, pages, notebook));
    EXPECT_FALSE(unlocks(event("e", "status", status("notebook.n", "eq", "3")), noBar, Json::object(), notebook))
        << "rows whose value is not text are left out";
    // The leading space separates the two kinds of comparison: " 5" is not the text "5", but as a
    // number it is 5.
    const Json spaced = Json::parse(R"([{"key":"S","value":" 5"}])");
    EXPECT_FALSE(unlocks(event("e", "status", status("notebook.S", "eq", 5)), noBar, Json::object(), spaced))
        << "eq compares the text exactly";
    EXPECT_TRUE(unlocks(event("e", "status", status("notebook.S", "gte", 5)), noBar, Json::object(), spaced))
        << "numeric comparisons trim";
}

TEST_F(EventCheckerTest, ABookOfManyEventsUnlocksWhatEachEventAloneWould) {
    // One check over a long book reads the chat once for all its events: the same events unlock as
    // when each is checked alone, with readable and unreadable conditions and messages alike.
    const Json hp80 = messagesWithLast("the gate <statusBar><HP>80</HP></statusBar>");
    // Content that is a number offers neither keywords nor a status bar. The check must carry on
    // with the other events instead of failing.
    const Json textless = Json::array({Json{{"role", "assistant"}, {"content", 42}}});
    Json events = Json::array();
    // Five kinds of event take turns, 60 of each, so that events that unlock and events that stay
    // locked lie mixed through the book.
    for (int i = 0; i < 300; ++i) {
        const std::string id = "e" + std::to_string(i);
        switch (i % 5) {
        case 0:
            // The threshold climbs from 40 to 99. With HP 80 the events up to e200, which asks for
            // 80, unlock, and e205, which asks for 81, does not.
            events.push_back(event(id.c_str(), "status", status("HP", "gte", 40 + i / 5)));
            break;
        case 1:
            // Ids divisible by 3 look for "door", which no message contains: e1 matches "gate" and
            // e6 stays locked.
            events.push_back(event(id.c_str(), "keywords", i % 3 ? "gate" : "door"));
            break;
        case 2:
            // Only ids divisible by 4 get the readable empty list, such as e12; e2 and e7 have
            // text that does not parse.
            events.push_back(event(id.c_str(), "status", i % 4 ? "not json" : "[]"));
            break;
        case 3:
            // Names the status event three places earlier, so e3 waits for e0. Even when e0
            // unlocks in the same check it is not complete, so e3 stays locked.
            events.push_back(event(id.c_str(), "events", Json::array({"e" + std::to_string(i - 3)}).dump()));
            break;
        default:
            events.push_back(event(id.c_str(), "none", ""));
        }
    }
    for (const Json& messages : {hp80, textless, Json::array()}) {
        SCOPED_TRACE(messages.dump());
        // Filled in book order, so the comparison below covers the order of the ids as well as
        // which ones unlock.
        QStringList alone;
        for (const Json& ev : events)
            if (unlocks(ev, messages)) alone << QString::fromStdString(ev["id"].get<std::string>());
        const auto together = EventChecker::autoUnlockEventsSync(record("{}"), bookWith(events.dump().c_str()),
                                                                 Json::object(), messages, Json::array());
        EXPECT_EQ(together.unlocked, alone);
        // Two empty lists would be equal too. The "none" events unlock even without messages,
        // which keeps the comparison meaningful for each chat.
        EXPECT_FALSE(alone.isEmpty());
    }
}

TEST_F(EventCheckerTest, EventsConditionsNeedEveryNamedEventComplete) {
    // "open" is unlocked but not complete, and "odd" holds a list instead of a map. Neither counts
    // as complete; only is_complete set to true does.
    const char* progress = R"({"done":{"is_complete":true},"open":{"is_unlocked":true},"odd":[]})";
    struct Row {
        const char* name;
        std::string condition;
        bool unlocked;
    };
    const Row rows[] = {
        {"empty list", "[]", true},
        {"all complete", R"(["done"])", true},
        {"one not complete", R"(["done","open"])", false},
        {"no progress entry", R"(["ghost"])", false},
        {"entry that is not a map", R"(["odd"])", false},
        {"not JSON", "nope", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(unlocks(event("e", "events", r.condition), Json::array(), Json::object(), Json::array(), progress),
                  r.unlocked);
    }
}

TEST_F(EventCheckerTest, UnlockingRecordsNewIdsInBookOrderAndSkipsWhatIsOff) {
    // Event c has no type and would unlock at once, but its progress already says unlocked, so it
    // is not reported again. Event d waits for a keyword that the message lacks.
    const Json books =
        bookWith(R"([{"id":"a","unlockType":"none"},{"id":"b","unlockType":"keywords","unlockCondition":"x"},
        {"id":"c"},{"id":"d","unlockType":"keywords","unlockCondition":"zzz"}])");
    const auto result = EventChecker::autoUnlockEventsSync(record(R"({"c":{"is_unlocked":true,"is_complete":true}})"),
                                                           books, Json::object(), messagesWithLast("x"), Json::array());
    EXPECT_EQ(result.unlocked, QStringList({"a", "b"}));
    // The text comparison pins the order too: c was there first and keeps its flags, then a and b
    // are added in book order.
    EXPECT_EQ(result.record["eventData"]["eventBooks"]["b1"]["events"].dump(),
              R"({"c":{"is_unlocked":true,"is_complete":true},"a":{"is_unlocked":true},"b":{"is_unlocked":true}})");

    struct Off {
        const char* name;
        Json record;
        Json books;
    };
    // Each of these cases switches the feature off in its own way, and both steps must then hand
    // back the record unchanged instead of throwing.
    Json disabled = record("{}", false);
    Json noData = Json{{"id", "c1"}};
    Json otherBook = record("{}");
    otherBook["eventData"]["eventBookId"] = "nope";
    Json numericId = record("{}");
    numericId["eventData"]["eventBookId"] = 5;
    const Off offs[] = {
        {"disabled", disabled, books},
        {"no eventData", noData, books},
        {"book not in the library", otherBook, books},
        {"book id not text", numericId, books},
        {"book without events", record("{}"), bookWith("[]")},
    };
    for (const Off& o : offs) {
        SCOPED_TRACE(o.name);
        const auto u =
            EventChecker::autoUnlockEventsSync(o.record, o.books, Json::object(), messagesWithLast("x"), Json::array());
        EXPECT_TRUE(u.unlocked.isEmpty());
        EXPECT_EQ(u.record, o.record);
        const auto a = EventChecker::autoActivateEventSync(o.record, o.books);
        EXPECT_FALSE(a.activated);
        EXPECT_EQ(a.record, o.record);
    }
    // An event id that is a number throws, while a book id that is a number, as above, only means
    // there is no book. Callers must be ready for the exception.
    EXPECT_THROW((void)EventChecker::autoUnlockEventsSync(record("{}"), bookWith(R"([{"id":7}])"), Json::object(),
                                                          Json::array(), Json::array()),
                 std::exception)
        << "malformed events abort the whole step";
}

TEST_F(EventCheckerTest, ActivationKeepsOneEventActiveLowestNumberFirst) {
    // Event b has no number and counts as 0, so it comes before c and d with 5 and a with 20. The
    // tie between c and d is settled by their place in the book.
    const Json books = bookWith(R"([{"id":"a","number":20},{"id":"b"},{"id":"c","number":5},{"id":"d","number":5}])");
    struct Row {
        const char* name;
        const char* progress;
        // The id reported as active, or null when there is none; the loop compares null as "-".
        const char* activated;
        // The whole progress map afterwards, or null when it must stay as given.
        const char* after;
    };
    // Candidates are events that are unlocked and not complete. One event already active is
    // reported and left alone, even without is_unlocked. Otherwise the candidate with the lowest
    // number wins and the other entries get is_active false, including those that had no such
    // flag. In the row with a and c both active, 5 is below 20, so c stays. Without a candidate
    // nothing is cleared, so two active events can remain.
    const Row rows[] = {
        {"a single active event stays", R"({"a":{"is_active":true},"b":{"is_unlocked":true}})", "a", nullptr},
        {"missing number counts as 0", R"({"a":{"is_unlocked":true},"b":{"is_unlocked":true}})", "b",
         R"({"a":{"is_unlocked":true,"is_active":false},"b":{"is_unlocked":true,"is_active":true}})"},
        {"equal numbers keep book order", R"({"d":{"is_unlocked":true},"c":{"is_unlocked":true}})", "c",
         R"({"d":{"is_unlocked":true,"is_active":false},"c":{"is_unlocked":true,"is_active":true}})"},
        {"complete events are passed over", R"({"b":{"is_unlocked":true,"is_complete":true},"a":{"is_unlocked":true}})",
         "a",
         R"({"b":{"is_unlocked":true,"is_complete":true,"is_active":false},"a":{"is_unlocked":true,"is_active":true}})"},
        {"two active: cleared, the lowest candidate chosen",
         R"({"a":{"is_unlocked":true,"is_active":true},"c":{"is_unlocked":true,"is_active":true}})", "c",
         R"({"a":{"is_unlocked":true,"is_active":false},"c":{"is_unlocked":true,"is_active":true}})"},
        {"two active without candidates stay", R"({"a":{"is_active":true},"c":{"is_active":true}})", nullptr, nullptr},
        {"nothing unlocked", R"({"a":{"is_complete":true}})", nullptr, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Json given = record(r.progress);
        const auto result = EventChecker::autoActivateEventSync(given, books);
        EXPECT_EQ(result.activated.value_or("-"), r.activated ? QString(r.activated) : QString("-"));
        const Json& events = result.record["eventData"]["eventBooks"]["b1"]["events"];
        EXPECT_EQ(events.dump(),
                  r.after ? std::string(r.after) : given["eventData"]["eventBooks"]["b1"]["events"].dump());
    }
}

TEST_F(EventCheckerTest, JudgeReadsTheModelsVerdictFromItsReply) {
    Json chat = Json::parse(R"({"id":"c1","api":{"chatModel":"chat-m","summaryModel":""},"role":{"name":"Rin"}})");
    Json messages = Json::array();
    // Odd numbers are the user's and even ones the assistant's. With 11 messages, a window of ten
    // starts at m2, and m1 is the one left out.
    for (int i = 1; i <= 11; ++i)
        messages.push_back(Json{{"role", i % 2 ? "user" : "assistant"}, {"content", "m" + std::to_string(i)}});
    const Json ev = Json::parse(R"({"id":"e","title":"Gate","desp":"At the gate"})");

    // The judges keep a reference to this list, so it has to be declared before them and outlive
    // them.
    std::vector<EventJudgeRequest> requests;
    // Builds a judge that notes the request and answers with a fixed reply. The captures live in
    // the lambda, not in the coroutine's own frame, so the judge must exist until its task ends;
    // waitFor() ensures that by running the task to its end within the same statement.
    auto judgeReplying = [&requests](QString reply) {
        return EventJudge([&requests, reply](EventJudgeRequest r) -> QCoro::Task<QString> {
            requests.push_back(r);
            co_return reply;
        });
    };
    struct Row {
        const char* name;
        QString reply;
        bool complete;
    };
    // Only a JSON true counts, and a "reasoning" that is present must be text, or the whole reply
    // is rejected. Code fences and a leading think block are removed first: the last row has a
    // false inside its thinking and the real verdict after it.
    const Row rows[] = {
        {"plain JSON true", R"({"completion_status": true, "reasoning": "met"})", true},
        {"fenced json", "```json\n{\"completion_status\": true, \"reasoning\": \"ok\"}\n```", true},
        {"\"true\" as text is not complete", R"({"completion_status": "true"})", false},
        {"false", R"({"completion_status": false, "reasoning": "not yet"})", false},
        {"no status key", R"({"done": true})", false},
        {"not JSON", "Yes, it is complete.", false},
        {"reasoning not text", R"({"completion_status": true, "reasoning": 5})", false},
        {"a reasoning model's thinking first",
         "<think>Is it {\"completion_status\": false}? They met, so no.</think>{\"completion_status\": true}", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(QCoro::waitFor(EventChecker::checkPromptTypeEventCompletion(chat, "{{char}} meets {{user}}", ev,
                                                                              messages, judgeReplying(r.reply))),
                  r.complete);
    }
    ASSERT_FALSE(requests.empty());
    // The first request belongs to the first row, whose reasoning "met" is also the one expected
    // in the log below.
    const EventJudgeRequest& first = requests.front();
    EXPECT_EQ(first.model, "chat-m") << "an empty summary model falls back to the chat model";
    EXPECT_TRUE(first.systemPrompt.contains("Rin meets 用户"));
    EXPECT_TRUE(first.systemPrompt.contains("Gate"));
    EXPECT_TRUE(first.systemPrompt.contains("At the gate"));
    // The line break matters: without it, "m1" would also match the start of "m11", which the same
    // speaker wrote and which is in the window.
    EXPECT_FALSE(first.systemPrompt.contains("用户: m1\n")) << "only the last 10 messages";
    EXPECT_TRUE(first.systemPrompt.contains("Rin: m2\n\n用户: m3")) << first.systemPrompt.toStdString();
    EXPECT_TRUE(first.systemPrompt.contains("用户: m11"));
    EXPECT_TRUE(ThinkingLog::getLogsAsString().contains("Event Gate completed status: true, reasoning: met"));

    struct Never {
        const char* name;
        Json chat;
        Json messages;
        EventJudge judge;
    };
    const Never nevers[] = {
        {"no messages", chat, Json::array(), judgeReplying(R"({"completion_status": true})")},
        {"no api map", Json{{"id", "c1"}}, messages, judgeReplying(R"({"completion_status": true})")},
        {"the model call fails", chat, messages, EventJudge([](EventJudgeRequest) -> QCoro::Task<QString> {
             // The co_return after the throw is not reached, but it makes the lambda a coroutine.
             // The error is then kept in the task and appears where the checker awaits it, as with
             // a failed request.
             throw std::runtime_error("HTTP 500");
             co_return QString();
         })},
    };
    // Taken after the rows above. The failing judge does not record its call, so the count shows
    // that the other two cases asked nothing.
    const size_t asked = requests.size();
    for (const Never& n : nevers) {
        SCOPED_TRACE(n.name);
        EXPECT_FALSE(
            QCoro::waitFor(EventChecker::checkPromptTypeEventCompletion(n.chat, "c", ev, n.messages, n.judge)));
    }
    EXPECT_EQ(requests.size(), asked) << "no request without messages or an api map";

    Json summary = chat;
    summary["api"] = Json{{"summaryModel", "sum-m"}};
    (void)QCoro::waitFor(
        EventChecker::checkPromptTypeEventCompletion(summary, "c", Json::object(), messages, judgeReplying("{}")));
    // A summary model that is set is used, even where the api map has no chat model.
    EXPECT_EQ(requests.back().model, "sum-m");
    // An event without a title still gets judged, under a replacement name in the prompt.
    EXPECT_TRUE(requests.back().systemPrompt.contains("Unknown event"));
    summary["api"] = Json::object();
    (void)QCoro::waitFor(EventChecker::checkPromptTypeEventCompletion(summary, "c", ev, messages, judgeReplying("{}")));
    // An api map that is present but empty leads to a request with this default model, while a
    // missing map, as tested above, leads to none.
    EXPECT_EQ(requests.back().model, "gpt-4o-mini");
}

TEST_F(EventCheckerTest, ConditionTextsInBothLanguages) {
    const Json events =
        Json::parse(R"([{"id":"a","number":10,"title":"Arrival"},{"id":"b","number":20,"title":"Duel"}])");
    const std::string hp = status("HP", "gt", 50);
    const std::string empty = status("Key", "empty", "");
    const std::string full = status("Key", "notempty", "");
    const std::string contains = status("Name", "contains", "A");
    const std::string unknownOp = status("HP", "weird", 1);
    struct Row {
        const char* name;
        // nullopt means that the event has no condition at all, which is not the same input as an
        // empty text or an empty list.
        std::optional<QString> condition;
        const char* type;
        const char* en;
        const char* zh;
    };
    // One named event is shown with its number and title; with several, only the number of ids is
    // given, so the missing "zz" still counts and ["a","zz"] reads as 2. Keywords and prompts are
    // cut after 20 characters: "The hero reaches the" is exactly 20. An unknown operator is shown
    // as "Equal to", although such a condition fails when it is checked for unlocking.
    const Row rows[] = {
        {"none", std::nullopt, "none", "No condition direct trigger", "无需条件，可直接触发"},
        {"events empty", QString("[]"), "events", "No other events to select", "没有可选择的其他事件"},
        {"events absent", std::nullopt, "events", "No other events to select", "没有可选择的其他事件"},
        {"one event", QString(R"(["b"])"), "events", "Complete event: #20 Duel", "完成事件: #20 Duel"},
        {"unknown event", QString(R"(["zz"])"), "events", "Complete event: #? Unknown event",
         "完成事件: #? 未命名事件"},
        {"two events, one missing", QString(R"(["a","zz"])"), "events", "Complete multiple events: 2 events",
         "完成多个事件: 2个"},
        {"events parse error", QString("{"), "events", "Complete other events parse error", "完成其他事件（解析错误）"},
        {"keywords cut at 20", QString("abcdefghijklmnopqrstuvwxy"), "keywords", "Keywords match: abcdefghijklmnopqrst",
         "关键词匹配: abcdefghijklmnopqrst"},
        {"no keywords", QString(""), "keywords", "No keywords condition", "无关键词条件"},
        {"status empty list", QString("[]"), "status", "No status condition", "无状态条件"},
        {"status two", QString(R"([{},{}])"), "status", "Status condition multiple: 2", "满足2个状态条件"},
        {"status HP gt 50", QString::fromStdString(hp), "status", "HP Greater than 50", "HP 大于 50"},
        {"status empty op", QString::fromStdString(empty), "status", "Key Key is empty", "键Key为空"},
        {"status notempty op", QString::fromStdString(full), "status", "Key Key is not empty", "键Key不为空"},
        {"status contains", QString::fromStdString(contains), "status", "Name Contains A", "Name 包含 A"},
        {"status unknown op", QString::fromStdString(unknownOp), "status", "HP Equal to 1", "HP 等于 1"},
        {"status defaults", QString("[{}]"), "status", " Equal to ", " 等于 "},
        {"status parse error", QString("x"), "status", "Status condition parse error", "状态条件解析错误"},
        {"prompt cut at 20", QString("The hero reaches the castle"), "prompt",
         "Prompt recognition: The hero reaches the", "提示词识别: The hero reaches the"},
        {"no prompt", std::nullopt, "prompt", "No prompt condition", "无提示词条件"},
        {"unknown type", QString("x"), "other", "Unknown condition", "未知条件"},
    };
    for (const char* language : {"en", "zh"}) {
        // The language is set before any text is asked for, because the same calls must answer
        // differently in each round.
        useLanguage(language);
        // `language` is a plain char pointer, so == on it would compare addresses; QByteArray
        // compares the letters.
        const bool zh = QByteArray(language) == "zh";
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(language) + ": " + r.name);
            EXPECT_EQ(EventChecker::getConditionText(r.condition, r.type, events), QString::fromUtf8(zh ? r.zh : r.en));
        }
        // The key is spelled "compeletCondition" in the data, and the reader depends on that
        // spelling. Without a completeType the event counts as completed by hand, even though a
        // condition is present.
        const Json noType = Json::parse(R"({"compeletCondition":"x"})");
        EXPECT_EQ(EventChecker::getCompleteConditionText(noType, events),
                  zh ? "手动完成，由用户标记" : "Manual complete");
        // Carries both a completion and an unlock condition, to show that each function reads its
        // own pair. The unlock condition is a JSON list inside a text, hence the escaped quotes.
        const Json prompt = Json::parse(
            R"({"completeType":"prompt","compeletCondition":"They kiss","unlockType":"events","unlockCondition":"[\"a\"]"})");
        EXPECT_EQ(EventChecker::getCompleteConditionText(prompt, events),
                  zh ? "提示词识别: They kiss" : "Prompt recognition: They kiss");
        EXPECT_EQ(EventChecker::getUnlockConditionText(prompt, events),
                  zh ? "完成事件: #10 Arrival" : "Complete event: #10 Arrival");
        EXPECT_EQ(EventChecker::getUnlockConditionText(Json::object(), events),
                  zh ? "无需条件，可直接触发" : "No condition direct trigger");
    }
}
