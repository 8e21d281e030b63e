// The knowledge-book library on real files, with vectorising against a loopback server that
// answers as an OpenAI-compatible embeddings endpoint.
#include "worldinfo/ui/knowledge_book_settings_page.h"

#include "../event_pages_fixture.h"
#include "core/ui/elided_label.h"
#include "core/ui/swipe_row.h"
#include "core/ui/textarea_with_full_screen.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/role_store.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "worldinfo/knowledge_book_references.h"
#include "worldinfo/ui/knowledge_book_edit_screen.h"
#include "worldinfo/ui/vectorize_progress_dialog.h"
#include "worldinfo/vectorization_service.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QThreadPool>
#include <QToolButton>

namespace vorel::test {
namespace {

using Server = LoopbackHttpServer;
// Known text that the tests look for: it must reach the server in the authorization header, and it
// must not turn up in the captured log or in a failure toast.
const QString kKey = QStringLiteral("sk-Knowledge-5521");

// The vector of a text: its length and its first character's code, so each segment has its own.
Json vectorOf(const QString& text) {
    // "segment number 3" gives [16, 115, 0.5, 0.25]: sixteen characters, and 115 as the code of
    // "s". An empty text gives 0 for both, since there is no first character to read. The server's
    // answers and the checks use the same function, so the stored vectors can be compared for
    // equality.
    return Json::array({double(text.size()), double(text.isEmpty() ? 0 : text[0].unicode()), 0.5, 0.25});
}

// Books are real files in a folder of the test's documents path, and the embeddings endpoint is a
// loopback server inside the test. SetUp joins the two by storing an active API configuration that
// points at that server. Tests write books and side files first, open the page, act on its rows,
// and then read the files, the roles and the event books back. Much of the work goes on after a
// click returns, so results are mostly polled with waitUntil.
class KnowledgeBookPageTest : public EventPagesTest {
protected:
    void SetUp() override {
        // The base class comes first because the stores used further down belong to the
        // environment it sets up.
        EventPagesTest::SetUp();
        server.setHandler([this](const Server::Request& r) {
            const Json body = parseJson(r.body).value_or(Json());
            const QStringList inputs = jsonStringList(body["input"]);
            // The size is noted before the failure is decided, so a batch that is refused still
            // appears in the list.
            batches << int(inputs.size());
            // Counts from 1: with failBatch at 2 the second request gets the error. The default 0
            // cannot match, because the current batch has already been added.
            if (failBatch == batches.size())
                return Server::Response::json(R"({"error":{"message":"overloaded"}})", 500);
            Json data = Json::array();
            // One entry per input, in the order sent and with its index, which lets the caller
            // match vectors to segments.
            for (qsizetype i = 0; i < inputs.size(); ++i)
                data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vectorOf(inputs[i])}});
            return Server::Response::json(toStd(dumpCompact({{"object", "list"}, {"data", data}})).c_str());
        });
        Json config = Json::object();
        config["id"] = "cfg-1";
        config["name"] = "Local";
        config["isActive"] = "true";
        config["apiKey"] = toStd(kKey);
        config["apiBaseUrl"] = toStd(server.url(QStringLiteral("/v1")));
        config["embeddingModel"] = "text-embedding-3-small";
        // The configuration is stored completely before a test body starts, so a page opened there
        // can vectorise at once.
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(env->stores().apiConfigs(), Json::array({config}))));
    }

    QString folder() const { return env->documentsPath() + QStringLiteral("/vectorBook"); }
    QString bookFile(const QString& name) const { return folder() + QLatin1Char('/') + name; }
    // The vectors lie beside the book under its full name: a_b.txt has a_b.txt.vector.json. A
    // rename or a deletion of a book therefore concerns two files.
    QString sideFile(const QString& name) const { return bookFile(name) + QStringLiteral(".vector.json"); }
    void writeBook(const QString& name, const QByteArray& text) { writeFile(bookFile(name), text); }
    QStringList folderFiles() const {
        // Hidden files are listed as well, so a temporary file left behind would break the
        // comparisons made with this list.
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }
    void seedRoles(const Json& roles) { test::storeRoles(env->stores().roles(), roles); }
    Json roles() { return env->stores().roles().getRoleConfigs(); }

    KnowledgeBookSettingsPage* open() {
        auto* page = new KnowledgeBookSettingsPage(env->stores());
        nav->push(page);
        // The page is handed out once it reports ready and its layout is shown, since the tests
        // drag at fixed points inside its rows. These are EXPECTs because the function returns a
        // value.
        EXPECT_TRUE(waitUntil([page] { return page->isReady(); }));
        EXPECT_TRUE(waitForLayoutShown(page));
        return page;
    }
    // Polls, because a row can appear some time after the file or the change that causes it. It
    // gives null if the row does not come.
    static SwipeRow* rowOf(KnowledgeBookSettingsPage* page, const QString& name) {
        SwipeRow* found = nullptr;
        waitUntil([&] { return (found = findRow(page, name)) != nullptr; });
        return found;
    }
    // Looks once, without waiting. Rows that are not visible are passed over, so a row that is on
    // its way out is not taken for the current one.
    static SwipeRow* findRow(KnowledgeBookSettingsPage* page, const QString& name) {
        for (auto* row : page->findChildren<SwipeRow*>(QStringLiteral("knowledgeRow")))
            if (row->isVisible() && row->property("bookName").toString() == name) return row;
        return nullptr;
    }
    static QStringList names(KnowledgeBookSettingsPage* page) {
        QStringList out;
        for (const Json& b : page->books()) out << jsonText(b, "fileName");
        // Sorted, so the comparisons do not depend on the order in which the page keeps its books.
        out.sort();
        return out;
    }
    // Fills the open create/edit screen and saves it.
    void saveEditor(const QString& title, const QString& group, const QString& content) {
        auto* screen = waitForVisible<KnowledgeBookEditScreen>();
        ASSERT_TRUE(screen);
        screen->findChild<QLineEdit*>(QStringLiteral("knowledgeEditTitle"))->setText(title);
        screen->findChild<QLineEdit*>(QStringLiteral("knowledgeEditGroup"))->setText(group);
        screen->findChild<TextareaWithFullScreen*>(QStringLiteral("knowledgeEditContent"))->setText(content);
        // The screen may be deleted as it closes. The guarded pointer turns null then, and the
        // wait below accepts either a deleted or a hidden screen.
        QPointer<KnowledgeBookEditScreen> saving(screen);
        ASSERT_TRUE(screen->save());
        // Saved, the screen closes and the list shows the book.
        ASSERT_TRUE(waitUntil([&saving] { return !saving || !saving->isVisible(); }));
    }
    // Returns when the edit screen has closed. If the name is taken, the question about replacing
    // the book is still to come, and the caller has to answer it.
    void create(KnowledgeBookSettingsPage* page, const QString& title, const QString& content) {
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("knowledgeCreate")), Qt::LeftButton);
        saveEditor(title, {}, content);
    }
    void vectorizeButton(KnowledgeBookSettingsPage* page, const QString& name) {
        SwipeRow* row = rowOf(page, name);
        ASSERT_TRUE(row);
        QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("knowledgeVectorize")), Qt::LeftButton);
    }
    // Searches below the window and not below the page, so the dialog is found even after the page
    // that started the run has been closed. Hidden dialogs do not count.
    VectorizeProgressDialog* progressDialog() {
        for (auto* d : window->findChildren<VectorizeProgressDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Puts the separator on a line of its own between the pieces: 23 pieces have 22 separators,
    // with none at the start or the end.
    static QString segments(int count) {
        QStringList pieces;
        for (int i = 0; i < count; ++i) pieces << QStringLiteral("segment number %1").arg(i);
        return pieces.join(QStringLiteral("\n===[VOrel]===\n"));
    }

    Server server;
    // One number per request in order of arrival, giving how many texts it carried.
    QList<int> batches;
    // The number of the request that is to fail, counted from 1; 0 lets them all succeed.
    int failBatch = 0;
};

TEST_F(KnowledgeBookPageTest, BookNameRule) {
    // Spaces become underscores, and .txt and .md endings are kept. Other titles get .txt added,
    // even when they already have an ending, so x.json becomes x.json.txt. The ending is compared
    // with its case, which is why Upper.TXT gets a second one.
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Notes", "Notes.txt"},
        {"a b", "a_b.txt"},
        {"My Knowledge Book.txt", "My_Knowledge_Book.txt"},
        {"x.md", "x.md"},
        {"x.json", "x.json.txt"},
        {"lore.json", "lore.json.txt"},
        {"Upper.TXT", "Upper.TXT.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KnowledgeBookReferences::bookNameFor(QString::fromUtf8(c.title)), QString::fromUtf8(c.name))
            << c.title;
}

TEST_F(KnowledgeBookPageTest, CreatingAsksBeforeReplacingAndAReplacedTextLosesItsVectors) {
    auto* page = open();
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("knowledgeEmpty"))->isVisible());
    create(page, QStringLiteral("a b"), QStringLiteral("first text"));
    ASSERT_TRUE(waitUntil([&] { return names(page) == QStringList{"a_b.txt"}; }));
    // Multi-select is offered from two books on: the button is hidden with one book and visible
    // after the next is created.
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("knowledgeMultiSelect"))->isVisible());
    create(page, QStringLiteral("x.json"), QStringLiteral("json text"));
    ASSERT_TRUE(waitUntil([&] { return names(page).size() == 2; }));
    EXPECT_EQ(names(page), (QStringList{"a_b.txt", "x.json.txt"}));
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("knowledgeMultiSelect"))->isVisible());

    // Vectors of the first text are placed by hand, so that replacing the book has something to
    // remove.
    writeFile(sideFile(QStringLiteral("a_b.txt")), R"([{"content":"first text","embeddings":[1]}])");
    create(page, QStringLiteral("a b"), QStringLiteral("second text"));
    // The title "a b" leads to the existing a_b.txt, hence the question. After Cancel the file
    // must still hold the first text.
    ASSERT_TRUE(answerChoice(QStringLiteral("Cancel")));
    EXPECT_EQ(fileBytes(bookFile(QStringLiteral("a_b.txt"))), "first text");
    create(page, QStringLiteral("a b"), QStringLiteral("second text"));
    ASSERT_TRUE(answerChoice(QStringLiteral("Overwrite")));
    // The side file is checked right after the new text is seen, without another wait. It must
    // therefore be gone by the time the text is written, or there would be a moment with old
    // vectors beside new text.
    ASSERT_TRUE(waitUntil([&] { return fileBytes(bookFile(QStringLiteral("a_b.txt"))) == "second text"; }));
    EXPECT_FALSE(QFileInfo::exists(sideFile(QStringLiteral("a_b.txt")))) << "old vectors never describe the new text";
    EXPECT_EQ(toast(), "Created");
}

