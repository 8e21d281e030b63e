/*
 * Takes EventTurnHooks through the two event steps of a chat turn. Before a send,
 * checkAndUpdateEvents unlocks the events whose conditions are met, activates one and stores the
 * progress. After the reply, checkAfterReply decides whether the active event is complete, from
 * the status bar, a model's judgement or the words of the condition. Both give back the updated
 * record, or nothing when they changed nothing, and the record from the send is what the later
 * step works on. A cached active event and a flag for a running check are the state that the hooks
 * keep between calls.
 */
#include "chat/event_turn_hooks.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "support/events_fixture.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <chrono>

using namespace vorel;

namespace {

// The chat page's side of a turn: its record and messages, the toasts it showed and a scripted
// summary model that answers each judge request with the next reply.
class EventTurnHooksTest : public test::EventsTest {
protected:
    void SetUp() override {
        EventsTest::SetUp();
        // The events cover different paths. Arrival unlocks without a condition and completes when
        // HP is 0 or less, Gate unlocks by a keyword and names no completion type, and Scout
        // unlocks by an empty status condition and completes by prompt. Status conditions are JSON
        // kept inside a string, hence the escaped quotes.
        Json book = Json::parse(R"({"id":"b1","meta":{"name":"Quest"},"events":[
            {"id":"a","number":10,"title":"Arrival","unlockType":"none","completeType":"status",
             "compeletCondition":"[{\"key\":\"HP\",\"op\":\"lte\",\"value\":\"0\"}]"},
            {"id":"b","number":20,"title":"Gate","unlockType":"keywords","unlockCondition":"gate",
             "compeletCondition":"they pass the gate"},
            {"id":"c","number":30,"title":"Scout","unlockType":"status","unlockCondition":"[]",
             "completeType":"prompt","compeletCondition":"the scout returns"}]})");
        ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().saveEventBook(book)));
        storeChat("c1", Json::parse(R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{}}}})"));
        // Put in the stored row directly; the first test looks for it to see that the whole record
        // comes back.
        rows->chats["c1"]["api"] = Json{{"chatModel", "m"}};
        EventTurnHooks::Seams seams;
        // Notices end up in a list instead of on a screen.
        seams.showInfo = [this](const QString& t) { toasts << t; };
        hooks = std::make_unique<EventTurnHooks>(storage->chats(), storage->eventBooks(), seams);
    }

    // The judge keeps its own copy of the replies and uses them up from the front. Once they run
    // out it answers with empty text. The prompts it receives are kept in `judged`, so a test can
    // also show that no request was made.
    EventJudge scripted(QStringList replies) {
        return [this, replies](EventJudgeRequest r) mutable -> QCoro::Task<QString> {
            judged << r.systemPrompt;
            co_return replies.isEmpty() ? QString() : replies.takeFirst();
        };
    }
    // Reads the progress from the stored chat, so a check sees what was saved and not just what a
    // hook returned.
    Json progress() { return storedEventData("c1")["eventBooks"]["b1"]["events"]; }
    std::optional<Json> send(const Json& messages) {
        return QCoro::waitFor(hooks->checkAndUpdateEvents("c1", messages));
    }
    // Unlike the send, this step works on the record it is given, so a test can change a copy
    // without storing it first.
    std::optional<Json> afterReply(const Json& record, const Json& messages, EventJudge judge) {
        return QCoro::waitFor(hooks->checkAfterReply(record, messages, std::move(judge)));
    }

    // The text under test comes last and from the assistant, after a user message that meets no
    // condition.
    static Json conversation(const char* last) {
        return Json::array({Json{{"role", "user"}, {"content", "hi"}}, Json{{"role", "assistant"}, {"content", last}}});
    }

    std::unique_ptr<EventTurnHooks> hooks;
    QStringList toasts;
    QStringList judged;
};

}  // namespace

