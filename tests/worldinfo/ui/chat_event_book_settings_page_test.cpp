// A chat's event-book page over a real chat of the world, used as a person uses it.
#include "worldinfo/ui/chat_event_book_settings_page.h"

#include "chat/ui/chat_routes.h"
#include "core/ui/app_routes.h"
#include "core/ui/swipe_row.h"
#include "core/ui/toggle_switch.h"
#include "event_pages_fixture.h"
#include "shell/app_context.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "worldinfo/chat_event_data.h"

#include <QComboBox>

namespace vorel::test {
namespace {

// Drives the page with real mouse clicks and compares what it shows with what the store holds.
// Tests seed books and a chat first, then open the page, flip its switches and read the record
// back.
class ChatEventBookSettingsPageTest : public EventPagesTest {
protected:
    void seedBook(const char* id, const char* name) {
        Json book = Json::object();
        book["id"] = id;
        book["meta"] = Json{{"name", name}};
        // The conditions are JSON text inside JSON strings, hence the escaped quotes. The first
        // event has no condition and the second names e1 as the event that unlocks it.
        book["events"] = Json::parse(R"([{"id":"e1","number":10,"title":"Arrival","desp":"The ship docks."},
            {"id":"e2","number":20,"title":"Storm","unlockType":"events","unlockCondition":"[\"e1\"]",
             "completeType":"status","compeletCondition":"[{\"key\":\"weather\",\"op\":\"eq\",\"value\":\"calm\"}]"}])");
        ASSERT_TRUE(QCoro::waitFor(books().saveEventBook(book)));
    }
    // Stores a chat of the world with `eventData` (none when null) and answers its record.
    Json storeChat(const Json& eventData = Json()) {
        Json chat{{"id", "c1"}, {"title", "Harbor chat"}, {"messages", Json::array()}};
        if (!eventData.is_null()) chat["eventData"] = eventData;
        QCoro::waitFor(env->chatList().addChatRecord(chat));
        // Answers the record as read back from storage and not the literal above, so the page
        // opens on what a real chat would give it.
        return QCoro::waitFor(env->chatList().getLatestChatRecord(QStringLiteral("c1"), false));
    }
    // Reads the chat store directly, past the page and the world's chat list, so it shows only
    // what has really been written.
    Json stored() { return QCoro::waitFor(env->stores().chats().getChatRecord(QStringLiteral("c1"), false)); }
    Json storedData() { return stored().value("eventData", Json()); }
    ChatEventBookSettingsPage* open(const Json& record) {
        auto* page = new ChatEventBookSettingsPage(record, books(), env->stores().chats());
        nav->push(page);
        // Loaded, the page draws itself at once.
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        return page;
    }
    // Flips a switch of the page (of an event's tile when `eventId` is given, opening the tile).
    static void flip(ChatEventBookSettingsPage* page, const char* name, const char* eventId = nullptr) {
        // The search covers the whole page for the main switch. The switches of an event have the
        // same names in each tile, so there it is narrowed to that event's row.
        QWidget* scope = page;
        if (eventId) {
            auto findRow = [page, eventId]() -> SwipeRow* {
                // Hidden rows are passed over, since findChildren also returns widgets that are no
                // longer shown.
                for (auto* row : page->findChildren<SwipeRow*>(QStringLiteral("chatEventRow")))
                    if (row->property("eventId").toString() == QLatin1String(eventId) && !row->isHidden()) return row;
                return nullptr;
            };
            SwipeRow* row = findRow();
            ASSERT_TRUE(row) << eventId;
            // The tile is toggled only when the switch is not there yet, so a second flip on an
            // open tile does not close it.
            if (!row->findChild<ToggleSwitch*>(QLatin1String(name))) {
                page->toggleExpand(QString::fromLatin1(eventId));
                // Looked up again because opening the tile may redraw the list and leave the
                // earlier pointer to a row that is no longer shown.
                row = findRow();
                ASSERT_TRUE(row) << eventId;
            }
            scope = row;
        }
        ToggleSwitch* toggle = nullptr;
        // Tests isHidden() and not isVisible(), because the former asks only whether the switch
        // itself was hidden and does not depend on its parents being on screen.
        for (auto* t : scope->findChildren<ToggleSwitch*>(QLatin1String(name)))
            if (!t->isHidden()) toggle = t;
        ASSERT_TRUE(toggle) << name;
        QTest::mouseClick(toggle, Qt::LeftButton);
    }
    // Stricter than the test used in flip(): isVisible() also needs the parents to be shown, so
    // this answers what a person could see.
    static bool shows(ChatEventBookSettingsPage* page, const char* name) {
        for (auto* w : page->findChildren<QWidget*>(QLatin1String(name)))
            if (w->isVisible()) return true;
        return false;
    }
};

TEST_F(ChatEventBookSettingsPageTest, EnablingWithAnEmptyLibraryWarnsAndStoresNothing) {
    auto* page = open(storeChat());
    EXPECT_FALSE(page->data().isEnabled());
    EXPECT_FALSE(shows(page, "chatEventBookReset"));
    flip(page, "chatEventBookEnabled");
    EXPECT_EQ(toast(), QStringLiteral("No event book yet: create one first"));
    // The switch shows what the chat has: off, as nothing was stored.
    EXPECT_FALSE(page->data().isEnabled());
    // Waiting first gives a store started in the background time to finish; otherwise the record
    // could look untouched merely because it was read too early.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_FALSE(stored().contains("eventData"));
    shoot(QStringLiteral("chat_event_book_empty_library"));
}

TEST_F(ChatEventBookSettingsPageTest, EnablingPicksTheFirstBookAndKeepsWhatOthersWroteMeanwhile) {
    seedBook("b1", "Harbor");
    seedBook("b2", "Desert");
    auto* page = open(storeChat());
    // Another writer (a turn, the settings page) changes the stored record while the page is open.
    Json meanwhile = stored();
    meanwhile["title"] = "Renamed";
    meanwhile["custom"] = "kept";
    QCoro::waitFor(env->stores().chats().saveChatMetaData(meanwhile));

    ToastUtils::clearSnackBars();
    flip(page, "chatEventBookEnabled");
    // The store has run to its end (and said so) before the record is read.
    ASSERT_TRUE(waitForDetachedWork());
    ASSERT_EQ(toast(), QStringLiteral("Event book settings saved"));
    const Json record = stored();
    // The expected id comes from the store's own list, since the order of that list decides which
    // of the two books is first.
    const QString firstId = jsonText(QCoro::waitFor(books().getEventBooks())[0], "id");
    EXPECT_EQ(dumpCompact(record["eventData"]),
              QStringLiteral(R"({"enabled":true,"eventBookId":"%1","eventBooks":{"%1":{"events":{}}}})").arg(firstId));
    EXPECT_EQ(jsonText(record, "title"), QStringLiteral("Renamed"));
    EXPECT_EQ(jsonText(record, "custom"), QStringLiteral("kept"));
    // The world's chat list follows the store.
    ASSERT_TRUE(waitUntil([this, &record] {
        const Json* summary = env->chatList().chatSummary(QStringLiteral("c1"));
        return summary && jsonText(*summary, "updated_at") == jsonText(record, "updated_at");
    }));
    EXPECT_EQ(jsonText(*env->chatList().chatSummary(QStringLiteral("c1")), "title"), QStringLiteral("Renamed"));
    EXPECT_TRUE(shows(page, "chatEventBookReset"));
    auto* choice = page->findChild<QComboBox*>(QStringLiteral("chatEventBookChoice"));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->currentData().toString(), firstId);
    EXPECT_EQ(choice->count(), 2);