TEST_F(KnowledgeBookPageTest, TheCreateScreenKeepsTitleAndGroupTogetherAndGivesTheContentTheRoom) {
    // Each language is tried in a narrow and in a wide window, because label lengths and the
    // available width both affect the layout.
    const struct {
        const char* language;
        QSize size;
    } looks[] = {{"en", {400, 800}}, {"en", {1000, 700}}, {"zh", {400, 800}}, {"zh", {1000, 700}}};
    for (const auto& [language, size] : looks) {
        SCOPED_TRACE(std::string(language) + " " + std::to_string(size.width()));
        useLanguage(language);
        window->resize(size);
        nav->resize(size);
        auto* page = open();
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("knowledgeCreate")), Qt::LeftButton);
        auto* screen = waitForVisible<KnowledgeBookEditScreen>();
        ASSERT_TRUE(screen);
        ASSERT_TRUE(waitForLayoutShown(screen));
        const auto* title = screen->findChild<QLineEdit*>(QStringLiteral("knowledgeEditTitle"));
        const auto* group = screen->findChild<QLineEdit*>(QStringLiteral("knowledgeEditGroup"));
        const QPlainTextEdit* content =
            screen->findChild<TextareaWithFullScreen*>(QStringLiteral("knowledgeEditContent"))->field();
        // Between the title's field and the group's only the group's label and the spacing.
        const int gap = group->mapTo(screen, QPoint()).y() - title->mapTo(screen, QPoint(0, title->height())).y();
        // Measured from the lower edge of the title's field to the upper edge of the group's
        // field, both in the screen's coordinates. Extra stretch between the two would push it
        // past the limit.
        EXPECT_LT(gap, 48) << gap;
        EXPECT_EQ(screen->size(), size);
        // In the 800 pixel high window the text area must be taller than 400 pixels. The check
        // below it sees to it that this height does not run out past the bottom of the screen.
        EXPECT_GT(content->height(), screen->height() / 2) << content->height() << " of " << screen->height();
        EXPECT_LE(content->mapTo(screen, QPoint(0, content->height())).y(), screen->height());
        shoot(QStringLiteral("knowledge_create_%1_%2x%3")
                  .arg(QLatin1String(language))
                  .arg(size.width())
                  .arg(size.height()));
        // One pop leaves the edit screen and the other the library page, so the next size and
        // language start with a newly built page.
        nav->pop();
        nav->pop();
    }
}

