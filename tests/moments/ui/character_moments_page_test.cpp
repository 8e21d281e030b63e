// The feed screen as a person uses it: what it shows while loading and when loaded, swipes, the
// comment boxes, the comment dialog, the pictures with the gallery and the picture editor, the
// header picture and the screenshot share.
#include "core/ui/choice_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/textarea_with_full_screen.h"
#include "moments/ui/comment_action_dialog.h"
#include "moments/ui/image_selector_dialog.h"
#include "moments/ui/moment_image_grid.h"
#include "moments/ui/moments_feed_header.h"
#include "moments/ui/moments_ui_fixture.h"
#include "storage/stores/preference_value_store.h"

#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Each test drives the real feed screen with mouse and keyboard events and checks three places:
// the widgets, the store, and the toasts. The screen works in coroutines and builds its rows late,
// so most steps wait for a state instead of reading it straight after a click.
class CharacterMomentsPageTest : public MomentsUiTest {
protected:
    void SetUp() override {
        MomentsUiTest::SetUp();
        saveApi();
    }

    // The keys name the feed's rows from top to bottom: "header", "m:" plus the id for a moment,
    // and "more", "footer", "empty" or "spinner". They cover rows whose widgets are not built yet.
    static QStringList keysOf(CharacterMomentsPage* page) { return page->feed()->keys(); }

    // A row's widget exists only once the feed has laid it out, so each try forces a layout before
    // asking. When the wait runs out the result is null, so callers should check it before use.
    MomentRowWidget* row(CharacterMomentsPage* page, const QString& id) {
        MomentRowWidget* found = nullptr;
        waitUntil([&] {
            page->feed()->layoutRows();
            return (found = page->feed()->rowFor(id)) != nullptr;
        });
        return found;
    }

    // A horizontal mouse drag across the row's avatar column, as a person swipes.
    static void drag(MomentRowWidget* row, int fromX, int toX) {
        QWidget* target = row->findChild<QWidget*>(QStringLiteral("momentContent"));
        const int y = 24;
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(fromX, y));
        // The loop ends only when x meets toX exactly, so the distance must be a multiple of 10.
        // From 300 to 120 it sends 18 moves, from 20 to 220 it sends 20.
        for (int x = fromX; x != toX; x += (toX > fromX ? 10 : -10)) {
            // QTest::mouseMove takes no button argument, so the moves are built by hand: no button
            // changed, but the left one is held. Without the held button they would be plain
            // hovering and no drag.
            QMouseEvent move(QEvent::MouseMove, QPointF(x, y), target->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &move);
        }
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(toX, y));
    }

    // The index counts the dialog's buttons: in the delete question 0 is Cancel and 1 confirms. A
    // failed ASSERT leaves only this helper, and the test itself goes on.
    void answerChoice(int index) {
        auto* question = waitForVisible<ChoiceDialog>();
        ASSERT_TRUE(question);
        QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("choice%1").arg(index)), Qt::LeftButton);
    }

    // The ids in the store's order, joined with commas, so one comparison checks both what is
    // there and how it is sorted.
    QString momentIdsInStore() {
        QStringList ids;
        for (const Json& m : sync(stores().moments().getRoleMoments(QStringLiteral("r1"), 100, 0)))
            ids << jsonText(m, "id");
        return ids.join(u',');
    }

    // Must run before the feed opens, because the page takes its settings when it starts. Editing
    // pictures from the gallery needs the switch, given first, and the access key, given last.
    void enablePictureSearch() {
        ASSERT_TRUE(sync(stores().preferences().saveMomentsConfig(true, 20, std::nullopt, std::nullopt,
                                                                  QStringLiteral("access-1"))));
    }
};

}  // namespace

