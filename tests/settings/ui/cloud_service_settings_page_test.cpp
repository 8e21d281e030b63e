// The Cloud Service page as a person uses it, against a cloud server on loopback: login, the E2EE
// password with its one-time dialog and QR code, reset with clearing, the sync switch and the
// test tools; and that no secret reaches a log line or a toast.
#include "settings/ui/cloud_service_settings_page.h"
#include "settings_page_fixture.h"

#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toggle_switch.h"
#include "settings/cloud_sync_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/fake_file_selector.h"
#include "support/loopback_http_server.h"
#include "support/qr_pictures.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// The tests search log lines for these two literals word for word, so they must stay distinctive;
// a short or common word could turn up in an ordinary line and fail the check.
const QString kCloudKey = QStringLiteral("ck-Very-Secret-7731");
const QString kPassword = QStringLiteral("Gentle-Harbour-42!");

// A share sheet that keeps what each shared file held, and how open it was, at the moment of sharing.
class RecordingShareSheet : public ShareSheet {
public:
    // Everything is read before the co_return, because the page deletes its shared copy afterwards
    // and a later look at the disk would find nothing. The three lists grow together, one entry
    // per file, so one index describes one file; a file that cannot be opened is kept as empty
    // bytes.
    QCoro::Task<Outcome> shareFiles(QList<File> files, QString, QString) override {
        for (const File& f : files) {
            paths << f.path;
            QFile file(f.path);
            contents << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            // In Qt's permission flags the two low hex digits are group and others. Owner-only
            // 0x6600 masked with 0x0077 gives 0, so false; 0x6644 gives 0x0044, so true.
            openToOthers << bool(QFile::permissions(f.path) & 0x0077);
        }
        co_return Outcome::Success;
    }
    QCoro::Task<Outcome> shareText(QString, QString) override { co_return Outcome::Success; }
    QStringList paths;
    QList<QByteArray> contents;
    QList<bool> openToOthers;
};

class CloudServicePageTest : public test::SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        // The lambda reads meBody, meStatus and clearStatus when a request arrives, so a test can
        // change the next reply between two clicks. Matching the end of the path serves a base
        // address with or without a prefix such as "/sync". Each other path, the clearing
        // included, gets an empty text with clearStatus.
        server.setHandler([this](const Server::Request& r) {
            if (r.path().endsWith("/api/me")) return Server::Response::json(meBody, meStatus);
            return Server::Response::text("", clearStatus);
        });
    }

    CloudServiceSettingsPage* open() {
        CloudServiceSettingsPage::Config config;
        // The loopback address has to be on this list, or the page would refuse the test server
        // before sending it anything.
        config.allowedHostSuffixes = {"vorel.app", "127.0.0.1"};
        page = new CloudServiceSettingsPage(env->stores().preferences(), &env->secureStore(), config);
        nav->push(page);
        // Loading ends some time after the push, so the helper waits for it; a test that read the
        // fields earlier could see them before the stored values are in.
        EXPECT_TRUE(test::waitUntil([this] { return page && !page->isLoading(); }));
        return page;
    }
    // findChild gives null when no child has both this type and this name, and the helpers below
    // use the result unchecked. An object name changed in the page must be changed here too.
    template <typename T>
    T* find(const QString& name) const {
        return page->findChild<T*>(name);
    }
    void type(const char* field, const QString& text) { find<QLineEdit>(field)->setText(text); }
    void click(const char* button) { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }
    QString secret(const char* item) const { return env->secureStore().values.value(QString::fromLatin1(item)); }
    // Tells a stored empty value from a missing one; secret() returns an empty string for both.
    bool hasSecret(const char* item) const { return env->secureStore().values.contains(QString::fromLatin1(item)); }

    // Leaves the page logged in with the fixture's user. A failed ASSERT returns from this helper
    // only, and the calling test runs on.
    void login() {
        type("cloudBaseUrl", server.url("/sync"));
        type("cloudKey", kCloudKey);
        click("cloudLogin");
        ASSERT_TRUE(test::waitUntil([this] { return page->userId().has_value(); }));
    }
    // Saves the typed password and reads the one-time dialog: the masked text, the revealed one,
    // whether it holds the QR picture.
    struct Shown {
        QString masked, revealed;
        bool qr = false;
    };
    // The dialog handler is registered before the click, so that it is in place when the dialog
    // appears. The first wait lasts until the handler has filled the local result it holds by
    // reference; the second lasts until the page itself reports the password as set up.
    Shown saveWithPassword(const QString& password) {
        type("cloudPassword", password);
        Shown shown;
        test::whenDialog<QDialog>([&shown](QDialog* d) {
            auto* text = d->findChild<QLabel*>("e2eePasswordText");
            shown.masked = text->text();
            // The same label shows both forms, so the masked text has to be read before this click
            // and the revealed one after it.
            d->findChild<QToolButton*>("e2eePasswordEye")->click();
            shown.revealed = text->text();
            shown.qr = d->findChild<QLabel*>("e2eePasswordQr") != nullptr;
            QTest::mouseClick(d->findChild<QPushButton*>("e2eeClose"), Qt::LeftButton);
        });
        click("cloudSaveButton");
        EXPECT_TRUE(test::waitUntil([&shown] { return !shown.revealed.isEmpty(); }));
        EXPECT_TRUE(test::waitUntil([this] { return page->e2eeConfigured(); }));
        return shown;
    }

    Server server;
    // The id is a JSON number here, while the key derivation takes it as text: 42 becomes "42".
    QByteArray meBody = R"({"id":42,"name":"Ann"})";
    int meStatus = 200;
    int clearStatus = 200;
    // Becomes null when the page is destroyed, which is why the wait in open() tests it before
    // calling isLoading().
    QPointer<CloudServiceSettingsPage> page;
};

