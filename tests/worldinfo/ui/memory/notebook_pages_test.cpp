// The notebook page and its entry editor, used as a person uses them, over the world's real
// kvdata table.
#include "worldinfo/ui/notebook_management_page.h"

#include "core/ui/group_selector.h"
#include "core/ui/swipe_row.h"
#include "core/ui/textarea_with_full_screen.h"
#include "../event_pages_fixture.h"
#include "storage/db/db_service.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "worldinfo/ui/notebook_data_edit_screen.h"

#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QToolButton>

namespace vorel::test {
namespace {

const QString kNotebookChat = QStringLiteral("chat-nb");

class NotebookPagesTest : public EventPagesTest {
protected:
    // The order matters: loading ends, then detached work, then objects waiting for deleteLater
    // are destroyed, and only then does the base class take the world down. The page pointer is
    // null if no page was opened or it is already gone, and then there is no load to wait for.
    void TearDown() override {
        // Reloads and writes the page started without waiting end before the world's database goes.
        EXPECT_TRUE(waitUntil([this] { return !page || !page->isLoading(); }));
        EXPECT_TRUE(waitForDetachedWork());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EventPagesTest::TearDown();
    }
    NotebookStore& notebook() { return env->stores().notebook(); }
    // Writes straight to the store and waits for it. An open page is not told, so tests that add
    // entries after open() call loadData() themselves.
    void put(const char* category, const char* key, const char* value) {
        QCoro::waitFor(notebook().setKvData(kNotebookChat, QString::fromUtf8(category), QString::fromUtf8(key),
                                            QString::fromUtf8(value)));
    }
    // "category/key=value" of every stored entry, in stored order.
    QStringList stored() {
        QStringList out;
        for (const Json& e : QCoro::waitFor(notebook().getAllKvData(kNotebookChat)))
            out << jsonText(e, "category") + QLatin1Char('/') + jsonText(e, "key") + QLatin1Char('=') +
                       jsonText(e, "value");
        return out;
    }
    NotebookManagementPage* open() {
        auto* opened = new NotebookManagementPage(kNotebookChat, notebook(), env->stores().preferences());
        // Kept before the page is pushed and loads, so that TearDown can wait for it even when the
        // test stops early at a failed ASSERT.
        page = opened;
        nav->push(opened);
        EXPECT_TRUE(waitUntil([opened] { return !opened->isLoading(); }));
        EXPECT_TRUE(waitForLayoutShown(opened));
        return opened;
    }
    // Turns null by itself when the page is deleted. Locals and parameters called page hide this
    // member; only open() and TearDown use it.
    QPointer<NotebookManagementPage> page;
    // Takes the page's own list after category and search are applied, so no wait for rebuilt rows
    // is needed.
    static QStringList listedKeys(NotebookManagementPage* page) {
        QStringList keys;
        for (const Json& e : page->filteredData()) keys << jsonText(e, "key");
        return keys;
    }
    // Polls because rows are rebuilt after a load or a filter change. Null means the row did not
    // show in time, so callers assert on it before dragging.
    static SwipeRow* rowOf(NotebookManagementPage* page, const QString& key) {
        SwipeRow* found = nullptr;
        waitUntil([&] { return (found = findRow(page, key)) != nullptr; });
        return found;
    }
    // Matches by key alone, not by category, so a test using it needs a key that is listed only
    // once.
    static SwipeRow* findRow(NotebookManagementPage* page, const QString& key) {
        for (auto* row : page->findChildren<SwipeRow*>(QStringLiteral("notebookRow")))
            if (row->isVisible() && row->property("entryKey").toString() == key) return row;
        return nullptr;
    }
    static void chooseChip(NotebookManagementPage* page, const QString& label) {
        QPushButton* found = nullptr;
        // Chips are looked up anew on each poll, by label, in the visible group selectors only,
        // since a reload may replace them.
        waitUntil([&] {
            for (auto* selector : page->findChildren<GroupSelector*>())
                if (selector->isVisible())
                    for (auto* chip : selector->findChildren<QPushButton*>())
                        if (chip->text() == label && chip->isVisible()) found = chip;
            return found != nullptr;
        });
        ASSERT_TRUE(found) << label.toStdString();
        QTest::mouseClick(found, Qt::LeftButton);
        // Checked with no wait in between: the click itself has to change the category, while the
        // list may need another layout pass.
        EXPECT_EQ(page->selectedCategory(), label);
        EXPECT_TRUE(waitForLayoutShown(page));
    }
    // Opens the auto-load menu of the chosen category and switches it.
    void switchAutoLoad(NotebookManagementPage* page) {
        auto* button = page->findChild<QToolButton*>(QStringLiteral("notebookAutoLoadButton"));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        auto* menu = visibleMenu(QStringLiteral("notebookAutoLoadMenu"));
        ASSERT_TRUE(menu);
        QPointer<QMenu> shown(menu);
        menu->actions().first()->trigger();
        menu->hide();
        // Waits until the old menu is destroyed, so that the next call cannot find it in place of
        // the new one.
        EXPECT_TRUE(waitUntil([&] { return !shown; }));
    }
    NotebookDataEditScreen* editor() { return waitForVisible<NotebookDataEditScreen>(); }
    // Replaces all three fields but does not save. The texts go in untrimmed, so what is stored
    // shows the editor's own trimming.
    static void fill(NotebookDataEditScreen* screen, const QString& key, const QString& category, const QString& value) {
        screen->findChild<QLineEdit*>(QStringLiteral("notebookEditKey"))->setText(key);
        screen->findChild<QLineEdit*>(QStringLiteral("notebookEditCategory"))->setText(category);
        screen->findChild<TextareaWithFullScreen*>(QStringLiteral("notebookEditValue"))->setText(value);
    }
};

TEST_F(NotebookPagesTest, AnEmptyChatShowsTheNoteAndHidesWhatNeedsEntries) {
    auto* page = open();
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("notebookEmpty"))->isVisible());
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("notebookClear"))->isVisible());
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("notebookAdd"))->isVisible());
    EXPECT_TRUE(page->menuValues().isEmpty());
    // Two states are accepted: the selector is hidden, or it is shown without chips.
    for (auto* selector : page->findChildren<GroupSelector*>())
        EXPECT_TRUE(!selector->isVisible() || selector->findChildren<QPushButton*>().isEmpty());

    put("scene", "harbor", "foggy");
    QCoro::waitFor(page->loadData());
    EXPECT_TRUE(page->menuValues().isEmpty()) << "one entry: no batch select";
    put("scene", "market", "busy");
    QCoro::waitFor(page->loadData());
    // Batch select appears from the second entry on; with one it was still missing.
    EXPECT_EQ(page->menuValues(), QStringList{"multiSelect"});
}

