/*
 * Checks how a chat's event progress is loaded into a page's model, changed and written back to
 * the chat record. The usual path is that `open` stores chat `c1` and loads a model from a copy of
 * it, a change is made, and then both the model and the stored `eventData` are compared. The two
 * may differ after loading, until a change is stored. Expected JSON is compared as text, so the
 * order of keys counts. The fake rows can be told to fail, or to answer late through `SlowRows`,
 * which covers taking changes back and overlapping stores.
 */
#include "worldinfo/chat_event_data.h"
#include "prompt/event_progress.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "support/events_fixture.h"
#include "worldinfo/event_data_store.h"

#include <QCoro/QCoroTimer>
#include <chrono>

using namespace vorel;

namespace {

class ChatEventDataTest : public test::EventsTest {
protected:
    void SetUp() override {
        EventsTest::SetUp();
        // Both books have the same event ids, so progress written under the wrong book would show
        // up in the comparisons.
        for (const char* id : {"b1", "b2"}) {
            Json book = Json::parse(
                R"({"meta":{"name":"Book"},"events":[{"id":"e1","title":"One"},{"id":"e2","title":"Two"}]})");
            book["id"] = id;
            ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().saveEventBook(book)));
        }
    }
    // A page's model over the chat `c1` as stored with `eventData` (none when null).
    std::unique_ptr<ChatEventData> open(const Json& eventData) {
        storeChat("c1", eventData);
        // Without this the record could carry the key with a null value, which is not the same as
        // a chat that never had event data.
        if (eventData.is_null()) rows->chats["c1"].erase("eventData");
        // This is a copy: what a test later changes in `rows` does not reach the page by itself.
        const Json record = rows->chats["c1"];
        auto page = std::make_unique<ChatEventData>(bookStore(), storage->chats(), record);
        QCoro::waitFor(page->load());
        return page;
    }
    Json progress(const char* book) { return storedEventData("c1")["eventBooks"][book]["events"]; }
};

// A row store whose reads take a while, as a busy database does.
class SlowRows : public test::FakeChatRowStore {
public:
    QCoro::Task<Json> getChatRecord(QString chatId) override {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(20));
        // Each read suspends here, so the caller gives way to other coroutines before its record
        // arrives.
        co_await std::move(pause);
        auto reading = FakeChatRowStore::getChatRecord(chatId);
        co_return co_await std::move(reading);
    }
};

}  // namespace

