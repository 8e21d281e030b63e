// The injected prompt library page and its editor, used as a person uses them.
#include "worldinfo/ui/injected_prompts_page.h"

#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/textarea_with_full_screen.h"
#include "prompt_pages_fixture.h"
#include "support/store_seeds.h"
#include "worldinfo/injected_prompt.h"
#include "worldinfo/ui/prompt_card_view.h"
#include "worldinfo/ui/prompt_edit_screen.h"
#include "worldinfo/ui/prompt_import_dialog.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace vorel::test {
namespace {

using Part = PromptCardView::Part;

// Each test here seeds the stored prompts, opens the page on the navigator and then clicks, drags
// or types as a person would. The outcome is read from two sides: the cards the list view holds,
// and the JSON in the store through storedField. The usual order is seed, then open. A test that
// seeds again while the page is up calls loadPrompts itself, because it means the page to take up
// the new store contents at that point.
class InjectedPromptsPageTest : public PromptPagesTest {
protected:
    InjectedPromptsPage* open() {
        auto* page = new InjectedPromptsPage(prompts());
        nav->push(page, QLatin1String(routes::kInjectedPrompts));
        // EXPECT rather than ASSERT, because a fatal googletest assertion cannot stand in a
        // function that returns a value. The page is therefore returned even when it did not show
        // in time.
        EXPECT_TRUE(waitForShown(page));
        return page;
    }
    // Reads the texts from the card the view holds, not from pixels. The position in the returned
    // list is the tag number that clickPart takes.
    static QStringList tagTexts(InjectedPromptsPage* page, int row) {
        QStringList out;
        for (const auto& tag : page->listView()->card(row).tags) out << tag.text;
        return out;
    }
    // Aims at a visible row, so with a filter on, row 0 is the first match and not the first
    // stored prompt. The tag number matters for Part::tag. The ASSERT on an empty rectangle leaves
    // this helper alone; the calling test runs on with its failure recorded.
    void clickPart(InjectedPromptsPage* page, int row, Part part, int tag = 0) {
        PromptCardView* view = page->listView();
        const QRect r = view->partRect(row, part, tag);
        ASSERT_FALSE(r.isNull());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
    // The index is a position in the store, which differs from the visible row once a group or a
    // search hides prompts. The list is fetched again on each call, so a change made a moment ago
    // is seen. The index has to exist.
    QString storedField(int index, const char* key) {
        return jsonText(prompts().getInjectedPrompts()[size_t(index)], key);
    }
    // Types `word` into the confirmation that is open and presses its confirm button.
    // Types the word and confirms; what the dialog then says under its field is in wordError.
    void confirmWith(const QString& word) {
        // Waits for the dialog to appear, so the action that opens it must have been started but
        // not yet waited for.
        auto* dialog = waitForVisible<ConfirmWordDialog>();
        ASSERT_TRUE(dialog);
        dialog->field()->setText(word);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
        // A dialog that is still visible after the click has refused the word, and its message is
        // kept. An accepted word closes it and leaves an empty string, so an error from an earlier
        // attempt does not linger.
        wordError = dialog->isVisible() ? dialog->errorText() : QString();
    }
    QString wordError;
};

TEST_F(InjectedPromptsPageTest, ChipsCycleAndFilterAndRowsExpand) {
    // The first prompt leaves out role, position and status, so its tags show what the page
    // assumes for absent fields. The second has a role outside the known ones and stands in the
    // chat history, which adds a depth tag.
    seed(R"([{"id":"1","name":"Tone","content":"Keep it warm.","group":"style"},
             {"id":"2","name":"Depth","content":"At depth","role":"narrator","position":"chat_history","depth":3,"enableStatus":"manual"},
             {"id":"3","name":"Off","content":"x","role":"user","enableStatus":"disabled","group":"style"}])");
    auto* page = open();
    // Two prompts share "style" and it is listed once; the prompt without a group adds no entry.
    EXPECT_EQ(page->library().groups(), (QStringList{"All", "style"}));
    EXPECT_EQ(tagTexts(page, 0), (QStringList{"Global", "System", "Relative", "style"}));
    EXPECT_EQ(tagTexts(page, 1), (QStringList{"Manual", "narrator", "Chat History", "Depth: 3"}));
    EXPECT_EQ(page->pageMenuEntries(),
              (QStringList{"Multi Select Mode", "Clear Prompts", "", "Export Prompts", "Import Prompts"}));
    // Outside multi-select a click on the body expands the row. The same click selects the row
    // while multi-select is on, as the next test shows.
    clickPart(page, 1, Part::body);
    EXPECT_TRUE(page->isExpanded(QStringLiteral("2")));
    EXPECT_EQ(page->listView()->card(1).content, QStringLiteral("At depth"));
    shoot(QStringLiteral("library"));

