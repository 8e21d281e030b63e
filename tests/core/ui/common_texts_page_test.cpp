/*
 * Drives the page of stored text snippets through its methods and its real buttons, then compares
 * the saved list with the expected one. Methods that open an editor or a question return a task: a
 * test starts it, answers the window it opened, and waits for the task before it looks at the
 * outcome. The page's methods address items by position, so several tests check what happens to
 * ticks and expanded marks when positions shift. The fixture supplies the store, the navigator and
 * the floating panel state that the questions affect.
 */
#include "core/ui/common_texts_page.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/textarea_with_full_screen.h"
#include "creator_fixture.h"
#include "platform/preference_store.h"
#include "plugins/json_preference_store.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace vorel;

namespace {

// The first visible dialog of type D, once one shows.
template <typename D>
D* waitForDialog() {
    // Stays null if the wait ends without a visible dialog of this type.
    D* found = nullptr;
    // Searches all widgets, not only top-level ones, so a dialog embedded in the window is found
    // too. The loop does not stop at a match: with several visible dialogs of type D, the last one
    // in the list is returned.
    test::waitUntil([&] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

class CommonTextsPageTest : public test::CreatorTest {
protected:
    // Writes the list directly to the store, so call it before open() for the page to start with
    // it. The names are empty, which makes the page show the start of each text instead.
    void store(std::initializer_list<const char*> texts) {
        Json list = Json::array();
        for (const char* t : texts) list.push_back({{"name", ""}, {"text", t}});
        prefs().saveCommonTexts(list);
    }
    // The page goes through the navigator because its editor is pushed on top of it, where
    // fillEditor looks for the current page.
    CommonTextsPage* open() {
        auto* page = new CommonTextsPage(&prefs());
        nav->push(page, "/creator/common_texts");
        return page;
    }
    static QStringList texts(const Json& list) {
        QStringList out;
        for (const auto& item : list) out << jsonText(item, "text");
        return out;
    }
    // Reads the store and not the page, so a change that was made on screen but never saved is
    // noticed.
    QStringList stored() const { return texts(prefs().getCommonTexts()); }
    // Fills the editor page that is on top and saves it.
    void fillEditor(const QString& name, const QString& text) {
        // There is no wait here: the open call must already have put the editor on top. A failed
        // ASSERT leaves only this helper, and the calling test runs on.
        QWidget* editor = nav->currentPage();
        ASSERT_EQ(editor->objectName(), "commonTextEditor");
        editor->findChild<QLineEdit*>("commonTextNameField")->setText(name);
        editor->findChild<TextareaWithFullScreen*>("commonTextTextField")->setText(text);
        QTest::mouseClick(editor->findChild<QPushButton*>("commonTextSave"), Qt::LeftButton);
    }
};

}  // namespace

// The fallback trims the text, takes at most ten characters and adds the dots even when nothing
// was cut: "hello" becomes "hello...", and the sixteen characters of "0123456789ABCDEF" become
// "0123456789...". A missing text counts as an empty one.
TEST(CommonTextsNames, DisplayNameIsTheTrimmedNameElseTheStartOfTheText) {
    const struct {
        Json item;
        const char* shown;
    } cases[] = {
        {{{"name", "   "}, {"text", "hello"}}, "hello..."},
        {{{"name", ""}, {"text", "  0123456789ABCDEF  "}}, "0123456789..."},
        {{{"name", " Title "}, {"text", "whatever"}}, "Title"},
        {{{"name", ""}, {"text", "   "}}, "..."},
        {{{"name", ""}}, "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(CommonTextsPage::displayName(c.item), QString::fromUtf8(c.shown));
    }
}

TEST_F(CommonTextsPageTest, CreatingTrimsAndPutsTheItemOnTopAndBlankTextIsRefused) {
    store({"older"});
    CommonTextsPage* page = open();
    // One task covers both attempts below. The refused save leaves it pending, and the accepted
    // save finishes it.
    auto creating = page->openCreateDialog();
    fillEditor("   ", "   ");
    EXPECT_EQ(toastText(visibleToast()), "Please enter text content");
    EXPECT_EQ(nav->currentPage()->objectName(), "commonTextEditor") << "the editor stays";
    fillEditor("   ", "  a new snippet  ");
    QCoro::waitFor(std::move(creating));
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(page->items().size(), 2u);
    EXPECT_EQ(page->items()[0], Json({{"name", ""}, {"text", "a new snippet"}}));
    EXPECT_EQ(stored(), (QStringList{"a new snippet", "older"}));
    EXPECT_EQ(CommonTextsPage::displayName(page->items()[0]), "a new snip...");
}

TEST_F(CommonTextsPageTest, AnEditKeepsThePlaceAndDropsExtraKeysAndClosingChangesNothing) {
    // The extra keys show how an edit is stored: the edited item is replaced by a new object with
    // only name and text, while its neighbour keeps all its keys.
    Json list = Json::array({{{"name", "a"}, {"text", "first"}, {"extra", "kept until edited"}},
                             {{"name", "b"}, {"text", "second"}, {"extra", "x"}}});
    prefs().saveCommonTexts(list);
    CommonTextsPage* page = open();
    auto editing = page->openEditDialog(1);
    EXPECT_EQ(nav->currentPage()->findChild<QLineEdit*>("commonTextNameField")->text(), "b");
    fillEditor(" B ", " second, edited ");
    QCoro::waitFor(std::move(editing));
    EXPECT_EQ(prefs().getCommonTexts()[1], Json({{"name", "B"}, {"text", "second, edited"}}));
    EXPECT_EQ(jsonText(prefs().getCommonTexts()[0], "extra"), "kept until edited");

    auto closing = page->openEditDialog(0);
    // Leaving the editor without saving must finish the task as well, or the wait below would not
    // end.
    nav->pop();
    QCoro::waitFor(std::move(closing));
    EXPECT_EQ(stored(), (QStringList{"first", "second, edited"}));
}

TEST_F(CommonTextsPageTest, CopyPutsTheTextOnTheClipboardAndMovesTheItemToTheTop) {
    store({"one", "two", "three"});
    CommonTextsPage* page = open();
    // The mark belongs to place 0 and not to "one". After the copy it therefore applies to
    // "three", which has taken that place.
    page->toggleExpanded(0);
    page->copyAndPromote(2);
    EXPECT_EQ(QApplication::clipboard()->text(), "three");
    EXPECT_EQ(toastText(visibleToast()), "Copied to the clipboard");
    EXPECT_EQ(stored(), (QStringList{"three", "one", "two"}));
    EXPECT_TRUE(page->isExpanded(0)) << "the mark stays on its place";
    // Copying the item that is already on top leaves the order as it is.
    page->copyAndPromote(0);
    EXPECT_EQ(stored(), (QStringList{"three", "one", "two"}));
}

TEST_F(CommonTextsPageTest, BatchDeleteRemovesTheTickedItemsAndLeavesTheMode) {
    store({"0", "1", "2", "3", "4"});
    CommonTextsPage* page = open();
    page->toggleMultiSelectMode();
    page->toggleSelect(0);
    page->toggleSelect(2);
    EXPECT_EQ(page->findChild<QLabel*>("commonTextsSelectedCount")->text(), "2");
    // The ticks are places 0 and 2 of the list before the delete. Removing place 0 and then place
    // 2 of the shortened list would leave "1", "2", "4", so the expected list below catches
    // positions that were not adjusted.
    QTest::mouseClick(page->findChild<QPushButton*>("commonTextsDeleteSelected"), Qt::LeftButton);
    EXPECT_EQ(stored(), (QStringList{"1", "3", "4"}));
    EXPECT_FALSE(page->isMultiSelect());
    EXPECT_EQ(page->selectedCount(), 0);
}

TEST_F(CommonTextsPageTest, TicksFollowTheirItemsThroughASwipeDeleteAndACopy) {
    store({"a", "b", "c", "d", "e"});
    CommonTextsPage* page = open();
    page->toggleMultiSelectMode();
    page->toggleSelect(1);  // b
    page->toggleSelect(3);  // d
    // A swipe deletes "a" (confirmed); the ticked items move up by one place.
    auto deleting = page->confirmDelete(0);
    // "choice1" confirms the question and "choice0" cancels it.
    QTest::mouseClick(waitForDialog<ChoiceDialog>()->findChild<QPushButton*>("choice1"), Qt::LeftButton);
    QCoro::waitFor(std::move(deleting));
    EXPECT_EQ(stored(), (QStringList{"b", "c", "d", "e"}));
    // A copy moves "e" to the top.
    page->copyAndPromote(3);
    EXPECT_EQ(stored(), (QStringList{"e", "b", "c", "d"}));
    // The ticks started at 1 and 3, moved to 0 and 2 when "a" went, and are back at 1 and 3 now
    // that "e" stands above them. The delete that follows confirms that they still mean "b" and
    // "d".
    EXPECT_TRUE(page->isSelected(1));
    EXPECT_TRUE(page->isSelected(3));
    page->deleteSelected();
    EXPECT_EQ(stored(), (QStringList{"e", "c"}));
}

TEST_F(CommonTextsPageTest, ASwipeDeleteAsksOverTheHiddenPanelAndCancelKeepsTheItem) {
    store({"keep me"});
    // The fixture starts with the panel closed, so it has to be opened here; otherwise finding it
    // closed during the question would prove nothing.
    FloatingBallController::instance().setPanelOpen(true);
    CommonTextsPage* page = open();
    auto deleting = page->confirmDelete(0);
    auto* question = waitForDialog<ChoiceDialog>();
    EXPECT_FALSE(FloatingBallController::instance().panelOpen());
    QTest::mouseClick(question->findChild<QPushButton*>("choice0"), Qt::LeftButton);
    QCoro::waitFor(std::move(deleting));
    // The panel comes back once the question is answered, also after a cancel.
    EXPECT_TRUE(FloatingBallController::instance().panelOpen());
    EXPECT_EQ(stored(), QStringList{"keep me"});
}

TEST_F(CommonTextsPageTest, ClearAllTakesTheTrimmedLowerCaseWordOnly) {
    store({"x", "y"});
    FloatingBallController::instance().setPanelOpen(true);
    CommonTextsPage* page = open();
    auto clearing = page->clearAllDialog();
    auto* dialog = waitForDialog<ConfirmWordDialog>();
    EXPECT_FALSE(FloatingBallController::instance().panelOpen());
    // The comparison is case-sensitive, so the capital letter is refused and the dialog stays open
    // with its error. The task is still pending then, which is why Cancel has to end it.
    dialog->field()->setText("Delete");
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmWordConfirm"), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->errorText(), "Incorrect confirmation word");
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmWordCancel"), Qt::LeftButton);
    QCoro::waitFor(std::move(clearing));
    EXPECT_EQ(stored(), (QStringList{"x", "y"}));
    EXPECT_TRUE(FloatingBallController::instance().panelOpen());

    // The first task has been moved away and is finished, so the variable can hold a second one.
    // waitForDialog accepts only visible dialogs and so does not return the one just closed.
    clearing = page->clearAllDialog();
    dialog = waitForDialog<ConfirmWordDialog>();
    dialog->field()->setText(" delete ");
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmWordConfirm"), Qt::LeftButton);
    QCoro::waitFor(std::move(clearing));
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(page->items().empty());
    EXPECT_NE(page->findChild<QLabel*>("commonTextsEmpty"), nullptr);
}

TEST_F(CommonTextsPageTest, AnUnreadableStoredListIsKeptInAFileBeforeTheFirstChangeReplacesIt) {
    // Set as a raw string under the key, because saveCommonTexts takes a JSON value and could not
    // store a list that breaks off in the middle.
    env->preferences().setString("common_texts", "[{\"text\": \"half a list");
    CommonTextsPage* page = open();
    EXPECT_TRUE(page->items().empty());
    EXPECT_NE(page->findChild<QLabel*>("commonTextsEmpty"), nullptr);
    auto creating = page->openCreateDialog();
    fillEditor("", "fresh");
    QCoro::waitFor(std::move(creating));
    // The wildcard stands for the part of the file name that the test cannot know beforehand.
    const QStringList kept = QDir(env->documentsPath()).entryList({"common_texts.unreadable-*.json"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile file(env->documentsPath() + "/" + kept.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[{\"text\": \"half a list");
    EXPECT_EQ(stored(), QStringList{"fresh"});
    // By now the stored list is readable, so this second change has nothing to keep and must not
    // add another file.
    page->copyAndPromote(0);
    EXPECT_EQ(QDir(env->documentsPath()).entryList({"common_texts.unreadable-*.json"}, QDir::Files).size(), 1)
        << "kept once";
}
