/*
 * Shows a moment's pictures as a fixed-size block of clickable cells. The constructor builds the
 * cells once, and afterwards setAvailableWidth sets the width they are laid out from. Cell
 * placement, the size hint and hit testing share cellRect, so what is drawn and what is clicked
 * agree. A tap spans two events: the press stores its point in m_pressAt, and the release decides
 * whether it was a tap and on which cell.
 */
#include "moments/ui/moment_image_grid.h"

#include "core/ui/busy_spinner.h"
#include "core/ui/background_image.h"
#include "core/ui/painted_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace vorel {

namespace {

// Measured as horizontal plus vertical distance: 5 across and 3 down still counts as a tap, 5 and
// 4 does not.
constexpr int kTapSlop = 8;

QWidget* greyBox(QWidget* content) {
    auto* box = new QWidget;
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255, 28));
    box->setPalette(palette);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    content->setParent(box);
    row->addWidget(content, 0, Qt::AlignCenter);
    return box;
}

}  // namespace

MomentImageGrid::MomentImageGrid(QStringList images, WebPictureLoader::Options pictures, std::function<void(int)> onTap,
                                 QWidget* parent)
    : QWidget(parent), m_images(std::move(images)), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("momentImageGrid"));
    setCursor(Qt::PointingHandCursor);
    const int cells = int(std::min<qsizetype>(m_images.size(), kMaxCells));
    for (int i = 0; i < cells; ++i) {
        auto* cell = new BackgroundImage(this);
        cell->setObjectName(QStringLiteral("momentImageCell"));
        cell->setWebOnly(true);
        cell->setAllowLocalAddresses(pictures.allowLocal);
        cell->setTrustedOrigins(pictures.trustedOrigins);
        auto* mark = new QLabel;
        mark->setPixmap(
            paintedIconPixmap(PaintedIcon::brokenImage, 24, QColor(255, 255, 255, 120), devicePixelRatioF()));
        cell->setViews(greyBox(new BusySpinner(16, 2, QColor(255, 255, 255, 150))), greyBox(mark));
        cell->setImagePath(m_images[i]);
        m_cells << cell;
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int MomentImageGrid::columns() const {
    if (m_images.size() <= 1) return 1;
    return m_images.size() <= 4 ? 2 : 3;
}

void MomentImageGrid::setAvailableWidth(int width) {
    // The caller subtracts a fixed inset from the row's width, which can go below zero in a narrow
    // row.
    width = std::max(1, width);
    if (width == m_width) return;
    m_width = width;
    updateGeometry();
    placeCells();
}

QRect MomentImageGrid::cellRect(int index) const {
    if (m_images.size() == 1) return QRect(0, 0, int(m_width * 0.6), kSingleHeight);
    const int c = columns();
    // Five pictures at width 300 make 3 columns of (300 - 8) / 3 = 97, so index 4 lands at (101,
    // 101).
    const int side = std::max(1, (m_width - (c - 1) * kGap) / c);
    return QRect((index % c) * (side + kGap), (index / c) * (side + kGap), side, side);
}

QSize MomentImageGrid::sizeHint() const {
    if (m_cells.isEmpty()) return {0, 0};
    if (m_images.size() == 1) return cellRect(0).size();
    const QRect last = cellRect(int(m_cells.size()) - 1);
    const int c = columns();
    // Rounds up, so a part-filled row counts: 5 cells in 3 columns give 2 rows.
    const int rows = (int(m_cells.size()) + c - 1) / c;
    return {c * last.width() + (c - 1) * kGap, rows * last.height() + (rows - 1) * kGap};
}

void MomentImageGrid::placeCells() {
    for (int i = 0; i < m_cells.size(); ++i) m_cells[i]->setGeometry(cellRect(i));
}

void MomentImageGrid::resizeEvent(QResizeEvent*) { placeCells(); }

void MomentImageGrid::mousePressEvent(QMouseEvent* event) {
    // The row's swipe watches the same events: a drag moves the row, a click opens the picture.
    if (event->button() != Qt::LeftButton) return event->ignore();
    // Leaving the event accepted brings the matching release to this widget.
    m_pressAt = event->position().toPoint();
}

void MomentImageGrid::mouseReleaseEvent(QMouseEvent* event) {
    // Taken and cleared first, so one press can make at most one tap.
    const std::optional<QPoint> from = m_pressAt;
    m_pressAt.reset();
    if (!from || event->button() != Qt::LeftButton) return event->ignore();
    const QPoint at = event->position().toPoint();
    if ((at - *from).manhattanLength() > kTapSlop) return event->ignore();
    for (int i = 0; i < m_cells.size(); ++i)
        if (cellRect(i).contains(at)) {
            // Cells follow the order of m_images, so the cell index is also the picture index.
            if (m_onTap) m_onTap(i);
            return;
        }
    event->ignore();
}

}  // namespace vorel
