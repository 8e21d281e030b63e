/*
 * Checks the colour dialog in three ways: its static text and colour conversions, the link between
 * hex field and picker, and the awaited answer of the static show call. The linking tests build
 * the dialog themselves and read it back through hexField, picker and pickerColor. The show test
 * has no pointer to its dialog, so it looks among the application's top-level widgets from a timer
 * that fires while waitFor runs the event loop. Colours are compared as 32-bit ARGB numbers with
 * alpha in the top byte.
 */
#include "core/ui/color_picker_dialog.h"
#include "core/ui/color_picker_view.h"

#include "support/test_env.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

using namespace vorel;

namespace {

// Types `text` into the field as a user would (replacing what is there).
void typeInto(QLineEdit* field, const QString& text) {
    // With everything selected, one Backspace empties the field; otherwise the new text would be
    // added to the old. The keys arrive one by one, so the dialog also sees each prefix:
    // "#80ff00aa" passes through the valid "#80ff00" on its way.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

}  // namespace

// Valid text is "#" and then exactly six or eight hex digits in either case. "#12 456", "#0x1234"
// and "#GG0000" each have six characters after the "#", so a check of the length alone would let
// them through.
TEST(ColorPickerDialog, HexTextValidity) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"#12ab56", true},     {"#80FF0000", true}, {"#FFFFFFFF", true}, {"FF00FF00", false},
                 {"#123", false},       {"#1234", false},    {"#12345", false},   {"#1234567", false},
                 {"#123456789", false}, {"#12 456", false},  {"#0x1234", false},  {"# 123456", false},
                 {"#GG0000", false},    {"", false},         {"#", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ColorPickerDialog::isValidHexColor(QString::fromLatin1(c.text)), c.valid) << c.text;
}

