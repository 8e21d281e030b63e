/*
 * Shows one moment as a row: avatar, text, pictures, time, like and comment buttons, a shaded box
 * of likes and comments, and a comment box built on first use. The row keeps its own copy of the
 * moment; setMoment compares the new one with it and rebuilds the parts whose keys differ.
 * Buttons, swipes and comment menus report to m_context.actions with the moment's id, while the
 * shown state changes through setMoment, setCommenting, setCommentText and setTyping. Everything
 * visible sits on m_content, which slides over the colour the row itself paints during a swipe. A
 * widget made after construction must be given the swipe filter separately if a drag may start on
 * it.
 */
#include "moments/ui/moment_row_widget.h"

#include "core/ui/avatar_widget.h"
#include "core/ui/busy_spinner.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/hold_action.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_gesture.h"
#include "core/ui/textarea_with_full_screen.h"
#include "moments/moments_user.h"
#include "moments/ui/moment_image_grid.h"
#include "moments/ui/moments_feed_actions.h"
#include "storage/record_clock.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace vorel {

namespace {

// A label wraps only between words, so a name without spaces or a long address would widen the
// row past the window (or be cut at its edge). A zero-width space after every few characters of
// such a run lets the line break inside it; shorter words and the text's look stay as they are.
QString breakableText(const QString& text) {
    // Counted in visible characters: a 40-letter address gets a break after its 16th and 32nd
    // letter.
    constexpr int kLongestRun = 16;
    QString out;
    out.reserve(text.size() + text.size() / kLongestRun);
    // Walking by grapheme keeps an emoji or an accented letter whole; a break inserted between its
    // code units would damage it. Empty text gives -1 at once, so no cluster is ever empty.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int run = 0;
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        out += cluster;
        // An existing zero-width space is already a break point, so the count starts again there
        // as it does after a space.
        if (cluster.front().isSpace() || cluster.front() == QChar(0x200B)) {
            run = 0;
        } else if (++run == kLongestRun) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

// These shape both the layout in the constructor and textWidthFor, so the two stay in step: a row
// 400 wide leaves 400 - 32 - 40 - 12 = 316 for the text.
constexpr int kSidePadding = 16;
constexpr int kAvatar = 40;
constexpr int kAvatarGap = 12;

// The width the post's text wraps to in a row `width` wide.
int textWidthFor(int width) { return std::max(1, width - 2 * kSidePadding - kAvatar - kAvatarGap); }
// The part of the row's width the pictures do not get: the avatar column and the paddings.
constexpr int kPictureInset = 88;
constexpr double kFontSize = 15;

// Both colours also serve the swipe: red under a drag to the right, blue under a drag to the left.
const QColor kLikeRed(0xe5, 0x39, 0x35);
const QColor kEditBlue(0x1e, 0x88, 0xe5);

QColor mutedText() { return QColor(255, 255, 255, 140); }

// A small rounded button with an icon and a count; tinted while active.
class PillButton final : public QPushButton {
public:
    PillButton(const char* name, QWidget* parent) : QPushButton(parent) {
        setObjectName(QLatin1String(name));
        setCursor(Qt::PointingHandCursor);
        // Without this, clicking the button could take the keyboard focus away from a comment
        // being typed.
        setFocusPolicy(Qt::NoFocus);
    }
    // The constructor sets no icon or count, so this has to run before the button is shown;
    // updateButtons does it. The width follows the count's text, hence updateGeometry as well as
    // update.
    void set(PaintedIcon icon, const QColor& iconColor, const QString& count, bool active) {
        m_icon = paintedIconPixmap(icon, 18, iconColor, devicePixelRatioF());
        m_active = active;
        setText(count);
        setProperty("active", active);
        updateGeometry();
        update();
    }
    // Matches the offsets in paintEvent: 10 before the icon, 18 for it, a gap of 6, the text, then
    // 10 after it. With a count 8 wide that is 52.
    QSize sizeHint() const override { return {18 + 6 + fontMetrics().horizontalAdvance(text()) + 20, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_active || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::withAlpha(AppTheme::scheme().primary, m_active ? 0.18 : 0.08));
            p.drawRoundedRect(QRectF(rect()), 14, 14);
        }
        p.drawPixmap(QPoint(10, (height() - 18) / 2), m_icon);
        p.setPen(mutedText());
        p.drawText(QRect(10 + 18 + 6, 0, width() - 34, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    // The hover tint is read from underMouse while painting, so entering and leaving must each ask
    // for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    QPixmap m_icon;
    bool m_active = false;
};

// One comment as "user: content"; holding it, or its menu entry, opens its actions.
class CommentLine final : public QLabel {
public:
    CommentLine(const Json& comment, bool own, std::function<void()> onActions, QWidget* parent)
        : QLabel(parent), m_own(own) {
        setObjectName(QStringLiteral("momentComment"));
        setTextFormat(Qt::RichText);
        setWordWrap(true);
        setContentsMargins(6, 3, 6, 3);
        // The label shows rich text, so both parts are escaped to keep typed markup as plain
        // characters. The breaks go in before escaping; afterwards they could land inside an
        // entity such as &amp; and spoil it.
        const QString user = breakableText(jsonText(comment, "user")).toHtmlEscaped();
        QString content = breakableText(jsonText(comment, "content")).toHtmlEscaped();
        // Done after escaping, or the tag itself would be shown as text.
        content.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // One arg call with three values fills the places in a single pass, so a "%3" written in a
        // user name is left as it is. Chained calls would replace it.
        setText(QStringLiteral("<span style=\"color:%1; font-weight:500\">%2</span>: %3")
                    .arg(AppTheme::scheme().primary.name(), user, content));
        auto* actions = new HoldAction(this, pickText("评论操作", "Comment operation"));
        connect(actions, &HoldAction::triggered, this, [onActions = std::move(onActions)] {
            if (onActions) onActions();
        });
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Own comments get a stronger shade than those of others; the flag changes nothing else.
        p.setBrush(QColor(255, 255, 255, m_own ? 26 : 10));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        // QLabel opens its own painter on this widget, and two painters may not be active on it at
        // once.
        p.end();
        QLabel::paintEvent(event);
    }
    // A tap does nothing: the press stays with the comment instead of reaching the row below.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    bool m_own;
};

// The moment's own surface: it covers the swipe colours and ends in a thin line.
class RowContent final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::scheme().surface);
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 20));
    }
};

