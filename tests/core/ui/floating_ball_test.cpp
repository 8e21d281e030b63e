/*
 * Covers the floating ball: its opacity steps, the edge it rests at, and the panel a tap opens.
 * Two tests call static functions with tables and need no window. The others put a ball over the
 * fixture's root, feed it mouse events, and compare the widget, the stored preferences and the
 * shared FloatingBallController. A press can end as a tap, a long press or a drag, so the gesture
 * tests also check that the panel stayed closed.
 */
#include "core/ui/floating_ball_widget.h"
#include "core/ui/floating_panel_dialog.h"
#include "creator_fixture.h"
#include "support/hold_menu.h"

#include <QTest>
#include <algorithm>

using namespace vorel;

namespace {

class FloatingBallTest : public test::CreatorTest {
protected:
    // Showing the root matters, because a child widget counts as visible only when its ancestors
    // are shown. With another widget passed in, that one is not shown here and the caller has to
    // deal with it.
    FloatingBallWidget* makeBall(QWidget* over = nullptr) {
        FloatingPanelDialog::Hooks hooks;
        hooks.routes = &env->routes();
        auto* ball = new FloatingBallWidget(&prefs(), std::move(hooks), over ? over : root.get());
        root->show();
        return ball;
    }
    static QPoint centre() { return {FloatingBallWidget::kDiameter / 2, FloatingBallWidget::kDiameter / 2}; }
    // Held until the press counts as long (the ball changes its opacity), then let go.
    static void longPress(FloatingBallWidget* ball) {
        // The opacity changes while the button is still down, so waiting for a different value
        // marks the press as long without relying on a fixed delay.
        const double before = ball->alpha();
        QTest::mousePress(ball, Qt::LeftButton, {}, centre());
        EXPECT_TRUE(test::waitUntil([&] { return ball->alpha() != before; }));
        QTest::mouseRelease(ball, Qt::LeftButton, {}, centre());
    }
    static void drag(QWidget* ball, QPoint by, int steps = 4) {
        QTest::mousePress(ball, Qt::LeftButton, {}, centre());
        // Positions are relative to the ball, which moves along with the pointer, so the same
        // offset is sent every time. For a drag by (800, 100) in 4 steps each event asks for
        // another (200, 25).
        for (int i = 0; i < steps; ++i) QTest::mouseMove(ball, centre() + by / steps);
        QTest::mouseRelease(ball, Qt::LeftButton, {}, centre() + by / steps);
    }
};

}  // namespace

