// LivePage rows.
#include "support/db_test_support.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Builds a complete row, so that a page read back can be compared as a whole. created_at is the
// same for each page, which leaves updated_at as the only time that can order the list; show_icon
// is the integer 1, as it is read back.
Json page(const std::string& id, const std::string& slug, int64_t updated) {
    return Json{{"id", id},        {"name", "Page " + id}, {"slug", slug},           {"icon", nullptr},
                {"show_icon", 1},  {"html_code", "<p/>"},  {"data_define", nullptr}, {"data_demo", "{}"},
                {"note", nullptr}, {"created_at", 1000},   {"updated_at", updated}};
}

}  // namespace

class LivePageStoreTest : public DbTest {};

TEST_F(LivePageStoreTest, LivePagesSaveReadAndGuardTheirSlug) {
    sync(livePages().saveLivePage(page("p1", "one", 2000)));
    sync(livePages().saveLivePage(page("p2", "two", 3000)));
    // The latest update comes first: 3000 before 2000.
    EXPECT_EQ(columnOf(sync(livePages().getLivePages()), "id"), (std::vector<std::string>{"p2", "p1"}));

    // Saving under a known id replaces the row. Its new time, 4000, is now above p2's 3000, so p1
    // moves to the front and the list still has two entries.
    Json renamed = page("p1", "one", 4000);
    renamed["name"] = "Renamed";
    sync(livePages().saveLivePage(renamed));
    EXPECT_EQ(columnOf(sync(livePages().getLivePages()), "id"), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(sync(livePages().getLivePageById(QStringLiteral("p1"))), renamed)
        << "rows come back with their stored types";
    EXPECT_EQ(sync(livePages().getLivePageBySlug(QStringLiteral("two")))["id"], "p2");
    // A page that is not found is a JSON null, not an error.
    EXPECT_TRUE(sync(livePages().getLivePageById(QStringLiteral("none"))).is_null());
    EXPECT_TRUE(sync(livePages().getLivePageBySlug(QStringLiteral("none"))).is_null());

    EXPECT_TRUE(sync(livePages().livePageSlugExists(QStringLiteral("one"))));
    // The second argument names a page to leave out of the search, so that a page being edited
    // does not clash with its own slug. Leaving out p2 changes nothing, because p1 holds "one".
    EXPECT_FALSE(sync(livePages().livePageSlugExists(QStringLiteral("one"), QStringLiteral("p1"))));
    EXPECT_TRUE(sync(livePages().livePageSlugExists(QStringLiteral("one"), QStringLiteral("p2"))));

    // A new page, or a renamed one, under a taken slug is refused; the page that has it stays.
    for (const Json& conflicting : {page("p3", "two", 5000), page("p1", "two", 5000)}) {
        SCOPED_TRACE(conflicting.dump());
        EXPECT_TRUE(failureOf(livePages().saveLivePage(conflicting)).contains("slug"));
        EXPECT_EQ(sync(livePages().getLivePageBySlug(QStringLiteral("two")))["id"], "p2");
        // Still two rows: p3 was not added, and p2 was not pushed out, as it would be if the save
        // settled a slug conflict by replacing the row that holds it.
        EXPECT_EQ(sync(livePages().getLivePages()).size(), 2u);
    }

    sync(livePages().deleteLivePage(QStringLiteral("p2")));
    EXPECT_EQ(columnOf(sync(livePages().getLivePages()), "id"), (std::vector<std::string>{"p1"}));
}
