/*
 * Checks the panel that the floating ball opens: its geometry inside the window, its own page
 * stack, and how it gives way to dialogs. Tests go through openPanel, which creates the ball on
 * first use and waits until the panel is at rest. A dialog on the root window hides the panel
 * until the last such dialog ends, whereas a dialog hosted by one of the panel's pages is shown
 * inside it. PanelFlips records these changes from the controller's signal, so a brief flicker
 * that end-state checks would miss is caught too.
 */
#include "core/ui/common_texts_page.h"
#include "core/ui/creator_routes.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/floating_ball_widget.h"
#include "core/ui/floating_panel_dialog.h"
#include "core/ui/textarea_with_full_screen.h"
#include "creator_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {

class FloatingPanelTest : public test::CreatorTest {
protected:
    // The base class has to run first, as it provides the root and the preferences. The ball is
    // enabled before a test creates it.
    void SetUp() override {
        CreatorTest::SetUp();
        prefs().setFloatingBallEnabled(true);
        root->show();
    }
    // Opens the panel as a tap on the ball does, and waits for the opening animation to end (it
    // takes its fading effect away when it does).
    FloatingPanelDialog* openPanel(FloatingPanelDialog::Hooks hooks = {}) {
        // A test that passes hooks for something else can leave the routes out and still get the
        // fixture's.
        if (!hooks.routes) hooks.routes = &env->routes();
        // Hooks take effect only on the call that creates the ball; later calls in the same test
        // reuse it and drop theirs.
        if (!ball) ball = new FloatingBallWidget(&prefs(), std::move(hooks), root.get());
        ball->openPanel();
        EXPECT_TRUE(test::waitUntil(
            [this] { return ball->panel() && ball->panel()->isVisible() && !ball->panel()->graphicsEffect(); }));
        return ball->panel();
    }
    // Takes the corner in pixels and the size as fractions of the root. With a root of 1000x800,
    // factors of 0.8 and 0.6 give 800x480, and centring that gives the corner (100, 160).
    // toAlignedRect rounds outwards if a factor does not give whole pixels.
    [[nodiscard]] QRect expected(double x, double y, double wf, double hf) const {
        const QSizeF s = root->size();
        return QRectF(x, y, wf * s.width(), hf * s.height()).toAlignedRect();
    }
    FloatingBallWidget* ball = nullptr;
};

// Counts the panel's openings and closings while it lives.
struct PanelFlips {
    PanelFlips() {
        QObject::connect(&FloatingBallController::instance(), &FloatingBallController::changed, &context, [this] {
            const bool open = FloatingBallController::instance().panelOpen();
            // The signal is also sent for changes that leave the panel as it was, so an entry is
            // added only when the open state differs from the last one seen.
            if (open != last) flips << open;
            last = open;
        });
    }
    // Receiver of the connection: when it is destroyed the connection ends, so the lambda cannot
    // be called with a dangling this.
    QObject context;
    // Starts from the state at construction. Created while the panel is open, the first recorded
    // flip is therefore a false.
    bool last = FloatingBallController::instance().panelOpen();
    QList<bool> flips;
};

}  // namespace

TEST_F(FloatingPanelTest, OpensCentredAndStaysInsideTheWindowWhenMovedOrResized) {
    FloatingPanelDialog* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), expected(100, 160, 0.8, 0.6));
    EXPECT_EQ(panel->graphicsEffect(), nullptr) << "the opening animation has ended";

    // Dragging the header moves it; it stops at the window's edges.
    QWidget* header = panel->findChild<QWidget*>("floatingPanelHeader");
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(200, 20));
    QTest::mouseMove(header, QPoint(150, 0));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(150, 0));
    // The pointer went from (200, 20) to (150, 0), a change of (-50, -20) from the opening corner
    // at (100, 160).
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(50, 140));
    // The furthest corner is the window less the panel: 1000 - 800 = 200 and 800 - 480 = 320.
    const struct {
        const char* name;
        QPointF move;
        QPoint topLeft;
    } moves[] = {{"far right and down", {5000, 5000}, {200, 320}}, {"far left and up", {-5000, -5000}, {0, 0}}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        panel->moveBy(m.move);
        EXPECT_EQ(panel->geometry().topLeft(), m.topLeft);
        EXPECT_TRUE(root->rect().contains(panel->geometry()));
    }

    // Resizing keeps the top-left corner and stays within half and 80 % of the window.
    panel->resizeBy(QPointF(-5000, 5000));
    // The far too large changes are cut to the limits, 0.5 for the shrinking width and 0.8 for the
    // growing height.
    EXPECT_DOUBLE_EQ(panel->widthFactor(), 0.5);
    EXPECT_DOUBLE_EQ(panel->heightFactor(), 0.8);
    EXPECT_EQ(panel->geometry(), expected(0, 0, 0.5, 0.8));
    QWidget* handle = panel->findChild<QWidget*>("floatingPanelResize");
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(9, 9));
    // A move of (100, -80) in a window of 1000x800 changes the factors by 0.1 and -0.1, so 0.5 and
    // 0.8 become 0.6 and 0.7.
    QTest::mouseMove(handle, QPoint(109, -71));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(109, -71));
    EXPECT_DOUBLE_EQ(panel->widthFactor(), 0.6);
    EXPECT_DOUBLE_EQ(panel->heightFactor(), 0.7);
    // This puts the 600x560 panel into the bottom right corner at (400, 240), where growth to the
    // right or downwards has no room left.
    panel->moveBy({5000, 5000});
    panel->resizeBy({5000, 5000});
    EXPECT_TRUE(root->rect().contains(panel->geometry())) << "growing at the edge keeps it inside";
}

