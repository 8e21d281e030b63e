/*
 * Drives the bookmark and history pages as a person would and checks the list each page hands to
 * its callback. A page starts from the list it is given and reports the whole new list after a
 * change, so the tests compare full lists. Actions that open a dialog are coroutines: the editor
 * is started, filled in and only then awaited, while the answer to a confirmation is set before
 * the call.
 */
#include "browser/browser_entry_store.h"
#include "browser/ui/bookmark_manager.h"
#include "browser/ui/history_manager.h"

#include "core/async.h"
#include "core/toast_utils.h"
#include "support/dialog_answers.h"
#include "support/roles_fixture.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace vorel::test {
namespace {

class BrowserManagersTest : public RolesTest {
protected:
    void SetUp() override {
        RolesTest::SetUp();
        nav->push(new QLabel(QStringLiteral("home")), QStringLiteral("/"));
        entries = std::make_unique<BrowserEntryStore>(env->preferences(), [] { return qint64(1'700'000'000'000); });
    }
    static QStringList field(const Json& list, const char* key) {
        QStringList out;
        for (const auto& e : list) out << toQ(e.value(key, std::string()));
        return out;
    }
    // Fills the open bookmark dialog and presses its confirm button.
    void fillEditor(const QString& name, const QString& url) {
        // The wait lets the dialog appear. A failed ASSERT leaves only this helper, not the test
        // that called it.
        QDialog* dialog = waitForVisible<QDialog>(QStringLiteral("bookmarkEditor"));
        ASSERT_TRUE(dialog);
        dialog->findChild<QLineEdit*>(QStringLiteral("bookmarkNameField"))->setText(name);
        dialog->findChild<QLineEdit*>(QStringLiteral("bookmarkUrlField"))->setText(url);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bookmarkConfirm")), Qt::LeftButton);
    }

    std::unique_ptr<BrowserEntryStore> entries;
    // The list from the latest report, replaced as a whole each time.
    Json reported;
    int reports = 0;
};

TEST_F(BrowserManagersTest, BookmarksAreAddedEditedMovedAndImported) {
    auto* page = new BookmarkManager(Json::array(), *entries, [this](const Json& list) {
        reported = list;
        ++reports;
    });
    nav->push(page);
    // Empty: Import offers the eight sites.
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("importBookmarks")), Qt::LeftButton);
    EXPECT_EQ(reported.size(), 8u);
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("Imported"));

    // Incomplete input keeps the dialog open; an address without a scheme gets https.
    auto adding = page->showEditor(-1);
    // A name of spaces counts as missing. The next call fills the same dialog, so this press must
    // not close it.
    fillEditor(QStringLiteral("  "), QStringLiteral("x.org"));
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("Please fill in all information"));
    fillEditor(QStringLiteral("Mine"), QStringLiteral(" example.com "));
    QCoro::waitFor(std::move(adding));
    // A new bookmark goes to the front, before the eight imported ones, with the spaces around its
    // address removed.
    EXPECT_EQ(field(reported, "url").front(), QStringLiteral("https://example.com"));
    EXPECT_EQ(field(reported, "title").front(), QStringLiteral("Mine"));

    // Editing keeps the place and the time; "http://" stays as typed.
    const Json before = reported[1];
    auto editing = page->showEditor(1);
    fillEditor(QStringLiteral("Renamed"), QStringLiteral("http://plain.example"));
    QCoro::waitFor(std::move(editing));
    EXPECT_EQ(reported[1]["url"], "http://plain.example");
    EXPECT_EQ(reported[1]["timestamp"], before["timestamp"]);
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("Bookmark updated"));

    // Dropping the first entry before the fourth puts it third.
    const QStringList order = field(reported, "url");
    // The target is counted before the entry is taken out: 3 means in front of the old fourth
    // entry, which is index 2 once index 0 is gone.
    page->moveEntry(0, 3);
    EXPECT_EQ(field(reported, "url"),
              (QStringList{order[1], order[2], order[0], order[3], order[4], order[5], order[6], order[7], order[8]}));

    // Two bookmarks of one address: deleting the second leaves the first.
    auto again = page->showEditor(-1);
    fillEditor(QStringLiteral("Twin"), QStringLiteral("https://example.com"));
    QCoro::waitFor(std::move(again));
    const int count = int(reported.size());
    // Set beforehand, since confirmDelete asks its question and waits for the answer inside the
    // call.
    answerChoices({1});
    QCoro::waitFor(page->confirmDelete(3));
    EXPECT_EQ(int(reported.size()), count - 1);
    EXPECT_EQ(field(reported, "title").count(QStringLiteral("Twin")), 1);
}

TEST_F(BrowserManagersTest, HistoryDeleteKeepsTheSearchAndRemovesExactlyThatEntry) {
    Json history = Json::array();
    for (const char* url : {"https://cats.example/a", "https://dogs.example/", "https://CATS.example/b"})
        entries->addToHistory(history, QString::fromLatin1(url), QString::fromLatin1(url));
    // Newest first: b, dogs, a.
    auto* page = new HistoryManager(history, [this](const Json& list) { reported = list; });
    nav->push(page);
    page->searchField()->setText(QStringLiteral("cAtS"));
    ASSERT_TRUE(waitForShown(page));
    int shown = 0;
    // Filtering hides rows and does not remove them. isHidden tells whether the row itself was
    // hidden, whatever its parents do.
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("historyRow"))) shown += row->isHidden() ? 0 : 1;
    EXPECT_EQ(shown, 2);
    answerChoices({1});
    // The index counts the full history, not the visible rows: "a" is the second row shown but has
    // index 2.
    QCoro::waitFor(page->confirmDelete(2));  // "a", third in the full history
    EXPECT_EQ(field(reported, "url"), (QStringList{"https://CATS.example/b", "https://dogs.example/"}));
    EXPECT_EQ(page->searchField()->text(), QStringLiteral("cAtS"));
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("History record deleted"));

    answerChoices({1});
    // Clearing also takes entries that the search hides: dogs.example is filtered out here and
    // still goes.
    QCoro::waitFor(page->confirmClearAll());
    EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace vorel::test
