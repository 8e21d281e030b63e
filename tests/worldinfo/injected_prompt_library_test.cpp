// The library page's working copy: migration on load, the filters, reordering over a filter and
// changes that act on the chosen row of the list as stored now.
#include "worldinfo/injected_prompt_library.h"

#include "platform/preference_store.h"
#include "storage/stores/prompt_store.h"
#include "support/memory_preferences.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"
#include "worldinfo/injected_prompt.h"

#include <QHash>

using namespace vorel;

namespace {

using Result = InjectedPromptLibrary::Result;

// Seeds and reads the raw list through the store, past the library, so a test can set the page's
// working copy against what is really stored.
class InjectedPromptLibraryTest : public test::StoreTest {
protected:
    PromptStore& store() { return stores().prompts(); }
    // ASSERT_TRUE needs a void function and leaves only this helper when it fails; the test body
    // would run on with the list unseeded.
    void seed(const char* json) { ASSERT_TRUE(test::storeInjectedPrompts(store(), Json::parse(json))); }
    QStringList storedIds() {
        QStringList ids;
        for (const Json& p : store().getInjectedPrompts()) ids << jsonText(p, "id");
        return ids;
    }
};

TEST_F(InjectedPromptLibraryTest, LoadingRewritesLegacyLabelsOnceAndBuildsGroups) {
    seed(R"([{"id":"1","name":"a","enableStatus":"手动启用","position":"聊天记录","group":"g2"},
             {"id":"2","name":"b","position":"聊天历史","group":"g1"},
             {"id":"3","name":"c","group":"g2"},{"id":"4","name":"d","group":""}])");
    // Counted after seeding, so that the difference below is the work of load() alone.
    const int writesBefore = env->preferences().writeCount();
    InjectedPromptLibrary library(store());
    ASSERT_TRUE(library.load());
    const Json stored = store().getInjectedPrompts();
    EXPECT_EQ(jsonText(stored[0], "enableStatus"), QStringLiteral("manual"));
    EXPECT_EQ(jsonText(stored[0], "position"), QStringLiteral("chat_history"));
    EXPECT_EQ(jsonText(stored[1], "position"), QStringLiteral("聊天历史")) << "the per-chat manager's label";
    // One write for the whole list, although the first prompt had two labels to change.
    EXPECT_EQ(env->preferences().writeCount(), writesBefore + 1);
    // Groups stand in the order they first appear: g2 from the first prompt, then g1. The second
    // g2 and the empty group add nothing, and only groups() puts "All" in front.
    EXPECT_EQ(library.groups(), (QStringList{"All", "g2", "g1"}));
    EXPECT_EQ(library.groupNames(), (QStringList{"g2", "g1"}));

    // A second library over the same store reads the list already rewritten, so its load must not
    // write.
    InjectedPromptLibrary again(store());
    ASSERT_TRUE(again.load());
    EXPECT_EQ(env->preferences().writeCount(), writesBefore + 1) << "nothing left to migrate";
}