TEST_F(CharacterMomentsPageTest, ShowsLoadingEmptyAndLastPageStates) {
    {
        // The false lets the feed return while it is still loading; otherwise the spinner would be
        // gone before the first check.
        auto* loading = openFeed(role("r1", "Ann"), false);
        EXPECT_EQ(keysOf(loading), (QStringList{"header", "empty", "spinner"}))
            << "the empty block and the spinner show together while loading";
        ASSERT_TRUE(waitUntil([&] { return !loading->controller().isLoading(); }));
        EXPECT_EQ(keysOf(loading), (QStringList{"header", "empty"})) << "no footer and no load-more when empty";
        EXPECT_EQ(loading->titleLabel()->text(), "Ann's moments");
        nav->pop();
    }
    for (int i = 0; i < 25; ++i) addMoment(QStringLiteral("r1_%1").arg(i, 2, 10, QLatin1Char('0')), "text", {}, {}, i);
    auto* page = openFeed();
    QStringList keys = keysOf(page);
    // One header, the first page of 20 moments, then the load-more row and the footer: 23 rows for
    // 25 stored moments.
    EXPECT_EQ(keys.size(), 1 + 20 + 2);
    EXPECT_EQ(keys.mid(keys.size() - 2), (QStringList{"more", "footer"}));
    // Rows far from the visible part are not built, so the load-more button has no widget to click
    // until the feed is scrolled down to it.
    page->feed()->verticalScrollBar()->setValue(page->feed()->verticalScrollBar()->maximum());
    page->feed()->layoutRows();
    QWidget* more = page->feed()->builtRow(QStringLiteral("more"));
    ASSERT_TRUE(more);
    // The moments shown before the next page keep their rows.
    QHash<QString, QWidget*> builtBefore;
    // Only moment rows are remembered. The load-more row goes away with the last page, so it could
    // not be found again afterwards.
    for (int row : page->feed()->builtRows()) {
        const QString key = page->feed()->rowKey(row);
        if (key.startsWith(QStringLiteral("m:"))) builtBefore.insert(key, page->feed()->rowWidget(row));
    }
    // Without this guard an empty collection would let the comparison of the rows further down
    // pass without checking anything.
    ASSERT_FALSE(builtBefore.isEmpty());
    QTest::mouseClick(more->findChild<QPushButton*>(QStringLiteral("momentsLoadMore")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->controller().moments().size() == 25u; }));
    keys = keysOf(page);
    EXPECT_EQ(keys.size(), 1 + 25 + 1);
    EXPECT_EQ(keys.last(), "footer") << "the last page shows the footer without load-more";
    QStringList inStore;
    // The feed's keys carry a prefix the store's ids lack, so it is added before the two are
    // compared.
    for (const QString& id : momentIdsInStore().split(u',')) inStore << QStringLiteral("m:") + id;
    EXPECT_EQ(keys.mid(1, 25), inStore) << "the page came after the moments shown, in the store's order";
    page->feed()->layoutRows();
    // The widget pointers themselves are compared: a row with the same key but a new address was
    // torn down and rebuilt when the page was appended.
    for (auto it = builtBefore.cbegin(); it != builtBefore.cend(); ++it)
        EXPECT_EQ(page->feed()->builtRow(it.key()), it.value()) << qPrintable(it.key()) << " was built again";

    // Only the rows within a viewport of the visible part are built, and each only once in view.
    page->feed()->verticalScrollBar()->setValue(0);
    page->feed()->layoutRows();
    const int viewport = page->feed()->viewport()->height();
    for (int row : page->feed()->builtRows()) {
        const int top = page->feed()->rowTop(row);
        // At scroll position 0 the visible part ends at one viewport height, and rows may be built
        // one more height below it. A row starting at or after twice the height was built too
        // soon.
        EXPECT_LT(top, 2 * viewport);
    }
}

