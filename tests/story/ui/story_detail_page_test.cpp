// The story reader: opening, revealing, the line menu, edit, delete, restart, the foot button, the
// generation dialogs and the thinking-log viewer.
#include "story/ui/story_detail_page.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/hold_action.h"
#include "core/ui/log_lines_viewer.h"
#include "core/ui/textarea_with_full_screen.h"
#include "prompt/thinking_log.h"
#include "story/story_session.h"
#include "story/ui/story_foot_button.h"
#include "story/ui/story_generation_dialogs.h"
#include "story/ui/story_info_page.h"
#include "story/ui/story_screens_fixture.h"
#include "story/ui/story_talk_list.h"
#include "story/ui/story_talk_row.h"
#include "support/ai_test_support.h"
#include "support/hold_menu.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Runs the story reader against a real store and a local HTTP server that plays the AI service. A
// test builds a story with `tale`, stores and opens it with `openReader`, works the page by clicks
// and swipes, and checks both the screen and the saved record. `foot` gives the visible state as
// one text, and `stored` polls the store because saving may finish after the click returns.
// Answers are queued in `replies` before the action that asks for them.
const char* kCast = R"([{"id":"lin","name":"Lin","base64":"","ismain":true,"desp":"A swordsman"},
                        {"id":"mei","name":"Mei","base64":"","ismain":false,"desp":"A healer"}])";

// A story of `lines` lines: narration every third line, otherwise Lin and Mei in turn.
Json tale(int lines, Json extra = Json::object()) {
    Json data = {{"meta", {{"name", "The Long Road"}}}, {"roles", Json::parse(kCast)}, {"talks", Json::array()}};
    for (int i = 0; i < lines; ++i) {
        const std::string n = std::to_string(i);
        // Index 0 is Lin, 1 is Mei, 2 is narration, 3 is Lin again, and so on. The ids are t0, t1,
        // t2, which lets a test tell which line a row shows after a deletion.
        if (i % 3 == 2)
            data["talks"].push_back(
                {{"id", "t" + n}, {"type", "aside"}, {"role_id", "narrator"}, {"text", "The wind rises " + n}});
        else
            data["talks"].push_back({{"id", "t" + n},
                                     {"type", "dialogue"},
                                     {"role_id", i % 3 == 0 ? "lin" : "mei"},
                                     {"text", "Line **" + n + "** of the road"}});
    }
    // Each extra key replaces the whole top-level value and is not merged into it: passing `meta`
    // would drop the name set above.
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return data;
}

// Fixture with a scripted AI service. The handler reads `replies` and `slow` when a request
// arrives, so a test may change them after the page is open, as long as it does so before the
// generation starts.
class StoryDetailPageTest : public StoryScreensTest {
protected:
    void SetUp() override {
        StoryScreensTest::SetUp();
        server.setHandler([this](const LoopbackHttpServer::Request& request) {
            // Other paths are turned away before the count goes up, so `requests` counts
            // completions alone.
            if (!request.path().endsWith("/chat/completions")) return LoopbackHttpServer::Response::text("", 404);
            ++requests;
            // With an empty queue the answer is a single line by Lin, so a test that does not care
            // about the text need not queue one.
            auto response = completion(replies.isEmpty() ? QStringLiteral("Lin: again") : replies.takeFirst());
            if (slow) {
                // An empty first piece and then the body, with a 400 ms pause set, keep the
                // generation running long enough for a test to close or reopen the page meanwhile.
                response.pieces = {QByteArray(), response.body};
                response.body.clear();
                response.pauseMs = 400;
            }
            return response;
        });
        useServer(server);
    }

