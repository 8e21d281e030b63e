/*
 * Shows a scrolling list of cards whose content is fetched row by row from the owner's CardSource
 * callback, and turns mouse input on them into signals. The model holds only a row count, so the
 * source must be able to answer for each row below it. One function, layoutCard, computes the
 * geometry for measuring, painting and hit testing, which keeps what is drawn and what is clicked
 * in agreement. A press stores the part it hit, a move may turn a handle press into a drag, and
 * the release emits a reorder request or a click signal. No card is changed here: the owner
 * updates its own data, then calls setRowCount, or refreshRows when the number of rows is the
 * same.
 */
#include "worldinfo/ui/prompt_card_view.h"

#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/wrapped_text.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <cmath>

namespace vorel {

namespace {

// Pixel sizes shared by layout and painting: the margin around a card, the padding inside it, the
// side of a handle or arrow box, and the spaces between controls and between tags.
constexpr int kOuterX = 8, kOuterY = 4;
constexpr int kPadX = 12, kPadY = 10;
constexpr int kControl = 22;
constexpr int kGap = 8;
constexpr int kTagSpacing = 6;

// Gives the view a number of rows and nothing else; data() stays empty because the delegate asks
// the view's card source instead.
class CardModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rows = 0;
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    void reset(int count) {
        beginResetModel();
        rows = count;
        endResetModel();
    }
    // Announces a layout change without touching the rows, so indexes stay valid, whereas reset()
    // invalidates them.
    void relayout() {
        Q_EMIT layoutAboutToBeChanged();
        Q_EMIT layoutChanged();
    }
};

// Used for both measuring and drawing the title, since bold text is usually wider and may have
// other metrics.
QFont titleFont(const QFont& base) {
    QFont f = base;
    f.setBold(true);
    return f;
}

// layoutCard reserves this size plus 4 pixels and the delegate draws with the same numbers, so
// both must use this function.
int tagIconSize(const QFontMetrics& tm) { return tm.height() - 4; }

// Scales the point size, so the base has to be a font sized in points.
QFont tagFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

// Every part of a card for a row of the given rectangle.
struct CardLayout {
    QRect card, leadingHandle, checkbox, title, toggle, arrow, trailingHandle, divider, contentBox;
    QList<QRect> tags;
    int height = 0;
};

// Only the left, top and width of `row` are read; the needed height is a result. Controls take
// space from both ends and the title gets what remains. For a 400 wide row at x 0 the inner span
// is 20 to 379; a checkbox moves the left to 50, a toggle moves the right to 331, and the title is
// 282 wide. Parts the card lacks keep a null rectangle, which callers test for.
CardLayout layoutCard(const PromptCard& c, const QRect& row, const QFont& font) {
    CardLayout l;
    const QRect inner = row.adjusted(kOuterX + kPadX, kOuterY + kPadY, -(kOuterX + kPadX), 0);
    int left = inner.left();
    int right = inner.right();
    const int top = inner.top();
    if (c.leadingHandle) {
        l.leadingHandle = QRect(left, top, kControl, kControl);
        left += kControl + kGap;
    }
    if (c.checkbox) {
        l.checkbox = QRect(left, top + 1, kControl - 2, kControl - 2);
        left += kControl + kGap;
    }
    if (c.trailingHandle) {
        // QRect::right() is left + width - 1, hence the + 1 here and in the similar lines below.
        l.trailingHandle = QRect(right - kControl + 1, top, kControl, kControl);
        right -= kControl + kGap;
    }
    if (c.arrow) {
        l.arrow = QRect(right - kControl + 1, top, kControl, kControl);
        right -= kControl + kGap;
    }
    if (c.toggle) {
        l.toggle = QRect(right - 40 + 1, top, 40, kControl);
        right -= 40 + kGap;
    }
    const QFontMetrics titleMetrics(titleFont(font));
    l.title = QRect(left, top, std::max(0, right - left + 1), titleMetrics.height() + 2);
    int bottom = l.title.bottom();
    if (!c.tags.isEmpty()) {
        const QFontMetrics tm(tagFont(font));
        const int tagHeight = tm.height() + 6;
        int x = left;
        int y = bottom + 6;
        for (const PromptCard::Tag& tag : c.tags) {
            const int icon = tag.icon == PromptCard::Tag::Icon::none ? 0 : tagIconSize(tm) + 4;
            // A little slack: elision measures with fractional advances.
            const int width = std::min(tm.horizontalAdvance(tag.text) + 20 + icon, std::max(40, right - left + 1));
            // Wraps to a new line when the tag would pass the right edge, but never for the first
            // tag of a line, which would only leave an empty line above it. With 20 to 379 free,
            // tags 200, 100 and 80 wide start at 20, 226 and 332; the third would end at 412, past
            // 380, so it moves down.
            if (x > left && x + width > right + 1) {
                x = left;
                y += tagHeight + kTagSpacing;
            }
            l.tags << QRect(x, y, width, tagHeight);
            x += width + kTagSpacing;
        }
        bottom = l.tags.last().bottom();
    }
    // The toggle can reach lower than a title set in a small font, and the card must enclose it.
    bottom = std::max(bottom, l.toggle.isNull() ? bottom : l.toggle.bottom());
    if (c.expanded) {
        l.divider = QRect(inner.left(), bottom + 8, inner.width(), 1);
        // A prompt's text wraps between words, and inside a word only when it is too long for the
        // card (an address).
        const int textHeight = int(std::ceil(WrappedText::height(
            font, c.content.isEmpty() ? QStringLiteral(" ") : c.content, std::max(10, inner.width() - 20))));
        // The 12 extra pixels and the 20 taken from the wrapping width are the insets paint()
        // applies to this box (6 above and below, 10 on each side). Change them together, or the
        // text is cut off or wraps differently from its measured height.
        l.contentBox = QRect(inner.left(), l.divider.bottom() + 6, inner.width(), textHeight + 12);
        bottom = l.contentBox.bottom();
    }
    // With a row top of 0 and a title 20 pixels high, the content ends at 35, the card is 41 high
    // and the row 49, margins included.
    l.card = QRect(row.left() + kOuterX, row.top() + kOuterY, row.width() - 2 * kOuterX,
                   bottom + kPadY - row.top() - kOuterY);
    l.height = l.card.height() + 2 * kOuterY;
    return l;
}

// Three horizontal strokes 5 pixels apart, the middle one on the centre of the rectangle.
void paintHandle(QPainter* p, const QRect& r, const QColor& color) {
    p->setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    const int x0 = r.left() + 4, x1 = r.right() - 4;
    for (int i = -1; i <= 1; ++i) {
        const int y = r.center().y() + i * 5;
        p->drawLine(x0, y, x1, y);
    }
}

// The stroke is 9 wide and 4.5 high around the centre; `up` is passed for an expanded card.
void paintChevron(QPainter* p, const QRect& r, bool up, const QColor& color) {
    p->setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    const double d = 4.5;
    QPainterPath path;
    if (up) {
        path.moveTo(c.x() - d, c.y() + d / 2);
        path.lineTo(c.x(), c.y() - d / 2);
        path.lineTo(c.x() + d, c.y() + d / 2);
    } else {
        path.moveTo(c.x() - d, c.y() - d / 2);
        path.lineTo(c.x(), c.y() + d / 2);
        path.lineTo(c.x() + d, c.y() - d / 2);
    }
    p->drawPath(path);
}

// The points are fractions of the rectangle, so the same tick fits the checkbox and the much
// smaller tag icon.
void paintCheck(QPainter* p, const QRectF& r, const QColor& color) {
    p->setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
    path.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
}

// The ring is drawn first for each icon and the mark goes inside it. Callers skip `none`, which
// would otherwise leave a bare ring.
void paintTagIcon(QPainter* p, PromptCard::Tag::Icon icon, const QRectF& r, const QColor& color) {
    p->setPen(QPen(color, 1.4));
    p->setBrush(Qt::NoBrush);
    p->drawEllipse(r);
    switch (icon) {
    case PromptCard::Tag::Icon::check:
        paintCheck(p, r, color);
        break;
    case PromptCard::Tag::Icon::dot:
        p->setBrush(color);
        p->drawEllipse(r.center(), r.width() / 5, r.height() / 5);
        break;
    case PromptCard::Tag::Icon::bar:
        p->drawLine(QPointF(r.left() + r.width() * 0.25, r.center().y()),
                    QPointF(r.right() - r.width() * 0.25, r.center().y()));
        break;
    case PromptCard::Tag::Icon::none:
        break;
    }
}

}  // namespace

