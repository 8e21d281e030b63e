/*
 * Shows a list of greetings as clickable cards in a panel that slides open and shut by animating
 * its own maximum height while its content fades. A new list or a change of visibility both end in
 * animate(), which heads for targetHeight() and for an opacity that depends on the shown flag
 * alone. Clicks reach the chooser through an event filter it installs on every card, and it passes
 * on the greeting's stored text, not the rendered one.
 */
#include "chat/ui/detail/alternate_greetings_chooser.h"

#include "chat/ui/views/markdown_bubble_text.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorel {

namespace {

// A dark translucent card with rounded corners under the greeting's text.
class GreetingCard final : public QWidget {
public:
    GreetingCard(const QString& greeting, QWidget* parent) : QWidget(parent), m_greeting(greeting) {
        setObjectName(QStringLiteral("greetingCard"));
        setCursor(Qt::PointingHandCursor);
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(12, 10, 12, 10);
        m_text = new MarkdownBubbleText(this);
        MarkdownStyle style;
        style.fontSize = 16;
        style.textColor = QColor(Qt::white);
        m_text->setStyleInputs(style);
        m_text->setSelectable(false);
        m_text->setContent(greeting);
        // Lets clicks on the text fall through to the card, where the chooser's event filter is
        // installed; otherwise the text would take them itself.
        m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
        lay->addWidget(m_text);
    }
    [[nodiscard]] const QString& greeting() const { return m_greeting; }
    [[nodiscard]] MarkdownBubbleText* text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    void resizeEvent(QResizeEvent* event) override {
        // Keeps the text inside the 12 px margins on both sides: a card 300 px wide leaves 276 px.
        // The floor of 40 keeps the width usable while the card is still tiny.
        m_text->setMaxTextWidth(std::max(40, width() - 24));
        QWidget::resizeEvent(event);
    }

private:
    QString m_greeting;
    MarkdownBubbleText* m_text;
};

}  // namespace

AlternateGreetingsChooser::AlternateGreetingsChooser(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("alternateGreetingsChooser"));
    // Starts collapsed, in line with the initial hidden state, so the first opening slides up from
    // 0.
    setMaximumHeight(0);
    // With a fixed vertical policy the parent layout takes the height from sizeHint(), which
    // returns the animated maximum height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget(m_scroll);
    m_content->setAutoFillBackground(false);
    m_cards = new QVBoxLayout(m_content);
    m_cards->setContentsMargins(12, 4, 12, 4);
    m_cards->setSpacing(8);
    // The stretch stays the last layout item and holds the cards at the top when there is room to
    // spare. Cards are inserted before it.
    m_cards->addStretch(1);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll);

    m_fade = new QGraphicsOpacityEffect(m_scroll);
    m_fade->setOpacity(0.0);
    m_scroll->setGraphicsEffect(m_fade);

    m_heightAnim = new QPropertyAnimation(this, "maximumHeight", this);
    m_heightAnim->setDuration(300);
    m_heightAnim->setEasingCurve(QEasingCurve::OutQuart);
    // The size hint changes with each animation step, so the parent layout is told to ask for it
    // again.
    connect(m_heightAnim, &QPropertyAnimation::valueChanged, this, [this] { updateGeometry(); });
    m_fadeAnim = new QPropertyAnimation(m_fade, "opacity", this);
    m_fadeAnim->setDuration(400);
    m_fadeAnim->setEasingCurve(QEasingCurve::InOutCubic);
}

// An estimate from the stored text, not from the cards' real heights; whatever does not fit
// scrolls. "Hi\nthere" counts 2 lines and gives 120, adding "A|||B|||C" makes 5 lines and gives
// 300, and more stays at 300. Empty pieces count as lines too. The sum is 64-bit so that the
// multiplication cannot overflow before the cap applies.
int AlternateGreetingsChooser::targetHeight(const QStringList& greetings, bool shown) {
    if (!shown || greetings.isEmpty()) return 0;
    static const QRegularExpression cut(QStringLiteral("\\n|\\|\\|\\|"));
    qint64 lines = 0;
    for (const QString& g : greetings) lines += g.split(cut).size();
    return int(std::min<qint64>(lines * kLineHeight, kMaxHeight));
}

QSize AlternateGreetingsChooser::sizeHint() const { return {QWidget::sizeHint().width(), maximumHeight()}; }

// An equal list leaves the cards and a running animation alone. The cards are rebuilt even while
// hidden, where the target height stays 0.
void AlternateGreetingsChooser::setGreetings(const QStringList& greetings) {
    if (greetings == m_greetings) return;
    m_greetings = greetings;
    rebuildCards();
    animate();
}

void AlternateGreetingsChooser::setShown(bool shown) {
    if (shown == m_shown) return;
    m_shown = shown;
    animate();
}

QList<QWidget*> AlternateGreetingsChooser::cards() const {
    QList<QWidget*> out;
    // The trailing stretch has no widget and is skipped.
    for (int i = 0; i < m_cards->count(); ++i)
        if (QWidget* w = m_cards->itemAt(i)->widget()) out << w;
    return out;
}

void AlternateGreetingsChooser::rebuildCards() {
    // cards() returns its own list, so the layout can be changed during the loop. Deletion is
    // deferred because a rebuild may be started by a slot of greetingChosen, while the clicked
    // card is still handling its event.
    for (QWidget* card : cards()) {
        m_cards->removeWidget(card);
        card->deleteLater();
    }
    int at = 0;
    for (const QString& g : m_greetings) {
        auto* card = new GreetingCard(g, m_content);
        card->installEventFilter(this);
        m_cards->insertWidget(at++, card);
    }
}

void AlternateGreetingsChooser::animate() {
    const int height = targetHeight();
    m_heightAnim->stop();
    // Starting from the current height lets a reversal continue smoothly: hiding at 120 on the way
    // to 300 runs from 120 back to 0.
    m_heightAnim->setStartValue(maximumHeight());
    m_heightAnim->setEndValue(height);
    m_heightAnim->start();
    const double opacity = m_shown ? 1.0 : 0.0;
    // Both sides are shifted by 1 because qFuzzyCompare does not work against 0. A running fade is
    // redirected even if the opacity already matches: hiding right after showing finds 0.0, yet
    // the old fade would still go on to 1.0.
    if (!qFuzzyCompare(m_fade->opacity() + 1.0, opacity + 1.0) || m_fadeAnim->state() == QAbstractAnimation::Running) {
        m_fadeAnim->stop();
        m_fadeAnim->setStartValue(m_fade->opacity());
        m_fadeAnim->setEndValue(opacity);
        m_fadeAnim->start();
    }
}

bool AlternateGreetingsChooser::eventFilter(QObject* watched, QEvent* event) {
    // A greeting is chosen on release, and only inside the card, so dragging off it before letting
    // go cancels the choice.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (auto* card = dynamic_cast<GreetingCard*>(watched);
            card && card->rect().contains(static_cast<QMouseEvent*>(event)->pos())) {
            Q_EMIT greetingChosen(card->greeting());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vorel
