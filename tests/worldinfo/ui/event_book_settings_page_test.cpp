// The event-book library and its book form, used as a person uses them.
#include "worldinfo/ui/event_book_settings_page.h"

#include "core/ui/elided_label.h"
#include "core/ui/swipe_row.h"
#include "core/ui/textarea_with_full_screen.h"
#include "event_pages_fixture.h"
#include "worldinfo/ui/event_book_editor_page.h"
#include "worldinfo/ui/event_book_form_page.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QFile>
#include <QToolButton>

namespace vorel::test {
namespace {

// Works the library page with real clicks, drags and typed words, and checks the result in the
// page's list, in the files of the book folder and in the toasts. Books are put there through the
// repository, or written as raw files where a test needs content that a normal save would not
// produce. A book that is added while the page is open shows after the page has read the folder
// again, so tests either call loadEventBooks() or leave the editor first. The book form is reached
// through the page, by the add button or a swipe.
class EventBookSettingsPageTest : public EventPagesTest {
protected:
    // Pushes the page under its route name and returns once it has loaded and is shown. As in any
    // helper with EXPECT, a wait that runs out is recorded and the page is returned all the same.
    EventBookSettingsPage* open() {
        auto* page = new EventBookSettingsPage(books(), knowledge());
        nav->push(page, QLatin1String(routes::kEventBooks));
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        EXPECT_TRUE(waitForShown(page));
        return page;
    }
    // The meta is stored as given and may lack keys, as in the tests that pass just a name. The
    // book has no events.
    void seed(const char* id, const char* meta) {
        Json book = Json::object();
        book["id"] = id;
        book["meta"] = Json::parse(meta);
        book["events"] = Json::array();
        ASSERT_TRUE(QCoro::waitFor(books().saveEventBook(book)));
    }
    // Returns null when no visible row has the id, so a caller should check the result before
    // dragging it.
    static SwipeRow* rowOf(EventBookSettingsPage* page, const QString& id) {
        for (auto* row : page->findChildren<SwipeRow*>(QStringLiteral("eventBookRow")))
            if (row->property("bookId").toString() == id && row->isVisible()) return row;
        return nullptr;
    }
    // Sorted by name, so the comparisons say which books pass the search and nothing about their
    // order on the page.
    static QStringList shownNames(EventBookSettingsPage* page) {
        QStringList names;
        for (const Json& b : page->filteredEventBooks()) names << jsonText(b["meta"], "name");
        names.sort();
        return names;
    }
    // A widget that does not exist counts as not visible, so an EXPECT_FALSE holds both for a
    // hidden button and for one that was not built.
    static bool visible(EventBookSettingsPage* page, const char* name) {
        auto* w = page->findChild<QWidget*>(QLatin1String(name));
        return w && w->isVisible();
    }
    // The sign of dx gives the direction: to the right asks to delete the book, to the left opens
    // its form. With -160 the drag goes from x 200 to x 40.
    static void swipe(SwipeRow* row, int dx) { drag(row, QPoint(200, 20), QPoint(200 + dx, 20)); }
    EventBookFormPage* form() { return waitForVisible<EventBookFormPage>(); }
    // Sets all four fields on each call, so nothing from an earlier case is left in the form.
    void fillForm(EventBookFormPage* f, const QString& name, const QString& author, const QString& link,
                  const QString& desp) {
        f->findChild<QLineEdit*>(QStringLiteral("eventBookFormName"))->setText(name);
        f->findChild<QLineEdit*>(QStringLiteral("eventBookFormAuthor"))->setText(author);
        f->findChild<QLineEdit*>(QStringLiteral("eventBookFormLink"))->setText(link);
        f->findChild<TextareaWithFullScreen*>(QStringLiteral("eventBookFormDesp"))->setText(desp);
    }
};

// The multi-select and clear buttons need two books in the library and ignore how many the search
// shows. With one book they are hidden; with two they stay, even when the query "mia" leaves one
// row.
TEST_F(EventBookSettingsPageTest, BarButtonsCountTheWholeLibraryAndTheSearchSkipsLinks) {
    seed("a", R"({"name":"Harbor","author":"Mia","author_link":"https://knots.example","desp":"Fog"})");
    auto* page = open();
    EXPECT_FALSE(visible(page, "eventBooksMultiSelect"));
    EXPECT_FALSE(visible(page, "eventBooksClear"));
    EXPECT_TRUE(visible(page, "eventBooksAdd"));

    seed("b", R"({"name":"Desert","author":"Ode","author_link":"","desp":"Sand and harbor lights"})");
    // The second book was saved behind the page's back, so the page has to be told to read again.
    QCoro::waitFor(page->loadEventBooks());
    ASSERT_TRUE(waitForLayoutShown(page));
    EXPECT_TRUE(visible(page, "eventBooksMultiSelect"));
    EXPECT_TRUE(visible(page, "eventBooksClear"));

    ASSERT_TRUE(click(page, "eventBooksSearch"));
    EXPECT_FALSE(visible(page, "eventBooksSearch")) << "the search button hides while the bar is open";
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("eventBooksSearchField"));
    const struct {
        const char* query;
        QStringList names;
    } cases[] = {
        {"   ", {"Desert", "Harbor"}},
        {"HARBOR", {"Desert", "Harbor"}},  // a name and a description
        {"ode", {"Desert"}},               // the author
        {"knots", {}},                     // only in a link: not searched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        field->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(shownNames(page), c.names);
    }
    field->setText(QStringLiteral("mia"));
    EXPECT_EQ(shownNames(page), QStringList{"Harbor"});
    EXPECT_TRUE(visible(page, "eventBooksMultiSelect")) << "one book shown, two in the library";
    field->setText(QStringLiteral("knots"));
    // The empty state also appears when the search hides both books, not just for an empty
    // library.
    EXPECT_TRUE(visible(page, "eventBooksEmpty"));
}

TEST_F(EventBookSettingsPageTest, AuthorLinksOpenByTheHttpsRule) {
    const struct {
        const char* stored;
        const char* opened;
    } cases[] = {
        {"HTTPS://x", "HTTPS://x"},
        {"example.com", "https://example.com"},
        {"MailTo:a@b.example", "MailTo:a@b.example"},
        {"http://plain.example/p?q=1", "http://plain.example/p?q=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(EventBookSettingsPage::launchAddress(QString::fromUtf8(c.stored)), QString::fromUtf8(c.opened));
    }

    // Three books for the three label texts: with a name and a link the label is the name, with a
    // link alone it is the link, and with a name alone it is "Author: " and the name.
    seed("a", R"({"name":"Harbor","author":"Mia","author_link":"example.com","desp":"Fog"})");
    seed("b", R"({"name":"Links only","author":"","author_link":"HTTPS://x","desp":""})");
    seed("c", R"({"name":"No link","author":"Ode","author_link":"","desp":""})");
    auto* page = open();
    // Expanded first, because the labels are looked for among the visible widgets.
    for (const char* id : {"a", "b", "c"}) page->toggleExpand(QString::fromLatin1(id));
    ASSERT_TRUE(waitForLayoutShown(page));
    QStringList authors;
    for (auto* label : page->findChildren<ElidedLabel*>(QStringLiteral("eventBookAuthor")))
        if (label->isVisible()) authors << label->text();
    authors.sort();
    EXPECT_EQ(authors, (QStringList{"Author: Ode", "HTTPS://x", "Mia"}));
    shoot(QStringLiteral("library_expanded"));

    // A tap on the author's name opens the stored link with "https://" in front.
    for (auto* label : page->findChildren<ElidedLabel*>(QStringLiteral("eventBookAuthor")))
        if (label->isVisible() && label->text() == QLatin1String("Mia")) QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !launcher->launched.isEmpty(); }));
    EXPECT_EQ(launcher->launched.last().toString(), QStringLiteral("https://example.com"));

