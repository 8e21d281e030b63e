/*
 * Covers the two text formats a LivePageForm goes through: the JSON export file and the tagged
 * answer of a model. The export tests turn a form into bytes, read them back with readImport and
 * pin down what changes on the way, which input is refused and with which kind of error, and how
 * files are named and copied. The tagged answer tests feed text to fromTaggedAnswer and compare
 * whole forms, then check the two texts a form produces from its current fields. No page or store
 * is involved.
 */
#include "livepage/live_page_exchange.h"
#include "livepage/live_page_form.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vorel;

namespace {

// The name, slug, icon, HTML, note and data definition carry blanks or line breaks at their ends,
// so a test sees whether they are trimmed. The data definition is also spaced unevenly inside, and
// the demo data is a bare number.
LivePageForm filledForm() {
    LivePageForm form;
    form.name = QStringLiteral("  状态面板 ");
    form.slug = QStringLiteral(" status-panel ");
    form.icon = QStringLiteral(" 📊 ");
    form.showIcon = false;
    form.htmlCode = QStringLiteral("\n<html></html>\n");
    form.dataDefine = QStringLiteral("  { \"hp\" : 1 ,  \"mp\": [1, 2] }  ");
    form.dataDemo = QStringLiteral("42");
    form.note = QStringLiteral(" note ");
    return form;
}

// Returns the kind of error that readImport throws. If the import succeeds, ADD_FAILURE marks the
// test as failed, so the returned kind cannot hide it even where `failed` was expected.
LivePageImportError::Kind importKind(const char* text) {
    try {
        (void)LivePageExchange::readImport(QByteArray(text));
    } catch (const LivePageImportError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "imported: " << text;
    return LivePageImportError::Kind::failed;
}

}  // namespace

TEST(LivePageExportFile, BytesAreCompactOrderedAndRaw) {
    // The key order is part of the format, and characters outside ASCII are written as they are,
    // not as escapes. The data definition goes in as JSON rather than as a quoted text, so it
    // loses its spacing and becomes {"hp":1,"mp":[1,2]}.
    EXPECT_EQ(filledForm().exportBytes(),
              QByteArray(R"({"name":"状态面板","slug":"status-panel","icon":"📊","showIcon":false,)"
                         R"("htmlCode":"<html></html>","dataDefine":{"hp":1,"mp":[1,2]},"dataDemo":42,"note":"note"})"));

    struct Case {
        const char* name;
        QString text;
        Json value;
    };
    // Text that parses as JSON is exported as that value, blank text as null, and anything else as
    // a trimmed string. " {a: 1} " does not parse, since its key has no quotes, and so becomes the
    // string "{a: 1}". A bare word and a quoted one both end up as strings, so the quotes cannot
    // be recovered on import.
    const Case cases[] = {
        {"a number", "42", 42},
        {"a word is a JSON string", "hello", "hello"},
        {"an object between spaces", "  {\"a\": true}  ", Json{{"a", true}}},
        {"an array", "[1, \"x\"]", Json::array({1, "x"})},
        {"a JSON string loses its quotes", "\"quoted\"", "quoted"},
        {"blank", "   ", nullptr},
        {"broken JSON stays text, trimmed", " {a: 1} ", "{a: 1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePageForm form;
        // The same text goes into both data fields, because they must follow the same rule.
        form.dataDefine = c.text;
        form.dataDemo = c.text;
        const Json exported = form.exportObject();
        EXPECT_EQ(exported["dataDefine"], c.value);
        EXPECT_EQ(exported["dataDemo"], c.value);
        EXPECT_EQ(exported["icon"], "") << "never null";
        EXPECT_EQ(exported["note"], "");
    }
}

TEST(LivePageExportFile, ImportsBackAsTheRoundTripTableSays) {
    const LivePageConfig page = LivePageExchange::readImport(filledForm().exportBytes());
    EXPECT_EQ(page.name, "状态面板");
    EXPECT_EQ(page.slug, "status-panel");
    EXPECT_EQ(page.icon, std::optional<QString>("📊"));
    EXPECT_FALSE(page.showIcon);
    EXPECT_EQ(page.htmlCode, "<html></html>");
    EXPECT_EQ(page.dataDefine, std::optional<QString>(R"({"hp":1,"mp":[1,2]})")) << "spacing lost";
    EXPECT_EQ(page.dataDemo, std::optional<QString>("42")) << "a number as its text";
    EXPECT_EQ(page.note, std::optional<QString>("note"));

    // Leaves the icon, note and data definition unset. The export writes the first two as "" and
    // the last as null, so they come back as an empty text and as nullopt.
    LivePageForm bare;
    bare.name = "n";
    bare.slug = "s";
    bare.htmlCode = "h";
    bare.dataDemo = "hello";
    const LivePageConfig back = LivePageExchange::readImport(bare.exportBytes());
    EXPECT_EQ(back.icon, std::optional<QString>("")) << "an absent icon comes back empty";
    EXPECT_EQ(back.note, std::optional<QString>(""));
    EXPECT_EQ(back.dataDemo, std::optional<QString>("hello")) << "a JSON string without its quotes";
    EXPECT_EQ(back.dataDefine, std::nullopt);
    EXPECT_TRUE(back.showIcon);
}

TEST(LivePageExportFile, ImportReadsOnlyTheTableAndRefusesWhatBreaksIt) {
    // The unknown key x is ignored, and null in an optional field counts as absent. dataDefine
    // accepts any JSON value shown here and keeps it as text, so true becomes "true".
    const LivePageConfig minimal = LivePageExchange::readImport(
        R"({"name":"n","slug":"s","htmlCode":"h","icon":null,"showIcon":null,"dataDefine":true,"note":null,"x":1})");
    EXPECT_TRUE(minimal.showIcon) << "null showIcon is true";
    EXPECT_EQ(minimal.icon, std::nullopt);
    EXPECT_EQ(minimal.dataDefine, std::optional<QString>("true"));
    EXPECT_EQ(minimal.dataDemo, std::nullopt);

    using Kind = LivePageImportError::Kind;
    struct Case {
        const char* name;
        const char* file;
        Kind kind;
    };
    // A key that is present with a null value is not missing: the null name gives `failed`, while
    // the absent htmlCode gives `missingKeys`. Likewise 3 is valid JSON of the wrong shape,
    // whereas "{name:" cannot be parsed at all.
    const Case cases[] = {
        {"an array", R"([{"name":"n","slug":"s","htmlCode":"h"}])", Kind::notAnObject},
        {"a number", "3", Kind::notAnObject},
        {"no htmlCode", R"({"name":"n","slug":"s"})", Kind::missingKeys},
        {"not JSON", "{name:", Kind::failed},
        {"a null name", R"({"name":null,"slug":"s","htmlCode":"h"})", Kind::failed},
        {"a numeric icon", R"({"name":"n","slug":"s","htmlCode":"h","icon":5})", Kind::failed},
        {"showIcon as a text", R"({"name":"n","slug":"s","htmlCode":"h","showIcon":"true"})", Kind::failed},
        {"a numeric note", R"({"name":"n","slug":"s","htmlCode":"h","note":1})", Kind::failed},
        {"a slug breaking the rule", R"({"name":"n","slug":"Bad Slug","htmlCode":"h"})", Kind::failed},
        {"a slug reaching outside", R"({"name":"n","slug":"../x","htmlCode":"h"})", Kind::failed},
    };
    for (const Case& c : cases) EXPECT_EQ(importKind(c.file), c.kind) << c.name;
    // Caught here once more for the message, which importKind does not return. The list page shows
    // this text to the person after "Import failed: ".
    try {
        (void)LivePageExchange::readImport(R"({"name":"n","slug":"A","htmlCode":"h"})");
    } catch (const LivePageImportError& e) {
        EXPECT_STREQ(e.what(), "Slug 只能包含小写字母、数字、下划线、连字符");
    }
}

TEST(LivePageExportFile, FileStaysInItsFolderAndCopiesNeverReplace) {
    QTemporaryDir temp, downloads;
    EXPECT_EQ(LivePageExchange::exportFileName(" status-panel "), "vorel_livepage_status-panel.json");
    LivePageForm form = filledForm();
    // The export accepts a slug that the import would refuse, so the file name must not rely on
    // the slug rule. Each "/" becomes "_", which turns "../../escape" into ".._.._escape" and
    // leaves no separator to lead out of the folder.
    form.slug = QStringLiteral("../../escape");
    const QString path = LivePageExchange::writeExportFile(form, temp.path());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(temp.path()).absolutePath());
    EXPECT_EQ(QFileInfo(path).fileName(), "vorel_livepage_.._.._escape.json") << "one plain name";
    // Neither the group nor other users may read the exported file.
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const QString first = LivePageExchange::copyInto(path, downloads.path());
    // The name is taken by now, so the copy gets " (1)" before its extension. Callers have to use
    // the returned path, as it can differ from the source's file name.
    const QString second = LivePageExchange::copyInto(path, downloads.path());
    EXPECT_EQ(QFileInfo(first).fileName(), "vorel_livepage_.._.._escape.json");
    EXPECT_EQ(QFileInfo(second).fileName(), "vorel_livepage_.._.._escape (1).json");
    QFile copy(second);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), form.exportBytes());
}

