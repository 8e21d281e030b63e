/*
 * Drives the page that edits the list of discovery sources through swipes, dialogs, a scanned code
 * and list moves, and compares the result with the JSON array kept under one preference. A test
 * usually plants that JSON, opens the page, acts on a row and then waits for the stored text to
 * change. Planting comes first, so that the page starts from it. The dialog helpers leave the text
 * of a refusal in a member, which the next use overwrites, so a test reads it right after the
 * call.
 */
#include "settings/ui/home_settings_page.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/qr_scan_page.h"
#include "core/ui/swipe_row.h"
#include "plugins/json_preference_store.h"
#include "roles/catalogue_sources.h"
#include "settings_page_fixture.h"
#include "support/qr_pictures.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

namespace vorel::test {
namespace {

class HomeSettingsPageTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        // The pair holds the Chinese address first and the English one second; the tests expect
        // the English one as the default row.
        CatalogueSources::setDefaultBaseUrls(
            std::pair{QStringLiteral("https://zh.example/oc"), QStringLiteral("https://en.example/oc")});
    }
    void TearDown() override {
        // The addresses are static and outlive the test, so they are reset here to keep later
        // tests in the same process unaffected.
        CatalogueSources::setDefaultBaseUrls(std::nullopt);
        SettingsPageTest::TearDown();
    }
    HomeSettingsPage* open() {
        page = new HomeSettingsPage(env->stores().preferences());
        nav->push(page, QStringLiteral("/settings/discovery"));
        return page;
    }
    void store(const char* json) { env->preferences().setString("home_api_urls", QString::fromUtf8(json)); }
    // Missing or unparsable text gives a default Json instead of an error, so a test that cares
    // whether anything was saved also asks the preference store with contains().
    Json stored() const {
        return parseJson(env->preferences().getString("home_api_urls").value_or(QString())).value_or(Json());
    }
    QStringList storedUrls() const {
        QStringList urls;
        for (const Json& s : stored()) urls << jsonText(s, "url");
        return urls;
    }
    // The rows shown now (rows of an earlier build are deleted on the next turn of the event loop).
    QList<SwipeRow*> rows() const {
        // Runs the pending deletions now; the old rows are still children of the page until then,
        // and findChildren would count them with the new ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page->findChildren<SwipeRow*>(QStringLiteral("apiUrlSwipe"));
    }
    // A horizontal mouse drag across the row, as a finger swipe is made on the desktop.
    static void swipe(QWidget* w, int dx) {
        // The drag starts in the middle and moves in six equal steps: for dx = 150 the offsets are
        // 25, 50 and so on up to 150. A move names no button as changed but reports the left one
        // as held, as a real drag does.
        const QPoint start(w->width() / 2, w->height() / 2);
        const auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 6; ++i)
            send(QEvent::MouseMove, start + QPoint(dx * i / 6, 0), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::LeftButton, Qt::NoButton);
    }
    // Types into the open URL dialog and presses its confirm button; false when it stays open.
    bool typeUrl(const QString& text) {
        // Confirming may destroy the dialog, so the guarded pointer is tested again after the
        // click and the error label is looked up only while the dialog is still open.
        QPointer<QDialog> dialog = waitFor<QDialog>("apiUrlDialog");
        if (!dialog) return false;
        dialog->findChild<QLineEdit*>("apiUrlField")->setText(text);
        dialog->findChild<QPushButton*>("apiUrlConfirm")->click();
        const bool closed = !dialog || !dialog->isVisible();
        auto* error = closed ? nullptr : dialog->findChild<QLabel*>("apiUrlError");
        urlError = error && error->isVisible() ? error->text() : QString();
        return closed;
    }
    QString urlError;  // what the dialog said under its field
    // A refused word leaves the dialog open, so a second call can find it and try again.
    void typeWord(const QString& word) {
        auto* dialog = waitFor<ConfirmWordDialog>(QStringLiteral("confirmWordDialog"));
        ASSERT_TRUE(dialog);
        dialog->field()->setText(word);
        dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm"))->click();
        wordError = dialog->isVisible() ? dialog->errorText() : QString();
    }
    QString wordError;  // what the dialog said under its field
    // Returns null when the wait runs out; callers check the result before using it.
    template <typename T>
    T* waitFor(const QString& name) {
        T* found = nullptr;
        waitUntil([&] { return (found = visible<T>(name)) != nullptr; });
        return found;
    }
    HomeSettingsPage* page = nullptr;
};

