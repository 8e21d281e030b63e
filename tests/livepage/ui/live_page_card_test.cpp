/*
 * Checks how a card turns its data into one line of text, stores that data in a file per chat and
 * slug, and opens the page on a click. The line test calls a static function and needs no window,
 * while the other two run on a fixture. Saving and reading meet in the livepage_temp folder under
 * the documents path: a click writes there, and loadFromTempFile and LivePageOpener::savedData
 * read from it. The opener is passed in as a callback, so the click test records its inputs in a
 * list.
 */
#include "livepage/ui/live_page_card_widget.h"
#include "livepage/ui/live_page_opener.h"
#include "storage/path_utils.h"
#include "support/portable_paths_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

using namespace vorel;

TEST(LivePageCardLine, ShowsShortFirstLinesOfTheValues) {
    struct Case {
        const char* name;
        Json data;
        QString expected;
    };
    // The cut keeps 15 characters and then adds the ellipsis. {"key":"values"} has 16, so it loses
    // its closing brace.
    const Case cases[] = {
        {"values in order, null left out", Json::parse(R"({"a":1,"b":true,"c":null,"d":[1,2]})"), "1 • true • [1,2]"},
        {"15 characters stay", Json{{"t", "123456789012345"}}, "123456789012345"},
        {"16 are cut with an ellipsis", Json{{"t", "1234567890123456"}}, "123456789012345…"},
        {"first line only, trimmed", Json{{"t", "  first \r\nsecond"}}, "first"},
        {"blank first line takes no separator", Json{{"a", "\nhidden"}, {"b", 2.5}}, "2.5"},
        {"objects as compact JSON, cut", Json{{"o", Json{{"key", "values"}}}}, "{\"key\":\"values\"…"},
        {"not an object", Json::array({1}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LivePageCardWidget::buildDataLine(c.data), c.expected) << c.name;
}

// Both tests on this fixture need a documents folder that starts without livepage_temp: one
// compares its full listing, the other expects it to be missing.
class LivePageCardTest : public test::PortablePathsTest {};

TEST_F(LivePageCardTest, KeepsTheDataOfTheLastTapPerChatAndSlug) {
    const QString folder = PathUtils::documentsPath() + QStringLiteral("/livepage_temp");
    LivePageCardWidget::saveToTempFile("c1", "dice", Json{{"n", 1}});
    LivePageCardWidget::saveToTempFile("c1", "dice", Json{{"n", 2}});
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(LivePageCardWidget::loadFromTempFile("c1", "dice"), (Json{{"n", 2}}));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/c1_dice.json")));
    EXPECT_FALSE(LivePageCardWidget::loadFromTempFile("c2", "dice"));

    // Names from a record or a reply never leave the folder.
    for (const auto& [chat, slug] :
         {std::pair{"c1", "../x"}, std::pair{"..", "x"}, std::pair{"a/b", "x"}, std::pair{"", "x"}}) {
        LivePageCardWidget::saveToTempFile(chat, slug, Json{{"n", 3}});
        EXPECT_FALSE(LivePageCardWidget::loadFromTempFile(chat, slug)) << chat << " " << slug;
    }
    // The exact listing also catches a file saved under an altered name, which the failed loads
    // above would not show.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("c1_dice.json")});
    EXPECT_FALSE(QFile::exists(PathUtils::documentsPath() + QStringLiteral("/x.json")));

    // Written by hand: the content is valid JSON but not an object. It must be closed before the
    // load so that the bytes are on disk.
    QFile list(folder + QStringLiteral("/c1_list.json"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("[1,2]");
    list.close();
    EXPECT_FALSE(LivePageCardWidget::loadFromTempFile("c1", "list")) << "a list is no page data";

    // Reopening a page: the chat's saved data, else the sample data, else a preview marker.
    const Json config{{"slug", "dice"}, {"dataDemo", R"({"demo":true})"}};
    // dataDemo is a string that holds JSON. For c1 the saved file wins over it; c9 has no file, so
    // the string is parsed, and "[1]" is passed over because it is a list.
    EXPECT_EQ(LivePageOpener::savedData("c1", config), (Json{{"n", 2}}));
    EXPECT_EQ(LivePageOpener::savedData("c9", config), (Json{{"demo", true}}));
    EXPECT_EQ(LivePageOpener::savedData("c9", Json{{"slug", "dice"}, {"dataDemo", "[1]"}}), (Json{{"preview", true}}));
}

TEST_F(LivePageCardTest, ATapSavesForTheChatAndOpens) {
    LivePageCardInputs inputs = LivePageOpener::cardInputs(
        Json{{"slug", "dice"}, {"name", "Dice"}, {"icon", "🎲"}, {"showIcon", true}, {"htmlCode", "<p/>"}},
        Json{{"roll", 6}});
    QList<LivePageCardInputs> opened;
    // The lambda holds a reference to the list, so the list is declared before the cards and
    // outlives them.
    const auto opener = [&opened](QWidget*, const LivePageCardInputs& in) { opened << in; };

    LivePageCardWidget preview(inputs, opener);
    preview.resize(400, 80);
    preview.show();
    QTest::mouseClick(&preview, Qt::LeftButton, {}, QPoint(100, 40));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].data, (Json{{"roll", 6}}));
    EXPECT_FALSE(QDir(PathUtils::documentsPath() + QStringLiteral("/livepage_temp")).exists())
        << "a card outside a chat writes nothing";

    inputs.chatId = QStringLiteral("chat-1");
    LivePageCardWidget inChat(inputs, opener);
    inChat.resize(400, 80);
    inChat.show();
    QTest::mouseClick(&inChat, Qt::LeftButton, {}, QPoint(100, 40));
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(LivePageCardWidget::loadFromTempFile("chat-1", "dice"), (Json{{"roll", 6}}));
    EXPECT_EQ(inChat.dataLine(), "6");

    // Every part of the card opens the page, the title and slug as well as the data line, as the
    // pointer reaches them through the window.
    const QLabel* title = inChat.findChild<QLabel*>(QStringLiteral("livePageCardTitle"));
    ASSERT_TRUE(title);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inChat));
    // Points are in card coordinates. The data line is taken as 8 pixels below the title: a title
    // at y 20 with height 18 gives 46.
    const struct {
        const char* part;
        QPoint at;  // in the card
    } parts[] = {
        {"title", title->mapTo(&inChat, QPoint(4, title->height() / 2))},
        {"slug at the title's end", title->mapTo(&inChat, QPoint(title->width() - 4, title->height() / 2))},
        {"data line", QPoint(title->mapTo(&inChat, QPoint(4, 0)).x(), title->mapTo(&inChat, QPoint()).y() + title->height() + 8)},
        {"box edge", QPoint(inChat.width() - 8, inChat.height() / 2)},
    };
    for (const auto& p : parts) {
        SCOPED_TRACE(p.part);
        const qsizetype before = opened.size();
        // The click goes to the window, so Qt picks the child under the point; a label that
        // swallowed it would leave the count unchanged.
        QTest::mouseClick(inChat.windowHandle(), Qt::LeftButton, {}, p.at);
        EXPECT_EQ(opened.size(), before + 1);
    }

    // What a reply writes is shown as it is, never read as markup.
    inputs.data = Json{{"t", "<img src=x>"}};
    LivePageCardWidget markup(inputs, opener);
    const QLabel* line = nullptr;
    // The value has 11 characters, so it is not cut and the label can be found by its exact text.
    for (const QLabel* l : markup.findChildren<QLabel*>())
        if (l->text() == "<img src=x>") line = l;
    ASSERT_TRUE(line);
    // A QLabel guesses its format by default and would take this text for markup.
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
}