    // Makes the launcher report a failure. The toast then names the address that could not be
    // opened.
    launcher->succeed = false;
    QCoro::waitFor(page->launchURL(QStringLiteral("HTTPS://x")));
    EXPECT_EQ(toast(), QStringLiteral("Cannot open link: HTTPS://x"));
}

// Three ways to delete with three kinds of question: a swipe asks for "delete", a multi-selection
// asks for a plain confirmation and clearing asks for "clear". The text file is there from the
// start, to show that it is not listed as a book and that clearing removes it too.
TEST_F(EventBookSettingsPageTest, DeletionsAskForTheirWordsAndClearEmptiesTheFolder) {
    seed("a", R"({"name":"One"})");
    seed("b", R"({"name":"Two"})");
    seed("c", R"({"name":"Three"})");
    writeBook(QStringLiteral("notes.txt"), "not a book");
    auto* page = open();

    // A swipe to the right uncovers the delete ground, then asks for "delete", exactly.
    SwipeRow* row = rowOf(page, QStringLiteral("a"));
    ASSERT_TRUE(row);
    // The drag is sent step by step so that the row can be looked at halfway: after the move from
    // x 200 to x 300 its offset is 100. Releasing at x 360 completes the swipe.
    mouse(row, QEvent::MouseButtonPress, QPoint(200, 20), Qt::LeftButton);
    mouse(row, QEvent::MouseMove, QPoint(300, 20), Qt::LeftButton);
    EXPECT_EQ(row->offset(), 100);
    shoot(QStringLiteral("library_swiping"));
    mouse(row, QEvent::MouseMove, QPoint(360, 20), Qt::LeftButton);
    mouse(row, QEvent::MouseButtonRelease, QPoint(360, 20), Qt::NoButton);
    EXPECT_EQ(row->offset(), 0) << "the row springs back";
    // The word is neither trimmed nor compared without case. A wrong word leaves the same dialog
    // open, which is why the loop can answer it again and again.
    for (const char* wrong : {"Delete", " delete", "delete "}) {
        SCOPED_TRACE(wrong);
        ConfirmWordDialog* dialog = confirmWith(QString::fromUtf8(wrong));
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->errorText(), QStringLiteral("The input confirmation word is incorrect"));
    }
    shoot(QStringLiteral("library_delete_word"), waitForVisible<ConfirmWordDialog>());
    confirmWith(QStringLiteral("delete"));
    ASSERT_TRUE(waitUntil([this] { return !QFile::exists(bookPath("a")); }));
    ASSERT_TRUE(waitUntil([page] { return page->eventBooks().size() == 2; }));