// Each case plants a parameter text beside a key and opens a new page. Only the older form is
// removed, and its key goes with it. Text that is not a JSON object is left in the store but does
// not count as configured, so "kept" and "configured" differ in the last two cases.
TEST_F(CloudServicePageTest, OpeningDropsOnlyParametersOfTheOlderSaltForm) {
    struct Case {
        const char* name;
        QString params;
        bool kept;
        bool configured;
    } cases[] = {
        {"older form", R"({"alg":"AES-256-GCM","saltDerivedFrom":"cloud_key#lunar-kx7q-r2"})", false, false},
        {"from the user id", R"({"alg":"AES-256-GCM","saltDerivedFrom":"user_id#lunar-kx7q-r2"})", true, true},
        {"random salt", R"({"saltDerivedFrom":"random"})", true, true},
        {"not JSON", "{oops", true, false},
        {"a JSON list", "[1]", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the notice raised by the first case could still be read in the second,
        // which expects none.
        ToastUtils::clearSnackBars();
        // Assigning the whole map restores the items that the case before may have removed.
        env->secureStore().values = {{"e2ee_params", c.params}, {"e2ee_key", "a2V5"}, {"cloud_key", kCloudKey}};
        open();
        EXPECT_EQ(hasSecret("e2ee_params"), c.kept);
        EXPECT_EQ(hasSecret("e2ee_key"), c.kept);
        EXPECT_EQ(page->e2eeConfigured(), c.configured);
        // Comparing the two booleans checks both directions: the notice must appear when the
        // parameters are dropped and must be absent when they are kept.
        EXPECT_EQ(toast() == "After reset, only new sync content is affected, and existing cloud data will be cleared.",
                  !c.kept);
        EXPECT_EQ(find<QLineEdit>("cloudKey")->text(), kCloudKey);
        EXPECT_EQ(find<QLineEdit>("cloudBaseUrl")->text(), PreferenceValueStore::defaultCloudApiBaseUrl());
        nav->pop();
    }
}

// The rows go from checks made by the page alone to replies from the server, and "requested" marks
// the border. In the first five the request list must stay empty, which shows that the key never
// left for a refused address.
TEST_F(CloudServicePageTest, LoginIsRefusedBeforeAnyRequestOrWhenTheServerSaysNo) {
    open();
    EXPECT_TRUE(find<QPushButton>("cloudSaveAction")->isVisible());
    find<QTabWidget>("cloudTabs")->setCurrentIndex(1);
    EXPECT_FALSE(find<QPushButton>("cloudSaveAction")->isVisible()) << "Save belongs to the Account tab";
    find<QTabWidget>("cloudTabs")->setCurrentIndex(0);

    // The second row's host ends with the letters of an allowed suffix but has no dot before them,
    // so the match must respect whole host labels. The third has an allowed host and fails for its
    // plain http. Fields with only spaces count as empty. The last two rows get status 200, so it
    // is the body that makes the login fail.
    struct Case {
        const char* name;
        QString url;
        QString key;
        QByteArray body;
        QString message;
        bool requested;
    } cases[] = {
        {"no address", "  ", kCloudKey, "", "Please enter cloud server base URL first", false},
        {"host outside the list", "https://evilvorel.app", kCloudKey, "",
         "The cloud address must be on the list of allowed domains", false},
        {"plain http to another machine", "http://sync.vorel.app", kCloudKey, "",
         "The cloud address must be on the list of allowed domains", false},
        {"a bare domain", "sync.vorel.app", kCloudKey, "", "The cloud address must be on the list of allowed domains",
         false},
        {"no key", server.url(), "  ", "", "Enter CloudKey", false},
        {"not an object", server.url(), kCloudKey, "[]", "Logging in to the cloud server failed", true},
        {"no id", server.url(), kCloudKey, R"({"name":"x"})", "Logging in to the cloud server failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and toasts of the previous row would otherwise satisfy this row's checks.
        server.clearRequests();
        ToastUtils::clearSnackBars();
        meBody = c.body;
        type("cloudBaseUrl", c.url);
        type("cloudKey", c.key);
        click("cloudLogin");
        EXPECT_TRUE(test::waitUntil([] { return !toast().isEmpty(); }));
        EXPECT_EQ(toast(), c.message);
        EXPECT_EQ(!server.requests().isEmpty(), c.requested);
        EXPECT_FALSE(page->userId());
    }
    EXPECT_TRUE(env->secureStore().values.isEmpty()) << "a login stores nothing";
}

// One page goes through login, save, reset, second save and a reset whose clearing fails. The
// steps build on each other: the reset needs the stored key, and the second save needs the
// password field that the reset brings back.
TEST_F(CloudServicePageTest, PasswordSavedShownOnceResetAndSavedAgain) {
    open();
    EXPECT_FALSE(find<QWidget>("cloudE2eeSection")->isVisible());
    login();
    EXPECT_EQ(toast(), "Logged in to cloud server");
    // Login carries the key as a bearer token. The clearing request further down uses the
    // x-cloud-key header instead and must not carry an authorization header.
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer " + kCloudKey.toUtf8());
    EXPECT_EQ(server.lastRequest().path(), "/sync/api/me");
    EXPECT_TRUE(find<QWidget>("cloudE2eeSection")->isVisible());
    EXPECT_FALSE(find<QPushButton>("cloudLogin")->isVisible());

    const Shown shown = saveWithPassword(kPassword);
    // Eight stars stand for a password of 18 characters, so the masked text does not tell its
    // length.
    EXPECT_EQ(shown.masked, "********");
    EXPECT_EQ(shown.revealed, kPassword);
    EXPECT_TRUE(shown.qr);
    EXPECT_EQ(secret("cloud_key"), kCloudKey);
    EXPECT_EQ(env->stores().preferences().getCloudApiBaseUrl(), server.url("/sync"));
    EXPECT_TRUE(find<QLineEdit>("cloudPassword")->text().isEmpty());
    EXPECT_TRUE(find<QPushButton>("cloudResetPassword")->isVisible());
    // The expected key comes from the same derivation function the application provides, so this
    // checks which inputs the page feeds it, the password and the user id "42", and not the
    // algorithm itself.
    const CloudAccount::DerivedKey expected = CloudAccount::deriveKey(kPassword, QStringLiteral("42"));
    EXPECT_EQ(secret("e2ee_key"), expected.keyBase64) << "the salt follows the user id";
    const Json firstParams = parseJson(secret("e2ee_params")).value_or(Json());
    EXPECT_EQ(jsonString(firstParams, "saltDerivedFrom"), "user_id#lunar-kx7q-r2");

    // The stored material is what the sync client loads.
    CloudSyncService client(&env->stores().preferences(), &env->secureStore());
    QCoro::waitFor(client.init());
    EXPECT_TRUE(client.isReady());

    // Reset, and clear the cloud too.
    server.clearRequests();
    // Two answers for two dialogs: the first confirms the reset, the second accepts clearing the
    // cloud. Without an allowed address only the first is asked, as a later test shows.
    test::answerChoices({1, 1});
    click("cloudResetPassword");
    ASSERT_TRUE(test::waitUntil([this] { return !server.requests().isEmpty(); }));
    const Server::Request clear = server.lastRequest();
    EXPECT_EQ(clear.method, "DELETE");
    EXPECT_EQ(clear.path(), "/sync/api/messages/clear-all");
    EXPECT_EQ(clear.header("x-cloud-key"), kCloudKey.toUtf8());
    EXPECT_FALSE(clear.headers.contains("authorization"));
    // The request reaches the server before the page has handled the reply, so the toast needs a
    // wait of its own.
    EXPECT_TRUE(test::waitUntil([] { return toast() == "Cloud data cleared"; }));
    EXPECT_FALSE(hasSecret("e2ee_params"));
    EXPECT_FALSE(hasSecret("e2ee_key"));
    EXPECT_TRUE(find<QLineEdit>("cloudPassword")->isVisible());

    // The same password again: the same key, a new key id.
    saveWithPassword(kPassword);
    EXPECT_EQ(secret("e2ee_key"), expected.keyBase64);
    const Json secondParams = parseJson(secret("e2ee_params")).value_or(Json());
    EXPECT_NE(jsonString(secondParams, "keyId"), jsonString(firstParams, "keyId"));

    // A cloud that refuses the clearing: a warning, and the local reset stands.
    clearStatus = 500;
    test::answerChoices({1, 1});
    click("cloudResetPassword");
    EXPECT_TRUE(test::waitUntil([] { return toast() == "Failed to clear cloud data, please try again"; }));
    EXPECT_FALSE(hasSecret("e2ee_key"));

    // Runs last, so the lines written by each step above are covered, those of the failed clearing
    // included. The derived key is searched for as well as the two typed secrets.
    for (const QString& line : logs()) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.contains(kCloudKey));
        EXPECT_FALSE(line.contains(kPassword));
        EXPECT_FALSE(line.contains(expected.keyBase64));
    }
}

// Here the dialog stays open while its buttons are pressed one after another, so
// saveWithPassword() does not fit: its handler closes the dialog at once. The test keeps its own
// shared pointers to both plugins, to set the picker's answer and read what was shared.
TEST_F(CloudServicePageTest, ThePasswordFileIsReadableOnlyByItsOwnerWhereverItGoes) {
    auto selector = std::make_shared<test::FakeFileSelector>();
    pluginRegistry().add<FileSelector>(selector);
    auto sheet = std::make_shared<RecordingShareSheet>();
    pluginRegistry().add<ShareSheet>(sheet);
    QTemporaryDir chosen;
    open();
    login();
    type("cloudPassword", kPassword);
    QPointer<QDialog> dialog;
    test::whenDialog<QDialog>([&dialog](QDialog* d) { dialog = d; });
    click("cloudSaveButton");
    ASSERT_TRUE(test::waitUntil([&dialog] { return !dialog.isNull(); }));
    auto press = [&dialog](const char* name) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(name), Qt::LeftButton);
    };

    selector->saveAnswer = chosen.filePath("my password.txt");
    ToastUtils::clearSnackBars();
    press("e2eeDownload");
    ASSERT_TRUE(test::waitUntil([] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), "Success");
    EXPECT_TRUE(selector->lastSuggestedName.startsWith("vorel_e2ee_password_"));
    QFile saved(*selector->saveAnswer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), kPassword.toUtf8()) << "the password alone, no line break";
    // A file created with the common mode 0644 would give 0x0044 here, so the page has to narrow
    // the permissions itself.
    EXPECT_EQ(QFile::permissions(*selector->saveAnswer) & 0x0077, 0);

    // QFile does not create missing folders, so opening this path fails. Only the start of the
    // message is compared, as the rest depends on the error reported.
    selector->saveAnswer = chosen.filePath("no such folder/password.txt");
    ToastUtils::clearSnackBars();
    press("e2eeDownload");
    ASSERT_TRUE(test::waitUntil([] { return !toast().isEmpty(); }));
    EXPECT_TRUE(toast().startsWith("Saving failed: ")) << toast().toStdString();

    press("e2eeShare");
    // The sheet fills its three lists without suspending in between, so once a path is there the
    // contents and permissions are too.
    ASSERT_TRUE(test::waitUntil([&sheet] { return !sheet->paths.isEmpty(); }));
    EXPECT_EQ(sheet->contents.first(), kPassword.toUtf8());
    EXPECT_FALSE(sheet->openToOthers.first());
    EXPECT_TRUE(sheet->paths.first().startsWith(env->temporaryPath())) << "the private temporary folder";
    EXPECT_TRUE(test::waitUntil([&sheet] { return !QFile::exists(sheet->paths.first()); }))
        << "the shared copy goes afterwards";
    press("e2eeClose");
}

