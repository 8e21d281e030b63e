/*
 * Lets the user choose a colour with a picker or by typing hex digits, and keeps the two in step.
 * m_pickerColor is the current choice and m_lastValidHex its eight-digit text, which the field
 * falls back to. A picker change rewrites the field at once; typing updates the picker as soon as
 * the text is valid, but the field's own text is corrected after the edit ends. show() runs the
 * dialog and returns the colour if it was confirmed.
 */
#include "core/ui/color_picker_dialog.h"

#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/color_picker_view.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/plain_text.h"

#include <QCoro/QCoroSignal>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace vorel {

// m_lastValidHex is computed from m_pickerColor, and members are initialised in the order of their
// declaration, so the colour must stay declared before the text. The picker and the field start
// without a parent and get one when the column layout takes them in.
ColorPickerDialog::ColorPickerDialog(QString title, QColor startColor, QColor defaultColor, ResetCallback onReset,
                                     QWidget* parent)
    : QDialog(parent), m_pickerColor(startColor.toRgb()), m_defaultColor(std::move(defaultColor)),
      m_onReset(std::move(onReset)), m_lastValidHex(colorToHex(m_pickerColor)),
      m_picker(new ColorPickerView(ColorPickerView::Options{}, nullptr)), m_field(new QLineEdit(nullptr)) {
    setObjectName(QStringLiteral("colorPickerDialog"));
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    auto* heading = plainLabel(title, this);
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    heading->setFont(f);
    outer->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->addWidget(m_picker);
    column->addSpacing(16);
    auto* label = new QLabel(pickText("颜色值", "Color value"), content);
    column->addWidget(label);
    m_field->setObjectName(QStringLiteral("colorHexField"));
    m_field->setPlaceholderText(QStringLiteral("#AARRGGBB"));
    m_field->setText(QStringLiteral("#") + m_lastValidHex);
    column->addWidget(m_field);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* row = new QHBoxLayout();
    auto* reset = new QPushButton(pickText("重置", "Reset"), this);
    reset->setObjectName(QStringLiteral("colorResetButton"));
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("colorCancelButton"));
    auto* confirm = new QPushButton(pickText("确定", "Confirm"), this);
    confirm->setObjectName(QStringLiteral("colorConfirmButton"));
    for (auto* b : {reset, cancel, confirm}) {
        b->setProperty("role", QStringLiteral("text"));
        // Otherwise Enter in the hex field would also press one of these buttons. Now it just
        // finishes the edit.
        b->setAutoDefault(false);
    }
    row->addStretch();
    row->addWidget(reset);
    row->addWidget(cancel);
    row->addWidget(confirm);
    outer->addLayout(row);

    // Set before the connection below, so a signal raised by this first colour cannot reach the
    // dialog.
    m_picker->setColor(m_pickerColor);
    connect(m_picker, &ColorPickerView::colorPicked, this, &ColorPickerDialog::updateColorFromPicker);
    // textEdited fires for the user's edits only, never for text set by the dialog itself.
    connect(m_field, &QLineEdit::textEdited, this, &ColorPickerDialog::updateColorFromText);
    connect(m_field, &QLineEdit::editingFinished, this, &ColorPickerDialog::validateAndCorrectInput);
    // Reset hands the default to the callback and then rejects, so show() returns no colour and
    // the caller learns of the reset through the callback alone.
    connect(reset, &QPushButton::clicked, this, [this] {
        if (m_onReset) m_onReset(m_defaultColor);
        reject();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<std::optional<QColor>> ColorPickerDialog::show(QWidget* context, QColor startColor, QColor defaultColor,
                                                           ResetCallback onReset, QString title) {
    // Inside the floating panel when opened from one of its pages.
    AppNavigator* navigator = AppNavigator::of(context);
    QWidget* parent = navigator ? navigator->dialogParent() : (context ? context->window() : nullptr);
    OwnedDialog<ColorPickerDialog> dialog(
        new ColorPickerDialog(std::move(title), startColor, std::move(defaultColor), std::move(onReset), parent));
    auto shown = DialogRunner::run(dialog.get(), navigator);
    const int result = co_await std::move(shown);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return dialog->pickerColor();
}

// Accepts "#1E88E5" and "#FF1E88E5", but not "#FFF" or digits without the hash sign.
bool ColorPickerDialog::isValidHexColor(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (!text.startsWith(QLatin1Char('#'))) return false;
    const QString rest = text.mid(1);
    return (rest.size() == 6 || rest.size() == 8) && digits.match(rest).hasMatch();
}

QString ColorPickerDialog::colorToHex(const QColor& color) {
    const QColor c = color.toRgb();
    // Halves round away from zero, as std::lround does.
    auto channel = [](float v) { return quint32(std::lround(double(v) * 255.0)); };
    // Packs alpha, red, green and blue from the top byte down, so opaque red becomes FFFF0000.
    // Padding to eight digits keeps leading zeros: fully transparent black is 00000000.
    const quint32 value =
        (channel(c.alphaF()) << 24) | (channel(c.redF()) << 16) | (channel(c.greenF()) << 8) | channel(c.blueF());
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

void ColorPickerDialog::updateColorFromPicker(const QColor& color) {
    m_pickerColor = color;
    updateTextController();
}

// Half-typed text is ignored rather than corrected, so the user can go on typing. On the way to
// "#1E88E5AA" the sixth digit gives an opaque 1E88E5, the seventh changes nothing, and the eighth
// makes 1E the alpha.
void ColorPickerDialog::updateColorFromText(const QString& text) {
    if (!isValidHexColor(text)) return;
    const QString digits = text.mid(1);
    bool ok = false;
    const quint32 value = (digits.size() == 6 ? QStringLiteral("FF") + digits : digits).toUInt(&ok, 16);
    if (!ok) {
        restoreLastValidValue();
        return;
    }
    // fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
    m_pickerColor = QColor::fromRgba(value);
    // Padding on the left with F adds the opaque alpha to six digits, matching the value parsed
    // above.
    m_lastValidHex = digits.toUpper().rightJustified(8, QLatin1Char('F'));
    m_picker->setColor(m_pickerColor);
}

void ColorPickerDialog::updateTextController() {
    m_lastValidHex = colorToHex(m_pickerColor);
    m_field->setText(QStringLiteral("#") + m_lastValidHex);
}

// Runs on Enter or when the field loses focus. "#1e88e5" becomes "#FF1E88E5"; the colour itself
// was already taken over while typing, so only the text changes. Invalid text such as "#1E88E5A"
// returns to the last valid value.
void ColorPickerDialog::validateAndCorrectInput() {
    const QString text = m_field->text();
    if (!isValidHexColor(text)) {
        restoreLastValidValue();
        return;
    }
    const QString digits = text.mid(1).toUpper();
    const QString normal = QStringLiteral("#") + (digits.size() == 6 ? QStringLiteral("FF") + digits : digits);
    if (text != normal) replaceTextLater(normal);
}

void ColorPickerDialog::restoreLastValidValue() {
    const QString last = QStringLiteral("#") + m_lastValidHex;
    if (m_field->text() != last) replaceTextLater(last);
}

void ColorPickerDialog::replaceTextLater(const QString& text) {
    // Not inside the event that finished the edit: the field may still be handling it.
    QPointer<QLineEdit> field(m_field);
    // The dialog as context drops the call if the dialog is destroyed first, and the weak pointer
    // covers the field. setText() does not raise textEdited, so the new text is not parsed again.
    QTimer::singleShot(0, this, [field, text] {
        if (field) field->setText(text);
    });
}

}  // namespace vorel
