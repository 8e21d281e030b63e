/*
 * Exercises the LivePage list against the fixture's store: opening, reloading, live updates,
 * deleting and importing. Tests seed pages through manager(), push the list page on nav, and then
 * compare three views of the same state: livePages(), the row widgets and the last toast. The
 * page's own operations are coroutines run with QCoro::waitFor, so whatever a test wants answered
 * on the way, a dialog, a choice or the file picker, has to be set up before the call. Failures
 * are provoked inside the database, by a trigger or a renamed table.
 */
#include "livepage/ui/live_page_list_page.h"
#include "authoring_fixture.h"
#include "core/ui/confirm_word_dialog.h"
#include "livepage/live_page_exchange.h"
#include "livepage/live_page_form.h"
#include "livepage/ui/live_page_ai_create_page.h"
#include "storage/db/db_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"

#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace vorel;

namespace {

class LivePageListPageTest : public test::AuthoringTest {
protected:
    // Returns once loading has ended, whether it succeeded or failed. The test with the unreadable
    // store depends on this, since a failed load also has to bring isLoading() back to false.
    LivePageListPage* openList() {
        auto* page = new LivePageListPage(env->chat().stores);
        nav->push(page);
        EXPECT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    // Waits for the store to finish, so pages are created in the order of the calls and the last
    // one added is the newest. The name is derived from the slug: "dice" is stored as "Page dice".
    void addPage(const char* slug, std::optional<QString> icon = std::nullopt, bool showIcon = true) {
        EXPECT_TRUE(QCoro::waitFor(manager().createLivePage(QStringLiteral("Page ") + slug, slug, "<p>x</p>", icon,
                                                            showIcon, std::nullopt, std::nullopt, "a note")));
    }
    // Each call reuses the same import.json and truncates it, so a path from an earlier call then
    // leads to the new bytes. The QFile closes on return, which flushes the content before an
    // import reads it. Empty bytes give a file of length zero.
    QString writeFile(const QByteArray& bytes) {
        const QString path = env->temporaryPath() + QStringLiteral("/import.json");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Types `word` into the next confirm dialog and presses Delete, then (when still open) Cancel.
    // What the dialog said under its field before the person gave up.
    static QString& wordError() {
        // A function-level static lets the static typeWord and its dialog handler share the text
        // without a fixture instance. It outlives a single test, which is why typeWord clears it
        // first.
        static QString said;
        return said;
    }
    // Call this before deleteLivePage: it registers the handler, and the dialog appears while the
    // delete is being waited for. The word is captured by value, so the handler does not depend on
    // the argument's lifetime.
    static void typeWord(const QString& word) {
        wordError().clear();
        test::whenDialog<ConfirmWordDialog>([word](ConfirmWordDialog* d) {
            d->field()->setText(word);
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
            // An accepted word has closed the dialog by now. After a refused one the error must be
            // read first, and Cancel then ends the dialog so that the waiting delete can return
            // false.
            if (d->isVisible()) {
                wordError() = d->errorText();
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("confirmWordCancel")), Qt::LeftButton);
            }
        });
    }
    // isVisibleTo(page) asks whether a row would show if the page did, so the count also holds
    // while an editor covers the list. Rows without an id are left out.
    static QStringList rowIds(QWidget* page) {
        QStringList ids;
        for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("livePageRow")))
            if (!row->property("livePageId").toString().isEmpty() && row->isVisibleTo(page))
                ids << row->property("livePageId").toString();
        return ids;
    }
};

}  // namespace

