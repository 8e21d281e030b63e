#include "core/ui/windowed_row_list.h"

#include "core/phase_tally.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <utility>

namespace vorel {

namespace {
// How long one turn of the event loop may spend building rows out of sight.
constexpr qint64 kIdleBuildBudgetMs = 6;

// One fading band over the rows of a list on a plain backdrop: the backdrop's colour, whole at the
// list's edge and gone at the band's inner edge. Drawn from an image made once per size.
class FadeBand final : public QWidget {
public:
    FadeBand(bool atTop, QWidget* parent) : QWidget(parent), m_atTop(atTop) {
        setObjectName(atTop ? QStringLiteral("edgeFadeTop") : QStringLiteral("edgeFadeBottom"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    void setColor(const QColor& color) {
        if (color == m_color) return;
        m_color = color;
        m_image = QPixmap();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_image.size() != size()) {
            m_image = QPixmap(size());
            m_image.fill(Qt::transparent);
            QPainter p(&m_image);
            QColor clear = m_color;
            clear.setAlpha(0);
            QLinearGradient fade(0, 0, 0, height());
            fade.setColorAt(0, m_atTop ? m_color : clear);
            fade.setColorAt(1, m_atTop ? clear : m_color);
            p.fillRect(rect(), fade);
        }
        QPainter(this).drawPixmap(0, 0, m_image);
    }

private:
    bool m_atTop;
    QColor m_color;
    QPixmap m_image;
};

// The list's scroll bar repaints only when what it shows changed since it was last painted: its
// handle's place and size, or whether it is at either end. A reply growing at the end changes the
// range and then the value on every line (and Qt repaints on every page step set, changed or not),
// which leaves the handle of a long chat where it was for several lines at a time.
class SteadyScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override {
        if (change == SliderOrientationChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        // Looked at once the changes of this turn of the event loop are made: between the range
        // and the value set after it, the bar is briefly off the end.
        if (m_checkPending) return;
        m_checkPending = true;
        m_paintedWhilePending = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_checkPending = false;
                if (!m_painted || m_paintedWhilePending || look() != *m_painted) update();
            },
            Qt::QueuedConnection);
    }
    void paintEvent(QPaintEvent* event) override {
        m_painted = look();
        // A paint between a change and its look is a picture taken of the list in that turn (the
        // screen's paint comes after the look): it says nothing of what the screen shows.
        if (m_checkPending) m_paintedWhilePending = true;
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect handle;
        bool empty;
        bool atStart;
        bool atEnd;
        bool operator==(const Look&) const = default;
    };
    [[nodiscard]] Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        return {handle, minimum() == maximum(), value() == minimum(), value() == maximum()};
    }

    std::optional<Look> m_painted;
    bool m_paintedWhilePending = false;
    bool m_checkPending = false;
};
}  // namespace

WindowedRowList::WindowedRowList(int keepBeyond, int estimatedRowHeight, QWidget* parent)
    : QAbstractScrollArea(parent), m_keepBeyond(keepBeyond), m_estimated(std::max(1, estimatedRowHeight)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    verticalScrollBar()->setSingleStep(24);
    m_relayout.setSingleShot(true);
    m_relayout.setInterval(0);
    connect(&m_relayout, &QTimer::timeout, this, [this] {
        m_layoutFromTimer = true;
        layoutRows();
        m_layoutFromTimer = false;
    });
}

QString WindowedRowList::rowKey(int row) const { return row >= 0 && row < rowCount() ? m_keys[row] : QString(); }

QList<int> WindowedRowList::builtRows() const {
    QList<int> rows = m_built.keys();
    std::sort(rows.begin(), rows.end());
    return rows;
}

int WindowedRowList::rowTop(int row) const {
    if (row < 0 || size_t(row) >= m_tops.size()) return 0;
    return m_tops[size_t(row)];
}

int WindowedRowList::contentHeight() const { return (m_tops.empty() ? m_fadeTop : m_tops.back()) + m_fadeBottom; }

