// The event editor page and its event dialog, used as a person uses them.
#include "worldinfo/ui/event_book_editor_page.h"

#include "core/ui/swipe_row.h"
#include "core/ui/textarea_with_full_screen.h"
#include "event_pages_fixture.h"
#include "worldinfo/event_book_event.h"
#include "worldinfo/ui/event_edit_dialog.h"
#include "worldinfo/ui/event_selection_editor.h"
#include "worldinfo/ui/status_conditions_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>

namespace vorel::test {
namespace {

// Drives the event editor through its real widgets: a test seeds a book, opens the page on it,
// changes the form by object name and then compares what the page holds, what is stored and which
// toast is shown. The seed has to come before open(), which returns after the page has read the
// book. The page's working list and the stored book are checked apart because their order can
// differ for a while. Work that ends in a dialog is started without waiting, and waitUntil() then
// polls for its outcome.
class EventBookEditorPageTest : public EventPagesTest {
protected:
    // Gives each seeded book the same meta, which the clearing test later expects back byte for
    // byte, so a change here has to be made there too. An ASSERT in a void helper leaves the
    // helper alone; the test itself runs on.
    void seed(const char* id, const char* events) {
        Json book = Json::object();
        book["id"] = id;
        book["meta"] = Json{{"name", "Harbor"}, {"author", "Mia"}, {"author_link", ""}, {"desp", "Fog"}};
        book["events"] = Json::parse(events);
        ASSERT_TRUE(QCoro::waitFor(books().saveEventBook(book)));
    }
    // Returns the page even when a wait runs out, since EXPECT records the failure and goes on.
    // Both waits are needed: the end of loading says that the events are there, the second that
    // their widgets can be clicked.
    EventBookEditorPage* open(const char* id) {
        auto* page = new EventBookEditorPage(QString::fromLatin1(id), books(), knowledge());
        nav->push(page);
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        EXPECT_TRUE(waitForShown(page));
        return page;
    }
    // Keeps the order of the array, so a comparison with its result checks the sequence as well as
    // the content. Numbers go through numberOf(), which gives 0 for an event without a usable
    // number.
    static QList<qint64> numbers(const Json& events) {
        QList<qint64> out;
        for (const Json& e : events) out << EventBookEvent::numberOf(e);
        return out;
    }
    // Reads the book from storage and not from the page, so a test can tell the stored order from
    // the order of the working list.
    QList<qint64> storedNumbers(const char* id) { return numbers(storedBook(QString::fromLatin1(id))["events"]); }
    // Opens the dialog for a new event (no id) or on an event.
    QPointer<EventEditDialog> dialogFor(EventBookEditorPage* page, const char* eventId = nullptr) {
        // The call is not waited for, so the test can go on to use the dialog while the call may
        // still be running. The QPointer result turns null once the dialog is deleted, which is
        // why later checks read "dialog && dialog->isVisible()". A dialog that fails to appear has
        // to be caught by the caller.
        if (eventId)
            fireAndForget(page->showEventDialog(QString::fromLatin1(eventId)));
        else
            click(page, "eventEditorAdd");
        return waitForVisible<EventEditDialog>();
    }
    // Replaces the whole text and sends no keystrokes. QLineEdit::setText() skips validators and
    // does not emit textEdited, so input such as "12a" reaches the form's own check in save(). A
    // misspelt field name fails the test instead of being passed over.
    static void type(QWidget* dialog, const char* name, const QString& text) {
        if (auto* line = dialog->findChild<QLineEdit*>(QLatin1String(name)))
            line->setText(text);
        else if (auto* area = dialog->findChild<TextareaWithFullScreen*>(QLatin1String(name)))
            area->setText(text);
        else
            ADD_FAILURE() << "no field " << name;
    }
    // The marker for a missing field differs from an empty text, so a comparison with "" cannot
    // pass because the field is gone.
    static QString fieldText(QWidget* dialog, const char* name) {
        if (auto* line = dialog->findChild<QLineEdit*>(QLatin1String(name))) return line->text();
        if (auto* area = dialog->findChild<TextareaWithFullScreen*>(QLatin1String(name))) return area->text();
        return QStringLiteral("<none>");
    }
    // Picks the entry with that value, as a person does.
    static void choose(QWidget* dialog, const char* name, const QString& value) {
        // Looks the entry up by its data and not by its label, so translated labels do not matter.
        // findData() gives -1 for a value that is not offered, and the ASSERT stops there before
        // an index is set.
        auto* box = dialog->findChild<QComboBox*>(QLatin1String(name));
        ASSERT_TRUE(box) << name;
        const int at = box->findData(value);
        ASSERT_GE(at, 0) << value.toStdString();
        box->setCurrentIndex(at);
        // setCurrentIndex() does not emit activated, which Qt keeps for a choice made by the user.
        // Without this line a slot connected to that signal would not run.
        Q_EMIT box->activated(at);
    }
    static void tick(QWidget* editor, const char* eventId) {
        // The boxes share one object name and are told apart by their eventId property. The method
        // returns straight after the click and the layout wait, so the list collected before the
        // click is not walked any further.
        for (auto* box : editor->findChildren<QCheckBox*>(QStringLiteral("eventSelectionCheck")))
            if (box->property("eventId").toString() == QLatin1String(eventId)) {
                box->click();
                EXPECT_TRUE(waitForLayoutShown(editor));
                return;
            }
        ADD_FAILURE() << "no candidate " << eventId;
    }
    // A null dialog gives false instead of a crash. The wait lasts until the dialog's save() has
    // finished, so this helper does not suit a save that stops to ask a question; the conflict
    // test starts that one with fireAndForget().
    bool save(QPointer<EventEditDialog> dialog) { return dialog && QCoro::waitFor(dialog->save()); }
    // Compares ids as text and returns a null Json when no event matches, so the comparison that
    // follows fails with a readable difference.
    static Json eventById(const Json& book, const char* id) {
        for (const Json& e : book["events"])
            if (jsonText(e, "id") == QLatin1String(id)) return e;
        return Json();
    }
};

// The event without a number counts as 0 and so comes before 10, although it is stored after it.
// The menu depends on the count: with two events it has the multi-select and clear entries, with
// one event both are gone and the two file entries stay.
TEST_F(EventBookEditorPageTest, EventsShowByNumberAndTheMenuFollowsTheirCount) {
    seed("b", R"([{"id":"x","number":10,"title":"Ten"},{"id":"y","title":"No number"}])");
    auto* page = open("b");
    EXPECT_EQ(numbers(page->shownEvents()), (QList<qint64>{0, 10}));
    EXPECT_EQ(jsonText(page->shownEvents()[0], "title"), QStringLiteral("No number"));
    EXPECT_EQ(page->menuEntries(),
              (QStringList{"Multi Select Mode", "Clear Events", "", "Export Event Book", "Import and Merge Events"}));
    seed("one", R"([{"id":"x","number":10,"title":"Ten"}])");
    auto* single = open("one");
    EXPECT_EQ(single->menuEntries(), (QStringList{"Export Event Book", "Import and Merge Events"}));
}

TEST_F(EventBookEditorPageTest, TheSearchMatchesNumbersTitlesAndDescriptions) {
    seed("b", R"([{"id":"a","number":10,"title":"Ten"},{"id":"b","number":3,"title":"Room 1"},
                 {"id":"c","number":7,"title":"Quiet","desp":"Floor 12"},{"id":"d","number":8,"title":"Calm"}])");
    auto* page = open("b");
    ASSERT_TRUE(click(page, "eventEditorSearch"));
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("eventEditorSearchField"));
    // "1" finds three events in three ways: 10 by its number, "Room 1" by its title and "Floor 12"
    // by its description. " FLOOR " shows that blanks around the query and its case do not count.
    // "zzz" has to stay last, because the check of the empty state after the loop relies on the
    // field still holding it.
    const struct {
        const char* query;
        QList<qint64> shown;
    } cases[] = {{"1", {3, 7, 10}}, {"10", {10}}, {" FLOOR ", {7}}, {"8", {8}}, {"zzz", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        field->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(numbers(page->shownEvents()), c.shown);
    }
    // Every event hidden: the empty state offers to add one.
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("eventEditorEmptyAdd"))->isVisible());
    ASSERT_EQ(page->events().size(), 4u) << "the search hides, it does not remove";
}

