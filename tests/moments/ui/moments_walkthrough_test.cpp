// A person's path through a role's feed against loopback model and picture servers: open, refresh,
// like, comment and read the role's answer, look at the pictures, set a posting slot and save a
// screenshot. Under $VOREL_SHOTS each step leaves a picture of the screen.
#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toast_messenger.h"
#include "moments/ui/comment_action_dialog.h"
#include "moments/ui/image_selector_dialog.h"
#include "moments/ui/moment_image_grid.h"
#include "moments/ui/moments_feed_header.h"
#include "moments/ui/moments_ui_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Adds nothing to the fixture but a suite name of its own.
class MomentsWalkthroughTest : public MomentsUiTest {};

}  // namespace

// One long path in which each step starts from the state the step before left, so the steps cannot
// be reordered. The ASSERTs stop at the first step that does not arrive, because later lines use
// what it should have produced.
TEST_F(MomentsWalkthroughTest, APersonReadsRefreshesAndTalksInTheFeed) {
    // Toasts go to a messenger on the window, so they can appear in the pictures.
    ToastUtils::setPresenter(new ToastMessenger(window.get()));
    saveApi();
    addChat(QStringLiteral("c1"), role("r1", "Ann"), {QStringLiteral("08:00"), QStringLiteral("08:01")});
    // The minutes 10, 5 and 1 put the newest moment first, so r1_a starts at index 0 and moves to
    // 1 after the refresh. Its two comments take the indexes 0 and 1.
    addMoment(QStringLiteral("r1_a"),
              QStringLiteral("Baked **cinnamon rolls** this morning, the whole street smells sweet."), pictureUrls(3),
              {QStringLiteral("Bob:Save me one!"), QStringLiteral("Ann:Come early then~")}, 10);
    addMoment(QStringLiteral("r1_b"), QStringLiteral("Rainy afternoon. Tea, a book and the sound of the oven."),
              pictureUrls(1, QStringLiteral("q")), {}, 5);
    addMoment(QStringLiteral("r1_c"), QStringLiteral("Trying a new sourdough starter today."), {}, {}, 1);
    CharacterMomentsPage* page = openFeed();
    ASSERT_EQ(page->controller().moments().size(), 3u);
    // The header picture comes over HTTP after the feed has loaded, so it needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return page->feed()->header()->picture()->state() == BackgroundImage::State::Shown; }));
    shoot(QStringLiteral("01_feed"));

    // Refresh: the model writes one new moment from the chat.
    answers << QStringLiteral(
        R"([{"content":"Walked by the harbour at dawn, the boats were still asleep.","search_keywords":"harbour"}])");
    // The answer is queued before the click, so it is ready when the model server is asked.
    QTest::mouseClick(page->feed()->header()->refreshChip(), Qt::LeftButton);
    // Three stored moments and one written make four. The end of the generation is awaited too, so
    // the next step meets an idle feed.
    ASSERT_TRUE(
        waitUntil([&] { return page->controller().moments().size() == 4u && !page->controller().isGenerating(); }));
    page->feed()->layoutRows();
    shoot(QStringLiteral("02_refreshed"));

    // Like and comment on the cinnamon rolls; the role types, then answers.
    MomentRowWidget* row = nullptr;
    // rowFor gives null while the moment has no row widget, so the lookup is repeated until it
    // yields one.
    ASSERT_TRUE(waitUntil([&] { return (row = page->feed()->rowFor(QStringLiteral("r1_a"))) != nullptr; }));
    // The person scrolls down to the cinnamon rolls' buttons.
    const auto showRow = [&] {
        // Computed anew on each call, because the row's place and height change as comments
        // arrive. The 230 pixels go past the top of the row to bring its buttons into view. rowOf
        // takes the key with its "m:" prefix, rowFor the bare id.
        page->feed()->verticalScrollBar()->setValue(page->feed()->rowTop(page->feed()->rowOf("m:r1_a")) + 230);
        page->feed()->layoutRows();
    };
    showRow();
    QTest::mouseClick(row->likeButton(), Qt::LeftButton);
    // Index 1 is r1_a, since the refreshed moment now stands at 0.
    ASSERT_TRUE(waitUntil([&] { return jsonText(page->controller().moments()[1], "isLiked") == "true"; }));
    QTest::mouseClick(row->commentButton(), Qt::LeftButton);
    // The field can be null until the comment input has opened, hence the first check.
    ASSERT_TRUE(waitUntil([&] { return row->commentField() && row->commentField()->isVisible(); }));
    QTest::keyClicks(row->commentField()->field(), QStringLiteral("They look perfect!"));
    answers << QStringLiteral("Thank you! Still warm, come by~");
    // Makes the clock hold the reply's delay until `released` is set, so the role stays in its
    // typing state while the picture is taken. It must be set before the comment is published.
    clock->holdMs = 800;
    QTest::mouseClick(row->commentInput()->findChild<QPushButton*>(QStringLiteral("momentCommentPublish")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return clock->holding; }));
    showRow();
    shoot(QStringLiteral("03_typing"));
    clock->released = true;
    // The reply is complete only when the moment is no longer marked as generating one; the row is
    // then scrolled to again at its new height.
    ASSERT_TRUE(waitUntil([&] { return !page->controller().isGeneratingReply(QStringLiteral("r1_a")); }));
    showRow();
    shoot(QStringLiteral("04_reply"));

    // A long press on the role's answer offers its actions.
    auto asking = page->showCommentActions(QStringLiteral("r1_a"), 3, page->controller().moments()[1]["comments"][3]);
    // The task `asking` ends when the dialog closes, so it is kept and not yet waited for. Comment
    // 3 is the role's answer, after Bob's at 0, Ann's at 1 and the person's at 2.
    auto* actions = waitForVisible<CommentActionDialog>();
    ASSERT_TRUE(actions);
    EXPECT_TRUE(actions->regenerateButton());
    shoot(QStringLiteral("04b_comment_actions"));
    // Closes the dialog first; waiting for the task before this would not return.
    actions->reject();
    QCoro::waitFor(std::move(asking));
    // Leaving the dialog without a choice must keep all four comments and the answer's text.
    EXPECT_TRUE(waitUntil([&] {
        const Json& comments = page->controller().moments()[1]["comments"];
        return comments.size() == 4u && jsonText(comments[3], "content") == "Thank you! Still warm, come by~";
    }));

    // The pictures.
    row = page->feed()->rowFor(QStringLiteral("r1_a"));
    ASSERT_TRUE(row && row->imageGrid());
    // The second of three cells, so the gallery has to open at index 1 and not at its first
    // picture.
    const QRect second = row->imageGrid()->cellRect(1);
    QTest::mouseClick(row->imageGrid(), Qt::LeftButton, {}, second.center());
    ASSERT_TRUE(waitUntil([&] { return top<MomentsGalleryPage>() != nullptr; }));
    auto* gallery = top<MomentsGalleryPage>();
    EXPECT_EQ(gallery->currentIndex(), 1);
    ASSERT_TRUE(waitUntil([&] { return gallery->view(1)->state() == ZoomableImageView::State::Shown; }));
    shoot(QStringLiteral("05_gallery"));
    nav->pop();

    // A new header picture, found through the picture search.
    ASSERT_TRUE(sync(
        stores().preferences().saveMomentsConfig(true, 20, std::nullopt, std::nullopt, QStringLiteral("access-1"))));
    // The configuration was written straight to the store, so the controller has to load it again
    // before the selector opens.
    QCoro::waitFor(page->controller().loadMomentsConfig());
    // Nine addresses for the photo search server to answer with, matched by the nine results
    // awaited below.
    photoUrls = pictureUrls(9, QStringLiteral("found"));
    auto header = page->showHeaderImageEditDialog();
    // The task `header` runs until the selector is done, so the test drives the selector first and
    // waits for the task afterwards.
    ASSERT_TRUE(waitUntil([&] { return top<ImageSelectorDialog>() != nullptr; }));
    auto* selector = top<ImageSelectorDialog>();
    ASSERT_TRUE(selector->tabBar());
    shoot(QStringLiteral("05b_selector_url"));
    selector->tabBar()->setCurrentIndex(1);
    selector->searchField()->setText(QStringLiteral("bread"));
    QTest::keyClick(selector->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !selector->isSearching() && selector->results().size() == 9; }));
    shoot(QStringLiteral("05c_selector_search"));
    // Takes the first tile found. Choosing it closes the selector and lets `header` finish.
    QTest::mouseClick(selector->resultsArea()->findChild<QWidget*>(QStringLiteral("imageResultTile")), Qt::LeftButton);
    QCoro::waitFor(std::move(header));
    // The new picture is reported once, through the callback that openFeed passed to the page.
    EXPECT_EQ(updatedRoles.size(), 1u);
    // The earlier steps left the feed scrolled down, while the header is at the top.
    page->feed()->verticalScrollBar()->setValue(0);
    page->feed()->layoutRows();
    ASSERT_TRUE(waitUntil([&] { return page->feed()->header()->picture()->state() == BackgroundImage::State::Shown; }));
    shoot(QStringLiteral("05d_new_header"));

    // The thinking log of the reply.
    page->runMenuEntry(QStringLiteral("thinking_log"));
    ASSERT_TRUE(waitUntil([&] { return top<LogLinesViewer>() != nullptr; }));
    top<LogLinesViewer>()->cardList()->layoutRows();
    shoot(QStringLiteral("05e_thinking_log"));
    nav->pop();

    // A posting slot.
    page->runMenuEntry(QStringLiteral("settings"));
    // The page can be on the navigator before it is ready, so both are awaited before its switches
    // are clicked.
    ASSERT_TRUE(waitUntil([&] { return top<MomentsSettingsPage>() && top<MomentsSettingsPage>()->isReady(); }));
    auto* settings = top<MomentsSettingsPage>();
    settings->autoSwitch()->click();
    settings->slotSwitch(0)->click();
    // Read from the store before the save button is clicked, so the switches must have stored
    // their state by themselves.
    ASSERT_TRUE(
        waitUntil([&] { return stores().preferences().getMomentsAutoConfig("r1")["groups"][0]["enabled"] == true; }));
    shoot(QStringLiteral("06_settings"));
    QTest::mouseClick(settings->autoLogButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return top<MomentsAutoLogPage>() != nullptr; }));
    shoot(QStringLiteral("06b_background_log"));
    // Returns to the same settings page, so `settings` is still valid for the next click.
    nav->pop();
    QTest::mouseClick(settings->saveButton(), Qt::LeftButton);
    // Saving closes the settings and uncovers the very page the test began with.
    ASSERT_TRUE(waitUntil([&] { return top<CharacterMomentsPage>() == page; }));

    // The screenshot, saved where the person chose.
    saveDialog->next = env->root() + QStringLiteral("/saved.png");
    QTest::mouseClick(page->shareButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isSharing(); }));
    EXPECT_TRUE(QFileInfo::exists(*saveDialog->next));
    shoot(QStringLiteral("07_shared"));
    // Puts the file as it was saved beside the pictures of the steps.
    if (!qEnvironmentVariableIsEmpty("VOREL_SHOTS"))
        QFile::copy(*saveDialog->next,
                    qEnvironmentVariable("VOREL_SHOTS") + QStringLiteral("/08_saved_screenshot.png"));
}
