/*
 * Follows a downloaded card on its way into the role list. classify sorts the bytes into a JSON
 * card, a PNG card or a plain file and hands on the parsed card. prefilledRole turns that card
 * into the role editor's fields, and placeRole puts a finished role into the list. The tests work
 * on values in memory, so no web page or server takes part.
 */
#include "browser/web/browser_card_import.h"

#include "browser/web/browser_test_support.h"
#include "roles/character_card.h"
#include "support/core_fixture.h"

#include <gtest/gtest.h>

namespace vorel::test {
namespace {

using Kind = BrowserCardImport::Kind;

class BrowserCardImportTest : public CoreTest {};

TEST_F(BrowserCardImportTest, ClassifiesDownloadsByTypeNameAndContent) {
    const Json v2 = Json::parse(R"({"spec":"chara_card_v2","data":{"name":"Ann","description":"d"}})");
    const Json v3 = Json::parse(R"({"spec":"chara_card_v3","data":{"name":"Bo","creator_notes":"by me"}})");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString file;
        QString type;
        Kind kind;
    };
    // A flat card needs both name and description, though either may be empty; a name alone leaves
    // a plain file. An empty type leaves the choice to the file name, and "download" has no
    // extension, so that row rests on the type. Where the two disagree, as with c.png sent as
    // application/json, the JSON reading is taken.
    const Case cases[] = {
        {"flat card with empty values", R"({"name":"","description":""})", "c.json", "", Kind::JsonCard},
        {"only a name", R"({"name":"x"})", "c.json", "", Kind::File},
        {"versioned by spec", QByteArray::fromStdString(v2.dump()), "c.json", "", Kind::JsonCard},
        {"extension in capitals", R"({"name":"x","description":"y"})", "CARD.JSON", "", Kind::JsonCard},
        {"by type alone", R"({"name":"x","description":"y"})", "download", "application/json; charset=utf-8",
         Kind::JsonCard},
        {"not UTF-8", "{\"name\":\"\xff\",\"description\":\"y\"}", "c.json", "", Kind::File},
        {"a list", R"([{"name":"x","description":"y"}])", "c.json", "", Kind::File},
        {"json by name only counts as JSON", R"({"name":"x","description":"y"})", "c.png", "application/json",
         Kind::JsonCard},
        {"chara chunk", cardPng(v2, "chara"), "c.png", "", Kind::PngCard},
        {"ccv3 chunk", cardPng(v3, "ccv3"), "x", "image/png", Kind::PngCard},
        {"picture without a card", pngPicture(), "c.png", "", Kind::File},
        {"not a picture", "not a png", "c.png", "", Kind::File},
        {"other type", R"({"name":"x","description":"y"})", "c.txt", "text/plain", Kind::File},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since one check serves the whole table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserCardImport::classify(c.bytes, c.file, c.type).kind, c.kind);
    }
}

TEST_F(BrowserCardImportTest, PngCardsMapOntoTheEditorWithTheVersionThreeNote) {
    const Json v3 = Json::parse(R"({"spec":"chara_card_v3","data":{"name":"Bo","description":"tall",
        "first_mes":"hi","alternate_greetings":["a","b"],"creator_notes":"by me"}})");
    const auto found = BrowserCardImport::classify(cardPng(v3, "ccv3"), QStringLiteral("c.png"), {});
    ASSERT_EQ(found.kind, Kind::PngCard);
    const Json role = BrowserCardImport::prefilledRole(found.card, QStringLiteral("/tmp/1.png"));
    EXPECT_EQ(role["name"], "Bo");
    EXPECT_EQ(role["desp"], "tall");
    EXPECT_EQ(role["first_message"], "hi");
    // The list is flattened into one string with "|||" between the greetings, so ["a","b"] becomes
    // "a|||b".
    EXPECT_EQ(role["alternate_greetings"], "a|||b");
    EXPECT_EQ(role["imported_image"], "/tmp/1.png");
    const QString notes = toQ(role["creator_notes"].get<std::string>());
    // The author's own note comes first, then a blank line and the notice. The version two card
    // below gets no notice: its "n" stays as it is.
    EXPECT_TRUE(notes.startsWith(QStringLiteral("by me\n\nNote: This is a Character Card V3 role card")));

    const Json v2 = Json::parse(R"({"spec":"chara_card_v2","data":{"name":"Ann","creator_notes":"n"}})");
    const auto plain = BrowserCardImport::classify(cardPng(v2, "chara"), QStringLiteral("c.png"), {});
    EXPECT_EQ(BrowserCardImport::prefilledRole(plain.card, std::nullopt)["creator_notes"], "n");
    EXPECT_FALSE(BrowserCardImport::prefilledRole(plain.card, std::nullopt).contains("imported_image"));

    // A field that is not text fails the import rather than storing something else.
    const Json bad = Json::parse(R"({"name":"x","description":5})");
    EXPECT_THROW((void)BrowserCardImport::prefilledRole(bad, std::nullopt), CharacterCard::FieldError);
}

TEST_F(BrowserCardImportTest, SavedRoleReplacesTheSameNameInPlaceElseGoesFirst) {
    Json roles = Json::parse(R"([{"id":"1","name":"A"},{"id":"2","name":"B"},{"id":"3","name":"B"}])");
    // Roles match by name, not by id. Of the two named B only the first is replaced, at index 1,
    // and it takes the new id 9.
    BrowserCardImport::placeRole(roles, Json::parse(R"({"id":"9","name":"B","desp":"new"})"));
    EXPECT_EQ(roles.dump(), R"([{"id":"1","name":"A"},{"id":"9","name":"B","desp":"new"},{"id":"3","name":"B"}])");
    // No role is named C, so this one goes in at index 0 and the list grows from three to four.
    BrowserCardImport::placeRole(roles, Json::parse(R"({"id":"7","name":"C"})"));
    EXPECT_EQ(roles[0]["id"], "7");
    EXPECT_EQ(roles.size(), 4u);
}

}  // namespace
}  // namespace vorel::test