void WindowedRowList::prepareRow(QWidget*, int) {}

void WindowedRowList::discard(QWidget* w) {
    m_fadeMadeFor.remove(w);
    w->removeEventFilter(this);
    w->hide();
    w->deleteLater();
}

void WindowedRowList::setRows(const QStringList& keys) {
    // The rows up to the first key that differs stay as they are: a page added at the end (or a
    // row at the end changing) costs the rows after that key, not every row of the list.
    const int oldCount = rowCount();
    int same = 0;
    const int common = int(std::min(keys.size(), m_keys.size()));
    while (same < common && keys[same] == m_keys[same]) ++same;
    QHash<QString, int> oldRow;
    for (int row = same; row < oldCount; ++row) {
        oldRow.insert(m_keys[row], row);
        m_rowOfKey.remove(m_keys[row]);
    }
    std::vector<int> heights(size_t(keys.size()), m_estimated);
    std::copy(m_heights.begin(), m_heights.begin() + same, heights.begin());
    QHash<int, QWidget*> built;
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (it.key() < same) {
            built.insert(it.key(), it.value());
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    int firstMoved = int(keys.size());
    for (int row = same; row < keys.size(); ++row) {
        m_rowOfKey.insert(keys[row], row);
        const int was = oldRow.value(keys[row], -1);
        if (was >= 0) {
            heights[size_t(row)] = m_heights[size_t(was)];
            if (QWidget* w = m_built.take(was)) built.insert(row, w);
        }
        if (firstMoved == int(keys.size()) && was != row) firstMoved = row;
    }
    for (QWidget* w : std::as_const(m_built)) {
        m_measured.remove(w);
        discard(w);
    }
    m_built = std::move(built);
    m_keys = keys;
    m_heights = std::move(heights);
    m_topsValidUpTo = std::min({m_topsValidUpTo, firstMoved, rowCount()});
    scheduleLayout();
}

void WindowedRowList::resetRows(int count) {
    for (QWidget* w : std::as_const(m_built)) discard(w);
    m_built.clear();
    m_measured.clear();
    m_keys.clear();
    m_rowOfKey.clear();
    for (int row = 0; row < count; ++row) {
        m_keys << QString::number(row);
        m_rowOfKey.insert(m_keys.back(), row);
    }
    m_heights.assign(size_t(std::max(0, count)), m_estimated);
    m_topsValidUpTo = 0;
}

void WindowedRowList::dropRow(int row) {
    if (QWidget* w = m_built.take(row)) {
        m_measured.remove(w);
        discard(w);
    }
    scheduleLayout();
}

void WindowedRowList::scrollToBottom() {
    if (testAttribute(Qt::WA_PendingResizeEvent)) m_endPending = true;
    for (int pass = 0; pass < 2; ++pass) {
        layoutRows();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void WindowedRowList::scheduleLayout() {
    if (!m_inLayout) m_relayout.start();
}

int WindowedRowList::widthForContent(int height, int viewHeight) const {
    const int width = viewport()->width();
    const QScrollBar* bar = verticalScrollBar();
    if (!m_widthForScrollBar || verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded) return width;
    const bool shown = bar->isVisibleTo(this);
    const bool needed = height > viewHeight;
    // The style is asked only when the bar is about to show or hide: a list laid out on every line
    // of a streamed reply asks this on every layout.
    if (needed == shown || style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)) return width;
    // The scroll area gives the bar its size hint's width, taken from the viewport's.
    const int extent = bar->sizeHint().width();
    return needed ? std::max(1, width - extent) : width + extent;
}

int WindowedRowList::rowWidth() const {
    if (m_inLayout && m_layoutWidth >= 0) return m_layoutWidth;
    int height = m_fadeTop + m_fadeBottom;
    for (int h : m_heights) height += h;
    return widthForContent(height, viewport()->height());
}

void WindowedRowList::placeRows(int count) {
    int y = m_topsValidUpTo > 0 ? m_tops[size_t(m_topsValidUpTo)] : m_fadeTop;
    for (int row = m_topsValidUpTo; row < count; ++row) {
        m_tops[size_t(row)] = y;
        y += m_heights[size_t(row)];
    }
    m_tops[size_t(count)] = y;
    m_topsValidUpTo = count;
}

void WindowedRowList::setAnchoredAtBottom(bool on) {
    m_anchoredAtBottom = on;
    scheduleLayout();
}

void WindowedRowList::setStaysAtEnd(bool on) { m_staysAtEnd = on; }

void WindowedRowList::setMeasuresForScrollBar(bool on) { m_widthForScrollBar = on; }

void WindowedRowList::setBuildAheadWhenIdle(bool on) {
    m_buildAheadWhenIdle = on;
    m_idleBuild.setSingleShot(true);
    m_idleBuild.setInterval(0);
    connect(&m_idleBuild, &QTimer::timeout, this, [this] {
        m_buildingAhead = true;
        layoutRows();
        m_buildingAhead = false;
    });
}

// Rows are placed from their known heights; only the rows within reach of the viewport are built,
// measured and moved. With building ahead when idle, rows out of sight are built on later turns of
// the event loop, a few milliseconds at a time, and the first visible row keeps its place on
// screen when rows above it change their height.
void WindowedRowList::layoutRows() {
    const phase_tally::Step step(phase_tally::Phase::Layout);
    m_relayout.stop();
    // Laid out before and at the end then: at the end after this layout too.
    bool keepEnd = m_staysAtEnd && !m_anchoredAtBottom && m_layoutWidth >= 0 &&
                   verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    const int viewH = viewport()->height();
    const int count = rowCount();
    // Qt shows or hides the scroll bar on a later turn of the event loop, after the range changed,
    // and the viewport's width changes only then: rows built now at the viewport's width would be
    // measured again at the other one at once (a long Markdown text laid out twice). They are built
    // at the width the rows' known and estimated heights will leave.
    const int width = rowWidth();
    m_inLayout = true;
    const int beyond = m_keepBeyond >= 0 ? m_keepBeyond : viewH;
    if (width != m_layoutWidth) {
        m_layoutWidth = width;
        m_topsValidUpTo = 0;
        m_measured.clear();
    }
    m_tops.resize(size_t(count) + 1);
    // A list whose size waits to be delivered (made or resized while hidden, as a page is before
    // its window shows it) measures Qt's placeholder size, not its own: rows built now would be
    // built and measured at a width of about a hundred pixels, then measured again at the real
    // one. Until the size arrives (with the resize event sent when the list is shown) the rows are
    // only placed at their known heights; a list that stays hidden builds them on the next turn of
    // the event loop, as before.
    if (testAttribute(Qt::WA_PendingResizeEvent) && !m_layoutFromTimer) {
        placeRows(count);
        const int max = std::max(0, m_tops[size_t(count)] + m_fadeBottom - viewH);
        verticalScrollBar()->setRange(0, max);
        if (m_anchoredAtBottom) verticalScrollBar()->setValue(keptValue(max));
        if (keepEnd || m_endPending) verticalScrollBar()->setValue(max);
        m_inLayout = false;
        m_relayout.start();
        return;
    }
    if (!testAttribute(Qt::WA_PendingResizeEvent) && std::exchange(m_endPending, false) && !m_anchoredAtBottom)
        keepEnd = true;
    // The row at the top of the view and how far into it the view starts.
    int anchor = -1;
    int anchorOffset = 0;
    if (m_buildAheadWhenIdle && m_topsValidUpTo > 0 && !keepEnd) {
        const int value = verticalScrollBar()->value();
        const auto below = std::upper_bound(m_tops.begin(), m_tops.begin() + m_topsValidUpTo, value);
        anchor = std::max(0, int(below - m_tops.begin()) - 1);
        anchorOffset = value - m_tops[size_t(anchor)];
    }
    QElapsedTimer budget;
    budget.start();
    bool deferred = false;
    // Two passes: built rows may change their height once measured at this width.
    for (int pass = 0; pass < 2; ++pass) {
        placeRows(count);
        if (m_anchoredAtBottom) {
            const int max = std::max(0, m_tops[size_t(count)] + m_fadeBottom - viewH);
            verticalScrollBar()->setRange(0, max);
            verticalScrollBar()->setValue(keptValue(max));
        } else if (anchor >= 0 && anchor < count) {
            const int kept = m_tops[size_t(anchor)] + anchorOffset;
            verticalScrollBar()->setRange(0, std::max(0, m_tops[size_t(count)] + m_fadeBottom - viewH));
            verticalScrollBar()->setValue(kept);
        } else if (keepEnd) {
            const int max = std::max(0, m_tops[size_t(count)] + m_fadeBottom - viewH);
            verticalScrollBar()->setRange(0, max);
            verticalScrollBar()->setValue(max);
        }
        const int top = verticalScrollBar()->value();
        const int from = top - beyond;
        const int to = top + viewH + beyond;
        // The first row whose bottom reaches `from` (m_tops[row + 1] is its bottom), then every row
        // that starts before `to`.
        const auto firstBottom = std::lower_bound(m_tops.begin() + 1, m_tops.end(), from);
        int row = int(firstBottom - m_tops.begin()) - 1;
        QHash<int, QWidget*> keep;
        for (; row < count; ++row) {
            const int rowTop = m_tops[size_t(row)];
            if (rowTop >= to) break;
            if (rowTop + m_heights[size_t(row)] <= from) continue;
            QWidget* w = m_built.take(row);
            if (!w) {
                const bool inSight = rowTop < top + viewH && rowTop + m_heights[size_t(row)] > top;
                if (m_buildAheadWhenIdle && !inSight && (!m_buildingAhead || budget.elapsed() >= kIdleBuildBudgetMs)) {
                    deferred = true;
                    continue;
                }
                w = buildRow(row);
                w->installEventFilter(this);
            }
            if (!m_measured.contains(w)) {
                prepareRow(w, width);
                const int measured =
                    std::max(0, w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height());
                m_measured.insert(w);
                if (measured != m_heights[size_t(row)]) {
                    m_heights[size_t(row)] = measured;
                    // The rows after it move.
                    m_topsValidUpTo = std::min(m_topsValidUpTo, row);
                }
            }
            keep.insert(row, w);
        }
        for (QWidget* w : std::as_const(m_built)) {
            m_measured.remove(w);
            discard(w);
        }
        m_built = std::move(keep);
        placeRows(count);
        verticalScrollBar()->setRange(0, std::max(0, m_tops[size_t(count)] + m_fadeBottom - viewH));
        verticalScrollBar()->setPageStep(viewH);
    }
    if (deferred) m_idleBuild.start();
    if (keepEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    if (m_anchoredAtBottom) {
        verticalScrollBar()->setValue(keptValue(verticalScrollBar()->maximum()));
        rememberViewPlace();
    }
    const int top = verticalScrollBar()->value() -
                    (m_anchoredAtBottom ? std::max(0, viewH - m_tops[size_t(count)] - m_fadeBottom) : 0);
    scrollShownRows(top);
    bool built = false;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        const int y = m_tops[size_t(it.key())] - top;
        const int h = m_heights[size_t(it.key())];
        it.value()->setGeometry(0, y, width, h);
        fadeRow(it.value(), y, h);
        if (it.value()->isHidden()) {
            built = true;
            it.value()->show();
        }
    }
    // Measured, the rows may ask for the scroll bar otherwise than their estimates did: they are
    // laid out again at the width that gives (the bar that shows or hides then changes nothing more).
    if (widthForContent(m_tops[size_t(count)] + m_fadeBottom, viewH) != width) m_relayout.start();
    placeFadeBands();
    // A row shown now lies above the bands until they are raised again.
    if (built && m_fadeBandTop) {
        m_fadeBandTop->raise();
        m_fadeBandBottom->raise();
    }
    m_inLayout = false;
}

void WindowedRowList::relayoutRowNow(int row) {
    QWidget* w = m_built.value(row);
    if (!w) return;
    m_measured.remove(w);
    layoutRows();
}

void WindowedRowList::scrollShownRows(int top) {
    const std::optional<int> placed = std::exchange(m_placedTop, top);
    // Only an opaque viewport may be copied: a clear one shows what lies behind it.
    if (!m_backdrop.isValid() || !placed || *placed == top) return;
    const int dy = *placed - top;
    if (std::abs(dy) >= viewport()->height()) return;  // nothing stays in sight
    bool anyShown = false;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        const QWidget* w = it.value();
        if (w->isHidden()) continue;
        // A row whose place in the content changed (one above it grew) does not move with the view.
        if (w->y() + dy != m_tops[size_t(it.key())] - top) return;
        anyShown = true;
    }
    // The rows move with the viewport's own children, without a move of each (a row that is not
    // opaque and moves is painted whole, with what lies under it). Qt copies what stays in sight
    // unless part of it already waits to be painted after a change of geometry (a row that resized
    // its inner parts before this layout): then it paints the view whole, once.
    if (anyShown) viewport()->scroll(0, dy);
}

void WindowedRowList::setBackdrop(const QColor& color) {
    if (color == m_backdrop) return;
    m_backdrop = color;
    QWidget* view = viewport();
    if (!color.isValid()) {
        view->setAutoFillBackground(false);
        delete m_fadeBandTop;
        delete m_fadeBandBottom;
        m_fadeBandTop = m_fadeBandBottom = nullptr;
        m_placedTop.reset();
        scheduleLayout();
        return;
    }
    // An opaque viewport: Qt draws nothing beneath a row that changes.
    paintBackdrop();
    // The rows that faded through masks draw plain now; the bands fade them.
    for (auto it = m_fadeMadeFor.cbegin(); it != m_fadeMadeFor.cend(); ++it)
        const_cast<QWidget*>(it.key())->setGraphicsEffect(nullptr);
    m_fadeMadeFor.clear();
    if (!m_fadeBandTop) {
        m_fadeBandTop = new FadeBand(true, view);
        m_fadeBandBottom = new FadeBand(false, view);
    }
    static_cast<FadeBand*>(m_fadeBandTop)->setColor(color);
    static_cast<FadeBand*>(m_fadeBandBottom)->setColor(color);
    placeFadeBands();
    m_fadeBandTop->raise();
    m_fadeBandBottom->raise();
}

void WindowedRowList::paintBackdrop() {
    QWidget* view = viewport();
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, m_backdrop);
    palette.setColor(QPalette::Base, m_backdrop);
    view->setPalette(palette);
    view->setBackgroundRole(QPalette::Base);
    view->setAutoFillBackground(true);
}