// The material is planted before the page opens, so there is something to reset. The address is
// emptied only after login, which needs it.
TEST_F(CloudServicePageTest, ResetWithoutAnAllowedAddressDoesNotOfferTheClearing) {
    env->secureStore().values = {{"e2ee_params", R"({"saltDerivedFrom":"random"})"}, {"e2ee_key", "a2V5"}};
    open();
    login();
    type("cloudBaseUrl", "");
    test::answerChoices({1});
    click("cloudResetPassword");
    ASSERT_TRUE(test::waitUntil([this] { return !hasSecret("e2ee_key"); }));
    EXPECT_FALSE(hasSecret("e2ee_params"));
    // Absence can be checked only once background work has ended; a late second dialog or clearing
    // request would otherwise be missed.
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_EQ(visible<ChoiceDialog>("choiceDialog"), nullptr);
    EXPECT_EQ(server.requests().size(), 1) << "only the login";
}

TEST_F(CloudServicePageTest, SyncTurnsOnOnlyWithCompleteAccountSettings) {
    open();
    auto* sync = find<ToggleSwitch>("cloudSyncSwitch");
    find<QTabWidget>("cloudTabs")->setCurrentIndex(1);
    // Saved with an empty CloudKey: the empty key is stored, and sync stays off.
    type("cloudBaseUrl", server.url());
    type("cloudKey", "");
    click("cloudSaveButton");
    ASSERT_TRUE(test::waitUntil([] { return toast() == "Settings saved"; }));
    // The value alone proves nothing, because secret() is also empty for a missing item.
    EXPECT_TRUE(hasSecret("cloud_key"));
    EXPECT_EQ(secret("cloud_key"), "");
    QTest::mouseClick(sync, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([] { return toast() == "Please complete each item in Account Settings first"; }));
    EXPECT_FALSE(sync->isChecked());
    EXPECT_FALSE(env->stores().preferences().getCloudChatSyncEnabled());

    // Parameters and CloudKey both arrive after the page was opened and without a press on Save,
    // so the switch has to judge the state at the moment of the click. No derived key is planted
    // here, and the switch still turns on.
    env->secureStore().values.insert("e2ee_params", R"({"saltDerivedFrom":"random"})");
    type("cloudKey", kCloudKey);
    // The save above raised the same "Settings saved", which must not satisfy the next wait.
    ToastUtils::clearSnackBars();
    QTest::mouseClick(sync, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([] { return toast() == "Settings saved"; }));
    EXPECT_TRUE(sync->isChecked());
    EXPECT_TRUE(env->stores().preferences().getCloudChatSyncEnabled());
    QTest::mouseClick(sync, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([this] { return !env->stores().preferences().getCloudChatSyncEnabled(); }));
}

