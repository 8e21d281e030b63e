#pragma once

#include "platform/vorel_export.h"

#include <QCache>
#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

namespace vorel {

// Paints one chat card: avatar (single or stacked), title, last-message line, relative time and
// the pin star at the right.
class VOREL_EXPORT ChatListDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 84;

    explicit ChatListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the pin star of a card lies.
    [[nodiscard]] static QRect starRect(const QRect& card);

    // The avatar picture of `source`, `size` pixels across, as painted: from the cache, else the default
    // avatar while the picture is decoded off the UI thread (avatarsDecoded() says when it is in).
    [[nodiscard]] QPixmap avatar(const QString& source, int size) const;

signals:
    // A picture asked for by avatar() is decoded (or found unreadable): the cards showing it repaint.
    void avatarsDecoded();

private:
    [[nodiscard]] static QCoro::Task<void> decodeAvatar(QPointer<ChatListDelegate> self, QString key, QString source,
                                                        int pixels);

    mutable QCache<QString, QPixmap> m_avatars{64};
    mutable QSet<QString> m_decoding;
};

}  // namespace vorel
