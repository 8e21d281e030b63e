#pragma once

#include "platform/vorel_export.h"

#include <QCache>
#include <QPixmap>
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

private:
    [[nodiscard]] QPixmap avatar(const QString& source, int size) const;
    mutable QCache<QString, QPixmap> m_avatars{64};
};

}  // namespace vorel