TEST_F(KnowledgeBookPageTest, DeletingTakesTheNameOutOfTheRolesThatUseIt) {
    writeBook(QStringLiteral("a.txt"), "alpha");
    writeBook(QStringLiteral("b.txt"), "beta");
    // The first role's list has outer spaces and an empty entry on purpose. They show whether a
    // list was rewritten or left as it stood.
    seedRoles(Json::parse(R"([{"id":"r1","name":"Mira","enabled_knowledge_books":"  a.txt ,, b.txt"},
                              {"id":"r2","name":"Ode","enabled_knowledge_books":" b.txt ,c.txt"}])"));
    auto* page = open();
    SwipeRow* row = rowOf(page, QStringLiteral("a.txt"));
    ASSERT_TRUE(row);

    // The word is typed exactly; a capital letter is refused and the dialog stays.
    drag(row, QPoint(100, 20), QPoint(260, 20));
    // The helper of these pages returns the dialog, so the refusal and its message can be read
    // while it is still open.
    auto* dialog = confirmWith(QStringLiteral("Delete"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->errorText(), "The input confirmation word is incorrect");
    confirmWith(QStringLiteral("delete"));
    // Keeping the roles keeps the book.
    ASSERT_TRUE(answerChoice(QStringLiteral("Cancel")));
    // The right word is not the end of it: because a role uses the book, a second question
    // follows. Cancelling there keeps the file and also leaves the role's text as it was, spaces
    // included.
    EXPECT_TRUE(QFileInfo::exists(bookFile(QStringLiteral("a.txt"))));
    EXPECT_EQ(jsonText(roles()[0], "enabled_knowledge_books"), "  a.txt ,, b.txt");

    drag(rowOf(page, QStringLiteral("a.txt")), QPoint(100, 20), QPoint(260, 20));
    confirmWith(QStringLiteral("delete"));
    ASSERT_TRUE(answerChoice(QStringLiteral("Confirm")));
    ASSERT_TRUE(waitUntil([&] { return names(page) == QStringList{"b.txt"}; }));
    EXPECT_FALSE(QFileInfo::exists(bookFile(QStringLiteral("a.txt"))));
    // The list "  a.txt ,, b.txt" is split at the commas, trimmed and freed of its empty entry.
    // Without a.txt, "b.txt" is what remains.
    EXPECT_EQ(jsonText(roles()[0], "enabled_knowledge_books"), "b.txt");
    EXPECT_EQ(jsonText(roles()[1], "enabled_knowledge_books"), " b.txt ,c.txt")
        << "a role without the book is untouched";
}

TEST_F(KnowledgeBookPageTest, EditingCarriesARenameEverywhereAndAnUnchangedSaveTouchesNothing) {
    // A book whose name the naming rule would not keep: lore.json turns into lore.json.txt at its
    // next save. The book notes.txt fits the rule and serves as the unchanged case.
    writeBook(QStringLiteral("lore.json"), "old lore");
    writeFile(sideFile(QStringLiteral("lore.json")), R"([{"content":"old lore","embeddings":[0.1,0.2]}])");
    writeBook(QStringLiteral("notes.txt"), "plain notes");
    // The role names the book twice, so the rename has to replace both places and not just the
    // first.
    seedRoles(Json::parse(R"([{"id":"r1","name":"Mira","enabled_knowledge_books":"lore.json, notes.txt,lore.json"}])"));
    // The second event has a space before the name. It is there to show that events are matched by
    // the exact text.
    Json eventBook = Json::parse(R"({"id":"eb1","meta":{"name":"Trip"},"events":[
        {"id":"e1","knowledgeBook":"lore.json"},{"id":"e2","knowledgeBook":" lore.json"}]})");
    ASSERT_TRUE(QCoro::waitFor(books().saveEventBook(eventBook)));
    // Selects the book before the page opens, so the rename also has a stored selection to carry
    // over.
    QCoro::waitFor(knowledge().toggleKnowledgeBookSelection(QStringLiteral("lore.json")));
    auto* page = open();

    // An unchanged save of a name the rule keeps: no file is touched.
    const QDateTime before = QFileInfo(bookFile(QStringLiteral("notes.txt"))).lastModified();
    const QStringList filesBefore = folderFiles();
    drag(rowOf(page, QStringLiteral("notes.txt")), QPoint(300, 20), QPoint(120, 20));
    auto* screen = waitForVisible<KnowledgeBookEditScreen>();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->save());
    // The toast marks the end of the save. Comparing the file time before it would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Saved"); }));
    EXPECT_EQ(QFileInfo(bookFile(QStringLiteral("notes.txt"))).lastModified(), before);
    EXPECT_EQ(folderFiles(), filesBefore);

    // lore.json saved unchanged takes the name lore.json.txt, with everything that named it.
    drag(rowOf(page, QStringLiteral("lore.json")), QPoint(300, 20), QPoint(120, 20));
    screen = waitForVisible<KnowledgeBookEditScreen>();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->save());
    ASSERT_TRUE(waitUntil([&] { return names(page) == QStringList({"lore.json.txt", "notes.txt"}); }));
    // The event books take the new name last.
    ASSERT_TRUE(waitUntil([&] {
        // The event book is the last thing the rename writes. Once the new name is there, the
        // files, roles and selection can be read below without waiting again.
        return parseJson(fileBytes(bookPath(QStringLiteral("eb1")))).value_or(Json())["events"][0]["knowledgeBook"] ==
               "lore.json.txt";
    }));
    EXPECT_EQ(fileBytes(bookFile(QStringLiteral("lore.json.txt"))), "old lore");
    // The side file has moved along with the book, and nothing remains under the old name. The
    // text did not change, so its vectors still hold.
    EXPECT_EQ(folderFiles(), (QStringList{"lore.json.txt", "lore.json.txt.vector.json", "notes.txt"}));
    // Both mentions are replaced and both are kept, so duplicates are not merged. The space after
    // the first comma is gone because the list is joined afresh.
    EXPECT_EQ(jsonText(roles()[0], "enabled_knowledge_books"), "lore.json.txt,notes.txt,lore.json.txt");
    const Json stored = parseJson(fileBytes(bookPath(QStringLiteral("eb1")))).value_or(Json());
    EXPECT_EQ(stored["events"][0]["knowledgeBook"], "lore.json.txt");
    EXPECT_EQ(stored["events"][1]["knowledgeBook"], " lore.json") << "only an exact name is carried";
    EXPECT_EQ(QCoro::waitFor(knowledge().getSelectedKnowledgeBooks()), QStringList{"lore.json.txt"});
    // The stored selection was right already; the page's own copy may follow a little later, so
    // this one is polled.
    EXPECT_TRUE(waitUntil([&] { return page->selectedNames().contains(QStringLiteral("lore.json.txt")); }));

    // A text change drops the vectors and offers to vectorise again.
    drag(rowOf(page, QStringLiteral("lore.json.txt")), QPoint(300, 20), QPoint(120, 20));
    // lore.json.txt fits the naming rule, so this save changes the text and not the name.
    saveEditor(QStringLiteral("lore.json.txt"), {}, QStringLiteral("new lore"));
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    QStringList labels;
    for (auto* b : question->findChildren<QPushButton*>()) labels << b->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Vectorize now")));
    // The vectors are already gone while the question is open. Answering "Later" thus leaves the
    // book without vectors and not with outdated ones.
    EXPECT_FALSE(QFileInfo::exists(sideFile(QStringLiteral("lore.json.txt"))));
    EXPECT_EQ(fileBytes(bookFile(QStringLiteral("lore.json.txt"))), "new lore");
    ASSERT_TRUE(answerChoice(QStringLiteral("Later")));
}