TEST_F(NotebookPagesTest, SearchIgnoresCaseAndStaysInsideTheChosenCategory) {
    put("character", "Mira", "captain of the ship");
    // Here the name is in the value and in capitals, while "Mira" has it in the key, so one query
    // covers both fields and both spellings.
    put("item", "compass", "points to MIRA's home");
    put("scene", "dock", "quiet");
    auto* page = open();
    EXPECT_EQ(page->categories(), (QStringList{"All Categories", "character", "item", "scene"}));
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("notebookSearch")), Qt::LeftButton);
    // The field is looked up once and reused, since changing the category does not replace it.
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("notebookSearchField"));
    const struct {
        const char* category;
        const char* query;
        QStringList keys;
    } cases[] = {
        {"All Categories", "MIRA", {"Mira", "compass"}},
        {"All Categories", "QUIET", {"dock"}},
        {"item", "MIRA", {"compass"}},
        {"scene", "MIRA", {}},
    };
    // All cases run on one page, so each sets both category and query. The last two share a query,
    // and QLineEdit signals no change for an equal text, so in the last case the list has to
    // follow the category alone.
    for (const auto& c : cases) {
        chooseChip(page, QString::fromUtf8(c.category));
        field->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(listedKeys(page), c.keys) << c.category << " / " << c.query;
    }
}