// The result has no "#", and the alpha byte comes first and is padded: 0x0F123456 gives
// "0F123456", not "F123456".
TEST(ColorPickerDialog, ColourToHexIsEightUpperCaseDigits) {
    struct Case {
        QColor color;
        const char* hex;
    } cases[] = {
        {QColor::fromRgba(0x0F123456), "0F123456"},
        {QColor::fromRgba(0x00000000), "00000000"},
        {QColor::fromRgba(0xFFABCDEF), "FFABCDEF"},
        {QColor::fromRgba(0x80FF0000), "80FF0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(ColorPickerDialog::colorToHex(c.color), QString::fromLatin1(c.hex));
}

TEST(ColorPickerDialog, FieldFollowsValidEditsAndNormalisesOnEnter) {
    test::TestEnv env;
    ColorPickerDialog dialog(QStringLiteral("Pick"), QColor::fromRgba(0x0F123456), Qt::white, {});
    dialog.show();
    QLineEdit* field = dialog.hexField();
    EXPECT_EQ(field->text(), QStringLiteral("#0F123456")) << "alpha below 16 keeps its leading zero";

    // The rows run in order on one dialog. The last two expect the colour that the third row left
    // behind, 0x80FF00AA, so moving or removing that row changes what they have to expect.
    struct Case {
        const char* typed;
        quint32 picked;          // colour chosen right after typing
        const char* whileTyped;  // field text before Enter
        const char* afterEnter;  // field text after Enter
    } cases[] = {
        {"#12ab56", 0xFF12AB56, "#12ab56", "#FF12AB56"},
        {"#80FF0000", 0x80FF0000, "#80FF0000", "#80FF0000"},
        {"#80ff00aa", 0x80FF00AA, "#80ff00aa", "#80FF00AA"},
        {"#12345", 0x80FF00AA, "#12345", "#80FF00AA"},      // invalid: the last valid colour stays
        {"FF00FF00", 0x80FF00AA, "FF00FF00", "#80FF00AA"},  // no "#": never valid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        typeInto(field, QString::fromLatin1(c.typed));
        // Six digits mean an opaque colour: "#12ab56" is read as 0xFF12AB56.
        EXPECT_EQ(dialog.pickerColor().rgba(), c.picked);
        EXPECT_EQ(dialog.picker()->color().rgba(), c.picked) << "the picker follows the text";
        // The text must stay as typed until Enter. If "#80ff00" were completed to eight digits at
        // once, the last two digits of "#80ff00aa" could no longer be typed.
        EXPECT_EQ(field->text(), QString::fromLatin1(c.whileTyped));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(test::waitUntil([&] { return field->text() == QString::fromLatin1(c.afterEnter); }))
            << field->text().toStdString();
    }
}

TEST(ColorPickerDialog, PickerRewritesFieldAtOnce) {
    test::TestEnv env;
    ColorPickerDialog dialog(QStringLiteral("Pick"), QColor::fromRgba(0xFFFF0000), Qt::white, {});
    dialog.show();
    dialog.picker()->pickAt(QPointF(0, 0));  // top-left of the area: white at the current hue
    EXPECT_EQ(dialog.hexField()->text(), QStringLiteral("#FFFFFFFF"));
    EXPECT_EQ(dialog.pickerColor().rgba(), 0xFFFFFFFFu);
    dialog.picker()->pickAt(QPointF(300, 240));  // bottom-right: black
    EXPECT_EQ(dialog.hexField()->text(), QStringLiteral("#FF000000"));
    // lastValidHex leaves out the "#" that the field shows.
    EXPECT_EQ(dialog.lastValidHex(), QStringLiteral("FF000000"));
}

TEST(ColorPickerDialog, ShowAnswersConfirmResetAndCancel) {
    test::TestEnv env;
    struct Case {
        const char* button;
        const char* typed;
        std::optional<quint32> result;
        bool resetCalled;
    } cases[] = {
        {"colorConfirmButton", "#12", 0xFF00FF00, false},  // half-typed text: the last valid colour
        {"colorConfirmButton", "#4400FF00", 0x4400FF00, false},
        {"colorResetButton", "#4400FF00", std::nullopt, true},
        {"colorCancelButton", "#4400FF00", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        std::optional<QColor> resetWith;
        // Has to be queued before show is called, because waitFor returns only after the dialog is
        // answered. The timer fires once, so the dialog must be visible by then or no button is
        // pressed.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<ColorPickerDialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                typeInto(dialog->hexField(), QString::fromLatin1(c.typed));
                dialog->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
            }
        });
        const auto result = QCoro::waitFor(ColorPickerDialog::show(
            nullptr, QColor::fromRgba(0xFF00FF00), QColor::fromRgba(0xFF123456),
            [&](const QColor& color) { resetWith = color; }, QStringLiteral("Select color")));
        // An ASSERT, because the next line dereferences result whenever the row expects a colour.
        ASSERT_EQ(result.has_value(), c.result.has_value());
        if (c.result) EXPECT_EQ(result->rgba(), *c.result);
        // Reset and Cancel both return no colour; only the callback, which gets the reset colour,
        // tells them apart.
        EXPECT_EQ(resetWith.has_value(), c.resetCalled);
        if (c.resetCalled) EXPECT_EQ(resetWith->rgba(), 0xFF123456u);
    }
}

TEST(ColorPickerDialog, AClickOnTheHueBarMovesTheHueThere) {
    test::TestEnv env;
    ColorPickerDialog dialog(QStringLiteral("Pick"), QColor::fromRgba(0xFFFF0000), Qt::white, {});
    dialog.show();
    auto* hue = dialog.findChild<QSlider*>(QStringLiteral("colorPickerHue"));
    ASSERT_NE(hue, nullptr);
    // Three quarters of the way along a 360 degree bar is hue 270. The dialog starts at red, hue
    // 0, so a handle that moved by only a small step would fall outside the tolerance of 20.
    QTest::mouseClick(hue, Qt::LeftButton, {}, QPoint(hue->width() * 3 / 4, hue->height() / 2));
    EXPECT_NEAR(hue->value(), 270, 20) << "the handle goes where the bar was clicked";
    EXPECT_NEAR(dialog.pickerColor().hsvHue(), 270, 20);
}