// Measures and paints one row, reading the card afresh from the view's source each time, so
// nothing cached here can go stale. It is a friend of the view because it needs the private source
// and the drag and swipe state.
class PromptCardDelegate final : public QStyledItemDelegate {
public:
    explicit PromptCardDelegate(PromptCardView* view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int width = m_view->viewport()->width();
        // A height of 0 is enough, as layoutCard works the height out from the content and the
        // width.
        const CardLayout l = layoutCard(m_view->m_source(index.row()), QRect(0, 0, width, 0), option.font);
        return {width, l.height};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ColorScheme& s = AppTheme::scheme();
        const int row = index.row();
        const PromptCard c = m_view->m_source(row);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Only the swiped row is shifted. `base` is the card at rest, where the revealed action is
        // painted; the card itself is laid out again at the offset and drawn over it, so the
        // action shows only in the strip left free. With dx -60 that is 60 pixels at the right,
        // with the edit icon.
        const int dx = row == m_view->m_swipeRow ? m_view->m_swipeDx : 0;
        const CardLayout base = layoutCard(c, option.rect, option.font);
        if (dx != 0) {
            // What the swipe reveals: delete to the right, edit to the left.
            p->setPen(Qt::NoPen);
            p->setBrush(dx > 0 ? QColor(0xd3, 0x2f, 0x2f) : s.surfaceContainerHighest);
            p->drawRoundedRect(base.card, 12, 12);
            const QIcon icon =
                paintedIcon(dx > 0 ? PaintedIcon::trash : PaintedIcon::edit, dx > 0 ? QColor(Qt::white) : QColor());
            const QRect at = dx > 0 ? QRect(base.card.left() + 16, base.card.center().y() - 12, 24, 24)
                                    : QRect(base.card.right() - 40, base.card.center().y() - 12, 24, 24);
            icon.paint(p, at);
        }
        const CardLayout l = layoutCard(c, option.rect.translated(dx, 0), option.font);
        p->setPen(Qt::NoPen);
        QColor background = s.surfaceContainerHigh;
        if (row == m_view->m_dragRow) background = s.surfaceContainerHighest;
        p->setBrush(background);
        p->drawRoundedRect(l.card, 12, 12);

        const QColor muted = s.onSurfaceVariant;
        if (c.leadingHandle) paintHandle(p, l.leadingHandle, muted);
        if (c.trailingHandle) paintHandle(p, l.trailingHandle, muted);
        // The optional says whether there is a box at all and its value whether it is ticked, so a
        // checkbox holding false is still drawn, empty. The toggle works the same way.
        if (c.checkbox) {
            p->setPen(QPen(*c.checkbox ? s.primary : muted, 2));
            p->setBrush(*c.checkbox ? s.primary : QColor(Qt::transparent));
            p->drawRoundedRect(QRectF(l.checkbox).adjusted(1, 1, -1, -1), 3, 3);
            if (*c.checkbox) paintCheck(p, QRectF(l.checkbox), s.onPrimary);
        }
        if (c.toggle) {
            const bool on = *c.toggle;
            // A 40 by 22 toggle gives a 38 by 18 track and a knob of 12, whose centre lies 9
            // pixels from the end it rests at.
            const QRectF track = QRectF(l.toggle).adjusted(1, 2, -1, -2);
            p->setPen(on ? Qt::NoPen : QPen(s.outline, 1.5));
            p->setBrush(on ? s.primary : s.surfaceContainerHighest);
            p->drawRoundedRect(track, track.height() / 2, track.height() / 2);
            const double knob = track.height() - 6;
            const QPointF centre(on ? track.right() - 3 - knob / 2 : track.left() + 3 + knob / 2, track.center().y());
            p->setPen(Qt::NoPen);
            p->setBrush(on ? s.onPrimary : s.outline);
            p->drawEllipse(centre, knob / 2, knob / 2);
        }
        if (c.arrow) paintChevron(p, l.arrow, c.expanded, muted);

        p->setPen(s.onSurface);
        // The bold font has to be set before fontMetrics() is asked, or the title would be elided
        // by the wrong widths.
        p->setFont(titleFont(option.font));
        p->drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(c.title, Qt::ElideRight, l.title.width()));