// Over the header picture the bar is a shade; once moments scroll beneath it, it is solid, so
// their text never shows through its title.
TEST_F(CharacterMomentsPageTest, TheBarTurnsSolidOnceMomentsScrollBeneathIt) {
    for (int i = 0; i < 12; ++i) addMoment(QStringLiteral("r1_%1").arg(i, 2, 10, QLatin1Char('0')), "text", {}, {}, i);
    auto* page = openFeed();
    QWidget* bar = page->findChild<QWidget*>(QStringLiteral("momentsBar"));
    ASSERT_TRUE(bar);
    QScrollBar* scroll = page->feed()->verticalScrollBar();
    // The scroll range grows as the rows are laid out. Before that, setting the maximum would
    // hardly move the feed and the bar would have no reason to change.
    ASSERT_TRUE(waitUntil([&] { return scroll->maximum() > 400; }));
    scroll->setValue(0);
    EXPECT_FALSE(bar->property("solid").toBool()) << "a shade over the header picture";
    scroll->setValue(scroll->maximum());
    EXPECT_TRUE(bar->property("solid").toBool());
    // Solid means solid: its middle is one opaque colour, whatever lies beneath.
    const QImage picture = bar->grab().toImage();
    // A pixel in the middle of the bar, just above its lower edge. Alpha 255 means nothing beneath
    // shines through, which the property alone does not prove.
    const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() - 2);
    EXPECT_EQ(middle.alpha(), 255);
    scroll->setValue(0);
    EXPECT_FALSE(bar->property("solid").toBool());
}

