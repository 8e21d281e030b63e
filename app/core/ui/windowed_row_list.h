#pragma once

#include "platform/vorel_export.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <optional>
#include <vector>

namespace vorel {

// A scrolling column of rows of which only those near the visible area exist as widgets; the
// others are gaps of their last measured (or estimated) height. Each row has a key: replacing the
// rows keeps the widget and the measured height of every key that stays, so a list that gains or
// loses a row builds only that row. A built row is measured when it is built, when the width
// changes and after it asked for a new layout (its content changed); the positions are worked out
// again only from the first row whose height changed, so a layout costs the same however many rows
// there are.
class VOREL_EXPORT WindowedRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    // `keepBeyond`: pixels of rows kept built above and below the viewport; negative: one viewport
    // height. `estimatedRowHeight`: the height of a row never measured.
    WindowedRowList(int keepBeyond, int estimatedRowHeight, QWidget* parent = nullptr);

    [[nodiscard]] int rowCount() const { return int(m_keys.size()); }
    [[nodiscard]] QString rowKey(int row) const;
    // The row with this key, or -1.
    [[nodiscard]] int rowOf(const QString& key) const { return m_rowOfKey.value(key, -1); }
    // The row widget while it is built, else null.
    [[nodiscard]] QWidget* rowWidget(int row) const { return m_built.value(row); }
    [[nodiscard]] int builtRowCount() const { return int(m_built.size()); }
    // The rows built now, in row order.
    [[nodiscard]] QList<int> builtRows() const;
    // The top of the row in content coordinates, as of the last layout.
    [[nodiscard]] int rowTop(int row) const;
    // The height of the rows with the room kept before and after them.
    [[nodiscard]] int contentHeight() const;
    // Places the rows now (it otherwise happens on the next turn of the event loop after a change).
    void layoutRows();
    // The built row's size hint changed in this turn, its parts not yet placed at their new size (a
    // reply streamed into it, its layouts told of the new size): it is measured and the rows placed
    // now. The layout requests its parts posted place them afterwards, and what changed is painted
    // once, where it ends up: rows that move are copied on an opaque backdrop only while nothing in
    // sight waits to be painted after a change of geometry.
    void relayoutRowNow(int row);
    // Lays out and scrolls to the end; twice, as rows measured on the way change the end.
    void scrollToBottom();
    // Rows out of sight are built on later turns of the event loop, a few milliseconds at a time,
    // so a scroll builds at once only what comes into sight; the row at the top of the view keeps
    // its place on screen while rows above it settle their heights. Off by default.
    void setBuildAheadWhenIdle(bool on);
    // Rows shorter together than the view sit at its bottom instead of its top; a view at the end
    // stays at the end, and a view elsewhere keeps the row at its bottom edge in place on screen
    // while rows change above or below it (a conversation that grows upward from the input, paged back at
    // the top). Off by default.
    void setAnchoredAtBottom(bool on);
    // A view at the end stays at the end when rows grow or come at the end (a reply streaming in
    // moves the view with it in the same layout, without a scroll of its own). Off by default.
    void setStaysAtEnd(bool on);
    // Rows are built and measured at the width the scroll bar will leave (rowWidth), not at the
    // viewport's width until the bar follows a turn later and then at the other one. Off by default:
    // a row that measures right only once its own layouts ran (a moment's text and the line under
    // it) counts on that second measurement.
    void setMeasuresForScrollBar(bool on);
    // Rows within `top` pixels of the view's top edge or `bottom` pixels of its bottom edge fade
    // out towards that edge, and the rows keep that much room before the first and after the last,
    // so a view at either end shows its rows whole. Each row in a fading band draws through an
    // opacity mask of its own: a row that changes repaints itself alone, where a mask over the
    // whole list would paint every row again with it. A row taller than the view does not fade.
    void setEdgeFade(int top, int bottom);
    // Whether the list stands on a plain backdrop of this colour (an invalid colour: on whatever
    // its parent draws, the default). On a plain backdrop the viewport is opaque: a row that
    // changes repaints only itself, with nothing beneath to draw again; the edge fade is a
    // gradient into the backdrop's colour drawn over the bands, with no effect on any row; and rows
    // that all move by the same distance (a reply growing at the end, a scroll) move by a copy of
    // the viewport, which paints only what comes into sight.
    void setBackdrop(const QColor& color);
    [[nodiscard]] QColor backdrop() const { return m_backdrop; }
    // Whether rows out of sight wait to be built.
    [[nodiscard]] bool isBuildingAhead() const { return m_idleBuild.isActive(); }
    // Whether a change waits for the rows to be placed (on the next turn of the event loop).
    [[nodiscard]] bool isLayoutPending() const { return m_relayout.isActive(); }

protected:
    // Builds the widget of `row`, a child of viewport().
    virtual QWidget* buildRow(int row) = 0;
    // Runs before a built row is measured at `width` (a row whose content wraps adapts here).
    virtual void prepareRow(QWidget* row, int width);
    // The width rows are built and measured at: the viewport's, less the vertical scroll bar the
    // rows' height will show (or plus the one it will hide) before the viewport learns of it.
    [[nodiscard]] int rowWidth() const;