TEST_F(EventTurnHooksTest, BeforeSendUnlocksInBookOrderActivatesTheLowestAndStores) {
    // The spy has to be in place before the send. The signal may come during the send or later, so
    // the count is looked at before waiting: wait() alone would miss a signal that had already
    // arrived.
    QSignalSpy announced(&storage->chats(), &ChatStore::chatChanged);
    // This one text meets both conditions: the word "gate" unlocks Gate, and the status bar
    // satisfies Scout's empty list. Arrival has the lowest number, 10, so it becomes the active
    // one.
    const auto saved = send(conversation("Near the gate <statusBar><HP>5</HP></statusBar>"));
    ASSERT_TRUE(saved);
    // One notice names them all (a notice replaces the one before it); type none unlocks silently.
    EXPECT_EQ(toasts, QStringList({"事件【Gate】、【Scout】已解锁！"}));
    EXPECT_EQ(
        progress().dump(),
        R"({"a":{"is_unlocked":true,"is_active":true},"b":{"is_unlocked":true,"is_active":false},"c":{"is_unlocked":true,"is_active":false}})");
    EXPECT_EQ((*saved)["api"]["chatModel"], "m") << "the full stored record comes back";
    // The store announces the chat, which the chat lists follow.
    ASSERT_TRUE(announced.count() > 0 || announced.wait(20000));
    EXPECT_EQ(announced.first().first().toString(), "c1");
    ASSERT_TRUE(hooks->getActiveEvent(*saved));
    EXPECT_EQ((*hooks->getActiveEvent(*saved))["title"], "Arrival") << "cached for this send's context";

    toasts.clear();
    const QString stamp = jsonText(rows->chats["c1"], "updated_at");
    // The stamps are compared to show a second save, so the clock has to move on first, or both
    // saves could carry the same time.
    test::waitForNextMillisecond();
    EXPECT_TRUE(send(conversation("nothing new"))) << "an active event is stored again at every send";
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_NE(jsonText(rows->chats["c1"], "updated_at"), stamp);
}

TEST_F(EventTurnHooksTest, StatusCompletionToastsAndTheNextEventWaitsForTheNextSend) {
    auto record = send(conversation("the gate <statusBar><HP>5</HP></statusBar>"));
    ASSERT_TRUE(record);
    toasts.clear();

    // Neither of these replies completes Arrival: the first has no status bar, and in the second
    // HP is 3, which is not 0 or less.
    EXPECT_FALSE(afterReply(*record, conversation("no status bar"), scripted({})));
    EXPECT_FALSE(afterReply(*record, conversation("<statusBar><HP>3</HP></statusBar>"), scripted({})));
    // HP 0 meets the condition, but the user's continue marker comes after it. The check has to
    // look past the marker, spaces included, to find the status bar.
    const Json finished = Json::array({Json{{"role", "assistant"}, {"content", "<statusBar><HP>0</HP></statusBar>"}},
                                       Json{{"role", "user"}, {"content", " <Continue the Chat/> "}}});
    const auto completed = afterReply(*record, finished, scripted({}));
    ASSERT_TRUE(completed) << "the hidden continue request is not the last visible message";
    EXPECT_EQ(toasts, QStringList({"Event [Arrival] completed!"}));
    EXPECT_EQ(progress()["a"].dump(), R"({"is_unlocked":true,"is_active":false,"is_complete":true})");
    EXPECT_EQ(progress()["b"]["is_active"], false) << "no activation until the next send";
    // The returned record has no active event any more, so the cached one must not be given out
    // for it.
    EXPECT_FALSE(hooks->getActiveEvent(*completed));
    EXPECT_TRUE(judged.isEmpty()) << "a status event is never sent to the model";

    // The text holds no keyword: Gate was already unlocked by the first send, so it can be
    // activated now that Arrival is complete.
    const auto next = send(conversation("onwards"));
    ASSERT_TRUE(next);
    EXPECT_EQ(progress()["b"]["is_active"], true);
}