// A rename reads the event books (on a worker) to carry the new name into their events and writes
// them after: an event written between that read and the write stays. The rename changes the
// roles first; from their notice on, the pool's one thread is held, so the read waits for the
// writer, which lets it run, waits for its end and writes before the rename goes on.
TEST_F(KnowledgeBookPageTest, AnEventWrittenWhileARenameReadsTheEventBooksSurvivesIt) {
    writeBook(QStringLiteral("lore.json"), "old lore");
    seedRoles(Json::parse(R"([{"id":"r1","name":"Mira","enabled_knowledge_books":"lore.json"}])"));
    Json eventBook =
        Json::parse(R"({"id":"eb1","meta":{"name":"Trip"},"events":[{"id":"e1","knowledgeBook":"lore.json"}]})");
    ASSERT_TRUE(QCoro::waitFor(books().saveEventBook(eventBook)));
    auto* page = open();
    drag(rowOf(page, QStringLiteral("lore.json")), QPoint(300, 20), QPoint(120, 20));
    auto* screen = waitForVisible<KnowledgeBookEditScreen>();
    ASSERT_TRUE(screen);

    QThreadPool* pool = QThreadPool::globalInstance();
    // Work left over from opening the page is finished first. Otherwise it could take the single
    // thread and upset the order planned below.
    pool->waitForDone();
    // The pool belongs to the whole process, so its size is remembered and put back at the end.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    // Declared outside the handler because the blocking job, the timer and the clean-up all use
    // it.
    QSemaphore release;
    bool written = false;
    QObject::connect(&env->stores().roles(), &RoleStore::roleChanged, page, [&] {
        // The signal can come more than once. Just the first notice sets up the blocked thread and
        // the write.
        if (written) return;
        written = true;
        // The rename reads the event books next: its worker waits behind this one.
        pool->start([&release] { release.tryAcquire(1, 30000); });
        // A zero timer fires when control is back in the event loop, after the rename has queued
        // its read behind the blocked job. Releasing the job and waiting for the pool lets that
        // read finish with the old contents. The new event is then written before the rename gets
        // its result and goes on.
        QTimer::singleShot(0, page, [&] {
            release.release();
            pool->waitForDone();
            books().editEventBook(QStringLiteral("eb1"), [](Json& book) {
                book["events"].push_back(Json{{"id", "e2"}, {"name", "written meanwhile"}});
                return true;
            });
        });
    });
    ASSERT_TRUE(screen->save());
    // Kept in a variable and not asserted here. A failed ASSERT would leave the test at once, with
    // the pool still cut down to one thread.
    const bool renamed = waitUntil([&] { return names(page) == QStringList{"lore.json.txt"}; }) &&
                         waitUntil([&] { return toast() == QStringLiteral("Saved"); });
    // Lets the blocking job go if the timer did not get to it, so that waiting for the pool does
    // not sit out the 30 seconds. If it has ended already, the extra release has no effect.
    release.release();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    ASSERT_TRUE(renamed);
    // Without this check the test could pass although the write in between had not taken place.
    ASSERT_TRUE(written);
    const Json stored = storedBook(QStringLiteral("eb1"));
    // Both changes must be there: the first event with the new name, and the event added in the
    // meantime. Writing back the copy read earlier would have lost the second.
    ASSERT_EQ(stored["events"].size(), 2u);
    EXPECT_EQ(stored["events"][0]["knowledgeBook"], "lore.json.txt");
    EXPECT_EQ(stored["events"][1]["id"], "e2");
}

