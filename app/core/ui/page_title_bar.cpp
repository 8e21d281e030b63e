/*
 * Lays out a page's title row: a leave button, a bold title that takes the spare width, and the
 * buttons the page appends after it. iconButton() makes the leave button and the added icon
 * buttons alike, and also serves callers that have a bar of their own.
 */
#include "core/ui/page_title_bar.h"

#include "core/ui/app_navigator.h"
#include "core/ui/one_line_label.h"
#include "core/ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace vorel {

QToolButton* PageTitleBar::iconButton(QWidget* parent, const char* name, PaintedIcon icon, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(paintedIcon(icon));
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

PageTitleBar::PageTitleBar(const QString& title, const char* leaveName, PaintedIcon leaveIcon, const QString& leaveTip,
                           QWidget* parent)
    : QWidget(parent), m_row(new QHBoxLayout(this)), m_leave(iconButton(this, leaveName, leaveIcon, leaveTip)),
      m_title(new OneLineLabel(title, this)) {
    m_row->setContentsMargins(8, 4, 8, 4);
    QFont font = m_title->font();
    // Scales the label's own size: 10 points become 13.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    m_title->setFont(font);
    m_row->addWidget(m_leave);
    m_row->addWidget(m_title, 1);
    // The navigator is looked up at the click, not at construction, when the bar may not yet sit
    // inside one; with none found the click does nothing.
    connect(m_leave, &QToolButton::clicked, this, [this] {
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
    });
}

// New buttons land after the stretched title, in the order of the calls.
QToolButton* PageTitleBar::addIconButton(const char* name, PaintedIcon icon, const QString& tip) {
    QToolButton* b = iconButton(this, name, icon, tip);
    m_row->addWidget(b);
    return b;
}

QPushButton* PageTitleBar::addTextButton(const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setProperty("role", QStringLiteral("text"));
    m_row->addWidget(b);
    return b;
}

}  // namespace vorel
