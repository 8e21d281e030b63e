/*
 * Stores one page, asks the context's card cache for its slug and for an unknown one, and waits
 * until both lookups settle. The found config and a hand-made tag then go through the cache's card
 * factory, and the resulting widget is checked for the tag's data, the chat id and the page's
 * icon.
 */
#include "chat/ui/views/live_page_config_cache.h"
#include "livepage/live_page_manager.h"
#include "livepage/ui/live_page_card_widget.h"
#include "shell/app_context.h"
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "support/qt_printers.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroTask>

using namespace vorel;

// The message views find a tag's stored page in the world's store and show its card; nothing of
// this makes a web view before a page is opened.
TEST(LivePageWiringTest, BubblesShowCardsOfStoredPages) {
    test::TestEnv env;
    LivePageManager pages{env.stores().livePages()};
    ASSERT_TRUE(QCoro::waitFor(pages.createLivePage("Dice", "dice", "<p/>", QStringLiteral("🎲"))));
    LivePageConfigCache& cache = env.context().livePageCards();
    cache.clear();
    cache.request(QStringLiteral("dice"));
    cache.request(QStringLiteral("nope"));
    // Both answers must be in before going on: the lines below dereference the config of "dice".
    ASSERT_TRUE(test::waitUntil([&] {
        return cache.state("dice") == LivePageConfigCache::State::Found &&
               cache.state("nope") == LivePageConfigCache::State::Missing;
    }));
    EXPECT_EQ(jsonText(*cache.config("dice"), "name"), "Dice");

    BubblePiece tag;
    tag.kind = BubblePiece::Kind::LivePage;
    tag.slug = QStringLiteral("dice");
    tag.data = Json{{"roll", 6}, {"who", "Ann"}};
    // The parent is null, so the unique_ptr owns the card; `widget` below only borrows it.
    std::unique_ptr<QWidget> card(
        cache.cardFactory()(*cache.config("dice"), tag, LivePageContext{"chat1", {}, {}, {}, &cache}, nullptr));
    auto* widget = qobject_cast<LivePageCardWidget*>(card.get());
    ASSERT_TRUE(widget);
    // Only the values of the tag's data appear, without their keys: roll 6 and who "Ann" give "6 •
    // Ann".
    EXPECT_EQ(widget->dataLine(), "6 • Ann");
    EXPECT_EQ(widget->inputs().chatId, "chat1");
    EXPECT_EQ(widget->inputs().icon, "🎲");

    for (QWidget* w : QApplication::allWidgets())
        EXPECT_STRNE(w->metaObject()->className(), "QWebEngineView") << "no web view before a page opens";
    cache.clear();
}
