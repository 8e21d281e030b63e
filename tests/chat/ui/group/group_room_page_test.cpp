/*
 * Drives the group chat page and the widgets around it offscreen or in plain windows, against a
 * real store, and checks what they show, emit and save. The page tests share a fixture that saves
 * a room record, opens a page on it and waits for its start; the input box, the message list and
 * the context dialog are also tested alone, fed with JSON. Much of the work finishes later on the
 * event loop, so the tests wait for a state before they read it. Messages reach a page through the
 * store: a long room is seeded first, then read back in pages of 50.
 */
#include "ai/token_counter.h"
#include "chat/group/group_chat_room.h"
#include "chat/ui/group/chat_room_page.h"
#include "chat/ui/group/group_chat_bubble.h"
#include "chat/ui/group/group_chat_input_box.h"
#include "chat/ui/group/group_chat_message_list.h"
#include "chat/ui/group/group_chat_settings_page.h"
#include "chat/ui/group/group_context_dialog.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/toast_messenger.h"
#include "storage/db/db_service.h"
#include "storage/message_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/dialog_answers.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QApplication>
#include "support/hold_menu.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace vorel;
using test::waitUntil;

namespace {

// No remembered toast reads as an empty string, so a missing toast shows up as a failed text
// comparison and not as an access to an empty optional.
QString toast() { return ToastUtils::rememberedText().value_or(QString()); }

// Holds one page at a time in a raw pointer that the fixture owns. A test that wants a second page
// deletes the first itself, and one that deletes its page without opening another must set the
// pointer to null, because TearDown deletes whatever is left there.
class GroupPageTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        toastHost = std::make_unique<QWidget>();
        ToastUtils::setPresenter(new ToastMessenger(toastHost.get()));
        ToastUtils::clearSnackBars();
        window = std::make_unique<QWidget>();
        window->resize(480, 800);
        nav = new AppNavigator(window.get());
        nav->resize(window->size());
        // The home route gives the navigator something at the bottom of its stack before a test
        // runs.
        nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QLabel("home"); });
        nav->pushNamed(QStringLiteral("/"));
        window->show();
    }
    // The order matters: the page goes first because it works on env's chat objects, then the
    // window with the navigator inside it. Detached work is awaited while env and the toast host
    // still exist, and the base class ends the environment last. Deleting a null page does
    // nothing.
    void TearDown() override {
        delete page;
        window.reset();
        EXPECT_TRUE(test::waitForDetachedWork());
        toastHost.reset();
        AppTest::TearDown();
    }
    // Builds the record of room "g1" with Anna and Bob. The keys of extra replace top-level keys
    // whole, without merging: passing one role leaves a room with one role, not three. A key can
    // be added or replaced this way but not removed.
    static Json record(Json extra = Json::object()) {
        Json r = Json::parse(R"({"id": "g1", "title": "Painters", "is_group_chat": true,
            "created_at": "2024-05-01T10:00:00.000", "updated_at": "2024-05-01T10:00:00.000",
            "roles": [{"name": "Anna"}, {"name": "Bob"}], "api": {"id": "api1", "chatModel": "m1"}})");
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
        return r;
    }
    // Saves the record before the page is built, so the store already knows the room when the page
    // starts. The start is checked with EXPECT because gtest's ASSERT macros need a function that
    // returns void. The previous page is not deleted here, its pointer is just overwritten.
    ChatRoomPage* open(const Json& r, ChatRoomPage::Options options = {}) {
        QCoro::waitFor(env->stores().chats().saveChatMetaData(r));
        page = new ChatRoomPage(env->chat(), r, std::move(options));
        page->resize(480, 800);
        page->show();
        EXPECT_TRUE(waitUntil([this] { return page->startDone(); }));
        return page;
    }
    QPlainTextEdit* field() const { return page->inputBox()->field(); }

    ChatRoomPage* page = nullptr;
    std::unique_ptr<QWidget> toastHost;
    std::unique_ptr<QWidget> window;
    // Created as a child of window, so it goes with it and is not deleted on its own.
    AppNavigator* nav = nullptr;
};

