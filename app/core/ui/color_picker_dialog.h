#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace vorel {

class ColorPickerView;

// Chooses a colour with a picker (hue, saturation/value, opacity) and a "#AARRGGBB" field that
// follows every valid edit at once. Confirm returns the colour last made valid; Reset hands the
// default colour to the owner's callback and closes with nothing.
class VOREL_EXPORT ColorPickerDialog final : public QDialog {
    Q_OBJECT
public:
    using ResetCallback = std::function<void(const QColor&)>;

    ColorPickerDialog(QString title, QColor startColor, QColor defaultColor, ResetCallback onReset,
                      QWidget* parent = nullptr);

    // Opens the dialog modally over `context` (through the navigator when there is one) and
    // completes with the confirmed colour, or nothing after Cancel, Reset or dismissal.
    [[nodiscard]] static QCoro::Task<std::optional<QColor>> show(QWidget* context, QColor startColor,
                                                                 QColor defaultColor, ResetCallback onReset,
                                                                 QString title);
    using QDialog::show;

    [[nodiscard]] QColor pickerColor() const { return m_pickerColor; }
    [[nodiscard]] QString lastValidHex() const { return m_lastValidHex; }
    [[nodiscard]] QLineEdit* hexField() const { return m_field; }
    [[nodiscard]] ColorPickerView* picker() const { return m_picker; }

    // "#" then 6 or 8 hexadecimal digits; nothing else.
    [[nodiscard]] static bool isValidHexColor(const QString& text);
    // Eight upper-case digits, alpha first, zero-padded.
    [[nodiscard]] static QString colorToHex(const QColor& color);

private:
    void updateColorFromPicker(const QColor& color);
    void updateColorFromText(const QString& text);
    void updateTextController();
    void validateAndCorrectInput();
    void restoreLastValidValue();
    void replaceTextLater(const QString& text);

    QColor m_pickerColor;
    QColor m_defaultColor;
    ResetCallback m_onReset;
    QString m_lastValidHex;
    ColorPickerView* m_picker;
    QLineEdit* m_field;
};

}  // namespace vorel