TEST_F(CharacterMomentsPageTest, SwipesEditOrAskBeforeDeletingAndAFailedDeleteKeepsTheRow) {
    addMoment(QStringLiteral("r1_a"), QStringLiteral("first words"));
    auto* page = openFeed();
    MomentRowWidget* moment = row(page, QStringLiteral("r1_a"));
    ASSERT_TRUE(moment);

    // From the end toward the start: the edit dialog, and the row stays.
    drag(moment, 300, 120);
    // A drag to the left opens the editor, filled with the moment's present text. Cancel must
    // close it without removing the row.
    auto* edit = waitForVisible<QDialog>(QStringLiteral("momentEditDialog"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->findChild<TextareaWithFullScreen*>()->text(), "first words");
    QTest::mouseClick(edit->findChild<QPushButton*>(QStringLiteral("momentEditCancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !edit->isVisible(); }));
    EXPECT_TRUE(page->feed()->rowFor(QStringLiteral("r1_a")));

    // From the start toward the end, answered Cancel: nothing happens.
    drag(moment, 20, 220);
    answerChoice(0);
    // A deletion started in spite of Cancel would run after the dialog closed. Waiting for
    // background work gives it time to show in the store.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(momentIdsInStore(), "r1_a");
    EXPECT_TRUE(page->feed()->rowFor(QStringLiteral("r1_a")));

    // A deletion the store refuses keeps the row and says why.
    sync(stores().database().transaction([](DbHandle& db) {
        // SQLite runs the trigger before each deletion from the table and aborts the statement
        // with the given message, so the page meets a genuine database error.
        db.run("CREATE TRIGGER keep_moments BEFORE DELETE ON moments BEGIN SELECT RAISE(ABORT, 'disk is locked'); END");
    }));
    // Called directly and not by a swipe, so that the test can read its result. It has to be
    // started before the dialog is answered, and is waited for only afterwards, since it stays
    // pending until then.
    auto deleting = page->confirmDeleteMoment(QStringLiteral("r1_a"));
    answerChoice(1);
    EXPECT_FALSE(QCoro::waitFor(std::move(deleting)));
    EXPECT_TRUE(toasts.last().startsWith(QStringLiteral("error:Deleting the moment failed: ")))
        << toasts.last().toStdString();
    EXPECT_EQ(page->feed()->keys(), (QStringList{"header", "m:r1_a", "footer"}));

    // With the trigger gone, the same swipe and answer go through, which shows that the refused
    // attempt left the row usable.
    sync(stores().database().transaction([](DbHandle& db) { db.run("DROP TRIGGER keep_moments"); }));
    // The row is asked for again instead of using the pointer from the start of the test, as the
    // feed may have built a new widget meanwhile.
    drag(page->feed()->rowFor(QStringLiteral("r1_a")), 20, 220);
    answerChoice(1);
    // With its last moment gone the feed also drops the footer and shows the empty block.
    ASSERT_TRUE(waitUntil([&] { return page->feed()->keys() == QStringList{"header", "empty"}; }));
    EXPECT_EQ(toasts.last(), "info:Moment deleted");
}

TEST_F(CharacterMomentsPageTest, CommentBoxesOpenOneAtATimeAndKeepTheirText) {
    addMoment(QStringLiteral("r1_a"), QStringLiteral("a"), {}, {}, 2);
    addMoment(QStringLiteral("r1_b"), QStringLiteral("b"), {}, {}, 1);
    auto* page = openFeed();
    MomentRowWidget* a = row(page, QStringLiteral("r1_a"));
    MomentRowWidget* b = row(page, QStringLiteral("r1_b"));
    QTest::mouseClick(a->commentButton(), Qt::LeftButton);
    ASSERT_TRUE(a->commentField() && a->commentInput()->isVisible());
    // The keys go to the inner text field and not to the widget around it, so the text takes the
    // path of real typing.
    QTest::keyClicks(a->commentField()->field(), QStringLiteral("first thought"));
    QTest::mouseClick(b->commentButton(), Qt::LeftButton);
    EXPECT_FALSE(a->commentInput()->isVisible()) << "opening a second box closes the first";
    ASSERT_TRUE(b->commentInput()->isVisible());
    // Opening the first box again shows that switching between boxes only hides them. Cancel,
    // tried next, is what drops the text.
    QTest::mouseClick(a->commentButton(), Qt::LeftButton);
    EXPECT_EQ(a->commentField()->text(), "first thought") << "the first box kept its text";
    QTest::mouseClick(a->commentInput()->findChild<QPushButton*>(QStringLiteral("momentCommentCancel")),
                      Qt::LeftButton);
    EXPECT_FALSE(a->commentInput()->isVisible());
    // The text is kept in the controller and not just in the widget, so it is checked there;
    // otherwise it could come back the next time the box opens.
    EXPECT_EQ(page->controller().commentText(QStringLiteral("r1_a")), "") << "Cancel clears the text";
}

TEST_F(CharacterMomentsPageTest, MomentTimesShowMonthDayAndClock) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // The year and the seconds are cut off, not rounded: 23:59:59 stays 23:59 and does not move to
    // the next day. Fractions of three or six digits are accepted, and text that is no time comes
    // back unchanged.
    for (const Case& c :
         {Case{"2025-03-05T07:08:00.000", "03-05 07:08"}, Case{"2019-12-31T23:59:59", "12-31 23:59"},
          Case{"2031-12-31T23:59:00.123456", "12-31 23:59"}, Case{"yesterday", "yesterday"}, Case{"", ""}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(MomentRowWidget::formatMomentTime(QString::fromLatin1(c.stored)), QString::fromLatin1(c.shown));
    }
}

TEST_F(CharacterMomentsPageTest, TheCommentDialogOffersRegenerateOnlyForTheRolesComments) {
    struct Case {
        const char* name;
        Json role;
        const char* author;
        bool regenerate;
    };
    // A comment counts as the role's when its author equals the role's name. A role without a name
    // goes by "Role", so a comment signed that way can be regenerated too.
    const std::vector<Case> cases = {
        {"the role's comment", role("r1", "Ann"), "Ann", true},
        {"the user's comment", role("r1", "Ann"), "ME", false},
        {"the user's Chinese name", role("r1", "Ann"), "我", false},
        {"someone else", role("r1", "Ann"), "Bob", false},
        {"a role without a name", Json{{"id", "r9"}}, "Role", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommentActionDialog dialog({{"user", c.author}, {"content", "hello"}}, c.role);
        // The button is not created at all for other authors, so the check is for a null pointer
        // and not for a hidden widget.
        EXPECT_EQ(dialog.regenerateButton() != nullptr, c.regenerate);
    }

    CommentActionDialog dialog({{"user", "Ann"}, {"content", "hello"}}, role("r1", "Ann"));
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("commentActionEdit")), Qt::LeftButton);
    EXPECT_TRUE(dialog.isEditing());
    auto* save = dialog.findChild<QPushButton*>(QStringLiteral("commentEditSave"));
    dialog.editor()->setText(QStringLiteral("   "));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(toasts.last(), "warning:Comment content cannot be empty");
    EXPECT_TRUE(dialog.isVisible());
    // After trimming, this is the original text again. The dialog therefore closes without an
    // action, so the caller has nothing to save, whereas the blank text before kept it open.
    dialog.editor()->setText(QStringLiteral("  hello \n"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(toasts.last(), "info:Comment content no change");
    EXPECT_EQ(dialog.action(), CommentActionDialog::Action::None);
    EXPECT_FALSE(dialog.isVisible());

    // The user's own comments can be edited as well. This time the text differs after trimming, so
    // the dialog reports Save and hands over the trimmed text.
    CommentActionDialog changed({{"user", "ME"}, {"content", "hello"}}, role("r1", "Ann"));
    changed.show();
    QTest::mouseClick(changed.findChild<QPushButton*>(QStringLiteral("commentActionEdit")), Qt::LeftButton);
    changed.editor()->setText(QStringLiteral(" hello there "));
    QTest::mouseClick(changed.findChild<QPushButton*>(QStringLiteral("commentEditSave")), Qt::LeftButton);
    EXPECT_EQ(changed.action(), CommentActionDialog::Action::Save);
    EXPECT_EQ(changed.editedText(), "hello there");
}

TEST_F(CharacterMomentsPageTest, PicturesFillTheirGridsAndTheGalleryPagesThroughAll) {
    struct Case {
        int pictures;
        int columns;
        int cells;
    };
    // One picture gets one column, three get two columns, and five get three. Twelve also get
    // three columns, but the grid stops at nine cells.
    for (const Case& c : {Case{1, 1, 1}, Case{3, 2, 3}, Case{5, 3, 5}, Case{12, 3, 9}}) {
        SCOPED_TRACE(c.pictures);
        MomentImageGrid grid(pictureUrls(c.pictures), {}, {});
        grid.setAvailableWidth(400);
        EXPECT_EQ(grid.columns(), c.columns);
        EXPECT_EQ(grid.cellCount(), c.cells);
        if (c.pictures == 1) {
            EXPECT_EQ(grid.cellRect(0), QRect(0, 0, 240, 120)) << "0.6 of the width, 120 high";
        } else {
            // Gaps of 4 lie between the columns, and the division drops the remainder. Two columns
            // give (400 - 4) / 2 = 198, three give (400 - 8) / 3 = 130.
            const int side = (400 - (c.columns - 1) * 4) / c.columns;
            // The cell whose index equals the number of columns is the first of the second row. It
            // starts at 202 with two columns and at 134 with three.
            EXPECT_EQ(grid.cellRect(c.columns), QRect(0, side + 4, side, side)) << "the second row";
        }
    }

    const QStringList twelve = pictureUrls(12);
    addMoment(QStringLiteral("r1_a"), QStringLiteral("many"), twelve);
    auto* page = openFeed();
    MomentRowWidget* moment = row(page, QStringLiteral("r1_a"));
    ASSERT_TRUE(moment && moment->imageGrid());
    EXPECT_EQ(moment->imageGrid()->cellCount(), 9);
    // Cells count from 0, so this is the third picture. The gallery opens there but gets all
    // twelve, including the three the grid has no cell for.
    QTest::mouseClick(moment->imageGrid(), Qt::LeftButton, {}, moment->imageGrid()->cellRect(2).center());
    ASSERT_TRUE(waitUntil([&] { return top<MomentsGalleryPage>() != nullptr; }));
    auto* gallery = top<MomentsGalleryPage>();
    EXPECT_EQ(gallery->pageCount(), 12);
    EXPECT_EQ(gallery->currentIndex(), 2);
    EXPECT_FALSE(gallery->editButton()) << "no edit without the picture switch and a key";
    gallery->next();
    gallery->next();
    EXPECT_EQ(gallery->currentIndex(), 4);
    QCoro::waitFor(gallery->shareImage());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Share image: " + twelve[2])
        << "the picture the gallery opened at, not the one shown";
    // From index 4 twenty steps would run far past the end. The gallery stays on the last of
    // twelve pictures and does not start again from the first.
    for (int i = 0; i < 20; ++i) gallery->next();
    EXPECT_EQ(gallery->currentIndex(), 11);

    // Pictures come only from the web: other addresses show the error cell and read nothing.
    MomentImageGrid local({QStringLiteral("file:///etc/hostname"), QStringLiteral("qrc:/x.png"),
                           pictures.url(QStringLiteral("/missing.png"))},
                          page->pictureOptions(), {});
    // Checked at once, without waiting: an address that is not from the web fails when the cell is
    // made. The missing web picture has to be requested first, so its error takes a wait.
    EXPECT_EQ(local.cell(0)->state(), BackgroundImage::State::Error);
    EXPECT_EQ(local.cell(1)->state(), BackgroundImage::State::Error);
    EXPECT_TRUE(waitUntil([&] { return local.cell(2)->state() == BackgroundImage::State::Error; }));
}

TEST_F(CharacterMomentsPageTest, ReplacingAMomentsPicturesLeavesTheChosenOne) {
    enablePictureSearch();
    addMoment(QStringLiteral("r1_a"), QStringLiteral("three"), pictureUrls(3));
    auto* page = openFeed();
    ASSERT_TRUE(page->controller().settings().enableImageGeneration);
    // The call stays pending while the gallery and the selector are open, so it is kept and waited
    // for only after the choice is confirmed.
    auto opening = page->showImageGallery(pictureUrls(3), 0, QStringLiteral("r1_a"));
    ASSERT_TRUE(waitUntil([&] { return top<MomentsGalleryPage>() != nullptr; }));
    ASSERT_TRUE(top<MomentsGalleryPage>()->editButton());
    QTest::mouseClick(top<MomentsGalleryPage>()->editButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return top<ImageSelectorDialog>() != nullptr; }));
    auto* selector = top<ImageSelectorDialog>();
    EXPECT_EQ(selector->urlField()->text(), pictureUrls(3)[0]) << "the selector starts at the first picture";
    const QString chosen = pictures.url(QStringLiteral("/chosen.png"));
    // The blanks around the address must be gone from the stored value, which is compared exactly
    // below.
    selector->urlField()->setText("  " + chosen + " ");
    QTest::mouseClick(selector->confirmButton(), Qt::LeftButton);
    QCoro::waitFor(std::move(opening));
    const Json stored = sync(stores().moments().getRoleMoments(QStringLiteral("r1"), 1, 0))[0];
    // The whole list is replaced: of the three pictures none is kept, and the chosen one stands
    // alone.
    EXPECT_EQ(stored["images"], Json::array({toStd(chosen)}));
    EXPECT_EQ(toasts.last(), "info:Attached picture updated");
}

TEST_F(CharacterMomentsPageTest, TheHeaderShowsItsPlaceholderUntilAPictureIsChosen) {
    Json ann = role("r1", "Ann");
    ann["pinned"] = true;  // a value that is no text stays what it is
    auto* page = openFeed(ann);
    MomentsFeedHeader* header = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (header = page->feed()->header()) != nullptr; }));
    // With no header picture set, the address is made from the role's id, so the same role gets
    // the same placeholder each time.
    EXPECT_EQ(header->picture()->imagePath(), pictures.url(QStringLiteral("/seed/r1/400/280")));
    ASSERT_TRUE(waitUntil([&] { return header->picture()->state() == BackgroundImage::State::Shown; }));

    auto editing = page->showHeaderImageEditDialog();
    ASSERT_TRUE(waitUntil([&] { return top<ImageSelectorDialog>() != nullptr; }));
    auto* selector = top<ImageSelectorDialog>();
    EXPECT_FALSE(selector->tabBar()) << "no search without the switch and a key";
    const QString chosen = pictures.url(QStringLiteral("/header.png"));
    selector->urlField()->setText(chosen);
    QTest::mouseClick(selector->confirmButton(), Qt::LeftButton);
    QCoro::waitFor(std::move(editing));
    // The header is fetched from the feed again, since an update may have replaced the widget
    // found earlier.
    EXPECT_EQ(page->feed()->header()->picture()->imagePath(), chosen);
    // The changed role is handed on exactly once, as a whole: the new picture is in it and the
    // other values must survive. "pinned" has to come back as a boolean, not as text.
    ASSERT_EQ(updatedRoles.size(), 1u);
    EXPECT_EQ(jsonText(updatedRoles[0], "headerImage"), chosen);
    EXPECT_EQ(updatedRoles[0]["pinned"], true);
    EXPECT_EQ(toasts.last(), "info:Background image updated");
}