// Follows the two orders through two saves. The book is stored as 20, 10 and worked on as 10, 20.
// Adding 15 writes 10, 20, 15, with the new event at the end, while the page shows 10, 15, 20. The
// second save writes that sorted list back.
TEST_F(EventBookEditorPageTest, AnAddedEventIsStoredLastAndTheNextSaveStoresNumberOrder) {
    seed("b", R"([{"id":"b","number":20,"title":"Twenty"},{"id":"a","number":10,"title":"Ten"}])");
    auto* page = open("b");
    EXPECT_EQ(numbers(page->events()), (QList<qint64>{10, 20})) << "the working list takes the shown order";
    QPointer<EventEditDialog> dialog = dialogFor(page);
    ASSERT_TRUE(dialog);
    // The offered number follows from the highest one in the book: 20 leads to 30.
    EXPECT_EQ(fieldText(dialog, "eventDialogNumber"), QStringLiteral("30"));
    type(dialog, "eventDialogNumber", QStringLiteral("15"));
    type(dialog, "eventDialogTitle", QStringLiteral("Fifteen"));
    ASSERT_TRUE(save(dialog));
    // The size is part of the condition because isLoading() alone could be false while the old
    // list of two is still in place.
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading() && page->events().size() == 3; }));
    EXPECT_EQ(storedNumbers("b"), (QList<qint64>{10, 20, 15}));
    EXPECT_EQ(numbers(page->events()), (QList<qint64>{10, 15, 20}));
    // Saved without a change: the point is that storing an existing event also writes the list in
    // the order of the page.
    dialog = dialogFor(page, "a");
    ASSERT_TRUE(save(dialog));
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading(); }));
    EXPECT_EQ(storedNumbers("b"), (QList<qint64>{10, 15, 20}));
}

