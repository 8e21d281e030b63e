/*
 * Draws the character catalogue as a grid of tiles. CardGridModel maps rows to positions in a card
 * list it does not own, CardTileDelegate paints an index, and CoverCache answers the delegate's
 * request for a picture during painting. A cover that is not there yet is loaded in the background
 * and announced with coverReady(); pictureChanged() then marks the rows that show it. Fades and
 * loading arcs need no animation object, since paint() schedules the next viewport update itself
 * while something still moves.
 */
#include "roles/ui/card_grid_view.h"

#include "core/async.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/web_picture_loader.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>

namespace vorel {

namespace {

// A new tile starts kSlide pixels below its place and reaches it, fully opaque, after kFadeMs.
constexpr int kFadeMs = 300;
constexpr int kSlide = 20;
constexpr qreal kRadius = 12;

// Up to `lines` lines of the text within `width`, the last one cut with an ellipsis.
QStringList wrapped(const QString& text, const QFont& font, int width, int lines) {
    QStringList out;
    // Line breaks become spaces so that the text flows as one paragraph and a break does not use
    // up one of the few lines.
    QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')), font);
    layout.beginLayout();
    const QFontMetrics metrics(font);
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last permitted line is given all the remaining text, not just its own part, so the
        // ellipsis appears exactly when something is left out.
        const QString rest = layout.text().mid(line.textStart());
        if (i == lines - 1) {
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << layout.text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

}  // namespace

// Called from paint(), so it must return at once and may be asked for the same address many times
// a second. `out` is written only for Ready. A picture that has dropped out of the loader's cache
// is fetched again, while a failed address stays failed for the life of this object.
CoverCache::State CoverCache::request(const QString& url, QImage* out) {
    if (auto hit = WebPictureLoader::cached(url, kMaxSide)) {
        *out = *hit;
        return State::Ready;
    }
    if (m_failed.contains(url) || !WebPictureLoader::isWebAddress(url)) return State::Failed;
    if (m_loading.contains(url)) return State::Loading;
    // Marked before the load starts, so repaints in the meantime answer Loading instead of
    // starting another fetch.
    m_loading.insert(url);
    ++m_started;
    WebPictureLoader::Options options;
    options.maxSide = kMaxSide;
    options.maxBytes = kMaxBytes;
    options.trustedOrigins = m_origins;
    QPointer<CoverCache> self(this);
    // The lambda captures nothing and takes what it needs as parameters: those are kept in the
    // coroutine, whereas captures would be gone with the lambda once request() returns.
    auto run = [](QPointer<CoverCache> cache, QString address, WebPictureLoader::Options o) -> QCoro::Task<void> {
        auto loading = WebPictureLoader::load(address, std::move(o));
        const QImage image = co_await std::move(loading);
        if (!cache) co_return;
        // The sets are brought up to date before the signal, so a listener that asks again at once
        // gets the final state.
        cache->m_loading.remove(address);
        if (image.isNull()) cache->m_failed.insert(address);
        Q_EMIT cache->coverReady(address);
    };
    fireAndForget(run(self, url, std::move(options)));
    return State::Loading;
}

// The list is kept as a bare pointer: it must stay alive until another call replaces it. Both
// members change between begin and end of the reset, so a view does not see new positions with the
// old list.
void CardGridModel::setCards(const catalogue::CardList* list, QList<int> positions) {
    beginResetModel();
    m_list = list;
    m_positions = std::move(positions);
    endResetModel();
}

// Null for a row outside the model and for a position past the end of the list, which can happen
// when the list has shrunk since setCards().
const catalogue::CharacterCard* CardGridModel::cardAt(int row) const {
    if (!m_list || row < 0 || row >= m_positions.size()) return nullptr;
    const int position = m_positions[row];
    return position < m_list->size() ? &m_list->cards()[size_t(position)] : nullptr;
}

// Cards may share one picture, so the search goes on after the first match.
void CardGridModel::pictureChanged(const QString& url) {
    for (int row = 0; row < m_positions.size(); ++row)
        if (const auto* card = cardAt(row); card && card->tilePicture() == url) {
            const QModelIndex at = index(row);
            Q_EMIT dataChanged(at, at, {PictureRole});
        }
}

int CardGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_positions.size()); }

QVariant CardGridModel::data(const QModelIndex& index, int role) const {
    const catalogue::CharacterCard* card = cardAt(index.row());
    if (!card) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return card->name;
    case IntroRole:
        return card->intro;
    case PictureRole:
        return card->tilePicture();
    case HasStoriesRole:
        return card->hasStories();
    case CardPositionRole:
        // The card's place in the merged list, which differs from the row as soon as the filter
        // leaves cards out.
        return m_positions[index.row()];
    case Qt::UserRole:
        return card->id;
    default:
        return {};
    }
}

CardTileDelegate::CardTileDelegate(CoverCache& covers, QListView* view)
    : QStyledItemDelegate(view), m_covers(covers), m_view(view) {
    m_clock.start();
}

QSize CardTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return m_tileSize; }

