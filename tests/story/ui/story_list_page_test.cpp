// The Story tab's list: order, search, the two swipes and the tab's entry points.
#include "story/ui/story_list_page.h"
#include "core/ui/avatar_widget.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/stacked_avatars.h"
#include "shell/area_wiring.h"
#include "story/story_importer.h"
#include "story/ui/story_info_page.h"
#include "story/ui/story_page.h"
#include "story/ui/story_screens_fixture.h"
#include "support/loopback_http_server.h"
#include "support/qr_pictures.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// The map holds no id of its own: the tests hand the id to `putStory` beside it. Roles default to
// an empty array, so a caller names them just when the cast matters.
Json story(const char* name, const char* detail, Json roles = Json::array()) {
    return {{"meta", {{"name", name}, {"detail", detail}}}, {"roles", std::move(roles)}, {"talks", Json::array()}};
}

// Reads the page's filtered records in their order, so one comparison checks both which stories
// pass the search and how they are sorted. It says nothing about the widgets; `cardOf` covers
// those.
QStringList shownIds(const StoryListPage& page) {
    QStringList ids;
    for (const Json& record : page.getFilteredStories()) ids << jsonText(record, "id");
    return ids;
}

// Finds a card by its `storyId` property. A card that exists but is hidden, itself or through a
// covered page, counts as absent, so null means "not on screen" rather than "not created".
QWidget* cardOf(StoryListPage& page, const QString& id) {
    for (QWidget* card : page.findChildren<QWidget*>(QStringLiteral("storyCard")))
        if (card->property("storyId").toString() == id && card->isVisible()) return card;
    return nullptr;
}

// Gives an empty string when the card or its label is missing, which lets a test poll it inside
// `waitUntil` while cards come and go.
QString cardTitle(StoryListPage& page, const QString& id) {
    QWidget* card = cardOf(page, id);
    auto* label = card ? card->findChild<QLabel*>(QStringLiteral("storyCardTitle")) : nullptr;
    return label ? label->text() : QString();
}

class StoryListPageTest : public StoryScreensTest {
protected:
    // Stories a test wants in the first load must be put before this call. A load that times out
    // is reported by the EXPECT, but the page is still returned and the test goes on.
    StoryListPage* openList() {
        auto* page = new StoryListPage(wiring());
        nav->push(page, QStringLiteral("/stories"));
        EXPECT_TRUE(waitUntil([page] { return page->isLoaded(); }));
        return page;
    }
};

// Higher ids come first, so ...002 stands before ...001, and the id with the `_0042` suffix stands
// at the end.
TEST_F(StoryListPageTest, SortsByNumericIdWithCopiesLastAndFiltersByTitleOnly) {
    putStory(QStringLiteral("1700000000001"), story("The dragon", "older"));
    putStory(QStringLiteral("1700000000000_0042"), story("A copy", "imported twice"));
    putStory(QStringLiteral("1700000000002"), story("Night train", "a dragon sleeps in the description"));
    StoryListPage* page = openList();
    EXPECT_EQ(shownIds(*page), (QStringList{"1700000000002", "1700000000001", "1700000000000_0042"}));
    shot(QStringLiteral("story_list"));

    // The typed text has outer spaces and mixed case, yet it has to match "The dragon". Story
    // ...002 has the word in its detail alone and must therefore stay out.
    page->setSearching(true);
    page->findChild<QLineEdit*>(QStringLiteral("storySearchField"))->setText(QStringLiteral("  DrAgon "));
    EXPECT_EQ(shownIds(*page), QStringList{"1700000000001"});
    // The record being filtered out is not enough: its card must be off the screen as well.
    EXPECT_FALSE(cardOf(*page, QStringLiteral("1700000000002")));

    // Sets the query directly, without the field, to reach the text for a search that has no hits.
    // An empty library has a different text.
    page->setQuery(QStringLiteral("nothing like it"));
    auto* empty = page->findChild<QLabel*>(QStringLiteral("storyListEmpty"));
    EXPECT_EQ(empty->text(), QStringLiteral("No matching story"));
    // Closing the search clears the query.
    page->setSearching(false);
    EXPECT_EQ(shownIds(*page).size(), 3);
}

