#pragma once

#include "chat/ui/views/busy_spinner.h"
#include "core/ui/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vorel {

// A full-width button of the role tools' pages whose text can be led by a small progress ring
// while its work runs.
class BusyButton final : public QPushButton {
public:
    explicit BusyButton(QWidget* parent) : QPushButton(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(8);
        m_spinner = new BusySpinner(16, 2.0, AppTheme::scheme().primary, this);
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("busyButtonText"));
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addStretch();
        row->addWidget(m_spinner);
        row->addWidget(m_label);
        row->addStretch();
        m_spinner->hide();
        setMinimumHeight(40);
    }

    void setState(const QString& text, bool busy) {
        m_label->setText(text);
        setAccessibleName(text);
        m_spinner->setVisible(busy);
    }
    [[nodiscard]] QString label() const { return m_label->text(); }
    [[nodiscard]] bool isBusy() const { return m_spinner->isVisibleTo(this); }

private:
    BusySpinner* m_spinner;
    QLabel* m_label;
};

}  // namespace vorel