    // Several at once: a plain confirmation.
    page->toggleMultiSelectMode();
    page->toggleEventBookSelection(QStringLiteral("b"));
    page->toggleEventBookSelection(QStringLiteral("c"));
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("eventBooksSelectBar"))->isVisible());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("eventBooksSelectedCount"))->text(),
              QStringLiteral("Selected 2 items"));
    shoot(QStringLiteral("library_multi_select"));
    ASSERT_TRUE(click(page, "eventBooksDeleteSelected"));
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->findChild<QLabel*>() != nullptr);
    ASSERT_TRUE(answerChoice(QStringLiteral("Confirm")));
    // Emptying the list and leaving the multi-select mode are waited for together, as the next
    // steps need the normal bar.
    ASSERT_TRUE(waitUntil([page] { return page->eventBooks().empty() && !page->isMultiSelectMode(); }));

    // Clearing removes every file of the folder, books or not.
    seed("d", R"({"name":"Four"})");
    seed("e", R"({"name":"Five"})");
    QCoro::waitFor(page->loadEventBooks());
    ASSERT_TRUE(waitForLayoutShown(page));
    ASSERT_TRUE(click(page, "eventBooksClear"));
    ConfirmWordDialog* dialog = confirmWith(QStringLiteral("Clear"));
    ASSERT_TRUE(dialog);
    // This dialog words its error differently from the one for a swiped row, so the two texts are
    // not interchangeable.
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Incorrect confirmation word"));
    confirmWith(QStringLiteral("clear"));
    ASSERT_TRUE(waitUntil([page] { return page->eventBooks().empty(); }));
    EXPECT_TRUE(QDir(env->documentsPath() + QStringLiteral("/eventbooks")).entryList(QDir::Files).isEmpty());
}