bool WindowedRowList::viewportEvent(QEvent* event) {
    // A style sheet's polish gives the viewport the application's palette again: a backdrop set
    // before the list was first shown (or before a new style sheet) would give way to the theme's
    // colour behind the rows.
    if ((event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) && m_backdrop.isValid() &&
        viewport()->palette().color(QPalette::Base) != m_backdrop)
        paintBackdrop();
    return QAbstractScrollArea::viewportEvent(event);
}

void WindowedRowList::placeFadeBands() {
    if (!m_fadeBandTop) return;
    const int width = viewport()->width();
    const int viewH = viewport()->height();
    const auto place = [&](QWidget* band, int y, int h) {
        const QRect r(0, y, width, h);
        if (band->geometry() != r) band->setGeometry(r);
        band->setVisible(h > 0);
    };
    place(m_fadeBandTop, 0, std::min(m_fadeTop, viewH));
    place(m_fadeBandBottom, std::max(0, viewH - m_fadeBottom), std::min(m_fadeBottom, viewH));
}

void WindowedRowList::setEdgeFade(int top, int bottom) {
    m_fadeTop = std::max(0, top);
    m_fadeBottom = std::max(0, bottom);
    m_topsValidUpTo = 0;
    placeFadeBands();
    scheduleLayout();
}

