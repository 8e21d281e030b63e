/*
 * Builds a foldable section from a header row and an indented body, and keeps both in step with
 * the stored inputs. New inputs and header clicks change the fields first and then go through one
 * refresh, which pushes text, colours, spinners and fold state into the child widgets. The size
 * hint is worked out from those children, so it is right only after a refresh.
 */
#include "chat/ui/views/think_widget.h"

#include "core/ui/busy_spinner.h"
#include "chat/ui/views/fold_header.h"
#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"

#include <QBoxLayout>
#include <QLabel>

namespace vorel {

ThinkWidget::ThinkWidget(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);

    m_header = new FoldHeader(this);
    m_header->title()->setText(pickText("内心独白", "Thinking"));
    QFont bold = m_header->title()->font();
    bold.setWeight(QFont::Bold);
    m_header->title()->setFont(bold);
    m_headerSpinner = new BusySpinner(12, 1.5, AppTheme::scheme().primary, m_header);
    m_doneIcon = new QLabel(m_header);
    m_header->addTrailing(m_headerSpinner);
    m_header->addTrailing(m_doneIcon);
    // The header only asks for a toggle; the fold state is kept here and handed back to it in
    // refresh.
    connect(m_header, &FoldHeader::toggleRequested, this, [this] { setExpanded(!m_expanded); });
    column->addWidget(m_header);

    m_body = new QWidget(this);
    auto* bodyRow = new QHBoxLayout(m_body);
    bodyRow->setContentsMargins(20, 8, 0, 8);
    m_text = new QLabel(m_body);
    m_text->setWordWrap(true);
    // Markup inside the thinking text is shown as typed instead of being read as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_bodySpinner = new BusySpinner(10, 1.5, AppTheme::scheme().primary, m_body);
    bodyRow->addWidget(m_text, 1);
    bodyRow->addWidget(m_bodySpinner, 0, Qt::AlignTop);
    column->addWidget(m_body);
    refresh();
}

void ThinkWidget::setInputs(const QString& content, bool isStreaming, std::optional<double> fontSize,
                            std::optional<QColor> textColor) {
    // The section folds when its closing tag arrives, even when the user opened it meanwhile.
    if (m_streaming && !isStreaming) m_expanded = false;
    m_content = content;
    m_streaming = isStreaming;
    m_fontSize = fontSize;
    m_textColor = textColor;
    refresh();
}

void ThinkWidget::setExpanded(bool expanded) {
    m_expanded = expanded;
    refresh();
}

QString ThinkWidget::bodyText() const { return m_text->text(); }

QSize ThinkWidget::sizeHint() const {
    int width = m_header->sizeHint().width();
    // isHidden tells the body's own flag, so the measure is already right while the window is not
    // yet on screen, when isVisible would be false.
    if (!m_body->isHidden()) {
        const QFontMetrics metrics(m_text->font());
        int line = 0;
        // Lines are measured unwrapped: with a longest line of 200 pixels the body asks for 20 + 0
        // + 200 + 1 = 221, plus spacing and spinner while streaming.
        for (const QString& text : m_text->text().split(u'\n')) line = std::max(line, metrics.horizontalAdvance(text));
        const QMargins margins = m_body->layout()->contentsMargins();
        // One pixel more: an advance is rounded, and a line a pixel too narrow breaks.
        int body = margins.left() + margins.right() + line + 1;
        if (!m_bodySpinner->isHidden()) body += m_body->layout()->spacing() + m_bodySpinner->sizeHint().width();
        width = std::max(width, body);
    }
    width = std::min(width, maximumWidth());
    const QLayout* column = layout();
    // The height is taken after the width is capped, since a narrower width wraps the text into
    // more lines.
    return {width, column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height()};
}
QString ThinkWidget::headerText() const { return m_header->title()->text(); }

void ThinkWidget::refresh() {
    const ColorScheme& theme = AppTheme::scheme();
    const QColor accent = m_textColor.value_or(theme.primary);
    QColor bodyColor = m_textColor.value_or(theme.onSurface);
    // Only theme colours are faded; a text colour given by the caller keeps its own alpha.
    if (!m_textColor) bodyColor.setAlphaF(0.8f);
    QColor bodySpin = m_textColor.value_or(theme.primary);
    if (!m_textColor) bodySpin.setAlphaF(0.6f);

    m_header->setExpanded(m_expanded);
    m_header->setAccent(accent);
    m_doneIcon->setPixmap(paintedIconPixmap(PaintedIcon::check, 12, accent, devicePixelRatioF()));
    m_headerSpinner->setColor(accent);
    m_headerSpinner->setVisible(m_streaming);
    m_doneIcon->setVisible(!m_streaming);

    QFont f = m_text->font();
    // The cast drops the fraction: 14.5 gives 14 pixels.
    f.setPixelSize(int(m_fontSize.value_or(14)));
    m_text->setFont(f);
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(bodyColor)));
    m_text->setText(m_streaming ? m_content + QStringLiteral("...") : m_content);
    m_bodySpinner->setColor(bodySpin);
    m_bodySpinner->setVisible(m_streaming);
    m_body->setVisible(m_expanded);
    // Text, font and fold state all feed sizeHint, so the parent layout has to ask for it again.
    updateGeometry();
}

}  // namespace vorel