TEST_F(LivePageListPageTest, EmptyListOffersTheFirstPageThenShowsCards) {
    LivePageListPage* page = openList();
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("livePageListEmpty"))->isVisible());

    // Three icon cases: none at all, one that is switched off, and one that shows. These pages go
    // straight into the store, and F5 then asks the open list to reload.
    addPage("plain", std::nullopt);
    addPage("hidden", QStringLiteral("🎲"), false);
    addPage("dice", QStringLiteral("🎲"));
    QTest::keyClick(page, Qt::Key_F5);
    // Both conditions are needed: the size shows that the new pages have arrived, and isLoading()
    // that the reload is over before the cards are read.
    ASSERT_TRUE(test::waitUntil([&] { return page->livePages().size() == 3 && !page->isLoading(); }));
    EXPECT_EQ(page->livePages().first().slug, "dice") << "latest update first";
    // A label without text counts as "generic". In list order the cards are dice with its emoji,
    // then hidden and plain, both falling back.
    QStringList icons;
    for (QLabel* icon : page->findChildren<QLabel*>(QStringLiteral("livePageCardIcon")))
        if (icon->isVisibleTo(page)) icons << (icon->text().isEmpty() ? QStringLiteral("generic") : icon->text());
    EXPECT_EQ(icons, (QStringList{"🎲", "generic", "generic"})) << "hidden or absent icons show the web-page icon";

    // Dragging a card towards its start opens its editor; the card stays in the list.
    QWidget* row = nullptr;
    // Looks for the visible row of the first page, dice. Hidden row widgets are skipped, because
    // the drag has to reach the one on show.
    for (QWidget* r : page->findChildren<QWidget*>(QStringLiteral("livePageRow")))
        if (r->isVisibleTo(page) && r->property("livePageId") == page->livePages().first().id) row = r;
    ASSERT_TRUE(row);
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(300, 20));
    for (int x = 300; x >= 150; x -= 10) {
        // Button is NoButton and buttons is LeftButton, which is how Qt describes a move with the
        // left button held down. The loop sends 16 moves, from x = 300 to x = 150 in steps of 10.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 20), row->mapToGlobal(QPointF(x, 20)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &move);
    }
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(150, 20));
    LivePageAiCreatePage* editor = nullptr;
    // The editor does not exist until the drag has pushed it, so each poll searches again and also
    // waits for its page to load.
    ASSERT_TRUE(test::waitUntil([&] {
        editor = window->findChild<LivePageAiCreatePage*>();
        return editor && editor->isLoaded();
    }));
    EXPECT_TRUE(editor->isEditing());
    EXPECT_EQ(editor->form().slug, "dice");
    EXPECT_EQ(rowIds(page).size(), 3);
}

TEST_F(LivePageListPageTest, PagesWrittenElsewhereShowInTheOpenList) {
    // These two are stored before the list opens and arrive with its first load. Later changes
    // have to reach the list while it is open.
    addPage("kept");
    addPage("going");
    LivePageListPage* page = openList();
    ASSERT_EQ(page->livePages().size(), 2);
    // Sorted, so the comparison does not depend on the list's own order, which follows the latest
    // update.
    auto slugs = [page] {
        QStringList shown;
        for (const LivePageConfig& c : page->livePages()) shown << c.slug;
        shown.sort();
        return shown;
    };

    // The model's tool, an import or a restore writes the pages: a new one, a renamed one and a
    // removed one reach the open list without a reload.
    addPage("arrived");
    std::optional<LivePageConfig> kept = QCoro::waitFor(manager().getLivePageBySlug(QStringLiteral("kept")));
    ASSERT_TRUE(kept);
    kept->name = QStringLiteral("Kept, renamed");
    ASSERT_TRUE(QCoro::waitFor(manager().updateLivePage(*kept)));
    const std::optional<LivePageConfig> going = QCoro::waitFor(manager().getLivePageBySlug(QStringLiteral("going")));
    ASSERT_TRUE(going);
    ASSERT_TRUE(QCoro::waitFor(manager().deleteLivePage(going->id)));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return slugs() == QStringList{"arrived", "kept"};
        },
        20000))
        << slugs().join(",").toStdString();
    // The slugs already match before the rename is seen, because "kept" keeps its slug. The new
    // name therefore needs a wait of its own.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const LivePageConfig& c : page->livePages())
                if (c.slug == "kept") return c.name == "Kept, renamed";
            return false;
        },
        20000));
    // The rows follow the list on a later turn of the event loop.
    EXPECT_TRUE(test::waitUntil([&] { return rowIds(page).size() == 2; })) << rowIds(page).size();
}

TEST_F(LivePageListPageTest, DeleteAsksForTheTypedWord) {
    addPage("dice");
    LivePageListPage* page = openList();
    // Kept as a copy, because the list is empty by the end while the id is still needed to query
    // the store.
    const LivePageConfig dice = page->livePages().first();

    // The capital letter makes this a wrong word: the comparison is case-sensitive. Surrounding
    // blanks are forgiven, as " delete " shows further down.
    typeWord(QStringLiteral("Delete"));
    EXPECT_FALSE(QCoro::waitFor(page->deleteLivePage(dice)));
    EXPECT_EQ(wordError(), "Incorrect confirmation word");
    EXPECT_EQ(page->livePages().size(), 1);

    // A failing store keeps the page and its card.
    QCoro::waitFor(env->stores().database().execute(QStringLiteral(
        "CREATE TRIGGER keep_pages BEFORE DELETE ON live_pages BEGIN SELECT RAISE(ABORT, 'kept'); END")));
    typeWord(QStringLiteral("delete"));
    EXPECT_FALSE(QCoro::waitFor(page->deleteLivePage(dice)));
    EXPECT_EQ(toast(), "Delete failed");
    EXPECT_EQ(rowIds(page), QStringList{dice.id});
    QCoro::waitFor(env->stores().database().execute(QStringLiteral("DROP TRIGGER keep_pages")));

    typeWord(QStringLiteral(" delete "));
    EXPECT_TRUE(QCoro::waitFor(page->deleteLivePage(dice)));
    EXPECT_EQ(toast(), "Deleted");
    EXPECT_TRUE(page->livePages().isEmpty());
    EXPECT_FALSE(QCoro::waitFor(manager().getLivePageById(dice.id)));
}