    StoryDetailPage* openReader(const Json& data, const QString& id = QStringLiteral("tale")) {
        // `open` returns null for a story it refuses, so callers assert the page before using it.
        StoryDetailPage* page = StoryDetailPage::open(nav, wiring(), putStory(id, data));
        // Writing needs the AI service, and it is not ready as soon as the page opens. Without
        // this wait a click on the foot button could come too early.
        if (page) EXPECT_TRUE(waitUntil([page] { return page->session().hasAIService(); }));
        settle();
        return page;
    }
    // Joins the label and the counter, as in "✦ Continue ✦|2/4": two lines revealed out of four.
    static QString foot(StoryDetailPage* page) {
        return page->footButton()->label() + QLatin1Char('|') + page->footButton()->counter();
    }
    // Reads the record afresh on each try, and only the story with the id "tale". A story opened
    // under another id has to be checked some other way.
    bool stored(const std::function<bool(const Json&)>& pred) {
        return waitUntil([&] { return pred(storedStory(QStringLiteral("tale"))); });
    }
    StoryTalkRow* row(StoryDetailPage* page, int line) {
        // Rows exist only for lines near the viewport, so the layout is brought up to date before
        // the lookup. A line far from it gives null.
        page->talkList()->layoutRows();
        return page->talkList()->rowOfLine(line);
    }

    LoopbackHttpServer server;
    // Taken from the front, one for each completion request.
    QStringList replies;
    bool slow = false;
    int requests = 0;
};

TEST_F(StoryDetailPageTest, APositionPastTheEndOpensAtTheStartAndTheLastRevealTurnsToWriting) {
    // Position 7 lies past the five lines, so the reader starts at 0/5 instead of treating the
    // story as read to the end.
    StoryDetailPage* page = openReader(tale(5, {{"last_read_index", 7}}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), QStringLiteral("The Long Road"));
    EXPECT_EQ(foot(page), QStringLiteral("✦ Continue ✦|0/5"));
    // The generation settings appear only when the next click would write, so they are absent
    // while lines remain.
    EXPECT_TRUE(page->footButton()->settingsLine().isEmpty());
    // One click reveals one line. The fifth brings the counter to 5/5 and turns the button from
    // continuing to writing.
    for (int i = 0; i < 5; ++i) click(page->footButton());
    EXPECT_EQ(foot(page), QStringLiteral("✦ Write ✦|5/5"));
    EXPECT_EQ(page->footButton()->settingsLine(), QStringLiteral("6 sentences · Auto"));
    EXPECT_TRUE(stored([](const Json& s) { return s["last_read_index"] == 5; }));
    // Narration stands alone; the main character's lines stand at the right.
    EXPECT_TRUE(row(page, 2)->isAside());
    EXPECT_TRUE(row(page, 0)->isMain());
    EXPECT_FALSE(row(page, 1)->isMain());
    shot(QStringLiteral("story_reader"));

    // Switched before the second page is opened, so that its button is labelled in Chinese from
    // the start.
    useLanguage("zh");
    StoryDetailPage* zh = openReader(tale(0), QStringLiteral("empty"));
    // A story without lines has nothing left to reveal, so 0/0 already counts as the end and
    // offers writing.
    EXPECT_EQ(foot(zh), QStringLiteral("✦ 续写 ✦|0/0"));
    EXPECT_EQ(zh->footButton()->settingsLine(), QStringLiteral("6句 · 自动角色"));
}