void WindowedRowList::fadeRow(QWidget* w, int y, int height) {
    if (m_backdrop.isValid()) return;  // the bands fade the rows
    const int viewH = viewport()->height();
    // A row taller than the view is drawn plain: an effect paints its whole height again on every
    // change, and a long reply streaming in changes many times a second.
    const bool fades = height <= viewH &&
                       ((m_fadeTop > 0 && y < m_fadeTop) || (m_fadeBottom > 0 && y + height > viewH - m_fadeBottom));
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!fades) {
        if (effect && m_fadeMadeFor.remove(w)) w->setGraphicsEffect(nullptr);
        return;
    }
    const QPoint madeFor(y, viewH);
    if (effect && m_fadeMadeFor.value(w, QPoint(-1, -1)) == madeFor) return;
    if (!effect) {
        if (w->graphicsEffect()) return;  // the row draws through an effect of its own
        effect = new QGraphicsOpacityEffect(w);
        effect->setOpacity(1.0);  // the mask alone fades
        w->setGraphicsEffect(effect);
    }
    m_fadeMadeFor.insert(w, madeFor);
    // The viewport's gradient, in the row's own coordinates.
    const double h = std::max(1, viewH);
    QLinearGradient fade(0, -y, 0, viewH - y);
    fade.setColorAt(0, Qt::transparent);
    fade.setColorAt(std::min(1.0, m_fadeTop / h), Qt::black);
    fade.setColorAt(std::max(0.0, 1.0 - m_fadeBottom / h), Qt::black);
    fade.setColorAt(1, Qt::transparent);
    effect->setOpacityMask(QBrush(fade));
}

void WindowedRowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

void WindowedRowList::scrollContentsBy(int, int) {
    if (m_inLayout) return;
    // Scrolled by the user (or a caller): that is the place to keep, and the end no longer is.
    if (verticalScrollBar()->value() < verticalScrollBar()->maximum()) m_endPending = false;
    if (m_anchoredAtBottom) rememberViewPlace();
    layoutRows();
}

// With the bottom anchor, the view at the end stays at the end; elsewhere the row at the bottom
// edge of the view stays where it is on screen while rows come, go and settle above or below it
// (an older page put above the load-more row at the top, rows out of sight measured for the first
// time, a reply growing at the end).
void WindowedRowList::rememberViewPlace() {
    const QScrollBar* bar = verticalScrollBar();
    const int value = bar->value();
    const int count = rowCount();
    m_fromBottom = bar->maximum() - value;
    m_keptRowKey.clear();
    if (m_fromBottom <= 0 || count == 0 || m_tops.size() != size_t(count) + 1) return;
    const int edge = value + std::max(0, viewport()->height() - 1);
    const auto below = std::upper_bound(m_tops.begin(), m_tops.begin() + count, edge);
    const int row = std::max(0, int(below - m_tops.begin()) - 1);
    m_keptRowKey = m_keys[row];
    m_keptRowOffset = value - m_tops[size_t(row)];
}

int WindowedRowList::keptValue(int max) const {
    const int row = m_keptRowKey.isEmpty() ? -1 : rowOf(m_keptRowKey);
    if (row >= 0 && size_t(row) < m_tops.size()) return std::clamp(m_tops[size_t(row)] + m_keptRowOffset, 0, max);
    // The row went (or the view is at the end): the distance from the end is kept.
    return max - std::min(m_fromBottom, max);
}

bool WindowedRowList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // The row's content changed: it is measured again.
        m_measured.remove(static_cast<const QWidget*>(watched));
        scheduleLayout();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace vorel