TEST_F(HomeSettingsPageTest, TheDefaultRowIsStoredOnlyWithTheFirstChangeAndTheLastCanGo) {
    open();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(jsonText(page->sources()[0], "url"), QStringLiteral("https://en.example/oc"));
    EXPECT_FALSE(env->preferences().contains("home_api_urls"));

    swipe(rows()[0], 150);  // towards the end: delete
    // The word is compared with its case, so "Delete" is refused, while the spaces around " delete
    // " are ignored.
    typeWord(QStringLiteral("Delete"));
    EXPECT_EQ(wordError, QStringLiteral("The input confirmation word is incorrect"));
    typeWord(QStringLiteral(" delete "));
    ASSERT_TRUE(waitUntil([&] { return env->preferences().contains("home_api_urls"); }));
    // The empty array is stored rather than the preference being removed. That is how a list
    // emptied by the person differs from one never changed, which shows the default row.
    EXPECT_EQ(stored(), Json::array());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(toast(), QStringLiteral("Settings saved"));

    // A stored empty list shows no default row.
    delete page;
    open();
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(HomeSettingsPageTest, UrlsAreTrimmedAndNeedALowerCaseWebScheme) {
    store("[]");
    open();
    QTest::mouseClick(page->findChild<QPushButton*>("addApiUrl"), Qt::LeftButton);
    EXPECT_FALSE(typeUrl("   "));
    EXPECT_EQ(urlError, QStringLiteral("Please enter the API address")) << "said inside the dialog";
    // The first entry is a web scheme in capitals and is refused all the same, since the check
    // respects case.
    for (const char* bad : {"HTTP://x", "ftp://x", "x.example"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(typeUrl(QString::fromLatin1(bad)));
        EXPECT_EQ(urlError, QStringLiteral("API address must start with http:// or https://"));
    }
    // Only the outer spaces are removed; the slash at the end is stored as typed.
    EXPECT_TRUE(typeUrl(QStringLiteral("  https://a.example/oc/  ")));
    ASSERT_TRUE(waitUntil([&] { return storedUrls() == QStringList{"https://a.example/oc/"}; }));
    QTest::mouseClick(page->findChild<QPushButton*>("addApiUrl"), Qt::LeftButton);
    EXPECT_TRUE(typeUrl(QStringLiteral("https://a.example/oc/")));
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }));
    EXPECT_NE(stored()[0]["id"], stored()[1]["id"]) << "the same URL twice is two sources";
    EXPECT_EQ(stored()[1]["order"], 1);

    // The scan button opens the scan page: leaving it keeps the field, a pasted picture of a code
    // puts the code's address into it.
    QTest::mouseClick(page->findChild<QPushButton*>("addApiUrl"), Qt::LeftButton);
    QPointer<QDialog> dialog = waitFor<QDialog>("apiUrlDialog");
    ASSERT_TRUE(dialog);
    // The dialog stays alive beneath the scan page, so this pointer is still good after both
    // scans.
    auto* field = dialog->findChild<QLineEdit*>("apiUrlField");
    field->setText("https://kept");
    dialog->findChild<QPushButton*>("apiUrlScan")->click();
    QRScanPage* scan = scanPageOn(nav);
    ASSERT_TRUE(scan);
    QTest::mouseClick(scan->findChild<QToolButton*>(QStringLiteral("qrScanBack")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !qobject_cast<QRScanPage*>(nav->currentPage()); }));
    EXPECT_EQ(field->text(), QStringLiteral("https://kept"));
    dialog->findChild<QPushButton*>("apiUrlScan")->click();
    ASSERT_TRUE(pasteQrCode(nav, QStringLiteral("https://scanned.example/oc/")));
    ASSERT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("https://scanned.example/oc/"); }));
    EXPECT_TRUE(dialog->isVisible()) << "the person still confirms the address";
    dialog->reject();
}

TEST_F(HomeSettingsPageTest, EditSwipesKeepTheRowAndReordersRenumber) {
    store(R"([{"id":"1","url":"https://a","order":0,"extra":true},{"id":"2","url":"https://b","order":1},)"
          R"({"id":"3","url":"https://c","order":2}])");
    open();
    ASSERT_EQ(rows().size(), 3);
    swipe(rows()[1], -150);  // towards the start: edit
    EXPECT_TRUE(typeUrl(QStringLiteral("https://b2")));
    ASSERT_TRUE(waitUntil([&] { return storedUrls() == QStringList{"https://a", "https://b2", "https://c"}; }));
    EXPECT_EQ(rows().size(), 3);
    // The edited row keeps its id, so an edit changes the record in place and does not replace it
    // by a new one.
    EXPECT_EQ(stored()[1]["id"], "2");

    // Dragging the first row to the bottom: the drop place counts the row itself.
    page->list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3);
    ASSERT_TRUE(waitUntil([&] { return storedUrls() == QStringList{"https://b2", "https://c", "https://a"}; }));
    // Each order must equal the new position, so the moved record changes from 0 to 2 and the
    // other two drop by one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stored()[size_t(i)]["order"], i);
    EXPECT_EQ(stored()[2]["extra"], true) << "other keys are carried along";
    page->moveSource(1, 1);
    EXPECT_EQ(storedUrls(), (QStringList{"https://b2", "https://c", "https://a"})) << "a drop in place still saves";
}

}  // namespace
}  // namespace vorel::test
