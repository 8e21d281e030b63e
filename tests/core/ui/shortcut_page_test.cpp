#include "core/ui/shortcut_page.h"
#include "core/ui/hold_action.h"
#include "creator_fixture.h"
#include "support/hold_menu.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace vorel;

namespace {

using Box = ShortcutPage::Box;

class ShortcutPageTest : public test::CreatorTest {
protected:
    std::unique_ptr<ShortcutPage> page(ShortcutPage::Hooks hooks = {}) {
        return std::make_unique<ShortcutPage>(&prefs(), std::move(hooks));
    }
    static QStringList labels(const QStringList& ids) {
        QStringList out;
        for (const QString& id : ids) out << ShortcutPage::label(id);
        return out;
    }
};

}  // namespace

TEST_F(ShortcutPageTest, FirstStartShowsTheDefaultFavouritesAndTheOthersInCatalogueOrder) {
    auto p = page();
    EXPECT_EQ(labels(p->shownTiles(Box::Favorites)),
              (QStringList{"Chat Settings", "Common Texts", "MCP", "LivePage", "Knowledge"}));
    EXPECT_EQ(labels(p->shownTiles(Box::Reserves)),
              (QStringList{"Masks", "Custom Prompts", "Injected Prompts", "Event Book"}));
    // The tiles show the same, and every icon comes from the one drawn set (no glyph fonts).
    const auto tiles = p->findChildren<QWidget*>("shortcutTile");
    EXPECT_EQ(tiles.size(), 9);
    EXPECT_EQ(ShortcutPage::icon("cloud"), PaintedIcon::cloud);
    EXPECT_EQ(ShortcutPage::icon("anything"), PaintedIcon::apps);
    EXPECT_EQ(ShortcutPage::label("anything"), "anything");
}