    // The status chip: absent → manual → disabled → global, stored at each click.
    clickPart(page, 0, Part::tag, 0);
    EXPECT_EQ(storedField(0, "enableStatus"), QStringLiteral("manual"));
    // Two clicks with just the end state checked: manual goes to disabled, and disabled to global.
    clickPart(page, 0, Part::tag, 0);
    clickPart(page, 0, Part::tag, 0);
    EXPECT_EQ(storedField(0, "enableStatus"), QStringLiteral("global"));
    // A role none of the three is goes to system.
    clickPart(page, 1, Part::tag, 1);
    EXPECT_EQ(storedField(1, "role"), QStringLiteral("system"));
    for (auto* waiting : window->findChildren<WaitingDialog*>())
        EXPECT_FALSE(waiting->isVisible()) << "the progress indicator closes";

    // The group tag filters the list; the search keeps to the group.
    clickPart(page, 0, Part::tag, 3);
    // Tag 3 of this row is the group because its prompt is relative and has no depth tag. In a
    // chat-history row the depth takes that place.
    EXPECT_EQ(page->library().currentGroup(), QStringLiteral("style"));
    EXPECT_EQ(page->listView()->rowCount(), 2);
    // The group leaves "Tone" and "Off". The query "OF" matches "Off" despite its case, so one row
    // remains.
    page->setSearchQuery(QStringLiteral("OF"));
    EXPECT_EQ(page->listView()->rowCount(), 1);
    page->setSearchQuery(QStringLiteral("nothing"));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("injectedPromptsEmpty"))->isVisible());

    // Deleting the last prompts of the group makes it disappear and the list shows all again.
    seed(R"([{"id":"2","name":"Depth","content":"x"}])");
    // The seed goes straight to the store, so the page has to load again before it can notice that
    // "style" has no prompts left.
    page->loadPrompts();
    EXPECT_EQ(page->library().currentGroup(), QStringLiteral("All"));
    // With a single prompt the entries for multi-select and clearing are gone, and the empty entry
    // that divided the menu goes with them.
    EXPECT_EQ(page->pageMenuEntries(), (QStringList{"Export Prompts", "Import Prompts"}));
}

