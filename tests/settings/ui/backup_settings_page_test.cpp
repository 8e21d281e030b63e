// The Backup & Restore page as a person uses it: creating an archive with or without a password
// and saving or sharing it, opening archives (plain, encrypted, damaged), choosing what to restore
// and restoring it, ending with the restart.
#include "settings/ui/backup_preview_view.h"
#include "settings/ui/backup_settings_page.h"
#include "settings_page_fixture.h"

#include "core/ui/app_routes.h"
#include "core/ui/creator_routes.h"
#include "core/ui/toggle_switch.h"
#include "platform/path_provider.h"
#include "settings/ui/settings_routes.h"
#include "storage/backup/backup_fixture.h"
#include "storage/backup/backup_work_root.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <functional>

using namespace vorel;

namespace {

// Tests drive the page through its buttons and the dialogs it opens. Answers to a dialog are
// registered before the click that leads to it, and background work is waited for before folders,
// toasts or the state are checked.
class BackupSettingsPageTest : public test::SettingsPageTest {
protected:
    BackupSettingsPage* open() {
        BackupSettingsPage::Hooks hooks;
        // Counts the request instead of starting the program again, so a test can finish the
        // restart dialog and still go on.
        hooks.relaunch = [this] { ++relaunches; };
        page = new BackupSettingsPage(test::storesOf(*env), hooks);
        nav->push(page);
        return page;
    }
    // Needs a living page: after nav->pop() the page may be deleted, and this would then go
    // through a null pointer.
    template <typename T>
    T* find(const QString& name) const {
        return page->findChild<T*>(name);
    }
    void click(const char* button) { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }

    // Answers the next password dialog: a text to continue with, or nullopt to cancel.
    void answerPassword(std::optional<QString> password) {
        // Must be called before the click that opens the dialog, since it only sets up the
        // reaction. The password is captured by value because the reaction runs after this method
        // has returned.
        test::whenDialog<QDialog>([password](QDialog* d) {
            // Another kind of dialog is left alone, so an unexpected question is not answered with
            // a password.
            if (d->objectName() != "backupPasswordDialog") return;
            if (!password) {
                QTest::mouseClick(d->findChild<QPushButton*>("backupPasswordCancel"), Qt::LeftButton);
                return;
            }
            d->findChild<QLineEdit*>("backupPasswordField")->setText(*password);
            QTest::mouseClick(d->findChild<QPushButton*>("backupPasswordContinue"), Qt::LeftButton);
        });
    }
    bool passwordDialogShown() const { return visible<QDialog>("backupPasswordDialog") != nullptr; }

    QStringList archivesIn(const QString& folder) const {
        // A folder that does not exist gives an empty list, so the checks for "no archive" also
        // hold before the folder is first made.
        return QDir(folder).entryList({"vorel_backup_*.zip"}, QDir::Files);
    }
    // Archives are written here first; a copy reaches downloads() only when the user chooses to
    // save. Telling the two apart lets the tests see whether the working archive was removed or
    // kept.
    QString workingArchives() const { return BackupWorkRoot(env->documentsPath()).archivesFolder(); }
    QString downloads() const { return plugin<PathProvider>()->downloadsPath(); }

    // Opens `archive` through the picker and waits until the page settles.
    void pick(const QString& archive) {
        picker->next = {archive};
        // Remembered before the click, because the counter runs on over several picks in one test;
        // a fixed number would be right for the first pick only.
        const int asked = picker->calls;
        click("selectBackupFileButton");
        // The file was taken, and read (or refused) to the end.
        EXPECT_TRUE(test::waitUntil([&] { return picker->calls > asked; }));
        // Reading goes on in the background after the picker has answered. An encrypted archive
        // also asks for its password on the way, so answerPassword() has to come before pick().
        EXPECT_TRUE(test::waitForDetachedWork());
        EXPECT_NE(page->state(), BackupSettingsPage::State::Loading);
    }

