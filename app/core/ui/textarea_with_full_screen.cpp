/*
 * Wraps a plain text field that grows with its text and offers a link to a full-window editor. The
 * event filter on the field drives both: a new width refits the height, and focus shows the link
 * or starts the timer that hides it. A press on the link runs showFullscreenDialog, which copies
 * the text into a dialog, waits for it and writes the result back on leaving. The flag
 * m_dialogOpen is shared by these paths: it keeps a second editor from opening and silences the
 * owner's callback for changes that are not typed into the field.
 */
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"

#include "core/async.h"
#include "core/floating_ball_controller.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/dialog_runner.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

namespace {

constexpr int kHideDelayMs = 150;

// The editor dialog: Escape and closing run the same write-back steps as "Complete".
class FullscreenEditor final : public QDialog {
public:
    using QDialog::QDialog;
    // Runs before the dialog finishes, while its editor still exists, and must be set before the
    // dialog is shown.
    std::function<void()> onLeave;
    void reject() override {
        if (onLeave) onLeave();
        // Leaving keeps the edits, so there is no cancelled outcome: the dialog finishes as
        // accepted by whichever way it is closed.
        QDialog::accept();
    }
};

}  // namespace

TextareaWithFullScreen::TextareaWithFullScreen(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_field(new QPlainTextEdit(this)), m_link(new QLabel(this)),
      m_hideTimer(new QTimer(this)) {
    // fitHeight relies on at least one line; with zero or less its clamp would have no sensible
    // range.
    if (m_options.maxLines <= 0) m_options.maxLines = 5;
    // Takes only the height it needs, unless it is to fill what it gets.
    setSizePolicy(QSizePolicy::Preferred, m_options.fillHeight ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (!m_options.labelText.isEmpty() && m_options.inlineDecoration) {
        auto* label = plainLabel(m_options.labelText, this);
        label->setObjectName(QStringLiteral("textareaLabel"));
        column->addWidget(label);
    }
    m_field->setObjectName(QStringLiteral("textareaField"));
    if (m_options.inlineDecoration) m_field->setPlaceholderText(m_options.hintText);
    m_field->setReadOnly(m_options.readOnly);
    // Tab moves on to the next widget instead of typing a tab character.
    m_field->setTabChangesFocus(true);
    m_field->installEventFilter(this);
    column->addWidget(m_field, m_options.fillHeight ? 1 : 0);
    m_link->setObjectName(QStringLiteral("fullscreenLink"));
    m_link->setText(pickText("全屏输入", "Fullscreen"));
    QFont small = m_link->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_link->setFont(small);
    m_link->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().primary.name()));
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->installEventFilter(this);
    m_link->hide();
    column->addWidget(m_link, 0, Qt::AlignRight);
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(kHideDelayMs);
    // Focus may have come back during the delay, for example after a short trip to another widget;
    // then the link stays.
    connect(m_hideTimer, &QTimer::timeout, this, [this] {
        if (m_field->hasFocus()) return;
        m_showFullscreenButton = false;
        updateLink();
    });
    // Refits on each change, also a programmatic one, but passes the text on only while
    // m_dialogOpen is false.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitHeight();
        if (m_options.onChanged && !m_dialogOpen) m_options.onChanged(m_field->toPlainText());
    });
    fitHeight();
}

QString TextareaWithFullScreen::text() const { return m_field->toPlainText(); }

void TextareaWithFullScreen::setText(const QString& text) {
    // Programmatic changes are not user edits: no onChanged.
    const bool open = m_dialogOpen;
    m_dialogOpen = true;
    m_field->setPlainText(text);
    m_dialogOpen = open;
}

QStringList TextareaWithFullScreen::quickInsertTokens() {
    // The fourth token is a zero-width space, invisible as text, which is why the button bar gives
    // it a written label.
    return {QStringLiteral("{{user}}"), QStringLiteral("{{char}}"), QStringLiteral("{{original}}"),
            QString(QChar(0x200B)), QStringLiteral("===[VOrel]===")};
}

void TextareaWithFullScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus is taken on the first show only; showing the widget again later does not pull it away
    // from where the user is.
    if (m_options.autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        m_field->setFocus();
    }
}

