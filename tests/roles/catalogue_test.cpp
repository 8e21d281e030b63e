/*
 * Exercises the card catalogue from its stored source addresses to data ready for import. Sources
 * come out of preferences, an index is fetched from one of them and parsed into cards, cards from
 * several indexes merge into one filterable list, and attached event books, knowledge texts and
 * prompts are put into shape. Most tests call one stage directly with hand-built Json; the fetch
 * test runs a loopback server instead. The default source addresses are static state shared
 * between tests, so the fixture resets them in its teardown.
 */
#include "plugins/json_preference_store.h"
#include "roles/catalogue_card.h"
#include "roles/catalogue_imports.h"
#include "roles/catalogue_sources.h"
#include "support/core_fixture.h"
#include "support/loopback_http_server.h"

namespace vorel::test {
namespace {

using catalogue::CardError;
using catalogue::CardList;
using catalogue::CharacterCard;

// Holds the keys the strict reader asks for, so a test can change or erase a single key and know
// that this key alone decides the outcome. The cover path is empty, which makes "no cover" the
// normal case.
Json card(const char* id, const char* name, const char* gender = "female") {
    return Json{{"id", id},           {"name", name},       {"fileName", "c.png"},        {"filePath", "c/1.png"},
                {"coverPath", ""},    {"fileType", "png"},  {"uploadTime", "2024-05-01"}, {"gender", gender},
                {"intro", "intro"},   {"description", "d"}, {"personality", "p"}};
}

// filtered() answers with positions in the list, not with cards, so they are turned into ids that
// a row can state. The positions must come from the same list in its present state, since a merge
// can change what stands there.
QStringList idsOf(const CardList& list, const QList<int>& positions) {
    QStringList ids;
    for (int i : positions) ids << list.cards()[size_t(i)].id;
    return ids;
}

class CatalogueTest : public CoreTest {
protected:
    void TearDown() override {
        // The defaults are static and outlive the test object: without this reset, the addresses
        // set by one test would still apply to the next one in the same process.
        CatalogueSources::setDefaultBaseUrls(std::nullopt);
        CoreTest::TearDown();
    }
    JsonPreferenceStore& prefs() { return env->preferences(); }
};

TEST_F(CatalogueTest, UploadTimeAcceptsIsoFormsOnly) {
    struct Row {
        const char* text;
        bool valid;
    };
    // The time is optional and may follow a T or a space; seconds, a fraction and an offset with
    // or without a colon are accepted. Values are checked against the calendar: 29 February passes
    // for the leap year 2024 and fails for 2023. A T with no time after it is refused too.
    const Row rows[] = {{"2024-01-02", true},
                        {"2024-01-02T10:20:30Z", true},
                        {"2024-01-02T10:20:30+08:00", true},
                        {"2024-01-02T10:20:30.123456", true},
                        {"2024-01-02 10:20", true},
                        {"2024-02-29T00:00:00-0500", true},
                        {"2024-13-01", false},
                        {"2023-02-29", false},
                        {"2024-01-02T25:00", false},
                        {"", false},
                        {"yesterday", false},
                        {"2024-01-02T", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(catalogue::isIsoDateTime(QString::fromLatin1(row.text)), row.valid);
    }
}

TEST_F(CatalogueTest, ACardReadsStrictlyAndJoinsItsPathsAsListed) {
    Json c = card("1", "Alice");
    c["coverPath"] = "c/cover.png";
    // One relative and one absolute story path: the first must be joined to the base, the second
    // must pass through unchanged. The unknown key "extra" has to survive the trip through the
    // card.
    c["stories"] = Json::array({Json{{"name", "s"}, {"path", "st/1.json"}, {"extra", 7}},
                                Json{{"name", "web"}, {"path", "https://x.example/s.json"}}});
    // The base ends in a slash because the two join rules differ just there: the picture join
    // yields "oc//c/1.png", the resource join "oc/st/1.json".
    const CharacterCard read = CharacterCard::fromJson(c, QStringLiteral("http://h/oc/"));
    EXPECT_EQ(read.imageUrl(), QStringLiteral("http://h/oc//c/1.png")) << "the picture joins always insert /";
    EXPECT_EQ(read.coverUrl(), QStringLiteral("http://h/oc//c/cover.png"));
    const Json map = read.toCardMap();
    EXPECT_EQ(map["stories"][0]["path"], "http://h/oc/st/1.json") << "resources do not double the slash";
    EXPECT_EQ(map["stories"][0]["extra"], 7);
    EXPECT_EQ(map["stories"][1]["path"], "https://x.example/s.json");
    // Unlike the story paths, filePath stays relative in the map; the joined picture address comes
    // from imageUrl().
    EXPECT_EQ(map["filePath"], "c/1.png");
    EXPECT_FALSE(map.contains("eventBooks")) << "an absent list stays absent";

    const CharacterCard plain = CharacterCard::fromJson(card("2", "Bob"), QStringLiteral("http://h/oc"));
    EXPECT_EQ(plain.toCardMap()["coverUrl"], "");
    // With no cover to show, the tile falls back to the card's main picture.
    EXPECT_EQ(plain.tilePicture(), QStringLiteral("http://h/oc/c/1.png"));
    EXPECT_EQ(CatalogueSources::resolve("http://h/oc", "st/1.json"), CatalogueSources::resolve("http://h/oc/", "st/1.json"));

    struct Broken {
        const char* name;
        std::function<void(Json&)> change;
    };
    // Each change breaks one thing in an otherwise valid card: a missing key, an unreadable date,
    // a wrong type for a text, and a wrong type for an optional list.
    const Broken broken[] = {{"no personality", [](Json& j) { j.erase("personality"); }},
                             {"bad upload time", [](Json& j) { j["uploadTime"] = "yesterday"; }},
                             {"numeric name", [](Json& j) { j["name"] = 5; }},
                             {"stories not a list", [](Json& j) { j["stories"] = "x"; }}};
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        Json bad = card("3", "Eve");
        b.change(bad);
        // The broken card follows a good one, so the throw shows that a single bad card rejects
        // the index as a whole instead of being skipped.
        const Json index = Json{{"cards", Json::array({card("4", "Ok"), bad})}};
        EXPECT_THROW((void)catalogue::readIndex(index, QStringLiteral("http://h")), CardError);
    }
    // An index without a "cards" key is an error, not an empty catalogue.
    EXPECT_THROW((void)catalogue::readIndex(Json{{"version", "1"}}, "http://h"), CardError);
}

TEST_F(CatalogueTest, LargeIndexesKeepTheirOrderAndFailOnAnyBadCard) {
    Json cards = Json::array();
    // The temporary string lives until the end of the full statement, so the pointer from c_str()
    // is still valid while card() copies the text into the Json.
    for (int i = 0; i < 4000; ++i) cards.push_back(card(std::to_string(i).c_str(), "N"));
    const QByteArray good = QByteArray::fromStdString(Json{{"cards", cards}}.dump());
    const catalogue::IndexRead read = catalogue::readIndexText(good, QStringLiteral("http://h"));
    ASSERT_TRUE(read.error.isEmpty());
    ASSERT_EQ(read.cards.size(), 4000u);
    // Samples positions 0, 499, 998 and so on up to 3992. Each id equals its position, so cards
    // returned out of order would show up as a mismatch.
    for (int i = 0; i < 4000; i += 499) EXPECT_EQ(read.cards[size_t(i)].id, QString::number(i));
    cards[3500].erase("intro");
    // The damage sits far into the list, at card 3500, so a check of the first cards would miss
    // it. readIndexText reports failure through its error text, where readIndex throws.
    EXPECT_FALSE(catalogue::readIndexText(QByteArray::fromStdString(Json{{"cards", cards}}.dump()), "h").error.isEmpty());
    // The brackets are balanced, so this is well-formed JSON whose only peculiarity is its depth
    // of 200000 arrays. A parser that recursed once per level could exhaust the stack.
    const QByteArray deep = "{\"cards\":" + QByteArray(200000, '[') + QByteArray(200000, ']') + "}";
    EXPECT_FALSE(catalogue::readIndexText(deep, "h").error.isEmpty()) << "deep nesting is refused, not recursed";
    // The top level has to be an object; a bare array is refused even when empty.
    EXPECT_FALSE(catalogue::readIndexText("[]", "h").error.isEmpty());
}

TEST_F(CatalogueTest, MergeKeepsFirstPlaceWithLaterDataAndFiltersByTabAndName) {
    CardList list;
    list.merge(catalogue::readIndex(Json{{"cards", Json::array({card("a", "Alice", "Female"), card("b", "Bob", "male"),
                                                                card("c", "Carol", "none")})}},
                                    QStringLiteral("http://one")));
    Json later = card("a", "Alice 2", "female");
    // A different path in the later copy shows below that the picture address takes both its path
    // and its base from the second source.
    later["filePath"] = "x.png";
    // The second index lists d before the repeated a. Merging a, b, c with d, a gives a, b, c, d:
    // the known id is replaced where it stands and the new one is appended.
    list.merge(catalogue::readIndex(Json{{"cards", Json::array({card("d", "Dan", "other"), later})}},
                                    QStringLiteral("http://two")));
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.cards()[0].name, QStringLiteral("Alice 2"));
    EXPECT_EQ(list.cards()[0].imageUrl(), QStringLiteral("http://two/x.png"));