TEST_F(InjectedPromptsPageTest, MultiSelectChangesStatusExportsAndDeletesTheChosenPrompts) {
    // "b" is the one prompt without a group, so filtering by "g" hides it while "a" and "c" stay
    // visible.
    seed(R"([{"id":"a","name":"A","content":"1","group":"g"},{"id":"b","name":"B","content":"2"},
             {"id":"c","name":"C","content":"3","group":"g"}])");
    auto* page = open();
    page->toggleMultiSelectMode();
    ASSERT_TRUE(page->isMultiSelectMode());
    // No filter is on yet, so row 1 is "b". It is chosen first and then hidden by the group.
    clickPart(page, 1, Part::checkbox);
    page->setCurrentGroup(QStringLiteral("g"));
    page->selectAll();
    // Selecting all adds the visible rows to what was chosen before: "b" stays although it is
    // hidden, then "a" and "c" follow in row order.
    EXPECT_EQ(page->selectedPromptIds(), (QStringList{"b", "a", "c"}));
    auto* count = page->findChild<QLabel*>(QStringLiteral("injectedPromptsSelectedCount"));
    EXPECT_EQ(count->text(), QStringLiteral("Selected 3 items"));
    EXPECT_TRUE(page->listView()->card(0).checkbox.value_or(false));
    shoot(QStringLiteral("multiselect"));

    page->deselectAll();
    clickPart(page, 0, Part::body);  // a tap on the row selects it
    EXPECT_EQ(page->selectedPromptIds(), QStringList{"a"});
    QCoro::waitFor(page->bulkChangeEnableStatus(QStringLiteral("disabled")));
    EXPECT_EQ(storedField(0, "enableStatus"), QStringLiteral("disabled"));
    // Index 1 in the store is "b". Its status key is still absent, so the change did not write a
    // default into a prompt that was not selected.
    EXPECT_FALSE(prompts().getInjectedPrompts()[1].contains("enableStatus"));
    EXPECT_TRUE(page->isMultiSelectMode()) << "the mode and the selection stay";
    EXPECT_EQ(page->selectedPromptIds(), QStringList{"a"});

    // The task is held and not waited for here. It stops at the confirmation dialog, and waiting
    // for it now would keep the test from reaching the line that types the word.
    auto deleting = page->deleteSelectedPrompts();
    confirmWith(QStringLiteral("Delete"));
    // A capital letter is enough for refusal, and the dialog stays open for the second attempt.
    // The store must still hold three prompts at that point.
    EXPECT_EQ(wordError, QStringLiteral("The word does not match"));
    EXPECT_EQ(prompts().getInjectedPrompts().size(), 3u);
    confirmWith(QStringLiteral("delete"));
    QCoro::waitFor(std::move(deleting));
    EXPECT_EQ(prompts().getInjectedPrompts().size(), 2u);
    // Deleting ends multi-select, unlike the status change above, which keeps the mode and the
    // selection.
    EXPECT_FALSE(page->isMultiSelectMode());

    page->toggleMultiSelectMode();
    // Nothing is selected, so the call ends with a toast and opens no dialog. That is why it can
    // be waited for directly.
    QCoro::waitFor(page->deleteSelectedPrompts());
    EXPECT_EQ(toast(), QStringLiteral("Please select prompts to delete first"));
}

TEST_F(InjectedPromptsPageTest, DraggingAHandleReordersOverTheFilter) {
    // The query "q" matches A, B and C, while X stays hidden between A and B. A reorder in the
    // filtered list must therefore find a sensible place among prompts that cannot be seen.
    seed(R"([{"id":"A","name":"A q","content":"1"},{"id":"X","name":"X","content":"2"},
             {"id":"B","name":"B q","content":"3"},{"id":"C","name":"C q","content":"4"}])");
    auto* page = open();
    page->setSearching(true);
    QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("injectedPromptsSearchField")), QStringLiteral("q"));
    ASSERT_EQ(page->listView()->rowCount(), 3);
    PromptCardView* view = page->listView();
    const QPoint handle = view->partRect(0, Part::handle).center();
    const QRect b = view->partRect(1, Part::body);
    // The drop point lies just above the lower edge of the second visible row, so the dragged row
    // lands after B and not before it.
    drag(view->viewport(), handle, QPoint(handle.x(), b.bottom() - 2));
    QStringList ids;
    for (const Json& p : prompts().getInjectedPrompts()) ids << jsonText(p, "id");
    // The visible order goes from A, B, C to B, A, C. In the store A, X, B, C becomes X, B, A, C:
    // A is put directly behind B, and the hidden X keeps its place before B.
    EXPECT_EQ(ids, (QStringList{"X", "B", "A", "C"}));
    EXPECT_EQ(view->card(1).title, QStringLiteral("A q"));
}

