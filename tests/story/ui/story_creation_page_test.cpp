// The creation page: its checks, the cast in the order ticked, and the story it writes.
#include "story/ui/story_creation_page.h"
#include "core/ui/textarea_with_full_screen.h"
#include "storage/stores/role_store.h"
#include "storage/stores/story_store.h"
#include "story/ui/story_list_page.h"
#include "story/ui/story_screens_fixture.h"
#include "support/store_seeds.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Drives the creation page through its own widgets, then compares the result with what reached the
// story store. A test opens the page with `openCreation`, picks roles with `tick`, types with
// `fill`, and then either awaits `createStory` or clicks the create button. The page reports
// success through a callback that raises `created`, which tells a refused creation from a finished
// one.
class StoryCreationPageTest : public StoryScreensTest {
protected:
    void SetUp() override {
        StoryScreensTest::SetUp();
        // Bo has neither avatar nor personality, so a story with Bo shows what is stored for
        // absent fields. Ann is seeded first, so ticking Bo first tells tick order from seed
        // order.
        test::storeRoles(storage().roles(), Json::parse(R"([
            {"id":"a","name":"Ann","avatar":"","desp":"A scholar of old maps","personality":"curious"},
            {"id":"b","name":"Bo","desp":"A sailor"}])"));
    }

    StoryCreationPage* openCreation() {
        auto* page = new StoryCreationPage(storage(), [this] { ++created; });
        nav->push(page, QString::fromLatin1(StoryCreationPage::kRoute));
        // A non-fatal check, because googletest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(waitUntil([page] { return page->isLoaded(); }));
        return page;
    }
    // Ticks the rows of the role dialog in this order, then leaves it with `button`.
    void tick(StoryCreationPage* page, const QStringList& ids, const char* button) {
        // Started but not awaited yet: the call ends only once the dialog is closed, so waiting
        // here would block before a box could be clicked.
        auto showing = page->showRoleSelectionDialog();
        QDialog* dialog = waitForVisible<QDialog>(QStringLiteral("storyRoleSelectionDialog"));
        ASSERT_TRUE(dialog);
        // The outer loop goes over `ids`, so the clicks follow the caller's order and not the row
        // order. A click toggles its box, so name only roles that are not ticked yet.
        for (const QString& id : ids)
            for (QWidget* row : dialog->findChildren<QWidget*>())
                if (row->property("roleId").toString() == id) row->findChild<QCheckBox*>()->click();
        shot(QStringLiteral("story_creation_roles"));
        click(dialog->findChild<QPushButton*>(QLatin1String(button)));
        // Lets the page finish with the dialog, so the caller can read `selection()` straight
        // away.
        QCoro::waitFor(std::move(showing));
    }
    void fill(StoryCreationPage* page, const QString& title, const QString& description) {
        page->findChild<QLineEdit*>(QStringLiteral("storyTitleField"))->setText(title);
        page->findChild<QPlainTextEdit*>(QStringLiteral("storyDescriptionField"))->setPlainText(description);
    }

    int created = 0;
};

TEST_F(StoryCreationPageTest, ChecksRunOnlyOnCreateAndStopBeforeAnythingIsStored) {
    StoryCreationPage* page = openCreation();
    auto* titleError = page->findChild<QLabel*>(QStringLiteral("storyTitleError"));
    EXPECT_FALSE(titleError->isVisible());
    // Blanks alone count as a missing title, while the valid description must stay without an
    // error.
    fill(page, QStringLiteral("   "), QStringLiteral("A tale"));
    QCoro::waitFor(page->createStory());
    EXPECT_TRUE(titleError->isVisible());
    EXPECT_EQ(titleError->text(), QStringLiteral("Please enter story title"));
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("storyDescriptionError"))->isVisible());
    shot(QStringLiteral("story_creation_errors"));

    // The second attempt passes the title check, which hides the old error, and stops at the cast.
    // That refusal comes as a toast, not as a label beside a field.
    fill(page, QStringLiteral("Sea"), QStringLiteral("A tale"));
    QCoro::waitFor(page->createStory());
    EXPECT_FALSE(titleError->isVisible());
    EXPECT_EQ(toast(), QStringLiteral("Please choose at least one role"));
    EXPECT_TRUE(storedIds().isEmpty());
    EXPECT_EQ(created, 0);
}

