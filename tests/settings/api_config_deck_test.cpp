/*
 * Puts a list of API configuration records through adds, saves, edits, removals and activations
 * and checks what is left after each. One test does so with seeded random steps, so that orders
 * nobody thought of are tried as well, and the others pin fixed examples of sorting, absent
 * fields, searching and key masking. Positions refer to the current order of configs(), which an
 * add or an edit can change, so the tests carry the id across such calls and look the record up
 * again.
 */
#include "settings/api_config_deck.h"

#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace vorel;

namespace {

Json deckConfig(const std::string& id, bool active = false, const std::string& name = {}) {
    return Json{{"id", id},
                {"name", name.empty() ? id : name},
                {"apiKey", ""},
                {"apiBaseUrl", "https://x/" + id},
                {"chatModel", "m-" + id},
                {"isActive", active ? "true" : "false"}};
}

int activeCount(const ApiConfigDeck& deck) {
    int n = 0;
    for (const auto& c : deck.configs()) n += ApiConfigDeck::isActive(c) ? 1 : 0;
    return n;
}

std::string idAt(const ApiConfigDeck& deck, int i) { return deck.configs()[size_t(i)]["id"].get<std::string>(); }

}  // namespace

// Random add / edit / delete / activate sequences, checked after every step against the rules the
// settings tab promises. The seeds are fixed so a failure replays.
TEST(ApiConfigDeck, RandomActionSequencesKeepTheDeckRules) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        ApiConfigDeck deck;
        // The deck must not start empty, because the steps below take a random number modulo its
        // size.
        deck.setConfigs(Json::array({deckConfig("a", true)}));
        int nextId = 0;
        for (int step = 0; step < 200; ++step) {
            const int action = int(rng() % 5);
            const int n = deck.size();
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " action " << action);
            if (action == 0) {  // add a new configuration
                // The counter is never reset within a seed, so an id does not come back after its
                // record was deleted.
                const std::string id = "n" + std::to_string(nextId++);
                deck.addConfig(deckConfig(id));
                EXPECT_EQ(activeCount(deck), 1);
                EXPECT_EQ(idAt(deck, deck.size() - 1), id) << "the added one is active and sorts last";
                EXPECT_TRUE(ApiConfigDeck::isActive(deck.configs().back()));
            } else if (action == 1) {  // the editor saves the same new record again (auto-save)
                const int i = int(rng() % unsigned(n));
                const std::string id = idAt(deck, i);
                deck.addConfig(deckConfig(id, false, "renamed"));
                EXPECT_EQ(deck.size(), n) << "a repeated save never adds a second copy";
                EXPECT_EQ(activeCount(deck), 1);
            } else if (action == 2) {  // edit keeps the flag
                const int i = int(rng() % unsigned(n));
                const std::string id = idAt(deck, i);
                const bool was = ApiConfigDeck::isActive(deck.configs()[size_t(i)]);
                // The record carries the opposite flag on purpose: if the edit took the flag over
                // from it, the check below would fail.
                deck.saveEditedConfig(deckConfig(id, !was, "edited"));
                const int j = deck.indexOfId(QString::fromStdString(id));
                ASSERT_GE(j, 0);
                EXPECT_EQ(ApiConfigDeck::isActive(deck.configs()[size_t(j)]), was);
                EXPECT_EQ(deck.size(), n);
            } else if (action == 3) {  // delete
                const int i = int(rng() % unsigned(n));
                const bool wasActive = ApiConfigDeck::isActive(deck.configs()[size_t(i)]);
                const int activeBefore = activeCount(deck);
                const auto result = deck.removeAt(i);
                if (n == 1) {
                    EXPECT_EQ(result, ApiConfigDeck::RemoveResult::KeepOne);
                    EXPECT_EQ(deck.size(), 1);
                } else {
                    EXPECT_EQ(result, ApiConfigDeck::RemoveResult::Removed);
                    // The flag goes to position 0 and stays there, so a removal does not sort the
                    // active record to the end as an add does.
                    if (wasActive)
                        EXPECT_TRUE(ApiConfigDeck::isActive(deck.configs()[0])) << "flag moves to the first";
                    else
                        EXPECT_EQ(activeCount(deck), activeBefore) << "deleting an inactive one changes no flag";
                }
            } else {  // activate
                const int i = int(rng() % unsigned(n));
                const std::string id = idAt(deck, i);
                deck.activate(i);
                EXPECT_EQ(activeCount(deck), 1);
                EXPECT_EQ(idAt(deck, i), id) << "activation moves no card";
            }
            // This must stop the test, since a size of 0 would make the next step divide by zero.
            ASSERT_GE(deck.size(), 1);
            std::set<std::string> ids;
            for (const auto& c : deck.configs()) ids.insert(c["id"].get<std::string>());
            EXPECT_EQ(int(ids.size()), deck.size()) << "ids stay unique";
        }
    }
}