// The shaded box under a moment: its likes, its comments and the role's typing line.
class InteractionBox final : public QWidget {
public:
    explicit InteractionBox(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("momentInteraction"));
        // rebuildInteraction casts the box's layout to QVBoxLayout, so it has to stay one.
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 6, 8, 6);
        column->setSpacing(2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 13));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

// A missing key or a value that is not an array gives an empty list.
QStringList textList(const Json& moment, const char* key) {
    QStringList out;
    if (const Json* list = jsonMember(moment, key); list && list->is_array())
        for (const Json& v : *list) out << jsonAsText(v);
    return out;
}

// Follows the same rule as textList, so a missing or misshapen list counts as 0.
int countOf(const Json& moment, const char* key) {
    const Json* list = jsonMember(moment, key);
    return list && list->is_array() ? int(list->size()) : 0;
}

}  // namespace

// A timestamp that cannot be parsed is shown as it came. Otherwise it is turned into local time:
// 08:07 UTC on 5 March reads "03-05 10:07" two hours further east. The year is not shown.
QString MomentRowWidget::formatMomentTime(const QString& timestamp) {
    const QDateTime at = RecordClock::parseIso(timestamp);
    if (!at.isValid()) return timestamp;
    return at.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

MomentRowWidget::MomentRowWidget(const Json& moment, const MomentRowContext& context, QWidget* parent)
    : QWidget(parent), m_id(jsonText(moment, "id")), m_moment(moment), m_context(context) {
    setObjectName(QStringLiteral("momentRow"));
    m_content = new RowContent(this);
    m_content->setObjectName(QStringLiteral("momentContent"));
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(kSidePadding, 12, kSidePadding, 12);
    row->setSpacing(kAvatarGap);
    m_avatar = new AvatarWidget(m_context.roleAvatar, kAvatar, false, m_content);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    // The order in this column is text, pictures if there are any, time row, interaction box,
    // comment box. rebuildImages inserts at index 1 and so relies on the text being first.
    m_column = new QVBoxLayout();
    m_column->setSpacing(8);
    row->addLayout(m_column, 1);

    m_text = new MarkdownBubbleText(m_content);
    MarkdownStyle style;
    style.fontSize = kFontSize;
    style.textColor = QColor(255, 255, 255, 230);
    m_text->setStyleInputs(style);
    m_text->setContent(jsonText(m_moment, "content"));
    // The text wraps to the row's width from the start: a row first given the width it was made
    // with keeps that width, and the text its own wider default, running past the window's edge.
    m_text->setMaxTextWidth(textWidthFor(m_width));
    m_column->addWidget(m_text);

    auto* timeRow = new QHBoxLayout();
    timeRow->setSpacing(4);
    m_time = plainLabel(formatMomentTime(jsonText(m_moment, "timestamp")), m_content);
    m_time->setObjectName(QStringLiteral("momentTime"));
    QPalette palette = m_time->palette();
    palette.setColor(QPalette::WindowText, mutedText());
    m_time->setPalette(palette);
    QFont small = m_time->font();
    small.setPixelSize(12);
    m_time->setFont(small);
    timeRow->addWidget(m_time);
    timeRow->addStretch(1);
    m_like = new PillButton("momentLike", m_content);
    m_comment = new PillButton("momentCommentButton", m_content);
    timeRow->addWidget(m_like);
    timeRow->addWidget(m_comment);
    m_column->addLayout(timeRow);

    // An empty placeholder that holds the place under the time row until rebuildInteraction,
    // called below, swaps in the first real box.
    m_interaction = new QWidget(m_content);
    m_column->addWidget(m_interaction);

    connect(m_like, &QPushButton::clicked, this, [this] {
        if (m_context.actions) m_context.actions->toggleLike(m_id);
    });
    connect(m_comment, &QPushButton::clicked, this, [this] {
        if (m_context.actions) m_context.actions->toggleCommentInput(m_id);
    });

    // Has to exist before rebuildImages, which installs it on the picture grid.
    m_swipe = new SwipeGesture(this, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                       [this](QPoint) {
                                           if (m_context.actions) m_context.actions->swipedToEnd(m_id);
                                       }},
                                      {SwipeGesture::Direction::Left, pickText("编辑", "Edit"), [this](QPoint) {
                                           if (m_context.actions) m_context.actions->swipedToStart(m_id);
                                       }}});
    connect(m_swipe, &SwipeGesture::dragged, this, [this](QPoint, int dx) { setSwipeOffset(dx); });

    // The three fill the row from m_moment through the same methods later updates use. The filter
    // walk comes last, when the widgets it should reach have been made.
    rebuildImages();
    updateButtons();
    rebuildInteraction();
    watchForSwipe(m_content);
}

