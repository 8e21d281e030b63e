/*
 * Exercises the regex rule step of a chat turn against a real chat state and notebook store. The
 * rules live in the "api" and "role" maps of the chat record; loadRegexConfig parses them into the
 * state, and applyToText and applyToMessages then run them for the direction named "to_db" or
 * "to_api". The tests therefore set the record first, load next and apply last, and they load
 * again after changing the record. Notebook lookups also pass through a category cache held in the
 * state, which outlives later writes to the store.
 */
#include "context_fixture.h"

#include "prompt/regex_script.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"

#include <semaphore>

using namespace vorel;

namespace {

using TurnRegexRulesTest = test::ContextTest;

// The id doubles as the script name. The placement picks the pass a rule joins: BEFORE_TO_API
// rules run for "to_api" and BEFORE_TO_DATABASE rules for "to_db".
Json rule(const char* id, const char* find, const char* replace, const char* placement = "BEFORE_TO_API") {
    return Json{
        {"id", id}, {"scriptName", id}, {"findRegex", find}, {"replaceString", replace}, {"placement", placement}};
}

// Keeps the order of the loaded scripts, so comparing the result checks the merge order as well as
// which rules were kept.
QStringList ruleIds(const ChatSessionState& state) {
    QStringList ids;
    for (const RegexScript& r : state.regexScripts) ids << r.id;
    return ids;
}

}  // namespace

// Loading: the API configuration's rules come first, either switch turns both lists on, a source
// that is not JSON contributes nothing, and anything malformed switches every rule off.
TEST_F(TurnRegexRulesTest, LoadingMergesTheApiAndRoleRules) {
    // Given to the cases both as a JSON array and as its dumped string, since the loader accepts
    // either form.
    const Json apiRules = Json::array({rule("api1", "a", "b"), rule("api2", "c", "d")});
    // An empty ids list carries a second expectation: regexEnabled must then be false as well.
    struct Case {
        const char* name;
        Json api;
        Json role;
        QStringList ids;
    };
    // Two kinds of bad input end differently. Text that does not parse, such as "[{", drops just
    // its own source, so api1 and api2 survive. A list that parses but holds a bad entry, such as
    // a rule without id or the number 5, empties the whole result, valid API rules included.
    // Switches may be booleans or strings in either case ("TRUE"), while the number 1 counts as
    // malformed.
    const QList<Case> cases = {
        {"role switch on, API off",
         {{"regexEnabled", "false"}, {"regexSettings", apiRules.dump()}},
         {{"regex_enabled", "TRUE"}, {"regex_settings_json", Json::array({rule("role1", "e", "f")}).dump()}},
         {"api1", "api2", "role1"}},
        {"one rule without id",
         {{"regexEnabled", true}, {"regexSettings", apiRules}},
         {{"regex_settings_json",
           Json::array(
               {Json{{"scriptName", "x"}, {"findRegex", "x"}, {"replaceString", "y"}, {"placement", "BEFORE_TO_API"}}})
               .dump()}},
         {}},
        {"invalid role JSON",
         {{"regexEnabled", "true"}, {"regexSettings", apiRules.dump()}},
         {{"regex_enabled", "true"}, {"regex_settings_json", "[{"}},
         {"api1", "api2"}},
        {"decoded null and a rule list",
         {{"regexEnabled", "true"}, {"regexSettings", "null"}},
         {{"regex_settings_json", Json::array({rule("role1", "e", "f")})}},
         {"role1"}},
        {"both off", {{"regexEnabled", "false"}, {"regexSettings", apiRules}}, {{"regex_enabled", "no"}}, {}},
        {"switch of the wrong type",
         {{"regexEnabled", 1}, {"regexSettings", apiRules}},
         {{"regex_enabled", "true"}},
         {}},
        {"role not a map", {{"regexEnabled", "true"}, {"regexSettings", apiRules}}, "role", {}},
        {"element not a map",
         {{"regexEnabled", "true"}, {"regexSettings", Json::array({rule("api1", "a", "b"), 5})}},
         nullptr,
         {}},
    };
    // The cases share one engine and state, so a load has to replace what the case before it left
    // behind. The second case, expecting no rules, follows one that loaded three.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().chatRecord = Json{{"id", "chat1"}, {"api", c.api}, {"role", c.role}};
        QCoro::waitFor(engine->regex().loadRegexConfig());
        EXPECT_EQ(ruleIds(state()), c.ids);
        EXPECT_EQ(state().regexEnabled, !c.ids.isEmpty());
    }
}