// Also keeps the times of first appearance, which is why m_appeared is mutable: a tile's fade
// starts when it is first painted, not when it enters the model. The key is the card's id, so a
// tile that moves to another row does not fade again.
void CardTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString id = index.data(Qt::UserRole).toString();
    const qint64 now = m_clock.elapsed();
    auto first = m_appeared.find(id);
    if (first == m_appeared.end()) first = m_appeared.insert(id, now);
    const qint64 since = now - *first;
    const qreal progress = std::clamp(qreal(since) / kFadeMs, 0.0, 1.0);
    if (progress < 1.0) {
        QPointer<QWidget> viewport(m_view->viewport());
        // The viewport is the timer's context, so a pending update is dropped if the view goes
        // first.
        QTimer::singleShot(16, viewport, [viewport] { viewport->update(); });
    }
    // Fast at first, slow at the end: after 150 ms progress is 0.5 and eased 0.75, so the tile is
    // three quarters opaque and 5 pixels below its place.
    const qreal eased = 1.0 - (1.0 - progress) * (1.0 - progress);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(eased);
    const QRectF tile = QRectF(option.rect).translated(0, kSlide * (1.0 - eased));
    QPainterPath clip;
    clip.addRoundedRect(tile, kRadius, kRadius);
    painter->setClipPath(clip);
    const ColorScheme& scheme = AppTheme::scheme();
    painter->fillRect(tile, scheme.surfaceVariant.isValid() ? scheme.surfaceVariant : QColor(40, 40, 40));

    QImage cover;
    const CoverCache::State state = m_covers.request(index.data(CardGridModel::PictureRole).toString(), &cover);
    if (state == CoverCache::State::Ready && !cover.isNull()) {
        // Fills the tile, cropped, anchored at the top.
        const QSizeF scaled = QSizeF(cover.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
        // Converts tile units to image pixels. A 512 by 512 cover on a 160 by 200 tile scales to
        // 200 by 200, so sx is 2.56 and the source starts at x 51.2 with a width of 409.6: the
        // sides are cut evenly. A taller cover loses its bottom instead.
        const qreal sx = cover.width() / scaled.width();
        const QRectF source((scaled.width() - tile.width()) / 2 * sx, 0, tile.width() * sx, tile.height() * sx);
        painter->drawImage(tile, cover, source);
    } else if (state == CoverCache::State::Failed) {
        const QPixmap icon = paintedIconPixmap(PaintedIcon::brokenImage, 40, scheme.onSurfaceVariant,
                                               m_view->devicePixelRatioF());
        painter->drawPixmap(QPointF(tile.center().x() - 20, tile.top() + tile.height() / 3 - 20), icon);
    } else {
        // A turning arc while the cover loads.
        const qreal turn = (now % 1000) / 1000.0 * 360.0;
        QPen pen(scheme.primary.isValid() ? scheme.primary : QColor(Qt::white), 3);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        const QRectF ring(tile.center().x() - 14, tile.top() + tile.height() / 3 - 14, 28, 28);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the negative start
        // makes the three-quarter arc turn clockwise, once a second.
        painter->drawArc(ring, int(-turn * 16), 270 * 16);
        QPointer<QWidget> viewport(m_view->viewport());
        QTimer::singleShot(50, viewport, [viewport] { viewport->update(); });
    }

    // Text over a gradient that darkens towards the bottom.
    const qreal textHeight = std::min<qreal>(tile.height() * 0.45, 96);
    const QRectF band(tile.left(), tile.bottom() - textHeight, tile.width(), textHeight);
    QLinearGradient gradient(band.topLeft(), band.bottomLeft());
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, QColor(0, 0, 0, 200));
    painter->fillRect(band, gradient);
    const int pad = 10;
    const int width = int(tile.width()) - 2 * pad;
    QFont nameFont = option.font;
    nameFont.setBold(true);
    nameFont.setPixelSize(15);
    QFont introFont = option.font;
    introFont.setPixelSize(12);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics introMetrics(introFont);
    const QStringList introLines = wrapped(index.data(CardGridModel::IntroRole).toString(), introFont, width, 2);
    // The text is placed from the bottom up: y is the top of the intro, so a one-line intro lets
    // the name sit lower.
    qreal y = tile.bottom() - pad - introMetrics.height() * introLines.size();
    painter->setPen(Qt::white);
    painter->setFont(nameFont);
    painter->drawText(QPointF(tile.left() + pad, y - 4 - nameMetrics.descent()),
                      nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
    painter->setFont(introFont);
    painter->setPen(QColor(255, 255, 255, 220));
    for (const QString& line : introLines) {
        painter->drawText(QPointF(tile.left() + pad, y + introMetrics.ascent()), line);
        y += introMetrics.height();
    }

    if (index.data(CardGridModel::HasStoriesRole).toBool()) {
        const QRectF badge(tile.right() - 8 - 28, tile.top() + 8, 28, 28);
        painter->setPen(Qt::NoPen);
        painter->setBrush(scheme.primary.isValid() ? scheme.primary : QColor(212, 175, 55));
        painter->drawEllipse(badge);
        const QPixmap book = paintedIconPixmap(PaintedIcon::book, 16, scheme.onPrimary.isValid() ? scheme.onPrimary : Qt::black,
                                               m_view->devicePixelRatioF());
        painter->drawPixmap(QPointF(badge.center().x() - 8, badge.center().y() - 8), book);
    }
    if (option.state & QStyle::State_HasFocus) {
        // The ring lies one pixel inside the tile, so its two-pixel pen ends at the tile's edge;
        // the rounded clip is not needed for it.
        painter->setClipping(false);
        painter->setPen(QPen(scheme.primary, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(tile.adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
    // Undoes opacity, clip, pen and font, which would otherwise carry over to the next tile drawn
    // with this painter.
    painter->restore();
}

}  // namespace vorel