        const QFont small = tagFont(option.font);
        p->setFont(small);
        const QFontMetrics tm(small);
        // layoutCard adds one rectangle per tag in the same order, so an index fits both lists.
        for (int i = 0; i < c.tags.size(); ++i) {
            const PromptCard::Tag& tag = c.tags[i];
            // Half a pixel inwards, so that the 1 pixel outline covers whole pixels instead of
            // blurring over two.
            const QRectF r = QRectF(l.tags[i]).adjusted(0.5, 0.5, -0.5, -0.5);
            p->setPen(QPen(AppTheme::withAlpha(tag.color, 0.6), 1));
            p->setBrush(AppTheme::withAlpha(tag.color, 0.12));
            p->drawRoundedRect(r, 6, 6);
            // The insets take 18 of the 20 pixels reserved: text 50 wide makes a tag of 70 and has
            // 52 to draw in. A tag capped to the line width is elided.
            QRect text = l.tags[i].adjusted(10, 0, -8, 0);
            if (tag.icon != PromptCard::Tag::Icon::none) {
                const int size = tagIconSize(tm);
                paintTagIcon(p, tag.icon, QRectF(text.left(), text.center().y() - size / 2.0, size, size), tag.color);
                text.setLeft(text.left() + size + 4);
            }
            p->setPen(tag.color);
            p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, tm.elidedText(tag.text, Qt::ElideRight, text.width()));
        }

        if (c.expanded) {
            p->fillRect(l.divider, s.outlineVariant);
            p->setPen(Qt::NoPen);
            p->setBrush(s.surfaceContainerLow);
            p->drawRoundedRect(l.contentBox, 8, 8);
            p->setPen(s.onSurface);
            p->setFont(option.font);
            WrappedText::draw(p, l.contentBox.adjusted(10, 6, -10, -6), c.content);
        }
        p->restore();
    }