TEST_F(InjectedPromptsPageTest, SwipesDeleteAfterTheExactWordAndEditTheRow) {
    seed(R"([{"id":"1","name":"One","content":"a"},{"id":"2","name":"Two","content":"b"}])");
    auto* page = open();
    PromptCardView* view = page->listView();
    const QPoint row = view->partRect(0, Part::body).center();
    drag(view->viewport(), row, row + QPoint(140, 0));
    // The trailing space makes the word wrong, so the input is compared as typed, without
    // trimming.
    confirmWith(QStringLiteral("delete "));
    EXPECT_EQ(wordError, QStringLiteral("Incorrect confirmation word"));
    confirmWith(QStringLiteral("delete"));
    // The swipe hands back no task to wait for, so the store is polled until the prompt is gone.
    ASSERT_TRUE(waitUntil([&] { return prompts().getInjectedPrompts().size() == 1u; }));
    EXPECT_EQ(storedField(0, "id"), QStringLiteral("2"));

    // The row is measured again because the list has changed. "Two" is now row 0, and a drag to
    // the left opens the editor where one to the right asked to delete.
    const QPoint left = view->partRect(0, Part::body).center();
    drag(view->viewport(), left, left - QPoint(140, 0));
    auto* editor = waitForVisible<PromptEditScreen>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Two"));
    editor->nameField()->setText(QStringLiteral("  Two edited "));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("promptEditSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return storedField(0, "name") == QLatin1String("Two edited"); }));
    // Saving trims the name and writes out the fields the stored prompt lacked. Comparing the
    // dumped text also fixes the order of the keys: an id that was already there stays first.
    EXPECT_EQ(
        prompts().getInjectedPrompts()[0].dump(),
        R"({"id":"2","name":"Two edited","content":"b","role":"system","position":"relative","depth":1,"enableStatus":"global","group":""})");
}

TEST_F(InjectedPromptsPageTest, TheEditorChecksItsFieldsAndKeepsValuesItDoesNotOffer) {
    seed(
        R"([{"id":"9","name":"Odd","content":"c","role":"narrator","position":"absolute","depth":250,"enableStatus":"sometimes","group":"g1"}])");
    auto* page = open();
    auto adding = page->addPrompt();
    auto* editor = waitForVisible<PromptEditScreen>();
    ASSERT_TRUE(editor);
    // A name of spaces counts as empty. The refused save leaves the editor open, so the same
    // screen is used for the next attempts.
    editor->nameField()->setText(QStringLiteral("   "));
    editor->save();
    EXPECT_EQ(toast(), QStringLiteral("Name cannot be empty"));
    editor->nameField()->setText(QStringLiteral(" New "));
    editor->contentArea()->setText(QStringLiteral(" \n "));
    editor->save();
    EXPECT_EQ(toast(), QStringLiteral("Content cannot be empty"));
    // Content made up of white space was refused, yet real content keeps its outer line breaks.
    // Just the name is stored trimmed.
    editor->contentArea()->setText(QStringLiteral("\nline\n"));
    // The entry is looked up by its stored value and not by its label, so the choice does not
    // depend on the wording.
    editor->positionBox()->setCurrentIndex(editor->positionBox()->findData(QStringLiteral("chat_history")));
    EXPECT_TRUE(editor->depthRow()->isVisible());
    QTest::mouseClick(editor->depthSlider()->plusButton(), Qt::LeftButton);
    // A new prompt starts at depth 1, and one press of plus makes it 2.
    EXPECT_EQ(editor->depth(), 2);
    // Takes the earlier error message away so that it is not in the picture.
    ToastUtils::hideCurrentSnackBar();
    shoot(QStringLiteral("editor"));
    editor->save();
    QCoro::waitFor(std::move(adding));
    const Json added = prompts().getInjectedPrompts()[1];
    EXPECT_EQ(jsonText(added, "content"), QStringLiteral("\nline\n"));
    EXPECT_EQ(jsonText(added, "name"), QStringLiteral("New"));
    EXPECT_EQ(added["depth"], 2);
    EXPECT_EQ((--added.end()).key(), "id") << "a new prompt gets its id last";

    // Unknown stored values come back unchanged; relative keeps the depth.
    auto editing = page->editPrompt(0);
    editor = waitForVisible<PromptEditScreen>();
    ASSERT_TRUE(editor);
    // The box shows a role it does not normally offer, and the depth of 250 is read back without
    // being cut down. Both are needed for the unchanged save below to write the same text.
    EXPECT_EQ(editor->roleBox()->currentText(), QStringLiteral("narrator"));
    EXPECT_EQ(editor->depth(), 250);
    editor->save();
    QCoro::waitFor(std::move(editing));
    const Json odd = prompts().getInjectedPrompts()[0];
    EXPECT_EQ(
        odd.dump(),
        R"({"id":"9","name":"Odd","content":"c","role":"narrator","position":"absolute","depth":250,"enableStatus":"sometimes","group":"g1"})");
}

TEST_F(InjectedPromptsPageTest, TheGroupPickerSearchesAboveTenGroups) {
    // Ten groups named group0 to group9 and one named "xaby" make eleven, one more than the number
    // up to which the picker goes without a search field.
    Json library = Json::array();
    for (int i = 0; i < 10; ++i)
        library.push_back(
            Json{{"id", std::to_string(i)}, {"name", "p"}, {"content", "c"}, {"group", "group" + std::to_string(i)}});
    library.push_back(Json{{"id", "x"}, {"name", "p"}, {"content", "c"}, {"group", "xaby"}});
    ASSERT_TRUE(test::storeInjectedPrompts(prompts(), library));
    auto* page = open();
    auto editing = page->editPrompt(0);
    auto* editor = waitForVisible<PromptEditScreen>();
    ASSERT_TRUE(editor);
    // Text typed beforehand must give way to the group that is picked: "typed" becomes "xaby".
    editor->groupField()->setText(QStringLiteral("typed"));
    auto picking = editor->pickGroup();
    auto* search = waitForVisible<QLineEdit>(QStringLiteral("groupPickerSearch"));
    ASSERT_TRUE(search) << "11 groups: the picker can be searched";
    QTest::keyClicks(search, QStringLiteral("AB"));
    QList<QPushButton*> rows;
    ASSERT_TRUE(waitUntil([&] {
        // Rows replaced by the filter can live on until their deferred deletion has run, and
        // findChildren would count them too. Running those deletions first makes a count of one
        // mean one current row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rows = window->findChildren<QPushButton*>(QStringLiteral("groupPickerRow"));
        return rows.size() == 1 && rows.first()->isVisible();
    }));
    EXPECT_EQ(rows.first()->text(), QStringLiteral("xaby"));
    shoot(QStringLiteral("group_picker"), search->window());
    QTest::mouseClick(rows.first(), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    EXPECT_EQ(editor->groupField()->text(), QStringLiteral("xaby"));
    // Going back also ends the editing task, so the wait below returns although nothing was saved.
    QTest::mouseClick(editor->findChild<QToolButton*>(QStringLiteral("promptEditBack")), Qt::LeftButton);
    QCoro::waitFor(std::move(editing));
    EXPECT_EQ(storedField(0, "group"), QStringLiteral("group0")) << "leaving without Save stores nothing";
}

TEST_F(InjectedPromptsPageTest, ImportAsksAboutThePresetAndItsOptions) {
    seed(R"([{"id":"1","name":"Mine","content":"a"}])");
    auto* page = open();
    // The test's selector hands this path to the import in place of a choice by a person, and it
    // records the filters it was asked for.
    selector->next = QStringLiteral(WORLDINFO_UI_TEST_DATA "/outside_preset.json");
    auto importing = page->importPrompts();
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("choice1")), Qt::LeftButton);
    auto* options = waitForVisible<PromptImportDialog>();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->findChild<QLabel*>(QStringLiteral("promptImportCount"))->text(),
              QStringLiteral("Prompt count: 4"));
    QTest::mouseClick(options->findChild<QRadioButton*>(QStringLiteral("promptImport_add_new")), Qt::LeftButton);
    // The group is typed with outer spaces and must be stored without them, as the list of groups
    // at the end shows.
    QTest::keyClicks(options->findChild<QLineEdit*>(QStringLiteral("promptImportGroup")), QStringLiteral(" Preset "));
    shoot(QStringLiteral("import_options"), options);
    QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("promptImportConfirm")), Qt::LeftButton);
    QCoro::waitFor(std::move(importing));
    EXPECT_EQ(selector->lastFilters, QStringList{"JSON (*.json)"});
    EXPECT_EQ(toast(), QStringLiteral("Imported 4 new prompts"));
    // The prompt that was there plus the four imported ones make five. "Mine" has no group, so
    // "Preset" is the one group beside "All".
    EXPECT_EQ(page->library().size(), 5);
    EXPECT_EQ(page->library().groups(), (QStringList{"All", "Preset"}));
}