TEST_F(CharacterMomentsPageTest, AScreenshotIsSavedOnceAtThreeTimesTheFeed) {
    addMoment(QStringLiteral("r1_a"), QStringLiteral("worth sharing"));
    // The slash in the name would act as a folder separator in a file name. The written file is
    // expected to have "a_b" in its place.
    auto* page = openFeed(role("r1", "a/b"));
    const QString target = env->root() + QStringLiteral("/kept.png");
    saveDialog->next = target;
    const QDir temporary(PathUtils::cachePath());
    QTest::mouseClick(page->shareButton(), Qt::LeftButton);
    // The flag must be set by the click itself and not later, because it is what turns the second
    // request away.
    EXPECT_TRUE(page->isSharing());
    EXPECT_FALSE(page->shareButton()->isEnabled());
    QCoro::waitFor(page->shareScreenshot());  // a second request while sharing does nothing
    ASSERT_TRUE(waitUntil([&] { return !page->isSharing(); }));
    // Two requests were made, but the dialog was shown once, so the second one ended before it got
    // that far.
    EXPECT_EQ(saveDialog->calls, 1);
    const QStringList written = temporary.entryList({QStringLiteral("vorel_moments_*.png")}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^vorel_moments_a_b_\\d{13}\\.png$")).match(written[0]).hasMatch())
        << written[0].toStdString();
    QImageReader reader(temporary.filePath(written[0]));
    EXPECT_EQ(reader.format(), "png");
    // The picture covers the visible part of the feed, drawn three times as wide and three times
    // as high.
    EXPECT_EQ(reader.size(), page->feed()->viewport()->size() * 3);
    EXPECT_TRUE(QFileInfo::exists(target)) << "the save dialog's place got a copy";
    EXPECT_EQ(toasts.last(), "info:Moments screenshot saved and shared: " + target) << "the message names the copy";

    // A save the person cancels reports no success.
    saveDialog->next.reset();
    // Emptied so that the comparison below covers the second run alone: the notice at its start
    // and nothing after it.
    toasts.shown.clear();
    QCoro::waitFor(page->shareScreenshot());
    EXPECT_EQ(toasts.shown, QStringList{"info:Generating screenshot, please wait..."});
    // Cancelling must end the sharing state as well, or the button would stay disabled for good.
    EXPECT_TRUE(page->shareButton()->isEnabled());
}