TEST(LivePageTaggedAnswer, FillsEveryFieldFromItsElement) {
    struct Case {
        const char* name;
        QString answer;
        std::optional<LivePageForm> form;
    };
    // Builds an expected form and leaves the remaining fields at their defaults. Whole forms are
    // compared, so a field filled by mistake fails the case too.
    auto form = [](QString name, QString note, bool show) {
        LivePageForm f;
        f.name = name;
        f.note = note;
        f.showIcon = show;
        return f;
    };
    // Tag names are matched with their exact case, and nullopt means that no known element was
    // found. ShowIcon is false only for the word "false", trimmed and in either case: " False "
    // turns it off, while "no" and an empty element leave it on. Contents are trimmed, so "\n
    // Panel \n" gives "Panel".
    const Case cases[] = {
        {"later element wins", "<VOrelLivePageName>A</VOrelLivePageName> x <VOrelLivePageName>B</VOrelLivePageName>",
         form("B", "", true)},
        {"wrong case is not an element", "<VOrelLivePagename>A</VOrelLivePagename><vorellivepageName>A</vorellivepageName>",
         std::nullopt},
        {"mismatched close is no element", "<VOrelLivePageName>A</VOrelLivePageNote>", std::nullopt},
        {"no element at all", "Sure! Here is your page.", std::nullopt},
        {"ShowIcon False", "<VOrelLivePageShowIcon> False </VOrelLivePageShowIcon>", form("", "", false)},
        {"ShowIcon no", "<VOrelLivePageShowIcon>no</VOrelLivePageShowIcon>", form("", "", true)},
        {"ShowIcon empty", "<VOrelLivePageShowIcon></VOrelLivePageShowIcon>", form("", "", true)},
        {"prose and a fence around the tags",
         "Here you go:\n```xml\n<VOrelLivePageName>\n  Panel \n</VOrelLivePageName>\n<VOrelLivePageNote>n</VOrelLivePageNote>\n```\nEnjoy",
         form("Panel", "n", true)},
        {"unknown elements alone are no answer", "<VOrelLivePageColour>red</VOrelLivePageColour>", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LivePageForm::fromTaggedAnswer(c.answer), c.form) << c.name;

    // The HTML element holds tags and a line break of its own, and its content must come through
    // unchanged.
    const auto full = LivePageForm::fromTaggedAnswer(
        "<VOrelLivePageSlug>s</VOrelLivePageSlug><VOrelLivePageIcon>🎲</VOrelLivePageIcon>"
        "<VOrelLivePageHtmlCode><html>\n<body></body></html></VOrelLivePageHtmlCode>"
        "<VOrelLivePageDataDefine>{}</VOrelLivePageDataDefine><VOrelLivePageDataDemo>{\"a\":1}</VOrelLivePageDataDemo>");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->slug, "s");
    EXPECT_EQ(full->icon, "🎲");
    EXPECT_EQ(full->htmlCode, "<html>\n<body></body></html>");
    EXPECT_EQ(full->dataDefine, "{}");
    EXPECT_EQ(full->dataDemo, "{\"a\":1}");
    EXPECT_EQ(full->note, "") << "a missing Note empties the note";
}