TEST_F(InjectedPromptsPageTest, ClearingNeedsTheWordAndAFailedWriteIsReported) {
    seed(R"([{"id":"1","name":"One","content":"a"},{"id":"2","name":"Two","content":"b"}])");
    auto* page = open();
    auto clearing = page->clearPrompts();
    confirmWith(QStringLiteral("Clear"));
    EXPECT_EQ(wordError, QStringLiteral("Incorrect confirmation word"));
    confirmWith(QStringLiteral("clear"));
    QCoro::waitFor(std::move(clearing));
    EXPECT_TRUE(prompts().getInjectedPrompts().empty());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("injectedPromptsEmpty"))->isVisible());

    // The preference file cannot be written: a change says so.
    seed(R"([{"id":"1","name":"One","content":"a"}])");
    page->loadPrompts();
    // This happens after seeding and loading, since both need the store to work. With a directory
    // in its place, the file cannot be written when the status tag is clicked.
    QFile::remove(env->preferences().filePath());
    QDir().mkpath(env->preferences().filePath());  // a folder where the file must go
    clickPart(page, 0, Part::tag, 0);
    EXPECT_EQ(toast(), QStringLiteral("Changing the status failed: The injected prompts could not be saved"));
    // Removes the directory so that the path is free again.
    QDir().rmdir(env->preferences().filePath());
}

}  // namespace
}  // namespace vorel::test

namespace vorel::test {
namespace {

// The language is set before the page is opened. The page's own words are then Chinese, including
// the group that shows everything, while group names come from the stored prompts as they are. The
// role tag reads "System" in this language too.
TEST_F(InjectedPromptsPageTest, InChineseTheLabelsAndTheAllGroupFollowTheLanguage) {
    useLanguage("zh");
    seed(R"([{"id":"1","name":"语气","content":"保持温暖。","group":"风格"},
             {"id":"2","name":"旁白","content":"第三人称","position":"chat_history","depth":2,"enableStatus":"manual"}])");
    auto* page = open();
    EXPECT_EQ(page->library().groups(), (QStringList{"全部", "风格"}));
    EXPECT_EQ(tagTexts(page, 0), (QStringList{"全局启用", "System", "相对", "风格"}));
    EXPECT_EQ(tagTexts(page, 1), (QStringList{"手动启用", "System", "聊天记录", "深度: 2"}));
    EXPECT_EQ(page->pageMenuEntries().first(), QStringLiteral("多选模式"));
    shoot(QStringLiteral("library_zh"));
}

}  // namespace
}  // namespace vorel::test