TEST_F(EventTurnHooksTest, ModelJudgesPromptEventsOnlyWithAutomaticDetection) {
    // Event b (no completion type: judged by the model) is the active one.
    storeChat("c1", Json::parse(R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{
        "a":{"is_unlocked":true,"is_complete":true},"b":{"is_unlocked":true,"is_active":true}}}}})"));
    // Set again after storeChat, as in SetUp.
    rows->chats["c1"]["api"] = Json{{"chatModel", "m"}};
    auto record = send(conversation("they pass the gate <statusBar><HP>0</HP></statusBar>"));
    ASSERT_TRUE(record);

    // The scripted reply would complete the event, so an empty result shows that it was not used.
    EXPECT_FALSE(afterReply(*record, conversation("they pass the gate"), scripted({R"({"completion_status":true})"})));
    EXPECT_TRUE(judged.isEmpty()) << "detection off: no model call";

    (*record)["eventData"]["autoDetect"] = true;
    // The model is asked, but the status is the text "true" and not a JSON boolean, so the event
    // stays open.
    EXPECT_FALSE(afterReply(*record, conversation("still walking"), scripted({R"(```json
{"completion_status": "true", "reasoning": "text, not a boolean"}
```)"})));
    // Stops the test here if no request was made, since the next line reads the first entry.
    ASSERT_EQ(judged.size(), 1);
    EXPECT_TRUE(judged[0].contains("they pass the gate"));
    const auto completed = afterReply(*record, conversation("through"), scripted({R"({"completion_status": true})"}));
    ASSERT_TRUE(completed);
    // Looks at the last notice because the list is not cleared here and the send may have added
    // one of its own.
    EXPECT_EQ(toasts.last(), "Event [Gate] completed!");
    EXPECT_EQ(progress()["b"]["is_complete"], true);

    SCOPED_TRACE("without a model the condition met word for word completes");
    // Works on a copy in which Gate is active and not complete. An empty EventJudge stands for
    // having no model. "nearly" lacks the condition, while the last text contains "they pass the
    // gate" in full and completes the event.
    Json withoutModel = *record;
    withoutModel["eventData"]["eventBooks"]["b1"]["events"]["b"] = Json{{"is_active", true}};
    EXPECT_FALSE(afterReply(withoutModel, conversation("nearly"), EventJudge()));
    EXPECT_TRUE(afterReply(withoutModel, conversation("and they pass the gate."), EventJudge()));
}

TEST_F(EventTurnHooksTest, NothingHappensWhileEventsAreOffOrAnotherCheckRuns) {
    struct Off {
        const char* name;
        Json eventData;
    };
    const Off offs[] = {
        {"disabled", Json::parse(R"({"enabled":false,"eventBookId":"b1"})")},
        {"no book", Json::parse(R"({"enabled":true})")},
        {"unknown book", Json::parse(R"({"enabled":true,"eventBookId":"zz"})")},
    };
    for (const Off& o : offs) {
        SCOPED_TRACE(o.name);
        storeChat("c1", o.eventData);
        // A copy taken beforehand, to show that neither hook writes to the chat. The texts used
        // would unlock and complete events if events were on.
        const Json before = rows->chats["c1"];
        EXPECT_FALSE(send(conversation("the gate <statusBar><HP>0</HP></statusBar>")));
        EXPECT_FALSE(afterReply(before, conversation("<statusBar><HP>0</HP></statusBar>"), scripted({})));
        EXPECT_EQ(rows->chats["c1"], before);
    }
    EXPECT_TRUE(toasts.isEmpty());

    // A judgement still waiting for the model holds the flag: the send skips its event step.
    storeChat("c1", Json::parse(R"({"enabled":true,"autoDetect":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{
        "b":{"is_unlocked":true,"is_active":true}}}}})"));
    rows->chats["c1"]["api"] = Json{{"chatModel", "m"}};
    bool release = false;
    // This judge suspends until the test sets `release`, which keeps the check open for as long as
    // needed. The coroutine reaches `release` through the lambda, so both have to live until the
    // pending task has finished.
    EventJudge waiting = [&release](EventJudgeRequest) -> QCoro::Task<QString> {
        while (!release) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await std::move(pause);
        }
        co_return QStringLiteral(R"({"completion_status": false})");
    };
    // The task is kept and not waited for, so the test can go on while the judge is still asleep.
    auto pending = hooks->checkAfterReply(rows->chats["c1"], conversation("x"), waiting);
    ASSERT_TRUE(test::waitUntil([&] { return hooks->isCheckingEventCompletion(); }));
    EXPECT_FALSE(send(conversation("the gate")));
    // Arrival unlocks without a condition, so a send that ran its event step would have left an
    // entry for it.
    EXPECT_EQ(progress()["a"].dump(), "null") << "no unlocking while a check runs";
    // Has to come before the wait below, or the judge would go on sleeping and the task would not
    // end.
    release = true;
    EXPECT_FALSE(QCoro::waitFor(std::move(pending)));
    // The flag is lowered even though the judgement was negative, so later sends can run their
    // event step again.
    EXPECT_FALSE(hooks->isCheckingEventCompletion());
}

TEST_F(EventTurnHooksTest, ActiveEventComesFromTheCacheOrIsLoadedForTheNextBuild) {
    int redraws = 0;
    EventTurnHooks::Seams seams;
    seams.activeEventChanged = [&redraws] { ++redraws; };
    // A separate object starts with an empty cache, and its seam counts how often the page is told
    // to draw again.
    EventTurnHooks fresh(storage->chats(), storage->eventBooks(), seams);
    Json record = rows->chats["c1"];
    // The two active entries are set in this copy and not stored, so the answer has to come from
    // the record passed in.
    record["eventData"]["eventBooks"]["b1"]["events"] =
        Json::parse(R"({"a":{"is_active":true},"c":{"is_active":true}})");
    // The first call finds nothing in the cache and starts loading the event. The seam reports
    // when the load is done, and a call after that gets the event at once.
    EXPECT_FALSE(fresh.getActiveEvent(record)) << "a miss answers nothing now";
    ASSERT_TRUE(test::waitUntil([&] { return redraws == 1; }));
    ASSERT_TRUE(fresh.getActiveEvent(record));
    EXPECT_EQ((*fresh.getActiveEvent(record))["title"], "Scout") << "the last active entry counts";

    // The cache is filled by now, so this shows that the record's own setting is checked as well.
    record["eventData"]["enabled"] = false;
    EXPECT_FALSE(fresh.getActiveEvent(record)) << "nothing is active while events are off, whatever the cache holds";
}