TEST_F(EventBookEditorPageTest, AnUnknownBookIsWrittenAtItsFirstChangeAndClearingKeepsItsMeta) {
    auto* page = open("fresh");
    EXPECT_EQ(page->findChild<PageTitleBar*>()->titleLabel()->toolTip(),
              QStringLiteral("Event Management - Unnamed Event Book"));
    // Opening an id without a file must not create one; the placeholder name in the title comes
    // from the page alone.
    EXPECT_FALSE(QFile::exists(bookPath("fresh")));
    shoot(QStringLiteral("editor_empty"));
    QPointer<EventEditDialog> dialog = dialogFor(page);
    type(dialog, "eventDialogTitle", QStringLiteral("Start"));
    ASSERT_TRUE(save(dialog));
    // Just a title was typed, so the event keeps the number the form offered. The file's existence
    // is what shows that this first change wrote the book.
    ASSERT_TRUE(waitUntil([this] { return QFile::exists(bookPath("fresh")); }));
    EXPECT_EQ(dumpCompact(storedBook("fresh")["meta"]),
              QStringLiteral(R"({"name":"Unnamed Event Book","author":"","author_link":"","desp":""})"));

    seed("b", R"([{"id":"a","number":1},{"id":"b","number":2}])");
    page = open("b");
    // clearEvents() asks for a word, so waiting for it here would leave nobody to answer. The word
    // is compared with its case: "CLEAR" is refused with an error and the dialog stays open, which
    // lets the second confirmWith() answer the same question.
    fireAndForget(page->clearEvents());
    ConfirmWordDialog* word = confirmWith(QStringLiteral("CLEAR"));
    ASSERT_TRUE(word);
    EXPECT_EQ(word->errorText(), QStringLiteral("The input confirmation word is incorrect"));
    confirmWith(QStringLiteral("clear"));
    ASSERT_TRUE(waitUntil([this] { return storedBook("b")["events"].empty(); }));
    // Comparing bytes pins the order of the keys and the compact form, and shows that the meta
    // survives while the list of events becomes an empty array.
    EXPECT_EQ(
        fileBytes(bookPath("b")),
        QByteArray(R"({"id":"b","meta":{"name":"Harbor","author":"Mia","author_link":"","desp":"Fog"},"events":[]})"));
}