// Watches the field and the link. Resizes that change just the height are ignored, since fitHeight
// causes them itself. The field's events are passed on so that it still handles them, while a
// press on the link is consumed.
bool TextareaWithFullScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field) {
        // A new width wraps the text anew.
        if (event->type() == QEvent::Resize &&
            static_cast<QResizeEvent*>(event)->oldSize().width() != static_cast<QResizeEvent*>(event)->size().width())
            fitHeight();
        if (event->type() == QEvent::FocusIn)
            onFocusChange(true);
        else if (event->type() == QEvent::FocusOut)
            onFocusChange(false);
    } else if (watched == m_link && event->type() == QEvent::MouseButtonPress) {
        // Reacts on the press: the field keeps its focus until the editor opens.
        fireAndForget(showFullscreenDialog());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TextareaWithFullScreen::onFocusChange(bool focused) {
    if (focused) {
        // Stops a pending hide, or the link would be at the mercy of a timer started by the
        // previous loss of focus.
        m_hideTimer->stop();
        m_showFullscreenButton = true;
        updateLink();
    } else {
        m_hideTimer->start();
    }
}

void TextareaWithFullScreen::updateLink() { m_link->setVisible(m_showFullscreenButton && !m_options.readOnly); }

// Three modes in order of precedence: a fixed height, a minimum height for a field that fills its
// space, and otherwise a height that follows the wrapped text up to maxLines. It must run again
// whenever the text or width changes.
void TextareaWithFullScreen::fitHeight() {
    if (m_options.fixedHeight > 0) {
        m_field->setFixedHeight(m_options.fixedHeight);
        return;
    }
    const QFontMetrics fm(m_field->font());
    // Everything around the lines: with a frame of 1 and a document margin of 4 this is 2 + 8 + 14
    // = 24 pixels.
    const int frame = m_field->frameWidth() * 2 + int(m_field->document()->documentMargin() * 2) + 14;
    if (m_options.fillHeight) {
        m_field->setMinimumHeight(m_options.maxLines * fm.lineSpacing() + frame);
        return;
    }
    // Lines as the field shows them (wrapped at its width), the hint's while it is empty; a field
    // for several lines opens two lines high, so a second line is never clipped.
    const QString shown = m_field->toPlainText().isEmpty() ? m_field->placeholderText() : m_field->toPlainText();
    // Measured from the field's own width: on its resize the viewport inside still has the old
    // width, and a field first laid out narrow would keep the height of that width, taller than
    // the box its parent's layout gave it, with its bottom edge cut off.
    const int width =
        m_field->width() - 2 * m_field->frameWidth() - int(m_field->document()->documentMargin() * 2);
    // Stays at one line when there is nothing to measure or the field has no usable width yet. The
    // rectangle is made extremely tall so that only its width limits the text, and the divisor is
    // kept at 1 or more.
    int wrapped = 1;
    if (width > 0 && !shown.isEmpty())
        wrapped = fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::TextWrapAnywhere, shown).height() /
                  std::max(1, fm.lineSpacing());
    // With maxLines 5, one wrapped line gives 2, three give 3 and nine give 5. With maxLines 1 the
    // lower bound drops to 1 as well. At a line spacing of 16 and 24 around the text, three lines
    // make 72 pixels.
    const int lines = std::clamp(wrapped, std::min(2, m_options.maxLines), m_options.maxLines);
    const int height = lines * fm.lineSpacing() + frame;
    // Skipped when the height is already right, which spares the parent a needless new layout.
    if (m_field->minimumHeight() != height || m_field->maximumHeight() != height) m_field->setFixedHeight(height);
}