    struct Row {
        int tab;
        const char* query;
        QStringList ids;
    };
    // Carol's gender "none" fits no gender tab, so she appears under All alone. The query is
    // trimmed and ignores case, so "  ali " finds "Alice 2". "intro" finds nothing although each
    // card has that intro text, because the name is what gets searched. Tab and query must both
    // match, hence the empty last row.
    const Row rows[] = {{CharacterCard::All, "", {"a", "b", "c", "d"}},
                        {CharacterCard::Female, "", {"a"}},
                        {CharacterCard::Male, "", {"b"}},
                        {CharacterCard::Other, "", {"d"}},
                        {CharacterCard::All, "  ali ", {"a"}},
                        {CharacterCard::All, "intro", {}},
                        {CharacterCard::Male, "ali", {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.tab) + row.query);
        EXPECT_EQ(idsOf(list, list.filtered(row.tab, QString::fromLatin1(row.query))), row.ids);
    }
}

TEST_F(CatalogueTest, SourcesLoadSortedWithTheLanguageDefaultWhileNothingIsStored) {
    // The pair holds the Chinese address first and the English one second; the current language
    // picks between them at each load.
    CatalogueSources::setDefaultBaseUrls(std::pair{QStringLiteral("http://zh.example/oc"), QStringLiteral("http://en.example/oc")});
    Json sources = CatalogueSources::load(prefs());
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]["url"], "http://en.example/oc");
    EXPECT_FALSE(CatalogueSources::isStored(prefs())) << "the default is not stored by reading";
    useLanguage("zh");
    EXPECT_EQ(CatalogueSources::load(prefs())[0]["url"], "http://zh.example/oc");

    // Stored with orders 2, 0, 1, so load() has to return u0, u1, u2 rather than the order of the
    // text.
    prefs().setString("home_api_urls", R"([{"id":"a","url":"u2","order":2,"k":true},{"id":"b","url":"u0","order":0},{"id":"c","url":"u1","order":1}])");
    sources = CatalogueSources::load(prefs());
    EXPECT_EQ(sources[0]["url"], "u0");
    EXPECT_EQ(sources[2]["k"], true) << "unknown keys are carried along";
    // After the swap the list runs u2, u1, u0. save() renumbers "order" from the position, so the
    // old values 2, 1, 0 become 0, 1, 2; without that, the next load would sort the entries back.
    std::swap(sources[0], sources[2]);
    CatalogueSources::save(prefs(), sources);
    EXPECT_EQ(*prefs().getString("home_api_urls"),
              R"([{"id":"a","url":"u2","order":0,"k":true},{"id":"c","url":"u1","order":1},{"id":"b","url":"u0","order":2}])");

    // A stored empty list still counts as stored, so the language default does not come back.
    prefs().setString("home_api_urls", "[]");
    EXPECT_TRUE(CatalogueSources::load(prefs()).empty());
    // In turn: not a list, an item that is no object, a missing order, an order given as text, and
    // no JSON. Each one throws rather than falling back to the default.
    for (const char* bad : {"{}", "[1]", R"([{"url":"u"}])", R"([{"url":"u","order":"1"}])", "nope"}) {
        SCOPED_TRACE(bad);
        prefs().setString("home_api_urls", QString::fromLatin1(bad));
        EXPECT_THROW((void)CatalogueSources::load(prefs()), CatalogueSources::ReadError);
    }
}

