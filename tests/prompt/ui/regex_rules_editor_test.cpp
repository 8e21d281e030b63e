/*
 * Covers the rule editor's logic without a window: checking a dialog draft, switching groups on
 * and off, and exchanging rules as JSON. buildRule and planImport return a variant that holds
 * either a result or a message for the user, so the tests look at which one it is before they read
 * it. An import runs in two steps: planImport sorts the rules into fresh ones and duplicates, then
 * merge applies that plan to the current list. An absent group stands for all groups.
 */
#include "prompt/regex_rules_editor.h"
#include "support/test_env.h"

using namespace vorel;

namespace {

// Fields not set here keep their defaults, among them enabled, which the group test relies on
// being true.
RegexScript rule(const char* id, const char* find, std::optional<QString> group = std::nullopt,
                 const char* replace = "") {
    RegexScript r;
    r.id = id;
    r.scriptName = QString("rule ") + id;
    r.findRegex = find;
    r.replaceString = replace;
    r.group = std::move(group);
    return r;
}

QStringList ids(const QList<RegexScript>& rules) {
    QStringList out;
    for (const auto& r : rules) out << r.id;
    return out;
}

}  // namespace

// Rows with two faults show which check comes first, since only one message is returned: blank
// name or pattern, then the notebook category, then the pattern's syntax, then the depths.
TEST(RegexRulesEditor, RuleDialogChecksInOrder) {
    struct Row {
        const char* name;
        RegexRuleDraft draft;
        QString message;
    };
    // Starts from a valid draft and lets the row spoil it, so a row's message can come only from
    // the fields it changes.
    auto draft = [](auto change) {
        RegexRuleDraft d;
        d.scriptName = "n";
        d.findRegex = "\\d+";
        change(d);
        return d;
    };
    const Row rows[] = {
        {"blank name before a bad pattern", draft([](auto& d) {
             d.scriptName = "  ";
             d.findRegex = "(";
         }),
         "Rule name and find pattern cannot be empty"},
        {"notebook category before the pattern", draft([](auto& d) {
             d.useReplaceStringAsNotebookKey = true;
             d.notebookCategory = " ";
             d.findRegex = "(";
         }),
         "Data Category"},
        {"pattern before depths", draft([](auto& d) {
             d.findRegex = "(";
             d.minDepth = "-1";
         }),
         "Regex format error: "},
        {"negative minimum", draft([](auto& d) { d.minDepth = "-1"; }), "Minimum depth must be a non-negative integer"},
        {"bad maximum", draft([](auto& d) { d.maxDepth = "1.5"; }), "Maximum depth must be a non-negative integer"},
        {"minimum above maximum", draft([](auto& d) {
             d.minDepth = "3";
             d.maxDepth = "1";
         }),
         "Minimum depth cannot be greater than maximum depth"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = RegexRulesEditor::buildRule(row.draft);
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        // Compares the beginning only, because a regex error goes on with details of the pattern.
        EXPECT_TRUE(std::get<QString>(result).startsWith(row.message)) << toStd(std::get<QString>(result));
    }
    // A draft that passes is normalised: the name is trimmed and a blank group or depth becomes
    // absent, but the replacement text keeps its leading blanks because they are part of the
    // output.
    const auto ok = RegexRulesEditor::buildRule(draft([](auto& d) {
        d.id = "keep";
        d.scriptName = " n ";
        d.replaceString = "  [$1]";
        d.group = "  ";
        d.minDepth = " ";
    }));
    // std::get throws on the wrong alternative, so the test stops here if a message came back.
    ASSERT_TRUE(std::holds_alternative<RegexScript>(ok));
    const RegexScript& r = std::get<RegexScript>(ok);
    EXPECT_EQ(r.id, "keep");
    EXPECT_EQ(r.scriptName, "n");
    EXPECT_EQ(r.replaceString, "  [$1]");
    EXPECT_EQ(r.notebookCategory, "character");
    EXPECT_FALSE(r.group.has_value());
    EXPECT_FALSE(r.minDepth.has_value());
}

TEST(RegexRulesEditor, DisableAllTouchesOnlyTheShownGroup) {
    const QList<RegexScript> rules{rule("a", "x", "news"), rule("b", "y"), rule("c", "z", "news")};
    const auto off = RegexRulesEditor::setGroupEnabled(rules, QString("news"), false);
    EXPECT_FALSE(off[0].enabled);
    EXPECT_TRUE(off[1].enabled);
    EXPECT_FALSE(off[2].enabled);
    // Works on the untouched rules again, not on off: setGroupEnabled returns a changed copy.
    // Without a group it reaches the ungrouped rule "b" as well.
    const auto allOff = RegexRulesEditor::setGroupEnabled(rules, std::nullopt, false);
    for (const auto& r : allOff) EXPECT_FALSE(r.enabled);
}

// The second rule carries a group, a placement, a replacement and a depth, so that the round trip
// would reveal a field lost on the way.
TEST(RegexRulesEditor, ExportImportRoundTripAndDuplicatesMoveToTheEnd) {
    RegexScript db = rule("b", "y", "news", "Y");
    db.placement = RegexPlacement::beforeToDatabase;
    db.minDepth = 2;
    const QList<RegexScript> rules{rule("a", "x"), db};
    const Json doc =
        RegexRulesEditor::exportDocument(rules, std::nullopt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)));
    EXPECT_TRUE(doc["group"].is_null());
    EXPECT_EQ(doc["exportTime"], "2026-01-02T03:04:05.006");
    const Json& second = doc["rules"][1];
    QStringList keys;
    // Walks the object to check the order of the keys as well as their presence; maxDepth is
    // listed although the rule does not set it.
    for (auto it = second.begin(); it != second.end(); ++it) keys << toQ(it.key());
    EXPECT_EQ(keys, QStringList({"id", "scriptName", "findRegex", "replaceString", "useReplaceStringAsNotebookKey",
                                 "notebookCategory", "placement", "enabled", "group", "minDepth", "maxDepth"}));
    EXPECT_EQ(second["placement"], "beforeToDatabase");
    EXPECT_EQ(RegexRulesEditor::exportFileName(std::nullopt, 7), "regex_rules_all_groups_7.json");
    // The slash in the group name becomes an underscore, so the name stays a single path
    // component.
    EXPECT_EQ(RegexRulesEditor::exportFileName(QString("a/b"), 7), "regex_rules_a_b_7.json");

    const QString text = dumpIndented(doc);
    auto plan = RegexRulesEditor::planImport(text, {});
    ASSERT_TRUE(std::holds_alternative<RegexRulesEditor::ImportPlan>(plan));
    // With an empty current list each rule is fresh, and the merged list must equal the exported
    // one, field by field and in order.
    EXPECT_EQ(RegexRulesEditor::merge({}, std::get<RegexRulesEditor::ImportPlan>(plan), false), rules);

    // Into the list that has them, plus a rule after them: overwritten rules go to the end.
    const QList<RegexScript> current{rule("a", "x"), db, rule("c", "q")};
    plan = RegexRulesEditor::planImport(text, current);
    // Refers into plan, so plan must not be assigned again while p is in use.
    const auto& p = std::get<RegexRulesEditor::ImportPlan>(plan);
    EXPECT_TRUE(p.fresh.isEmpty());
    EXPECT_EQ(p.duplicates.size(), 2);
    // Overwriting takes a and b out of [a, b, c] and appends the imported ones, giving c, a, b.
    // Without overwriting, the next check, the duplicates are dropped and the list stays as it
    // was.
    EXPECT_EQ(ids(RegexRulesEditor::merge(current, p, true)), QStringList({"c", "a", "b"}));
    EXPECT_EQ(ids(RegexRulesEditor::merge(current, p, false)), QStringList({"a", "b", "c"}));
}