TEST_F(GroupPageTest, MentionGoesAtTheCursorOrAfterTheText) {
    open(record());
    // Unfocused: after the text with a blank between, the cursor at the end, the input focused.
    for (const auto& [before, after] : {std::pair{"hi", "hi @Anna "}, std::pair{"", "@Anna "}}) {
        // Takes the focus away from the input on both rounds, since inserting a mention focuses
        // it. The second pair shows that an empty text gets no blank in front of the mention.
        page->setFocus();
        page->setInputText(QString::fromUtf8(before));
        page->insertAtRoleName(QStringLiteral("Anna"));
        EXPECT_EQ(page->inputText(), QString::fromUtf8(after));
        EXPECT_EQ(field()->textCursor().position(), page->inputText().size());
    }
    // A widget gets keyboard focus only in the active window; without this the wait for hasFocus
    // below could run out.
    QApplication::setActiveWindow(page);
    page->setInputText(QStringLiteral("abcd"));
    field()->setFocus();
    ASSERT_TRUE(waitUntil([this] { return field()->hasFocus(); }));
    // textCursor() returns a copy, so the moved cursor has to be set back on the field to take
    // effect.
    QTextCursor cursor = field()->textCursor();
    cursor.setPosition(2);
    field()->setTextCursor(cursor);
    page->insertAtRoleName(QStringLiteral("Anna"));
    EXPECT_EQ(page->inputText(), QStringLiteral("ab@Anna cd"));
    // The cursor lands behind the inserted text: position 2 plus the 6 characters of "@Anna " is
    // 8.
    EXPECT_EQ(field()->textCursor().position(), 8);
}

// What a phone reaches by holding the "more" button, the last context, the desktop finds in that
// button's context menu, named in its tooltip; its click still opens the settings.
TEST_F(GroupPageTest, TheMoreButtonsMenuShowsTheLastContext) {
    open(record());
    auto* more = page->findChild<QToolButton*>(QStringLiteral("groupMoreButton"));
    ASSERT_TRUE(more);
    EXPECT_EQ(test::restingToolTip(more), QStringLiteral("Group chat settings\nHold or right-click: Last context"));
    EXPECT_EQ(test::chooseHoldMenuEntry(more), QStringLiteral("Last context"));
    GroupContextDialog* context = nullptr;
    // The dialog opens some time after the menu entry is chosen and the test has no pointer to it,
    // so the top-level widgets are searched again until a visible one turns up.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<GroupContextDialog*>(w); d && d->isVisible()) context = d;
        return context != nullptr;
    }));
    // Closes the dialog so that it does not stay open beyond the test.
    context->reject();
}

TEST_F(GroupPageTest, BackNeedsTwoPressesAndTheDraftOutlivesThePage) {
    // The draft is stored before the page exists, as the page fills its input from it while
    // starting.
    env->stores().preferences().saveDraftMessage(QStringLiteral("g1"), QStringLiteral("left over"));
    open(record());
    EXPECT_EQ(page->inputText(), QStringLiteral("left over"));
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Painters"));

    bool left = false;
    // The page reports leaving by a signal and does not delete itself here, which is why the same
    // page can still be used for the draft checks below.
    QObject::connect(page, &ChatRoomPage::left, [&] { left = true; });
    QCoro::waitFor(page->handleBack());
    EXPECT_TRUE(page->popAttempted());
    EXPECT_FALSE(left);
    EXPECT_EQ(toast(), QStringLiteral("Click back again to leave the group chat"));
    QCoro::waitFor(page->handleBack());
    EXPECT_TRUE(left);

    // The draft is written as the text changes, without a save step: typing stores it, and
    // clearing the input stores an empty draft over the old one.
    page->setInputText(QStringLiteral("typed"));
    EXPECT_EQ(env->stores().preferences().getDraftMessage(QStringLiteral("g1")), QStringLiteral("typed"));
    page->setInputText(QString());
    EXPECT_EQ(env->stores().preferences().getDraftMessage(QStringLiteral("g1")), QString());
    page->setInputText(QStringLiteral("kept on close"));
    delete page;
    // Without this TearDown would delete the same page again.
    page = nullptr;
    EXPECT_EQ(env->stores().preferences().getDraftMessage(QStringLiteral("g1")), QStringLiteral("kept on close"));
}