TEST_F(StoryDetailPageTest, AStoryOfTheWrongShapeIsNotShown) {
    // Each row breaks one rule of the story's shape and names the piece of the message that must
    // report it. The checks reach into single lines and roles, not just the top level.
    const struct {
        const char* name;
        const char* content;
        const char* reason;
    } rows[] = {
        {"not an object", "[1,2]", "not a JSON object"},
        {"talks a text", R"({"talks":"none"})", "\"talks\" is not a list"},
        {"roles an object", R"({"roles":{"a":1}})", "\"roles\" is not a list"},
        {"a line's text a number", R"({"talks":[{"id":"a","text":5}]})", "\"text\" is not text"},
        {"a name a list", R"({"roles":[{"id":"a","name":[]}]})", "\"name\" is not text"},
        {"index a fraction", R"({"last_read_index":1.5})", "\"last_read_index\" is not a whole number"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The record goes straight to `open` without being stored, since the refusal depends on
        // its content alone.
        const Json record = {{"id", "bad"}, {"title", "Broken"}, {"content", r.content}};
        EXPECT_EQ(StoryDetailPage::open(nav, wiring(), record), nullptr);
        EXPECT_TRUE(toast().startsWith(QStringLiteral("Cannot open the story \"Broken\"")));
        EXPECT_TRUE(toast().contains(QLatin1String(r.reason))) << toast().toStdString();
        // A refused story pushes no page, so the depth stays at 1 and the next row starts from the
        // same place.
        EXPECT_EQ(nav->depth(), 1);
    }
}

TEST_F(StoryDetailPageTest, DeletingARevealedLineLowersBothNumbers) {
    StoryDetailPage* page = openReader(tale(5, {{"last_read_index", 3}}));
    ASSERT_TRUE(page);
    // A swipe to the right asks for deletion; one to the left, with a negative distance, opens the
    // editor.
    swipe(row(page, 1), 150);
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->findChild<QLabel*>(QStringLiteral("choiceText"))->text().contains("Line **1** of the road"));
    shot(QStringLiteral("story_reader_delete"));
    // `choice1` carries out the deletion and `choice0` cancels it.
    click(question->findChild<QPushButton*>(QStringLiteral("choice1")));
    ASSERT_TRUE(waitUntil([&] { return foot(page) == QStringLiteral("✦ Continue ✦|2/4"); }));
    EXPECT_EQ(toast(), QStringLiteral("Line deleted"));
    EXPECT_EQ(page->talkList()->shownCount(), 2);
    // The hidden lines stay hidden.
    EXPECT_EQ(row(page, 1)->key(), QStringLiteral("t2"));
    EXPECT_TRUE(stored([](const Json& s) { return s["talks"].size() == 4 && s["last_read_index"] == 2; }));

    // Cancel keeps the line.
    swipe(row(page, 0), 150);
    click(waitForVisible<ChoiceDialog>()->findChild<QPushButton*>(QStringLiteral("choice0")));
    settle();
    // Neither number moves after a cancelled deletion.
    EXPECT_EQ(foot(page), QStringLiteral("✦ Continue ✦|2/4"));
}