TEST_F(ChatEventDataTest, LoadingReadsSwitchesMigratesLegacyProgressAndDropsUnknownBooks) {
    // One row is a stored form and what the page should make of it. A null `stored` means the key
    // is absent, a null `selected` means no book is chosen, and `working` is the page's own map
    // after loading.
    struct Row {
        const char* name;
        const char* stored;
        bool enabled;
        bool autoDetect;
        const char* selected;
        const char* working;
    };
    // The switches count only when they are JSON true, so "true" and 1 read as off though the map
    // keeps them. Legacy progress lies in a top-level "events" map: with book b1 it moves to
    // eventBooks.b1.events, and foreign keys such as "x" stay. Without a book id there is no place
    // to move it to, so it stays where it is. An id with no matching book becomes null rather than
    // being removed, and the switches beside it keep their values.
    const Row cases[] = {
        {"no eventData", nullptr, false, false, nullptr, "{}"},
        {"not a map", "[1]", false, false, nullptr, "{}"},
        {"only true counts", R"({"enabled":"true","autoDetect":1})", false, false, nullptr,
         R"({"enabled":"true","autoDetect":1})"},
        {"legacy with a book", R"({"enabled":true,"eventBookId":"b1","events":{"e1":{"is_active":true}},"x":1})", true,
         false, "b1",
         R"({"enabled":true,"eventBookId":"b1","x":1,"eventBooks":{"b1":{"events":{"e1":{"is_active":true}}}}})"},
        {"legacy without a book keeps its events", R"({"events":{"e1":{}}})", false, false, nullptr,
         R"({"events":{"e1":{}}})"},
        {"unknown book id is cleared", R"({"enabled":true,"autoDetect":true,"eventBookId":"gone","eventBooks":{}})",
         true, true, nullptr, R"({"enabled":true,"autoDetect":true,"eventBookId":null,"eventBooks":{}})"},
    };
    for (const Row& r : cases) {
        SCOPED_TRACE(r.name);
        const Json stored = r.stored ? Json::parse(r.stored) : Json();
        auto page = open(stored);
        EXPECT_EQ(page->isEnabled(), r.enabled);
        EXPECT_EQ(page->autoDetect(), r.autoDetect);
        // "-" stands for no selection on both sides, so an empty id would not pass as one.
        EXPECT_EQ(page->selectedEventBookId().value_or("-"), r.selected ? QString(r.selected) : QString("-"));
        EXPECT_EQ(page->eventData().dump(), std::string(r.working));
        EXPECT_EQ(rows->chats["c1"].value("eventData", Json()), stored) << "loading stores nothing";
        EXPECT_EQ(page->events().size(), r.selected ? 2u : 0u);
    }

    SCOPED_TRACE("the migrated form is stored at the first change; a legacy map without a book is carried along");
    auto migrated = open(Json::parse(R"({"enabled":true,"eventBookId":"b1","events":{"e1":{"is_active":true}}})"));
    // A change writes the page's whole map, so the migrated progress goes out together with the
    // new switch, which is appended as the last key.
    QCoro::waitFor(migrated->toggleAutoDetect(true));
    EXPECT_EQ(
        storedEventData("c1").dump(),
        R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{"e1":{"is_active":true}}}},"autoDetect":true})");
    auto carried = open(Json::parse(R"({"events":{"e1":{}}})"));
    // Selecting b2 creates an empty progress entry for it. The old "events" are not credited to
    // b2, since nothing tells which book they belong to.
    QCoro::waitFor(carried->selectEventBook(QString("b2")));
    EXPECT_EQ(storedEventData("c1").dump(),
              R"({"events":{"e1":{}},"eventBookId":"b2","eventBooks":{"b2":{"events":{}}}})");
}

TEST_F(ChatEventDataTest, SwitchingOnSelectsTheFirstBookOrWarnsWithoutOne) {
    // With b2 gone, b1 is the only candidate, so the result does not depend on how the store
    // orders its books.
    ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().deleteEventBook("b2")));
    auto page = open(Json());
    QCoro::waitFor(page->toggleEventBookEnabled(true));
    EXPECT_EQ(page->selectedEventBookId().value_or(""), "b1");
    EXPECT_EQ(storedEventData("c1").dump(), R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{}}}})");
    EXPECT_EQ(ToastUtils::rememberedText().value_or(""), "Event book settings saved");

    ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().clearEventBooks()));
    auto empty = open(Json());
    QCoro::waitFor(empty->toggleEventBookEnabled(true));
    EXPECT_FALSE(empty->isEnabled()) << "a switch that could store nothing goes back off";
    EXPECT_EQ(ToastUtils::rememberedText().value_or(""), "No event book yet: create one first");
    EXPECT_FALSE(rows->chats["c1"].contains("eventData")) << "nothing stored";

    // A change that cannot be stored (a record without a chat id) is taken back as well.
    Json third = {{"id", "b3"}, {"meta", {{"name", "Third"}}}};
    ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().saveEventBook(third)));
    // The empty record has no id to store under. Switching on has also picked b3 by then, so both
    // the switch and the selection must be undone.
    ChatEventData lost(storage->eventBooks(), storage->chats(), Json::object());
    QCoro::waitFor(lost.load());
    QCoro::waitFor(lost.toggleEventBookEnabled(true));
    EXPECT_FALSE(lost.isEnabled());
    EXPECT_FALSE(lost.selectedEventBookId().has_value());
    EXPECT_EQ(ToastUtils::rememberedText().value_or(""), "The event data is not in a usable form; nothing was saved");
}