// A cast member without a picture is drawn as the reader draws it (the application's picture)
// instead of leaving the card's picture area empty.
TEST_F(StoryListPageTest, ACastWithoutPicturesShowsTheReadersStandIn) {
    // Covers both forms of a missing picture: role "a" has an empty `base64`, role "b" has no such
    // key.
    putStory(QStringLiteral("1700000000003"),
             story("Plain cast", "no pictures",
                   Json::array({{{"id", "a"}, {"name", "A"}, {"base64", ""}}, {{"id", "b"}, {"name", "B"}}})));
    StoryListPage* page = openList();
    QWidget* card = cardOf(*page, QStringLiteral("1700000000003"));
    ASSERT_TRUE(card);
    auto* avatars = card->findChild<StackedAvatars*>(QStringLiteral("storyCardAvatars"));
    ASSERT_TRUE(avatars);
    EXPECT_EQ(avatars->avatarCount(), 2);
    // The size is asserted before the loop, because a loop over no widgets would pass without
    // comparing anything.
    const QList<AvatarWidget*> drawn = avatars->findChildren<AvatarWidget*>();
    ASSERT_EQ(drawn.size(), 2);
    // Compares one pixel, the centre of the drawn avatar, with the same point of the application
    // icon scaled to the avatar's size. How the avatar's edge is shaped does not affect the
    // result.
    for (AvatarWidget* a : drawn)
        EXPECT_EQ(a->grab().toImage().pixelColor(a->width() / 2, a->height() / 2),
                  AvatarWidget::appIcon().scaled(a->size()).pixelColor(a->width() / 2, a->height() / 2));
}

TEST_F(StoryListPageTest, AnEmptyLibraryInvitesToAddInBothLanguages) {
    // Each round sets the language before it opens a new page and pops that page at the end, so
    // the second round does not look at a page built in the first language.
    for (const char* language : {"en", "zh"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        StoryListPage* page = openList();
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("storyListEmpty"))->text(),
                  pickText("点击右上角 + 号添加故事", "Click + at the top right to add a story"));
        nav->pop();
    }
}

