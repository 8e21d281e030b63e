/*
 * Tests an action attached to a widget that is reached by holding the mouse button or through the
 * context menu, and is named in the tooltip. Widgets are placed on a page of a navigator in a
 * shown window, and a signal spy counts how often the action ran. Much of the checking concerns
 * what must not happen: a completed hold is no click, while a short press or a drag must not run
 * the action. An unavailable action has to leave the widget as if nothing were attached.
 */
#include "core/ui/hold_action.h"
#include "core/ui/app_navigator.h"
#include "support/core_fixture.h"
#include "support/hold_menu.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace vorel;

namespace {

class HoldActionTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        root = std::make_unique<QWidget>();
        root->resize(400, 800);
        nav = new AppNavigator(root.get());
        nav->resize(400, 800);
        nav->push(new QLabel(QStringLiteral("home")), QStringLiteral("/"));
        root->show();
    }
    // The widgets are destroyed while the core fixture is still set up, so their destructors can
    // rely on it.
    void TearDown() override {
        root.reset();
        CoreTest::TearDown();
    }
    std::unique_ptr<QWidget> root;
    // Owned by root as its child, so it is not deleted separately and is invalid after TearDown
    // has reset root.
    AppNavigator* nav = nullptr;
};

}  // namespace

// The held press, the context menu and the tooltip lead to the one action, on a button (whose
// click must not also run) and on a plain widget alike.
TEST_F(HoldActionTest, AHeldPressAndTheMenuEntryRunTheActionAndTheTooltipNamesIt) {
    struct Case {
        const char* name;
        bool button;
        QString ownTip;
        QString tip;  // what rests over it
    };
    const Case cases[] = {
        {"a button with a tooltip", true, "Search", "Search\nHold or right-click: Recover old chats"},
        {"a plain widget without one", false, QString(), "Hold or right-click: Recover old chats"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cast gives both branches a common type; pointers to QPushButton and QLabel do not
        // convert to each other.
        QWidget* target = c.button ? static_cast<QWidget*>(new QPushButton(QStringLiteral("go"), nav->currentPage()))
                                   : new QLabel(QStringLiteral("text"), nav->currentPage());
        target->setToolTip(c.ownTip);
        target->resize(120, 40);
        target->show();
        int clicks = 0;
        if (auto* b = qobject_cast<QPushButton*>(target)) QObject::connect(b, &QPushButton::clicked, [&] { ++clicks; });
        auto* action = new HoldAction(target, QStringLiteral("Recover old chats"));
        QSignalSpy triggered(action, &HoldAction::triggered);

        EXPECT_EQ(test::restingToolTip(target), c.tip);

        // Held still: the action, and the release is no click.
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(10, 10));
        // The release has to come after the signal, or the press would count as a short one.
        ASSERT_TRUE(triggered.wait(10000));
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_EQ(clicks, 0);
        // The button does not treat the release as a click, so it could be left looking pressed;
        // the hold has to put it back up.
        if (auto* b = qobject_cast<QPushButton*>(target)) EXPECT_FALSE(b->isDown());

        // A short press is the control's own click.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_FALSE(action->isPending());
        // Still the one run from the hold above.
        EXPECT_EQ(triggered.size(), 1);
        EXPECT_EQ(clicks, c.button ? 1 : 0);

        // Moving with the button down is a drag, not a hold.
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(10, 10));
        // Shows that the press did start a hold, so the next check proves the move ended it.
        EXPECT_TRUE(action->isPending());
        // Two pixels beyond the platform's drag distance; a smaller tremble of the hand is not
        // meant to count as a drag.
        QTest::mouseMove(target, QPoint(10 + QApplication::startDragDistance() + 2, 10));
        EXPECT_FALSE(action->isPending());
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(30, 10));

        // The context menu offers it by name.
        EXPECT_EQ(test::chooseHoldMenuEntry(target), QStringLiteral("Recover old chats"));
        // One run from the hold and one from the menu; the click and the drag in between added
        // none.
        EXPECT_EQ(triggered.size(), 2);
        // The page outlives the loop, so the widget is removed here. That also ends the click
        // connection before the counter it refers to leaves scope.
        delete target;
    }
}

TEST_F(HoldActionTest, AnActionNotOfferedNowIsNeitherHeldNorInTheMenuNorTheTooltip) {
    auto* target = new QPushButton(QStringLiteral("go"), nav->currentPage());
    target->setToolTip(QStringLiteral("Write"));
    target->show();
    int clicks = 0;
    QObject::connect(target, &QPushButton::clicked, [&] { ++clicks; });
    auto* action = new HoldAction(target, QStringLiteral("Custom continuation"));
    QSignalSpy triggered(action, &HoldAction::triggered);
    // Set after construction, so the effects of attaching the action have to be withdrawn again.
    action->setAvailable(false);

    EXPECT_EQ(test::restingToolTip(target), QStringLiteral("Write"));
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(action->isPending()) << "no hold is timed";
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(5, 5));
    // The press goes to the button unchanged and ends as its normal click.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(test::openHoldMenu(target), nullptr);

    // The same widget and action are used again, which shows that the tooltip line and the menu
    // entry come back without being rebuilt.
    action->setAvailable(true);
    EXPECT_EQ(test::restingToolTip(target), QStringLiteral("Write\nHold or right-click: Custom continuation"));
    EXPECT_EQ(test::chooseHoldMenuEntry(target), QStringLiteral("Custom continuation"));
    EXPECT_EQ(triggered.size(), 1);
}

TEST_F(HoldActionTest, TheTooltipLineFollowsTheLanguage) {
    // The language is chosen before the action exists. The test supplies the action's name itself,
    // so the words before the colon are the part that is translated.
    useLanguage("zh");
    auto* target = new QLabel(QStringLiteral("x"), nav->currentPage());
    target->show();
    auto* action = new HoldAction(target, QStringLiteral("输入数值"));
    EXPECT_EQ(action->toolTip(), QStringLiteral("长按或右键：输入数值"));
    // The label has no tooltip of its own, so the action's line stands alone, without a line break
    // before it.
    EXPECT_EQ(test::restingToolTip(target), QStringLiteral("长按或右键：输入数值"));
}