    // Picking the book already picked stores nothing.
    ASSERT_TRUE(waitForDetachedWork());
    // Toasts are cleared only after background work has ended, so a late message from the first
    // store cannot pass for one from this selection. The unchanged updated_at then shows that
    // nothing was written.
    ToastUtils::clearSnackBars();
    const QString updatedAt = jsonText(stored(), "updated_at");
    page->selectEventBook(firstId);
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_FALSE(ToastUtils::rememberedText().has_value());
    EXPECT_EQ(jsonText(stored(), "updated_at"), updatedAt);
}

TEST_F(ChatEventBookSettingsPageTest, FlagsKeepOneActiveEventAndResetEmptiesOnlyTheSelectedBook) {
    seedBook("b1", "Harbor");
    seedBook("b2", "Desert");
    // The second book starts with progress of its own, so a change or reset that reaches beyond
    // the selected book would show.
    const Json start = Json::parse(R"({"enabled":true,"autoDetect":false,"eventBookId":"b1",
        "eventBooks":{"b1":{"events":{}},"b2":{"events":{"e1":{"is_unlocked":true,"is_complete":true}}}}})");
    auto* page = open(storeChat(start));
    // The lambda returns a copy of the events, which matters because storedData() answers a
    // temporary that is gone once the statement ends.
    auto progress = [this](const char* book) { return storedData()["eventBooks"][book]["events"]; };
    // Clearing the toast after each wait keeps the next wait from being satisfied by the message
    // of the previous store.
    auto settle = [this] {
        EXPECT_TRUE(waitUntil([this] { return toast() == QStringLiteral("Event book settings saved"); }));
        ToastUtils::clearSnackBars();
    };

    flip(page, "chatEventActive", "e1");
    settle();
    EXPECT_EQ(dumpCompact(progress("b1")), QStringLiteral(R"({"e1":{"is_active":true}})"));
    flip(page, "chatEventUnlocked", "e2");
    settle();
    flip(page, "chatEventActive", "e2");
    settle();
    // Making e2 active turns e1 off by writing false, not by removing its flag. Only flags that
    // were touched are stored, so e1 has no is_unlocked entry.
    EXPECT_EQ(dumpCompact(progress("b1")),
              QStringLiteral(R"({"e1":{"is_active":false},"e2":{"is_unlocked":true,"is_active":true}})"));
    EXPECT_EQ(jsonText(page->data().getActiveEvent().value_or(Json()), "title"), QStringLiteral("Storm"));
    shoot(QStringLiteral("chat_event_book_progress"));
    // Completing the active event also ends its active state, so this one click changes two flags.
    flip(page, "chatEventCompleted", "e2");
    settle();
    EXPECT_EQ(dumpCompact(progress("b1")["e2"]),
              QStringLiteral(R"({"is_unlocked":true,"is_active":false,"is_complete":true})"));

    // Reset asks for "reset" exactly and empties b1 only.
    fireAndForget(page->confirmReset());
    // The capital letter makes this a wrong word. The dialog must stay open with its error, ready
    // for the second attempt.
    auto* dialog = confirmWith(QStringLiteral("Reset"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->errorText(), QStringLiteral("The word is not correct"));
    QStringList lines;
    for (auto* label : dialog->findChildren<QLabel*>()) lines << label->text();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("You are about to reset all event records for event book \"Harbor\", "
                                      "resetting will result in lost progress\nPlease enter \"reset\" to "
                                      "confirm reset")));
    confirmWith(QStringLiteral("reset"));
    ASSERT_TRUE(waitUntil([&] { return progress("b1").empty(); }));
    // The progress that b2 had at the start is still there, and the feature stays enabled: a reset
    // removes the records of events, not the settings around them.
    EXPECT_EQ(dumpCompact(progress("b2")), QStringLiteral(R"({"e1":{"is_unlocked":true,"is_complete":true}})"));
    EXPECT_TRUE(storedData()["enabled"].get<bool>());
}