// An element that is no object, or whose "enabled" is text instead of a boolean, is skipped; the
// import fails only if nothing usable remains.
TEST(RegexRulesEditor, ImportReadsWhatItCanAndNamesWhatItCannot) {
    struct Row {
        const char* name;
        const char* text;
        QString error;
        int fresh;
    };
    const Row rows[] = {
        {"not JSON", "nope", "Import failed: ", 0},
        {"no rules array", R"({"rules":{}})", "Import failed: the JSON is not valid", 0},
        {"nothing usable", R"({"rules":[1,{"enabled":"false"}]})", "No valid regex rules to import", 0},
        {"bad elements skipped, good kept",
         R"({"rules":[{"enabled":"false"},{"findRegex":"a","placement":"BEFORE_TO_DATABASE"}]})", "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto plan = RegexRulesEditor::planImport(row.text, {});
        // An empty error marks a row whose import must succeed.
        if (!row.error.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<QString>(plan));
            EXPECT_TRUE(std::get<QString>(plan).startsWith(row.error));
            continue;
        }
        const auto& p = std::get<RegexRulesEditor::ImportPlan>(plan);
        ASSERT_EQ(p.fresh.size(), row.fresh);
        // The import knows only the spelling that the export writes, such as "beforeToDatabase",
        // and takes beforeToApi for anything else. The missing id and enabled flag are filled in
        // too, as the next two checks show.
        EXPECT_EQ(p.fresh[0].placement, RegexPlacement::beforeToApi) << "the stored text is not a name";
        EXPECT_FALSE(p.fresh[0].id.isEmpty());
        EXPECT_TRUE(p.fresh[0].enabled);
    }
}