TEST_F(NotebookPagesTest, ClearingUnderASearchSaysHowManyAndAClearedCategoryStaysAutoLoaded) {
    put("character", "Mira", "captain");
    put("character", "Ode", "cook");
    put("scene", "dock", "quiet");
    auto* page = open();

    // Auto-load is switched in the order the categories were chosen.
    chooseChip(page, QStringLiteral("scene"));
    switchAutoLoad(page);
    EXPECT_EQ(toast(), "Auto-load enabled");
    chooseChip(page, QStringLiteral("character"));
    switchAutoLoad(page);
    // One preference for each chat, holding a JSON array in the order of switching and not sorted.
    // A missing preference reads as an empty string and fails the comparison.
    const QString prefKey = QStringLiteral("notebook_auto_load_categories_") + kNotebookChat;
    EXPECT_EQ(env->preferences().getString(prefKey).value_or(QString()), R"(["scene","character"])");
    // A category switched on elsewhere meanwhile (the chat's notebook open twice) survives this
    // page's next switch.
    env->stores().preferences().setNotebookAutoLoad(kNotebookChat, QStringLiteral("item"), true);
    // The stored list is now scene, character, item. Switching "character" off has to start from
    // that list; a copy the page had kept from before would lose "item".
    switchAutoLoad(page);
    EXPECT_EQ(env->preferences().getString(prefKey).value_or(QString()), R"(["scene","item"])");
    // Switched on again, "character" goes to the end and does not return to its old place.
    switchAutoLoad(page);
    EXPECT_EQ(env->preferences().getString(prefKey).value_or(QString()), R"(["scene","item","character"])");

    // Under the all label a search hides "Ode": only the listed entries go, and the toast counts.
    chooseChip(page, QStringLiteral("All Categories"));
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("notebookSearch")), Qt::LeftButton);
    // "Mira" matches by its key and "dock" by its value "quiet". "Ode" with "cook" has no such
    // letter in either.
    page->findChild<QLineEdit*>(QStringLiteral("notebookSearchField"))->setText(QStringLiteral("i"));
    ASSERT_EQ(listedKeys(page), (QStringList{"Mira", "dock"}));
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("notebookClear")), Qt::LeftButton);
    ASSERT_TRUE(answerChoice(QStringLiteral("Clear")));
    // Two of three entries go, so one left means that the clear is through.
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored(), QStringList{"character/Ode=cook"});
    EXPECT_TRUE(waitUntil([&] { return toast() == QStringLiteral("2 entries cleared"); })) << toast().toStdString();

    // Clearing the whole category keeps its auto-load switch.
    page->findChild<QLineEdit*>(QStringLiteral("notebookSearchField"))->clear();
    ASSERT_TRUE(waitUntil([&] { return page->categories().contains(QStringLiteral("character")); }));
    chooseChip(page, QStringLiteral("character"));
    // The same button, now with a category chosen and no search, so the toast names the category
    // where it gave a count before.
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("notebookClear")), Qt::LeftButton);
    ASSERT_TRUE(answerChoice(QStringLiteral("Clear")));
    ASSERT_TRUE(waitUntil([&] { return stored().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Category \"character\" data cleared"); }))
        << toast().toStdString();
    // A category without entries has no chip any more, so the page falls back to the all label.
    ASSERT_TRUE(waitUntil([&] { return page->selectedCategory() == QStringLiteral("All Categories"); }));
    // None of the three has an entry left, and "item" never had one, so the switches do not depend
    // on stored entries.
    EXPECT_EQ(env->stores().preferences().getNotebookAutoLoadCategories(kNotebookChat),
              (QStringList{"scene", "item", "character"}));
}

TEST_F(NotebookPagesTest, EditorTrimsChecksTheKeyFirstAndListsTheChatsCategories) {
    put("item", "lamp", "brass");
    put("eventbook", "progress", "{\"step\":2}");
    put("livepage", "page", "x");
    auto* page = open();
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("notebookAdd")), Qt::LeftButton);
    auto* screen = editor();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitUntil([&] { return !screen->availableCategories().isEmpty(); }));
    // Only three categories have entries here; "character" and "scene" are offered without one.
    EXPECT_EQ(screen->availableCategories(), (QStringList{"character", "eventbook", "item", "livepage", "scene"}));
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("notebookEditCategory"))->text(), "character");

    // Key and value are both blank, yet only the key's message may show. The next case has a good
    // key, so that the check of the value is reached.
    fill(screen, QStringLiteral("   "), QStringLiteral("character"), QStringLiteral(" \n "));
    EXPECT_FALSE(screen->save());
    EXPECT_EQ(toast(), "Key cannot be empty");
    fill(screen, QStringLiteral("k"), QStringLiteral("character"), QStringLiteral("   "));
    EXPECT_FALSE(screen->save());
    EXPECT_EQ(toast(), "Value cannot be empty");

    // Spaces and line breaks at the ends are cut from all three fields, while the double spaces
    // inside stay. " Scene " is stored as "Scene": its capital is kept and it is not merged with
    // the offered "scene".
    fill(screen, QStringLiteral("  wind  speed \n"), QStringLiteral(" Scene "), QStringLiteral("\n strong  gusts \n"));
    EXPECT_TRUE(screen->save());
    // Three seeded entries and the new one make 4.
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 4; }));
    EXPECT_TRUE(stored().contains(QStringLiteral("Scene/wind  speed=strong  gusts")));
    // The toast follows the save's own end, which may come a turn after the rows are stored.
    EXPECT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Data saved successfully"); }))
        << toast().toStdString();

    // A JSON value is shown and saved back as its raw text.
    SwipeRow* row = rowOf(page, QStringLiteral("progress"));
    ASSERT_TRUE(row);
    drag(row, QPoint(300, 20), QPoint(150, 20));
    screen = editor();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->findChild<TextareaWithFullScreen*>(QStringLiteral("notebookEditValue"))->text(), "{\"step\":2}");
    // Leaving by the back control writes nothing.
    QPointer<NotebookDataEditScreen> leaving(screen);
    QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("notebookEditBack")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !leaving || !leaving->isVisible(); }));
    // A write started on leaving would have ended by now, so the count below would show it.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(stored().size(), 4);
}

