// The preview selection view: what it shows of an archive, and that it changes nothing but the
// caller's category switches and item choices.
#include "support/core_fixture.h"

#include "core/ui/app_theme.h"
#include "core/ui/toggle_switch.h"
#include "settings/ui/backup_preview_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {

// A preview with every category filled, as the preview of a full archive reads.
Json fullPreview() {
    // The chat sets overlap only in part: c3 is in dbChatIds but has no row in chats, and c4 is a
    // row that comes from a file and is listed in fileChatIds. 5347737 bytes divided by 1024 twice
    // is just under 5.1, which the view shows as 5.10 MB. The tests below expect exact keys,
    // counts and texts taken from this data, so renaming or adding an entry here means changing
    // them too.
    return Json::parse(R"({
      "timestamp":"2024-06-10T14:05:09.000","size":5347737,"hasDatabase":true,"dbChatCount":3,
      "dbChatIds":["c1","c2","c3"],
      "apiConfigs":[{"id":"a1","name":"Main","chatModel":"gpt-4o"},{"id":"a2","name":"Backup"}],
      "roleConfigs":[{"id":"r1","name":"Alice","description":"A cheerful librarian who knows every book in the old town by heart and lends them to anyone who asks nicely.","avatar":"rel://image_cache/a.png"},
                     {"id":"r2","name":"Bob"}],
      "maskConfigs":[{"id":"m1","name":"Me","avatar":"rel://masks/me.png"}],
      "chats":[{"id":"c1","title":"Evening talk","roleName":"Alice","messageCount":42,"fromDatabase":true},
               {"id":"c2","title":"Planning the trip","roleName":"Bob","messageCount":7,"fromDatabase":true},
               {"id":"c4","title":"An old chat file","roleName":"Unknown role","messageCount":3,"fromFile":true}],
      "stories":[{"id":"1718000000000_1234","title":"The Lighthouse","author":"Ann","description":"A keeper and a storm."}],
      "knowledgeBooks":[{"id":"lore","fileName":"lore.txt","type":"txt","size":"12.50 KB"},
                        {"id":"lore","fileName":"lore.txt.vector.json","type":"json","size":"40.02 KB"}],
      "mediaFiles":[],
      "memories":[{"chatId":"c1","fileName":"c1.json","count":12,"path":"memories/c1.json"}],
      "injectedPrompts":[{"id":"p1","name":"Tone"}],
      "eventBooks":[{"id":"eb1","name":"Quest","description":"The first quest","author":"","eventCount":5}],
      "kvdata":[{"id":1,"name":"mood","key":"mood","value":"calm","created_at":"t","updated_at":"t"}],
      "homeSettings":[{"id":"0","name":"Unnamed API","url":"https://cards.example/oc"}],
      "fileChatIds":["c4"],
      "momentsConfigs":[{"id":"moments_config","name":"Moments Config","maxChatRecords":20,"enableImageGeneration":false,"unsplashAccessKey":"","selectedApiId":"a1"},
                        {"id":"moments_data","name":"Moments Config","totalMoments":9,"roleStats":[{"roleId":"r1","roleName":"Alice","momentCount":9}]}]
    })");
}

// The view writes clicks straight into the two Json objects handed to it, so the fixture holds
// both and the tests read the outcome there instead of asking the view.
class BackupPreviewViewTest : public test::CoreTest {
protected:
    // Resets both selections to everything on, built from the same preview, because clicks made in
    // an earlier view would otherwise still be in them. A second call replaces the view, so widget
    // pointers taken from the former one are dead afterwards.
    BackupPreviewView* show(const Json& preview) {
        options = BackupSelection::allCategories();
        detailed = BackupSelection::allItems(preview);
        view = std::make_unique<BackupPreviewView>(preview, QStringLiteral("vorel_backup_1718028309000.zip"), options,
                                                   detailed);
        view->resize(420, 1600);
        view->show();
        return view.get();
    }
    // Gives null when no widget of that type has the name; the archive text test relies on this to
    // prove that a section is missing.
    template <typename T>
    T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }
    // The category must have an item section, since the section's pointer is used unchecked. The
    // tests count on row order: boxes[1] is the second entry of the preview's list.
    QList<QCheckBox*> itemBoxes(const QString& category) const {
        QList<QCheckBox*> out;
        // A box stands for an item only when it carries selectionKey; a check box without that
        // property must not be counted as a row.
        for (QCheckBox* box : find<QWidget>("items_" + category)->findChildren<QCheckBox*>())
            if (box->property("selectionKey").isValid()) out << box;
        return out;
    }
    // findChildren also returns hidden labels, so text in a section that is still closed counts as
    // well. The newline keeps a search from matching the end of one label run together with the
    // start of the next.
    QString allText() const {
        QStringList texts;
        for (QLabel* label : view->findChildren<QLabel*>()) texts << label->text();
        return texts.join('\n');
    }

    // One boolean per category, such as "chats": true.
    Json options;
    // One object per category, mapping "id:name" to a boolean, such as "c2:Planning the trip":
    // true under "chats".
    Json detailed;
    // Declared after the selections, so it is destroyed before the objects it writes to.
    std::unique_ptr<BackupPreviewView> view;
};

