#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QSlider;
class QToolButton;

namespace vorel {

class HoldAction;

// A bounded number: a slider between a minus and a plus button, and a typed-value dialog. The
// dialog opens by holding the slider, by a double-click on its handle (which never moves it), or
// from the slider's context menu, and the slider's tooltip says so; the owner's value text beside
// the slider, when it hands it over, opens it the same ways. The control never changes its value
// by itself: it proposes values through `onChanged`, and the owner stores them and calls setValue.
class VOREL_EXPORT EnhancedSlider : public QWidget {
    Q_OBJECT
public:
    EnhancedSlider(double value, double min, double max, int divisions, QString label,
                   std::function<void(double)> onChanged, double step, int decimalPlaces, QWidget* parent = nullptr);

    void setValue(double value, const QString& label);
    [[nodiscard]] double value() const { return m_value; }
    [[nodiscard]] QToolButton* minusButton() const { return m_minus; }
    [[nodiscard]] QToolButton* plusButton() const { return m_plus; }
    [[nodiscard]] QSlider* slider() const { return m_slider; }
    [[nodiscard]] HoldAction* inputAction() const { return m_hold; }
    // The slider's handle, in the slider's coordinates.
    [[nodiscard]] QRect handleRect() const;
    // The owner's text showing the value: a double-click, a hold or its context menu opens the
    // typed-value dialog too.
    void bindValueLabel(QWidget* label);

    // The value written with `decimalPlaces` digits, a tie rounded away from zero.
    [[nodiscard]] static QString fixed(double value, int decimalPlaces);
    // "Enter a value from 0.0 to 2.0" (Chinese when the localization is); a slider of whole
    // numbers (no decimal places) names whole numbers: "Enter a value from 5 to 500".
    [[nodiscard]] static QString rangeText(double min, double max, int decimalPlaces = -1);
    // The longest leading part of `text` of the form digits, at most one point, digits.
    [[nodiscard]] static QString filterInput(const QString& text);
    // The typed text as a value in range, or nothing.
    [[nodiscard]] static std::optional<double> acceptInput(const QString& text, double min, double max);

public Q_SLOTS:
    void decrement();
    void increment();
    // The typed-value dialog.
    void showInputDialog();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    int toPosition(double value) const;

    double m_value, m_min, m_max;
    int m_divisions;
    QString m_label;
    std::function<void(double)> m_onChanged;
    double m_step;
    int m_decimalPlaces;
    QString m_textController;
    QToolButton* m_minus;
    QSlider* m_slider;
    QToolButton* m_plus;
    bool m_updating = false;
    HoldAction* m_hold;
    QWidget* m_valueLabel = nullptr;
};

}  // namespace vorel
