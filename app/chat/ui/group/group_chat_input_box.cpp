/*
 * Takes the user's text and choices and reports them as signals, without acting on the
 * conversation itself. The owner pushes the room's state in through setState; refreshButtons
 * combines that state with the field's text to decide which buttons work. Role chips sit in a row
 * above the bar, which opens and closes by animating its maximum height; tapping a chip emits its
 * role's name and closes the row. Nothing here clears the field after a send or writes the mention
 * into it: both are left to whoever handles the signals.
 */
#include "chat/ui/group/group_chat_input_box.h"

#include "chat/ui/views/chat_input_box.h"
#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace vorel {
namespace {

constexpr int kMaxFieldHeight = 150;
// A role chip's name takes at most this much of the row; a longer name ends with an ellipsis.
constexpr int kChipTextWidth = 200;

// The area under the bar fades from transparent to nearly opaque black.
class GradientArea final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The gradient spans the current height, so it is built anew on each paint and still reaches
    // its darkest at the bottom edge when the field has grown.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 222));
        p.fillRect(rect(), g);
    }
};

QToolButton* iconButton(QWidget* parent, const char* name, const QString& tip, int size) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    b->setIconSize(QSize(size, size));
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; padding: 6px; }"));
    return b;
}

// Sets the enabled flag and the picture together so that they can't disagree: a disabled button
// shows half-transparent white whatever enabledColor is.
void setIcon(QToolButton* b, PaintedIcon icon, bool enabled, QColor enabledColor = Qt::white) {
    b->setEnabled(enabled);
    b->setIcon(paintedIcon(icon, enabled ? enabledColor : QColor(255, 255, 255, 128)));
}

}  // namespace

GroupChatInputBox::GroupChatInputBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("groupChatInputBox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_roleRow = new QWidget(this);
    m_roleRow->setObjectName(QStringLiteral("roleRow"));
    // A maximum height of 0 keeps the row closed although its chips exist; toggleRolesList
    // animates this same property.
    m_roleRow->setMaximumHeight(0);
    auto* rowLayout = new QVBoxLayout(m_roleRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(m_roleRow);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // While the row opens or closes it is lower than its chips, and a vertical bar would show up
    // for that moment.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_chips = new QWidget(scroll);
    m_chipLayout = new QHBoxLayout(m_chips);
    m_chipLayout->setContentsMargins(16, 8, 16, 8);
    m_chipLayout->setSpacing(12);
    scroll->setWidget(m_chips);
    rowLayout->addWidget(scroll);
    column->addWidget(m_roleRow);
    m_rowAnim = new QPropertyAnimation(m_roleRow, "maximumHeight", this);
    m_rowAnim->setDuration(kRoleRowMs);
    m_rowAnim->setEasingCurve(QEasingCurve::InOutQuad);

    auto* area = new GradientArea(this);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(8, 8, 8, 36);
    auto* bar = new QWidget(area);
    bar->setObjectName(QStringLiteral("inputBar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(QStringLiteral("#inputBar { background: rgba(0,0,0,77); border-radius: 8px; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    m_regenerate = iconButton(bar, "regenerateButton", pickText("重写", "Regenerate"), 22);
    m_at = iconButton(bar, "roleButton", pickText("@角色", "@Role"), 18);
    m_send = iconButton(bar, "sendButton", pickText("发送", "Send"), 24);
    m_field = new QPlainTextEdit(bar);
    m_field->setObjectName(QStringLiteral("groupInputField"));
    m_field->setPlaceholderText(pickText("输入消息...", "Type a message..."));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; }"));
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 179));
    m_field->setPalette(pal);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Line height and surroundings are measured once and captured by the textChanged handler
    // below, so the starting height and later ones follow the same formula.
    const int line = m_field->fontMetrics().lineSpacing();
    // The text's lines, the document's margins above and below, and the frame.
    const int chrome = int(2 * m_field->document()->documentMargin()) + 2 * m_field->frameWidth() + 6;
    m_field->setFixedHeight(line + chrome);
    // Bottom alignment keeps the buttons beside the last line when the field grows to several
    // lines.
    row->addWidget(m_regenerate, 0, Qt::AlignBottom);
    row->addWidget(m_at, 0, Qt::AlignBottom);
    row->addWidget(m_field, 1);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    areaLayout->addWidget(bar);
    column->addWidget(area);

    connect(m_regenerate, &QToolButton::clicked, this, &GroupChatInputBox::regenerateRequested);
    connect(m_at, &QToolButton::clicked, this, &GroupChatInputBox::toggleRolesList);
    connect(m_send, &QToolButton::clicked, this, [this] {
        if (!m_isLoading) emit sendRequested();
    });
    m_field->installEventFilter(this);
    // A QPlainTextEdit's document reports its height in lines, not pixels, and wrapped lines count
    // too. That is why the value can be clamped to 1 to 5 and multiplied by the line height.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this, line, chrome] {
        // One to five lines, then the field scrolls.
        const int lines = std::clamp(int(m_field->document()->size().height()), 1, 5);
        // With a line of 17 and 14 around the text, three lines give 65 and five give 99. The cap
        // matters for large fonts: five lines of 28 would need 154 and get 150.
        m_field->setFixedHeight(std::min(kMaxFieldHeight, lines * line + chrome));
        refreshButtons();
        emit textEdited(m_field->toPlainText());
    });
    refreshButtons();
}