TEST_F(StoryDetailPageTest, EditingTrimsRefusesBlankTextAndActsOnTheFirstOfTwoEqualLines) {
    Json data = tale(0);
    // Two lines without ids with the same speaker and text share their key.
    data["talks"] = Json::parse(R"([{"type":"dialogue","role_id":"lin","text":"Same"},
                                    {"type":"dialogue","role_id":"lin","text":"Same"},
                                    {"id":"x","type":"dialogue","role_id":"mei","text":"Other"}])");
    data["last_read_index"] = 3;
    StoryDetailPage* page = openReader(data);
    ASSERT_TRUE(page);
    // The shared key is the premise of this test: with different keys the edit below would land on
    // the swiped row.
    EXPECT_EQ(row(page, 0)->key(), row(page, 1)->key());

    // The second row is swiped, yet the first line changes, because the line to edit is found by
    // its key and the first match wins.
    swipe(row(page, 1), -150);
    auto* field = waitForVisible<TextareaWithFullScreen>(QStringLiteral("storyEditTalkField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("Same"));
    shot(QStringLiteral("story_reader_edit"));
    // The window is kept so that the same dialog can be checked and used again after the refused
    // save.
    auto* dialog = field->window();
    field->setText(QStringLiteral("   "));
    click(dialog->findChild<QPushButton*>(QStringLiteral("storyEditTalkSave")));
    EXPECT_EQ(toast(), QStringLiteral("A line cannot be empty"));
    // Refusing blank text leaves the dialog open, so the text can be put right without a new
    // swipe.
    EXPECT_TRUE(dialog->isVisible());
    field->setText(QStringLiteral("  Changed  "));
    click(dialog->findChild<QPushButton*>(QStringLiteral("storyEditTalkSave")));
    ASSERT_TRUE(stored([](const Json& s) { return jsonText(s["talks"][0], "text") == QStringLiteral("Changed"); }));
    // The twin line keeps its text: an edit changes one line, even where the key fits two.
    EXPECT_EQ(jsonText(storedStory("tale")["talks"][1], "text"), QStringLiteral("Same"));
    EXPECT_EQ(toast(), QStringLiteral("Line updated"));
}

TEST_F(StoryDetailPageTest, OneLineMenuIsOpenAtATimeAndCopyClosesIt) {
    StoryDetailPage* page = openReader(tale(3, {{"last_read_index", 3}}));
    ASSERT_TRUE(page);
    click(row(page, 0));
    EXPECT_TRUE(row(page, 0)->isMenuOpen());
    // Opening the menu of another line closes the first one, so there is at most one menu to keep
    // track of.
    click(row(page, 1));
    EXPECT_FALSE(row(page, 0)->isMenuOpen());
    EXPECT_TRUE(row(page, 1)->isMenuOpen());
    settle();
    shot(QStringLiteral("story_reader_menu"));
    // A second click on the same row closes its menu, after which the list names no open menu.
    click(row(page, 1));
    EXPECT_FALSE(row(page, 1)->isMenuOpen());
    EXPECT_EQ(page->talkList()->openMenu(), QString());

    click(row(page, 0));
    click(row(page, 0)->menu()->findChild<QPushButton*>(QStringLiteral("storyMenuCopy")));
    // The copy is the raw text of the line, with the ** marks still in it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Line **0** of the road"));
    EXPECT_EQ(toast(), QStringLiteral("Copied to the clipboard"));
    EXPECT_FALSE(row(page, 0)->isMenuOpen());
}

TEST_F(StoryDetailPageTest, RestartFromTheSettingsKeepsEveryLineAndLongPressWaitsForTheEnd) {
    StoryDetailPage* page = openReader(tale(4, {{"last_read_index", 2}}));
    ASSERT_TRUE(page);
    // A long press while lines remain does nothing: held until it counts as long, then let go.
    QTest::mousePress(page->footButton(), Qt::LeftButton);
    // The person holds the button past the hold time; while lines remain, the hold offers nothing.
    QElapsedTimer holding;
    holding.start();
    // The extra 150 ms puts the release clearly past the hold time, so this cannot pass as a short
    // click.
    ASSERT_TRUE(waitUntil([&] { return holding.elapsed() > HoldAction::kHoldMs + 150; }));
    QTest::mouseRelease(page->footButton(), Qt::LeftButton);
    settle();
    // A timeout of 0 looks once without waiting, since no dialog is expected here.
    EXPECT_FALSE(waitForVisible<StoryContinueDialog>(QString(), 0)) << "nothing is asked";
    // Letting go after a long hold is not taken as a click either, otherwise the counter would
    // read 3/4.
    EXPECT_EQ(foot(page), QStringLiteral("✦ Continue ✦|2/4"));

    page->openStoryInfo();
    auto* info = waitForVisible<StoryInfoPage>();
    ASSERT_TRUE(info);
    click(info->findChild<QPushButton*>(QStringLiteral("storyInfoRestart")));
    // Restarting closes the settings page by itself and brings the reader back to the front.
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() == page; }));
    // Only the position is reset: the counter falls from 2/4 to 0/4 and the total stays at four.
    EXPECT_EQ(foot(page), QStringLiteral("✦ Continue ✦|0/4"));
    EXPECT_EQ(page->talkList()->shownCount(), 0);
    EXPECT_TRUE(stored([](const Json& s) { return s["last_read_index"] == 0 && s["talks"].size() == 4; }));
}