TEST_F(FloatingPanelTest, ReopeningKeepsThePageTheSizeAndThePlaceWithoutTheAnimation) {
    FloatingPanelDialog* panel = openPanel();
    panel->navigator()->pushNamed(routes::kCreatorCommonTexts);
    // Both changes take the panel away from its default geometry; otherwise a panel that was
    // simply reset would pass the comparison below.
    panel->moveBy({-60, 30});
    panel->resizeBy({-200, 0});
    const QRect before = panel->geometry();
    QCoro::waitFor(panel->minimize());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(ball->isVisible());

    ball->openPanel();
    // Checked with no wait in between: the first opening has to wait for its fading effect to go,
    // a reopening has none.
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->graphicsEffect(), nullptr);
    EXPECT_EQ(panel->geometry(), before);
    EXPECT_EQ(panel->navigator()->routeNames(), (QStringList{"/creator/shortcut", "/creator/common_texts"}));

    // Home: a fresh shortcut page as the only page, and its route stored.
    QTest::mouseClick(panel->findChild<QToolButton*>("floatingPanelHome"), Qt::LeftButton);
    EXPECT_EQ(panel->navigator()->routeNames(), QStringList{"/creator/shortcut"});
    EXPECT_EQ(prefs().getFloatingBallLastRoute(), QString("/creator/shortcut"));
}

TEST_F(FloatingPanelTest, AnyOtherRouteOpensTheShortcutPage) {
    FloatingPanelDialog* panel = openPanel();
    // A route of the application's own navigator, which the panel answers with the shortcut page
    // rather than a page of the main window.
    QWidget* page = panel->navigator()->pushNamed("/");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "shortcutPage");
    EXPECT_EQ(panel->navigator()->pushNamed("/creator/no_such_page")->objectName(), "shortcutPage");
}

TEST_F(FloatingPanelTest, StackedRootDialogsRestoreThePanelOnlyAfterBothAlsoOnCancel) {
    FloatingPanelDialog* panel = openPanel();
    PanelFlips flips;
    QDialog first(root.get()), second(root.get());
    // The task runs up to its first suspension at once, so the dialog is already open before
    // anything is awaited. The same holds for the second task.
    auto t1 = DialogRunner::run(&first);
    auto t2 = DialogRunner::run(&second);
    EXPECT_FALSE(panel->isVisible());
    // The dialog opened last is closed first, and its task is awaited so that a restore coming too
    // early would have happened before the check.
    second.reject();
    (void)QCoro::waitFor(std::move(t2));
    EXPECT_FALSE(panel->isVisible()) << "one dialog is still open";
    first.reject();
    (void)QCoro::waitFor(std::move(t1));
    EXPECT_TRUE(panel->isVisible());
    // Two dialogs, but one hiding and one showing: the second found the panel already hidden.
    EXPECT_EQ(flips.flips, (QList<bool>{false, true}));
}