TEST(LivePageTaggedAnswer, CopyTagAndCurrentConfiguration) {
    LivePageForm form;
    // Slug and demo data are trimmed at the ends, but the JSON is not rewritten: {"n": 3} keeps
    // its inner space here, unlike in the export file.
    form.slug = QStringLiteral(" dice ");
    form.dataDemo = QStringLiteral(" {\"n\": 3} ");
    EXPECT_EQ(form.copyTagText(), "<LivePage slug=\"dice\">\n{\"n\": 3}\n</LivePage>");
    form.dataDemo.clear();
    EXPECT_EQ(form.copyTagText(), "<LivePage slug=\"dice\">\n\n</LivePage>") << "an empty line between the tags";

    // currentConfig() passes on what was typed, with the outer blanks kept, whereas the export
    // trims. Text that is not JSON stays a string, blanks included. An empty data definition
    // becomes null, while an empty icon or note stays "".
    LivePageForm typed;
    typed.name = QStringLiteral(" Panel ");
    typed.dataDemo = QStringLiteral(" not json ");
    EXPECT_EQ(dumpCompact(typed.currentConfig()),
              R"({"name":" Panel ","slug":"","icon":"","showIcon":true,"htmlCode":"","dataDefine":null,)"
              R"("dataDemo":" not json ","note":""})");
}
