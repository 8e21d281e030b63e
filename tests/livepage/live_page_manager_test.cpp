#include "livepage/live_page_manager.h"
#include "support/qt_printers.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace vorel;

namespace {

class LivePageManagerTest : public test::AppTest {
protected:
    std::optional<LivePageConfig> bySlug(const QString& slug) {
        return QCoro::waitFor(pages().getLivePageBySlug(slug));
    }
    LivePageManager& pages() {
        if (!m_pages) m_pages = std::make_unique<LivePageManager>(StorageService());
        return *m_pages;
    }

private:
    std::unique_ptr<LivePageManager> m_pages;
};

}  // namespace

TEST_F(LivePageManagerTest, EachSlugBelongsToOnePage) {
    ASSERT_TRUE(QCoro::waitFor(pages().createLivePage("Clock", "clock", "<p>tick</p>")));
    EXPECT_FALSE(QCoro::waitFor(pages().createLivePage("Other", "clock", "<p/>")));
    ASSERT_TRUE(QCoro::waitFor(pages().createLivePage("Map", "map", "<p>map</p>", QStringLiteral("🗺"), false)));
    const LivePageConfig clock = *bySlug("clock");
    EXPECT_FALSE(QUuid::fromString(clock.id).isNull());
    EXPECT_TRUE(clock.showIcon);
    EXPECT_FALSE(clock.icon);
    EXPECT_GT(clock.createdAt, 0);
    EXPECT_EQ(clock.createdAt, clock.updatedAt);

    LivePageConfig taken = *bySlug("map");
    taken.slug = QStringLiteral("clock");
    EXPECT_FALSE(QCoro::waitFor(pages().updateLivePage(taken))) << "another page has the slug";
    EXPECT_EQ(bySlug("map")->name, "Map");

    LivePageConfig renamed = clock.copyWith({.name = QStringLiteral("Big clock"), .note = QStringLiteral("n")});
    ASSERT_TRUE(QCoro::waitFor(pages().updateLivePage(renamed)));
    const LivePageConfig stored = *bySlug("clock");
    EXPECT_EQ(stored.name, "Big clock");
    EXPECT_EQ(stored.note, QStringLiteral("n"));
    EXPECT_EQ(stored.htmlCode, "<p>tick</p>") << "a field not given keeps its value";
    EXPECT_GE(stored.updatedAt, clock.updatedAt);
    EXPECT_EQ(QCoro::waitFor(pages().getAllLivePages()).first().slug, "clock") << "latest update first";
    EXPECT_EQ(LivePageConfig::fromJson(stored.toJson()).toJson(), stored.toJson());
}

TEST_F(LivePageManagerTest, SlugsAreLowerCaseLettersDigitsDashesAndUnderscores) {
    for (const char* good : {"a", "my-page_2", "0"}) EXPECT_TRUE(LivePageManager::isValidSlug(good)) << good;
    for (const char* bad : {"", "My-Page", "a b", "页面", "a/b", "a.b"})
        EXPECT_FALSE(LivePageManager::isValidSlug(bad)) << bad;
}