TEST(FloatingBallOpacity, StepsFillAndNextStep) {
    // alpha, the fill drawn under a border at that alpha, and what a long press makes of it
    const struct {
        // Fill and next agree except at 0.3 and 0.2, where the fill stays at 0.2 while the next
        // step wraps round to 1.0. Values between the steps are accepted as well: 0.5 and 0.7 both
        // lead to 0.4, and 0.9 leads to 0.8.
        double alpha, fill, next;
    } cases[] = {{0.3, 0.2, 1.0}, {1.0, 0.8, 0.8}, {0.8, 0.6, 0.6}, {0.6, 0.4, 0.4}, {0.4, 0.2, 0.2},
                 {0.2, 0.2, 1.0}, {0.5, 0.4, 0.4}, {0.7, 0.4, 0.4}, {0.9, 0.8, 0.8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_DOUBLE_EQ(FloatingBallWidget::fillOpacity(c.alpha), c.fill);
        EXPECT_DOUBLE_EQ(FloatingBallWidget::nextAlpha(c.alpha), c.next);
    }
}

TEST_F(FloatingBallTest, HiddenUntilEnabledThenShownAtTheEdgeNearestTheStoredPlace) {
    // An x of 40 is nearer the left side, so the ball moves to that edge, while the height of 470
    // is kept.
    prefs().saveFloatingBallPosition(40.0, 470.0);
    auto* ball = makeBall();
    EXPECT_FALSE(ball->isVisible());
    FloatingBallController::instance().setEnabled(true);
    EXPECT_TRUE(ball->isVisible());
    EXPECT_EQ(ball->pos(), QPoint(-FloatingBallWidget::kDiameter / 2, 470));
}

// At rest the ball stands at the nearer side edge, half beyond it, between the title bars and the
// tab bar, in a narrow window as in a wide one: it covers no control in the middle of a page.
TEST(FloatingBallResting, TheBallRestsHalfBeyondTheNearerSideEdge) {
    const int half = FloatingBallWidget::kDiameter / 2;
    const struct {
        const char* name;
        QPointF at;
        QSize window;
        // The top-left corner of the ball. The same stored place can rest on either side: x = 300
        // is past the middle of a window 400 wide but not of one 1280 wide. Heights are held
        // between 140 and, in a window 800 high, 800 - 90 - 54 = 656. At a height of 200 that
        // lower limit would be 56, above the upper one, so the ball is centred at 73 instead.
        QPointF resting;
    } rows[] = {
        {"the default place, narrow window", {300, 300}, {400, 800}, {400 - half, 300}},
        {"the default place, wide window", {300, 300}, {1280, 800}, {-half, 300}},
        {"left near the right edge", {1200, 500}, {1280, 800}, {1280 - half, 500}},
        {"stored at the right edge", {FloatingBallWidget::kRightEdgeX, 500}, {400, 800}, {400 - half, 500}},
        {"over the title bar", {10, 20}, {400, 800}, {-half, 140}},
        {"over the tab bar", {350, 790}, {400, 800}, {400 - half, 800 - 90 - 54}},
        {"dragged out of the window", {-400, -420}, {400, 800}, {-half, 140}},
        {"a window too low for the clearances", {100, 10}, {400, 200}, {-half, (200 - 54) / 2.0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FloatingBallWidget::restingPosition(row.at, row.window), row.resting);
    }
}

// The ball carries a mark in its middle, not a plain disc: light pixels in its centre.
TEST_F(FloatingBallTest, TheBallShowsAMarkInItsMiddle) {
    auto* ball = makeBall();
    FloatingBallController::instance().setEnabled(true);
    ASSERT_TRUE(ball->isVisible());
    // The ball alone on a transparent picture: the disc is the theme's colour, the mark near white.
    QImage picture(ball->size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels the ball does not paint keep an alpha of 0 and are skipped in the count below.
    picture.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the widget's background out of the picture.
    ball->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    const int half = FloatingBallWidget::kMarkSize / 2;
    int white = 0;
    for (int y = -half; y < half; ++y)
        for (int x = -half; x < half; ++x) {
            const QColor c = picture.pixelColor(centre().x() + x, centre().y() + y);
            // The darkest channel has to be bright, which a coloured disc fails even if one of its
            // channels is high. pixelColor undoes the premultiplication, so the ball's
            // translucency does not darken the colours compared here.
            if (c.alpha() > 0 && std::min({c.red(), c.green(), c.blue()}) > 215) ++white;
        }
    EXPECT_GE(white, 20);
}

TEST_F(FloatingBallTest, LongPressesCycleTheOpacityAndStoreIt) {
    // Enabled in the preferences before the ball is made, so it is visible from the start without
    // a call to the controller.
    prefs().setFloatingBallEnabled(true);
    auto* ball = makeBall();
    ASSERT_TRUE(ball->isVisible());
    EXPECT_DOUBLE_EQ(ball->alpha(), 0.3);
    // The default of 0.3 is not one of the steps: the first press goes to 1.0, the next four go
    // down to 0.2, and the sixth wraps round to 1.0.
    for (double expected : {1.0, 0.8, 0.6, 0.4, 0.2, 1.0}) {
        longPress(ball);
        EXPECT_DOUBLE_EQ(ball->alpha(), expected);
        EXPECT_DOUBLE_EQ(prefs().getFloatingBallAlpha(), expected);
    }
    EXPECT_FALSE(FloatingBallController::instance().panelOpen()) << "a long press is no tap";
}

TEST_F(FloatingBallTest, TheBallsMenuStepsTheOpacityAndItsTooltipNamesIt) {
    prefs().setFloatingBallEnabled(true);
    auto* ball = makeBall();
    ASSERT_TRUE(ball->isVisible());
    EXPECT_EQ(test::restingToolTip(ball), QStringLiteral("Hold or right-click: Change opacity"));
    EXPECT_EQ(test::chooseHoldMenuEntry(ball), QStringLiteral("Change opacity"));
    EXPECT_DOUBLE_EQ(ball->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(prefs().getFloatingBallAlpha(), 1.0);
    EXPECT_FALSE(FloatingBallController::instance().panelOpen()) << "the menu is no tap";
}

TEST_F(FloatingBallTest, DraggedItRestsAtTheNearerEdgeIsThereAgainInANewRootViewAndFollowsTheWindow) {
    prefs().setFloatingBallEnabled(true);
    auto* ball = makeBall();
    const int half = FloatingBallWidget::kDiameter / 2;
    EXPECT_EQ(ball->pos(), QPoint(-half, 300)) << "the default place rests at the left edge of a wide window";
    drag(ball, QPoint(800, 100));
    // The drag ends right of the middle of the root, which is 1000 wide, so the ball goes on to
    // the right edge. Its height is the default 300 plus the 100 dragged.
    EXPECT_EQ(ball->position(), QPointF(1000 - half, 400));
    // A marker is stored instead of the pixel position. A stored 1000 - half would be nearer the
    // left edge in a much wider window, and the ball would change sides there.
    EXPECT_EQ(prefs().getFloatingBallPosition(), QPointF(FloatingBallWidget::kRightEdgeX, 400))
        << "stored as resting at the right edge, whatever the width";
    EXPECT_FALSE(FloatingBallController::instance().panelOpen()) << "a drag is no tap";

    root->resize(400, 800);
    EXPECT_EQ(ball->pos(), QPoint(400 - half, 400)) << "it stays at its edge when the window narrows";
    root->resize(1280, 800);
    EXPECT_EQ(ball->pos(), QPoint(1280 - half, 400)) << "and when it widens again";

    // A new root view, narrow or wide, shows it at the right edge again.
    for (const int width : {400, 1280}) {
        // This root is never shown; the place has to be right as soon as the ball is constructed.
        auto otherRoot = std::make_unique<QWidget>();
        otherRoot->resize(width, 800);
        auto* again = new FloatingBallWidget(&prefs(), {}, otherRoot.get());
        EXPECT_EQ(again->pos(), QPoint(width - half, 400)) << width;
    }
}

TEST_F(FloatingBallTest, ResetMovesTheBallAtOnceAndAnEarlierResetIsNotReplayed) {
    prefs().setFloatingBallEnabled(true);
    FloatingBallController::instance().resetPosition();
    // Saved after the reset, so a replay of that reset would put the ball back at the left edge
    // instead of the right.
    prefs().saveFloatingBallPosition(700.0, 220.0);
    auto* ball = makeBall();
    const int half = FloatingBallWidget::kDiameter / 2;
    EXPECT_EQ(ball->pos(), QPoint(1000 - half, 220)) << "a reset from before the ball existed";
    FloatingBallController::instance().resetPosition();
    EXPECT_EQ(ball->pos(), QPoint(-half, 300)) << "the default place, at its edge";
}

TEST_F(FloatingBallTest, ATapOpensThePanelAndTheBallHidesWhileItIsOpen) {
    prefs().setFloatingBallEnabled(true);
    auto* ball = makeBall();
    QTest::mouseClick(ball, Qt::LeftButton, {}, centre());
    ASSERT_TRUE(FloatingBallController::instance().panelOpen());
    ASSERT_NE(ball->panel(), nullptr);
    EXPECT_TRUE(ball->panel()->isVisible());
    EXPECT_FALSE(ball->isVisible());
    EXPECT_EQ(ball->panel()->navigator()->routeNames(), QStringList{"/creator/shortcut"});

    // Turning the ball off leaves the panel open; minimized, it cannot be opened until the ball is on.
    FloatingBallController::instance().setEnabled(false);
    // The ball's setting governs the ball and the way to the panel, not a panel that is already on
    // screen.
    EXPECT_TRUE(ball->panel()->isVisible());
    QCoro::waitFor(ball->panel()->minimize());
    EXPECT_FALSE(ball->panel()->isVisible());
    // Normally minimizing brings the ball back; here it stays hidden because it was turned off in
    // between.
    EXPECT_FALSE(ball->isVisible());
}

TEST_F(FloatingBallTest, WithoutTheApplicationsNavigatorATapDoesNothing) {
    prefs().setFloatingBallEnabled(true);
    // A plain widget with no navigator in it. It is never shown, so the ball could not be clicked
    // and openPanel is called directly.
    QWidget bare;
    bare.resize(400, 800);
    auto* ball = makeBall(&bare);
    ball->openPanel();
    EXPECT_FALSE(FloatingBallController::instance().panelOpen());
    EXPECT_EQ(ball->panel(), nullptr);
}
