/*
 * Shows one line of a story and turns mouse input on it into signals that carry the line's key.
 * The constructor puts all visible parts in a child content widget, so a swipe can shift them
 * together while paintEvent draws the delete or edit badge behind them. The row has no layout of
 * its own: heightForWidth and sizeHint ask the content's layout, and layout changes inside the
 * content are posted on to the row. The list supplies the width through setListWidth, which caps
 * the text, and m_dx holds the drag offset that the move, resize and paint code share.
 */
#include "story/ui/story_talk_row.h"

#include "core/ui/avatar_widget.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_gesture.h"
#include "story/story_cast.h"
#include "story/story_data.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vorel {

namespace {

constexpr int kAvatar = 40;
// The avatar's 40 plus the 8 between avatar and bubble, so the name lines up with the bubble's
// edge; change it together with either of them.
constexpr int kNameIndent = 48;

// Forwards a change of the content's layout to the row, which the list watches.
class LayoutForwarder final : public QObject {
public:
    // The row is the filter's parent as well as its target, so the filter is deleted along with
    // the row it points to.
    explicit LayoutForwarder(QWidget* row) : QObject(row), m_row(row) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            QCoreApplication::postEvent(m_row, new QEvent(QEvent::LayoutRequest));
        // The event must still reach the content, whose own layout acts on it.
        return false;
    }

private:
    QWidget* m_row;
};

// The line's menu: its pills side by side from the left; where the row is narrower than they are
// together, they share its width and their names end with an ellipsis instead of the last pill
// running past the window's edge.
class PillRow final : public QWidget {
public:
    static constexpr int kGap = 8;
    using QWidget::QWidget;

    // The button needs its style before it comes here, because padding and font count in the width
    // measured. That width and the full text are recorded once, since place() later overwrites
    // both on the button itself.
    void addPill(QPushButton* pill) {
        pill->setProperty("fullText", pill->text());
        pill->adjustSize();
        m_pills.push_back({pill, pill->width()});
        place();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    // Works from the recorded widths each time, so a row that grows again gets its full names
    // back. Example: pills of 60, 90 and 150 need 332 with their gaps; in a row of 250 the share
    // is (250 - 32) / 3 = 72, which gives widths of 60, 72 and 72 at x = 8, 76 and 156.
    void place() {
        // Without pills the share below would divide by zero.
        if (m_pills.empty()) return;
        int natural = kGap;
        for (const Pill& p : m_pills) natural += p.width + kGap;
        const int n = int(m_pills.size());
        const int share = std::max(40, (width() - kGap * (n + 1)) / n);
        const bool squeezed = width() > 0 && natural > width();
        int x = kGap;
        for (const Pill& p : m_pills) {
            const QString full = p.button->property("fullText").toString();
            const int w = squeezed ? std::min(p.width, share) : p.width;
            // What the pill needs beyond its text is its padding, which stays when it shrinks: a
            // pill of 90 with a text of 66 has 24 of padding, so at a width of 72 the text gets
            // 48.
            const int room = w - (p.width - p.button->fontMetrics().horizontalAdvance(full));
            p.button->setText(w < p.width ? p.button->fontMetrics().elidedText(full, Qt::ElideRight, room) : full);
            p.button->setToolTip(w < p.width ? full : QString());
            p.button->setGeometry(x, kGap, w, p.button->height());
            x += w + kGap;
        }
    }

    struct Pill {
        QPushButton* button;
        int width;  // as wide as its whole name needs
    };
    std::vector<Pill> m_pills;
};

// Serves object names only ("a b" becomes "a_b"); the signals carry the key unchanged.
QString safeName(const QString& key) {
    QString name = key;
    for (QChar& c : name)
        if (c.isSpace()) c = QLatin1Char('_');
    return name;
}

}  // namespace