bool GroupChatInputBox::eventFilter(QObject* watched, QEvent* event) {
    // The same shortcut as the one-to-one input: it sends whenever the send button would.
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        ChatInputBox::isSendShortcut(static_cast<QKeyEvent*>(event))) {
        // The key press is swallowed even when nothing is sent, for example with an empty field or
        // while loading, so the shortcut never edits the text.
        if (m_send->isEnabled() && !m_isLoading) emit sendRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Call it whenever loading, the message history or the roles change. Loading makes the field
// read-only but keeps what was typed. Chips are rebuilt only when the roles differ from the stored
// ones, and a value that isn't an array is stored as an empty array, which leaves no chips.
void GroupChatInputBox::setState(bool isLoading, bool hasNoMessages, const Json& roles) {
    m_isLoading = isLoading;
    m_hasNoMessages = hasNoMessages;
    m_field->setReadOnly(isLoading);
    if (roles != m_roles) {
        m_roles = roles.is_array() ? roles : Json::array();
        rebuildChips();
    }
    refreshButtons();
}

// Works from the current state alone, so it can be called at any time and in any order. Loading
// disables all three buttons; regenerating also needs a message, and sending needs text that isn't
// just white space.
void GroupChatInputBox::refreshButtons() {
    setIcon(m_regenerate, PaintedIcon::refresh, !m_hasNoMessages && !m_isLoading);
    setIcon(m_at, PaintedIcon::atSign, !m_isLoading);
    setIcon(m_send, PaintedIcon::send, !m_isLoading && !m_field->toPlainText().trimmed().isEmpty(),
            AppTheme::scheme().primary);
}

// takeAt hands over ownership, so item and widget are both deleted here; for the trailing stretch
// widget() is null, which delete accepts. Deleting at once, not later, keeps old chips out of
// chipNames. It also means that a handler of mentionRequested must not change the roles directly,
// as the tapped chip is still emitting.
void GroupChatInputBox::rebuildChips() {
    while (QLayoutItem* item = m_chipLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Json& role : m_roles) {
        const QString name = jsonText(role, "name");
        auto* chip = new QPushButton(m_chips);
        chip->setObjectName(QStringLiteral("roleChip"));
        // The button's text may be shortened with an ellipsis, so the full name is kept as a
        // property for chipNames and captured separately for the click.
        chip->setProperty("roleName", name);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(
            QStringLiteral("QPushButton { color: white; background: rgba(0,0,0,128); border: 1px solid "
                           "rgba(255,255,255,77); border-radius: 16px; padding: 6px 14px; }"));
        setElidedButtonText(chip, name, kChipTextWidth);
        connect(chip, &QPushButton::clicked, this, [this, name] { selectRole(name); });
        m_chipLayout->addWidget(chip);
    }
    // The stretch takes the spare width, so a few chips stay together at the left.
    m_chipLayout->addStretch(1);
}

QStringList GroupChatInputBox::chipNames() const {
    QStringList out;
    for (auto* chip : m_chips->findChildren<QPushButton*>(QStringLiteral("roleChip"))) out << chip->property("roleName").toString();
    return out;
}

void GroupChatInputBox::toggleRolesList() {
    m_showRolesList = !m_showRolesList;
    m_rowAnim->stop();
    // Starting from the present height lets a tap during the animation turn it round without a
    // jump: a row that has reached 30 while opening closes from 30 to 0.
    m_rowAnim->setStartValue(m_roleRow->maximumHeight());
    m_rowAnim->setEndValue(m_showRolesList ? kRoleRowHeight : 0);
    m_rowAnim->start();
}

void GroupChatInputBox::selectRole(const QString& name) {
    emit mentionRequested(name);
    // The test is needed because toggling a closed row would open it, for example when a chip is
    // tapped while the row is still closing.
    if (m_showRolesList) toggleRolesList();
}

}  // namespace vorel
