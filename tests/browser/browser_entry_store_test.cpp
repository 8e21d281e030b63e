/*
 * Checks the store that keeps browser history and bookmarks as JSON lists in the preferences. The
 * caller holds the list: adding changes the list passed in, and only saving writes it, so a test
 * can inspect both sides. Loading tells apart a readable list, which may be empty, and text it
 * cannot read, reported as nullopt. Filtering and grouping are static and work on any list, with
 * today's date handed in.
 */
#include "browser/browser_entry_store.h"

#include "plugins/json_preference_store.h"
#include "support/core_fixture.h"

#include <gtest/gtest.h>
#include <QDateTime>

namespace vorel::test {
namespace {

class BrowserEntryStoreTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The lambda reads the member at each call, so moving the clock between two calls changes
        // the time of the later entry only.
        store = std::make_unique<BrowserEntryStore>(env->preferences(), [this] { return clock; });
    }
    static QStringList urls(const Json& list) {
        QStringList out;
        // An entry without an address still adds an empty string, so positions in the result match
        // those in the list.
        for (const auto& e : list) out << toQ(e.value("url", std::string()));
        return out;
    }

    qint64 clock = 1'700'000'000'000;
    std::unique_ptr<BrowserEntryStore> store;
};

TEST_F(BrowserEntryStoreTest, VisitsKeepOneEntryPerAddressNewestFirstUpToOneHundred) {
    Json history = Json::array();
    store->addToHistory(history, QStringLiteral("https://a.com"), QStringLiteral("A"));
    clock += 1000;
    store->addToHistory(history, QStringLiteral("https://b.com"), QString());
    clock += 1000;
    // The second visit to a.com replaces its first entry and moves to the front, with the new
    // title and time, so two entries remain instead of three.
    store->addToHistory(history, QStringLiteral("https://a.com"), QStringLiteral("A again"));
    EXPECT_EQ(urls(history), (QStringList{"https://a.com", "https://b.com"}));
    EXPECT_EQ(history[0]["title"], "A again");
    EXPECT_EQ(history[0]["timestamp"], clock);
    EXPECT_EQ(history[1]["title"], "https://b.com");  // no title: the address

    // Two entries and 100 new addresses would make 102. The cap drops from the old end, so a.com
    // and b.com go and x99 stands first.
    for (int i = 0; i < 100; ++i)
        store->addToHistory(history, QStringLiteral("https://x%1.com").arg(i), QStringLiteral("x"));
    EXPECT_EQ(history.size(), 100u);
    EXPECT_EQ(urls(history).front(), QStringLiteral("https://x99.com"));
    EXPECT_FALSE(urls(history).contains(QStringLiteral("https://a.com")));

    ASSERT_TRUE(store->saveHistory(history));
    EXPECT_EQ(store->loadHistory(), history);
}

TEST_F(BrowserEntryStoreTest, BookmarksBuiltInOnceThenAsStored) {
    auto first = store->loadBookmarks();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 10u);
    for (const auto& e : *first) EXPECT_TRUE(toQ(e["url"].get<std::string>()).startsWith(QStringLiteral("https://")));
    // Loading with nothing stored has already written the built-in list, so the next load reads it
    // as stored.
    EXPECT_TRUE(env->preferences().contains(QLatin1String(BrowserEntryStore::kBookmarksKey)));

    // Deleting them all stores an empty list, which stays empty.
    ASSERT_TRUE(store->saveBookmarks(Json::array()));
    EXPECT_EQ(store->loadBookmarks(), Json::array());

    // The import list does not depend on what is stored, which is empty by now.
    const Json imports = store->importBookmarks();
    EXPECT_EQ(imports.size(), 8u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(imports[size_t(i)]["url"], (*first)[size_t(i)]["url"]);

    Json bookmarks = Json::array();
    using R = BrowserEntryStore::BookmarkResult;
    EXPECT_EQ(store->addBookmark(bookmarks, QStringLiteral("https://a.com"), QStringLiteral("A")), R::Added);
    // The address alone decides what is a duplicate; another title does not make a second
    // bookmark.
    EXPECT_EQ(store->addBookmark(bookmarks, QStringLiteral("https://a.com"), QStringLiteral("A2")), R::Exists);
    EXPECT_EQ(store->addBookmark(bookmarks, QStringLiteral("https://b.com"), QString()), R::Refused);
    EXPECT_EQ(bookmarks.size(), 1u);
}

TEST_F(BrowserEntryStoreTest, UnreadableListsAreReportedNotEmptied) {
    env->preferences().setString(QLatin1String(BrowserEntryStore::kHistoryKey), QStringLiteral("{not json"));
    EXPECT_EQ(store->loadHistory(), std::nullopt);
    // This text is valid JSON but an object, not a list, so it is refused just like the broken
    // text above.
    env->preferences().setString(QLatin1String(BrowserEntryStore::kBookmarksKey), QStringLiteral("{}"));
    EXPECT_EQ(store->loadBookmarks(), std::nullopt);
    // The stored text is still there for a later repair.
    EXPECT_EQ(env->preferences().getString(QLatin1String(BrowserEntryStore::kBookmarksKey)), QStringLiteral("{}"));
}

TEST_F(BrowserEntryStoreTest, HistoryDaysAndSearch) {
    // The first day of a month: 23:59 of the day before is "Yesterday".
    const QDate today(2026, 3, 1);
    auto at = [](QDate d, int h, int m) { return QDateTime(d, QTime(h, m)).toMSecsSinceEpoch(); };
    Json history = Json::array();
    auto add = [&](const char* url, const char* title, qint64 t) {
        Json e = Json::object();
        e["url"] = url;
        if (title) e["title"] = title;
        e["timestamp"] = t;
        history.push_back(e);
    };
    // The first entry matches "CATS" by its address and the second by its title. The third has no
    // title and must still be found.
    add("https://Cats.example/today", "Morning", at(today, 8, 0));
    add("https://dogs.example/", "Late Cats", at(today.addDays(-1), 23, 59));
    add("https://old.example/", nullptr, at(QDate(2025, 12, 31), 10, 0));
    add("https://x.example/", "Yesterday too", at(today.addDays(-1), 7, 0));

    // An empty search keeps each index. The entries are not in order of time, yet the last one
    // joins the second under "Yesterday".
    const auto groups =
        BrowserEntryStore::groupHistoryByDate(history, BrowserEntryStore::filterHistory(history, {}), today);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].label, QStringLiteral("Today"));
    EXPECT_EQ(groups[1].label, QStringLiteral("Yesterday"));
    EXPECT_EQ(groups[1].entries.size(), 2);
    // The position in the full history travels with the entry, so a row can be traced back after
    // filtering and grouping.
    EXPECT_EQ(groups[1].entries[1]["_originalIndex"], 3);
    EXPECT_EQ(groups[2].label, QStringLiteral("2025/12/31"));

    EXPECT_EQ(BrowserEntryStore::filterHistory(history, QStringLiteral("CATS")), (QList<int>{0, 1}));
    EXPECT_EQ(BrowserEntryStore::filterHistory(history, QStringLiteral("old")), (QList<int>{2}));
}

}  // namespace
}  // namespace vorel::test