// At the end of the story the foot button offers the custom continuation in its context menu and
// names it in its tooltip; while lines remain it offers nothing of the kind.
TEST_F(StoryDetailPageTest, TheCustomContinuationIsInTheFootButtonsMenuOnceEveryLineIsShown) {
    StoryDetailPage* reading = openReader(tale(4, {{"last_read_index", 2}}));
    ASSERT_TRUE(reading);
    // With 2 of 4 lines shown the button has no context menu at all, not merely one without this
    // entry.
    EXPECT_EQ(test::openHoldMenu(reading->footButton()), nullptr);
    EXPECT_FALSE(test::restingToolTip(reading->footButton()).contains(QStringLiteral("Custom continuation")));

    // Stored under its own id, which keeps it apart from the first reader that is still open
    // beneath it.
    StoryDetailPage* page = openReader(tale(4, {{"last_read_index", 4}}), QStringLiteral("ended"));
    ASSERT_TRUE(page);
    EXPECT_EQ(test::restingToolTip(page->footButton()), QStringLiteral("Hold or right-click: Custom continuation"));
    EXPECT_EQ(test::chooseHoldMenuEntry(page->footButton()), QStringLiteral("Custom continuation"));
    auto* dialog = waitForVisible<StoryContinueDialog>();
    ASSERT_TRUE(dialog);
    // Rejecting the dialog must not start a generation, so the counter stays at 4/4.
    dialog->reject();
    EXPECT_EQ(foot(page), QStringLiteral("✦ Write ✦|4/4")) << "nothing written";
}

TEST_F(StoryDetailPageTest, SavedSettingsAreTakenUpAndKeptByTheNextReveal) {
    StoryDetailPage* page = openReader(tale(4, {{"last_read_index", 1}}));
    ASSERT_TRUE(page);
    page->openStoryInfo();
    auto* info = waitForVisible<StoryInfoPage>();
    ASSERT_TRUE(info);
    // The settings page loads after it is shown, so the fields are touched only once it reports
    // that it is ready.
    ASSERT_TRUE(waitUntil([info] { return info->isLoaded(); }));
    auto* name = info->findChild<QLineEdit*>(QStringLiteral("storyInfoName"));
    name->clear();
    // Typed key by key, because `QLineEdit` emits `textEdited` for typing but not for text set by
    // code.
    QTest::keyClicks(name, QStringLiteral("Renamed"));
    info->setContextCount(120);
    click(info->findChild<QPushButton*>(QStringLiteral("storyInfoSave")));
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() == page; }));
    EXPECT_TRUE(waitUntil([&] { return page->title() == QStringLiteral("Renamed"); }));
    // Revealing a line saves the story again. If the reader still held its copy from before the
    // settings were saved, this would write the old name and context count back.
    click(page->footButton());
    EXPECT_TRUE(stored([](const Json& s) {
        return s["last_read_index"] == 2 && s["contextCount"] == 120 && jsonText(s["meta"], "name") == "Renamed";
    }));
}

