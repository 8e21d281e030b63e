#pragma once

#include "platform/vorel_export.h"
#include "roles/catalogue_card.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>

namespace vorel {

// The covers of the catalogue grid: fetched on first request only (the delegate asks while it
// paints a tile, so only tiles on screen cause fetches), at most 10 MiB each, decoded off the UI
// thread and kept in the picture loader's bounded cache.
class VOREL_EXPORT CoverCache final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 10LL * 1024 * 1024;
    static constexpr int kMaxSide = 512;
    enum class State { Loading, Ready, Failed };

    explicit CoverCache(QObject* parent = nullptr) : QObject(parent) {}

    // The catalogue sources (their own pictures may be on a local host).
    void setTrustedOrigins(QList<QUrl> origins) { m_origins = std::move(origins); }
    // The decoded picture when cached; otherwise starts the fetch once and answers its state.
    State request(const QString& url, QImage* out);
    [[nodiscard]] int fetchesStarted() const { return m_started; }

Q_SIGNALS:
    void coverReady(const QString& url);

private:
    QList<QUrl> m_origins;
    QSet<QString> m_loading;
    QSet<QString> m_failed;
    int m_started = 0;
};

// The filtered cards of the catalogue as list rows (positions into the merged list).
class VOREL_EXPORT CardGridModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IntroRole = Qt::UserRole + 1, PictureRole, HasStoriesRole, CardPositionRole };

    explicit CardGridModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // The cards shown now: the merged list and the positions that pass the filter.
    void setCards(const catalogue::CardList* list, QList<int> positions);
    [[nodiscard]] const catalogue::CharacterCard* cardAt(int row) const;
    // Rows whose tile shows this picture changed.
    void pictureChanged(const QString& url);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    const catalogue::CardList* m_list = nullptr;
    QList<int> m_positions;
};

// One tile: the cover cropped from the top, a story badge, the name and two lines of intro over a
// gradient; tiles fade in sliding up when they first appear.
class VOREL_EXPORT CardTileDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    CardTileDelegate(CoverCache& covers, QListView* view);

    void setTileSize(QSize size) { m_tileSize = size; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Forgets which tiles have appeared (a new list fades in again).
    void restartAppearance() { m_appeared.clear(); }

private:
    CoverCache& m_covers;
    QListView* m_view;
    QSize m_tileSize{160, 213};
    QElapsedTimer m_clock;
    mutable QHash<QString, qint64> m_appeared;
};

}  // namespace vorel