// The swipe listens on the parts a drag may start on; buttons, comments and the comment box keep
// their own mouse.
void MomentRowWidget::watchForSwipe(QWidget* root) {
    // Returns false for a widget that keeps its own mouse, which also ends the walk there, so
    // nothing inside that widget is watched either.
    const auto watch = [this](QWidget* w) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            w->objectName() == QLatin1String("momentComment"))
            return false;
        // Installing the same filter again does not double it: Qt keeps one entry per filter
        // object. Repeated walks over the same widgets are therefore harmless.
        w->installEventFilter(m_swipe);
        return true;
    };
    if (!watch(root)) return;
    // Direct children only, with recursion for the rest; a search through all descendants would
    // reach into the widgets that were refused.
    for (QWidget* child : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == m_interaction || child == m_input) continue;
        watchForSwipe(child);
    }
}

void MomentRowWidget::setMoment(const Json& moment) {
    if (moment == m_moment) return;
    // The old value is kept beside the new one because the checks below compare them key by key.
    const Json before = std::exchange(m_moment, moment);
    const auto changed = [&](const char* key) {
        const Json* a = jsonMember(before, key);
        const Json* b = jsonMember(m_moment, key);
        // A key that appears or disappears counts as a change; two missing ones do not.
        return (a == nullptr) != (b == nullptr) || (a && *a != *b);
    };
    if (changed("content")) {
        m_text->setContent(jsonText(m_moment, "content"));
        m_text->flush();
        // Walked again after the update, so widgets the new text may have brought inside m_text
        // can start a drag too.
        watchForSwipe(m_text);
    }
    if (changed("images")) rebuildImages();
    if (changed("timestamp")) m_time->setText(formatMomentTime(jsonText(m_moment, "timestamp")));
    // Runs without a check because it also depends on isLiked, which none of the other comparisons
    // look at.
    updateButtons();
    if (changed("likes") || changed("comments")) rebuildInteraction();
    updateGeometry();
}

