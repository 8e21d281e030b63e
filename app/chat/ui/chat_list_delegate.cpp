/*
 * Paints the cards of the chat list and supplies their avatar pictures. paint() lays a card out
 * from the item's rectangle and the model's roles and takes its pictures from avatar(), which
 * answers without waiting: from the cache, or with a drawn default circle while decodeAvatar()
 * runs. That coroutine puts its result in the cache and then emits avatarsDecoded(), so a repaint
 * made on the signal finds the picture. The cache and the set of running decodes share one key and
 * are mutable because painting is const.
 */
#include "chat/ui/chat_list_delegate.h"

#include "chat/ui/chat_list_model.h"
#include "core/async.h"
#include "core/future_await.h"
#include "core/picture_bytes.h"
#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"
#include "storage/path_utils.h"
#include "core/ui/painted_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

// paint() halves this above and below, so an item 84 high gets a card 78 high; starRect() takes it
// whole on all four sides.
constexpr int kMargin = 6;

// The shorter side is scaled to `size` and the rest is cut off by the circle. Drawing starts at
// the top left: a 100x200 picture at size 50 becomes 50x100 and shows its upper half.
QPixmap circle(const QPixmap& source, int size) {
    QPixmap out(size, size);
    // A new pixmap's contents are undefined, and the corners outside the circle are not painted.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(0, 0, size, size);
    p.setClipPath(clip);
    p.drawPixmap(0, 0, source.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return out;
}

// The application's mark where no picture is: a circle in the theme colour with the initial.
QPixmap defaultAvatar(int size) {
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(AppTheme::scheme().primaryContainer);
    p.setPen(QPen(QColor(0x42, 0x42, 0x42), 2));
    // The 2 pixel pen is centred on the outline, so one pixel of inset keeps the stroke inside the
    // pixmap.
    p.drawEllipse(1, 1, size - 2, size - 2);
    p.setPen(AppTheme::scheme().onPrimaryContainer);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(size / 2);
    p.setFont(f);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("V"));
    return out;
}

}  // namespace

ChatListDelegate::ChatListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize ChatListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height does not depend on the texts, which is why paint() keeps them to single, elided
    // lines.
    return {option.rect.width(), kCardHeight};
}

// Expects the whole item rectangle, as paint() passes it, not the inset card; a hit test has to
// pass the same one. For an item at 0,0 of 300x84 the star's square is at 253,21 and 40 across.
QRect ChatListDelegate::starRect(const QRect& card) {
    const QRect inner = card.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    return {inner.right() - 40, inner.center().y() - 20, 40, 40};
}

QPixmap ChatListDelegate::avatar(const QString& source, int size) const {
    // The size is part of the key because the same source may be wanted at 32 pixels in a stack
    // and at 50 alone.
    const QString key = QString::number(size) + QLatin1Char('|') + source;
    if (auto* cached = m_avatars.object(key)) return *cached;
    const bool picture = source.startsWith(QLatin1String("file://")) || source.startsWith(QLatin1String("rel://")) ||
                         source.startsWith(QLatin1String("data:image")) || source.contains(QLatin1String("base64"));
    if (!picture) return defaultAvatar(size);
    // A card can be painted many times before its picture is in; the set keeps each of those
    // paints from starting another decode.
    if (!m_decoding.contains(key)) {
        m_decoding.insert(key);
        fireAndForget(decodeAvatar(const_cast<ChatListDelegate*>(this), key, source, size));
    }
    return defaultAvatar(size);
}

// The texts are taken by value because the coroutine outlives the call that started it, and `self`
// is a QPointer because it may outlive the delegate too.
QCoro::Task<void> ChatListDelegate::decodeAvatar(QPointer<ChatListDelegate> self, QString key, QString source,
                                                 int pixels) {
    PictureBytes::Decoding how;
    how.coverSide = pixels;
    QImage image;
    if (source.startsWith(QLatin1String("file://")) || source.startsWith(QLatin1String("rel://"))) {
        QString path;
        try {
            path = PathUtils::getAbsolutePath(source);
        } catch (const std::exception&) {
            // No documents folder yet: the default avatar stands in.
        }
        // With no path nothing is awaited, and the null image ends as the default avatar below.
        if (!path.isEmpty()) image = co_await PictureBytes::decodeFileOffThread(path, how);
    } else {
        // A card may carry its picture inline: the text is a few megabytes and the picture any
        // size it declares, so both the Base64 and the picture are decoded on a worker.
        const qsizetype at = source.indexOf(QLatin1String("base64,"));
        // The marker "base64," is 7 characters long: in "data:image/png;base64,AAAA" it starts at
        // 15, so the data starts at 22. Without a marker the whole source is taken as Base64.
        const QByteArray data = (at >= 0 ? QStringView(source).mid(at + 7) : QStringView(source)).toLatin1();
        QFuture<QImage> decoding = QtConcurrent::run([data, how] {
            return PictureBytes::decode(QByteArray::fromBase64(data), how);
        });
        image = co_await awaitFuture(decoding);
    }
    // The delegate may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self) co_return;
    self->m_decoding.remove(key);
    // An unreadable picture is remembered as the default avatar, so it is not decoded again.
    const QPixmap shown = image.isNull() ? defaultAvatar(pixels) : circle(QPixmap::fromImage(image), pixels);
    // The cache owns the new pixmap and may evict another, each counting 1 of its 64. The insert
    // comes before the signal so that the repaint finds the picture.
    self->m_avatars.insert(key, new QPixmap(shown));
    emit self->avatarsDecoded();
}

void ChatListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ColorScheme& scheme = AppTheme::scheme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(kMargin, kMargin / 2, -kMargin, -kMargin / 2);
    QColor background = scheme.surfaceContainerHigh;
    if (option.state & QStyle::State_MouseOver) background = background.lighter(115);
    painter->setPen(Qt::NoPen);
    painter->setBrush(background);
    painter->drawRoundedRect(card, 12, 12);

    // Avatar(s).
    const QStringList avatars = index.data(ChatListModel::AvatarsRole).toStringList();
    const bool stacked = index.data(ChatListModel::GroupRole).toBool();
    int textLeft = card.left() + 12;
    if (stacked) {
        const int shown = int(qMin<qsizetype>(avatars.size(), 3));
        // Each picture covers 65% of the next: the step is 11.2, so three stand at 0, 11 and 22
        // and take 22 + 36 = 58 pixels.
        const double step = 32 * (1 - 0.65);
        const int width = int((shown - 1) * step) + 36;
        const int top = card.center().y() - 18;
        if (shown >= 2) {
            for (int i = shown - 1; i >= 0; --i) {  // the first one on top
                const QPoint at(card.left() + 12 + int(i * step), top);
                // The white disc is 4 pixels wider than the picture, which leaves a 2 pixel ring
                // to set overlapping avatars apart.
                painter->setBrush(Qt::white);
                painter->drawEllipse(QRect(at, QSize(36, 36)));
                painter->drawPixmap(at + QPoint(2, 2), avatar(avatars[i], 32));
            }
        }
        textLeft += qMax(width, 32) + 12;
    } else {
        const QPoint at(card.left() + 12, card.center().y() - 25);
        painter->drawPixmap(at, avatars.isEmpty() ? defaultAvatar(50) : avatar(avatars.first(), 50));
        textLeft += 50 + 12;
    }

    const QRect star = starRect(option.rect);
    // In an item 300 wide the star begins at 253 and the texts end at 245; beside a single avatar
    // they start at 80, which leaves 165 pixels.
    const int textRight = star.left() - 8;
    QFont title = option.font;
    title.setPointSizeF(12);
    title.setWeight(QFont::Medium);
    painter->setFont(title);
    painter->setPen(scheme.onSurface);
    const QRect titleRect(textLeft, card.top() + 10, textRight - textLeft, 24);
    // A long title (a name without spaces most of all) ends with an ellipsis before the star.
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(ChatListModel::TitleRole).toString(),
                                                        Qt::ElideRight, titleRect.width()));

    QFont small = option.font;
    small.setPointSizeF(10.5);
    painter->setFont(small);
    painter->setPen(QColor(0x9e, 0x9e, 0x9e));
    const QRect subtitleRect(textLeft, titleRect.bottom() + 2, textRight - textLeft, 20);
    painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(ChatListModel::SubtitleRole).toString(),
                                                        Qt::ElideRight, subtitleRect.width()));
    QFont tiny = option.font;
    tiny.setPointSizeF(9);
    painter->setFont(tiny);
    painter->setPen(QColor(0x75, 0x75, 0x75));
    painter->drawText(QRect(textLeft, subtitleRect.bottom() + 2, textRight - textLeft, 16),
                      Qt::AlignLeft | Qt::AlignVCenter, index.data(ChatListModel::TimeRole).toString());

    // Pin star: filled when pinned, outlined otherwise.
    const bool pinned = index.data(ChatListModel::PinnedRole).toBool();
    // Rendered for the device's pixel ratio, so the star stays sharp on a scaled screen.
    const QPixmap starIcon = paintedIconPixmap(pinned ? PaintedIcon::star : PaintedIcon::starOutline, 22,
                                               pinned ? scheme.primary : QColor(0x9e, 0x9e, 0x9e),
                                               painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
    painter->drawPixmap(QPointF(star.center().x() - 11.0, star.center().y() - 11.0), starIcon);
    painter->restore();
}

}  // namespace vorel
