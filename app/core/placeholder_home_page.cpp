/*
 * Builds a page with a title and a subtitle, centred vertically by a stretch above and below them.
 * The title is fixed text, while the subtitle depends on the interface language and is set again
 * on each LanguageChange event.
 */
#include "core/placeholder_home_page.h"

#include "core/l10n.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace vorel {

PlaceholderHomePage::PlaceholderHomePage(QWidget* parent) : QWidget(parent), m_subtitle(new QLabel(this)) {
    setObjectName(QStringLiteral("appPage"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    auto* title = new QLabel(QStringLiteral("VOrel"), this);
    title->setObjectName(QStringLiteral("homeTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 2.2);
    f.setBold(true);
    title->setFont(f);
    m_subtitle->setObjectName(QStringLiteral("homeSubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(m_subtitle);
    column->addStretch();
    // The first text comes from the same method as later ones, so both stay in step.
    retranslate();
}

void PlaceholderHomePage::retranslate() { m_subtitle->setText(pickText("与 AI 角色对话", "Talk with AI characters")); }

void PlaceholderHomePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

}  // namespace vorel