// Covers the two ways to delete events, a swipe on one row and the multi-select bar. Both ask for
// the word "delete", but their dialogs show different texts, so each text is checked by itself.
TEST_F(EventBookEditorPageTest, DeletionsAskForTheirOwnWords) {
    seed("b",
         R"([{"id":"a","number":1,"title":"A"},{"id":"b","number":2,"title":"B"},{"id":"c","number":3,"title":"C"}])");
    auto* page = open("b");
    SwipeRow* row = nullptr;
    // Rows that are hidden can still be children of the page, hence the test for visibility
    // besides the id.
    for (auto* r : page->findChildren<SwipeRow*>(QStringLiteral("eventRow")))
        if (r->property("eventId").toString() == QLatin1String("a") && r->isVisible()) row = r;
    ASSERT_TRUE(row);
    // A drag of 160 pixels to the right, from x 200 to x 360, is far enough to bring up the
    // question.
    drag(row, QPoint(200, 20), QPoint(360, 20));
    auto* dialog = waitForVisible<ConfirmWordDialog>();
    ASSERT_TRUE(dialog);
    QStringList lines;
    for (auto* label : dialog->findChildren<QLabel*>()) lines << label->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("Please enter the delete word")));
    confirmWith(QStringLiteral("Delete"));
    // The pointer can still be used here because a wrong word leaves the dialog open.
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Incorrect confirmation word"));
    confirmWith(QStringLiteral("delete"));
    ASSERT_TRUE(waitUntil([this] { return storedBook("b")["events"].size() == 2; }));

    // Storage may already hold two events while the page is still reading them, so the selection
    // starts after loading has ended.
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading(); }));
    page->toggleMultiSelectMode();
    page->toggleEventSelection(QStringLiteral("b"));
    page->toggleEventSelection(QStringLiteral("c"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("eventEditorSelectedCount"))->text(),
              QStringLiteral("Selected 2 events"));
    shoot(QStringLiteral("editor_multi_select"));
    ASSERT_TRUE(click(page, "eventEditorDeleteSelected"));
    dialog = waitForVisible<ConfirmWordDialog>();
    ASSERT_TRUE(dialog);
    // The list is used again; without clearing it, the labels of the first dialog would still be
    // in it.
    lines.clear();
    for (auto* label : dialog->findChildren<QLabel*>()) lines << label->text();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "Are you sure you want to delete the selected 2 events?\nPlease enter \"delete\" to confirm deletion")));
    confirmWith(QStringLiteral("delete"));
    // Waits for both results, the emptied book and the end of the multi-select mode, as they need
    // not arrive together.
    ASSERT_TRUE(waitUntil([this, page] { return storedBook("b")["events"].empty() && !page->isMultiSelectMode(); }));
}

// Ids decide what is new, not numbers. The file's "a" is skipped although its number differs, and
// "n" is added although 10 is taken, so the stored numbers are 10, 10. A merge can therefore leave
// two events with one number, which the dialog refuses. In the second round both ids are known and
// nothing is added.
TEST_F(EventBookEditorPageTest, MergingTheSameFileTwiceAddsItsEventsOnce) {
    seed("b", R"([{"id":"a","number":10,"title":"Ten"}])");
    auto* page = open("b");
    const QString file = env->temporaryPath() + QStringLiteral("/more.json");
    writeFile(file,
              R"({"meta":{"name":"More"},"events":[{"id":"a","number":1},{"id":"n","number":10,"title":"New"}]})");
    for (const char* expected : {"Imported 1 new events", "No new events to import"}) {
        SCOPED_TRACE(expected);
        picker->next = {file};
        fireAndForget(page->importAndMergeEvents());
        ASSERT_TRUE(answerChoice(QStringLiteral("Merge")));
        // The two rounds expect different messages, so the toast of the first round cannot satisfy
        // the wait of the second.
        ASSERT_TRUE(waitUntil([this, expected] { return toast() == QLatin1String(expected); }));
        ASSERT_TRUE(waitUntil([page] { return !page->isLoading(); }));
    }
    EXPECT_EQ(storedNumbers("b"), (QList<qint64>{10, 10}));
    EXPECT_EQ(page->events().size(), 2u);
}