QCoro::Task<void> TextareaWithFullScreen::showFullscreenDialog() {
    // A press on the link while the editor is open is ignored, and a read-only field never opens
    // it.
    if (m_options.readOnly || m_dialogOpen) co_return;
    QPointer<TextareaWithFullScreen> self(this);
    // Kept to tell on leaving whether the text was changed at all.
    const QString atOpening = m_field->toPlainText();
    // The editor covers the whole window on the application's navigator, also for a field inside
    // the floating panel, which stays hidden while the editor is open.
    const FloatingBallController::PanelHidden panelHidden;
    AppNavigator* root = AppNavigator::rootOf(this);
    QWidget* host = root ? root->window() : window();
    auto dialog = std::make_unique<FullscreenEditor>(host);
    dialog->setObjectName(QStringLiteral("fullscreenEditor"));
    dialog->setModal(true);
    if (host) dialog->setGeometry(QRect(QPoint(0, 0), host->size()));
    auto* column = new QVBoxLayout(dialog.get());
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    auto* back = new QToolButton(dialog.get());
    back->setObjectName(QStringLiteral("fullscreenBack"));
    setPaintedIcon(back, PaintedIcon::back);
    auto* title = plainLabel(m_options.labelText.isEmpty() ? pickText("全屏输入", "Fullscreen") : m_options.labelText,
                             dialog.get());
    title->setObjectName(QStringLiteral("fullscreenTitle"));
    auto* done = new QPushButton(pickText("完成", "Complete"), dialog.get());
    done->setObjectName(QStringLiteral("fullscreenComplete"));
    done->setProperty("role", QStringLiteral("text"));
    bar->addWidget(back);
    bar->addWidget(title, 1);
    bar->addWidget(done);
    column->addLayout(bar);
    auto* editor = new QPlainTextEdit(dialog.get());
    editor->setObjectName(QStringLiteral("fullscreenField"));
    editor->setFrameShape(QFrame::NoFrame);
    editor->setPlaceholderText(m_options.hintText);
    editor->setPlainText(atOpening);
    // Typing continues after the existing text instead of before it.
    editor->moveCursor(QTextCursor::End);
    column->addWidget(editor, 1);
    auto* tokens = new QWidget(dialog.get());
    tokens->setObjectName(QStringLiteral("quickInsertBar"));
    tokens->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(tokens);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    for (const QString& token : quickInsertTokens()) {
        const QString label = token == QString(QChar(0x200B)) ? QStringLiteral("&ZeroWidthSpace;") : token;
        auto* button = new QPushButton(label, tokens);
        button->setObjectName(QStringLiteral("quickInsert"));
        button->setFont(mono);
        // Clicking a token leaves the focus in the editor, so typing can go on at once.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, editor, [editor, token] {
            // textCursor returns a copy; it has to be set back for the editor's own cursor to
            // follow.
            QTextCursor c = editor->textCursor();
            c.insertText(token);  // replaces the selection, cursor collapsed after the token
            editor->setTextCursor(c);
        });
        row->addWidget(button);
    }
    row->addStretch();
    auto* scroller = new QScrollArea(dialog.get());
    scroller->setWidget(tokens);
    scroller->setWidgetResizable(true);
    scroller->setFixedHeight(tokens->sizeHint().height() + 12);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroller);

    // The field may be destroyed while the dialog is open. The guarded pointer and the copied
    // callback let the leaving steps run without touching this widget.
    QPointer<QPlainTextEdit> field(m_field);
    auto onChanged = m_options.onChanged;
    dialog->onLeave = [field, editor, atOpening, onChanged] {
        const QString edited = editor->toPlainText();
        if (field) {
            // Keeps the write-back from emitting textChanged, so the owner is told once, by the
            // call below. The height is not refitted here either; that is done after the wait.
            const QSignalBlocker block(field);
            field->setPlainText(edited);
            field->moveCursor(QTextCursor::End);
        }
        // Opening the editor and leaving without a change reports nothing; turning "abc" into
        // "abcd" and leaving gives a single call with "abcd".
        if (onChanged && edited != atOpening) onChanged(edited);
    };
    auto* raw = dialog.get();
    // Both buttons go through reject, because the override there does the write-back; connecting
    // them to accept would lose the edits.
    connect(back, &QToolButton::clicked, raw, &QDialog::reject);
    connect(done, &QPushButton::clicked, raw, &QDialog::reject);
    editor->setFocus();
    m_dialogOpen = true;
    auto shown = DialogRunner::run(raw, root);
    co_await std::move(shown);
    // The widget may have gone during the wait. If not, the guard is lifted so that typing is
    // reported again, and the field takes the height of its new text.
    if (self) {
        m_dialogOpen = false;
        fitHeight();
    }
}

}  // namespace vorel