TEST_F(CatalogueTest, AnIndexIsFetchedOnlyAsJsonWithinItsCap) {
    LoopbackHttpServer server;
    const QByteArray index = QByteArray::fromStdString(Json{{"cards", Json::array({card("a", "Alice")})}}.dump());
    // /json and /text serve the same body, so only the content type separates success from
    // refusal. Paths not named here, such as /err, get that good body with status 500, so there
    // the status alone must cause the failure.
    server.setHandler([&](const LoopbackHttpServer::Request& r) {
        if (r.path() == QLatin1String("/json/cards.json")) return LoopbackHttpServer::Response::json(index);
        if (r.path() == QLatin1String("/text/cards.json")) return LoopbackHttpServer::Response::text(index);
        if (r.path() == QLatin1String("/big/cards.json"))
            return LoopbackHttpServer::Response::json(QByteArray(catalogue::kIndexMaxBytes + 10, ' '));
        return LoopbackHttpServer::Response::json(index, 500);
    });
    // The server sits on a loopback address, which fetchIndex accepts only if it is among the
    // configured sources passed in.
    const QList<QUrl> trusted{QUrl(server.url())};
    // fetchIndex is a coroutine; waitFor runs the event loop until it finishes, which also lets a
    // server on this thread answer.
    const auto cards = QCoro::waitFor(catalogue::fetchIndex(server.url("/json"), trusted));
    ASSERT_EQ(cards.size(), 1u);
    // A card remembers the base address of its source, without the "/cards.json" that the fetch
    // appends; its picture and story paths are joined to that base.
    EXPECT_EQ(cards[0].url, server.url("/json"));
    for (const char* path : {"/text", "/big", "/err"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(failureOf(catalogue::fetchIndex(server.url(QString::fromLatin1(path)), trusted)).isEmpty());
    }
    EXPECT_FALSE(failureOf(catalogue::fetchIndex(server.url("/json"), {})).isEmpty())
        << "a local address that is no configured source is refused";
}

TEST_F(CatalogueTest, EventBooksKeepPlainIdsAndGetFreshOnesOtherwise) {
    const CatalogueImports::Taken none;
    struct Row {
        const char* name;
        Json book;
        bool keepsId;
        Json meta;
    };
    // An id is kept if it is plain text; a slash, a space, "..", a number or null leads to a new
    // one. The resource name fills meta only where the "name" key is absent: a name present as
    // null stays, and a meta that is text is left alone. A null meta counts as absent and becomes
    // an object.
    const Row rows[] = {
        {"plain id", Json{{"id", "abc"}, {"meta", Json{{"author", "x"}}}}, true, Json{{"author", "x"}, {"name", "Res"}}},
        {"no id", Json{{"events", Json::array()}}, false, Json{{"name", "Res"}}},
        {"null id, null meta", Json{{"id", nullptr}, {"meta", nullptr}}, false, Json{{"name", "Res"}}},
        {"slash", Json{{"id", "a/b"}}, false, Json{{"name", "Res"}}},
        {"space", Json{{"id", "a b"}}, false, Json{{"name", "Res"}}},
        {"dots", Json{{"id", ".."}}, false, Json{{"name", "Res"}}},
        {"numeric", Json{{"id", 5}}, false, Json{{"name", "Res"}}},
        {"meta name null", Json{{"id", "k"}, {"meta", Json{{"name", nullptr}}}}, true, Json{{"name", nullptr}}},
        {"meta text", Json{{"id", "k"}, {"meta", "odd"}}, true, Json("odd")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // fixEventBook changes its argument in place, so it works on a copy and the row keeps the
        // original id for comparison.
        Json book = row.book;
        CatalogueImports::fixEventBook(book, QStringLiteral("Res"), none);
        // A fresh id must be text holding a positive whole number. toLongLong() returns 0 for text
        // that is no number, so the test for > 0 covers both conditions.
        if (row.keepsId)
            EXPECT_EQ(book["id"], row.book["id"]);
        else
            EXPECT_TRUE(book["id"].is_string() && toQ(book["id"].get<std::string>()).toLongLong() > 0) << book.dump();
        EXPECT_EQ(book["meta"], row.meta);
    }
    Json text = "nope";
    EXPECT_THROW(CatalogueImports::fixEventBook(text, "x", none), CatalogueImports::ShapeError);
}

TEST_F(CatalogueTest, KnowledgeNamesAndTexts) {
    // The ending is appended without looking at the name, so "lore.txt" gains a second one. Spaces
    // and slashes become underscores while dots stay, which turns "../../x" into a single file
    // name with no directory part.
    EXPECT_EQ(CatalogueImports::knowledgeFileName("lore.txt"), QStringLiteral("lore.txt.txt"));
    EXPECT_EQ(CatalogueImports::knowledgeFileName("my lore book"), QStringLiteral("my_lore_book.txt"));
    EXPECT_EQ(CatalogueImports::knowledgeFileName("../../x"), QStringLiteral(".._.._x.txt"));
    // The content type decides: JSON is parsed and written back compactly, while the same kind of
    // text sent as text/plain keeps its spacing.
    EXPECT_EQ(CatalogueImports::knowledgeText("{ \"a\" : [1, 2] }", "application/json"), QStringLiteral("{\"a\":[1,2]}"));
    EXPECT_EQ(CatalogueImports::knowledgeText("{ \"a\" : 1 }", "text/plain"), QStringLiteral("{ \"a\" : 1 }"));
    EXPECT_EQ(CatalogueImports::knowledgeText("第一段", "text/plain; charset=utf-8"), QStringLiteral("第一段"));
}

TEST_F(CatalogueTest, PromptFilesGetDefaultsAndDistinctIds) {
    // Marks an id one millisecond ahead of the clock as taken. Ids counted up from the current
    // time could run into it, so the loop below checks that neither prompt received it.
    const QStringList stored{QString::number(QDateTime::currentMSecsSinceEpoch() + 1)};
    const CatalogueImports::Taken taken = [&](const QString& id) { return stored.contains(id); };
    const Json two = CatalogueImports::promptsOf(R"({"prompts":[{"name":"a","content":"x"},{"name":"b","content":"y"}]})",
                                                 "file", taken);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(two[0]["id"], two[1]["id"]);
    for (const Json& p : two) {
        EXPECT_FALSE(stored.contains(toQ(p["id"].get<std::string>())));
        EXPECT_EQ(p["role"], "system");
        EXPECT_EQ(p["position"], "relative");
        EXPECT_EQ(p["depth"], 1);
        EXPECT_EQ(p["enableStatus"], "global");
    }
    // Without a "prompts" list the object itself is read as one prompt. The title passed in
    // supplies the missing name, a null depth becomes 1, the given role wins over the default, and
    // "group" is not carried over.
    const Json one = CatalogueImports::promptsOf(R"({"content":"c","depth":null,"role":"user","group":"g"})", "Entry", taken);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["name"], "Entry");
    EXPECT_EQ(one[0]["depth"], 1);
    EXPECT_EQ(one[0]["role"], "user");
    EXPECT_FALSE(one[0].contains("group"));
    // In the list form a default fills a key only when it is absent, which differs from the single
    // form above, where null is replaced.
    const Json kept = CatalogueImports::promptsOf(R"({"prompts":[{"id":"x","depth":null}]})", "f", taken);
    EXPECT_TRUE(kept[0]["depth"].is_null()) << "a key present with null stays";
    // Valid JSON with neither prompts nor content yields an empty list; the texts below, whose
    // shape is wrong, throw instead.
    EXPECT_TRUE(CatalogueImports::promptsOf(R"({"other":1})", "f", taken).empty());
    for (const char* bad : {"not json", "[1]", R"({"prompts":[1]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)CatalogueImports::promptsOf(bad, "f", taken), CatalogueImports::ShapeError);
    }
}

}  // namespace
}  // namespace vorel::test
