/*
 * Checks the round trip of a role between its stored JSON and the editor's form, and the rules for
 * the list of roles. fromConfig() turns a stored or imported role, or nothing at all, into a Form;
 * the test then sets what a user would, and build() writes the Form out as JSON. Values are stored
 * as text, numbers and flags included, so the text rules for numbers, greetings and recall counts
 * are tested on their own. Sorting, searching, inserting and name conflicts work on a JSON array
 * of such roles.
 */
#include "roles/role_config.h"
#include "support/json_keys.h"
#include "support/roles_fixture.h"

namespace vorel::test {
namespace {

class RoleConfigTest : public RolesTest {};

// The order matters as well as the content: the tests compare this list with the built role's keys
// one by one. The background and talking video are not in it, because a role without them has no
// such keys.
const QStringList kNamedKeys{"id",
                             "name",
                             "avatar",
                             "desp",
                             "first_message",
                             "language_params",
                             "personality",
                             "scenario",
                             "mes_example",
                             "system_prompt",
                             "post_history_instructions",
                             "alternate_greetings",
                             "creator_notes",
                             "enabled_knowledge_books",
                             "similarity_threshold",
                             "max_recall_count",
                             "speech_content_filter",
                             "regex_enabled",
                             "regex_settings_json",
                             "is_pinned"};

TEST_F(RoleConfigTest, NewRoleHoldsExactlyTheTwentyKeysWithDefaults) {
    // No config means a new role, so the form starts from the defaults.
    RoleConfig::Form form = RoleConfig::fromConfig(std::nullopt);
    EXPECT_EQ(form.greetings, QStringList{QString()});  // one empty field, dropped on save
    form.name = QStringLiteral("Alice");
    form.avatarFile = env->documentsPath() + QStringLiteral("/avatar_1.jpg");
    const Json role = RoleConfig::build(form);
    EXPECT_EQ(keysOf(role), kNamedKeys);
    // 36 is the length of a UUID written with hyphens and without braces: 32 digits and 4 hyphens.
    EXPECT_EQ(jsonText(role, "id").size(), 36);
    EXPECT_EQ(jsonText(role, "avatar"), QStringLiteral("rel://avatar_1.jpg"));
    EXPECT_EQ(jsonText(role, "alternate_greetings"), QString());
    EXPECT_EQ(jsonText(role, "similarity_threshold"), QStringLiteral("0.5"));
    EXPECT_EQ(jsonText(role, "max_recall_count"), QStringLiteral("5"));
    EXPECT_EQ(jsonText(role, "speech_content_filter"), QStringLiteral("outside_brackets"));
    EXPECT_EQ(jsonText(role, "regex_enabled"), QStringLiteral("false"));
    EXPECT_EQ(jsonText(role, "regex_settings_json"), QStringLiteral("[]"));
    EXPECT_EQ(jsonText(role, "is_pinned"), QStringLiteral("false"));
    // The same editor delivers one role: later builds keep the id.
    EXPECT_EQ(RoleConfig::build(form)["id"], role["id"]);
}

TEST_F(RoleConfigTest, EditedRoleKeepsItsIdPinAndExtraTextsAndDropsWhatItCannotWriteBack) {
    // Mixes values that survive an edit (id, pin, extra texts) with ones that cannot be read back:
    // a bare avatar path, a web address as background, a broken rule list, a threshold that is no
    // number and an empty extra text.
    Json stored = Json::parse(R"({"id":"r1","name":"Bob","avatar":"/plain/path.jpg","is_pinned":"true",
        "background":"https://example.com/bg.jpg","mood":"calm","empty":"","regex_settings_json":"{not a list",
        "regex_enabled":"true","enabled_knowledge_books":"a.txt,,b.txt","similarity_threshold":"x",
        "talking_video":"https://example.com/t.mp4"})");
    RoleConfig::Form form = RoleConfig::fromConfig(stored);
    EXPECT_FALSE(form.avatarFile);      // a bare path is not loaded: a new avatar is needed
    EXPECT_FALSE(form.backgroundFile);  // nor is an address
    EXPECT_TRUE(form.regexRules.empty());
    // The list is separated by commas, and the empty piece between the two commas is dropped
    // rather than read as a book without a name.
    EXPECT_EQ(form.enabledKnowledgeBooks, (QStringList{"a.txt", "b.txt"}));
    // "x" is no number, so the threshold falls back to the default of 0.5.
    EXPECT_EQ(form.threshold, 0.5);
    form.avatarFile = env->documentsPath() + QStringLiteral("/avatar_2.jpg");
    const Json role = RoleConfig::build(form);
    // Extra texts follow the named keys. "background" is gone because its address was not loaded
    // into the form, and "empty" because it holds no text.
    QStringList expected = kNamedKeys;
    expected << "mood"
             << "talking_video";
    EXPECT_EQ(keysOf(role), expected);
    EXPECT_EQ(jsonText(role, "id"), QStringLiteral("r1"));
    EXPECT_EQ(jsonText(role, "is_pinned"), QStringLiteral("true"));
    // The unreadable rule list became an empty one in the form, so saving replaces the broken text
    // with a valid empty list.
    EXPECT_EQ(jsonText(role, "regex_settings_json"), QStringLiteral("[]"));
    EXPECT_EQ(jsonText(role, "talking_video"), QStringLiteral("https://example.com/t.mp4"));