    // A QPointer, because the page is deleted after it is popped, and some tests check exactly
    // that or go on without it.
    QPointer<BackupSettingsPage> page;
    int relaunches = 0;
    test::ArchiveShelf shelf;
};

TEST_F(BackupSettingsPageTest, CancellingThePasswordCreatesNothing) {
    open();
    answerPassword(std::nullopt);
    click("createBackupButton");
    // Both conditions are needed: the dialog may be gone while the page still shows a status.
    EXPECT_TRUE(test::waitUntil([this] { return !passwordDialogShown() && page->statusMessage().isEmpty(); }));
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_EQ(page->state(), BackupSettingsPage::State::Start);
    EXPECT_TRUE(archivesIn(workingArchives()).isEmpty());
    // Cancelling is the user's own choice, so it leaves no message behind either.
    EXPECT_FALSE(ToastUtils::rememberedText());
}

TEST_F(BackupSettingsPageTest, OnlyTheNewArchivesPasswordSaysThatGoingWithoutOneLeavesTheKeysOut) {
    test::seedSource(*env);
    // Made with a password, so that opening it leads to the same dialog as creating an archive
    // does.
    const QString archive = shelf.keep(test::createArchive(*env, "s3cret"));
    open();
    struct Row {
        const char* name;
        std::function<void()> start;
        bool noted;
    };
    // Both rows end in the same dialog by its object name; only the note inside tells them apart.
    // Leaving out keys is a matter for a new archive, since an existing one already has its
    // content.
    const Row rows[] = {
        {"a new archive", [this] { click("createBackupButton"); }, true},
        {"opening an encrypted archive",
         [this, archive] {
             picker->next = {archive};
             click("selectBackupFileButton");
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.start();
        QDialog* dialog = nullptr;
        // The assignment inside the condition keeps the dialog that ended the wait, so the lines
        // below work on the very one that was seen.
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = visible<QDialog>("backupPasswordDialog")) != nullptr; }));
        auto* keysNote = dialog->findChild<QLabel*>("backupPasswordKeysNote");
        EXPECT_EQ(keysNote != nullptr, row.noted);
        if (keysNote) EXPECT_TRUE(keysNote->text().contains("does not include the API keys"));
        QTest::mouseClick(dialog->findChild<QPushButton*>("backupPasswordCancel"), Qt::LeftButton);
        // The second row starts from the same page, so the first must be back at the start before
        // its button is used again.
        ASSERT_TRUE(test::waitUntil([this] { return page->state() == BackupSettingsPage::State::Start; }));
    }
}