// 120 stored messages "m0".."m119", pages of 50.
void seedLongRoom(test::TestEnv& env, const Json& r) {
    // The page size has to be set before a page is opened, since the counts in the tests below
    // rest on windows of 50 messages.
    env.stores().preferences().setChatMessagePageSize(50);
    QCoro::waitFor(env.stores().chats().saveChatMetaData(r));
    {
        GroupChatRoom seed(r, env.chat());
        for (int i = 0; i < 120; ++i)
            QCoro::waitFor(seed.manager().addMessage(Json{
                {"role", i % 2 ? "assistant" : "user"}, {"sender", "Anna"}, {"content", "m" + std::to_string(i)}}));
    }
    // The seeding room has gone out of scope by now. Releasing the managers lets a page opened
    // afterwards start from its newest 50 messages rather than from the 120 just added.
    env.messages().releaseAll();
}

// A missing bubble gives an empty string, so the ASSERT_EQ on its content fails cleanly before the
// test goes on to use the null pointer.
QString contentOf(const GroupChatBubble* bubble) {
    return bubble ? jsonText(bubble->args().message, "content") : QString();
}

// Walks through all three windows of the 120 messages: m70 to m119 on opening, m20 to m69 after
// the tap, and m0 to m19 at the end.
TEST_F(GroupPageTest, PagingBackPutsTheOlderPageAboveAndKeepsTheView) {
    seedLongRoom(*env, record());
    open(record());
    GroupChatMessageList* list = page->messageList();
    // The number of messages alone is not enough: while rows are still being built ahead,
    // positions may change, and the test is about to compare pixels.
    ASSERT_TRUE(waitUntil([&] { return list->args().messages.size() == 50 && !list->isBuildingAhead(); }));
    EXPECT_TRUE(page->room().hasMore());
    EXPECT_EQ(list->rowKey(0), QStringLiteral("#loadMore"));
    EXPECT_TRUE(list->isNearEnd(0));  // opened on the newest message

    // The person scrolls up to the load-more row and taps it.
    list->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(waitUntil([&] { return !list->isBuildingAhead(); }));
    auto* loadMore = list->viewport()->findChild<QLabel*>(QStringLiteral("loadMoreRow"));
    ASSERT_NE(loadMore, nullptr);
    ASSERT_TRUE(loadMore->isVisible());
    // bubbleAt counts messages while rowKey counts rows. With the load-more row on top, row 0 is
    // "#loadMore" but bubble 0 is m70.
    const GroupChatBubble* top = list->bubbleAt(0);
    ASSERT_EQ(contentOf(top), QStringLiteral("m70"));
    // Remembers where m70 sits in the viewport before the older page arrives; the same message
    // must be found at the same height afterwards.
    const int topY = top->mapTo(list->viewport(), QPoint(0, 0)).y();
    QTest::mouseClick(loadMore, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return list->args().messages.size() == 100 && !page->isLoadingMore(); }));
    ASSERT_TRUE(waitUntil([&] { return !list->isBuildingAhead(); }));

    // The older page is above, the load-more row still on top, and what was on screen stays put.
    EXPECT_EQ(jsonText(list->args().messages[0], "content"), QStringLiteral("m20"));
    EXPECT_EQ(jsonText(list->args().messages[49], "content"), QStringLiteral("m69"));
    EXPECT_EQ(list->rowKey(0), QStringLiteral("#loadMore"));
    // The 50 older messages go in front, so m70 moves from index 0 to index 50.
    const GroupChatBubble* kept = list->bubbleAt(50);
    ASSERT_EQ(contentOf(kept), QStringLiteral("m70"));
    EXPECT_EQ(kept->mapTo(list->viewport(), QPoint(0, 0)).y(), topY);
    // The scroll bar stood at 0 before the tap. To keep m70 in place it has to move down by the
    // height of what was added above.
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    // Above it, the newest message of the older page.
    const GroupChatBubble* above = list->bubbleAt(49);
    ASSERT_EQ(contentOf(above), QStringLiteral("m69"));
    EXPECT_LT(above->mapTo(list->viewport(), QPoint(0, 0)).y(), topY);

    // The last, shorter page: nothing older remains, the load-more row goes.
    QCoro::waitFor(page->loadMoreMessages());
    // The third window brings 20 messages, fewer than a full page of 50, which makes 100 + 20 =
    // 120.
    ASSERT_EQ(list->args().messages.size(), 120u);
    EXPECT_EQ(jsonText(list->args().messages[0], "content"), QStringLiteral("m0"));
    EXPECT_FALSE(page->room().hasMore());
    EXPECT_NE(list->rowKey(0), QStringLiteral("#loadMore"));
    // With the whole room loaded, a message's index equals the number in its text.
    EXPECT_EQ(contentOf(list->bubbleAt(70)), QStringLiteral("m70"));
}