void MomentRowWidget::rebuildImages() {
    const QStringList images = textList(m_moment, "images");
    // An unchanged list keeps its grid, so a new like or comment does not make the pictures load
    // again.
    if (m_grid && m_grid->images() == images) return;
    // Deleting the widget also takes its item out of the column. When there was no grid, this does
    // nothing.
    delete m_grid;
    m_grid = nullptr;
    if (images.isEmpty()) return;
    m_grid = new MomentImageGrid(
        images, m_context.pictures,
        [this](int index) {
            // The list is read at click time from m_moment. It matches the grid's index because a
            // changed list replaces the grid.
            if (m_context.actions) m_context.actions->openGallery(textList(m_moment, "images"), index, m_id);
        },
        m_content);
    m_grid->setAvailableWidth(m_width - kPictureInset);
    m_column->insertWidget(1, m_grid, 0, Qt::AlignLeft);
    m_grid->installEventFilter(m_swipe);
}

void MomentRowWidget::updateButtons() {
    // Only a JSON true counts as liked; a missing key, 1 or the string "true" shows the outlined
    // heart.
    const bool liked = m_moment.value("isLiked", Json(false)) == Json(true);
    // The casts hold because the constructor creates both buttons as PillButton.
    static_cast<PillButton*>(m_like)->set(liked ? PaintedIcon::heartFilled : PaintedIcon::heart,
                                          liked ? kLikeRed : mutedText(), QString::number(countOf(m_moment, "likes")),
                                          liked);
    static_cast<PillButton*>(m_comment)->set(PaintedIcon::comment, mutedText(),
                                             QString::number(countOf(m_moment, "comments")), m_commenting);
}

void MomentRowWidget::rebuildInteraction() {
    // A new box in place of the old one: its lines are few and built at once.
    auto* box = new InteractionBox(m_content);
    // replaceWidget hands back the old layout item, which the caller owns, and leaves the old
    // widget alive. That is why there are two deletes, one for the item and one for the box with
    // its lines.
    delete m_column->replaceWidget(m_interaction, box);
    delete m_interaction;
    m_interaction = box;
    auto* column = static_cast<QVBoxLayout*>(m_interaction->layout());
    const QStringList likes = textList(m_moment, "likes");
    const Json* comments = jsonMember(m_moment, "comments");
    const int commentCount = comments && comments->is_array() ? int(comments->size()) : 0;
    // A hidden widget takes no room in the layout, so a moment without likes, comments or typing
    // shows no empty shaded strip.
    m_interaction->setVisible(!likes.isEmpty() || commentCount > 0 || m_typing);
    const QColor primary = AppTheme::scheme().primary;
    if (!likes.isEmpty()) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        auto* heart = new QLabel(m_interaction);
        heart->setPixmap(paintedIconPixmap(PaintedIcon::heartFilled, 14, kLikeRed, devicePixelRatioF()));
        auto* names = plainLabel(breakableText(likes.join(QStringLiteral("、"))), m_interaction);
        names->setObjectName(QStringLiteral("momentLikers"));
        names->setWordWrap(true);
        QPalette palette = names->palette();
        palette.setColor(QPalette::WindowText, primary);
        names->setPalette(palette);
        line->addWidget(heart, 0, Qt::AlignTop);
        line->addWidget(names, 1);
        column->addLayout(line);
        // The gap is added only when something follows the names; otherwise the box would end in
        // blank space.
        if (commentCount > 0 || m_typing) column->addSpacing(6);
    }
    for (int i = 0; i < commentCount; ++i) {
        // A copy, since the callback below outlives this loop and `comments` points into m_moment,
        // which setMoment replaces. The captured position stays right because any change to the
        // comments rebuilds these lines.
        const Json comment = (*comments)[size_t(i)];
        const bool own = isMomentsUserName(jsonText(comment, "user"));
        auto* line = new CommentLine(
            comment, own,
            [this, i, comment] {
                if (m_context.actions) m_context.actions->openCommentActions(m_id, i, comment);
            },
            m_interaction);
        column->addWidget(line);
    }
    if (m_typing) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        auto* typing = plainLabel(m_context.typingName + pickText("正在输入", " is typing"), m_interaction);
        typing->setObjectName(QStringLiteral("momentTyping"));
        QFont italic = typing->font();
        italic.setItalic(true);
        typing->setFont(italic);
        QPalette palette = typing->palette();
        palette.setColor(QPalette::WindowText, mutedText());
        typing->setPalette(palette);
        line->addWidget(typing);
        line->addWidget(new BusySpinner(12, 1.5, mutedText(), m_interaction));
        line->addStretch(1);
        column->addLayout(line);
    }
}