// A store that fails (a full disk) takes each change back: the switches and flags show what the
// chat still has, and the failure reaches the page, which says so.
TEST_F(ChatEventDataTest, AChangeWhoseStoreFailsIsTakenBack) {
    auto page = open(Json::parse(R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{}}}})"));
    const QString before = storedEventData("c1").dump().c_str();
    // Only the write is made to fail; the rows can still be read, so the stored data can be
    // compared below.
    rows->failOn = QStringLiteral("updateChatConfig");
    // QCoro's waitFor never returns from a task that throws: the wrapper catches.
    const auto fails = [](QCoro::Task<void> change) {
        // The task is passed as a parameter and the lambda captures nothing, so the coroutine's
        // own frame keeps the task alive while it runs.
        auto caught = [](QCoro::Task<void> task) -> QCoro::Task<bool> {
            try {
                co_await std::move(task);
            } catch (const std::exception&) {
                co_return true;
            }
            co_return false;
        };
        return QCoro::waitFor(caught(std::move(change)));
    };
    EXPECT_TRUE(fails(page->toggleEventBookEnabled(false)));
    EXPECT_TRUE(page->isEnabled()) << "the switch goes back on";
    EXPECT_TRUE(fails(page->toggleAutoDetect(true)));
    EXPECT_FALSE(page->autoDetect());
    EXPECT_TRUE(fails(page->selectEventBook(QStringLiteral("b2"))));
    EXPECT_EQ(page->selectedEventBookId().value_or(""), "b1");
    EXPECT_TRUE(fails(page->updateEventStatus(QStringLiteral("e1"), QLatin1String(EventProgress::kActive), true)));
    EXPECT_FALSE(page->getActiveEvent().has_value());
    // After four failed changes the stored text must be the same as at the start.
    EXPECT_EQ(QString::fromStdString(storedEventData("c1").dump()), before);

    // Once the store works again, the same change is stored.
    rows->failOn.clear();
    // This also shows that taking a change back leaves the page usable: it is still on, so
    // switching it off is a real change.
    EXPECT_FALSE(fails(page->toggleEventBookEnabled(false)));
    EXPECT_FALSE(page->isEnabled());
    // The default of true makes a missing key fail the check: the false must really have been
    // stored.
    EXPECT_EQ(storedEventData("c1").value("enabled", true), false);
}

TEST_F(ChatEventDataTest, FlagChangesKeepOneActiveEventAndCompletionEndsActivity) {
    struct Step {
        const char* name;
        const char* event;
        const char* key;
        bool value;
        const char* after;
    };
    // The steps run on one page and build on each other, so their order matters; `after` is the
    // complete progress of b1 at that point. Flags turned off are written as false rather than
    // removed. For example, step 2 leaves e1 with is_active false, and step 4 sets is_complete on
    // e2 and clears its is_active in the same change, while is_unlocked stays true.
    const Step steps[] = {
        {"activate a locked event: only is_active", "e1", "is_active", true, R"({"e1":{"is_active":true}})"},
        {"activating e2 turns e1 off", "e2", "is_active", true,
         R"({"e1":{"is_active":false},"e2":{"is_active":true}})"},
        {"unlock changes nothing else", "e2", "is_unlocked", true,
         R"({"e1":{"is_active":false},"e2":{"is_active":true,"is_unlocked":true}})"},
        {"completing the active event ends it", "e2", "is_complete", true,
         R"({"e1":{"is_active":false},"e2":{"is_active":false,"is_unlocked":true,"is_complete":true}})"},
        {"turning a flag off changes no other", "e2", "is_unlocked", false,
         R"({"e1":{"is_active":false},"e2":{"is_active":false,"is_unlocked":false,"is_complete":true}})"},
    };
    // b1 has no progress entry yet, so the first step must create it. b2 holds an active event of
    // its own, which must survive because the limit of one active event applies within a book.
    auto page = open(
        Json::parse(R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b2":{"events":{"x":{"is_active":true}}}}})"));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        QCoro::waitFor(page->updateEventStatus(s.event, s.key, s.value));
        EXPECT_EQ(progress("b1").dump(), std::string(s.after));
    }
    EXPECT_EQ(progress("b2").dump(), R"({"x":{"is_active":true}})") << "other books are untouched";

    QCoro::waitFor(page->updateEventStatus("e1", "is_active", true));
    ASSERT_TRUE(page->getActiveEvent());
    // The active event is returned as the book describes it, with its title, not as the bare flags
    // of the progress map.
    EXPECT_EQ((*page->getActiveEvent())["title"], "One");
    QCoro::waitFor(page->updateEventStatus("ghost", "is_active", true));
    // Progress accepts ids the book lacks. The result is then an empty object, which differs from
    // no value: something is active but cannot be described.
    EXPECT_EQ(page->getActiveEvent()->dump(), "{}") << "an active id the book does not have";
    QCoro::waitFor(page->updateEventStatus("ghost", "is_active", false));
    // Nothing is active now, because activating "ghost" had already switched e1 off and clearing
    // it does not bring e1 back.
    EXPECT_FALSE(page->getActiveEvent());
}

