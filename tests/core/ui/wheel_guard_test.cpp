// The wheel over a drop-down, spin box or slider scrolls the page until the person clicks into it.
#include "core/ui/wheel_guard.h"
#include "support/core_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>

using namespace vorel;

namespace {

// Adds nothing to the core fixture but gives these cases a suite name of their own.
class WheelGuardTest : public test::CoreTest {};

// Sends a wheel turn towards the user at the widget's centre. A notch is 120 units of angle, so
// one notch gives a vertical delta of -120, which scrolls a page down. Going through the
// application keeps event filters and the passing of ignored wheel events to parents in play.
void turnWheel(QWidget* over, int notches) {
    const QPointF at(over->width() / 2.0, over->height() / 2.0);
    QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &wheel);
}

}  // namespace

TEST_F(WheelGuardTest, AnUnfocusedControlLetsThePageScrollAndChangesOnlyOnceClickedInto) {
    WheelGuard::install();
    WheelGuard::install();  // a second call adds nothing

    // Starting values lie inside the range (index 1 of 0 to 2, or 50 of 0 to 100), so a wheel step
    // has room to change them and cannot be hidden by a limit.
    struct Row {
        const char* name;
        std::function<QWidget*()> make;
        std::function<int(QWidget*)> value;
    };
    const Row rows[] = {
        {"drop-down",
         [] {
             auto* c = new QComboBox;
             c->addItems({"OpenAI", "Claude", "Gemini"});
             c->setCurrentIndex(1);
             return c;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }},
        {"spin box",
         [] {
             auto* s = new QSpinBox;
             s->setRange(0, 100);
             s->setValue(50);
             return s;
         },
         [](QWidget* w) { return static_cast<QSpinBox*>(w)->value(); }},
        {"slider",
         [] {
             auto* s = new QSlider(Qt::Horizontal);
             s->setRange(0, 100);
             s->setValue(50);
             return s;
         },
         [](QWidget* w) { return static_cast<QSlider*>(w)->value(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QScrollArea page;
        page.resize(300, 200);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* other = new QLineEdit;  // where the focus is while the person scrolls
        column->addWidget(other);
        QWidget* control = row.make();
        column->addWidget(control);
        // Makes the content far taller than the 200 pixel page. Without it the scroll bar would
        // have no range and could not show that the page moved.
        column->addSpacing(2000);
        page.setWidget(content);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        // The focus is parked elsewhere, so the first turn meets an unfocused control.
        other->setFocus();
        ASSERT_TRUE(test::waitUntil([&] { return other->hasFocus(); }));
        EXPECT_NE(control->focusPolicy(), Qt::WheelFocus) << "the wheel never gives it the focus";

        const int before = row.value(control);
        turnWheel(control, 1);
        EXPECT_EQ(row.value(control), before) << "not focused: the setting stays";
        EXPECT_GT(page.verticalScrollBar()->value(), 0) << "the page scrolled instead";
        EXPECT_FALSE(control->hasFocus());

        // Back to the top, so that the control is in view again for the click.
        page.verticalScrollBar()->setValue(0);
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, control->height() / 2));
        // The click opens the drop-down's list, which would otherwise stay in front and take the
        // input.
        if (auto* combo = qobject_cast<QComboBox*>(control)) combo->hidePopup();
        control->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return control->hasFocus(); }));
        // Read again after the click, because a click near the left end of the slider may itself
        // move the value away from 50.
        const int clicked = row.value(control);
        turnWheel(control, 1);
        EXPECT_NE(row.value(control), clicked) << "focused by a click: the wheel changes it";
    }
}

// A scroll bar shares its base class with the slider, yet must not be guarded, or the wheel over
// it would stop scrolling. The plain parent gives null even though it holds a spin box: the answer
// concerns the widget asked about, not its children.
TEST_F(WheelGuardTest, ScrollBarsAndPlainWidgetsAreLeftAlone) {
    QScrollBar bar(Qt::Vertical);
    QWidget plain;
    auto* inner = new QSpinBox(&plain);
    EXPECT_EQ(WheelGuard::guardedControl(&bar), nullptr);
    EXPECT_EQ(WheelGuard::guardedControl(&plain), nullptr);
    EXPECT_EQ(WheelGuard::guardedControl(inner), inner);
}