    // An importer's picture is consumed, never written; without an id the role gets a new one.
    const Json imported = Json::parse(R"({"name":"Card","imported_image":"/tmp/card.png","avatar":"rel://x.jpg"})");
    RoleConfig::Form fromCard = RoleConfig::fromConfig(imported);
    EXPECT_EQ(fromCard.importedImage, QStringLiteral("/tmp/card.png"));
    // The config's own avatar is not taken up here; the picture to use arrives through
    // importedImage alone.
    EXPECT_FALSE(fromCard.avatarFile);
    const Json card = RoleConfig::build(fromCard);
    EXPECT_FALSE(card.contains("imported_image"));
    EXPECT_EQ(jsonText(card, "id").size(), 36);
}

TEST_F(RoleConfigTest, NumbersGreetingsAndRecallCountFollowTheirTextRules) {
    // A whole value keeps one decimal, as in "1.0". Others get the shortest digits that read back
    // as the same double: 0.1 + 0.2 is not the double nearest to 0.3, so it needs 17 digits.
    const std::vector<std::pair<double, const char*>> numbers{
        {0.5, "0.5"}, {0.75, "0.75"}, {1.0, "1.0"}, {0.0, "0.0"}, {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& [value, text] : numbers) EXPECT_EQ(RoleConfig::numberText(value), QString::fromLatin1(text));

    // Greetings are stored as written, spaces at their ends included; only blank ones go. What is
    // joined reads back as the same greetings: one that spans several lines stays one.
    struct Greetings {
        const char* name;
        QStringList written;
        QString stored;
        QStringList readBack;
    };
    // Greetings are joined with "|||". A lone greeting with line breaks gets a trailing "|||",
    // because text without bars is split at its line breaks: "Dear guest,\nwelcome\nin." would
    // come back as three greetings. The blank piece after the bars is dropped on reading.
    const std::vector<Greetings> rows{
        {"ends kept, blank dropped", {"  Hi  ", "", "Bye "}, "  Hi  |||Bye ", {"  Hi  ", "Bye "}},
        {"one greeting of three lines",
         {"Dear guest,\nwelcome\nin."},
         "Dear guest,\nwelcome\nin.|||",
         {"Dear guest,\nwelcome\nin."}},
        {"one line, no separator", {"Hello there. "}, "Hello there. ", {"Hello there. "}},
        {"two with line breaks", {"A\nB", "C"}, "A\nB|||C", {"A\nB", "C"}},
        {"none", {"   "}, "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RoleConfig::joinGreetings(row.written), row.stored);
        EXPECT_EQ(RoleConfig::splitGreetings(row.stored), row.readBack);
    }
    struct Split {
        const char* name;
        QString stored;
        QStringList greetings;
    };
    // Line breaks separate greetings only when the text has no bars. With bars present, "A|||B\nC"
    // is two greetings and the break belongs to the second.
    const std::vector<Split> splits{
        {"line breaks without bars", QStringLiteral("Hi\nBye"), {"Hi", "Bye"}},
        {"bars win over line breaks", QStringLiteral("A|||B\nC"), {"A", "B\nC"}},
        {"blank piece dropped", QStringLiteral("A|||   |||B"), {"A", "B"}},
        {"empty", QString(), {}},
    };
    for (const auto& s : splits) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(RoleConfig::splitGreetings(s.stored), s.greetings);
    }

    const QString lessThanOne = QStringLiteral("Please enter max recall count value cannot be less than one");
    // Fractions and words get the same message as numbers below one; only an empty field has its
    // own.
    for (const char* bad : {"0", "-2", "2.5", "abc"})
        EXPECT_EQ(RoleConfig::recallCountError(QString::fromLatin1(bad)), lessThanOne) << bad;
    EXPECT_EQ(RoleConfig::recallCountError(QString()),
              QStringLiteral("Please enter max recall count value cannot be empty"));
    // An empty result means no error, and 1 is the smallest count accepted.
    EXPECT_TRUE(RoleConfig::recallCountError(QStringLiteral("1")).isEmpty());
}

TEST_F(RoleConfigTest, ListSortsPinnedFirstThenByCodeUnitsAndSearchIgnoresCase) {
    // Role 4 has no name and sorts as an empty one, ahead of the other unpinned roles. Bob comes
    // before it only because he is pinned.
    Json roles =
        Json::parse(R"([{"id":"1","name":"anna"},{"id":"2","name":"Zed"},{"id":"3","name":"bob","is_pinned":"true"},
        {"id":"4"},{"id":"5","name":"Anne"}])");
    // Sorts the array in place. Comparing code units puts capitals before small letters, so "Zed"
    // precedes "anna".
    RoleConfig::sortRoles(roles);
    QStringList ids;
    for (const auto& r : roles) ids << jsonText(r, "id");
    EXPECT_EQ(ids, (QStringList{"3", "4", "5", "2", "1"}));  // "" < "Anne" < "Zed" < "anna"

    auto names = [](const Json& list) {
        QStringList out;
        for (const auto& r : list) out << jsonText(r, "name");
        return out;
    };
    // Matches keep the order of the list they came from, so sorting has to happen before
    // filtering.
    EXPECT_EQ(names(RoleConfig::filterRoles(roles, QStringLiteral("ANN"))), (QStringList{"Anne", "anna"}));
    // A query of spaces still drops the role without a name, leaving four. The empty query below
    // returns the list whole, with all five.
    EXPECT_EQ(names(RoleConfig::filterRoles(roles, QStringLiteral("   "))),
              (QStringList{"bob", "Anne", "Zed", "anna"}));
    EXPECT_EQ(RoleConfig::filterRoles(roles, QString()).size(), 5u);
    EXPECT_TRUE(RoleConfig::filterRoles(roles, QStringLiteral("nobody")).empty());
}

TEST_F(RoleConfigTest, ARoleIsMatchedByIdFirstAndAConfirmedOverwriteLeavesOneRoleOfThatName) {
    Json roles = Json::parse(R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
    // Role a renamed to B with the user's consent: b goes, a keeps its place.
    EXPECT_EQ(RoleConfig::upsertRole(roles, Json::parse(R"({"id":"a","name":"B"})")), 0);
    EXPECT_EQ(roles, Json::parse(R"([{"id":"a","name":"B"}])"));
    // A new role taking an existing name replaces that role where it stands.
    roles = Json::parse(R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
    // Id n is unknown, so the name decides: B stands at position 1 and is replaced there, old id
    // included.
    EXPECT_EQ(RoleConfig::upsertRole(roles, Json::parse(R"({"id":"n","name":"B"})")), 1);
    EXPECT_EQ(jsonText(roles[1], "id"), QStringLiteral("n"));
    EXPECT_EQ(roles.size(), 2u);
    // A new name goes on top.
    EXPECT_EQ(RoleConfig::upsertRole(roles, Json::parse(R"({"id":"c","name":"C"})")), 0);
    EXPECT_EQ(jsonText(roles[0], "id"), QStringLiteral("c"));

    // A role never conflicts with itself: C belongs to id "c", so asking on behalf of "c" finds
    // nothing, while "other" does. With no id given there is nothing to exclude, and any role of
    // that name counts.
    EXPECT_TRUE(RoleConfig::hasNameConflict(roles, QStringLiteral("C"), QStringLiteral("other")));
    EXPECT_FALSE(RoleConfig::hasNameConflict(roles, QStringLiteral("C"), QStringLiteral("c")));
    EXPECT_TRUE(RoleConfig::hasNameConflict(roles, QStringLiteral("C"), std::nullopt));
}

}  // namespace
}  // namespace vorel::test