TEST_F(StoryDetailPageTest, OnlyLinesNearTheViewportAreBuilt) {
    StoryDetailPage* page = openReader(tale(3000, {{"last_read_index", 3000}}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->talkList()->shownCount(), 3000);
    // The bound is loose on purpose: the number of rows depends on the window and row height, but
    // it must stay far below 3000.
    EXPECT_LT(page->talkList()->builtRowCount(), 60);
    // Opened at the end.
    QScrollBar* bar = page->talkList()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last line has a row and the first has none, as the list stands at its bottom end.
    EXPECT_TRUE(page->talkList()->rowOfLine(2999));
    EXPECT_FALSE(page->talkList()->rowOfLine(0));
}

TEST_F(StoryDetailPageTest, WritingAppendsRevealsTheFirstNewLineAndTheDialogsRememberTheirChoice) {
    // One answer of three lines, with the narration marked by its bracketed tag.
    replies = {QStringLiteral("Lin: New one\n[Narration] Night falls\nMei: Rest now")};
    StoryDetailPage* page = openReader(tale(2, {{"last_read_index", 2}}));
    ASSERT_TRUE(page);
    click(page->footButton());
    // Two old lines and three new ones make five. Only the first new line is revealed, so the
    // button shows 3/5 and goes back to continuing.
    ASSERT_TRUE(waitUntil([&] { return foot(page) == QStringLiteral("✦ Continue ✦|3/5"); }));
    // Fewer lines than the six asked for are still kept; the shortfall is only reported.
    EXPECT_EQ(toast(), QStringLiteral("AI generated 3 sentences, less than required 6 sentences"));

    // The custom continuation: a new story's defaults, then the remembered choice.
    auto asking = page->showCustomContinueDialog();
    auto* dialog = waitForVisible<StoryContinueDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->count(), 6);
    EXPECT_TRUE(dialog->selection().isEmpty());
    dialog->slider()->plusButton()->click();
    EXPECT_EQ(dialog->count(), 7);
    dialog->setCount(12.0);
    const auto chips = dialog->findChildren<QPushButton*>(QStringLiteral("storyRoleChip"));
    ASSERT_EQ(chips.size(), 2);
    // Chips stand in cast order, so clicking the second and then the first must give Mei before
    // Lin.
    click(chips[1]);
    click(chips[0]);
    EXPECT_EQ(dialog->selection(), (QStringList{"mei", "lin"}));
    shot(QStringLiteral("story_continue_dialog"));
    click(dialog->findChild<QPushButton*>(QStringLiteral("storyDialogCancel")));
    QCoro::waitFor(std::move(asking));
    // Cancelling drops the 12 and both roles; the session keeps the six it had.
    EXPECT_EQ(page->session().lastGenerateCount(), 6);

    auto again = page->showCustomContinueDialog();
    dialog = waitForVisible<StoryContinueDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->count(), 6);
    dialog->setCount(12.0);
    dialog->toggleRole(QStringLiteral("lin"));
    dialog->toggleRole(QStringLiteral("mei"));
    // Queued before the confirming click, because that click sends the request.
    replies = {QStringLiteral("Mei: Later")};
    click(dialog->findChild<QPushButton*>(QStringLiteral("storyDialogConfirm")));
    QCoro::waitFor(std::move(again));
    // The confirmed choice is saved with the story itself, with the roles in the order they were
    // toggled.
    EXPECT_TRUE(stored([](const Json& s) {
        return s["lastGenerateCount"] == 12 && s["lastSelectedRoles"] == Json::parse(R"(["lin","mei"])");
    }));
    // Both conditions are needed: the session is also idle before the request goes out. The first
    // request was the plain writing above, the second is this one.
    ASSERT_TRUE(waitUntil([&] { return !page->session().isBusy() && requests == 2; }));
    while (page->session().readIndex() < qsizetype(page->session().talks().size())) click(page->footButton());
    // The settings line shows only at the end of the story, hence the clicks before it. It names
    // the roles instead of giving their ids.
    EXPECT_EQ(page->footButton()->settingsLine(), QStringLiteral("12 sentences · Lin、Mei"));

    // Reopened, the story brings its choice back.
    nav->pop();
    settle();
    // Opened from the record just read back from the store, so the count and roles can come only
    // from what was saved.
    StoryDetailPage* reopened = StoryDetailPage::open(nav, wiring(), putStory(QStringLiteral("tale"), storedStory("tale")));
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(waitUntil([&] { return reopened->session().lastGenerateCount() == 12; }));
    auto third = reopened->showCustomContinueDialog();
    dialog = waitForVisible<StoryContinueDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->count(), 12);
    EXPECT_EQ(dialog->selection(), (QStringList{"lin", "mei"}));
    click(dialog->findChild<QPushButton*>(QStringLiteral("storyDialogCancel")));
    QCoro::waitFor(std::move(third));
}

