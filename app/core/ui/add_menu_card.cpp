/*
 * Lays out an icon, a title and a wrapping subtitle as child labels inside a push button. The
 * button's own text and icon stay unset, so the size functions ask the layout instead, and its
 * height depends on the width given.
 */
#include "core/ui/add_menu_card.h"

#include "core/ui/app_theme.h"
#include "core/ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vorel {

AddMenuCard::AddMenuCard(PaintedIcon icon, const QString& title, const QString& subtitle, QWidget* parent,
                         bool tintedIcon)
    : QPushButton(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("addMenuCardIcon"));
    // The theme colour and pixel ratio are read once, at construction; the pixmap does not follow
    // later changes.
    picture->setPixmap(paintedIconPixmap(icon, 24, AppTheme::scheme().primary, devicePixelRatioF()));
    if (tintedIcon) {
        picture->setFixedSize(48, 48);
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                                   .arg(AppTheme::cssRgba(AppTheme::withAlpha(AppTheme::scheme().primary, 0.15))));
    }
    row->addWidget(picture, 0, tintedIcon ? Qt::AlignVCenter : Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* heading = plainLabel(title, this);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    auto* line = plainLabel(subtitle, this);
    line->setWordWrap(true);
    texts->addWidget(heading);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    // The labels cover much of the button; letting the mouse pass through them makes a click
    // anywhere on the card reach it.
    for (auto* label : {picture, heading, line}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // With no button text of its own, the card needs the title as its name for screen readers.
    setAccessibleName(title);
    setStyleSheet(QStringLiteral("QPushButton { border-radius: 12px; }"));
}

QSize AddMenuCard::sizeHint() const { return layout()->totalSizeHint(); }

QSize AddMenuCard::minimumSizeHint() const { return layout()->totalMinimumSize(); }

int AddMenuCard::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

}  // namespace vorel
