/*
 * Checks the ways a chat page opens a stored page: from the tags in a reply, from a saved slug and
 * from a pinned icon. The opener passed in through the page's wiring is replaced by one that
 * records its arguments, so the test counts and inspects openings without showing anything. Pages
 * have to be stored before the chat opens, and because the chat loads them after it starts, the
 * first opening is retried until it succeeds. The recorded list grows through the whole test, so
 * the checks depend on the order of the steps.
 */
#include "chat/session/chat_session_registry.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/reply_completion.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_page_registry.h"
#include "chat_detail_fixture.h"
#include "livepage/live_page_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"

#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// One call of the opener. The optional data separates an opening without data from one whose data
// is an empty object.
struct Opened {
    QString slug;
    std::optional<Json> data;
    QString chatId;
    Json api;
};

}  // namespace

// A reply that launches its LivePage opens the first tag's stored page with the tag's data; a
// pinned page opens without data, so the opener takes what the chat last showed.
TEST_F(ChatPageTest, RepliesAndPinnedIconsOpenStoredPages) {
    LivePageManager livePages{env->stores().livePages()};
    ASSERT_TRUE(QCoro::waitFor(livePages.createLivePage("Dice", "dice", "<p/>", QStringLiteral("🎲"))));
    ASSERT_TRUE(QCoro::waitFor(livePages.createLivePage("Notes", "notes", "<p/>", QString())));
    const Json r = record(QStringLiteral("chat1"), Json{{"livepage_pinned_slugs", Json::array({"dice", "notes"})}});
    store(r);
    // The opener writes here through a reference, so the list has to stay alive as long as the
    // page can open anything; the page is closed before the test ends.
    QList<Opened> opened;
    ChatDetailPage::Wiring wiring;
    wiring.openLivePage = [&opened](QWidget*, const Json& config, std::optional<Json> data, const QString& chatId,
                                    const Json&, const Json& api) {
        opened << Opened{jsonText(config, "slug"), std::move(data), chatId, api};
    };
    ChatDetailPage* page = env->chatPages().open(r, nullptr, wiring);
    pages << page;
    page->resize(480, 800);
    page->show();
    ASSERT_TRUE(waitUntil([page] { return page->servicesReady(); }));

    // Both tags name the same page but carry different rolls, 6 and 1, so the recorded data shows
    // which tag was used.
    const QString reply = QStringLiteral(R"(Roll! <LivePage slug="dice">{"roll":6}</LivePage>)"
                                         R"(<LivePage slug="dice">{"roll":1}</LivePage>)");
    // The chat's pages load after the page starts.
    ASSERT_TRUE(waitUntil([&] {
        // A call made before the stored pages are loaded opens nothing and is simply repeated. The
        // wait ends at the first success, which is why exactly one opening is expected afterwards.
        page->openLivePage(reply);
        return !opened.isEmpty();
    }));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].slug, "dice");
    EXPECT_EQ(opened[0].data, (Json{{"roll", 6}}));
    EXPECT_EQ(opened[0].chatId, "chat1");
    EXPECT_EQ(opened[0].api.value("chatModel", ""), "m1");

    // The second tag names a page that exists, so an opening here would mean that the search moved
    // on after the unknown first slug.
    page->openLivePageOfReply(
        QStringLiteral(R"(<LivePage slug="nope">{}</LivePage><LivePage slug="dice">{}</LivePage>)"));
    EXPECT_EQ(opened.size(), 1) << "only the first tag counts, and it names no stored page";

    page->openSavedLivePage(QStringLiteral("dice"));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_FALSE(opened[1].data) << "the opener looks up what the chat last showed";

    // Both pinned pages are on the row; the one without an icon of its own shows the page icon.
    QList<QToolButton*> pinned;
    // The condition refreshes the list on each try, because the buttons appear after the pages
    // have loaded. The size is tested before index 1 is read.
    ASSERT_TRUE(waitUntil([&] {
        pinned = page->findChildren<QToolButton*>(QStringLiteral("pinnedLivePage"));
        return pinned.size() == 2 && pinned[1]->isVisible();
    }));
    EXPECT_EQ(pinned[0]->text(), QStringLiteral("🎲"));
    EXPECT_TRUE(pinned[1]->text().isEmpty());
    EXPECT_FALSE(pinned[1]->icon().isNull());
    EXPECT_GE(pinned[1]->width(), 20);
    pinned[1]->click();
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[2].slug, "notes");

    // The session is held by shared pointer across the closing of the page, so its host can still
    // be asked afterwards.
    const std::shared_ptr<ChatSession> session = env->sessions().find(QStringLiteral("chat1"));
    ASSERT_TRUE(session);
    closePage(page);
    EXPECT_FALSE(session->host().opensLivePages()) << "a closed page opens nothing";
}