TEST_F(StoryDetailPageTest, ResetGoesBackToSixKeepsTheRequirementAndAGoneRoleStaysChosenUntilThen) {
    const QStringList remembered{QStringLiteral("gone"), QStringLiteral("lin")};
    // The dialog stands alone, without a page or a session. The remembered "gone" is not in the
    // cast, and the rewrite mode adds the warning about the following lines.
    StoryContinueDialog dialog(StoryContinueDialog::Mode::RewriteFollowing, 9, remembered, Json::parse(kCast));
    dialog.show();
    EXPECT_TRUE(dialog.findChild<QWidget*>(QStringLiteral("storyRewriteWarning")));
    EXPECT_EQ(dialog.findChildren<QPushButton*>(QStringLiteral("storyRoleChip")).size(), 2);
    // The removed role has no chip but is still handed on.
    EXPECT_EQ(dialog.choice().roleIds, remembered);
    auto* requirement = dialog.findChild<TextareaWithFullScreen*>(QStringLiteral("storyRequirementField"));
    requirement->setText(QStringLiteral("  more rain  "));
    EXPECT_EQ(dialog.choice().requirement, QStringLiteral("more rain"));
    // A typed value is cut to a whole number.
    dialog.setCount(7.9);
    EXPECT_EQ(dialog.count(), 7);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("storyCountLine"))->text(), QStringLiteral("Generate count: 7"));
    // Reset returns the count to 6 and clears the roles, "gone" included, but leaves the typed
    // requirement because it is not one of the remembered settings.
    click(dialog.findChild<QPushButton*>(QStringLiteral("storyDialogReset")));
    EXPECT_EQ(dialog.count(), 6);
    EXPECT_TRUE(dialog.selection().isEmpty());
    EXPECT_EQ(dialog.choice().requirement, QStringLiteral("more rain"));
    EXPECT_EQ(toast(), QStringLiteral("Reset to default settings"));
}

TEST_F(StoryDetailPageTest, TheThinkingLogShowsOnlyTheLastGeneration) {
    StoryDetailPage* page = openReader(tale(1, {{"last_read_index", 1}}));
    ASSERT_TRUE(page);
    // Preparing the AI service notes which configuration it uses; no generation ran yet.
    ThinkingLog::clear();
    page->showThinkingLog();
    auto* viewer = waitForVisible<LogLinesViewer>();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->lines().isEmpty());
    EXPECT_EQ(viewer->countText(), QStringLiteral("0 log lines"));
    EXPECT_TRUE(viewer->emptyLabel()->isVisible());
    // A known text on the clipboard shows that copying an empty log leaves it alone instead of
    // overwriting it with nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    click(viewer->copyButton());
    EXPECT_EQ(toast(), QStringLiteral("No thinking logs to copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    click(viewer->closeButton());
    settle();

    // Stands for a line logged by another feature. The generation starts the log afresh, so this
    // line must be missing afterwards.
    ThinkingLog::log(QStringLiteral("left over from a chat"));
    replies = {QStringLiteral("Mei: Fine")};
    click(page->footButton());
    ASSERT_TRUE(waitUntil([&] { return !page->session().isBusy() && requests == 1; }));
    page->showThinkingLog();
    viewer = waitForVisible<LogLinesViewer>();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->lines(), ThinkingLog::logs());
    // The heading comes first, which shows that nothing logged before the generation is left in
    // front of it.
    EXPECT_EQ(viewer->lines().first(), QStringLiteral("===== Start generating story ending ====="));
    EXPECT_FALSE(viewer->lines().contains(QStringLiteral("left over from a chat")));
    EXPECT_EQ(viewer->countText(), QStringLiteral("%1 log lines").arg(viewer->lines().size()));
    shot(QStringLiteral("story_thinking_log"));
    click(viewer->copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ThinkingLog::getLogsAsString());

    // Clearing asks first; "Cancel" keeps every line.
    click(viewer->clearButton());
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    click(question->findChild<QPushButton*>(QStringLiteral("choice0")));
    settle();
    EXPECT_FALSE(ThinkingLog::logs().isEmpty());
    click(viewer->clearButton());
    click(waitForVisible<ChoiceDialog>()->findChild<QPushButton*>(QStringLiteral("choice1")));
    // The open viewer empties itself once the log is cleared; it need not be closed and shown
    // again.
    ASSERT_TRUE(waitUntil([&] { return viewer->lines().isEmpty(); }));
    EXPECT_TRUE(ThinkingLog::logs().isEmpty());
    EXPECT_EQ(viewer->countText(), QStringLiteral("0 log lines"));
    EXPECT_EQ(toast(), QStringLiteral("Thinking log cleared"));
    click(viewer->closeButton());
}