TEST_F(FloatingPanelTest, APanelPagesDialogStaysInsideThePanelAndLeavesItShown) {
    FloatingPanelDialog* panel = openPanel();
    QWidget* page = panel->navigator()->pushNamed(routes::kCreatorCommonTexts);
    PanelFlips flips;
    // The parent comes from DialogRunner::host, and with a page of the panel it leads to the
    // panel's navigator instead of the root window.
    QDialog dialog(DialogRunner::host(page));
    auto shown = DialogRunner::run(&dialog);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isAncestorOf(&dialog));
    // The dialog's corner is translated into the navigator's coordinates, because its own geometry
    // refers to whichever widget is its parent while it is shown.
    EXPECT_TRUE(
        panel->navigator()->rect().contains(QRect(dialog.mapTo(panel->navigator(), QPoint(0, 0)), dialog.size())));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the page beneath the panel stays usable";
    QWidget* barrier = panel->findChild<QWidget*>("navigatorDialogBarrier");
    ASSERT_NE(barrier, nullptr);
    // The barrier covers the navigator and no more, so input is held back from the page under the
    // dialog but not from the rest of the window.
    EXPECT_EQ(barrier->geometry(), panel->navigator()->rect());

    // A page opened from that dialog goes over it, still inside the panel.
    QWidget* over = panel->navigator()->pushNamed(routes::kCreatorShortcut);
    EXPECT_TRUE(panel->isAncestorOf(over));
    EXPECT_TRUE(over->isVisible());
    // The page on top is taken away before the dialog beneath it is answered.
    panel->navigator()->pop();
    dialog.accept();
    EXPECT_EQ(QCoro::waitFor(std::move(shown)), QDialog::Accepted);
    EXPECT_EQ(dialog.parentWidget(), panel->navigator()) << "back with its own parent";
    EXPECT_TRUE(flips.flips.isEmpty());
}

TEST_F(FloatingPanelTest, TheEditorOpenedFromAPanelFieldHidesItOnceAndWritesItsTextBack) {
    FloatingPanelDialog* panel = openPanel();
    auto* page = qobject_cast<CommonTextsPage*>(panel->navigator()->pushNamed(routes::kCreatorCommonTexts));
    ASSERT_NE(page, nullptr);
    // Left suspended on purpose: the text field looked up next belongs to the dialog this task has
    // just opened in the panel.
    auto creating = page->openCreateDialog();
    auto* area = panel->findChild<TextareaWithFullScreen*>("commonTextTextField");
    ASSERT_NE(area, nullptr);
    // Created after the first dialog is open, so it counts the editor's effect alone.
    PanelFlips flips;
    auto editing = area->showFullscreenDialog();
    EXPECT_FALSE(panel->isVisible());
    // Searched from the top-level window, since the editor needs the full window and is not placed
    // inside the panel.
    auto* editor = root->window()->findChild<QDialog*>("fullscreenEditor");
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(panel->isAncestorOf(editor));
    QTest::keyClicks(editor->findChild<QPlainTextEdit*>("fullscreenField"), "Typed in the editor");
    QTest::mouseClick(editor->findChild<QPushButton*>("fullscreenComplete"), Qt::LeftButton);
    QCoro::waitFor(std::move(editing));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(flips.flips, (QList<bool>{false, true})) << "hidden once, shown once";
    EXPECT_EQ(area->text(), "Typed in the editor");
    QTest::mouseClick(panel->findChild<QPushButton*>("commonTextSave"), Qt::LeftButton);
    // The saving is finished only when this task ends, so the items are not looked at earlier.
    QCoro::waitFor(std::move(creating));
    ASSERT_EQ(page->items().size(), 1u);
    EXPECT_EQ(jsonText(page->items()[0], "text"), "Typed in the editor");
}

TEST_F(FloatingPanelTest, MinimizeAsksToRefreshOnlyWhileAChatRequestRuns) {
    bool requesting = false;
    int asked = 0, refreshed = 0;
    FloatingPanelDialog::Hooks hooks;
    // Reads the local variable at each call, which lets the test switch from idle to running
    // between two minimizes of the same panel.
    hooks.anyRequesting = [&] { return requesting; };
    // Written as a coroutine because minimize awaits the answer; it agrees at once, so
    // refreshActive is expected to follow.
    hooks.confirmRefresh = [&](QWidget*) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    };
    hooks.refreshActive = [&] { ++refreshed; };
    FloatingPanelDialog* panel = openPanel(hooks);
    QCoro::waitFor(panel->minimize());
    // With no request running there is nothing to ask, and the refresh is not done silently
    // either.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(refreshed, 0);
    ball->openPanel();
    requesting = true;
    QCoro::waitFor(panel->minimize());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(refreshed, 1);
}