TEST_F(KnowledgeBookPageTest, VectorisingSendsBatchesOfTenAndStoresEachSegmentWithItsVector) {
    // Created before the page, so the log of the entire run is searched for the key at the end.
    LogCapture logs;
    writeBook(QStringLiteral("big.txt"), segments(23).toUtf8());
    auto* page = open();
    // This slot runs before the dialog's own, so each batch's count is read when the next batch
    // arrives, and the last one when the run closes the dialog.
    QStringList shown;
    QPointer<VectorizeProgressDialog> dialog;
    auto readCount = [&shown, &dialog] {
        if (dialog) shown << dialog->countText();
    };
    const QMetaObject::Connection watching =
        QObject::connect(&VectorizationService::progressStream(), &VectorizationProgress::progress, page, [&, this] {
            // The first signal finds the dialog and reads nothing. The second reads what the first
            // batch left, 10/23, and the third reads 20/23. No signal follows the last batch, so
            // 23/23 is read when the dialog finishes.
            if (dialog) return readCount();
            dialog = window->findChild<VectorizeProgressDialog*>();
            if (dialog) QObject::connect(dialog, &QDialog::finished, page, readCount);
        });
    vectorizeButton(page, QStringLiteral("big.txt"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(sideFile(QStringLiteral("big.txt"))); }));
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QLatin1String("Vectorizing finished")); }));
    // 23 segments go out as two full batches of ten and a rest of three.
    EXPECT_EQ(batches, (QList<int>{10, 10, 3}));
    // The handler refers to local variables of this test, so it is taken off the shared progress
    // stream once the run is over.
    QObject::disconnect(watching);
    EXPECT_EQ(shown, (QStringList{"Vectorizing... (10/23)", "Vectorizing... (20/23)", "Vectorizing... (23/23)"}));
    const Json side = parseJson(fileBytes(sideFile(QStringLiteral("big.txt")))).value_or(Json());
    ASSERT_TRUE(side.is_array());
    ASSERT_EQ(side.size(), 23u);
    for (size_t i = 0; i < side.size(); ++i) {
        const QString content = jsonText(side[i], "content");
        // Besides the texts this checks their order: segments from the second and third batch must
        // follow those of the first.
        EXPECT_EQ(content, QStringLiteral("segment number %1").arg(i));
        EXPECT_EQ(side[i]["embeddings"], vectorOf(content));
    }
    EXPECT_EQ(toast(),
              "Vectorizing finished: Use custom separator (===[VOrel]===) for segmentation, each segment is up "
              "to 3000 characters segmentation, total 23 segments");
    // The page marks the book as vectorised some time after the side file exists, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return page->isVectorizedShown(QStringLiteral("big.txt")); }));
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer " + kKey.toUtf8());
    EXPECT_FALSE(logs.all().contains(kKey));
}