// An empty room offers nothing older: not while its first window is being read, nor after.
TEST_F(GroupPageTest, AnEmptyRoomNeverOffersOlderMessages) {
    // Builds the page by hand instead of with open(), which would wait for the start and so skip
    // the moment before the first read has answered.
    QCoro::waitFor(env->stores().chats().saveChatMetaData(record()));
    page = new ChatRoomPage(env->chat(), record(), {});
    page->resize(480, 800);
    page->show();
    // Whether or not the first read has answered yet (it runs on the store's worker), the room
    // never offers older messages it does not have.
    EXPECT_NE(page->messageList()->rowKey(0), QStringLiteral("#loadMore"));
    // Waits for the first read as well as the start, because a false hasMore() says something
    // about the stored room only once the room has been read.
    ASSERT_TRUE(waitUntil([this] { return page->startDone() && page->room().manager().hasLoadedOnce(); }));
    EXPECT_FALSE(page->room().hasMore());
    EXPECT_EQ(page->messageList()->viewport()->findChild<QLabel*>(QStringLiteral("loadMoreRow")), nullptr);
}

TEST_F(GroupPageTest, PagingBackAsThePageOpensWaitsForTheNewestPage) {
    seedLongRoom(*env, record());
    // Built without open() here too, so that the older page is asked for with no wait for the
    // newest one in between.
    page = new ChatRoomPage(env->chat(), record(), {});
    page->resize(480, 800);
    page->show();
    // Asked before the newest page was read: the older page goes before it, not in its place.
    QCoro::waitFor(page->loadMoreMessages());
    ASSERT_TRUE(waitUntil([this] { return page->messageList()->args().messages.size() == 100; }));
    const Json& shown = page->messageList()->args().messages;
    // The 100 messages must run from m20 to m119 without a gap, a repeat or a swap: index 0 is m20
    // and index 99 is m119.
    for (size_t i = 0; i < shown.size(); ++i)
        ASSERT_EQ(jsonText(shown[i], "content"), QStringLiteral("m%1").arg(i + 20)) << i;
    // m0 to m19 are still unread, so the offer of older messages stays.
    EXPECT_TRUE(page->room().hasMore());
    EXPECT_EQ(page->messageList()->rowKey(0), QStringLiteral("#loadMore"));
}