TEST_F(InjectedPromptLibraryTest, SearchAndGroupFilterTheLibraryInOrder) {
    seed(R"([{"id":"1","name":"xAbx","content":"one","group":"g"},{"id":"2","name":"two","content":"has AB in it"},
             {"id":"3","name":"three","content":"none","group":"g"},{"id":"4","name":"All","content":"ab","group":"All"},{"id":"5","name":"ΑΒΓ 雨夜","content":""}])");
    InjectedPromptLibrary library(store());
    library.load();
    EXPECT_EQ(library.groups(), (QStringList{"All", "g"})) << "a group named All merges with the all entry";
    // The query is trimmed and matched without regard to case in name or content: "xAbx" (0), "has
    // AB in it" (1) and the content "ab" (3). The results are places in the whole library, not
    // rows of the shown list.
    library.setSearchQuery(QStringLiteral(" ab "));
    EXPECT_EQ(library.filtered(), (std::vector<int>{0, 1, 3}));
    // Changing the group keeps the search, so both filters apply: of 0, 1 and 3 only 0 is in g.
    library.setCurrentGroup(QStringLiteral("g"));
    EXPECT_EQ(library.filtered(), (std::vector<int>{0}));
    // A query of blanks counts as no search, which leaves the group alone to choose 0 and 2.
    library.setSearchQuery(QStringLiteral("   "));
    EXPECT_EQ(library.filtered(), (std::vector<int>{0, 2}));
    // "All" switches the group filter off, so prompts with no group are listed too, not just the
    // one whose group is called All.
    library.setCurrentGroup(QStringLiteral("All"));
    EXPECT_EQ(library.filtered().size(), 5u);
    // Ignoring case has to work beyond ASCII: the small Greek letters find the capitals in the
    // name of prompt 4.
    library.setSearchQuery(QStringLiteral("αβγ 雨"));
    EXPECT_EQ(library.filtered(), (std::vector<int>{4}));
    library.setSearchQuery(QStringLiteral("nothing like it"));
    EXPECT_TRUE(library.filtered().empty());
}

TEST_F(InjectedPromptLibraryTest, ReorderingMovesOverTheFilteredListAndKeepsHiddenPromptsInPlace) {
    // The indexes count shown rows, and newIndex is the gap the row is dropped into while it still
    // stands in the list; that is why 1 to 2 is no move. The expected places are the prompt's
    // library place and where it goes once taken out.
    struct Case {
        const char* name;
        std::vector<int> filtered;
        int oldIndex, newIndex;
        std::optional<std::pair<int, int>> places;
    };
    // Library A, X, B, C with X hidden: the list shows A, B, C.
    const Case cases[] = {
        {"A dragged below B", {0, 2, 3}, 0, 2, std::make_pair(0, 2)},
        {"C dragged to the top", {0, 2, 3}, 2, 0, std::make_pair(3, 0)},
        {"A dragged to the end", {0, 2, 3}, 0, 3, std::make_pair(0, 3)},
        {"dropped where it was", {0, 2, 3}, 1, 2, std::nullopt},
        {"out of range", {0, 2, 3}, 3, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 4 is the library's size, hidden X included. For "A dragged below B", taking A from
        // place 0 leaves X, B, C, and putting it back at 2 gives X, B, A, C.
        EXPECT_EQ(InjectedPromptLibrary::reorderPlaces(c.filtered, 4, c.oldIndex, c.newIndex), c.places);
    }

    // Library A, X, B, C; a search that X does not match hides it.
    InjectedPromptLibrary library(store());
    // The library object already exists here; the list reaches it through load() below.
    seed(R"([{"id":"A","name":"A q"},{"id":"X","name":"X"},{"id":"B","name":"B q"},{"id":"C","name":"C q"}])");
    library.load();
    library.setSearchQuery(QStringLiteral("q"));
    ASSERT_EQ(library.filtered(), (std::vector<int>{0, 2, 3}));
    // The arguments are shown rows, which reorder must turn into library places before it writes.
    // X is not shown, yet it stays in the stored list and keeps its place before B.
    EXPECT_EQ(library.reorder(0, 2), Result::done);
    EXPECT_EQ(storedIds(), (QStringList{"X", "B", "A", "C"}));
    EXPECT_EQ(InjectedPrompt::idOf(library.prompts()[2]), QStringLiteral("A")) << "the page shows the move at once";
}

TEST_F(InjectedPromptLibraryTest, ChangesActOnTheChosenRowAmongPromptsSharingAnId) {
    seed(
        R"([{"id":"d","name":"first","role":"system"},{"id":"o","name":"other"},{"id":"d","name":"second","role":"system"}])");
    InjectedPromptLibrary library(store());
    library.load();
    // Row 2 is the second prompt with id "d". Looking it up by id alone would change row 0
    // instead.
    ASSERT_EQ(library.toggleStatus(2), Result::done);
    // No reload comes between the toggles, so the row must still be found after the first one has
    // changed its stored content.
    ASSERT_EQ(library.toggleRole(2), Result::done);
    Json stored = store().getInjectedPrompts();
    // The untouched twin does not even gain a default status key.
    EXPECT_FALSE(stored[0].contains("enableStatus"));
    EXPECT_EQ(jsonText(stored[0], "role"), QStringLiteral("system"));
    EXPECT_EQ(jsonText(stored[2], "enableStatus"), QStringLiteral("manual"));
    EXPECT_EQ(jsonText(stored[2], "role"), QStringLiteral("user"));

    library.load();
    ASSERT_EQ(library.updateAt(2, Json::parse(R"({"id":"d","name":"edited"})")), Result::done);
    EXPECT_EQ(jsonText(store().getInjectedPrompts()[0], "name"), QStringLiteral("first"));
    library.load();
    // Only the chosen "d" goes; its twin and "other" remain, which makes two.
    ASSERT_EQ(library.removeAt(2), Result::done);
    stored = store().getInjectedPrompts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[0], "name"), QStringLiteral("first"));
}

