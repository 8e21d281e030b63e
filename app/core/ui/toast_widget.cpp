/*
 * Builds one toast bar and turns mouse input on it into signals; hiding the bar or copying its
 * text is left to whoever listens. The kind fixes the controls at construction: an error gets copy
 * and close buttons plus tap and long-press handling on its text, a persistent bar gets an action
 * button, its own colours and a swipe, and the other kinds get an action button only when a label
 * is given. Presses on an error's text arrive through eventFilter, swipes through the bar's own
 * mouse handlers.
 */
#include "core/ui/toast_widget.h"

#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vorel {

namespace {
constexpr int kToastLongPressMs = 500;
constexpr int kSwipeDistance = 60;

QString rgba(const QColor& c, int alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}
}  // namespace

ToastWidget::ToastWidget(Kind kind, const QString& text, const Options& options, QWidget* parent)
    : QFrame(parent), m_kind(kind), m_text(text) {
    setObjectName(QStringLiteral("toast"));
    // Indexed by the enum's value, so the order must match Kind. A kind added there needs a name
    // here too, or the index runs past the array.
    static const char* const kinds[] = {"info", "warning", "error", "persistent"};
    setProperty("kind", QLatin1String(kinds[int(kind)]));
    setAttribute(Qt::WA_StyledBackground, true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    m_label = plainLabel(text, this);
    m_label->setObjectName(QStringLiteral("toastText"));
    m_label->setWordWrap(true);
    // Without text interaction the label ignores presses, so they reach the bar beneath; the swipe
    // of a persistent bar can then start on its text.
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(m_label);

    if (kind == Kind::Error) {
        auto* row = new QHBoxLayout();
        row->addStretch();
        auto* copy = new QPushButton(paintedIcon(PaintedIcon::copy, Qt::white), options.copyLabel, this);
        copy->setObjectName(QStringLiteral("toastCopy"));
        auto* close = new QPushButton(options.closeLabel, this);
        close->setObjectName(QStringLiteral("toastClose"));
        row->addWidget(copy);
        row->addWidget(close);
        column->addLayout(row);
        connect(copy, &QPushButton::clicked, this, &ToastWidget::copyRequested);
        connect(close, &QPushButton::clicked, this, &ToastWidget::closeRequested);
        m_label->installEventFilter(this);
        m_longPress.setSingleShot(true);
        m_longPress.setInterval(kToastLongPressMs);
        // The flag is set before the signal, so the release that ends this press is already known
        // as a long one.
        connect(&m_longPress, &QTimer::timeout, this, [this] {
            m_longPressFired = true;
            Q_EMIT copyRequested();
        });
    } else if (kind == Kind::Persistent) {
        addActionRow(column, options.actionLabel);
        const QColor bg = options.background.value_or(QColor(Qt::black));
        const QColor fg = options.text.value_or(QColor(Qt::white));
        // The caller's colours for this one bar; everything else comes from the theme.
        setStyleSheet(QStringLiteral("#toast { background: %1; } #toast QLabel, #toast QPushButton { color: %2; }")
                          .arg(rgba(bg, 255), rgba(fg, 255)));
    } else if (!options.actionLabel.isEmpty()) {
        // A short message with one thing to do about it (copy the path it names).
        addActionRow(column, options.actionLabel);
    }
}

void ToastWidget::addActionRow(QVBoxLayout* column, const QString& label) {
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* action = new QPushButton(label, this);
    action->setObjectName(QStringLiteral("toastAction"));
    row->addWidget(action);
    column->addLayout(row);
    connect(action, &QPushButton::clicked, this, &ToastWidget::actionTriggered);
}

// Only an error's label has this filter. Released after 200 ms, the timer is still running and the
// tap asks to close; held for 700 ms, the timer has fired at 500 ms and asked for the copy, and
// the release does nothing more.
bool ToastWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_label) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_longPressFired = false;
            m_longPress.start();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            const bool wasLong = m_longPressFired || !m_longPress.isActive();
            m_longPress.stop();
            if (!wasLong) Q_EMIT closeRequested();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void ToastWidget::mousePressEvent(QMouseEvent* event) {
    if (m_kind == Kind::Persistent) m_swipeStartX = int(event->position().x());
    QFrame::mousePressEvent(event);
}

// Distance counts in both directions: pressed at x = 200, the bar asks to close once the pointer
// reaches 140 or 260.
void ToastWidget::mouseMoveEvent(QMouseEvent* event) {
    if (m_kind == Kind::Persistent && m_swipeStartX &&
        std::abs(int(event->position().x()) - *m_swipeStartX) >= kSwipeDistance) {
        // Forgetting the start keeps further moves of the same press from asking again.
        m_swipeStartX.reset();
        Q_EMIT closeRequested();
        return;
    }
    QFrame::mouseMoveEvent(event);
}

}  // namespace vorel