TEST_F(GroupPageTest, BackgroundIsARolePictureByTheMillisecond) {
    const QString dir = env->documentsPath();
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(40, 40, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(red.save(dir + "/red.png"));
    ASSERT_TRUE(blue.save(dir + "/blue.png"));
    // Cleo's background is empty and does not take part, which leaves two pictures for three
    // roles. The expected colours follow from that: an even millisecond (1000) gives the first
    // picture, red, and an odd one (1001) the second, blue.
    const Json roles = Json::array({{{"name", "Anna"}, {"background", toStd(dir + "/red.png")}},
                                    {{"name", "Cleo"}, {"background", ""}},
                                    {{"name", "Bob"}, {"background", toStd(dir + "/blue.png")}}});
    for (const auto& [ms, colour] :
         {std::pair{qint64(1000), QColor(Qt::red)}, std::pair{qint64(1001), QColor(Qt::blue)}}) {
        ChatRoomPage::Options options;
        // Replaces the current time with a fixed one; otherwise the choice of picture would change
        // from run to run.
        options.clock = [ms] { return QDateTime::fromMSecsSinceEpoch(ms); };
        // On the first round page is null and nothing happens; on the second the page of the first
        // round has to go before open() overwrites the pointer.
        delete page;
        open(record(Json{{"roles", roles}}), options);
        ASSERT_FALSE(page->backgroundImage().isNull());
        EXPECT_EQ(page->backgroundImage().pixelColor(20, 20), colour) << ms;
        EXPECT_DOUBLE_EQ(page->room().backgroundOpacity(), 1.0);
    }
    // A blur softens the picture once; a picture that cannot be read leaves a dark fill.
    delete page;
    ChatRoomPage::Options options;
    options.clock = [] { return QDateTime::fromMSecsSinceEpoch(0); };
    Json half = Json::array({{{"name", "Anna"}, {"background", toStd(dir + "/red.png")}}});
    open(record(Json{{"roles", half}, {"background_blur", 6.0}}), options);
    // The red picture is opaque. Blurring mixes its corner with the emptiness beyond the edge, so
    // an alpha below 255 there shows that the blur was applied.
    EXPECT_LT(page->backgroundImage().pixelColor(0, 0).alpha(), 255);
    delete page;
    open(record(Json{{"roles", Json::array({{{"name", "A"}, {"background", "/nowhere.png"}}})}}), options);
    EXPECT_TRUE(page->backgroundFailed());

    // No roles: no picture and an empty picker.
    delete page;
    // record() can replace a key but not drop one, so the roles are erased by hand.
    Json bare = record();
    bare.erase("roles");
    open(bare);
    EXPECT_TRUE(page->backgroundImage().isNull());
    EXPECT_TRUE(page->inputBox()->chipNames().isEmpty());
}

// Needs no environment, as the box gets everything through setState: first whether a reply is
// coming, then whether the room has no messages yet, then the roles. The buttons follow from these
// flags and from the text in the field.
TEST(GroupChatInputBox, BusyAndEmptyStatesAndTheRoleRow) {
    GroupChatInputBox box;
    // A role without a name keeps its place in the row as a chip with an empty name.
    box.setState(false, true, Json::parse(R"([{"name": "Anna"}, {}])"));
    EXPECT_EQ(box.chipNames(), QStringList({"Anna", ""}));
    EXPECT_FALSE(box.regenerateButton()->isEnabled());  // no message yet
    EXPECT_TRUE(box.roleButton()->isEnabled());
    // Text made of blanks counts as nothing to send.
    box.field()->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(box.sendButton()->isEnabled());
    box.field()->setPlainText(QStringLiteral("hi"));
    EXPECT_TRUE(box.sendButton()->isEnabled());

    box.setState(true, false, Json::parse(R"([{"name": "Anna"}])"));
    EXPECT_TRUE(box.field()->isReadOnly());
    EXPECT_FALSE(box.regenerateButton()->isEnabled());
    EXPECT_FALSE(box.roleButton()->isEnabled());
    EXPECT_FALSE(box.sendButton()->isEnabled());
    box.setState(false, false, Json::parse(R"([{"name": "Anna"}])"));
    EXPECT_TRUE(box.regenerateButton()->isEnabled());

    QStringList mentioned;
    QObject::connect(&box, &GroupChatInputBox::mentionRequested, [&](const QString& n) { mentioned << n; });
    box.toggleRolesList();
    EXPECT_TRUE(box.showsRolesList());
    // Choosing a role does two things: it asks for the mention by a signal, leaving the insertion
    // to the listener, and it closes the list.
    box.selectRole(QStringLiteral("Anna"));
    EXPECT_EQ(mentioned, QStringList({"Anna"}));
    EXPECT_FALSE(box.showsRolesList());
    // Enter makes a new line: nothing is sent.
    int sends = 0;
    QObject::connect(&box, &GroupChatInputBox::sendRequested, [&] { ++sends; });
    box.field()->setPlainText(QString());
    QTest::keyClick(box.field(), Qt::Key_Return);
    QTest::keyClick(box.field(), Qt::Key_Return, Qt::ShiftModifier);
    // One line break comes from plain Enter and one from Shift+Enter.
    EXPECT_EQ(box.field()->toPlainText(), QStringLiteral("\n\n"));
    EXPECT_EQ(sends, 0);
    // Ctrl+Enter sends, as in a one-to-one chat, and only when there is something to send.
    QTest::keyClick(box.field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sends, 0) << "only line breaks";
    box.field()->setPlainText(QStringLiteral("hello"));
    QTest::keyClick(box.field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(box.field()->toPlainText(), QStringLiteral("hello")) << "no line break added";
    box.setState(true, false, Json::parse(R"([{"name": "Anna"}])"));
    // Uses the keypad's Enter, which Qt reports as a different key from Return. The field still
    // holds "hello", so it is the busy state that stops the sending.
    QTest::keyClick(box.field(), Qt::Key_Enter, Qt::ControlModifier);
    EXPECT_EQ(sends, 1) << "not while a reply is coming";
}

TEST(GroupChatMessageList, RowsNamesAvatarsAndVoice) {
    const Json recordWithVoice = Json::parse(R"({"mask": {"name": "Max", "avatar": "/max.png"},
        "api": {"speechModel": "tts-1"}})");
    const Json roles = Json::parse(R"([{"name": "Anna", "language_params": {"voice": "a"}}, {"name": "Bob"}])");
    // A user message takes the name from the record's mask unless it carries its own user_mask; an
    // empty one counts as its own and gives an empty name. Speech needs an assistant message,
    // whose sender is a role of the room with a voice. Bob fails for want of a voice, Zed for not
    // being among the roles.
    const struct {
        const char* message;
        const char* name;
        bool canSpeak;
    } cases[] = {
        {R"({"role": "user", "content": "hi"})", "Max", false},
        {R"({"role": "user", "user_mask": "", "content": "hi"})", "", false},
        {R"({"role": "assistant", "content": "x"})", "AI", false},
        {R"({"role": "assistant", "sender": "Anna", "content": "x"})", "Anna", true},
        {R"({"role": "assistant", "sender": "Bob", "content": "x"})", "Bob", false},  // no voice
        {R"({"role": "assistant", "sender": "Zed", "content": "x"})", "Zed", false},  // not in the room
    };
    for (const auto& c : cases) {
        const Json m = Json::parse(c.message);
        EXPECT_EQ(GroupChatMessageList::displayNameOf(m, recordWithVoice), QString::fromUtf8(c.name)) << c.message;
        EXPECT_EQ(GroupChatMessageList::canSpeak(m, recordWithVoice, roles), c.canSpeak) << c.message;
    }
    // With neither a mask in the record nor one in the message, the user is shown as "ME".
    EXPECT_EQ(GroupChatMessageList::displayNameOf(Json::parse(R"({"role": "user"})"), Json::object()),
              QStringLiteral("ME"));

    QWidget window;
    window.resize(480, 900);
    GroupChatMessageList list(&window);
    list.resize(480, 900);
    window.show();
    QString mentioned;
    GroupChatMessageListArgs args;
    // Odd values of i are assistant messages, so the newest one, with i = 9 and id "10", is a
    // reply by Anna. The mention checks below use its avatar.
    for (int i = 0; i < 10; ++i)
        args.messages.push_back({{"id", std::to_string(i + 1)},
                                 {"role", i % 2 ? "assistant" : "user"},
                                 {"sender", "Anna"},
                                 {"content", "m" + std::to_string(i + 1)}});
    args.roles = roles;
    args.hasMore = true;
    args.onMention = [&](const QString& n) { mentioned = n; };
    list.setArgs(args);
    // Ten messages and the load-more row make 11 rows. Row 0 is the load-more row, so rows 1 to 10
    // hold ids 1 to 10.
    EXPECT_EQ(list.calculateItemCount(), 11);
    EXPECT_EQ(list.rowKey(0), QStringLiteral("#loadMore"));
    EXPECT_EQ(list.rowKey(10), QStringLiteral("10"));  // the newest is the bottom row
    args.hasMore = false;
    list.setArgs(args);
    EXPECT_EQ(list.calculateItemCount(), 10);
    // The bubbles and their positions are read next, so the rows are laid out and the layout
    // awaited first.
    list.layoutRows();
    ASSERT_TRUE(test::waitForLaidOut(&list));
    GroupChatBubble* newest = list.bubbleAt(9);
    ASSERT_NE(newest, nullptr);
    EXPECT_GT(newest->mapTo(&list, QPoint(0, 0)).y(), list.bubbleAt(8)->mapTo(&list, QPoint(0, 0)).y());
    // Holding the avatar mentions its speaker; so does the avatar's menu entry, which its tooltip names.
    QTest::mousePress(newest->avatarView(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !mentioned.isEmpty(); }));
    QTest::mouseRelease(newest->avatarView(), Qt::LeftButton);
    EXPECT_EQ(mentioned, QStringLiteral("Anna"));
    // Emptied so that the menu check below cannot pass on the name left by the hold.
    mentioned.clear();
    EXPECT_EQ(test::restingToolTip(newest->avatarView()), QStringLiteral("Hold or right-click: Mention"));
    EXPECT_EQ(test::chooseHoldMenuEntry(newest->avatarView()), QStringLiteral("Mention"));
    EXPECT_EQ(mentioned, QStringLiteral("Anna"));
}