TEST_F(KnowledgeBookPageTest, LargeBooksAskFirstAndAnEmptyBookStoresAnEmptyList) {
    // The two sizes lie on either side of the limit: 10,240 bytes start at once, and one byte more
    // brings up the question.
    writeBook(QStringLiteral("edge.txt"), QByteArray(10240, 'a'));
    writeBook(QStringLiteral("over.txt"), QByteArray(10241, 'a'));
    writeBook(QStringLiteral("empty.txt"), QByteArray());
    auto* page = open();

    vectorizeButton(page, QStringLiteral("over.txt"));
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    QStringList texts;
    for (auto* label : question->findChildren<QLabel*>()) texts << label->text();
    // 10,241 bytes are 10.001 KB, which is shown with two decimals as 10.00.
    EXPECT_TRUE(texts.join(QLatin1Char(' ')).contains(QLatin1String("The file size is 10.00 KB")));
    ASSERT_TRUE(answerChoice(QStringLiteral("Cancel")));
    // The question comes before the first request, so after Cancel the server has seen nothing.
    EXPECT_TRUE(batches.isEmpty());

    vectorizeButton(page, QStringLiteral("edge.txt"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(sideFile(QStringLiteral("edge.txt"))); }))
        << "exactly 10,240 bytes asks nothing";

    // An empty book: nothing is sent, the dialog reads 0/0 and the side file holds [].
    QString shownAtStart;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (auto* d = progressDialog(); d && shownAtStart.isEmpty()) shownAtStart = d->countText();
    });
    // With nothing to send, the dialog may be open for a very short time. The timer looks for it
    // on each pass of the event loop, and the check further down also accepts that it was not
    // caught.
    probe.start(0);
    // Drops the batches sent for edge.txt, so that an empty list afterwards speaks for the empty
    // book alone.
    batches.clear();
    vectorizeButton(page, QStringLiteral("empty.txt"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(sideFile(QStringLiteral("empty.txt"))); }));
    // The file is written even without segments. An empty list and a missing file mean different
    // things, as the page shows this book as vectorised.
    EXPECT_EQ(fileBytes(sideFile(QStringLiteral("empty.txt"))), "[]");
    EXPECT_TRUE(batches.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return toast().endsWith(QLatin1String("total 0 segments")); }));
    EXPECT_TRUE(shownAtStart.isEmpty() || shownAtStart == QStringLiteral("Vectorizing... (0/0)"))
        << shownAtStart.toStdString();
    EXPECT_TRUE(waitUntil([&] { return page->isVectorizedShown(QStringLiteral("empty.txt")); }));
}