TEST_F(LivePageListPageTest, ImportCreatesAsksBeforeOverwritingAndRefusesBadFiles) {
    LivePageListPage* page = openList();
    struct Case {
        const char* name;
        QByteArray file;
        const char* toast;
    };
    // Each entry breaks one rule and expects the message for it. The empty bytes of the last entry
    // are a marker: the loop turns that file into an oversized one.
    const Case refused[] = {
        {"an array", R"([{"name":"n","slug":"s","htmlCode":"h"}])", "The file is not a LivePage file"},
        {"no htmlCode", R"({"name":"n","slug":"s"})", "The file lacks a required field (name, slug, htmlCode)"},
        {"a null name", R"({"name":null,"slug":"s","htmlCode":"h"})",
         "Import failed: type error: \"name\" is not a text"},
        {"a bad slug", R"({"name":"n","slug":"Bad","htmlCode":"h"})",
         "Import failed: Slug 只能包含小写字母、数字、下划线、连字符"},
        {"above the cap", QByteArray(), "Import failed: the file is larger than 16 MB"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        picker->next = {writeFile(c.file)};
        // A sparse file past the cap: refused before it is read.
        if (c.file.isEmpty()) ASSERT_TRUE(QFile(picker->next.value(0)).resize(LivePageExchange::kMaxImportBytes + 1));
        QCoro::waitFor(page->importLivePage());
        EXPECT_EQ(toast(), c.toast);
    }
    EXPECT_TRUE(QCoro::waitFor(manager().getAllLivePages()).isEmpty()) << "nothing stored";

    LivePageForm form;
    form.name = "Dice";
    form.slug = "dice";
    form.htmlCode = "<p>1</p>";
    picker->next = {writeFile(form.exportBytes())};
    QCoro::waitFor(page->importLivePage());
    EXPECT_EQ(toast(), "Imported");
    ASSERT_TRUE(test::waitUntil([&] { return page->livePages().size() == 1; }));
    // The page as it was before the overwrite, kept to compare the id and both timestamps
    // afterwards.
    const LivePageConfig first = page->livePages().first();
    EXPECT_TRUE(first.showIcon);

    // The same slug again: Cancel leaves it, Overwrite keeps the id and the creation time.
    form.name = "Dice 2";
    picker->next = {writeFile(form.exportBytes())};
    test::answerChoices({0});
    QCoro::waitFor(page->importLivePage());
    EXPECT_EQ(QCoro::waitFor(manager().getLivePageById(first.id))->name, "Dice");
    // updatedAt must be strictly greater below, and an overwrite within the same millisecond could
    // leave it equal. picker->next is not set again, so this import takes the same file as the
    // cancelled one.
    test::waitForNextMillisecond();
    test::answerChoices({1});
    QCoro::waitFor(page->importLivePage());
    EXPECT_EQ(toast(), "Imported");
    const auto overwritten = QCoro::waitFor(manager().getLivePageById(first.id));
    ASSERT_TRUE(overwritten);
    EXPECT_EQ(overwritten->name, "Dice 2");
    EXPECT_EQ(overwritten->createdAt, first.createdAt);
    EXPECT_GT(overwritten->updatedAt, first.updatedAt);
    EXPECT_EQ(QCoro::waitFor(manager().getAllLivePages()).size(), 1);
}

TEST_F(LivePageListPageTest, AStoreThatCannotBeReadIsReportedNotShownAsEmpty) {
    addPage("kept");
    // With the table renamed the query fails although the database is open and a page is stored.
    // The list is empty here too, so the toast is what tells a failure from having no pages.
    QCoro::waitFor(
        env->stores().database().execute(QStringLiteral("ALTER TABLE live_pages RENAME TO live_pages_away")));
    LivePageListPage* page = openList();
    EXPECT_TRUE(toast().startsWith("Load failed: ")) << toast().toStdString();
    EXPECT_TRUE(page->livePages().isEmpty());
}