// The preview says what the archive holds: a password-protected archive carries the API keys
// (and the restore brings them back), one made without a password carries none. No key is shown.
TEST_F(BackupSettingsPageTest, ThePreviewSaysWhetherTheArchiveCarriesTheApiKeys) {
    test::seedSource(*env);
    // One row per kind of archive. An empty password stands for none, and the note's object name
    // tells which of the two labels the preview built.
    const struct {
        const char* password;
        const char* note;
        const char* said;
    } rows[] = {
        {"s3cret", "apiKeysNote", "This backup carries the API keys (it was made with a password)"},
        {"", "noApiKeysNote", "This backup carries no API keys (it was made without a password)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.password);
        const QString archive = shelf.keep(test::createArchive(*env, QString::fromLatin1(row.password)));
        open();
        // Only the encrypted archive asks. For the plain one no answer is registered, because no
        // password dialog is expected.
        if (*row.password) answerPassword(QString::fromLatin1(row.password));
        pick(archive);
        ASSERT_EQ(page->state(), BackupSettingsPage::State::Preview);
        QStringList notes;
        // Looks for both names whichever row runs, so a preview that showed both notes, or
        // neither, fails on the count of one.
        for (const char* name : {"apiKeysNote", "noApiKeysNote"})
            if (auto* label = find<QLabel>(QString::fromLatin1(name)))
                notes << label->objectName() + ": " + label->text();
        ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
        EXPECT_TRUE(notes[0].startsWith(QString::fromLatin1(row.note) + ": " + row.said)) << notes[0].toStdString();
        QString shown;
        // Gathers the labels of the whole page, hidden ones included, because a key must not stand
        // in any of them.
        for (QLabel* label : page->findChildren<QLabel*>()) shown += label->text() + u'\n';
        for (const char* secret : {"sk-main-secret", "sk-second-secret", "emb-secret"})
            EXPECT_FALSE(shown.contains(QLatin1String(secret))) << secret;
        // The next round opens a page of its own, so this one leaves the navigation first.
        nav->pop();
    }
}

TEST_F(BackupSettingsPageTest, BlankPasswordMakesAPlainArchiveSavedToDownloads) {
    test::seedSource(*env);
    open();
    // Every value the bar takes, as it takes it: a small archive reports its steps in one burst,
    // which a polling timer would miss.
    QList<double> seen;
    auto* bar = page->findChild<QProgressBar*>(QStringLiteral("backupProgressBar"));
    ASSERT_NE(bar, nullptr);
    // Stores fractions of the maximum, so the check below holds whatever range the bar uses. With
    // the page as context, the connection ends when the page does.
    QObject::connect(bar, &QProgressBar::valueChanged, page.data(),
                     [&seen, bar](int value) { seen << double(value) / double(bar->maximum()); });
    answerPassword(QStringLiteral("   "));
    // Choice 0 saves to Downloads, 1 shares, and -1 stands for a question closed without an
    // answer.
    test::answerChoices({0});
    click("createBackupButton");
    // The state alone would prove nothing, as the page is at Start before the click too. Only
    // together with progress 1.0 does it mean that the work was done.
    ASSERT_TRUE(test::waitUntil(
        [this] { return page->progress() == 1.0 && page->state() == BackupSettingsPage::State::Start; }));
    EXPECT_EQ(page->statusMessage(), "Backup completed!");
    // Start and end values do not count: at least one step strictly between 0.3 and 0.7 must have
    // reached the bar.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0.3 && p < 0.7; }))
        << "the bar follows the archive while it is written";

    const QStringList copies = archivesIn(downloads());
    ASSERT_EQ(copies.size(), 1);
    const QString copy = QDir(downloads()).filePath(copies.first());
    // In Qt's permission bits 0x0070 is the group and 0x0007 everyone else, so the masked result
    // is 0 only when neither may read, write or run the file.
    EXPECT_EQ(QFile::permissions(copy) & 0x0077, 0) << "the archive may carry keys: only its owner reads it";
    EXPECT_TRUE(archivesIn(workingArchives()).isEmpty()) << "the working archive goes once it is saved";
    EXPECT_EQ(toast(), "Backup file created: " + copy + "\n\nYou can find it at the above location.");
    // No password is given here. Had the three blanks been used as one, the preview would fail.
    EXPECT_FALSE(test::previewFailure(*env, copy)) << "blanks only mean no password";
}

TEST_F(BackupSettingsPageTest, ASaveThatFailsSaysSoAndKeepsTheArchive) {
    // A file where the Downloads folder should be: nothing can be copied there.
    ASSERT_TRUE(QDir(downloads()).removeRecursively());
    test::writeFile(downloads(), "not a folder");
    open();
    answerPassword(QString());
    test::answerChoices({-1});  // the question closed without an answer saves too
    click("createBackupButton");
    ASSERT_TRUE(test::waitUntil(
        [this] { return page->progress() == 1.0 && page->state() == BackupSettingsPage::State::Start; }));
    // Only the start of the message is fixed; what follows is the reason, which the test leaves
    // open.
    EXPECT_TRUE(toast().startsWith("Saving to the Downloads folder failed: ")) << toast().toStdString();
    EXPECT_EQ(archivesIn(workingArchives()).size(), 1) << "the only copy is not thrown away";
}

TEST_F(BackupSettingsPageTest, SharingReportsSuccessAfterTheSheet) {
    open();
    answerPassword(QStringLiteral("pw"));
    test::answerChoices({1});
    click("createBackupButton");
    // As with saving, progress 1.0 rules out the Start state from before the click.
    ASSERT_TRUE(test::waitUntil(
        [this] { return page->progress() == 1.0 && page->state() == BackupSettingsPage::State::Start; }));
    EXPECT_EQ(share->fileCalls, 1);
    EXPECT_EQ(toast(), "Backup created successfully");
    EXPECT_TRUE(archivesIn(downloads()).isEmpty());

    // The second run repeats the same steps on the same page with a share that fails, which must
    // be reported as a failed backup and still lead back to the start.
    share->failFiles = true;
    answerPassword(QStringLiteral("pw"));
    test::answerChoices({1});
    click("createBackupButton");
    EXPECT_TRUE(test::waitUntil([] { return toast().startsWith("Failed to create backup: "); }));
    EXPECT_TRUE(test::waitUntil([this] { return page->state() == BackupSettingsPage::State::Start; }));
}

TEST_F(BackupSettingsPageTest, ClosingThePageWhileCreatingStillWritesTheArchive) {
    test::seedSource(*env);
    open();
    answerPassword(QString());
    click("createBackupButton");
    // Leaves only once the work has begun; a pop before that would test closing an idle page.
    ASSERT_TRUE(test::waitUntil([this] { return page->state() == BackupSettingsPage::State::Creating; }));
    nav->pop();
    ASSERT_TRUE(test::waitUntil([this] {
        // A widget given to deleteLater() goes only when its DeferredDelete event is handled.
        // Sending these events by hand makes sure the page is really gone and not merely hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page.isNull();
    }));
    // Nobody is left to say where the archive should go, so it stays in the working folder. No
    // choice dialog and no toast may appear on behalf of the closed page.
    EXPECT_TRUE(test::waitUntil([this] { return archivesIn(workingArchives()).size() == 1; }));
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_EQ(visible<ChoiceDialog>("choiceDialog"), nullptr);
    EXPECT_FALSE(ToastUtils::rememberedText());
}

TEST_F(BackupSettingsPageTest, ADamagedFileSaysWhyWithoutAskingForAPassword) {
    const QString damaged = shelf.path("broken.zip");
    // Starts with the signature of a ZIP entry, so the file passes a look at its first bytes and
    // fails only when it is read as an archive.
    test::writeFile(damaged, QByteArray("PK\x03\x04 this is not really an archive"));
    open();
    pick(damaged);
    EXPECT_TRUE(toast().startsWith("Failed to preview backup: ")) << toast().toStdString();
    EXPECT_FALSE(passwordDialogShown());
    EXPECT_EQ(page->state(), BackupSettingsPage::State::Start);
}

TEST_F(BackupSettingsPageTest, AWrongPasswordEndsAtTheStart) {
    test::seedSource(*env);
    const QString archive = shelf.keep(test::createArchive(*env, "right"));
    open();
    answerPassword(QStringLiteral("wrong"));
    pick(archive);
    // The page does not ask again by itself: the user is told, and picks the file anew to try
    // another password.
    EXPECT_EQ(toast(), "Incorrect backup password.");
    EXPECT_EQ(page->state(), BackupSettingsPage::State::Start);
}

TEST_F(BackupSettingsPageTest, AnEncryptedArchiveIsChosenFromAndRestoredWithItsPassword) {
    test::seedSource(*env);
    const QString archive = shelf.keep(test::createArchive(*env, "s3cret"));
    // The live world lost both chats since; only the ticked one comes back.
    test::sql(*env, "DELETE FROM messages");
    test::sql(*env, "DELETE FROM chats");
    open();
    answerPassword(QStringLiteral("s3cret"));
    pick(archive);
    ASSERT_EQ(page->state(), BackupSettingsPage::State::Preview);
    EXPECT_EQ(page->selectedBackupFile(), archive);
    // The choices are filled from the archive that was read, with every item ticked under its
    // "id:name" key.
    EXPECT_EQ(page->detailedOptions()["apiConfigs"], (Json{{"api1:Main", true}, {"api2:Second", true}}));

    find<QToolButton>("expand_chats")->setChecked(true);
    QCheckBox* second = nullptr;
    // Finds the row by its key rather than its place, so the test does not depend on the order of
    // the chats in the archive.
    for (QCheckBox* box : find<QWidget>("items_chats")->findChildren<QCheckBox*>())
        if (box->property("selectionKey").toString() == "c2:Second") second = box;
    ASSERT_TRUE(second);
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(page->detailedOptions()["chats"]["c2:Second"], false);

    // Choice 1 confirms the restore; it must be set up before the click that raises the question.
    test::answerChoices({1});
    QTest::mouseClick(find<QPushButton>("backupPreviewRestore"), Qt::LeftButton);
    QDialog* restart = nullptr;
    // A restore may take long, hence the limit of 30 seconds. If the dialog never comes, the toast
    // is printed, as it may hold the reason.
    ASSERT_TRUE(test::waitUntil([&] { return (restart = visible<QDialog>("restoreRestartDialog")) != nullptr; }, 30000))
        << toast().toStdString();
    EXPECT_EQ(page->statusMessage(), "Restore completed!");
    // Both chats were deleted and c2 was unticked, so c1 alone shows that the restore ran and kept
    // to the choice.
    EXPECT_EQ(test::idsOf(test::rowsOf(*env, "SELECT id FROM chats ORDER BY id")), QStringList{"c1"});
    restart->reject();  // Escape: the dialog stays
    EXPECT_TRUE(restart->isVisible());
    QTest::mouseClick(restart->findChild<QPushButton*>("restoreRestartButton"), Qt::LeftButton);
    EXPECT_EQ(relaunches, 1);
}

TEST_F(BackupSettingsPageTest, ARestoreThatOutlivesItsPageStillEndsInTheRestart) {
    test::seedSource(*env);
    const QString archive = shelf.keep(test::createArchive(*env));
    open();
    pick(archive);
    test::answerChoices({1});
    QTest::mouseClick(find<QPushButton>("backupPreviewRestore"), Qt::LeftButton);
    // Waits for this exact value as the sign that the restore is under way, so that the pop falls
    // in the middle of it. A change to the reported steps would make the wait time out.
    ASSERT_TRUE(test::waitUntil([this] { return page->progress() == 0.3; }));
    nav->pop();
    QDialog* restart = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (restart = visible<QDialog>("restoreRestartDialog")) != nullptr; }, 30000));
    // The page may be deleted or just hidden by now; either way the restart dialog appeared
    // without it on screen, and its button still reaches the hook the page was given.
    EXPECT_TRUE(page.isNull() || !page->isVisible());
    QTest::mouseClick(restart->findChild<QPushButton*>("restoreRestartButton"), Qt::LeftButton);
    EXPECT_EQ(relaunches, 1);
}