TEST_F(EventBookSettingsPageTest, TheFormChecksItsInputAndStoresExactlyTheFourMetaKeys) {
    auto* page = open();
    ASSERT_TRUE(click(page, "eventBooksAdd"));
    EventBookFormPage* f = form();
    ASSERT_TRUE(f);
    // The name is checked before the link: with both wrong, as in the second row, the warning is
    // about the name. A link without a scheme is refused here, although launchAddress() copes with
    // one that is already stored.
    const struct {
        const char* name;
        const char* link;
        const char* warning;
    } refused[] = {
        {"", "", "Event book name cannot be empty"},
        {"", "ftp://x", "Event book name cannot be empty"},
        {"Tide", "ftp://x", "Author link must start with http://, https:// or mailto:"},
        {"Tide", "www.example.com", "Author link must start with http://, https:// or mailto:"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.warning);
        fillForm(f, QString::fromUtf8(r.name), QString(), QString::fromUtf8(r.link), QString());
        EXPECT_FALSE(QCoro::waitFor(f->save()));
        EXPECT_EQ(toast(), QString::fromUtf8(r.warning));
        EXPECT_TRUE(f->isVisible());
    }
    shoot(QStringLiteral("book_form"));
    // A name of blanks is a name; the link's scheme may be in capitals; nothing is trimmed.
    fillForm(f, QStringLiteral("  "), QStringLiteral(" Mia "), QStringLiteral("HTTPS://Knots.example"),
             QStringLiteral("雾 fog"));
    ASSERT_TRUE(QCoro::waitFor(f->save()));
    ASSERT_TRUE(waitUntil([page] { return page->eventBooks().size() == 1 && !page->isLoading(); }));
    const Json book = page->eventBooks()[0];
    const QString id = jsonText(book, "id");
    EXPECT_EQ(id.size(), 36);
    // The whole file is compared, so the test fixes the order of the keys, the text outside ASCII
    // as plain UTF-8 and the absence of any further key.
    EXPECT_EQ(
        fileBytes(bookPath(id)),
        QByteArray(R"({"id":")") + id.toUtf8() +
            R"(","meta":{"name":"  ","author":" Mia ","author_link":"HTTPS://Knots.example","desp":"雾 fog"},"events":[]})");

    // The description form keeps the id and the events and drops any other meta key.
    writeBook(
        QStringLiteral("old.json"),
        R"({"id":"old","meta":{"extra":1,"name":"Old","desp":"d","author_link":"mailto:a@b.example"},"events":[{"id":"e1","number":3}],"top":true})");
    QCoro::waitFor(page->loadEventBooks());
    ASSERT_TRUE(waitForLayoutShown(page));
    swipe(rowOf(page, QStringLiteral("old")), -160);
    f = form();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->findChild<QLineEdit*>(QStringLiteral("eventBookFormName"))->text(), QStringLiteral("Old"));
    f->findChild<QLineEdit*>(QStringLiteral("eventBookFormAuthor"))->setText(QStringLiteral("Ode"));
    ASSERT_TRUE(QCoro::waitFor(f->save()));
    // The name, link and description come back from the form unchanged, the author is new, and the
    // meta keys are in their fixed order. The key "top" beside the meta is gone as well.
    EXPECT_EQ(
        fileBytes(bookPath(QStringLiteral("old"))),
        QByteArray(
            R"({"id":"old","meta":{"name":"Old","author":"Ode","author_link":"mailto:a@b.example","desp":"d"},"events":[{"id":"e1","number":3}]})"));
}

// The three ids are a path that leaves the folder, a missing one and a number. The file names are
// ordinary, so the books can be read and listed; it is the id inside that opening, editing and
// deleting refuse.
TEST_F(EventBookSettingsPageTest, BooksWhoseIdCannotNameAFileAreListedButNotTouched) {
    writeBook(QStringLiteral("a.json"), R"({"id":"../escape","meta":{"name":"Escaping"},"events":[]})");
    writeBook(QStringLiteral("b.json"), R"({"meta":{"name":"No id"},"events":[]})");
    writeBook(QStringLiteral("c.json"), R"({"id":7,"meta":{"name":"Number id"},"events":[]})");
    auto* page = open();
    ASSERT_EQ(page->eventBooks().size(), 3u);
    for (const Json& book : page->eventBooks()) {
        SCOPED_TRACE(dumpCompact(book).toStdString());
        // An unchanged depth shows that the refused call did not push a page.
        const int depth = nav->depth();
        QCoro::waitFor(page->openEditor(book));
        EXPECT_EQ(nav->depth(), depth);
        EXPECT_EQ(toast(), QStringLiteral("Invalid event book id"));
        // Cleared so that the check after editEventBook() cannot pass on the message of
        // openEditor().
        ToastUtils::clearSnackBars();
        QCoro::waitFor(page->editEventBook(book));
        EXPECT_EQ(toast(), QStringLiteral("Invalid event book id"));
        ToastUtils::clearSnackBars();
        EXPECT_FALSE(QCoro::waitFor(page->deleteEventBook(book)));
        EXPECT_EQ(toast(), QStringLiteral("Invalid event book id"));
    }
    EXPECT_EQ(QDir(env->documentsPath() + QStringLiteral("/eventbooks")).entryList(QDir::Files).size(), 3);
    // One folder up is where "../escape" would lead if the id were joined to the book folder as it
    // stands.
    EXPECT_FALSE(QFile::exists(env->documentsPath() + QStringLiteral("/escape.json")));
}

