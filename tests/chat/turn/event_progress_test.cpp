/*
 * Runs the event step of a turn against a stored event book and the chat record's own progress
 * map. Sending activates an event, the reply is stored, and the completion check then marks the
 * event done in the record and in the database. The status bar fields are read from the tags in
 * the reply.
 */
#include "chat/turn/turn_driver.h"
#include "chat/turn/turn_event_progress.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "support/turn_fixture.h"

using namespace vorel;

namespace {
using EventStepTest = test::TurnTest;

// Every key on this path has to exist already, because a lookup on a const Json cannot create it.
Json eventsOf(const Json& record) { return record["eventData"]["eventBooks"]["b1"]["events"]; }
}  // namespace

// The turn's event step over the stored book: activated before the send (so this send's context
// sees it), completed by its status condition after the reply, with the status bar fields shown.
TEST_F(EventStepTest, ActivatesBeforeTheSendAndCompletesByStatusAfterTheReply) {
    // Event "a" unlocks without a condition and its completion list is empty, so nothing holds it
    // back. Event "b" waits for a keyword the test does not send, leaving "a" as the one to
    // activate.
    Json book = Json::parse(R"({"id":"b1","meta":{"name":"Quest"},"events":[
        {"id":"a","number":10,"title":"Arrival","unlockType":"none","completeType":"status","compeletCondition":"[]"},
        {"id":"b","number":20,"title":"Gate","unlockType":"keywords","unlockCondition":"never-said"}]})");
    ASSERT_TRUE(QCoro::waitFor(state().stores->eventBooks().saveEventBook(book)));
    openChat(
        Json{{"eventData", Json::parse(R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{}}}})")}});
    EXPECT_FALSE(engine->events().getActiveEvent()) << "nothing is active yet";

    service->queue({"You arrive. <statusBar><HP>5</HP></statusBar>"});
    host.input = QStringLiteral("go");
    QCoro::waitFor(sendInput());

    ASSERT_TRUE(state().activeEvent);
    EXPECT_EQ(jsonText(*state().activeEvent, "title"), "Arrival");
    EXPECT_FALSE(state().chatRecord.contains("messages"));
    // The completion check works after a reply, so both the user message and the answer must be in
    // place first.
    ASSERT_TRUE(test::waitUntil([&] { return state().messages().size() == 2; }));

    QCoro::waitFor(engine->events().checkEventCompleteAfterReply());
    EXPECT_EQ(eventsOf(state().chatRecord)["a"]["is_complete"], true);
    EXPECT_EQ(eventsOf(state().chatRecord)["a"]["is_active"], false);
    EXPECT_FALSE(state().isCheckingEventCompletion);
    // Read back from the store, since the checks above see just the copy in memory.
    const Json stored = QCoro::waitFor(state().stores->chats().getChatRecord(state().chatId()));
    EXPECT_EQ(eventsOf(stored)["a"]["is_complete"], true) << "the progress is stored";

    engine->events().updateStatusBarFields();
    EXPECT_EQ(state().statusBarFields.value("HP"), "5");
}

// Without eventData both steps must return early, leaving the record equal and the checking flag
// cleared.
TEST_F(EventStepTest, ChatsWithoutEventsAreLeftAlone) {
    openChat();
    const Json before = state().chatRecord;
    QCoro::waitFor(engine->events().checkAndUpdateEvents());
    QCoro::waitFor(engine->events().checkEventCompleteAfterReply());
    EXPECT_EQ(state().chatRecord, before);
    EXPECT_FALSE(engine->events().getActiveEvent());
    EXPECT_FALSE(state().isCheckingEventCompletion);
}