TEST_F(BackupSettingsPageTest, CancelInThePreviewTurnsEveryChoiceBackOn) {
    test::seedSource(*env);
    const QString archive = shelf.keep(test::createArchive(*env));
    open();
    pick(archive);
    ASSERT_EQ(page->state(), BackupSettingsPage::State::Preview);
    // Changes one choice of each kind, a category switch and the items of a list, because Cancel
    // has to undo both.
    QTest::mouseClick(find<ToggleSwitch>("restoreSwitch_stories"), Qt::LeftButton);
    QTest::mouseClick(find<QCheckBox>("selectAll_apiConfigs"), Qt::LeftButton);
    EXPECT_EQ(page->restoreOptions()["stories"], false);
    QTest::mouseClick(find<QPushButton>("backupPreviewCancel"), Qt::LeftButton);
    EXPECT_EQ(page->state(), BackupSettingsPage::State::Start);
    EXPECT_EQ(page->restoreOptions(), BackupSelection::allCategories());
    // The categories stay as keys with no items in them, since the items belonged to the archive
    // that was just let go.
    for (const auto& [category, items] : page->detailedOptions().items()) EXPECT_TRUE(items.empty()) << category;
    EXPECT_FALSE(page->selectedBackupFile());

    // A restore confirmation dismissed restores nothing and hides the progress.
    pick(archive);
    // With -1 the question is closed unanswered. The page returns to the preview, not to the
    // start, so the choices are still there to try again.
    test::answerChoices({-1});
    QTest::mouseClick(find<QPushButton>("backupPreviewRestore"), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([this] { return page->state() == BackupSettingsPage::State::Preview; }));
    EXPECT_FALSE(find<QWidget>("backupProgressBlock")->isVisible());
    EXPECT_EQ(relaunches, 0);
}

}  // namespace

