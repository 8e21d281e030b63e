// Walks through Backup & Restore and Cloud Service as a person does and keeps a picture of each
// step, phone-sized and desktop-sized, for a person to look at: set VOREL_SCREENSHOT_DIR to a
// folder and run under Xvfb (QT_QPA_PLATFORM=xcb) so that dialogs are in the pictures;
// VOREL_SCREENSHOT_LANG=zh for the Chinese texts.
#include "settings/ui/backup_settings_page.h"
#include "settings/ui/cloud_service_settings_page.h"
#include "settings_page_fixture.h"

#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "platform/path_provider.h"
#include "storage/backup/backup_fixture.h"
#include "support/loopback_http_server.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// These tests make pictures for a person, so they are skipped unless a folder is given. Their
// checks mostly hold a step back until the page has reached the state to be pictured.
class BackupAndCloudScreenshots : public test::SettingsPageTest {
protected:
    // The folder is checked before the base fixture sets anything up, so a skipped test costs
    // nothing. The language is chosen before a page is built, so its texts come out in that
    // language.
    void SetUp() override {
        folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        if (folder.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to write the screenshots";
        SettingsPageTest::SetUp();
        language = qEnvironmentVariable("VOREL_SCREENSHOT_LANG", "en");
        useLanguage(language.toLatin1().constData());
        AppTheme::apply(QColor(AppTheme::kDefaultSeed));
    }
    // The navigator is resized along with the window, as it does not follow by itself here. The
    // wait keeps a picture from being taken in the old layout.
    void resize(QSize size) {
        window->resize(size);
        nav->resize(size);
        ASSERT_TRUE(test::waitForShown(window.get()));
    }
    // The window with whatever dialog is over it.
    void snap(const QString& name) {
        // A picture for a person: the toast and dialog fade in over a fixed time, and the picture
        // is taken after it. It decides no result of this test.
        QTest::qWait(150);
        QPixmap picture;
        // A dialog is a window of its own, so grabbing the main window would leave it out. Under
        // xcb the part of the screen beneath the window is taken instead, dialogs included;
        // elsewhere just the window itself is drawn.
        if (QGuiApplication::platformName() == "xcb")
            picture = QGuiApplication::primaryScreen()->grabWindow(0, window->x(), window->y(), window->width(),
                                                                   window->height());
        else
            picture = window->grab();
        // The language leads the file name, so runs in two languages can share a folder:
        // "en_backup_1_start_400.png" beside "zh_backup_1_start_400.png".
        picture.save(folder + "/" + language + "_" + name + ".png");
    }
    // Runs `act` on the next visible dialog after taking its picture.
    void onDialog(const QString& name, std::function<void(QDialog*)> act) {
        // Name and action are captured by value, since the dialog comes after this function has
        // returned. The picture is taken before the action, which may close the dialog.
        test::whenDialog<QDialog>([this, name, act](QDialog* d) {
            snap(name);
            act(d);
        });
    }

    QString folder;
    QString language;
};

// Goes the whole way round in one run: the archive made in the first half is the one opened and
// restored in the second, so the password typed must be the same both times.
TEST_F(BackupAndCloudScreenshots, BackupAndRestore) {
    test::seedSource(*env);
    resize({400, 800});
    BackupSettingsPage::Hooks hooks;
    int relaunches = 0;
    // Counts the restart in place of performing it, so the test goes on and can check that it was
    // asked for once.
    hooks.relaunch = [&relaunches] { ++relaunches; };
    QPointer<BackupSettingsPage> page = new BackupSettingsPage(test::storesOf(*env), hooks);
    nav->push(page);
    snap("backup_1_start_400");
    resize({1280, 900});
    snap("backup_1_start_1280");
    resize({400, 800});

    // The question about the finished backup comes after the password, so its answer is armed
    // inside this handler, once Continue has been clicked. Armed earlier, it could catch the
    // password dialog instead.
    onDialog("backup_2_password", [this](QDialog* d) {
        d->findChild<QLineEdit*>("backupPasswordField")->setText("s3cret");
        d->findChild<QToolButton*>("backupPasswordEye")->click();
        snap("backup_2_password_shown");
        d->findChild<QPushButton*>("backupPasswordContinue")->click();
        onDialog("backup_3_completed_choice",
                 [](QDialog* choice) { choice->findChild<QPushButton*>("choice0")->click(); });
    });
    QTest::mouseClick(page->findChild<QPushButton*>("createBackupButton"), Qt::LeftButton);
    // Start is also the state before the click, so it proves nothing alone; together with a
    // progress of 1.0 it means that the backup has run and the page has returned.
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->progress() == 1.0 && page->state() == BackupSettingsPage::State::Start; }, 30000));
    snap("backup_4_saved_toast");

    const QStringList saved = QDir(plugin<PathProvider>()->downloadsPath()).entryList({"*.zip"});
    ASSERT_EQ(saved.size(), 1);
    // The file picker gives this path at its next question, so the button below opens the archive
    // just saved.
    picker->next = {QDir(plugin<PathProvider>()->downloadsPath()).filePath(saved.first())};
    onDialog("backup_5_open_password", [](QDialog* d) {
        d->findChild<QLineEdit*>("backupPasswordField")->setText("s3cret");
        d->findChild<QPushButton*>("backupPasswordContinue")->click();
    });
    QTest::mouseClick(page->findChild<QPushButton*>("selectBackupFileButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return page->state() == BackupSettingsPage::State::Preview; }, 30000));
    // Opens the list of chats so that its single rows are in the picture; one of them is then
    // clicked by its selectionKey to show a selection that differs from the first.
    page->findChild<QToolButton*>("expand_chats")->setChecked(true);
    for (QCheckBox* box : page->findChildren<QCheckBox*>())
        if (box->property("selectionKey").toString() == "c2:Second") box->click();
    snap("backup_6_preview_400");
    resize({1280, 900});
    snap("backup_6_preview_1280");
    resize({400, 800});

    onDialog("backup_7_restore_confirm", [](QDialog* d) { d->findChild<QPushButton*>("choice1")->click(); });
    QTest::mouseClick(page->findChild<QPushButton*>("backupPreviewRestore"), Qt::LeftButton);
    // The restore runs on after the confirmation, and the restart dialog is the sign that it has
    // ended.
    ASSERT_TRUE(test::waitUntil([&] { return visible<QDialog>("restoreRestartDialog") != nullptr; }, 30000));
    snap("backup_8_restart");
    visible<QDialog>("restoreRestartDialog")->findChild<QPushButton*>("restoreRestartButton")->click();
    EXPECT_EQ(relaunches, 1);
}

// An archive made without a password: the password question said the keys stay out, and the
// preview says the archive carries none.
TEST_F(BackupAndCloudScreenshots, AnArchiveWithoutAPassword) {
    test::seedSource(*env);
    resize({400, 800});
    BackupSettingsPage::Hooks hooks;
    hooks.relaunch = [] {};
    QPointer<BackupSettingsPage> page = new BackupSettingsPage(test::storesOf(*env), hooks);
    nav->push(page);
    // Cancelling the password question does not cancel the backup: it goes on without a password.
    onDialog("backup_9_password_keys_note", [](QDialog* d) {
        d->findChild<QPushButton*>("backupPasswordCancel")->click();
    });
    QTest::mouseClick(page->findChild<QPushButton*>("createBackupButton"), Qt::LeftButton);
    // Has to match the path that snap builds, because the wait below looks for this very file. The
    // Start state alone would not do, as the page is in it before the click too.
    const QString note = folder + "/" + language + "_backup_9_password_keys_note.png";
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(note) && page->state() == BackupSettingsPage::State::Start; }));

    // The preview opens an archive made by the helper, so this half does not depend on where the
    // page saved its own.
    picker->next = {test::createArchive(*env)};
    QTest::mouseClick(page->findChild<QPushButton*>("selectBackupFileButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return page->state() == BackupSettingsPage::State::Preview; }, 30000));
    snap("backup_10_preview_without_keys");
}

TEST_F(BackupAndCloudScreenshots, CloudService) {
    Server server;
    // Plays the cloud service: the account request gets a user id, and every other request gets an
    // empty answer with status 200, which is enough for saving and clearing.
    server.setHandler([](const Server::Request& r) {
        if (r.path().endsWith("/api/me")) return Server::Response::json(R"({"id":"u-1"})");
        return Server::Response::text("", 200);
    });
    resize({400, 800});
    CloudServiceSettingsPage::Config config;
    // The loopback address is on the list because the test server runs on this machine, and the
    // page is given that server's address below.
    config.allowedHostSuffixes = {"vorel.app", "127.0.0.1"};
    QPointer<CloudServiceSettingsPage> page =
        new CloudServiceSettingsPage(env->stores().preferences(), &env->secureStore(), config);
    nav->push(page);
    // The fields are filled in after loading has ended, so stored values that arrive late cannot
    // replace what is typed here.
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    page->findChild<QLineEdit*>("cloudBaseUrl")->setText(server.url());
    page->findChild<QLineEdit*>("cloudKey")->setText("ck-demo-key");
    snap("cloud_1_account_400");
    QTest::mouseClick(page->findChild<QPushButton*>("cloudLogin"), Qt::LeftButton);
    // The user id comes from the server's answer, so its presence shows that the login went
    // through. The password actions follow it.
    ASSERT_TRUE(test::waitUntil([&] { return page->userId().has_value(); }));
    page->findChild<QAction*>("cloudPasswordGenerate")->trigger();
    page->findChild<QAction*>("cloudPasswordEye")->trigger();
    snap("cloud_2_logged_in_generated_400");
    resize({1280, 900});
    snap("cloud_2_logged_in_generated_1280");
    resize({400, 800});

    // Two pictures of one dialog: onDialog takes the masked one, then the eye button is clicked
    // and the second is taken here before closing.
    onDialog("cloud_3_password_dialog_masked", [this](QDialog* d) {
        d->findChild<QToolButton*>("e2eePasswordEye")->click();
        snap("cloud_4_password_dialog_shown");
        d->findChild<QPushButton*>("e2eeClose")->click();
    });
    QTest::mouseClick(page->findChild<QPushButton*>("cloudSaveButton"), Qt::LeftButton);
    // Waits for the closed dialog as well as the finished setup, so the next picture shows the
    // page with nothing over it.
    ASSERT_TRUE(
        test::waitUntil([&] { return page->e2eeConfigured() && !visible<QDialog>("e2eePasswordDialog"); }, 30000));
    snap("cloud_5_configured");

    // Resetting asks twice. The second question follows the first answer, so its handler is armed
    // inside the first one.
    onDialog("cloud_6_reset_confirm", [this](QDialog* d) {
        d->findChild<QPushButton*>("choice1")->click();
        onDialog("cloud_7_clear_cloud", [](QDialog* clear) { clear->findChild<QPushButton*>("choice1")->click(); });
    });
    QTest::mouseClick(page->findChild<QPushButton*>("cloudResetPassword"), Qt::LeftButton);
    // The toast is compared in the language of the run, as the same test serves both sets of
    // pictures. It marks the end of the clearing, which goes on after the last dialog has closed.
    ASSERT_TRUE(test::waitUntil([] { return toast() == pickText("已清空云端数据", "Cloud data cleared"); }));
    snap("cloud_8_cleared");

    page->findChild<QTabWidget*>("cloudTabs")->setCurrentIndex(1);
    snap("cloud_9_service_tab");
    page->findChild<QTabWidget*>("cloudTabs")->setCurrentIndex(2);
    snap("cloud_10_test_tab_400");
    resize({1280, 900});
    snap("cloud_10_test_tab_1280");
}

}  // namespace