TEST_F(StoryDetailPageTest, APageClosedDuringAGenerationIsLeftAloneAndTheLinesAreSaved) {
    slow = true;
    replies = {QStringLiteral("Lin: After you left")};
    StoryDetailPage* page = openReader(tale(1, {{"last_read_index", 1}}));
    ASSERT_TRUE(page);
    click(page->footButton());
    // The page has to be closed while the generation runs, so the test waits for the busy state
    // before leaving.
    ASSERT_TRUE(waitUntil([&] { return page->footButton()->isBusy(); }));
    EXPECT_EQ(page->footButton()->label(), QStringLiteral("Generating..."));
    // A weak pointer watches the session without keeping it alive. A shared one held here would
    // stop it from ever expiring.
    std::weak_ptr<StorySession> session = page->session().shared_from_this();
    nav->pop();
    // The session finishes and saves without its page. The position goes from 1 to 2 along with
    // the new line, so that line counts as revealed.
    ASSERT_TRUE(stored([](const Json& s) { return s["talks"].size() == 2 && s["last_read_index"] == 2; }));
    // The closed page is gone, and with the generation over nothing holds the session.
    EXPECT_TRUE(waitUntil([&] {
        // Qt normally holds back `deleteLater` objects until control returns to the event loop
        // that posted them, so these deletions are sent by hand. Until the page is destroyed it
        // may still hold the session.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return session.expired();
    }));

    // Opened again while nothing runs, it shows what was saved.
    StoryDetailPage* again = StoryDetailPage::open(nav, wiring(), putStory(QStringLiteral("tale"), storedStory("tale")));
    ASSERT_TRUE(again);
    // Both lines are already revealed, so the reopened reader offers writing at once.
    EXPECT_EQ(foot(again), QStringLiteral("✦ Write ✦|2/2"));
}

TEST_F(StoryDetailPageTest, ReopeningDuringAGenerationContinuesTheSameSession) {
    slow = true;
    replies = {QStringLiteral("Lin: Still here")};
    StoryDetailPage* page = openReader(tale(1, {{"last_read_index", 1}}));
    ASSERT_TRUE(page);
    // Taken before the generation, so this record knows only one line. Opening with it later shows
    // whether the running session is used or the old record is loaded.
    const Json record = page->session().record();
    click(page->footButton());
    ASSERT_TRUE(waitUntil([&] { return page->session().isBusy(); }));
    // Kept only to compare addresses. The generation still under way holds the session after its
    // page is popped.
    StorySession* first = &page->session();
    nav->pop();
    StoryDetailPage* again = StoryDetailPage::open(nav, wiring(), record);
    ASSERT_TRUE(again);
    EXPECT_EQ(&again->session(), first);
    // The new page takes up the busy state at once, so a second generation cannot be started from
    // it meanwhile.
    EXPECT_TRUE(again->footButton()->isBusy());
    // The old record had one line, so 2/2 can come only from the shared session, which reports the
    // finished generation to the new page.
    ASSERT_TRUE(waitUntil([&] { return foot(again) == QStringLiteral("✦ Write ✦|2/2"); }));
    EXPECT_TRUE(stored([](const Json& s) { return s["talks"].size() == 2; }));
}

}  // namespace
