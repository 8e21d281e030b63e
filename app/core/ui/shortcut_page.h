#pragma once

#include "core/ui/painted_icon.h"
#include "platform/vorel_export.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace vorel {

class PreferenceValueStore;
class ShortcutBox;

// The first page of the floating panel: the creator shortcuts as tiles in two boxes, the
// favourites on top and the others (the reserves) below. A tap opens the shortcut's page on the
// panel's navigator (the chat shortcut opens the global chat defaults); a tile dragged with the
// mouse reorders it within its box or moves it into the other box, and a tile held for 500 ms (or
// its context menu entry) moves it into the other box. Only the favourites are stored; the
// reserves' order lasts as long as the page.
class VOREL_EXPORT ShortcutPage final : public QWidget {
    Q_OBJECT
public:
    // The chat shortcut's dialog of global chat defaults, opened from `context` (the page) on its
    // navigator; it stores what it saves itself.
    struct Hooks {
        std::function<void(QWidget* context)> openChatDefaults;
    };
    enum class Box { Favorites, Reserves };

    static constexpr const char* kMimeType = "application/x-vorel-shortcut";

    // `preferences` may be null: the defaults show and nothing is stored.
    ShortcutPage(PreferenceValueStore* preferences, Hooks hooks, QWidget* parent = nullptr);
    ~ShortcutPage() override;

    // The nine shortcut ids with a tile, in order, and the five default favourites.
    [[nodiscard]] static QStringList catalogue();
    [[nodiscard]] static QStringList defaultFavorites();
    [[nodiscard]] static QString label(const QString& id);
    [[nodiscard]] static PaintedIcon icon(const QString& id);
    // The panel route a tile opens; empty for "chat" and unknown ids.
    [[nodiscard]] static QString route(const QString& id);

    // The stored favourites, ids without a tile included, and the reserves in their order.
    [[nodiscard]] QStringList favorites() const { return m_favorites; }
    [[nodiscard]] QStringList reserves() const { return m_reserves; }
    // The tiles each box shows, in order.
    [[nodiscard]] QStringList shownTiles(Box box) const;

    // The user's actions, as the tiles and boxes run them: a tap; a drop of `dragged` on the tile
    // at `index` of a box (its index among the tiles shown); a drop on a box's free space.
    void onTap(const QString& id);
    void dropOnTile(const QString& dragged, Box box, int index);
    void dropOnBox(const QString& dragged, Box box);

protected:
    void changeEvent(QEvent* event) override;

private:
    void load();
    void saveFavorites();
    void rebuild();
    void scheduleRebuild();
    static bool reorder(QStringList& list, const QString& dragged, int index);

    PreferenceValueStore* m_preferences;
    Hooks m_hooks;
    QStringList m_favorites;
    QStringList m_reserves;
    ShortcutBox* m_favoritesBox = nullptr;
    ShortcutBox* m_reservesBox = nullptr;
    class QLabel* m_hint = nullptr;
    bool m_rebuildPending = false;
};

}  // namespace vorel
