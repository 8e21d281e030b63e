/*
 * Drives a slider that has an extra dialog for typing a value. Each test builds the slider in a
 * host window, opens the dialog or rests the mouse over a widget, and looks at what the user would
 * see. The values handed to the callback are collected in a list, which separates opening the
 * dialog or typing a refused number, where the list stays empty, from confirming a good one. The
 * dialog is looked up by object name beneath the slider, and polled for because it need not be
 * there as soon as the input event returns.
 */
#include "core/ui/enhanced_slider.h"
#include <QPushButton>
#include "core/toast_utils.h"
#include "core/ui/hold_action.h"
#include "support/core_fixture.h"
#include "support/hold_menu.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace vorel;

namespace {
// Adds nothing to the core fixture; it gives these tests their own suite name.
class EnhancedSliderTest : public test::CoreTest {};
}  // namespace

// The typed-value dialog has a way a mouse finds on the slider and on the owner's value text, and
// none of them moves the slider or proposes a value.
TEST_F(EnhancedSliderTest, TheValueDialogOpensFromTheHandleTheValueTextAndTheMenuWithoutMovingIt) {
    enum class Way { DoubleClickHandle, DoubleClickValue, SliderMenu, ValueMenu, HoldSlider };
    const std::pair<const char*, Way> ways[] = {{"double-click on the handle", Way::DoubleClickHandle},
                                                {"double-click on the value text", Way::DoubleClickValue},
                                                {"the slider's context menu", Way::SliderMenu},
                                                {"the value text's context menu", Way::ValueMenu},
                                                {"holding the slider", Way::HoldSlider}};
    // Every way gets a new host and slider, so a dialog or a moved handle from one round cannot
    // affect the next.
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        QWidget host;
        host.resize(400, 60);
        auto* row = new QHBoxLayout(&host);
        QList<double> proposed;
        auto* slider = new EnhancedSlider(
            0.7, 0, 2, 20, "0.7", [&](double v) { proposed << v; }, 0.1, 1, &host);
        auto* value = new QLabel(QStringLiteral("0.7"), &host);
        // Binding the label is what gives the owner's value text its own double-click, menu and
        // tooltip; the label itself is a plain QLabel.
        slider->bindValueLabel(value);
        row->addWidget(slider, 1);
        row->addWidget(value);
        host.show();
        // The handle's rectangle is used below as a click target, so the window has to be laid out
        // and on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        // Taken before the input, since a press on a slider can itself move the handle.
        const int position = slider->slider()->value();

        switch (way) {
        case Way::DoubleClickHandle: {
            // The rectangle is in the inner slider's coordinates, the same widget that receives
            // the event.
            const QPoint handle = slider->handleRect().center();
            QTest::mouseDClick(slider->slider(), Qt::LeftButton, {}, handle);
            break;
        }
        case Way::DoubleClickValue:
            QTest::mouseDClick(value, Qt::LeftButton);
            break;
        case Way::SliderMenu:
            EXPECT_EQ(test::chooseHoldMenuEntry(slider->slider()), QStringLiteral("Enter a value"));
            break;
        case Way::ValueMenu:
            EXPECT_EQ(test::chooseHoldMenuEntry(value), QStringLiteral("Enter a value"));
            break;
        case Way::HoldSlider: {
            QSignalSpy held(slider->inputAction(), &HoldAction::triggered);
            QTest::mousePress(slider->slider(), Qt::LeftButton, {}, slider->handleRect().center());
            // The button is released only after the hold has fired; an earlier release would make
            // it an ordinary press. The ten seconds are an upper limit, as the wait ends with the
            // signal.
            ASSERT_TRUE(held.wait(10000));
            QTest::mouseRelease(slider->slider(), Qt::LeftButton, {}, slider->handleRect().center());
            break;
        }
        }
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            dialog = slider->findChild<QDialog*>(QStringLiteral("enhancedSliderInput"));
            return dialog && dialog->isVisible();
        }));
        // The field starts with the current value, so the user edits 0.7 rather than an empty
        // line.
        EXPECT_EQ(dialog->findChild<QLineEdit*>()->text(), QStringLiteral("0.7"));
        EXPECT_TRUE(proposed.isEmpty()) << "nothing proposed by opening it";
        EXPECT_EQ(slider->slider()->value(), position) << "the slider did not move";
        // Closed before the host leaves scope, because the dialog is a descendant of the slider
        // and goes away with it.
        dialog->reject();
    }
}

TEST_F(EnhancedSliderTest, TheSlidersTooltipSaysHowToTypeAValue) {
    struct Case {
        const char* language;
        QString slider, value;
    };
    // The slider's tooltip has its value on the first line and the hint on the second. The label
    // already shows the value, so its tooltip is the hint alone, and it does not mention the
    // handle.
    const Case cases[] = {
        {"en", "0.7\nDouble-click the handle or right-click: Enter a value", "Double-click or right-click: Enter a value"},
        {"zh", QStringLiteral("0.7\n双击滑块或右键：输入数值"), QStringLiteral("双击或右键：输入数值")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Set before the widgets are built, so they are created under the language being checked.
        useLanguage(c.language);
        QWidget host;
        auto* row = new QHBoxLayout(&host);
        auto* slider = new EnhancedSlider(
            0.7, 0, 2, 20, "0.7", [](double) {}, 0.1, 1, &host);
        auto* value = new QLabel(QStringLiteral("0.7"), &host);
        slider->bindValueLabel(value);
        row->addWidget(slider, 1);
        row->addWidget(value);
        host.show();
        EXPECT_EQ(test::restingToolTip(slider->slider()), c.slider);
        EXPECT_EQ(test::restingToolTip(value), c.value);
    }
}

// A value out of range is said inside the dialog, under its field, where no toast covers the
// buttons; typing takes the message away, and a value in range is taken.
TEST_F(EnhancedSliderTest, AValueOutOfRangeIsSaidUnderTheFieldInsideTheDialog) {
    QWidget host;
    host.resize(400, 60);
    auto* row = new QHBoxLayout(&host);
    QList<double> proposed;
    auto* slider = new EnhancedSlider(
        0.7, 0, 2, 20, "0.7", [&](double v) { proposed << v; }, 0.1, 1, &host);
    row->addWidget(slider);
    host.show();
    QTest::mouseDClick(slider->slider(), Qt::LeftButton, {}, slider->handleRect().center());
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        dialog = slider->findChild<QDialog*>(QStringLiteral("enhancedSliderInput"));
        return dialog && dialog->isVisible();
    }));
    auto* field = dialog->findChild<QLineEdit*>();
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("enhancedSliderInputError"));
    ASSERT_TRUE(field && error);
    QPushButton* confirm = nullptr;
    // The button has to be found by its caption, which ties the test to the English texts.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Confirm")) confirm = b;
    ASSERT_TRUE(confirm);
    // 5 lies above the upper end of 2, so confirming must leave the dialog open and the callback
    // uncalled.
    field->setText(QStringLiteral("5"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Enter a value from 0.0 to 2.0"));
    EXPECT_FALSE(ToastUtils::rememberedText().has_value()) << "no toast over the dialog";
    EXPECT_TRUE(proposed.isEmpty());
    // Backspace does two jobs: it is the keystroke that hides the message, and it empties the
    // field. Without it the next keys would make "51.5", which is out of range too.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(error->isVisible()) << "typing takes the message away";
    QTest::keyClicks(field, QStringLiteral("1.5"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    // Comparing the whole list also shows that the refused 5 was never proposed and that 1.5 came
    // through once.
    EXPECT_EQ(proposed, QList<double>{1.5});
}