namespace {

// The hub shows the tiles of registered routes; the floating panel opens the cloud page by its own.
TEST_F(BackupSettingsPageTest, ThePageSaysWhichSettingsABackupCarriesInThePreviewsWords) {
    open();
    auto* carried = page->findChild<QLabel*>(QStringLiteral("settingsCarriedNote"));
    ASSERT_NE(carried, nullptr);
    // Both places take the sentence from the same function, so the page and the preview cannot
    // drift apart in what they promise.
    EXPECT_EQ(carried->text(), BackupPreviewView::settingsCarried());
    for (const QLabel* label : page->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("all your settings"))) << label->text().toStdString();
}

TEST_F(BackupSettingsPageTest, TheApplicationRegistersBothPages) {
    const auto table = env->routes().table();
    // Two routes lead to the same cloud page class, so each is checked by itself: a missing or
    // swapped registration shows up under its route name.
    struct Case {
        const char* route;
        const char* page;
    } cases[] = {{routes::kBackup, "vorel::BackupSettingsPage"},
                 {routes::kCloudService, "vorel::CloudServiceSettingsPage"},
                 {routes::kCreatorCloud, "vorel::CloudServiceSettingsPage"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        ASSERT_TRUE(table.contains(QString::fromLatin1(c.route)));
        // The table holds builders. The widget comes without an argument, and the unique_ptr
        // deletes it at the end of the round.
        std::unique_ptr<QWidget> built(table.value(QString::fromLatin1(c.route))(QVariant()));
        ASSERT_TRUE(built);
        // The class name comes from the meta object, namespace included, so the page types need
        // not be known here.
        EXPECT_STREQ(built->metaObject()->className(), c.page);
    }
}

}  // namespace