TEST_F(ShortcutPageTest, DropsReorderAndMoveTilesBetweenTheBoxes) {
    const struct {
        const char* name;
        QStringList stored;
        QString dragged;
        Box box;
        int index;  // -1: the box's free space
        QStringList favorites, reserves;
        bool storedAfter;
    } cases[] = {
        {"first onto third",
         {"chat", "common_texts", "mcp", "livepage", "knowledge"},
         "chat",
         Box::Favorites,
         2,
         {"common_texts", "mcp", "chat", "livepage", "knowledge"},
         {"masks", "custom_prompts", "injected_prompts", "eventbook"},
         true},
        {"third onto first",
         {"chat", "common_texts", "mcp", "livepage", "knowledge"},
         "mcp",
         Box::Favorites,
         0,
         {"chat", "mcp", "common_texts", "livepage", "knowledge"},
         {"masks", "custom_prompts", "injected_prompts", "eventbook"},
         true},
        {"onto itself",
         {"chat", "common_texts"},
         "chat",
         Box::Favorites,
         0,
         {"chat", "common_texts"},
         {"masks", "knowledge", "custom_prompts", "injected_prompts", "eventbook", "mcp", "livepage"},
         false},
        {"reserve onto a favourite lands after it",
         {"chat", "common_texts"},
         "masks",
         Box::Favorites,
         0,
         {"chat", "masks", "common_texts"},
         {"knowledge", "custom_prompts", "injected_prompts", "eventbook", "mcp", "livepage"},
         true},
        {"favourite onto a reserve",
         {"chat", "common_texts"},
         "chat",
         Box::Reserves,
         1,
         {"common_texts"},
         {"masks", "knowledge", "chat", "custom_prompts", "injected_prompts", "eventbook", "mcp", "livepage"},
         true},
        {"reserves reorder without storing",
         {"chat"},
         "masks",
         Box::Reserves,
         2,
         {"chat"},
         {"knowledge", "custom_prompts", "masks", "common_texts", "injected_prompts", "eventbook", "mcp", "livepage"},
         false},
        {"favourite on the reserves' free space",
         {"chat", "mcp"},
         "mcp",
         Box::Reserves,
         -1,
         {"chat"},
         {"masks", "knowledge", "custom_prompts", "common_texts", "injected_prompts", "eventbook", "livepage", "mcp"},
         true},
        {"reserve on the favourites' free space",
         {"chat"},
         "livepage",
         Box::Favorites,
         -1,
         {"chat", "livepage"},
         {"masks", "knowledge", "custom_prompts", "common_texts", "injected_prompts", "eventbook", "mcp"},
         true},
        {"favourite on its own box's free space",
         {"chat", "mcp"},
         "chat",
         Box::Favorites,
         -1,
         {"chat", "mcp"},
         {"masks", "knowledge", "custom_prompts", "common_texts", "injected_prompts", "eventbook", "livepage"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs().saveShortcutFavorites(c.stored);
        auto p = page();
        prefs().saveShortcutFavorites({"marker"});
        if (c.index < 0)
            p->dropOnBox(c.dragged, c.box);
        else
            p->dropOnTile(c.dragged, c.box, c.index);
        EXPECT_EQ(p->favorites(), c.favorites);
        EXPECT_EQ(p->reserves(), c.reserves);
        EXPECT_EQ(prefs().getShortcutFavorites(), c.storedAfter ? c.favorites : QStringList{"marker"});
    }
}

TEST_F(ShortcutPageTest, AllFavouritesOutBringsBackTheDefaultsAndTheReservesOrderIsNotKept) {
    auto p = page();
    for (const QString& id : p->shownTiles(Box::Favorites)) p->dropOnBox(id, Box::Reserves);
    EXPECT_TRUE(p->shownTiles(Box::Favorites).isEmpty());
    EXPECT_TRUE(prefs().getShortcutFavorites().isEmpty());
    auto again = page();
    EXPECT_EQ(again->favorites(), ShortcutPage::defaultFavorites());
    EXPECT_EQ(again->reserves(), (QStringList{"masks", "custom_prompts", "injected_prompts", "eventbook"}));
}

TEST_F(ShortcutPageTest, StoredIdsWithoutATileStayStoredButAreNotShown) {
    prefs().saveShortcutFavorites({"cloud", "chat", "retired_tool"});
    auto p = page();
    EXPECT_EQ(p->shownTiles(Box::Favorites), QStringList{"chat"});
    p->dropOnBox("masks", Box::Favorites);
    EXPECT_EQ(prefs().getShortcutFavorites(), (QStringList{"cloud", "chat", "retired_tool", "masks"}));
}

TEST_F(ShortcutPageTest, ADropOnATileGoesThroughTheTileAndTheTilesAreRebuilt) {
    auto p = page();
    p->resize(400, 700);
    p->show();
    auto tiles = p->findChildren<QWidget*>("shortcutTile");
    QWidget* third = nullptr;
    for (QWidget* t : tiles)
        if (t->property("shortcutId").toString() == "mcp") third = t;
    ASSERT_NE(third, nullptr);
    QMimeData mime;
    mime.setData(ShortcutPage::kMimeType, "chat");
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(third, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(third, &drop);
    EXPECT_EQ(p->favorites(), (QStringList{"common_texts", "mcp", "chat", "livepage", "knowledge"}));
    // The tiles are built anew after the drop has been handled (the one dropped on goes with them).
    const auto shownFavorites = [&p] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList shown;
        for (QWidget* t : p->findChildren<QWidget*>("shortcutTile"))
            if (t->parentWidget()->objectName() == "shortcutFavorites") shown << t->property("shortcutId").toString();
        return shown;
    };
    EXPECT_TRUE(test::waitUntil([&] { return shownFavorites() == p->favorites(); }))
        << shownFavorites().join(',').toStdString();
}

TEST_F(ShortcutPageTest, TapsOpenTheirPageOnTheNearestNavigatorAndChatOpensTheDefaults) {
    QStringList opened;
    for (const char* route : {"/creator/masks", "/creator/common_texts"})
        nav->registerRoute(route, [route, &opened](const QVariant&) {
            opened << route;
            return new QLabel(route);
        });
    QWidget* chatContext = nullptr;
    auto* p = new ShortcutPage(&prefs(), {[&](QWidget* context) { chatContext = context; }});
    nav->push(p, "/creator/shortcut");
    p->onTap("masks");
    p->onTap("cloud");  // no page registered: nothing opens
    p->onTap("unknown");
    EXPECT_EQ(opened, QStringList{"/creator/masks"});
    EXPECT_EQ(nav->routeNames().last(), "/creator/masks");
    p->onTap("chat");
    EXPECT_EQ(chatContext, p);
}

TEST_F(ShortcutPageTest, AQuickClickIsATapAndAMoveWithTheButtonDownIsNone) {
    QString opened;
    auto p = std::make_unique<ShortcutPage>(&prefs(), ShortcutPage::Hooks{[&](QWidget*) { opened = "chat"; }});
    p->resize(400, 700);
    p->show();
    QWidget* chatTile = p->findChildren<QWidget*>("shortcutTile").first();
    QTest::mouseClick(chatTile, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(opened, "chat");
    opened.clear();
    QTest::mousePress(chatTile, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(chatTile, QPoint(40, 10));
    QTest::mouseRelease(chatTile, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_TRUE(opened.isEmpty());
}

// Holding a tile still moves it into the other box, as the page's hint says; the tile's context
// menu does the same, and its tooltip names it.
TEST_F(ShortcutPageTest, AHeldTileOrItsMenuEntryMovesItIntoTheOtherBox) {
    auto p = std::make_unique<ShortcutPage>(&prefs(), ShortcutPage::Hooks{});
    p->resize(400, 700);
    p->show();
    auto tileOf = [&](const QString& id) -> QWidget* {
        for (QWidget* tile : p->findChildren<QWidget*>("shortcutTile"))
            if (tile->property("shortcutId").toString() == id && tile->isVisible()) return tile;
        return nullptr;
    };
    QWidget* chat = tileOf("chat");
    ASSERT_TRUE(chat);
    EXPECT_EQ(test::restingToolTip(chat), ShortcutPage::label("chat") + "\nHold or right-click: Move to Others");
    EXPECT_EQ(test::chooseHoldMenuEntry(chat), QStringLiteral("Move to Others"));
    ASSERT_TRUE(test::waitUntil([&] { return p->shownTiles(Box::Reserves).contains("chat"); }));
    EXPECT_FALSE(p->favorites().contains("chat"));

    QWidget* back = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (back = tileOf("chat")) != nullptr; }));
    auto* hold = back->findChild<HoldAction*>();
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->label(), QStringLiteral("Move to Favorites"));
    QSignalSpy held(hold, &HoldAction::triggered);
    QTest::mousePress(back, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(held.wait(10000));
    QTest::mouseRelease(back, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(test::waitUntil([&] { return p->favorites().contains("chat"); }));
}