StoryTalkRow::StoryTalkRow(const Json& talk, const Json& speaker, const QString& key, QWidget* parent)
    : QWidget(parent), m_key(key), m_aside(StoryData::isAside(talk)), m_content(new QWidget(this)) {
    setObjectName(QStringLiteral("dismissible_") + safeName(key));
    m_content->setObjectName(m_aside ? QStringLiteral("aside_") + safeName(key)
                                     : QStringLiteral("talk_") + safeName(key));
    auto* column = new QVBoxLayout(m_content);
    column->setSpacing(4);
    const QString text = jsonText(talk, "text");
    m_text = new MarkdownBubbleText(m_content);
    m_text->setObjectName(QStringLiteral("storyTalkText"));
    // The line is read, not selected: taps and drags anywhere on it reach the row.
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    MarkdownStyle style;
    if (m_aside) {
        column->setContentsMargins(32, 16, 32, 0);
        style.textColor = QColor(255, 255, 255, 153);
        m_text->setStyleInputs(style);
        m_text->setContent(text);
        auto* centred = new QHBoxLayout();
        centred->addStretch(1);
        centred->addWidget(m_text);
        centred->addStretch(1);
        column->addLayout(centred);
        // The gap under narration is an item above the menu, not a bottom margin, so an open menu
        // sits below the gap.
        column->addSpacing(16);
    } else {
        column->setContentsMargins(12, 8, 12, 0);
        m_main = StoryData::boolean(speaker, "ismain").value_or(false);
        auto* name = plainLabel(StoryData::roleName(speaker), m_content);
        name->setObjectName(QStringLiteral("storyTalkName"));
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(true);
        bold.setPixelSize(14);
        name->setFont(bold);
        name->setAlignment(m_main ? Qt::AlignRight : Qt::AlignLeft);
        name->setContentsMargins(m_main ? 0 : kNameIndent, 0, m_main ? kNameIndent : 0, 0);
        column->addWidget(name);
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* avatar = new AvatarWidget(StoryCast::avatarOf(speaker), kAvatar, !m_main, m_content);
        avatar->setObjectName(QStringLiteral("avatar_") + jsonText(speaker, "id") + QLatin1Char('_') + safeName(key));
        if (m_main) avatar->setShowBorder(true);
        auto* bubble = new QFrame(m_content);
        bubble->setObjectName(QStringLiteral("storyTalkBubble"));
        const QColor background = m_main ? AppTheme::scheme().onPrimary : QColor(0x42, 0x42, 0x42, 230);
        // The selector names the bubble, so the background does not spread to the widgets inside
        // it.
        bubble->setStyleSheet(QStringLiteral("#storyTalkBubble { background: %1; border-radius: 8px; }")
                                  .arg(AppTheme::cssRgba(background)));
        auto* inner = new QVBoxLayout(bubble);
        inner->setContentsMargins(12, 8, 12, 8);
        style.textColor = QColor(Qt::white);
        m_text->setParent(bubble);
        m_text->setStyleInputs(style);
        m_text->setContent(text);
        inner->addWidget(m_text);
        m_bubble = bubble;
        // The stretch goes on the side away from the speaker and pushes bubble and avatar to the
        // speaker's edge; top alignment keeps the avatar level with the start of a tall bubble.
        if (m_main) {
            row->addStretch(1);
            row->addWidget(bubble, 0, Qt::AlignTop);
            row->addWidget(avatar, 0, Qt::AlignTop);
        } else {
            row->addWidget(avatar, 0, Qt::AlignTop);
            row->addWidget(bubble, 0, Qt::AlignTop);
            row->addStretch(1);
        }
        column->addLayout(row);
    }
    m_menu = buildMenu();
    column->addWidget(m_menu);
    m_content->installEventFilter(new LayoutForwarder(this));
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // m_swipe is still null here, so this call creates the swipe recogniser.
    setLocked(false);
}

QWidget* StoryTalkRow::buildMenu() {
    auto* menu = new PillRow(m_content);
    menu->setObjectName(QStringLiteral("storyTalkMenu"));
    // Closed means a height of 0, not hidden; setMenuHeight later moves it between 0 and
    // kMenuHeight.
    menu->setFixedHeight(0);
    const struct {
        QString label;
        const char* name;
        QColor background;
        void (StoryTalkRow::*signal)(const QString&);
    } pills[] = {
        {pickText("复制", "Copy"), "storyMenuCopy", QColor(0, 0, 0, 204), &StoryTalkRow::copyRequested},
        {pickText("重写本句", "Rewrite line"), "storyMenuRewriteSingle", QColor(0xFB, 0x8C, 0x00),
         &StoryTalkRow::rewriteSingleRequested},
        {pickText("重写后续", "Rewrite what follows"), "storyMenuRewriteFollowing", AppTheme::scheme().onPrimary,
         &StoryTalkRow::rewriteFollowingRequested},
    };
    for (const auto& pill : pills) {
        auto* b = new QPushButton(pill.label, menu);
        b->setObjectName(QLatin1String(pill.name));
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: 600; font-size: 12px;"
                                        " border: none; border-radius: 20px; padding: 0 12px; min-height: 40px;"
                                        " max-height: 40px; }")
                             .arg(AppTheme::cssRgba(pill.background)));
        // Copied out of the table, which is a local array and gone by the time a click arrives.
        const auto signal = pill.signal;
        connect(b, &QPushButton::clicked, this, [this, signal] { emit(this->*signal)(m_key); });
        menu->addPill(b);
    }
    return menu;
}

