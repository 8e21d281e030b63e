/*
 * Shows how far a run has got and stays open until that run ends it. setProcessed() feeds both the
 * count line and the ring. The m_finishing flag guards the ways out: reject() and closeEvent()
 * have no effect until finish() has set it.
 */
#include "worldinfo/ui/vectorize_progress_dialog.h"

#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"
#include "core/ui/plain_text.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vorel {

// The circular indicator: a grey track with the done part drawn over it in the theme colour.
class VectorizeProgressDialog::Ring final : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) { setFixedSize(56, 56); }
    // update() only schedules a repaint, so several steps in quick succession may share one.
    void setFraction(double fraction) {
        m_fraction = fraction;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 5-pixel pen is centred on the outline and reaches 2.5 pixels beyond it; the inset
        // keeps the stroke from being clipped at the widget's edge.
        const QRectF area = QRectF(rect()).adjusted(5, 5, -5, -5);
        p.setPen(QPen(AppTheme::scheme().surfaceContainerHighest, 5));
        p.drawEllipse(area);
        // Leaves the bare track at zero, where the round cap could otherwise show as a dot.
        if (m_fraction <= 0) return;
        p.setPen(QPen(AppTheme::scheme().primary, 5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree: 90 * 16 is twelve o'clock and a negative
        // span runs clockwise. A fraction of 0.25 gives -1440, a quarter turn; anything above 1
        // stops at the full circle.
        p.drawArc(area, 90 * 16, -int(360 * 16 * std::min(1.0, m_fraction)));
    }

private:
    double m_fraction = 0;
};

VectorizeProgressDialog::VectorizeProgressDialog(int total, bool separatorMode, QWidget* parent)
    : QDialog(parent), m_total(total) {
    setObjectName(QStringLiteral("vectorizeProgressDialog"));
    setModal(true);
    // Only hides the button; close requests from the window system still arrive in closeEvent().
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(12);
    m_ring = new Ring(this);
    column->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("vectorizeProgressCount"));
    m_count->setAlignment(Qt::AlignCenter);
    column->addWidget(m_count);
    auto* method = plainLabel(separatorMode ? pickText("使用自定义分隔符(===[VOrel]===)分段",
                                                       "Use custom separator (===[VOrel]===) for segmentation")
                                            : pickText("按自然语言分段", "Use natural language segmentation"),
                              this);
    method->setObjectName(QStringLiteral("vectorizeProgressMethod"));
    method->setAlignment(Qt::AlignCenter);
    QFont small = method->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    method->setFont(small);
    column->addWidget(method);
    // Needs the ring and the count label, so it comes after both are made.
    setProcessed(0);
}

QString VectorizeProgressDialog::countText() const {
    return pickText("正在向量化... (", "Vectorizing... (") + QString::number(m_processed) + QLatin1Char('/') +
           QString::number(m_total) + QLatin1Char(')');
}

// Takes the running total, not a step: 5 of 20 fills a quarter. A total of zero is kept out of the
// division.
void VectorizeProgressDialog::setProcessed(int processed) {
    m_processed = processed;
    m_count->setText(countText());
    m_ring->setFraction(m_total > 0 ? double(processed) / m_total : 0.0);
}

// The flag is set before done(), so that a close event raised while closing is let through.
void VectorizeProgressDialog::finish() {
    m_finishing = true;
    done(QDialog::Accepted);
}

void VectorizeProgressDialog::reject() {
    // Only the run ends the dialog.
    if (m_finishing) QDialog::reject();
}

// Accepting Escape also keeps it from travelling on to a parent widget.
void VectorizeProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void VectorizeProgressDialog::closeEvent(QCloseEvent* event) {
    if (!m_finishing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace vorel
