#include "core/ui/windowed_row_list.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>

namespace vorel {

WindowedRowList::WindowedRowList(int estimatedRowHeight, int keepBeyond, QWidget* parent)
    : QAbstractScrollArea(parent), m_estimated(std::max(1, estimatedRowHeight)), m_keepBeyond(keepBeyond) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    m_relayout.setSingleShot(true);
    m_relayout.setInterval(0);
    connect(&m_relayout, &QTimer::timeout, this, &WindowedRowList::layoutRows);
}

void WindowedRowList::prepareRow(QWidget*, int, int) {}

void WindowedRowList::dropWidget(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

void WindowedRowList::resetRows() {
    for (QWidget* w : std::as_const(m_built)) dropWidget(w);
    m_built.clear();
    m_heights.assign(size_t(std::max(0, rowCount())), m_estimated);
    m_topsValidUpTo = 0;
    layoutRows();
}

void WindowedRowList::rowsInserted(int first, int count) {
    if (count <= 0) return;
    first = std::clamp(first, 0, int(m_heights.size()));
    m_heights.insert(m_heights.begin() + first, size_t(count), m_estimated);
    QHash<int, QWidget*> moved;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it)
        moved.insert(it.key() >= first ? it.key() + count : it.key(), it.value());
    m_built = std::move(moved);
    m_topsValidUpTo = std::min(m_topsValidUpTo, first);
    scheduleLayout();
}

void WindowedRowList::rowsRemoved(int first, int count) {
    if (count <= 0 || first < 0 || first >= int(m_heights.size())) return;
    count = std::min(count, int(m_heights.size()) - first);
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + first + count);
    QHash<int, QWidget*> kept;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        if (it.key() < first)
            kept.insert(it.key(), it.value());
        else if (it.key() >= first + count)
            kept.insert(it.key() - count, it.value());
        else
            dropWidget(it.value());
    }
    m_built = std::move(kept);
    m_topsValidUpTo = std::min(m_topsValidUpTo, first);
    scheduleLayout();
}

void WindowedRowList::rebuildRow(int row) {
    if (QWidget* w = m_built.take(row)) dropWidget(w);
    scheduleLayout();
}

void WindowedRowList::scheduleLayout() {
    if (!m_inLayout) m_relayout.start();
}

// Rows are placed from their known heights; only the rows within reach of the viewport are built,
// measured and moved, and the row positions are worked out again only from the first row whose
// height changed, so a layout costs the same however many rows there are.
void WindowedRowList::layoutRows() {
    m_inLayout = true;
    m_relayout.stop();
    const int width = viewport()->width();
    const int viewH = viewport()->height();
    const int count = std::max(0, rowCount());
    if (int(m_heights.size()) != count) {
        m_topsValidUpTo = std::min(m_topsValidUpTo, std::min(int(m_heights.size()), count));
        m_heights.resize(size_t(count), m_estimated);
        for (auto it = m_built.begin(); it != m_built.end();) {
            if (it.key() >= count) {
                dropWidget(it.value());
                it = m_built.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (width != m_layoutWidth) {
        m_layoutWidth = width;
        m_topsValidUpTo = 0;
    }
    m_tops.resize(size_t(count) + 1);
    const auto placeRows = [this, count] {
        int y = m_topsValidUpTo > 0 ? m_tops[size_t(m_topsValidUpTo)] : 0;
        for (int row = m_topsValidUpTo; row < count; ++row) {
            m_tops[size_t(row)] = y;
            y += m_heights[size_t(row)];
        }
        m_tops[size_t(count)] = y;
        m_topsValidUpTo = count;
    };
    // Two passes: built rows may change their height once measured at this width.
    for (int pass = 0; pass < 2; ++pass) {
        placeRows();
        const int top = verticalScrollBar()->value();
        const int from = top - m_keepBeyond;
        const int to = top + viewH + m_keepBeyond;
        // The first row whose bottom reaches `from` (m_tops[row + 1] is its bottom), then every row
        // that starts before `to`.
        const auto firstBottom = std::lower_bound(m_tops.begin() + 1, m_tops.end(), from);
        int row = std::max(0, int(firstBottom - m_tops.begin()) - 1);
        QHash<int, QWidget*> keep;
        for (; row < count; ++row) {
            const int rowTop = m_tops[size_t(row)];
            if (rowTop > to) break;
            if (rowTop + m_heights[size_t(row)] < from) continue;
            QWidget* w = m_built.take(row);
            if (!w) {
                w = createRow(row);
                w->installEventFilter(this);
            }
            prepareRow(w, row, width);
            // A row without a size hint of its own (a plain spacer) is as high as it is made.
            const QSize hint = w->sizeHint();
            const int measured = std::max(0, w->hasHeightForWidth() ? w->heightForWidth(width)
                                             : hint.isValid()       ? hint.height()
                                                                    : w->minimumHeight());
            if (measured != m_heights[size_t(row)]) {
                m_heights[size_t(row)] = measured;
                // The rows after it move.
                m_topsValidUpTo = std::min(m_topsValidUpTo, row);
            }
            keep.insert(row, w);
        }
        for (QWidget* w : std::as_const(m_built)) dropWidget(w);
        m_built = std::move(keep);
        placeRows();
        verticalScrollBar()->setRange(0, std::max(0, m_tops[size_t(count)] - viewH));
        verticalScrollBar()->setPageStep(viewH);
    }
    const int top = verticalScrollBar()->value();
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        it.value()->setGeometry(0, m_tops[size_t(it.key())] - top, width, m_heights[size_t(it.key())]);
        it.value()->show();
    }
    m_inLayout = false;
}

void WindowedRowList::scrollToBottom() {
    layoutRows();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    layoutRows();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void WindowedRowList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    layoutRows();
}

void WindowedRowList::scrollContentsBy(int, int) {
    if (!m_inLayout) layoutRows();
}

bool WindowedRowList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) scheduleLayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace vorel