// The switch writes to options alone. Because the item choices stay as they were, turning the
// category on again brings back the user's ticks rather than a fresh selection.
TEST_F(BackupPreviewViewTest, ASwitchTurnedOffKeepsItsItemsAndTheirChoices) {
    show(fullPreview());
    // This has to be a copy: the comparison after the click needs the choices as they stood before
    // it.
    const Json before = detailed;
    auto* toggle = find<ToggleSwitch>("restoreSwitch_chats");
    ASSERT_TRUE(toggle && toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(options["chats"], false);
    EXPECT_EQ(detailed, before);
    EXPECT_TRUE(find<QWidget>("items_chats")->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(options["chats"], true);
}

// Follows one category through mixed, all on and all off, checking after each step that the boxes
// and the caller's object agree.
TEST_F(BackupPreviewViewTest, SelectAllFollowsAndDrivesTheItems) {
    show(fullPreview());
    // Opens the section first, so the boxes clicked below are on show as they would be for a user.
    QTest::mouseClick(find<QToolButton>("expand_chats"), Qt::LeftButton);
    auto* all = find<QCheckBox>("selectAll_chats");
    const auto boxes = itemBoxes("chats");
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(all->isChecked());
    // The second row is c2. One item off is enough to clear the select-all box, while the other
    // two keep their ticks.
    QTest::mouseClick(boxes[1], Qt::LeftButton);
    EXPECT_FALSE(all->isChecked());
    EXPECT_EQ(detailed["chats"]["c2:Planning the trip"], false);
    // From the mixed state the click turns everything on, including c2; only the next click, made
    // from the full state, turns everything off.
    QTest::mouseClick(all, Qt::LeftButton);
    for (QCheckBox* box : boxes) EXPECT_TRUE(box->isChecked());
    // Comparing the whole dump also catches a key that was added or lost, which a look at single
    // values would miss.
    EXPECT_EQ(detailed["chats"].dump(),
              R"({"c1:Evening talk":true,"c2:Planning the trip":true,"c4:An old chat file":true})");
    QTest::mouseClick(all, Qt::LeftButton);
    for (QCheckBox* box : boxes) EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(detailed["chats"].dump(),
              R"({"c1:Evening talk":false,"c2:Planning the trip":false,"c4:An old chat file":false})");
    // Only the caller's selection of this category changed.
    EXPECT_EQ(detailed["apiConfigs"].dump(), R"({"a1:Main":true,"a2:Backup":true})");
}

// Choices are stored under "id:name", so two rows that agree in both cannot be chosen apart. They
// must then show the same state, or the page would promise something the selection cannot hold.
TEST_F(BackupPreviewViewTest, ItemsWithEqualKeysShareOneChoice) {
    Json preview = fullPreview();
    preview["apiConfigs"] =
        Json::parse(R"([{"id":"a1","name":"Main"},{"id":"a1","name":"Main"},{"id":"a2","name":"X"}])");
    show(preview);
    const auto boxes = itemBoxes("apiConfigs");
    // Each entry still gets its own row: three boxes, although the selection below has only two
    // keys.
    ASSERT_EQ(boxes.size(), 3);
    QTest::mouseClick(find<QToolButton>("expand_apiConfigs"), Qt::LeftButton);
    QTest::mouseClick(boxes[0], Qt::LeftButton);
    EXPECT_FALSE(boxes[1]->isChecked());
    EXPECT_TRUE(boxes[2]->isChecked());
    EXPECT_EQ(detailed["apiConfigs"].dump(), R"({"a1:Main":false,"a2:X":true})");
}

TEST_F(BackupPreviewViewTest, WhatItTellsOfTheArchive) {
    // Both lists hold pieces searched for in the joined label texts. The markup belongs to the
    // label text, so the colour of Yes and No is checked along with the word.
    struct Case {
        const char* name;
        Json preview;
        QStringList shown;
        QStringList absent;
    };
    // The second case has one empty apiKey and one filled visionApiKey: a single key of either
    // kind must remove the note about missing keys. The third has hasDatabase false with
    // dbChatCount 5 and must report 0 database records, so the flag outranks the count.
    const Case cases[] = {
        {"a full archive",
         fullPreview(),
         {"File Name:<b>vorel_backup_1718028309000.zip</b>", "Created:<b>2024-06-10 14:05</b>",
          "File Size:<b>5.10 MB</b>", "Contains the database:<b style=\"color:#66BB6A\">Yes</b>",
          "This backup contains 1 long term memory files", "Database has 3 chats, file system has 1 chats",
          "Chat record count: 3 (database record: 3)", "Catalogue addresses: （1 ）", "Notepad data: （1）", "Database only",
          "Files only", "This backup carries no API keys",
          "Settings a backup carries: API configurations, roles and masks",
          "The theme, language, browser bookmarks and history, page size, group chat defaults and cache settings stay "
          "with each device and are not restored."},
         {}},
        {"API configurations that carry a key",
         Json::parse(R"({"timestamp":"2024-06-10T14:05:09.000","size":0,"hasDatabase":false,
                          "apiConfigs":[{"id":"a1","name":"Main","apiKey":""},{"id":"a2","name":"Vision","visionApiKey":"sk-v"}]})"),
         {},
         {"carries no API keys"}},
        {"no database, lists or memories",
         Json::parse(R"({"timestamp":"2024-06-10T14:05:09.000","size":0,"hasDatabase":false,"dbChatCount":5,
                          "kvdata":[],"memories":[],"fileChatIds":[]})"),
         {"Contains the database:<b style=\"color:#EF5350\">No</b>", "Chat record count: 0 (database record: 0)",
          "Catalogue addresses: （0）", "Notepad data: （0）"},
         {"long term memory", "Database has", "This backup contains chat database", "carries no API keys"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.preview);
        const QString text = allText();
        for (const QString& part : c.shown) EXPECT_TRUE(text.contains(part)) << part.toStdString();
        for (const QString& part : c.absent) EXPECT_FALSE(text.contains(part)) << part.toStdString();
    }
    // Looks at the view left over from the last case, the one whose kvdata is an empty list. A
    // case added after it would change what is checked here.
    EXPECT_EQ(find<QWidget>("items_kvdata"), nullptr);  // an empty list has no item section
}

TEST_F(BackupPreviewViewTest, ButtonsReachTheCallerAndRestoreWaitsForTheRunningOne) {
    show(fullPreview());
    // The spies must be connected before the clicks, as they record only signals sent from then
    // on.
    QSignalSpy cancel(view.get(), &BackupPreviewView::cancelRequested);
    QSignalSpy restore(view.get(), &BackupPreviewView::restoreRequested);
    auto* restoreButton = find<QPushButton>("backupPreviewRestore");
    // A running restore blocks a second one but not the way out: Cancel still reaches the caller,
    // and Restore works again once the flag is cleared.
    view->setRestoring(true);
    EXPECT_FALSE(restoreButton->isEnabled());
    QTest::mouseClick(find<QPushButton>("backupPreviewCancel"), Qt::LeftButton);
    EXPECT_EQ(cancel.count(), 1);
    view->setRestoring(false);
    QTest::mouseClick(restoreButton, Qt::LeftButton);
    EXPECT_EQ(restore.count(), 1);
}

// Renders the view with every category filled and opened, in both languages, for a person to
// look at: set VOREL_SCREENSHOT_DIR to a folder (under Xvfb, or offscreen).
TEST_F(BackupPreviewViewTest, Screenshots) {
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to write the screenshots";
    // The theme and the language are set before the view is built, so its widgets are created with
    // both in place.
    AppTheme::apply(QColor(AppTheme::kDefaultSeed));
    for (const char* language : {"en", "zh"}) {
        useLanguage(language);
        show(fullPreview());
        for (QToolButton* expand : view->findChildren<QToolButton*>())
            if (expand->objectName().startsWith("expand_")) expand->setChecked(true);
        // One item and one category are turned off so that the pictures show both states of the
        // boxes and switches.
        QTest::mouseClick(itemBoxes("chats")[1], Qt::LeftButton);
        QTest::mouseClick(find<ToggleSwitch>("restoreSwitch_stories"), Qt::LeftButton);
        // A plain QWidget subclass paints a style sheet background only with this attribute;
        // without it the colour set below may not show.
        view->setAttribute(Qt::WA_StyledBackground, true);
        view->setStyleSheet("#backupPreviewView { background: " + AppTheme::scheme().surface.name() + "; }");
        // Takes the height the opened content asks for, so the first picture holds the view uncut.
        // The second shows it in a scroll area of 400 by 800.
        view->resize(400, view->sizeHint().height());
        ASSERT_TRUE(test::waitForShown(view.get()));
        view->grab().save(folder + "/backup_preview_" + language + ".png");
        QScrollArea area;
        area.setWidgetResizable(true);
        area.resize(400, 800);
        // The scroll area takes ownership of the widget, so the fixture must let go of it or it
        // would be deleted twice. From here view is null until the next show().
        area.setWidget(view.release());
        area.show();
        ASSERT_TRUE(test::waitForShown(&area));
        area.grab().save(folder + "/backup_preview_" + language + "_400x800.png");
    }
}

}  // namespace