TEST(GroupContextDialog, TokensCopyAndTheEmptyContext) {
    GroupContextDialog empty(Json::array());
    // Even a context without messages counts 3 tokens, so a total is not simply the sum of its
    // messages.
    EXPECT_EQ(empty.totalLabel()->text(), QStringLiteral("~ 3 Tokens"));
    EXPECT_EQ(empty.copyText(), QString());
    empty.copyAll();
    EXPECT_EQ(toast(), QStringLiteral("No context messages to copy"));

    const Json context = Json::parse(R"([{"role": "system", "content": "Current time: 2025/03/09 08:05"},
                                         {"role": "user", "content": "【Anna】: "}])");
    GroupContextDialog dialog(context);
    const TokenCounter& counter = TokenCounter::instance();
    EXPECT_EQ(dialog.totalTokens(), counter.countContextTokens(context));
    // The expected numbers are asked from the same counter instead of being written down, so the
    // test checks the layout of the copied text and not the tokenizer.
    const int first =
        counter.countMessageTokens(QStringLiteral("system"), QStringLiteral("Current time: 2025/03/09 08:05"));
    const int second = counter.countMessageTokens(QStringLiteral("user"), QStringLiteral("【Anna】: "));
    // Each message becomes a block of role, content and tokens, and the total closes the text. The
    // content is copied as it is, including the blank after the colon.
    EXPECT_EQ(dialog.copyText(),
              QStringLiteral("Role: system\nContent: Current time: 2025/03/09 08:05\ntokens: %1\n\n"
                             "Role: user\nContent: 【Anna】: \ntokens: %2\n\nTotal tokens: %3 (cl100k_base)")
                  .arg(first)
                  .arg(second)
                  .arg(dialog.totalTokens()));
}