// Depth counts from the end of each list handed in; context assembly hands the history and the
// message to answer in separate lists, so each newest message has depth 0.
TEST_F(TurnRegexRulesTest, DepthLimitsFollowTheListsOfTheContextBuild) {
    struct Case {
        const char* name;
        Json depths;
        QStringList expected;
    };
    // Worked through for minDepth 1: the history x1, x2, x3 has depths 2, 1, 0, so x1 and x2
    // change and x3 stays. "x now" is alone in its list at depth 0 and stays too. With maxDepth 0
    // the outcome is the reverse.
    const QList<Case> cases = {
        {"minDepth 1", {{"minDepth", 1}}, {"y1", "y2", "x3", "x now"}},
        {"maxDepth 0", {{"maxDepth", 0}}, {"x1", "x2", "y3", "y now"}},
        {"no limits", Json::object(), {"y1", "y2", "y3", "y now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json r = rule("r", "x", "y");
        r.update(c.depths);
        openChat({{"api", {{"id", "api1"}, {"regexEnabled", "true"}, {"regexSettings", Json::array({r})}}},
                  {"enable_time_prompt", false}});
        QCoro::waitFor(engine->regex().loadRegexConfig());
        Json messages = Json::array(
            {message("user", "x1"), message("assistant", "x2"), message("user", "x3"), message("user", "x now")});
        // The copy shows that the rules change the built context and not the caller's own
        // messages.
        const Json before = messages;
        EXPECT_EQ(contents(build(messages)), c.expected);
        EXPECT_EQ(messages, before);
    }

    // Storage rules ignore depths and run in order; a rule that does not compile is skipped.
    Json late = rule("late", "y", "z", "BEFORE_TO_DATABASE");
    // A single text could never reach depth 5, so this rule has an effect only because the storage
    // pass ignores the limit.
    late["minDepth"] = 5;
    // Changing the record alone does not touch the loaded scripts; the load that follows brings
    // the new list into the state.
    state().chatRecord["api"]["regexSettings"] =
        Json::array({rule("first", "x", "y", "BEFORE_TO_DATABASE"), rule("broken", "(", "!", "BEFORE_TO_DATABASE"),
                     late, rule("api only", "x", "q")});
    QCoro::waitFor(engine->regex().loadRegexConfig());
    // "first" turns "x marks" into "y marks", "broken" is skipped for its unclosed parenthesis,
    // and "late" turns the y into z. The last rule has the API placement and takes no part,
    // otherwise its q could appear.
    EXPECT_EQ(QCoro::waitFor(engine->regex().applyToText("x marks", "to_db")), "z marks");
    // A message without text content passes through as it is.
    const Json odd = Json::array({Json{{"role", "user"}, {"content", Json::array({1})}}, message("user", "x")});
    const Json out = QCoro::waitFor(engine->regex().applyToMessages(odd, "to_api", true));
    EXPECT_EQ(out[0], odd[0]);
    // Here just the "api only" rule applies, giving q; the three storage rules sit out this pass.
    EXPECT_EQ(jsonText(out[1], "content"), "q");
}

// A rule may use its expanded replacement as a key into the chat's notebook; a blank category
// means "character", and a JSON value's "info" is what gets inserted.
TEST_F(TurnRegexRulesTest, NotebookKeyReplacesTheMatchWithTheStoredValue) {
    // The pattern captures the word inside square brackets, so for "[Alice]" the replacement "$1"
    // expands to "Alice", and that expanded text is the key looked up.
    Json r = rule("nb", R"(\[(\w+)\])", "$1");
    r["useReplaceStringAsNotebookKey"] = true;
    r["notebookCategory"] = " ";
    // The same rule with the storage placement, so that both applyToText and applyToMessages go
    // through the notebook lookup.
    Json stored = r;
    stored["placement"] = "BEFORE_TO_DATABASE";
    stored["id"] = "nb-db";
    openChat(
        {{"role",
          {{"name", "Alice"}, {"regex_enabled", "true"}, {"regex_settings_json", Json::array({r, stored}).dump()}}}});
    NotebookStore& db = env->stores().notebook();
    // Stored under "character", the category that the rule's blank one falls back to. The "age"
    // member must not show up in the output.
    QCoro::waitFor(db.setKvData("chat1", "character", "Alice", R"({"info": "a tall knight", "age": 30})"));
    QCoro::waitFor(engine->regex().loadRegexConfig());

    EXPECT_EQ(QCoro::waitFor(engine->regex().applyToText("[Alice] waves", "to_db")), "a tall knight waves");
    // No entry exists for Bob, so the expanded replacement itself is inserted: the brackets go and
    // the name stays.
    EXPECT_EQ(QCoro::waitFor(engine->regex().applyToText("[Bob] waves", "to_db")), "Bob waves");
    // Two matches in one message are looked up separately, one found and one falling back to its
    // key.
    const Json out =
        QCoro::waitFor(engine->regex().applyToMessages(Json::array({message("user", "[Alice] and [Bob]")}), "to_api"));
    EXPECT_EQ(jsonText(out[0], "content"), "a tall knight and Bob");
}

// The forms a notebook value may take, and the category cache: concurrent requests share one read
// and later notebook writes are not seen while the page stays open.
TEST_F(TurnRegexRulesTest, NotebookCategoriesAreReadOnceAndShared) {
    openChat(
        {{"api", {{"id", "api1"}, {"regexEnabled", "true"}, {"regexSettings", Json::array({rule("r", "x", "y")})}}}});
    DbService db;
    // Scalars under "info" become text (3 gives "3", false gives "false"), and a bare JSON string
    // loses its quotes. A value with no usable "info", such as a list, an object lacking it or one
    // where it is null, keeps its raw text. A blank key, a blank value or a blank "info" leaves
    // the entry out of the map.
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{{"info", R"({"info": "tall"})"},
                                                                                     {"number", R"({"info": 3})"},
                                                                                     {"flag", R"({"info": false})"},
                                                                                     {"string", R"("quoted")"},
                                                                                     {"plain", "not json"},
                                                                                     {"noinfo", R"({"desc": "x"})"},
                                                                                     {"nullinfo", R"({"info": null})"},
                                                                                     {"list", "[1, 2]"},
                                                                                     {"blankinfo", R"({"info": "  "})"},
                                                                                     {" ", "blank key"},
                                                                                     {"blank", "   "}})
        QCoro::waitFor(env->stores().notebook().setKvData("chat1", "people", key, value));
    QCoro::waitFor(engine->regex().loadRegexConfig());

    // The database's queue is held while both requests start, so the first read cannot end
    // (and leave nothing pending) before the second request looks for it.
    std::binary_semaphore gate(0);
    auto holding = db.transaction([&gate](DbHandle&) { gate.acquire(); });
    // The padded name must be trimmed before it is used as the cache key; otherwise the two
    // requests would count as two pending reads.
    auto first = engine->regex().getRegexNotebookCategory(" people ");
    auto second = engine->regex().getRegexNotebookCategory("people");
    // A non-fatal check on purpose of order: a fatal one would leave the test before the gate is
    // released, while the transaction still refers to it.
    EXPECT_EQ(state().regexNotebookLoading.size(), 1);
    // Has to come before the wait on the transaction, which cannot end until the gate opens.
    gate.release();
    QCoro::waitFor(std::move(holding));
    const QMap<QString, QString> a = QCoro::waitFor(std::move(first));
    const QMap<QString, QString> b = QCoro::waitFor(std::move(second));
    EXPECT_EQ(a, b);
    const QMap<QString, QString> expected = {{"info", "tall"},
                                             {"number", "3"},
                                             {"flag", "false"},
                                             {"string", "quoted"},
                                             {"plain", "not json"},
                                             {"noinfo", R"({"desc": "x"})"},
                                             {"nullinfo", R"({"info": null})"},
                                             {"list", "[1, 2]"}};
    EXPECT_EQ(a, expected);
    EXPECT_TRUE(state().regexNotebookLoading.isEmpty());

    // The store now holds "changed", yet the next request still answers "tall" from the cached
    // category.
    QCoro::waitFor(env->stores().notebook().setKvData("chat1", "people", "info", "changed"));
    EXPECT_EQ(QCoro::waitFor(engine->regex().getRegexNotebookCategory("people")).value("info"), "tall");
}

// With the rules off both steps hand back their input unchanged.
TEST_F(TurnRegexRulesTest, RulesOffLeaveEverythingAsItIs) {
    // The rule would match the "x" in both inputs, so unchanged output can come only from the
    // switch.
    openChat(
        {{"api", {{"id", "api1"}, {"regexEnabled", "false"}, {"regexSettings", Json::array({rule("r", "x", "y")})}}}});
    QCoro::waitFor(engine->regex().loadRegexConfig());
    const Json messages = Json::array({message("user", "x")});
    EXPECT_EQ(QCoro::waitFor(engine->regex().applyToMessages(messages, "to_api", true)), messages);
    EXPECT_EQ(QCoro::waitFor(engine->regex().applyToText("x", "to_db")), "x");
}