TEST_F(InjectedPromptLibraryTest, ChangesKeepPromptsStoredSinceTheLoadAndReportWhatIsGone) {
    seed(R"([{"id":"1","name":"one"},{"id":"2","name":"two"}])");
    InjectedPromptLibrary library(store());
    library.load();
    // Another screen (the card catalogue's import) appends meanwhile and removes "2".
    seed(R"([{"id":"1","name":"one"},{"id":"9","name":"arrived"}])");
    // The working copy still holds 1 and 2. The toggle goes into the list as stored now; writing
    // the working copy back would lose 9 and revive 2.
    EXPECT_EQ(library.toggleStatus(0), Result::done);
    EXPECT_EQ(storedIds(), (QStringList{"1", "9"}));
    // Row 1 of the working copy is prompt 2, gone from the store. The answer is notFound, not a
    // hit on 9, which has taken that place.
    EXPECT_EQ(library.toggleStatus(1), Result::notFound);
    // This call goes by id, so it reaches 9 even though the page never loaded it.
    EXPECT_EQ(library.setStatus({QStringLiteral("9")}, QStringLiteral("disabled")), Result::done);
    EXPECT_EQ(jsonText(store().getInjectedPrompts()[1], "enableStatus"), QStringLiteral("disabled"));
    EXPECT_EQ(library.add(Json::parse(R"({"name":"new"})")), Result::done);
    EXPECT_EQ(storedIds().size(), 3);
    EXPECT_EQ(library.removeIds({QStringLiteral("1"), QStringLiteral("9")}), Result::done);
    EXPECT_EQ(storedIds().size(), 1);
    EXPECT_EQ(library.clear(), Result::done);
    EXPECT_TRUE(storedIds().isEmpty());
}

TEST_F(InjectedPromptLibraryTest, AWriteThatDoesNotReachTheDiskIsReported) {
    test::MemoryPreferences prefs;
    // Values can still be set and read back, but the flush to disk reports failure.
    prefs.flushWorks = false;
    PromptStore unwritable(prefs);
    // Written straight into the preferences under the store's key. The old status label gives
    // load() something to migrate and therefore to write.
    prefs.setString(QStringLiteral("injected_prompts"), QStringLiteral(R"([{"id":"1","enableStatus":"停用"}])"));
    InjectedPromptLibrary library(unwritable);
    EXPECT_FALSE(library.load()) << "the migrated list could not be written";
    // The prompts are in the working copy despite the failed write, so the page still has a list
    // to show.
    EXPECT_EQ(library.size(), 1);
    EXPECT_EQ(library.toggleStatus(0), Result::notSaved);
    // The store passes the same failure on for another of its lists.
    EXPECT_FALSE(unwritable.clearCustomPrompts());
}

}  // namespace
