#pragma once

#include "platform/vorel_export.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QTimer>
#include <vector>

namespace vorel {

// A scrolling column of rows of which only those near the visible area exist as widgets: rows
// are built when they come within `keepBeyond` pixels of the viewport and dropped when they leave
// it; every other row is a gap of its last measured (or estimated) height. Laying out costs the
// same however many rows there are: positions are worked out again only from the first row whose
// height changed. A subclass says how many rows there are and builds one on demand; it reports
// insertions and removals so measured heights and built rows stay with their rows.
class VOREL_EXPORT WindowedRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit WindowedRowList(int estimatedRowHeight = 80, int keepBeyond = 1000, QWidget* parent = nullptr);

    [[nodiscard]] virtual int rowCount() const = 0;

    // The row's widget while it is built, else null.
    [[nodiscard]] QWidget* rowWidget(int row) const { return m_built.value(row); }
    [[nodiscard]] int builtRowCount() const { return int(m_built.size()); }
    [[nodiscard]] QList<int> builtRows() const { return m_built.keys(); }

    // Every row anew, at the estimated height.
    void resetRows();
    // Rows [first, first + count) were inserted or removed; the others keep what was measured.
    void rowsInserted(int first, int count);
    void rowsRemoved(int first, int count);
    // The row is built again at the next layout (its content changed).
    void rebuildRow(int row);
    void scrollToBottom();
    // Lays out at the next turn of the event loop.
    void scheduleLayout();
    // Lays out now: builds, measures and places the rows near the viewport.
    void layoutRows();

protected:
    // A new widget for `row`, parented to the viewport.
    [[nodiscard]] virtual QWidget* createRow(int row) = 0;
    // Runs on a built row before it is measured at `width`.
    virtual void prepareRow(QWidget* widget, int row, int width);

    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dropWidget(QWidget* widget);

    int m_estimated;
    int m_keepBeyond;
    std::vector<int> m_heights;
    std::vector<int> m_tops;  // y of each row (and the end), from the last layout
    int m_topsValidUpTo = 0;  // rows before this one (and its top) are placed right
    int m_layoutWidth = -1;
    QHash<int, QWidget*> m_built;
    QTimer m_relayout;
    bool m_inLayout = false;
};

}  // namespace vorel
