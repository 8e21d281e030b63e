/*
 * Lays out an arrow and a title in a row, turns left-button releases into a signal, and draws the
 * arrow again whenever the state or the accent colour is set.
 */
#include "chat/ui/views/fold_header.h"

#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace vorel {

FoldHeader::FoldHeader(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    m_arrow = new QLabel(this);
    m_arrow->setFixedWidth(16);
    m_title = new QLabel(this);
    m_row->addWidget(m_arrow, 0, Qt::AlignTop);
    m_row->addWidget(m_title, 1);
    setExpanded(false);
}

void FoldHeader::addTrailing(QWidget* part) {
    // Parts sit right after the title, which then keeps only the width it needs.
    if (!m_hasTrailing) {
        m_row->setStretchFactor(m_title, 0);
        m_row->addStretch(1);
        m_hasTrailing = true;
    }
    // The last item is the stretch, so a part goes in just before it and parts keep the order of
    // the calls: the first lands at index 2, the next at 3.
    m_row->insertWidget(m_row->count() - 1, part);
}

void FoldHeader::setExpanded(bool expanded) {
    m_expanded = expanded;
    m_arrow->setPixmap(paintedIconPixmap(expanded ? PaintedIcon::expandMore : PaintedIcon::chevronRight, 16,
                                         m_accent, devicePixelRatioF()));
}

void FoldHeader::setAccent(const QColor& color) {
    m_accent = color;
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(color)));
    // The colour is baked into the arrow's pixmap, so the arrow is drawn again in its present
    // state.
    setExpanded(m_expanded);
}

void FoldHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit toggleRequested();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace vorel