private:
    PromptCardView* m_view;
};

// Model and delegate are children of the view and go with it. The list stays empty until
// setRowCount. Heights differ between rows and depend on the wrapping width, hence no uniform
// sizes and a new layout on resize; scrolling per pixel lets the code below treat scroll bar
// values as pixels.
PromptCardView::PromptCardView(CardSource source, QWidget* parent)
    : QListView(parent), m_source(std::move(source)), m_model(new CardModel(this)) {
    setObjectName(QStringLiteral("promptCardView"));
    setModel(m_model);
    setItemDelegate(new PromptCardDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setSingleStep(24);
}

PromptCardView::~PromptCardView() = default;

void PromptCardView::setRowCount(int rows) {
    // A drag under way refers to old row numbers, so it is dropped before the model is reset.
    m_dragRow = -1;
    m_dropGap = -1;
    static_cast<CardModel*>(m_model)->reset(rows);
}

int PromptCardView::rowCount() const { return static_cast<CardModel*>(m_model)->rows; }

void PromptCardView::refreshRows() {
    const int scroll = verticalScrollBar()->value();
    static_cast<CardModel*>(m_model)->relayout();
    // Lays out at once, so the scroll bar has its new range before the old value is put back; a
    // value beyond the new end is clamped to it.
    doItemsLayout();
    verticalScrollBar()->setValue(scroll);
    viewport()->update();
}

// `tag` is a position in the card's tag list, not the action number a Hit carries. A missing part,
// a bad tag position or an invalid row gives a null rectangle, and with two handles the leading
// one is returned.
QRect PromptCardView::partRect(int row, Part part, int tag) const {
    const QModelIndex index = m_model->index(row, 0);
    if (!index.isValid()) return {};
    const QRect rect = visualRect(index);
    const CardLayout l = layoutCard(m_source(row), rect, font());
    switch (part) {
    case Part::body:
        return l.card;
    case Part::tag:
        return tag >= 0 && tag < l.tags.size() ? l.tags[tag] : QRect();
    case Part::checkbox:
        return l.checkbox;
    case Part::toggle:
        return l.toggle;
    case Part::arrow:
        return l.arrow;
    case Part::handle:
        return l.leadingHandle.isNull() ? l.trailingHandle : l.leadingHandle;
    case Part::none:
        break;
    }
    return {};
}

// Earlier tests win where areas meet: handles, checkbox, toggle, tags, arrow, then the body.
PromptCardView::Hit PromptCardView::hitTest(QPoint pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return {};
    const int row = index.row();
    const PromptCard c = m_source(row);
    const CardLayout l = layoutCard(c, visualRect(index), font());
    // Controls answer 4 pixels beyond their edges, so a 22 pixel box takes clicks over 30; the 8
    // pixel gap keeps neighbours in a row from overlapping.
    auto near = [pos](const QRect& r) { return !r.isNull() && r.adjusted(-4, -4, 4, 4).contains(pos); };
    if (near(l.leadingHandle) || near(l.trailingHandle)) return {row, Part::handle};
    if (near(l.checkbox)) return {row, Part::checkbox};
    if (near(l.toggle)) return {row, Part::toggle};
    // A tag with a negative action is passed over, so the click falls through to the arrow or the
    // body.
    for (int i = 0; i < l.tags.size(); ++i)
        if (l.tags[i].contains(pos) && c.tags[i].action >= 0) return {row, Part::tag, c.tags[i].action};
    if (near(l.arrow)) return {row, Part::arrow};
    // In the margin around a card the row is still reported, with no part.
    return {row, l.card.contains(pos) ? Part::body : Part::none};
}

// One row at a time can be shifted, and an offset of 0 ends the swipe. Only painting follows the
// offset; hitTest and partRect keep using the resting position.
void PromptCardView::setSwipeOffset(int row, int dx) {
    m_swipeRow = dx == 0 ? -1 : row;
    m_swipeDx = dx;
    viewport()->update();
}

// Returns 0 to the row count. Each row is split at its centre: in a list of 3, the lower half of
// row 1 gives gap 2, and a point below the last card gives 3. Looking up the middle of the
// viewport makes the pointer's x irrelevant.
int PromptCardView::gapAt(QPoint pos) const {
    const int rows = rowCount();
    if (rows == 0) return 0;
    const QModelIndex index = indexAt(QPoint(viewport()->width() / 2, pos.y()));
    if (!index.isValid()) return pos.y() < visualRect(m_model->index(0, 0)).top() ? 0 : rows;
    const QRect r = visualRect(index);
    return index.row() + (pos.y() > r.center().y() ? 1 : 0);
}

void PromptCardView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    // The part is fixed at the press, and the release acts on it. The base class does not see left
    // presses.
    m_pressPos = event->position().toPoint();
    m_pressHit = hitTest(*m_pressPos);
    m_dragRow = -1;
    m_dropGap = -1;
    event->accept();
}

