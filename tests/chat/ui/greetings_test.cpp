/*
 * Follows alternate greetings from their stored form to a message in the chat. Plain tests cover
 * splitting the stored value, the chooser's height and the chooser widget itself. The fixture
 * tests then run a GreetingController on an open chat session and check when it offers the
 * greetings and what choosing one stores. The controller's view of the chat is renewed by calling
 * checkEmptyConversationAndGreetings(), so the tests call it after changing the record or adding
 * messages.
 */
#include "support/turn_fixture.h"

#include "chat/ui/detail/alternate_greetings_chooser.h"
#include "chat/ui/detail/greeting_controller.h"
#include "core/l10n.h"

#include <QTest>

namespace vorel {
namespace {

using test::TurnTest;
using test::waitUntil;

// A list is taken item by item, while a text is split at "|||" if it has any and at line breaks
// otherwise. Blank pieces are dropped and the others keep their spaces, so "first |||second\nline"
// gives "first " and "second\nline". A number inside a list becomes text, but a bare number or an
// object gives no greetings.
TEST(GreetingSplit, StoredFormsGiveTheGreetings) {
    struct Case {
        const char* name;
        Json source;
        QStringList expected;
    };
    const Case cases[] = {
        {"missing", Json(), {}},
        {"list keeps non-blank items untrimmed", Json::array({"Hi {{user}}", "   ", " Yo "}), {"Hi {{user}}", " Yo "}},
        {"list item of another type as its text", Json::array({5, "a"}), {"5", "a"}},
        {"pipes", "one|||two|||three", {"one", "two", "three"}},
        {"pipes win over a later line break", "first |||second\nline", {"first ", "second\nline"}},
        {"blank pieces around pipes", "  |||  ", {}},
        {"line breaks without pipes", "a\n\n  \nb", {"a", "b"}},
        {"empty text", "", {}},
        {"number", 7, {}},
        {"object", Json{{"a", "b"}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(GreetingController::splitGreetings(c.source), c.expected) << c.name;
}

// Every line counts 60, summed over all greetings: 1 + 1 + 3 lines reach 300 exactly, and four
// two-liners would need 480 but stop at 300. Unlike in splitting, an empty line counts here, so
// "a\n\nb" is three lines and 180 high.
TEST(GreetingChooserHeight, LinesTimesSixtyCappedAtThreeHundred) {
    struct Case {
        const char* name;
        QStringList greetings;
        bool shown;
        int height;
    };
    const Case cases[] = {
        {"two one-liners and a three-liner", {"a", "b", "l1\nl2\nl3"}, true, 300},
        {"four two-liners are capped", {"x\ny", "x\ny", "x\ny", "x\ny"}, true, 300},
        {"one line", {"hello"}, true, 60},
        {"pipes count as line breaks", {"a|||b"}, true, 120},
        {"an empty line still counts", {"a\n\nb"}, true, 180},
        {"hidden", {"a", "b"}, false, 0},
        {"no greetings", {}, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlternateGreetingsChooser::targetHeight(c.greetings, c.shown), c.height) << c.name;
}

TEST(GreetingChooserWidget, AnimatesToItsHeightAndReportsTheTappedGreetingAsStored) {
    QWidget host;
    host.resize(400, 600);
    auto* chooser = new AlternateGreetingsChooser(&host);
    chooser->setGeometry(0, 0, 400, 300);
    host.show();
    chooser->setGreetings({"Hello {{user}}", "Second\ngreeting"});
    // Having greetings is not enough to take up room; the height stays 0 until setShown(true).
    EXPECT_EQ(chooser->maximumHeight(), 0);
    chooser->setShown(true);
    // One line plus two lines at 60 each make 180. The height is animated, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return chooser->maximumHeight() == 180; }));
    ASSERT_EQ(chooser->cards().size(), 2);

    QStringList chosen;
    QObject::connect(chooser, &AlternateGreetingsChooser::greetingChosen, [&](const QString& g) { chosen << g; });
    QWidget* first = chooser->cards().first();
    // A fixed size makes sure the click at (10, 10) lands inside the card, whatever the layout has
    // done so far.
    first->resize(300, 50);
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(10, 10));
    // The placeholder is reported unexpanded; names are filled in later, by
    // selectAlternateGreeting().
    EXPECT_EQ(chosen, QStringList{"Hello {{user}}"});

    chooser->setShown(false);
    EXPECT_TRUE(waitUntil([&] { return chooser->maximumHeight() == 0; }));
}

class GreetingsTest : public TurnTest {
protected:
    static Json role(Json greetings) { return Json{{"name", "Alice"}, {"alternate_greetings", std::move(greetings)}}; }
    // The order matters: the controller refers to the session, so the chat is opened first, and
    // the callback is set before the first check so that a change made while opening is counted
    // too. The greetings are read before the check that decides whether to show them.
    void open(Json extra) {
        openChat(std::move(extra));
        greetings = std::make_unique<GreetingController>(*session);
        greetings->changed = [this] { ++changes; };
        greetings->initAlternateGreetings();
        greetings->checkEmptyConversationAndGreetings();
    }
    // Returns once the message is added but does not run the check; the test calls that itself to
    // see its effect.
    void add(const char* role, const char* content) {
        QCoro::waitFor(state().messageManager->addMessage(Json{{"role", role}, {"content", content}}));
    }
    std::unique_ptr<GreetingController> greetings;
    int changes = 0;
};

TEST_F(GreetingsTest, OfferedOnlyInAnEmptyRolePlayChatWithGreetings) {
    open({{"role_play_enabled", false}, {"role", role("Hi|||Hello")}});
    EXPECT_EQ(greetings->alternateGreetings(), (QStringList{"Hi", "Hello"}));
    EXPECT_FALSE(greetings->showAlternateGreetings()) << "role play off";

    // The record is edited in place, and the controller sees the new value at its next check
    // without being opened again.
    state().chatRecord["role_play_enabled"] = true;
    greetings->checkEmptyConversationAndGreetings();
    EXPECT_TRUE(greetings->showAlternateGreetings());
    EXPECT_EQ(changes, 1);
    greetings->checkEmptyConversationAndGreetings();
    EXPECT_EQ(changes, 1) << "no change, no rebuild";

    add("user", "<Continue the Chat/>");
    greetings->checkEmptyConversationAndGreetings();
    EXPECT_TRUE(greetings->showAlternateGreetings()) << "a hidden continue request leaves the chat empty";

    add("assistant", "Hey");
    greetings->checkEmptyConversationAndGreetings();
    EXPECT_FALSE(greetings->showAlternateGreetings());
    // One change when the chooser appeared and one when it went; the checks in between changed
    // nothing.
    EXPECT_EQ(changes, 2);
}

TEST_F(GreetingsTest, BlankPiecesNeverShowTheChooser) {
    // Splitting leaves two blank pieces and both are dropped, so there is nothing to offer even
    // though role play is on and the chat is empty.
    open({{"role_play_enabled", true}, {"role", role("  |||  ")}});
    EXPECT_TRUE(greetings->alternateGreetings().isEmpty());
    EXPECT_FALSE(greetings->showAlternateGreetings());
    EXPECT_EQ(changes, 0);
}

TEST_F(GreetingsTest, ChoosingStoresOneAssistantMessageWithNamesExpanded) {
    open({{"role_play_enabled", true},
          {"role", role(Json::array({"Hi {{user}}, I am {{char}}.", "Other"}))},
          {"mask", {{"name", "Bob"}}}});
    ASSERT_TRUE(greetings->showAlternateGreetings());

    // The greeting is passed in its stored form; {{user}} takes the mask's name, Bob, and {{char}}
    // the role's name, Alice.
    QCoro::waitFor(greetings->selectAlternateGreeting(QStringLiteral("Hi {{user}}, I am {{char}}.")));
    EXPECT_FALSE(greetings->showAlternateGreetings());
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(jsonText(stored[0], "role"), "assistant");
    EXPECT_EQ(jsonText(stored[0], "content"), "Hi Bob, I am Alice.");
    EXPECT_FALSE(jsonText(stored[0], "timestamp").isEmpty());

    // A fresh check must reach the same answer from the stored messages: the assistant's greeting
    // means the chat is no longer empty.
    greetings->checkEmptyConversationAndGreetings();
    EXPECT_FALSE(greetings->showAlternateGreetings()) << "stays hidden while the greeting exists";
}

TEST_F(GreetingsTest, MissingNamesFallBackAndSendingBlocksTheChoice) {
    // The role is written out here because the role() helper would name it Alice; with no role
    // name and no mask, both placeholders need their fallback.
    open({{"role_play_enabled", true}, {"role", Json{{"alternate_greetings", "{{char}} greets {{user}}"}}}});
    state().isSending = true;
    QCoro::waitFor(greetings->selectAlternateGreeting(QStringLiteral("{{char}} greets {{user}}")));
    EXPECT_TRUE(storedMessages().empty());
    EXPECT_TRUE(greetings->showAlternateGreetings()) << "ignored while a request runs";

    state().isSending = false;
    QCoro::waitFor(greetings->selectAlternateGreeting(QStringLiteral("{{char}} greets {{user}}")));
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 1u);
    // The expected names go through pickText() as well, so the check holds whether the Chinese or
    // the English text is in use.
    EXPECT_EQ(jsonText(stored[0], "content"), pickText("助手", "Assistant") + " greets " + pickText("用户", "User"));
}

}  // namespace
}  // namespace vorel