TEST_F(EventBookEditorPageTest, AFailedWriteShowsTheErrorAndTheDialogKeepsItsInput) {
    seed("b", R"([{"id":"a","number":10,"title":"Ten"}])");
    auto* page = open("b");
    QPointer<EventEditDialog> dialog = dialogFor(page);
    type(dialog, "eventDialogTitle", QStringLiteral("Kept"));
    // Blocked after the page and the dialog are open, so that reading the book succeeds and the
    // write is what fails.
    blockBookFolder();
    EXPECT_FALSE(save(dialog));
    EXPECT_EQ(toast(), QStringLiteral("Save failed"));
    // Tests the QPointer first: a dialog that had closed and been deleted would give a clean
    // failure here instead of a crash.
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(fieldText(dialog, "eventDialogTitle"), QStringLiteral("Kept"));
    unblockBookFolder();
    ASSERT_TRUE(save(dialog));
    ASSERT_TRUE(waitUntil([this] { return storedBook("b")["events"].size() == 1; }));
    EXPECT_EQ(jsonText(storedBook("b")["events"][0], "title"), QStringLiteral("Kept"));
}

// The dialog's edge cases, each from a fresh book: what the form starts with, what Save refuses
// and what it stores.
TEST_F(EventBookEditorPageTest, TheDialogStartsChecksAndStoresAsTheRecordSays) {
    // The highest number is 40, so a new event is offered 50. The cases that type a number use 12
    // and -5, which no event here has, so no conflict question can hold up save().
    const char* book = R"([
        {"id":"a","number":10,"title":"Alpha","desp":"first"},
        {"id":"b","number":20,"title":"Beta"},
        {"id":"c","number":30,"title":"Gamma"},
        {"id":"k","number":40,"title":"Keys","unlockType":"keywords","unlockCondition":" rain , storm ",
         "completeType":"events","compeletCondition":"[\"a\",\"gone\"]","knowledgeBook":"lore.txt",
         "backgroundImage":"x.png","extra":"drop me"}])";
    // A case sets either warning or expected and leaves the other null; the loop takes its branch
    // by warning.
    struct Case {
        const char* name;
        const char* eventId;  // null: a new event
        std::function<void(EventEditDialog*)> act;
        const char* warning;   // a refused save: the warning; the book stays as it was
        const char* expected;  // a stored save: the event as stored
    };
    // Number and background image are trimmed, while a title of blanks is kept as it is and counts
    // as a title. With number and title both empty the number's warning comes first. The stored
    // event "k" gets its missing text keys as empty strings and loses the unknown key "extra",
    // while its keywords keep their blanks.
    const std::vector<Case> cases = {
        {"number with blanks", nullptr,
         [](EventEditDialog* d) {
             type(d, "eventDialogNumber", QStringLiteral(" 12 "));
             type(d, "eventDialogTitle", QStringLiteral("   "));
             type(d, "eventDialogBackground", QStringLiteral("  /pics/sea.png  "));
         },
         nullptr,
         R"({"number":12,"title":"   ","desp":"","processPrompt":"","unlockType":"none","unlockCondition":"","completeType":"prompt","compeletCondition":"DEFAULT","backgroundImage":"/pics/sea.png","knowledgeBook":""})"},
        {"negative number", nullptr,
         [](EventEditDialog* d) {
             type(d, "eventDialogNumber", QStringLiteral("-5"));
             type(d, "eventDialogTitle", QStringLiteral("Before"));
         },
         nullptr,
         R"({"number":-5,"title":"Before","desp":"","processPrompt":"","unlockType":"none","unlockCondition":"","completeType":"prompt","compeletCondition":"DEFAULT","backgroundImage":"","knowledgeBook":""})"},
        {"letters after digits", nullptr, [](EventEditDialog* d) { type(d, "eventDialogNumber", "12a"); },
         "Event number must be an integer", nullptr},
        {"no number and no title", nullptr, [](EventEditDialog* d) { type(d, "eventDialogNumber", ""); },
         "Event number must be an integer", nullptr},
        {"no title", nullptr, [](EventEditDialog*) {}, "Event title cannot be empty", nullptr},
        {"stored keywords and events completion", "k", [](EventEditDialog*) {}, nullptr,
         R"({"id":"k","number":40,"title":"Keys","desp":"","processPrompt":"","unlockType":"keywords","unlockCondition":" rain , storm ","completeType":"none","compeletCondition":"","backgroundImage":"x.png","knowledgeBook":""})"},
        {"events ticked A, C, B", nullptr,
         [](EventEditDialog* d) {
             type(d, "eventDialogTitle", QStringLiteral("Order"));
             // The type has to be chosen before the ticks, so that the event list is on show when
             // its boxes are clicked. The ids are stored as JSON text in the order of the ticks,
             // here a, c, b, and not in the order of the numbers.
             choose(d, "eventDialogUnlockType", QStringLiteral("events"));
             auto* editor = d->findChild<EventSelectionEditor*>(QStringLiteral("eventDialogUnlockEvents"));
             for (const char* id : {"a", "c", "b"}) tick(editor, id);
         },
         nullptr,
         R"({"number":50,"title":"Order","desp":"","processPrompt":"","unlockType":"events","unlockCondition":"[\"a\",\"c\",\"b\"]","completeType":"prompt","compeletCondition":"DEFAULT","backgroundImage":"","knowledgeBook":""})"},
        {"empty operator keeps its value", nullptr,
         [](EventEditDialog* d) {
             type(d, "eventDialogTitle", QStringLiteral("Mood"));
             choose(d, "eventDialogCompleteType", QStringLiteral("status"));
             auto* editor = d->findChild<StatusConditionsEditor*>(QStringLiteral("eventDialogCompleteStatus"));
             editor->addCondition();
             editor->setKey(0, QStringLiteral("心情"));
             editor->setValue(0, QStringLiteral("好"));
             // Set after the value on purpose: the operator "empty" hides the value field, yet the
             // value entered before is still stored with the condition.
             editor->setOperator(0, QStringLiteral("empty"));
             EXPECT_TRUE(waitForLayoutShown(editor));
             for (auto* value : editor->findChildren<QLineEdit*>(QStringLiteral("statusConditionValue")))
                 EXPECT_FALSE(value->isVisible()) << "no value field for \"empty\"";
         },
         nullptr,
         R"({"number":50,"title":"Mood","desp":"","processPrompt":"","unlockType":"none","unlockCondition":"","completeType":"status","compeletCondition":"[{\"key\":\"心情\",\"op\":\"empty\",\"value\":\"好\"}]","backgroundImage":"","knowledgeBook":""})"},
    };
    // Stands in for DEFAULT in the expected texts, so they follow a change of the default
    // condition. It is put in unescaped, which works as long as the default holds no character
    // that JSON has to escape.
    const QString fallback = EventBookEvent::defaultCompleteCondition();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round has a book of its own, book0 to book7, so what one case stores cannot affect
        // the next.
        const std::string id = "book" + std::to_string(round++);
        seed(id.c_str(), book);
        const QByteArray before = fileBytes(bookPath(QString::fromStdString(id)));
        auto* page = open(id.c_str());
        QPointer<EventEditDialog> dialog = dialogFor(page, c.eventId);
        ASSERT_TRUE(dialog);
        c.act(dialog);
        // Removes older messages, so that toast() below can be trusted to show what this save
        // reported.
        ToastUtils::clearSnackBars();
        const bool stored = save(dialog);
        if (c.warning) {
            EXPECT_FALSE(stored);
            EXPECT_EQ(toast(), QString::fromUtf8(c.warning));
            EXPECT_TRUE(dialog && dialog->isVisible());
            EXPECT_EQ(fileBytes(bookPath(QString::fromStdString(id))), before);
            // A refused save leaves the dialog open. It is closed here so that the next round does
            // not find it when it waits for its own.
            nav->pop();
            continue;
        }
        ASSERT_TRUE(stored);
        ASSERT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        const Json events = storedBook(QString::fromStdString(id))["events"];
        // The id of a new event is not known beforehand, so the event is taken from the end of the
        // list, where an added event is stored. eventById() expects a whole book, hence the object
        // around the array.
        Json saved = c.eventId ? eventById(Json{{"events", events}}, c.eventId) : events.back();
        if (!c.eventId) {
            // 36 characters is the length of a UUID in text form without braces. The id differs
            // from run to run and is removed before the comparison.
            EXPECT_EQ(jsonText(saved, "id").size(), 36);
            saved.erase("id");
        }
        QString expected = QString::fromUtf8(c.expected);
        expected.replace(QStringLiteral("DEFAULT"), fallback);
        EXPECT_EQ(dumpCompact(saved), expected);
    }
}