TEST_F(StoryCreationPageTest, TheCastFollowsTheTicksAndTheStoryIsListedFirst) {
    // An older story gives the new one something to come before in the list at the end.
    putStory(QStringLiteral("1700000000000"), {{"meta", {{"name", "Older"}}}});
    StoryCreationPage* page = openCreation();
    // Cancel keeps what was ticked.
    tick(page, {QStringLiteral("b"), QStringLiteral("a")}, "storyRoleSelectionCancel");
    ASSERT_EQ(page->selection().size(), 2u);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("storyRoleSummary"))->text(), QStringLiteral("Selected 2 roles"));
    fill(page, QStringLiteral("  Sea of Maps  "), QStringLiteral("  Two strangers  "));
    shot(QStringLiteral("story_creation"));
    click(page->findChild<QPushButton*>(QStringLiteral("storyCreateButton")));
    // A click hands back nothing to await, so the callback's count marks the end of the creation.
    ASSERT_TRUE(waitUntil([&] { return created == 1; }));
    EXPECT_EQ(toast(), QStringLiteral("Story created"));
    EXPECT_TRUE(waitUntil([&] { return nav->depth() == 1; }));

    QStringList ids = storedIds();
    // The new id is generated, so it is found by taking the known one away.
    ids.removeAll(QStringLiteral("1700000000000"));
    ASSERT_EQ(ids.size(), 1);
    const Json story = storedStory(ids.first());
    // Comparing dumps checks the key order too. Title and description are trimmed and each stored
    // under two keys; the untouched author field becomes "Unknown".
    EXPECT_EQ(Json(story["meta"]).dump(), Json({{"title", "Sea of Maps"},
                                                {"author", "Unknown"},
                                                {"description", "Two strangers"},
                                                {"name", "Sea of Maps"},
                                                {"detail", "Two strangers"},
                                                {"id", toStd(ids.first())}})
                                              .dump());
    ASSERT_EQ(story["roles"].size(), 2u);
    // Bo was ticked first and so becomes the main character. His absent avatar and personality are
    // stored as empty texts.
    EXPECT_EQ(story["roles"][0].dump(),
              R"({"id":"b","name":"Bo","base64":"","ismain":true,"isstar":null,"desp":"A sailor","personality":""})");
    EXPECT_EQ(jsonText(story["roles"][1], "id"), QStringLiteral("a"));
    EXPECT_EQ(story["roles"][1]["ismain"], false);
    EXPECT_TRUE(story["talks"].empty());
    EXPECT_TRUE(story["system_prompt"].is_null());
    EXPECT_EQ(story["last_read_index"], 0);

    auto* list = new StoryListPage(wiring());
    nav->push(list, QStringLiteral("/stories"));
    ASSERT_TRUE(waitUntil([list] { return list->isLoaded(); }));
    EXPECT_EQ(jsonText(list->stories()[0], "id"), ids.first());
    shot(QStringLiteral("story_list_with_cast"));
}

TEST_F(StoryCreationPageTest, AChipRemovesItsRoleAndTickingAgainAppendsIt) {
    StoryCreationPage* page = openCreation();
    tick(page, {QStringLiteral("a"), QStringLiteral("b")}, "storyRoleSelectionConfirm");
    const auto chips = page->findChildren<QWidget*>(QStringLiteral("storyRoleChip"));
    ASSERT_EQ(chips.size(), 2);
    // Chips stand in selection order, so the first is Ann's. The cast goes from a, b to b, and
    // after the next tick to b, a.
    click(chips[0]->findChild<QToolButton*>(QStringLiteral("storyRoleChipRemove")));
    // Only Ann is ticked here; naming Bo as well would untick him.
    tick(page, {QStringLiteral("a")}, "storyRoleSelectionConfirm");
    ASSERT_EQ(page->selection().size(), 2u);
    EXPECT_EQ(jsonText(page->selection()[0], "id"), QStringLiteral("b"));
    EXPECT_EQ(jsonText(page->selection()[1], "id"), QStringLiteral("a"));
    fill(page, QStringLiteral("T"), QStringLiteral("D"));
    page->findChild<QLineEdit*>(QStringLiteral("storyAuthorField"))->setText(QStringLiteral("  Me "));
    page->findChild<TextareaWithFullScreen*>(QStringLiteral("storyPromptField"))
        ->setText(QStringLiteral(" Keep it short "));
    QCoro::waitFor(page->createStory());
    ASSERT_EQ(storedIds().size(), 1);
    const Json story = storedStory(storedIds().first());
    EXPECT_EQ(jsonText(story["meta"], "author"), QStringLiteral("Me"));
    EXPECT_EQ(jsonText(story, "system_prompt"), QStringLiteral("Keep it short"));
    // Bo leads the stored cast although Ann was ticked first at the start.
    EXPECT_EQ(jsonText(story["roles"][0], "id"), QStringLiteral("b"));
}

}  // namespace