TEST_F(StoryListPageTest, DeletingNeedsTheTrimmedWordAndTheCardGoesOnlyAfterTheFile) {
    putStory(QStringLiteral("1"), story("Doomed", ""));
    putStory(QStringLiteral("2"), story("Kept", ""));
    StoryListPage* page = openList();
    // A positive distance drags to the right, which asks for deletion; the settings swipe further
    // down uses a negative one.
    swipe(cardOf(*page, QStringLiteral("1")), 150);
    auto* dialog = waitForVisible<ConfirmWordDialog>();
    ASSERT_TRUE(dialog);
    shot(QStringLiteral("story_list_delete"));
    // The capital letter makes this the wrong word. The refusal has to leave three things as they
    // were: the dialog open, the card in place and the story undeleted.
    QTest::keyClicks(dialog->field(), QStringLiteral("Delete"));
    click(dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")));
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Incorrect confirmation word"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(cardOf(*page, QStringLiteral("1")));

    // `keyClicks` adds to what the field holds, so the rejected word has to go first. The second
    // try ends in a space, which must be trimmed before the comparison.
    dialog->field()->clear();
    QTest::keyClicks(dialog->field(), QStringLiteral("delete "));
    click(dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")));
    // The toast is the signal that the deletion is through; after it the stored files and the list
    // must agree that story 2 alone is left.
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Story deleted"); }));
    EXPECT_EQ(storedIds(), QStringList{"2"});
    EXPECT_EQ(shownIds(*page), QStringList{"2"});
}

TEST_F(StoryListPageTest, StoriesWrittenElsewhereShowInTheOpenList) {
    putStory(QStringLiteral("1700000000001"), story("Old title", ""));
    putStory(QStringLiteral("1700000000002"), story("Going", ""));
    StoryListPage* page = openList();
    ASSERT_EQ(shownIds(*page), (QStringList{"1700000000002", "1700000000001"}));

    // An import, a restore or another page writes the stories: a new one, a changed one and a
    // removed one reach the open list without a reload.
    putStory(QStringLiteral("1700000000003"), story("Arrived", ""));
    // The same id gets new content, so the list keeps its length and order for this change and
    // just the card's title tells that it arrived.
    QCoro::waitFor(
        stories().writeStoryContent(QStringLiteral("1700000000001"), dumpCompact(story("New title", "")).toUtf8()));
    QCoro::waitFor(stories().deleteStoryConfig(Json{{"id", "1700000000002"}}));
    // Waits for the arrival and the removal together: ...003 is now first and ...002 is gone. The
    // ids shown at the end of the wait are printed if it fails.
    ASSERT_TRUE(waitUntil(
        [&] {
            return shownIds(*page) == QStringList{"1700000000003", "1700000000001"};
        },
        20000))
        << shownIds(*page).join(",").toStdString();
    // The ids cannot reveal a changed title, so the title gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return cardTitle(*page, QStringLiteral("1700000000001")) == "New title"; }, 20000));
    EXPECT_EQ(cardTitle(*page, QStringLiteral("1700000000003")), "Arrived");
}

TEST_F(StoryListPageTest, AFailedDeleteKeepsTheCard) {
    putStory(QStringLiteral("1"), story("Stays", ""));
    StoryListPage* page = openList();
    // Something that is no file took the story's place meanwhile: it cannot be deleted as one.
    QFile::remove(storyPath(QStringLiteral("1")));
    // Puts a folder with a subfolder at the story's path. Removing it as a file fails, which gives
    // a real storage error without a fake store.
    QDir().mkpath(storyPath(QStringLiteral("1")) + QStringLiteral("/inside"));
    // Calls the page's deletion directly, past the swipe and the word dialog, to get its result.
    // False must come with a toast and an untouched list.
    EXPECT_FALSE(QCoro::waitFor(page->deleteStory(QStringLiteral("1"))));
    // Just the fixed beginning is compared, as the rest of the message depends on the cause.
    EXPECT_TRUE(toast().startsWith(QStringLiteral("Deleting the story failed: ")));
    EXPECT_EQ(shownIds(*page), QStringList{"1"});

    // An id that was not stored takes another path: it also fails, but with a complete message of
    // its own.
    EXPECT_FALSE(QCoro::waitFor(page->deleteStory(QStringLiteral("missing"))));
    EXPECT_EQ(toast(), QStringLiteral("Deleting the story failed: it is no longer there"));
}

TEST_F(StoryListPageTest, TheSettingsSwipeNeverRemovesACardAndASaveShowsTheNewTitleAtOnce) {
    putStory(QStringLiteral("1"), story("Old title", "desc"));
    StoryListPage* page = openList();
    swipe(cardOf(*page, QStringLiteral("1")), -150);
    auto* info = waitForVisible<StoryInfoPage>();
    ASSERT_TRUE(info);
    // The info page now covers the list, so the card may not count as visible. In that case the
    // record still being in the page's stories shows that nothing was removed.
    EXPECT_TRUE(cardOf(*page, QStringLiteral("1")) || page->stories().size() == 1);
    // Opened from the list there is no restart.
    EXPECT_FALSE(info->findChild<QPushButton*>(QStringLiteral("storyInfoRestart")));
    // Typing waits for the load, since a load finishing later could replace what was typed.
    ASSERT_TRUE(waitUntil([info] { return info->isLoaded(); }));
    auto* name = info->findChild<QLineEdit*>(QStringLiteral("storyInfoName"));
    name->clear();
    QTest::keyClicks(name, QStringLiteral("New title"));
    click(info->findChild<QPushButton*>(QStringLiteral("storyInfoSave")));
    // Saving must bring the list back on top by itself; the new title is then checked on the card
    // and in the stored file.
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() == page; }));
    ASSERT_TRUE(waitUntil([&] { return cardTitle(*page, QStringLiteral("1")) == QStringLiteral("New title"); }));
    EXPECT_EQ(jsonText(storedStory(QStringLiteral("1"))["meta"], "name"), QStringLiteral("New title"));
}