TEST_F(CloudServicePageTest, TheTestToolsRoundTripWithTheStoredKey) {
    open();
    find<TextareaWithFullScreen>("cloudEncryptInput")->setText("hello cloud");
    click("cloudEncryptButton");
    EXPECT_TRUE(test::waitUntil([] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), "E2EE password not configured. Please set it in Account Settings first.");

    // Exactly 32 bytes, the key length of AES-256. It is inserted while the page is open, so the
    // tool must look the key up at each press rather than once at loading.
    env->secureStore().values.insert("e2ee_key", QString::fromLatin1(QByteArray(32, '\x2a').toBase64()));
    click("cloudEncryptButton");
    EXPECT_TRUE(test::waitUntil([] { return toast() == "Encryption successful"; }));
    const QString envelope = find<TextareaWithFullScreen>("cloudEncryptResult")->text();
    EXPECT_TRUE(envelope.startsWith(R"({"cipher":")"));
    // The envelope goes in unchanged and nothing else is handed over by the test, so the text must
    // carry all that decryption needs besides the stored key.
    find<TextareaWithFullScreen>("cloudDecryptInput")->setText(envelope);
    click("cloudDecryptButton");
    EXPECT_TRUE(test::waitUntil([] { return toast() == "Decryption successful"; }));
    EXPECT_EQ(find<TextareaWithFullScreen>("cloudDecryptResult")->text(), "hello cloud");

    // 16 bytes become 24 base64 characters, while the required 12 bytes become 16. The value is
    // valid base64 and fails for its length alone.
    type("cloudEncryptNonce", QString::fromLatin1(QByteArray(16, 'n').toBase64()));
    click("cloudEncryptButton");
    EXPECT_TRUE(test::waitUntil([] { return toast() == "Nonce must be 12 bytes (16 chars in base64)"; }));
}

// An independent reader program decodes the picture, so an error in the page's own encoder cannot
// hide itself. ZXingReader must be on the PATH: if it cannot start, waitForFinished() returns
// false and the test fails.
TEST_F(CloudServicePageTest, ThePasswordQrCodeReadsBackAsThePassword) {
    const QByteArray png = CloudServiceSettingsPage::qrPng(kPassword);
    QImage image;
    ASSERT_TRUE(image.loadFromData(png, "PNG"));
    EXPECT_EQ(image.size(), QSize(256, 256));
    QTemporaryDir dir;
    const QString file = dir.filePath("qr.png");
    ASSERT_TRUE(image.save(file));
    QProcess reader;
    reader.start("ZXingReader", {file});
    ASSERT_TRUE(reader.waitForFinished(20000));
    // The quotes that the reader prints around the text are part of the match, so a password with
    // extra characters at either end does not pass.
    EXPECT_TRUE(QString::fromUtf8(reader.readAllStandardOutput()).contains("\"" + kPassword + "\""));
}

// The cloud key's scan entry reads the key from a picture of its code; the key stays a secret of
// the field (masked, in no toast) until the person saves.
TEST_F(CloudServicePageTest, TheCloudKeyIsReadFromAPictureOfItsCode) {
    open();
    QAction* scan = page->findChild<QAction*>(QStringLiteral("cloudKeyScan"));
    ASSERT_TRUE(scan);
    scan->trigger();
    // The code holds a whole link with the key as its cloudKey parameter. The field must end up
    // with the parameter's value alone, not the link.
    ASSERT_TRUE(test::pasteQrCode(nav, QStringLiteral("https://cloud.vorel.app/connect?cloudKey=") + kCloudKey));
    ASSERT_TRUE(test::waitUntil([this] { return find<QLineEdit>("cloudKey")->text() == kCloudKey; }));
    EXPECT_EQ(nav->currentPage(), page);
    EXPECT_EQ(find<QLineEdit>("cloudKey")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(toast(), QStringLiteral("Imported"));
    EXPECT_FALSE(hasSecret("cloud_key")) << "nothing is stored before Save";
    for (const QString& line : logs()) EXPECT_FALSE(line.contains(kCloudKey)) << line.toStdString();
}

}  // namespace