TEST_F(KnowledgeBookPageTest, AFailedBatchLeavesTheEarlierSideFileExactlyAsItWas) {
    LogCapture logs;
    writeBook(QStringLiteral("big.txt"), segments(23).toUtf8());
    // Differs from what the run would produce, so a partial or a complete rewrite would both be
    // noticed.
    const QByteArray earlier = R"([{"content":"earlier","embeddings":[9,9]}])";
    writeFile(sideFile(QStringLiteral("big.txt")), earlier);
    auto* page = open();
    failBatch = 2;
    vectorizeButton(page, QStringLiteral("big.txt"));
    // Because the book already has a side file, the page asks before it starts again.
    ASSERT_TRUE(answerChoice(QStringLiteral("Re-vectorize")));
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QLatin1String("Vectorizing failed: ")); }));
    EXPECT_TRUE(toast().contains(QLatin1String("500"))) << toast().toStdString();
    EXPECT_TRUE(toast().contains(QLatin1String("overloaded"))) << toast().toStdString();
    // The second batch fails and the run stops there: it is not sent again, and the third one does
    // not go out.
    EXPECT_EQ(batches, (QList<int>{10, 10}));
    // The first ten vectors had arrived but are not written. The side file is replaced after a
    // complete run or not at all.
    EXPECT_EQ(fileBytes(sideFile(QStringLiteral("big.txt"))), earlier);
    EXPECT_EQ(folderFiles(), (QStringList{"big.txt", "big.txt.vector.json"})) << "nothing beside it";
    EXPECT_FALSE(progressDialog()) << "the dialog closes";
    EXPECT_FALSE(logs.all().contains(kKey));
    EXPECT_FALSE(toast().contains(kKey));
}