TEST(ApiConfigDeck, SortIsStableAndPutsActiveLast) {
    ApiConfigDeck deck;
    // Two active records are accepted as given. Each group keeps its input order: a, c, e are
    // inactive and come first, then b, d.
    deck.setConfigs(
        Json::array({deckConfig("a"), deckConfig("b", true), deckConfig("c"), deckConfig("d", true), deckConfig("e")}));
    std::vector<std::string> order;
    for (int i = 0; i < deck.size(); ++i) order.push_back(idAt(deck, i));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "e", "b", "d"}));
}

TEST(ApiConfigDeck, EditOfUnknownIdJoinsInactiveAndMissingFlagReadsFalse) {
    ApiConfigDeck deck;
    Json noFlag = deckConfig("a");
    noFlag.erase("isActive");
    deck.setConfigs(Json::array({noFlag, deckConfig("b", true)}));
    EXPECT_FALSE(ApiConfigDeck::isActive(deck.configs()[0]));
    // The record asks to be active, but an unknown id joins with "false". It therefore lands
    // before the active b, giving a, z, b.
    deck.saveEditedConfig(deckConfig("z", true));
    EXPECT_EQ(idAt(deck, 1), "z");
    EXPECT_EQ(deck.configs()[1]["isActive"], "false");
    // Neither the stored record nor the edit has a flag here, and the save writes an explicit
    // "false".
    Json edited = deckConfig("a");
    edited.erase("isActive");
    deck.saveEditedConfig(edited);
    EXPECT_EQ(deck.configs()[size_t(deck.indexOfId("a"))]["isActive"], "false");
}

TEST(ApiConfigDeck, SearchMatchesNameUrlAndModelsIgnoringCaseAndBlanks) {
    ApiConfigDeck deck;
    Json withEmbedding = deckConfig("e", false, "Embedder");
    withEmbedding["embeddingModel"] = "Text-Embed-3";
    // With nothing but an id, this record shows that the search copes with absent name, URL and
    // model fields.
    Json missing = Json{{"id", "bare"}};
    deck.setConfigs(Json::array({deckConfig("alpha", false, "Alpha Cloud"), withEmbedding, missing}));
    struct Case {
        const char* search;
        std::vector<int> expected;
    } cases[] = {
        {"", {0, 1, 2}},  {"   ", {0, 1, 2}}, {"  ALPHA ", {0}}, {"https://x/e", {1}},
        {"m-alpha", {0}}, {"embed-3", {1}},   {"nothing", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(deck.filteredIndices(QString::fromUtf8(c.search)), c.expected) << c.search;
}

TEST(ApiConfigDeck, KeysAreShownMasked) {
    // A mask shows the first eight and last four characters, so up to 12 characters give just
    // "...", as both ends together would reveal the whole key. With 13 characters only the "9" is
    // hidden.
    struct Case {
        QString key, shown;
    } cases[] = {
        {"", ""},
        {"a", "..."},
        {"123456789012", "..."},
        {"1234567890123", "12345678...0123"},
        {"sk-abcdefghijklmnopqrstuvwxyz", "sk-abcde...wxyz"},
    };
    for (const auto& c : cases) EXPECT_EQ(ApiConfigDeck::maskedKey(c.key), c.shown) << c.key.toStdString();
}
