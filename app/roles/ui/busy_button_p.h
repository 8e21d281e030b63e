#pragma once

#include "core/ui/busy_spinner.h"
#include "core/ui/app_theme.h"

#include <QPushButton>
#include <QResizeEvent>

namespace vorel {

// A full-width button of the role tools' pages whose text can be led by a small progress ring
// while its work runs. The text is the button's own, so it follows the button's style.
class BusyButton final : public QPushButton {
public:
    explicit BusyButton(QWidget* parent) : QPushButton(parent) {
        m_spinner = new BusySpinner(16, 2.0, AppTheme::scheme().onSurfaceVariant, this);
        m_spinner->hide();
        setMinimumHeight(40);
    }

    void setState(const QString& text, bool busy) {
        setText(text);
        m_spinner->setVisible(busy);
        placeSpinner();
    }
    [[nodiscard]] QString label() const { return text(); }
    [[nodiscard]] bool isBusy() const { return m_spinner->isVisibleTo(this); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        placeSpinner();
    }

private:
    // Just before the centred text.
    void placeSpinner() {
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int x = qMax(4, (width() - textWidth) / 2 - m_spinner->width() - 8);
        m_spinner->move(x, (height() - m_spinner->height()) / 2);
    }

    BusySpinner* m_spinner;
};

}  // namespace vorel
