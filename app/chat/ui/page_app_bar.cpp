/*
 * Builds a horizontal bar from a back button, a bold title that takes the free width, and widgets
 * appended behind it. A press on the back button goes to the signal's receivers if there are any,
 * otherwise to the navigator found from the bar. Another widget can take the title's place, while
 * the label itself stays alive and can still be set.
 */
#include "chat/ui/page_app_bar.h"

#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QStyle>
#include <QToolButton>

namespace vorel {

PageAppBar::PageAppBar(const QString& title, QWidget* parent)
    : QWidget(parent), m_row(new QHBoxLayout(this)), m_back(new QToolButton(this)), m_title(plainLabel(title, this)) {
    setObjectName(QStringLiteral("pageAppBar"));
    m_row->setContentsMargins(4, 4, 8, 4);
    m_row->setSpacing(4);
    m_back->setObjectName(QStringLiteral("pageBack"));
    m_back->setIcon(paintedIcon(PaintedIcon::back));
    m_back->setToolTip(pickText("返回", "Back"));
    m_back->setAutoRaise(true);
    connect(m_back, &QToolButton::clicked, this, [this] {
        // One connection is enough to turn off the default pop, so a receiver that wants the page
        // gone has to leave it itself. The test runs at each press, so it also sees connections
        // made later.
        if (isSignalConnected(QMetaMethod::fromSignal(&PageAppBar::backRequested))) {
            emit backRequested();
            return;
        }
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
    });
    m_title->setObjectName(QStringLiteral("pageTitle"));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    m_title->setFont(font);
    m_row->addWidget(m_back);
    m_row->addWidget(m_title, 1);
}

void PageAppBar::setTitle(const QString& title) { m_title->setText(title); }

void PageAppBar::addTrailing(QWidget* widget) { m_row->addWidget(widget); }

void PageAppBar::setCentre(QWidget* widget) {
    m_title->hide();
    // A hidden title keeps its place in the layout: with the back button at 0 and the title at 1,
    // the widget goes in at 2, ahead of the trailing buttons.
    m_row->insertWidget(m_row->indexOf(m_title) + 1, widget, 1);
}

QToolButton* PageAppBar::iconButton(QWidget* parent, const char* objectName, const QIcon& icon,
                                    const QString& toolTip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setIcon(icon);
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    return button;
}

}  // namespace vorel
