/*
 * Lets the user propose a number by moving a slider, stepping with two buttons or typing into a
 * dialog. Each route ends in m_onChanged with the proposed value, while m_value changes in
 * setValue, which then brings the slider and buttons up to date through refresh. The slider itself
 * works in whole positions from 0 to m_divisions, so values are mapped to positions and back.
 * Slider moves made by refresh are marked with m_updating and are not reported as proposals.
 */
#include "core/ui/enhanced_slider.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/field_error_label.h"
#include "core/ui/hold_action.h"
#include "core/ui/painted_icon.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace vorel {

namespace {

QString shortest(double v, int decimalPlaces) {
    // A whole count reads as one ("5", not "5.0").
    if (decimalPlaces == 0) return QString::number(qRound64(v));
    // The shortest decimal text that reads back as the same number, never in exponent form (30 is
    // "30.0", not "3e+01").
    QString s = QString::number(v, 'f', QLocale::FloatingPointShortest);
    // A whole number comes out of the shortest form without a point, so 2 becomes "2" and then
    // "2.0".
    if (!s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
    return s;
}

QString inputLabel() { return pickText("输入数值", "Enter a value"); }

}  // namespace

// The division count is raised to at least 1 because the slider's position is divided by it.
EnhancedSlider::EnhancedSlider(double value, double min, double max, int divisions, QString label,
                               std::function<void(double)> onChanged, double step, int decimalPlaces, QWidget* parent)
    : QWidget(parent), m_value(value), m_min(min), m_max(max), m_divisions(std::max(1, divisions)),
      m_label(std::move(label)), m_onChanged(std::move(onChanged)), m_step(step), m_decimalPlaces(decimalPlaces) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_minus = new QToolButton(this);
    setPaintedIcon(m_minus, PaintedIcon::minus);
    m_minus->setMinimumSize(32, 32);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, m_divisions);
    m_plus = new QToolButton(this);
    setPaintedIcon(m_plus, PaintedIcon::plus);
    m_plus->setMinimumSize(32, 32);
    row->addWidget(m_minus);
    row->addWidget(m_slider, 1);
    row->addWidget(m_plus);
    m_hold = new HoldAction(m_slider, inputLabel());
    m_hold->setHint(pickText("双击滑块或右键：", "Double-click the handle or right-click: ") + inputLabel());
    connect(m_hold, &HoldAction::triggered, this, &EnhancedSlider::showInputDialog);
    m_slider->installEventFilter(this);
    connect(m_minus, &QToolButton::clicked, this, &EnhancedSlider::decrement);
    connect(m_plus, &QToolButton::clicked, this, &EnhancedSlider::increment);
    // Turns a position back into a value: with a range of 0 to 2 and 20 divisions, position 5
    // proposes 0.5.
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        if (m_updating) return;
        m_hold->cancel();  // a press that moved the value is no hold
        if (m_onChanged) m_onChanged(m_min + (m_max - m_min) * double(position) / double(m_divisions));
    });
    refresh();
}

void EnhancedSlider::setValue(double value, const QString& label) {
    m_value = value;
    m_label = label;
    refresh();
}

int EnhancedSlider::toPosition(double value) const {
    // An empty or reversed range and a NaN value land on position 0, which keeps a zero divisor
    // and a NaN away from the rounding below.
    if (!(m_max > m_min) || std::isnan(value)) return 0;
    // With a range of 0 to 2 and 20 divisions, 0.52 gives 5.2 and lands on position 5; a value of
    // 3 is clamped to 2 and lands on 20.
    return int(std::lround((std::clamp(value, m_min, m_max) - m_min) / (m_max - m_min) * m_divisions));
}

void EnhancedSlider::refresh() {
    // The slider emits valueChanged from inside setValue. Without the flag, the owner would be
    // handed the value of the nearest position in place of the one it has just set.
    m_updating = true;
    m_slider->setValue(toPosition(m_value));
    m_slider->setToolTip(m_label);
    m_updating = false;
    m_minus->setEnabled(m_value > m_min);  // false for NaN
    m_plus->setEnabled(m_value < m_max);
}

void EnhancedSlider::decrement() {
    const double next = m_value - m_step;
    // A step that would pass the minimum is dropped, not clamped: from 0.3 with a step of 0.5 and
    // a minimum of 0, nothing is proposed.
    if (next >= m_min && m_onChanged) m_onChanged(next);
}

void EnhancedSlider::increment() {
    const double next = m_value + m_step;
    if (next <= m_max && m_onChanged) m_onChanged(next);
}

// Scales, rounds to a whole number and scales back. For 1.005 with 2 places the product is
// slightly below 100.5; written with 15 digits it reads 100.5, which rounds to 101 and gives
// "1.01".
QString EnhancedSlider::fixed(double value, int decimalPlaces) {
    const double scale = std::pow(10.0, decimalPlaces);
    // Decimal text first, so 0.125 rounds as the written number rather than its binary neighbour.
    const double scaled = QString::number(value * scale, 'g', 15).toDouble();
    const double rounded = std::round(scaled) / scale;  // std::round: ties away from zero
    return QString::number(rounded, 'f', decimalPlaces);
}