TEST_F(ChatEventBookSettingsPageTest, TheChatPageOpensItByItsRouteWithTheRecordAsArgument) {
    seedBook("b1", "Harbor");
    const Json record = storeChat();
    nav->setRoutes(env->routes().table());
    QVariantMap arguments;
    // Route arguments carry the record as compact JSON text, so the page opened this way has to
    // parse it before it can load.
    arguments.insert(QLatin1String(routes::kChatRecordArgument), dumpCompact(record));
    auto* page =
        qobject_cast<ChatEventBookSettingsPage*>(nav->pushNamed(QLatin1String(routes::kChatEventBook), arguments));
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading(); }));
    EXPECT_EQ(jsonText(page->data().chatRecord(), "id"), QStringLiteral("c1"));
    ToastUtils::clearSnackBars();
    flip(page, "chatEventBookEnabled");
    // The store has run to its end (and said so) before the record is read.
    ASSERT_TRUE(waitForDetachedWork());
    ASSERT_EQ(toast(), QStringLiteral("Event book settings saved"));
    EXPECT_EQ(storedData().value("enabled", false), true);

    // An argument that is no record opens a page that stores nothing, not a chat without an id.
    nav->pop();
    // A lone brace does not parse as JSON. The page must still open and finish loading, and refuse
    // only when something is to be stored.
    page = qobject_cast<ChatEventBookSettingsPage*>(nav->pushNamed(
        QLatin1String(routes::kChatEventBook), QVariantMap{{QLatin1String(routes::kChatRecordArgument), "{"}}));
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading(); }));
    ToastUtils::clearSnackBars();
    flip(page, "chatEventBookEnabled");
    EXPECT_EQ(toast(), QStringLiteral("The event data is not in a usable form; nothing was saved"));
    EXPECT_FALSE(page->data().isEnabled());
    ASSERT_TRUE(waitForDetachedWork());
    // Still the one chat from the start: the refused switch added no second record.
    EXPECT_EQ(QCoro::waitFor(env->stores().chats().getChatConfigs()).size(), 1u);
}

// The first two parts each follow one flag. The third looks at active first, then complete:
// complete and active together read "In progress", complete alone reads "Completed", and neither
// reads "Pending". A locked event can still show as completed, since the flags are not checked
// against each other.
TEST_F(ChatEventBookSettingsPageTest, TheStatusLineReadsTheThreeFlags) {
    const struct {
        bool unlocked, complete, active;
        const char* line;
    } cases[] = {
        {false, false, false, "Locked | Pending | Pending"},
        {true, false, true, "Unlocked | Pending | In progress"},
        {false, true, true, "Locked | Completed | In progress"},
        {true, true, false, "Unlocked | Completed | Completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ChatEventBookSettingsPage::statusLine(c.unlocked, c.complete, c.active), QString::fromUtf8(c.line));
    }
}

}  // namespace
}  // namespace vorel::test