void PromptCardView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressPos || !(event->buttons() & Qt::LeftButton)) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Only a handle press can become a drag, and only after the platform's start distance, so a
    // slightly shaky click moves nothing.
    if (m_dragRow < 0 && m_pressHit.part == Part::handle &&
        (pos - *m_pressPos).manhattanLength() >= QApplication::startDragDistance())
        m_dragRow = m_pressHit.row;
    if (m_dragRow >= 0) {
        // Near an edge the list scrolls on with the drag.
        if (pos.y() < 24) verticalScrollBar()->setValue(verticalScrollBar()->value() - 16);
        if (pos.y() > viewport()->height() - 24) verticalScrollBar()->setValue(verticalScrollBar()->value() + 16);
        // Taken after the scrolling above, so the gap matches the rows now under the pointer.
        m_dropGap = gapAt(pos);
        viewport()->update();
    }
    event->accept();
}

void PromptCardView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressPos) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QPoint press = *m_pressPos;
    const Hit hit = m_pressHit;
    const int dragRow = m_dragRow;
    // State is copied and cleared before any signal goes out, because a slot may change the rows
    // or call back into this view.
    m_pressPos.reset();
    m_dragRow = -1;
    m_dropGap = -1;
    viewport()->update();
    event->accept();
    if (dragRow >= 0) {
        // The gap counts the dragged row as still in place: row 0 dropped in gap 3 ends at index
        // 2, and for row 1 both gap 1 and gap 2 leave the order as it was. The signal is sent in
        // those cases too.
        Q_EMIT reorderRequested(dragRow, gapAt(pos));
        return;
    }
    // Too much movement is not a click, and a press outside the rows has row -1.
    if ((pos - press).manhattanLength() >= QApplication::startDragDistance() || hit.row < 0) return;
    switch (hit.part) {
    case Part::tag:
        Q_EMIT tagClicked(hit.row, hit.action);
        break;
    case Part::checkbox:
        Q_EMIT checkboxClicked(hit.row);
        break;
    case Part::toggle:
        Q_EMIT toggleClicked(hit.row);
        break;
    case Part::body:
    case Part::arrow:
        Q_EMIT rowClicked(hit.row);
        break;
    // A handle pressed and released without a drag does nothing.
    case Part::handle:
    case Part::none:
        break;
    }
}

void PromptCardView::paintEvent(QPaintEvent* event) {
    // The cards are painted first, so the drop line lies on top of them.
    QListView::paintEvent(event);
    if (m_dragRow < 0 || m_dropGap < 0) return;
    // The drop line between the cards the dragged one would land between.
    const int rows = rowCount();
    // The line goes at the top of the row after the gap, or at the bottom of the last row when the
    // gap is the end.
    int y = 0;
    if (m_dropGap < rows)
        y = visualRect(m_model->index(m_dropGap, 0)).top() + 1;
    else if (rows > 0)
        y = visualRect(m_model->index(rows - 1, 0)).bottom();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppTheme::scheme().primary, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(kOuterX + 4, y, viewport()->width() - kOuterX - 4, y);
}

}  // namespace vorel