QString EnhancedSlider::rangeText(double min, double max, int decimalPlaces) {
    return pickText(QStringLiteral("输入 %1 - %2 之间的数值"), QStringLiteral("Enter a value from %1 to %2"))
        .arg(shortest(min, decimalPlaces), shortest(max, decimalPlaces));
}

// The pattern can match nothing, so the result may be empty: "12.3.4" keeps "12.3", while "-5"
// keeps no text at all because the sign is not accepted.
QString EnhancedSlider::filterInput(const QString& text) {
    static const QRegularExpression lead(QStringLiteral("^\\d*\\.?\\d*"));
    return lead.match(text).captured(0);
}

std::optional<double> EnhancedSlider::acceptInput(const QString& text, double min, double max) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    // The range test is written as a negated "inside" check so that a parsed NaN fails it too.
    // Empty text already fails the conversion.
    if (!ok || !(v >= min && v <= max)) return std::nullopt;
    return v;
}

// Asks the style where the handle is drawn. QSlider's own method for filling the option is
// protected, so the fields are copied by hand; the position, range and inversion must match the
// slider or the rectangle would belong to another handle position.
QRect EnhancedSlider::handleRect() const {
    QStyleOptionSlider option;
    option.initFrom(m_slider);
    option.orientation = m_slider->orientation();
    option.minimum = m_slider->minimum();
    option.maximum = m_slider->maximum();
    option.sliderPosition = m_slider->sliderPosition();
    option.sliderValue = m_slider->value();
    option.singleStep = m_slider->singleStep();
    option.pageStep = m_slider->pageStep();
    option.upsideDown = m_slider->invertedAppearance();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return m_slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, m_slider);
}

void EnhancedSlider::bindValueLabel(QWidget* label) {
    // Binding the same label again must not give it a second HoldAction, which would open the
    // dialog twice.
    if (!label || label == m_valueLabel) return;
    m_valueLabel = label;
    auto* hold = new HoldAction(label, inputLabel());
    hold->setHint(pickText("双击或右键：", "Double-click or right-click: ") + inputLabel());
    connect(hold, &HoldAction::triggered, this, &EnhancedSlider::showInputDialog);
    label->installEventFilter(this);
}

bool EnhancedSlider::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonDblClick) return QWidget::eventFilter(watched, event);
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() != Qt::LeftButton) return QWidget::eventFilter(watched, event);
    // The handle and the value text show the value: a double-click there asks for a typed one and
    // is kept from the slider, which would take it for a press on its track.
    const bool onValue = (watched == m_slider && handleRect().contains(e->position().toPoint())) ||
                         (m_valueLabel && watched == m_valueLabel);
    if (!onValue) return QWidget::eventFilter(watched, event);
    // The presses of this double-click may have begun a hold; cancelling it keeps that hold from
    // opening another dialog.
    m_hold->cancel();
    showInputDialog();
    return true;
}

void EnhancedSlider::showInputDialog() {
    m_textController = fixed(m_value, m_decimalPlaces);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("enhancedSliderInput"));
    dialog->setWindowTitle(inputLabel());
    auto* layout = new QVBoxLayout(dialog);
    auto* field = new QLineEdit(m_textController, dialog);
    field->setPlaceholderText(rangeText(m_min, m_max, m_decimalPlaces));
    layout->addWidget(field);
    auto* error = new FieldErrorLabel(field, dialog);
    error->setObjectName(QStringLiteral("enhancedSliderInputError"));
    layout->addWidget(error);
    // textEdited is emitted for the user's edits and not for setText, so writing the filtered text
    // back does not call this handler again.
    connect(field, &QLineEdit::textEdited, dialog, [field](const QString& text) {
        const QString kept = filterInput(text);
        if (kept != text) field->setText(kept);
    });
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    auto* confirm = buttons->addButton(pickText("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const double min = m_min, max = m_max;
    const int decimals = m_decimalPlaces;
    // Text that is no number in range leaves the dialog open with the range as its message. A good
    // value is proposed before the dialog closes, and the slider stays as it is until the owner
    // calls setValue.
    connect(confirm, &QPushButton::clicked, dialog, [this, dialog, field, error, min, max, decimals] {
        m_textController = field->text();
        const auto v = acceptInput(field->text(), min, max);
        if (!v) {
            error->showError(rangeText(min, max, decimals));
            return;
        }
        if (m_onChanged) m_onChanged(*v);
        dialog->accept();
    });
    // Deletion is deferred to the event loop, so the dialog still exists while the other receivers
    // of finished, such as a waiting DialogRunner, are notified.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    field->setFocus();
    // Through the navigator like every dialog: framed over the dimmed window.
    fireAndForget(DialogRunner::run(dialog));
}

}  // namespace vorel
