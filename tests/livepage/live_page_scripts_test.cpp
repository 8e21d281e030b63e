/*
 * Checks the script elements that are put into a page's HTML, and some small helpers for numbers,
 * colours and error lines. dataScript, environmentScript and bridgeScript make one element each;
 * injectDataToHtml joins them in that order and picks the place.
 */
#include "livepage/live_page_scripts.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace vorel;

TEST(LivePageScripts, BundleGoesWhereThePageExpectsIt) {
    const Json data{{"a", 1}};
    const QString bundle = LivePageScripts::dataScript(data) + LivePageScripts::environmentScript(Json::object()) +
                           LivePageScripts::bridgeScript();
    struct Case {
        const char* name;
        QString html;
        QString expected;
    };
    // The search is case-sensitive and has three steps: before the first head end tag, else after
    // a body tag without attributes, else at the very start. Capitals in the head end tag
    // therefore make the search fall through to the body.
    const Case cases[] = {
        {"before the first lower-case head end", "<html><head><title>x</title></head><head></head>",
         "<html><head><title>x</title>" + bundle + "</head><head></head>"},
        {"after a plain body when the head end is in capitals", "<HEAD></HEAD><body><p/>",
         "<HEAD></HEAD><body>" + bundle + "<p/>"},
        {"in front of everything when the body has attributes", "<!DOCTYPE html><body class=\"x\">",
         bundle + "<!DOCTYPE html><body class=\"x\">"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LivePageScripts::injectDataToHtml(c.html, data, Json::object()), c.expected) << c.name;
}

TEST(LivePageScripts, NoValueCanEndItsScriptElement) {
    const QString script = LivePageScripts::dataScript(Json{{"t", "</script><script>alert(1)</script>"}});
    EXPECT_EQ(script.count(QStringLiteral("</script>")), 1);
    EXPECT_TRUE(script.contains(QStringLiteral("\\u003c/script>")));
    EXPECT_EQ(LivePageScripts::environmentScript(Json::object()),
              "<script>window.vorel = window.vorel || {}; window.vorel.env = {};</script>");
    EXPECT_EQ(LivePageScripts::environmentScript(Json{{"k", "<b>"}}),
              "<script>window.vorel = window.vorel || {}; window.vorel.env = {\"k\":\"\\u003cb>\"};</script>");
}

TEST(LivePageScripts, NumbersAreReadFromTexts) {
    const Json in{{"int", "42"},     {"real", "3.5"},      {"empty", ""},
                  {"hex", " 0x1F "}, {"neg", "-7"},        {"exp", "1e3"},
                  {"word", "42px"},  {"color", "#D4AF37"}, {"role", Json{{"name", "12"}}},
                  {"already", 5}};
    // A text becomes a number when all of it, apart from outer blanks, reads as one: " 0x1F "
    // gives 1 * 16 + 15 = 31, while "42px" stays text. Nested objects are not entered.
    const Json out = LivePageScripts::parseNumericValues(in);
    EXPECT_EQ(out["int"], Json(42));
    EXPECT_EQ(out["real"], Json(3.5));
    EXPECT_EQ(out["empty"], Json(""));
    EXPECT_EQ(out["hex"], Json(31));
    EXPECT_EQ(out["neg"], Json(-7));
    EXPECT_EQ(out["exp"], Json(1000.0));
    EXPECT_EQ(out["word"], Json("42px"));
    EXPECT_EQ(out["color"], Json("#D4AF37"));
    EXPECT_EQ(out["role"], (Json{{"name", "12"}})) << "records stay as they are";
    EXPECT_EQ(out["already"], Json(5));
}

TEST(LivePageScripts, ThemeColourAndErrorLines) {
    // The alpha byte is dropped: 0x80 here, and the leading 0xFF of the value below.
    EXPECT_EQ(LivePageScripts::colorHex(QColor(0x0A, 0xB0, 0x0C, 0x80)), "#0AB00C");
    EXPECT_EQ(LivePageScripts::colorHex(QColor::fromRgba(0xFFD4AF37)), "#D4AF37");
    struct Case {
        LivePageJsError error;
        const char* expected;
    };
    // Absent parts of the place are left out: no source drops the @, no column leaves the line
    // number alone, and with none of them the message ends the text.
    const Case cases[] = {
        {{"error", "boom", "about:blank", 3, 9}, "[error] boom @ about:blank (3:9)"},
        {{"console", "x", "", 4, std::nullopt}, "[console] x (4)"},
        {{"promise", "no", "", std::nullopt, std::nullopt}, "[promise] no"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.expected);
}