// The 24 taken off are the bubble's inner side margins, the 64 narration's outer ones. A list of
// 400 gives a bubble of 320 with text up to 296, or narration up to 336. m_bubble is null for
// narration, which picks the branch.
void StoryTalkRow::setListWidth(int width) {
    const int bubble = std::max(80, width - 80);
    if (m_bubble) {
        m_bubble->setMaximumWidth(bubble);
        m_text->setMaxTextWidth(bubble - 24);
    } else {
        m_text->setMaxTextWidth(std::max(40, width - 64));
    }
    m_text->flush();
}

int StoryTalkRow::heightForWidth(int width) const {
    QLayout* l = m_content->layout();
    return l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
}

QSize StoryTalkRow::sizeHint() const { return m_content->layout()->totalSizeHint(); }

// Every step of the animation comes through here, so the row is asked for a new layout at each
// height in between.
void StoryTalkRow::setMenuHeight(int height) {
    m_menu->setFixedHeight(height);
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void StoryTalkRow::setMenuOpen(bool open, bool animate) {
    // A call for the state already set is ignored only at rest. During an animation it goes on, so
    // that animate = false can jump straight to the end.
    if (open == m_menuOpen && !(m_menuAnimation && m_menuAnimation->state() == QAbstractAnimation::Running)) return;
    m_menuOpen = open;
    const int target = open ? kMenuHeight : 0;
    if (!animate) {
        // A running animation would otherwise overwrite the final height at its next step.
        if (m_menuAnimation) m_menuAnimation->stop();
        setMenuHeight(target);
        return;
    }
    if (!m_menuAnimation) {
        m_menuAnimation = new QVariantAnimation(this);
        m_menuAnimation->setDuration(kAnimationMs);
        m_menuAnimation->setEasingCurve(QEasingCurve::InOutCubic);
        connect(m_menuAnimation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { setMenuHeight(v.toInt()); });
    }
    m_menuAnimation->stop();
    // Starts from the present height, so a menu reversed at 20 closes from 20 instead of jumping
    // to 48 first.
    m_menuAnimation->setStartValue(m_menu->height());
    m_menuAnimation->setEndValue(target);
    m_menuAnimation->start();
}

void StoryTalkRow::setLocked(bool locked) {
    m_locked = locked;
    if (locked) {
        // Removing the recogniser cuts off a drag in progress, so the offset is reset as well or
        // the row would stay shifted.
        delete m_swipe;
        m_swipe = nullptr;
        setDragOffset(0);
        return;
    }
    // Unlocking twice must not add a second recogniser.
    if (m_swipe) return;
    m_swipe = new SwipeGesture(
        this,
        {{SwipeGesture::Direction::Right, pickText("删除", "Delete"), [this](QPoint) { emit deleteRequested(m_key); }},
         {SwipeGesture::Direction::Left, pickText("编辑", "Edit"), [this](QPoint) { emit editRequested(m_key); }}});
    connect(m_swipe, &SwipeGesture::dragged, this, [this](QPoint, int dx) { setDragOffset(dx); });
}

void StoryTalkRow::setDragOffset(int dx) {
    m_dx = dx;
    m_content->move(dx, 0);
    update();
}

// Keeps the drag offset, so a new layout during a swipe does not snap the line back.
void StoryTalkRow::resizeEvent(QResizeEvent*) { m_content->setGeometry(m_dx, 0, width(), height()); }

void StoryTalkRow::paintEvent(QPaintEvent*) {
    if (m_dx == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool deleting = m_dx > 0;
    const int diameter = 44;
    // The badge sits at the edge the drag uncovers: left for a delete, right for an edit, where a
    // row of 360 gives x = 300.
    const int x = deleting ? 16 : width() - 16 - diameter;
    const QRect circle(x, (height() - diameter) / 2, diameter, diameter);
    p.setPen(Qt::NoPen);
    p.setBrush(deleting ? QColor(0xD3, 0x2F, 0x2F) : QColor(0x21, 0x21, 0x21));
    p.drawEllipse(circle);
    const int icon = 22;
    p.drawPixmap(circle.center() - QPoint(icon / 2, icon / 2),
                 paintedIconPixmap(deleting ? PaintedIcon::trash : PaintedIcon::edit, icon,
                                   deleting ? QColor(Qt::white) : AppTheme::scheme().primary, devicePixelRatioF()));
}

void StoryTalkRow::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void StoryTalkRow::mouseReleaseEvent(QMouseEvent* event) {
    // A tap needs press and release of the left button, both on this row; letting go outside
    // cancels it.
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the signal, so the row touches none of its members once the receivers have
    // run.
    m_pressed = false;
    if (tap) emit tapped(m_key);
}

}  // namespace vorel