// The same form is saved twice, first against a blocked folder and then against a usable one. The
// failure must neither close it nor empty it, so that the second save needs no new input.
TEST_F(EventBookSettingsPageTest, AFailedWriteKeepsTheFormOpenWithItsInput) {
    auto* page = open();
    blockBookFolder();
    ASSERT_TRUE(click(page, "eventBooksAdd"));
    EventBookFormPage* f = form();
    ASSERT_TRUE(f);
    fillForm(f, QStringLiteral("Tide"), QStringLiteral("Mia"), QString(), QStringLiteral("kept"));
    EXPECT_FALSE(QCoro::waitFor(f->save()));
    EXPECT_EQ(toast(), QStringLiteral("Save failed"));
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->findChild<QLineEdit*>(QStringLiteral("eventBookFormName"))->text(), QStringLiteral("Tide"));
    unblockBookFolder();
    ASSERT_TRUE(QCoro::waitFor(f->save()));
    ASSERT_TRUE(waitUntil([page] { return page->eventBooks().size() == 1; }));
}

// A long press and a click on the same button must not be confused: the first shows the
// explanation and leaves the file picker alone, the second starts the import.
TEST_F(EventBookSettingsPageTest, TheFloatingButtonImportsANewBookAndALongPressOnlyExplainsIt) {
    auto* page = open();
    auto* button = page->findChild<QToolButton*>(QStringLiteral("eventBooksImport"));
    ASSERT_TRUE(button && button->isVisible());
    // Held until the press counts as long (its explanation shows), then let go.
    QTest::mousePress(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return toast() == QStringLiteral("Import as new event book"); }));
    QTest::mouseRelease(button, Qt::LeftButton);
    // An import started by the release could still be running unseen. Waiting for such work first
    // gives the count of 0 below its meaning.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(picker->calls, 0);

    const QString file = env->temporaryPath() + QStringLiteral("/story.json");
    // This file has its name at the top level and no meta; the import has to move that name into
    // the meta of the new book.
    writeFile(file, R"({"name":"Legacy tale","events":[{"id":"x","number":1,"title":"Start"}]})");
    picker->next = {file};
    QTest::mouseClick(button, Qt::LeftButton);
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    shoot(QStringLiteral("library_import_confirm"), question);
    ASSERT_TRUE(answerChoice(QStringLiteral("Confirm")));
    ASSERT_TRUE(waitUntil([page] { return page->eventBooks().size() == 1 && !page->isLoading(); }));
    EXPECT_EQ(toast(), QStringLiteral("Successfully created new event book"));
    EXPECT_EQ(jsonText(page->eventBooks()[0]["meta"], "name"), QStringLiteral("Legacy tale"));
}

// The library stays below the editor on the navigator, one level deeper, and reads the folder
// again when the editor is popped.
TEST_F(EventBookSettingsPageTest, TheChevronOpensTheEditorAndTheLibraryReadsAgainWhenItCloses) {
    seed("a", R"({"name":"Harbor"})");
    auto* page = open();
    const int depth = nav->depth();
    ASSERT_TRUE(click(page, "eventBookOpen"));
    auto* editor = waitForVisible<EventBookEditorPage>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->bookId(), QStringLiteral("a"));
    EXPECT_EQ(nav->depth(), depth + 1);
    // A change made elsewhere meanwhile shows once the editor is left.
    seed("b", R"({"name":"Desert"})");
    nav->pop();
    // No call to loadEventBooks() comes before this, so the second book can appear only through
    // the page's own reading on return.
    ASSERT_TRUE(waitUntil([page] { return page->eventBooks().size() == 2 && !page->isLoading(); }));
}

}  // namespace
}  // namespace vorel::test