TEST_F(KnowledgeBookPageTest, ThePageClosedMidRunStillWritesTheSideFile) {
    writeBook(QStringLiteral("big.txt"), segments(23).toUtf8());
    nav->push(new QWidget());  // the page the library was opened from
    auto* page = open();
    // Turns null when the page is destroyed, which is how the test knows that it is really gone
    // and not just hidden.
    QPointer<KnowledgeBookSettingsPage> alive(page);
    // The first batch answers only after the page is gone.
    server.setHandler([this](const Server::Request& r) {
        const Json body = parseJson(r.body).value_or(Json());
        const QStringList inputs = jsonStringList(body["input"]);
        batches << int(inputs.size());
        Json data = Json::array();
        for (qsizetype i = 0; i < inputs.size(); ++i)
            data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vectorOf(inputs[i])}});
        Server::Response response =
            Server::Response::json(toStd(dumpCompact({{"object", "list"}, {"data", data}})).c_str());
        // Sending the body as a piece with a pause holds each answer back, which leaves time to
        // close the page while the first request is still under way.
        response.pieces = {response.body};
        response.pauseMs = 150;
        return response;
    });
    vectorizeButton(page, QStringLiteral("big.txt"));
    ASSERT_TRUE(waitUntil([&] { return progressDialog() != nullptr; }));
    // Earlier messages are cleared, so the check at the end cannot be answered by an old toast.
    ToastUtils::clearSnackBars();
    ASSERT_TRUE(nav->pop());
    // Carries out the pending deletion now. Without it the page could outlive the pop, and the
    // rest of the run would not be tested without its page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(alive) << "the page is gone while the run goes on";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(sideFile(QStringLiteral("big.txt"))); }));
    const Json side = parseJson(fileBytes(sideFile(QStringLiteral("big.txt")))).value_or(Json());
    EXPECT_EQ(side.size(), 23u);
    // The dialog must close at the end of the run although the page that started it no longer
    // exists.
    EXPECT_TRUE(waitUntil([&] { return progressDialog() == nullptr; }));
    EXPECT_FALSE(toast().startsWith(QLatin1String("Vectorizing finished"))) << "silently";
}

TEST_F(KnowledgeBookPageTest, TheVectorPreviewShowsTenShortenedSegmentsAndTheTotal) {
    writeBook(QStringLiteral("v.txt"), "text");
    Json side = Json::array();
    for (int i = 0; i < 25; ++i) {
        // The first text has exactly 50 characters and must stay whole. The second has 51 and must
        // be cut to 50 with three dots added. The others are short and tell the segments apart.
        const QString content = i == 0   ? QString(50, QLatin1Char('x'))
                                : i == 1 ? QString(51, QLatin1Char('y'))
                                         : QStringLiteral("segment %1").arg(i);
        // Five numbers per vector, so that there is something to leave out: the preview shows the
        // first three and then "...".
        side.push_back({{"content", toStd(content)}, {"embeddings", Json::array({0.5, 1.5, 2.5, 3.5, 4.5})}});
    }
    writeFile(sideFile(QStringLiteral("v.txt")), toStd(dumpCompact(side)).c_str());
    auto* page = open();
    SwipeRow* row = rowOf(page, QStringLiteral("v.txt"));
    ASSERT_TRUE(row);
    auto* title = row->findChild<ElidedLabel*>(QStringLiteral("knowledgeName"));
    // A click on the name of a book with vectors opens the preview, not the editor.
    QTest::mouseClick(title, Qt::LeftButton);
    auto* preview = waitForVisible<QDialog>(QStringLiteral("knowledgeVectorPreview"));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->findChild<QLabel*>(QStringLiteral("previewTitle"))->text(),
              "Vector content preview - v.txt (total 25 segments)");
    // The preview's text is itself JSON, so it is parsed and checked by value, without depending
    // on its line breaks.
    const Json body =
        parseJson(preview->findChild<QPlainTextEdit*>(QStringLiteral("previewBody"))->toPlainText()).value_or(Json());
    // The body stops after ten of the 25 segments; the full number appears in the title.
    ASSERT_EQ(body.size(), 10u);
    EXPECT_EQ(jsonText(body[0], "content"), QString(50, QLatin1Char('x')));
    EXPECT_EQ(jsonText(body[1], "content"), QString(50, QLatin1Char('y')) + QStringLiteral("..."));
    EXPECT_EQ(body[2]["embeddings"], Json::parse(R"([0.5,1.5,2.5,"..."])"));
    // Closes the dialog so that it is not left open when the test ends.
    preview->accept();
}

}  // namespace
}  // namespace vorel::test