TEST_F(StoryListPageTest, TheTabHandsLinksOnOnlyOnceItExists) {
    // The same `tabs` value is used before and after the Story tab is created, so the two calls of
    // `importStories` differ in nothing but the existence of the tab.
    const HomeTabs tabs = homeTabs(env->context());
    // Nothing is there to take them: nothing happens, nothing is asked for.
    tabs.importStories({QStringLiteral("http://127.0.0.1:9/story.json")});
    // Lets pending work run first; otherwise a toast still on its way would be missed and the
    // check would pass too early.
    settle();
    EXPECT_TRUE(toasts.texts.isEmpty());

    LoopbackHttpServer server;
    // Answers each request alike, whatever its path. The story's id comes from the answer's
    // `meta`, which is why "linked" is expected below and not something from the link.
    server.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::json(R"({"meta":{"id":"linked","name":"From a link"}})");
    });
    auto* tab = qobject_cast<StoryPage*>(tabs.createPage(HomeTabs::Story));
    ASSERT_NE(tab, nullptr);
    nav->push(tab, QStringLiteral("/story_tab"));
    ASSERT_TRUE(waitUntil([tab] { return tab->listPage()->isLoaded(); }));
    tabs.importStories({server.url("/s.json")});
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("All stories imported"); }));
    EXPECT_EQ(storedIds(), QStringList{"linked"});
    EXPECT_EQ(shownIds(*tab->listPage()), QStringList{"linked"});
    // F5 reads the files again.
    QFile::remove(storyPath(QStringLiteral("linked")));
    // The file was removed behind the page's back, so the key press has to make the list read the
    // folder again and come up empty.
    QTest::keyClick(tab->listPage(), Qt::Key_F5);
    EXPECT_TRUE(waitUntil([&] { return tab->listPage()->stories().empty(); }));
}

TEST_F(StoryListPageTest, TheAddPageOffersItsThreeWaysAndClosesBeforeEach) {
    StoryListPage* page = openList();
    click(page->findChild<QToolButton*>(QStringLiteral("storyAddButton")));
    auto* create = waitForVisible<QPushButton>(QStringLiteral("storyAddCreate"));
    ASSERT_TRUE(create);
    EXPECT_TRUE(waitForVisible<QPushButton>(QStringLiteral("storyAddImport")));
    EXPECT_TRUE(waitForVisible<QPushButton>(QStringLiteral("storyAddScan")));
    shot(QStringLiteral("story_add_page"));
    click(create);
    EXPECT_TRUE(waitUntil([&] { return nav->routeNames().endsWith(QStringLiteral("/story_creation")); }));
    // The creation page must have replaced the add page, not been stacked on it: going back from
    // there leads to the list.
    EXPECT_FALSE(nav->routeNames().contains(QStringLiteral("/story_add")));
}

// The add page's "Scan QR Code" reads a story link from a picture of its code and imports the
// story it names.
TEST_F(StoryListPageTest, ScanningAPictureOfALinkImportsTheStory) {
    LoopbackHttpServer server;
    server.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::json(R"({"meta":{"id":"scanned","name":"From a code"}})");
    });
    StoryListPage* page = openList();
    click(page->findChild<QToolButton*>(QStringLiteral("storyAddButton")));
    auto* scan = waitForVisible<QPushButton>(QStringLiteral("storyAddScan"));
    ASSERT_TRUE(scan);
    click(scan);
    // Hands the dialog flow a picture of the code in place of a camera; a false result means the
    // picture could not be given and the rest would be pointless.
    ASSERT_TRUE(pasteQrCode(nav, server.url("/story.json")));
    // Storing and showing are awaited one after the other, since the list learns of the story
    // after it is written. At the end the list is on top again, so the add and scan pages have
    // closed.
    ASSERT_TRUE(waitUntil([&] { return storedIds() == QStringList{"scanned"}; }));
    EXPECT_TRUE(waitUntil([&] { return shownIds(*page) == QStringList{"scanned"}; }));
    EXPECT_EQ(nav->currentPage(), page);
}

}  // namespace