TEST_F(GroupPageTest, SettingsHistoryValuesAndResetWord) {
    // The two fields fall back separately, to 5 and 5000, when they are empty or not a number: "x"
    // with "300" gives 5 and 300. A typed 0 is a number and stays 0.
    const struct {
        const char* history;
        const char* budget;
        int h, b;
    } cases[] = {{"", "", 5, 5000}, {"0", "12", 0, 12}, {"x", "300", 5, 300}};
    for (const auto& c : cases)
        EXPECT_EQ(GroupChatSettingsPage::historyValues(QString::fromUtf8(c.history), QString::fromUtf8(c.budget)),
                  std::make_pair(c.h, c.b))
            << c.history << "/" << c.budget;

    open(record());
    QCoro::waitFor(page->room().manager().addMessage(Json{{"role", "user"}, {"content", "keep me?"}}));
    // The page owns the room but the settings page takes a shared pointer. The empty deleter keeps
    // that pointer from destroying a room it does not own. The room outlives settings, which ends
    // with the test body, before TearDown deletes the page.
    auto room = std::shared_ptr<GroupChatRoom>(&page->room(), [](GroupChatRoom*) {});
    GroupChatSettingsPage settings(room, window.get());
    ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }));
    // The record has no history settings, so the label shows the room's defaults of 20 and 20000,
    // which differ from the fallbacks of historyValues.
    EXPECT_EQ(settings.budgetsLabel()->text(),
              QStringLiteral("Current settings: history messages per role 20, maximum context characters 20000"));
    settings.setOpacity(0.7);
    EXPECT_DOUBLE_EQ(settings.opacity(), 0.7);

    // Wrong words are refused (letter case and blanks count); the right one clears the messages.
    QStringList refusals;
    test::whenDialog<ConfirmWordDialog>([&](ConfirmWordDialog* d) {
        auto* confirm = d->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm"));
        for (const char* word : {"Reset", " reset"}) {
            d->field()->setText(QString::fromUtf8(word));
            QTest::mouseClick(confirm, Qt::LeftButton);
            // A word accepted by mistake closes the dialog and adds no refusal, so the list would
            // come out shorter than the two entries expected below.
            if (d->isVisible()) refusals << d->errorText();
        }
        d->field()->setText(QStringLiteral("reset"));
        QTest::mouseClick(confirm, Qt::LeftButton);
    });
    // Waits until the reset is through, dialog included, so the handler that answers the dialog
    // has to be registered beforehand.
    QCoro::waitFor(settings.confirmReset());
    EXPECT_EQ(refusals, QStringList({"Chat record reset failed", "Chat record reset failed"}));
    EXPECT_TRUE(waitUntil([&] { return page->room().messages().empty(); }));
    const Json stored = QCoro::waitFor(env->stores().chats().getChatRecord(QStringLiteral("g1"), false));
    // The reset clears the messages but keeps the room: both roles are still stored.
    EXPECT_EQ(stored["roles"].size(), 2u);
    EXPECT_EQ(toast(), QStringLiteral("The chat was reset"));
}

}  // namespace