TEST_F(ChatEventDataTest, SelectingAndResettingTouchOnlyWhatTheyName) {
    auto page = open(Json::parse(R"({"enabled":true,"eventBookId":"b1","eventBooks":{
        "b1":{"events":{"e1":{"is_complete":true}}},"b2":{"events":{"e2":{"is_active":true}}}}})"));
    const auto before = rows->chats["c1"];
    QCoro::waitFor(page->selectEventBook(QString("b1")));
    EXPECT_EQ(rows->chats["c1"], before) << "selecting the selected book stores nothing";

    QCoro::waitFor(page->resetEventBookStatus());
    // The reset empties the events of the selected b1 but keeps its entry; the progress of b2
    // stays.
    EXPECT_EQ(
        storedEventData("c1").dump(),
        R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{}},"b2":{"events":{"e2":{"is_active":true}}}}})");

    QCoro::waitFor(page->selectEventBook(QString("b2")));
    EXPECT_EQ(storedEventData("c1")["eventBookId"], "b2");
    EXPECT_EQ(page->events()[1]["id"], "e2");
    ASSERT_TRUE(page->getActiveEvent());
    EXPECT_EQ((*page->getActiveEvent())["id"], "e2") << "each book keeps its own progress";

    // `open` stores `c1` anew, without event data, so `page` no longer matches the stored chat
    // from here on.
    auto none = open(Json());
    QCoro::waitFor(none->resetEventBookStatus());
    EXPECT_EQ(ToastUtils::rememberedText().value_or(""), "No event book selected");
}

TEST_F(ChatEventDataTest, StoringReplacesOnlyTheEventDataOfTheLatestRecord) {
    auto page = open(Json::parse(R"({"enabled":true,"eventBookId":"b1","eventBooks":{"b1":{"events":{}}}})"));
    // The page still holds the record as it was before these edits. Writing that copy back whole
    // would undo the new title and model, so a store has to start from the current row.
    rows->chats["c1"]["title"] = "Renamed meanwhile";
    rows->chats["c1"]["api"] = Json{{"chatModel", "m2"}};
    QCoro::waitFor(page->toggleAutoDetect(true));
    EXPECT_EQ(rows->chats["c1"]["title"], "Renamed meanwhile");
    EXPECT_EQ(rows->chats["c1"]["api"]["chatModel"], "m2");
    EXPECT_EQ(storedEventData("c1")["autoDetect"], true);

    rows->failOn = "updateChatConfig";
    EXPECT_FALSE(test::failureOf(page->toggleAutoDetect(false)).isEmpty()) << "a failed store reaches the caller";
    EXPECT_EQ(storedEventData("c1")["autoDetect"], true);
}

TEST_F(ChatEventDataTest, StoresOfOneChatRunOneAfterAnother) {
    auto slow = std::make_shared<SlowRows>();
    env->useChatRows(slow);
    ChatStore& chats = env->stores().chats();
    Json record = Json::parse(R"({"id":"c9","title":"T","eventData":{}})");
    slow->chats["c9"] = record;
    // QCoro tasks start running when they are created, so the stores overlap before the first
    // waitFor. If both read the empty map of c9 and wrote their own result, the later one would
    // leave {"b":2} alone; run in turn, the second sees a = 1 and adds to it.
    auto first = EventDataStore::update(chats, "c9", [](Json& d) { d["a"] = 1; });
    auto second = EventDataStore::update(chats, "c9", [](Json& d) { d["b"] = 2; });
    // c8 has no row, so the record passed last serves as its base; the title "T" can only come
    // from there.
    auto other = EventDataStore::update(
        chats, "c8", [](Json& d) { d["c"] = 3; }, record);
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(other));
    EXPECT_EQ(slow->chats["c9"]["eventData"].dump(), R"({"a":1,"b":2})") << "neither store lost the other's change";
    EXPECT_EQ(slow->chats["c8"]["title"], "T") << "a chat without a row is stored from the given record";
}