// Runs once, at the first opening; later openings show the same widget again. Until then m_input
// and m_field are null, which the other methods check for.
void MomentRowWidget::buildInput() {
    m_input = new QWidget(m_content);
    m_input->setObjectName(QStringLiteral("momentCommentInput"));
    auto* column = new QVBoxLayout(m_input);
    column->setContentsMargins(0, 0, 0, 0);
    TextareaWithFullScreen::Options options;
    options.hintText = pickText("写评论...", "Write comment...");
    options.maxLines = 3;
    // Edits go out to the actions as they happen, and text set from outside comes back through
    // setCommentText.
    options.onChanged = [this](const QString& text) {
        if (m_context.actions) m_context.actions->commentTextEdited(m_id, text);
    };
    m_field = new TextareaWithFullScreen(options, m_input);
    column->addWidget(m_field);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), m_input);
    cancel->setObjectName(QStringLiteral("momentCommentCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* publish = new QPushButton(pickText("发表", "Publish"), m_input);
    publish->setObjectName(QStringLiteral("momentCommentPublish"));
    publish->setProperty("role", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(publish);
    column->addLayout(buttons);
    m_column->addWidget(m_input);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_context.actions) m_context.actions->cancelComment(m_id);
    });
    connect(publish, &QPushButton::clicked, this, [this] {
        if (m_context.actions) m_context.actions->submitComment(m_id);
    });
}

// When opening, the box is built and filled before it is shown. When closing, `text` is ignored
// and the box is only hidden, so the next opening must pass the text it wants to see.
void MomentRowWidget::setCommenting(bool open, const QString& text) {
    if (open && !m_input) buildInput();
    if (open) setCommentText(text);
    if (m_input) m_input->setVisible(open);
    if (m_commenting != open) {
        m_commenting = open;
        updateButtons();
    }
    updateGeometry();
}

void MomentRowWidget::setCommentText(const QString& text) {
    // Text equal to what the field holds is not set again, so an echo of the person's own typing
    // does not disturb the field.
    if (m_field && m_field->text() != text) m_field->setText(text);
}

void MomentRowWidget::setTyping(bool typing) {
    if (typing == m_typing) return;
    m_typing = typing;
    // The typing line affects the box's visibility and the gap after the likes as well, so the
    // whole box is rebuilt.
    rebuildInteraction();
    updateGeometry();
}

// Text and pictures take different shares of the width: at 400 the text gets 316 and the grid 312.
void MomentRowWidget::setRowWidth(int width) {
    if (width == m_width) return;
    m_width = width;
    m_text->setMaxTextWidth(textWidthFor(width));
    m_text->flush();
    if (m_grid) m_grid->setAvailableWidth(width - kPictureInset);
}

// The row has no layout of its own, as m_content is placed by hand, so the height must be asked
// from the content's layout. Wrapping text makes it depend on the width.
int MomentRowWidget::heightForWidth(int width) const {
    QLayout* layout = m_content->layout();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

QSize MomentRowWidget::sizeHint() const { return {m_width, heightForWidth(m_width)}; }

// Moves the content alone; the row keeps its place and size, and the repaint colours the strip
// that is uncovered.
void MomentRowWidget::setSwipeOffset(int dx) {
    if (dx == m_dx) return;
    m_dx = dx;
    m_content->move(m_dx, 0);
    update();
}

// Keeps the current offset, so a resize during a drag does not snap the content back.
void MomentRowWidget::resizeEvent(QResizeEvent*) { m_content->setGeometry(m_dx, 0, width(), height()); }

void MomentRowWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_dx != 0) {
        // Under the dragged row: delete on the left, edit on the right.
        const bool toEnd = m_dx > 0;
        // The whole row is filled, but m_content is a child and is drawn on top, so the colour
        // shows just where the drag has uncovered it.
        p.fillRect(rect(), toEnd ? kLikeRed : kEditBlue);
        const QPixmap icon =
            paintedIconPixmap(toEnd ? PaintedIcon::trash : PaintedIcon::edit, 24, Qt::white, devicePixelRatioF());
        // The icon is 24 wide and sits 20 from the uncovered edge: in a row 400 wide, the edit
        // icon starts at 356 and ends at 380.
        p.drawPixmap(toEnd ? 20 : width() - 44, (height() - 24) / 2, icon);
    }
}

}  // namespace vorel