    // The rows are now these keys, in order.
    void setRows(const QStringList& keys);
    // `count` rows keyed by their index; every widget goes and every height is estimated again.
    void resetRows(int count);
    // The row's widget goes; it is built anew when the row is in reach.
    void dropRow(int row);
    void scheduleLayout();

    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // Fills the viewport with the backdrop's colour.
    void paintBackdrop();
    void discard(QWidget* w);
    // Places the fade bands over the rows (plain backdrop only).
    void placeFadeBands();
    // Gives the row at `y` (in the viewport) the part of the edge fade it meets, or none.
    void fadeRow(QWidget* w, int y, int height);
    void placeRows(int count);
    // The viewport's width once the vertical scroll bar shows or hides as content of `height`
    // asks, in a view `viewHeight` tall.
    [[nodiscard]] int widthForContent(int height, int viewHeight) const;
    // Rows that keep their place in the content while the view moves to `top` (a reply growing at
    // the end with the view following it, a scroll) move with one scroll of an opaque viewport:
    // what stays in sight is copied, only what comes into sight is painted.
    void scrollShownRows(int top);
    void rememberViewPlace();
    [[nodiscard]] int keptValue(int max) const;

    int m_keepBeyond;
    int m_estimated;
    QStringList m_keys;
    QHash<QString, int> m_rowOfKey;
    std::vector<int> m_heights;
    std::vector<int> m_tops;  // y of each row (and the end), from the last layout
    int m_topsValidUpTo = 0;  // rows before this one (and its top) are placed right
    int m_layoutWidth = -1;
    bool m_anchoredAtBottom = false;
    bool m_staysAtEnd = false;
    bool m_widthForScrollBar = false;
    // With the bottom anchor: the view's distance from the end, and the row at the bottom edge of
    // the view with the view's top relative to that row's top (no row while the view is at the end).
    int m_fromBottom = 0;
    QString m_keptRowKey;
    int m_keptRowOffset = 0;
    QHash<int, QWidget*> m_built;
    QSet<const QWidget*> m_measured;  // built rows measured at the current width and unchanged since
    QTimer m_relayout;
    QTimer m_idleBuild;
    bool m_buildAheadWhenIdle = false;
    bool m_buildingAhead = false;
    bool m_inLayout = false;
    // The layout runs from the timer a change started: it builds rows even at a placeholder size.
    bool m_layoutFromTimer = false;
    // The view was sent to the end while its size waited to be delivered: the end it had then is
    // not the end at its real height, so the first layout at that height goes to the end again.
    bool m_endPending = false;
    int m_fadeTop = 0;
    int m_fadeBottom = 0;
    // The place in the viewport and the viewport height each faded row's mask was made for.
    QHash<const QWidget*, QPoint> m_fadeMadeFor;
    QColor m_backdrop;
    QWidget* m_fadeBandTop = nullptr;
    QWidget* m_fadeBandBottom = nullptr;
    // The view's top in content coordinates when the rows were last placed (unset before the first
    // layout).
    std::optional<int> m_placedTop;
};

}  // namespace vorel
