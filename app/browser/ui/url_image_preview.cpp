/*
 * Shows a picture reference on one line: a square thumbnail in a child BackgroundImage, with the
 * label and shortened reference painted by hand beside it. The constructor and later callers both
 * pass new references through setImage, which hands the path to the child, shows or hides the
 * widget and asks for a new layout and a repaint. Resizing places and masks the child. Painting
 * and the size hints share m_edge, kGap and text(), so the space asked for matches what is drawn.
 */
#include "browser/ui/url_image_preview.h"

#include "core/ui/app_theme.h"
#include "core/ui/background_image.h"
#include "core/ui/painted_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace vorel {

namespace {

constexpr int kGap = 8;
constexpr qreal kRadius = 4;
constexpr int kWholeLimit = 40;
// 18 + 3 dots + 18 makes 39 characters, so a shortened reference is never longer than kWholeLimit.
constexpr int kKeptEachSide = 18;

// A tile of one colour with an icon in its middle: the thumbnail's loading and broken views.
class IconTile final : public QWidget {
public:
    IconTile(PaintedIcon icon, QColor background, QColor tint, QWidget* parent)
        : QWidget(parent), m_icon(icon), m_background(std::move(background)), m_tint(std::move(tint)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_background);
        // Three fifths of the shorter side, but at least 8: a 40 pixel tile gets a 24 pixel icon,
        // a 10 pixel one gets 8 instead of 6.
        const int side = qMax(8, qMin(width(), height()) * 3 / 5);
        const QPixmap pixmap = paintedIconPixmap(m_icon, side, m_tint, devicePixelRatioF());
        p.drawPixmap((width() - side) / 2, (height() - side) / 2, pixmap);
    }

private:
    PaintedIcon m_icon;
    QColor m_background;
    QColor m_tint;
};

bool isEmpty(const std::optional<QString>& image) { return !image || image->isEmpty(); }

}  // namespace

UrlImagePreview::UrlImagePreview(std::optional<QString> image, int edge, QString label, QWidget* parent)
    : QWidget(parent), m_edge(qMax(1, edge)), m_label(std::move(label)), m_picture(new BackgroundImage(this)) {
    setObjectName(QStringLiteral("urlImagePreview"));
    const ColorScheme& c = AppTheme::scheme();
    m_picture->setObjectName(QStringLiteral("urlImagePreviewPicture"));
    m_picture->setViews(new IconTile(PaintedIcon::image, c.surface, c.onSurfaceVariant, nullptr),
                        new IconTile(PaintedIcon::brokenImage, c.errorContainer, c.onErrorContainer, nullptr));
    setImage(std::move(image));
}

QString UrlImagePreview::formatUrl(const QString& reference) {
    if (reference.size() <= kWholeLimit) return reference;
    return reference.left(kKeptEachSide) + QStringLiteral("...") + reference.right(kKeptEachSide);
}

void UrlImagePreview::setImage(std::optional<QString> image) {
    m_image = std::move(image);
    const bool empty = isEmpty(m_image);
    m_picture->setImagePath(empty ? QString() : *m_image, 1.0);
    updateGeometry();
    // Hidden, the preview takes no space in a layout, not even its spacing. Shown again only when
    // it has a parent: showing a widget without one would open a window.
    if (empty)
        hide();
    else if (isHidden() && parentWidget())
        show();
    else if (isHidden())
        setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    update();
}

QString UrlImagePreview::text() const { return isEmpty(m_image) ? QString() : m_label + formatUrl(*m_image); }

QSize UrlImagePreview::sizeHint() const {
    if (isEmpty(m_image)) return {0, 0};
    return {m_edge + kGap + fontMetrics().horizontalAdvance(text()), qMax(m_edge, fontMetrics().height())};
}

// Leaves the text out, so a layout may squeeze the line down to the thumbnail and paintEvent then
// elides the text.
QSize UrlImagePreview::minimumSizeHint() const {
    if (isEmpty(m_image)) return {0, 0};
    return {m_edge + kGap, qMax(m_edge, fontMetrics().height())};
}

void UrlImagePreview::resizeEvent(QResizeEvent*) { layoutThumbnail(); }

void UrlImagePreview::layoutThumbnail() {
    // The picture sits inside the outline, clipped to its rounded corners.
    const QRect inner(1, (height() - m_edge) / 2 + 1, m_edge - 2, m_edge - 2);
    // One pixel inside the outline on every side: with an edge of 40 in a height of 50 the picture
    // is 38 by 38 at (1, 6).
    m_picture->setGeometry(inner);
    QPainterPath clip;
    // A mask is in the child's own coordinates, so the path starts at (0, 0) and not at the
    // position of `inner`. The radius is one less than the outline's because the picture lies one
    // pixel further in.
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(inner.size())), kRadius - 1, kRadius - 1);
    m_picture->setMask(QRegion(clip.toFillPolygon().toPolygon()));
}

void UrlImagePreview::paintEvent(QPaintEvent*) {
    if (isEmpty(m_image)) return;
    const ColorScheme& c = AppTheme::scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.outlineVariant, 1));
    p.setBrush(Qt::NoBrush);
    // The half pixel puts the one pixel pen on pixel centres, which keeps the straight edges
    // sharp.
    p.drawRoundedRect(QRectF(0.5, (height() - m_edge) / 2 + 0.5, m_edge - 1, m_edge - 1), kRadius, kRadius);

    // One line cut with an ellipsis: the label muted, the reference in the theme colour right after.
    const QRect area(m_edge + kGap, 0, qMax(0, width() - m_edge - kGap), height());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    // If the ellipsis fell inside the label, the cut text no longer starts with the whole label;
    // it is then all drawn muted and no reference follows.
    const bool labelWhole = shown.startsWith(m_label);
    const QString labelPart = labelWhole ? m_label : shown;
    p.setPen(c.onSurfaceVariant);
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, labelPart);
    if (!labelWhole) return;
    p.setPen(c.primary);
    p.drawText(area.adjusted(fontMetrics().horizontalAdvance(m_label), 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               shown.mid(m_label.size()));
}

}  // namespace vorel