TEST_F(NotebookPagesTest, EditingOntoAnotherEntrysPlaceOverwritesIt) {
    put("character", "Mira", "captain");
    put("character", "Ode", "cook");
    auto* page = open();
    SwipeRow* row = rowOf(page, QStringLiteral("Ode"));
    ASSERT_TRUE(row);
    drag(row, QPoint(300, 20), QPoint(150, 20));
    auto* screen = editor();
    ASSERT_TRUE(screen);
    // "Ode" takes over the category and key of "Mira". Its old place is emptied and the value
    // found at the new one is replaced, so two entries become one.
    fill(screen, QStringLiteral("Mira"), QStringLiteral("character"), QStringLiteral("cook and captain"));
    ASSERT_TRUE(screen->save());
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored(), QStringList{"character/Mira=cook and captain"});
}

TEST_F(NotebookPagesTest, ARecategoriseFailingHalfWayLosesNoEntry) {
    put("old", "k1", "v1");
    put("old", "k2", "v2");
    put("old", "k3", "v3");
    // The database refuses to store "k2" anywhere new.
    QCoro::waitFor(env->stores().database().execute(QStringLiteral(
        "CREATE TRIGGER refuse_k2 BEFORE INSERT ON kvdata WHEN NEW.key = 'k2' BEGIN SELECT RAISE(ABORT, 'injected'); END")));
    auto* page = open();
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("notebookMenu")), Qt::LeftButton);
    auto* menu = visibleMenu(QStringLiteral("notebookMenuPopup"));
    ASSERT_TRUE(menu);
    QPointer<QMenu> shown(menu);
    // The first entry is the batch select, which is offered because there are at least two
    // entries.
    menu->actions().first()->trigger();
    menu->hide();
    // Two things have to be over: the popup is destroyed and the page has switched its mode, which
    // brings up the buttons clicked next.
    ASSERT_TRUE(waitUntil([&] { return !shown && page->isMultiSelectMode(); }));
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("notebookSelectAll")), Qt::LeftButton);
    ASSERT_EQ(page->selectedIds().size(), 3);
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("notebookChangeCategory")), Qt::LeftButton);
    auto* dialog = waitForVisible<QDialog>(QStringLiteral("notebookCategoryDialog"));
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("notebookCategoryField"));
    auto* change = dialog->findChild<QPushButton*>(QStringLiteral("notebookCategoryChange"));
    // A category of nothing but spaces counts as empty and keeps the button disabled. " new " is
    // accepted and stored as "new".
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(change->isEnabled());
    field->setText(QStringLiteral(" new "));
    ASSERT_TRUE(change->isEnabled());
    QTest::mouseClick(change, Qt::LeftButton);
    // This shows only that "k1" has arrived at its new place; the run may still be busy with it or
    // with "k2".
    ASSERT_TRUE(waitUntil([&] { return stored().contains(QStringLiteral("new/k1=v1")); }));
    // The run has ended (its failure reported) before what it left is read.
    ASSERT_TRUE(waitForDetachedWork());
    // Entries move one after another. "k1" is through, "k2" is refused at its new place and so
    // keeps the old one, and "k3" is not reached.
    EXPECT_EQ(stored(), (QStringList{"new/k1=v1", "old/k2=v2", "old/k3=v3"}))
        << "k2 stays where it was; the run ends there";
    EXPECT_TRUE(page->isMultiSelectMode()) << "a failed batch keeps the mode";
}

}  // namespace
}  // namespace vorel::test
