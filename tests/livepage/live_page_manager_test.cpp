/*
 * Checks how pages are created, updated, looked up and deleted through LivePageManager, and how
 * LivePageConfig turns into its JSON row and back. The fixture puts the manager on the live page
 * store of the test environment, and the tests wait out its coroutine calls one by one. Two tests
 * also write straight to that store, to reach states that the manager refuses or cannot build. For
 * a slug that is taken, the manager answers false while the store's task fails.
 */
#include "livepage/live_page_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "support/qt_printers.h"
#include "support/task_failure.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace vorel;

namespace {

// Holds one manager per test, built at first use over the store in env; later calls in the same
// test share it.
class LivePageManagerTest : public test::AppTest {
protected:
    std::optional<LivePageConfig> bySlug(const QString& slug) {
        return QCoro::waitFor(pages().getLivePageBySlug(slug));
    }
    LivePageManager& pages() {
        if (!m_pages) m_pages = std::make_unique<LivePageManager>(env->stores().livePages());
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

    // A copy with the id of "map" and the slug of "clock": the slug's holder has another id, so
    // the update is refused and the stored row keeps its values.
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
    // Both times may fall on the same clock tick, so equal is accepted.
    EXPECT_GE(stored.updatedAt, clock.updatedAt);
    // "clock" was created before "map" but updated after it, and that puts it first.
    EXPECT_EQ(QCoro::waitFor(pages().getAllLivePages()).first().slug, "clock") << "latest update first";
    EXPECT_EQ(LivePageConfig::fromJson(stored.toJson()).toJson(), stored.toJson());
}

TEST_F(LivePageManagerTest, SlugsAreLowerCaseLettersDigitsDashesAndUnderscores) {
    for (const char* good : {"a", "my-page_2", "0"}) EXPECT_TRUE(LivePageManager::isValidSlug(good)) << good;
    for (const char* bad : {"", "My-Page", "a b", "页面", "a/b", "a.b"})
        EXPECT_FALSE(LivePageManager::isValidSlug(bad)) << bad;
}

TEST(LivePageConfigTest, StoredFormKeepsOrderNullsAndTypes) {
    // The optional fields left unset here come out as null and not as missing keys, and showIcon,
    // true by default, is stored as the number 1.
    LivePageConfig page;
    page.id = QStringLiteral("i");
    page.name = QStringLiteral("N");
    page.slug = QStringLiteral("s");
    page.htmlCode = QStringLiteral("<p/>");
    page.dataDemo = QStringLiteral("{}");
    page.createdAt = 1700000000123;
    page.updatedAt = 1700000000456;
    EXPECT_EQ(dumpCompact(page.toJson()),
              R"({"id":"i","name":"N","slug":"s","icon":null,"show_icon":1,"html_code":"<p/>","data_define":null,)"
              R"("data_demo":"{}","note":null,"created_at":1700000000123,"updated_at":1700000000456})");
    EXPECT_EQ(page.toString(), "LivePageConfig(id: i, name: N, slug: s, showIcon: true)");

    LivePageConfig::Changes noIcon;
    // An empty optional in Changes means "not given", so copyWith cannot clear a field; clearing
    // the icon takes a direct assignment.
    noIcon.icon = std::nullopt;
    page.icon = QStringLiteral("🎲");
    EXPECT_EQ(page.copyWith(noIcon).icon, QStringLiteral("🎲")) << "an absent argument keeps the field";

    struct Case {
        const char* name;
        Json showIcon;  // discarded when it is the marker "missing"
        bool expected;
    };
    // A missing or null show_icon counts as shown. Of the values given, 1 and true mean shown; 0,
    // 2, false and the text "0" do not, so a number is not read as "anything but zero".
    const Case cases[] = {
        {"missing", "missing", true}, {"0", 0, false},         {"1", 1, true},          {"2", 2, false},
        {"true", true, true},         {"false", false, false}, {"null", nullptr, true}, {"text", "0", true}};
    for (const Case& c : cases) {
        Json row = page.toJson();
        if (c.showIcon == Json("missing"))
            row.erase("show_icon");
        else
            row["show_icon"] = c.showIcon;
        EXPECT_EQ(LivePageConfig::fromJson(row).showIcon, c.expected) << c.name;
    }

    struct Broken {
        const char* key;
        Json value;  // null with `erase`: the key is removed
        bool erase;
    };
    // A row is refused rather than repaired: for a missing key, for null where a value is needed,
    // and for a time given as text even when it is all digits. note may be null, but 3 is still
    // the wrong type.
    const Broken broken[] = {{"created_at", nullptr, true},
                             {"updated_at", "1700000000", false},
                             {"id", 5, false},
                             {"html_code", nullptr, false},
                             {"note", 3, false},
                             {"name", nullptr, true}};
    for (const Broken& b : broken) {
        Json row = page.toJson();
        if (b.erase)
            row.erase(b.key);
        else
            row[b.key] = b.value;
        EXPECT_THROW((void)LivePageConfig::fromJson(row), LivePageRowError) << b.key;
    }
}

TEST_F(LivePageManagerTest, UpdatesDeletesAndChecksSlugs) {
    ASSERT_TRUE(QCoro::waitFor(pages().createLivePage("Clock", "clock", "<p/>")));
    const LivePageConfig clock = *bySlug("clock");
    EXPECT_EQ(QCoro::waitFor(pages().getLivePageById(clock.id))->slug, "clock");
    EXPECT_FALSE(QCoro::waitFor(pages().createLivePage("Again", "clock", "<b/>")));
    EXPECT_EQ(bySlug("clock")->toJson(), clock.toJson()) << "a refused create leaves the stored page as it was";

    // A page not stored yet is inserted by an update.
    LivePageConfig loose = clock;
    loose.id = QStringLiteral("loose-id");
    loose.slug = QStringLiteral("loose");
    ASSERT_TRUE(QCoro::waitFor(pages().updateLivePage(loose)));
    // The update kept the createdAt it was given instead of stamping a new one.
    EXPECT_EQ(bySlug("loose")->createdAt, clock.createdAt);

    EXPECT_TRUE(QCoro::waitFor(pages().isSlugAvailable("fresh")));
    EXPECT_FALSE(QCoro::waitFor(pages().isSlugAvailable("clock")));
    EXPECT_TRUE(QCoro::waitFor(pages().isSlugAvailable("clock", clock.id))) << "its own page does not count";
    EXPECT_FALSE(QCoro::waitFor(pages().isSlugAvailable("Fresh Page"))) << "breaks the slug rule";

    // Two creations of one slug that interleave: the store refuses the second, the first stays.
    LivePageConfig rival = clock;
    rival.id = QStringLiteral("rival");
    rival.name = QStringLiteral("Rival");
    // This goes past the manager's own check, so the store itself has to keep slugs unique.
    // failureOf gives a text that is not empty when the task failed.
    EXPECT_FALSE(test::failureOf(env->stores().livePages().saveLivePage(rival.toJson())).isEmpty());
    EXPECT_EQ(bySlug("clock")->id, clock.id);

    EXPECT_TRUE(QCoro::waitFor(pages().deleteLivePage(clock.id)));
    // Deleting an id that is not there counts as success.
    EXPECT_TRUE(QCoro::waitFor(pages().deleteLivePage("no-such-id")));
    EXPECT_FALSE(bySlug("clock"));
}

TEST_F(LivePageManagerTest, AnUnreadableRowAnswersNothing) {
    ASSERT_TRUE(QCoro::waitFor(pages().createLivePage("Good", "good", "<p/>")));
    LivePageConfig broken = *bySlug("good");
    // LivePageConfig holds times as numbers, so a text time has to be put in through the raw JSON
    // row.
    Json row = broken.toJson();
    row["id"] = "broken";
    row["slug"] = "broken";
    row["created_at"] = "yesterday";
    QCoro::waitFor(env->stores().livePages().saveLivePage(row));
    EXPECT_FALSE(bySlug("broken"));
    // The row of "good" is intact, but its neighbour's text time makes the whole answer empty.
    EXPECT_TRUE(QCoro::waitFor(pages().getAllLivePages()).isEmpty()) << "one unreadable row empties the list";
}