TEST_F(EventBookEditorPageTest, TheDialogShowsStoredConditionsAndConflictsKeepTheInput) {
    seed("b", R"([{"id":"a","number":10,"title":"Alpha"},{"id":"b","number":20,"title":"Beta"},
                 {"id":"k","number":40,"title":"Keys","unlockType":"keywords","unlockCondition":"rain",
                  "completeType":"events","compeletCondition":"[\"a\",\"gone\"]"}])");
    const QByteArray before = fileBytes(bookPath("b"));
    auto* page = open("b");
    QPointer<EventEditDialog> dialog = dialogFor(page, "k");
    ASSERT_TRUE(dialog);
    // An index of -1 means that the box has no entry selected for the stored type. The condition
    // itself is still shown in its field below.
    EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("eventDialogUnlockType"))->currentIndex(), -1);
    EXPECT_EQ(fieldText(dialog, "eventDialogKeywords"), QStringLiteral("rain"));
    EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("eventDialogCompleteType"))->currentIndex(), -1);
    auto* completing = dialog->findChild<EventSelectionEditor*>(QStringLiteral("eventDialogCompleteEvents"));
    EXPECT_EQ(completing->selectedIds(), QStringList{"a"}) << "ids no event has are not shown";
    EXPECT_TRUE(completing->isVisible());
    shoot(QStringLiteral("dialog_stored_conditions"));
    // Closing discards.
    type(dialog, "eventDialogTitle", QStringLiteral("Changed"));
    nav->pop();
    // The lambda holds the QPointer by reference, so it sees it turn null when the dialog is
    // deleted; a dialog that is merely hidden satisfies the wait as well.
    ASSERT_TRUE(waitUntil([&dialog] { return !dialog || !dialog->isVisible(); }));
    EXPECT_EQ(fileBytes(bookPath("b")), before);

    // A new event offers the next ten and the default conditions.
    dialog = dialogFor(page);
    EXPECT_EQ(fieldText(dialog, "eventDialogNumber"), QStringLiteral("50"));
    EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("eventDialogUnlockType"))->currentData().toString(),
              QStringLiteral("none"));
    EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("eventDialogCompleteType"))->currentData().toString(),
              QStringLiteral("prompt"));
    EXPECT_EQ(fieldText(dialog, "eventDialogCompletePrompt"), EventBookEvent::defaultCompleteCondition());
    // A number another event has: the conflict names it twice and the form keeps its input.
    type(dialog, "eventDialogNumber", QStringLiteral("20"));
    type(dialog, "eventDialogTitle", QStringLiteral("Mine"));
    // Started without waiting, unlike in the save() helper: the save stops at the conflict
    // question, which is answered further down in this same test.
    fireAndForget(dialog->save());
    auto* conflict = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(conflict);
    QStringList texts;
    for (auto* label : conflict->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Number 20 is used by the following event: Beta\nBeta\nChange the event "
                                      "number and try again.")));
    shoot(QStringLiteral("dialog_conflict"), conflict);
    ASSERT_TRUE(answerChoice(QStringLiteral("Go back and change it")));
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(fieldText(dialog, "eventDialogTitle"), QStringLiteral("Mine"));
    EXPECT_EQ(fileBytes(bookPath("b")), before);
    // Its own number is no conflict.
    nav->pop();
    // Event "b" keeps 20, the very number that was refused for the new event a moment ago, so the
    // check has to leave out the event being edited.
    dialog = dialogFor(page, "b");
    ASSERT_TRUE(save(dialog));
}

// Neither the text "7" nor the real number 1.5 is converted; both read as 0. A missing id and the
// numeric id 3 are each replaced by a generated id of 36 characters, and the page can then open an
// event by that id.
TEST_F(EventBookEditorPageTest, EventsWithoutATextIdGetOneAndOddNumbersReadAsZero) {
    seed("b", R"([{"number":"7","title":"Text number"},{"id":3,"number":1.5,"title":"Real number"}])");
    auto* page = open("b");
    ASSERT_EQ(page->events().size(), 2u);
    for (const Json& e : page->events()) {
        EXPECT_EQ(jsonString(e, "id").size(), 36);
        EXPECT_EQ(EventBookEvent::numberOf(e), 0);
    }
    QPointer<EventEditDialog> dialog = dialogFor(page, jsonString(page->events()[0], "id").toUtf8().constData());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(fieldText(dialog, "eventDialogNumber"), QStringLiteral("0"));
    nav->pop();  // leaves the form without saving
}

}  // namespace
}  // namespace vorel::test
