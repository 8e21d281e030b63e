/*
 * Opens the QR scan page through a navigator and gives it pictures by its paste button, the paste
 * key and the file chooser. The picture is put on the clipboard or into a fake picker, then scan()
 * pushes the page and returns a task. A code that is found closes the page and becomes the task's
 * answer; otherwise the page emits readFailed, shows a notice and stays until it is left, which
 * answers nullopt. Reading goes on after the click returns, so the tests wait for the task or the
 * signal.
 */
#include "core/ui/qr_scan_page.h"
#include "support/core_fixture.h"
#include "support/hostile_pictures.h"
#include "support/qr_pictures.h"
#include "support/roles_fixture.h"

#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {

// Holds a shown window with a home page beneath the scan page, so a closed scan page leaves the
// route list at "/" alone.
class QrScanPageTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        picker = std::make_shared<test::FakeFilePicker>();
        // Registered before a scan page exists, so choosing a picture asks the fake and opens no
        // system dialog.
        pluginRegistry().add<FilePicker>(picker);
        root = std::make_unique<QWidget>();
        root->resize(400, 800);
        nav = new AppNavigator(root.get());
        nav->resize(400, 800);
        nav->registerRoute("/", [](const QVariant&) { return new QLabel(QStringLiteral("home")); });
        nav->pushNamed("/");
        root->show();
    }
    // The widgets go first, while the base fixture's services are still there for them. From here
    // on `nav` points at a deleted object, since root owned it.
    void TearDown() override {
        root.reset();
        CoreTest::TearDown();
    }

    // A label that is not found gives a text no check expects, so the comparison fails with a
    // readable message instead of crashing on null.
    static QString labelText(QWidget* page, const char* name) {
        auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }
    static QString buttonText(QWidget* page, const char* name) {
        auto* button = page->findChild<QPushButton*>(QString::fromLatin1(name));
        return button ? button->text() : QStringLiteral("<missing>");
    }
    // Writes the picture into the test's temporary directory and returns its full path. The format
    // is given outright, so the ending of the name plays no part.
    QString saved(const QString& name, const QImage& picture) {
        const QString path = env->temporaryPath() + QLatin1Char('/') + name;
        picture.save(path, "PNG");
        return path;
    }

    // Shared with the plugin registry; kept here so a test can set the files it answers with and
    // read how often it was asked.
    std::shared_ptr<test::FakeFilePicker> picker;
    std::unique_ptr<QWidget> root;
    AppNavigator* nav = nullptr;
};

}  // namespace

TEST_F(QrScanPageTest, SaysHowToReadACodeInBothLanguagesAndBackReturnsNothing) {
    struct Language {
        const char* code;
        QString title, how, choose, paste;
    };
    const Language languages[] = {
        {"en", "Scan QR Code", "Choose a picture with the QR code, or paste one from the clipboard", "Choose picture",
         "Paste picture"},
        {"zh", QStringLiteral("扫描二维码"), QStringLiteral("选择一张带有二维码的图片，或粘贴剪贴板中的图片"),
         QStringLiteral("选择图片"), QStringLiteral("粘贴图片")},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.code);
        // Set before scan() builds the page, whose texts are read straight afterwards.
        useLanguage(l.code);
        auto scanning = QRScanPage::scan(nav);
        auto* page = qobject_cast<QRScanPage*>(nav->currentPage());
        ASSERT_TRUE(page);
        EXPECT_EQ(nav->routeNames().last(), QString::fromLatin1(QRScanPage::kRoute));
        EXPECT_EQ(labelText(page, "qrScanTitle"), l.title);
        EXPECT_EQ(labelText(page, "qrScanHeading"), l.title);
        EXPECT_EQ(labelText(page, "qrScanHow"), l.how);
        EXPECT_EQ(buttonText(page, "qrScanChoose"), l.choose);
        EXPECT_EQ(buttonText(page, "qrScanPaste"), l.paste);
        EXPECT_EQ(page->notice(), QString()) << "nothing to say before a picture was tried";
        EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("qrScanIcon"))->pixmap().isNull());
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("qrScanBack")), Qt::LeftButton);
        EXPECT_EQ(QCoro::waitFor(std::move(scanning)), std::nullopt);
        EXPECT_EQ(nav->routeNames(), QStringList{"/"});
    }
    EXPECT_EQ(QCoro::waitFor(QRScanPage::scan(nullptr)), std::nullopt) << "no navigator, no page";
}

// Every way to a picture: the code's text closes the page with it; anything else leaves the page
// open and says why.
TEST_F(QrScanPageTest, ReadsTheCodeOfAPictureFromTheClipboardOrAFile) {
    // The link has Chinese characters in it, so the result matches only if the text comes through
    // the code as Unicode.
    const QString link = QStringLiteral("https://cards.example/oc/林月.json");
    // A readable picture of one colour. It separates "no code found" from "cannot be read", which
    // the text file named .png below stands for.
    QImage plain(320, 240, QImage::Format_RGB32);
    plain.fill(Qt::darkCyan);
    const QString codeFile = saved(QStringLiteral("code.png"), test::qrPicture(link));
    const QString plainFile = saved(QStringLiteral("plain.png"), plain);
    const QString notAPicture = env->temporaryPath() + QStringLiteral("/notes.png");
    {
        // The inner scope closes the file, so the words are written out before a case reads them.
        QFile f(notAPicture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("just words");
    }
    enum class Way { PasteButton, PasteKey, Choose };
    struct Case {
        const char* name;
        std::function<void()> prepare;  // the clipboard or the file the person chooses
        Way way;
        // When set, the page must close with this text and `notice` is not looked at; when empty,
        // the page must stay and show `notice`.
        std::optional<QString> result;  // the text the page closes with
        QString notice;                 // what the page says when it stays
    };
    // This helper and the ones after it return a step to run later. The clipboard and the picker
    // are shared by the cases, so each case fills them just before its page opens.
    auto clipboardPicture = [](QImage picture) { return [picture] { test::copyPicture(picture); }; };
    auto clipboardFile = [](QString path) {
        return [path] {
            auto* data = new QMimeData;
            data->setUrls({QUrl::fromLocalFile(path)});
            // The clipboard takes ownership of the data object, so it is not deleted here.
            QGuiApplication::clipboard()->setMimeData(data);
        };
    };
    auto chosen = [this](QStringList files) { return [this, files] { picker->next = files; }; };
    // Another program offers a copied picture encoded, in the formats it can write.
    auto offered = [](QString format, QByteArray bytes) {
        return [format, bytes] {
            auto* data = new QMimeData;
            data->setData(format, bytes);
            // Words offered beside the picture must not win: the page has to go by the picture,
            // not report that there is none.
            data->setData(QStringLiteral("text/plain"), "a picture");
            QGuiApplication::clipboard()->setMimeData(data);
        };
    };
    QByteArray codePng;
    {
        QFile f(codeFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        codePng = f.readAll();
    }
    const QString bombFile =
        test::writeBytes(env->temporaryPath() + QStringLiteral("/bomb.png"), test::pngDeclaringTwoGigabytes());
    const Case cases[] = {
        {"a code on the clipboard", clipboardPicture(test::qrPicture(link)), Way::PasteButton, link, {}},
        {"the paste key", clipboardPicture(test::qrPicture(link)), Way::PasteKey, link, {}},
        {"a picture file copied in a file manager", clipboardFile(codeFile), Way::PasteButton, link, {}},
        {"a picture without a code", clipboardPicture(plain), Way::PasteButton, std::nullopt,
         "No code found in this picture"},
        {"words on the clipboard", [] { QGuiApplication::clipboard()->setText(QStringLiteral("hello")); },
         Way::PasteButton, std::nullopt, "There is no picture on the clipboard"},
        {"a chosen picture file", chosen({codeFile}), Way::Choose, link, {}},
        {"a chosen picture without a code", chosen({plainFile}), Way::Choose, std::nullopt,
         "No code found in this picture"},
        {"a chosen file that is no picture", chosen({notAPicture}), Way::Choose, std::nullopt,
         "This picture cannot be read"},
        {"a code another program copied", offered(QStringLiteral("image/png"), codePng), Way::PasteButton, link, {}},
        {"a copied picture declaring 2 GB", offered(QStringLiteral("image/png"), test::pngDeclaringTwoGigabytes()),
         Way::PasteButton, std::nullopt, "This picture cannot be read"},
        {"a chosen picture declaring 2 GB", chosen({bombFile}), Way::Choose, std::nullopt,
         "This picture cannot be read"},
    };
    // A peak does not fall again, so one reading before the loop and one after cover the whole
    // run. Growth must stay below 256 MiB, an eighth of the 2 GB that two of the pictures declare.
    const long peakBefore = test::peakResidentMiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        auto scanning = QRScanPage::scan(nav);
        auto* page = qobject_cast<QRScanPage*>(nav->currentPage());
        ASSERT_TRUE(page);
        // Created before the click, so a failure reported at once is not missed.
        QSignalSpy failed(page, &QRScanPage::readFailed);
        switch (c.way) {
        case Way::PasteButton:
            QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("qrScanPaste")), Qt::LeftButton);
            break;
        case Way::PasteKey:
            // A key goes to whatever has the focus, so the window is activated and the page
            // focused first.
            root->activateWindow();
            page->setFocus();
            QTest::keySequence(page, QKeySequence::Paste);
            break;
        case Way::Choose:
            QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("qrScanChoose")), Qt::LeftButton);
            break;
        }
        if (c.result) {
            EXPECT_EQ(QCoro::waitFor(std::move(scanning)), c.result);
            EXPECT_EQ(nav->routeNames(), QStringList{"/"});
            // The page has closed and may be deleted, so the checks below must not touch it.
            continue;
        }
        // wait() answers to a signal that arrives during the wait, so one already recorded has to
        // be looked for first, or the test would sit out the 20 seconds and fail.
        ASSERT_TRUE(!failed.isEmpty() || failed.wait(20000));
        EXPECT_EQ(page->notice(), c.notice);
        EXPECT_EQ(nav->currentPage(), page) << "the page stays for another picture";
        EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("qrScanPaste"))->isEnabled());
        // A failed picture leaves the page open, so the test closes it. That ends the waiting task
        // and lets the next case start from the home page.
        nav->pop();
        EXPECT_EQ(QCoro::waitFor(std::move(scanning)), std::nullopt);
    }
    EXPECT_LT(test::peakResidentMiB() - peakBefore, 256) << "a decoder trusted a declared length";
}

TEST_F(QrScanPageTest, APictureWithoutACodeIsSaidInChinese) {
    useLanguage("zh");
    QImage plain(320, 240, QImage::Format_RGB32);
    plain.fill(Qt::white);
    test::copyPicture(plain);
    auto scanning = QRScanPage::scan(nav);
    auto* page = qobject_cast<QRScanPage*>(nav->currentPage());
    ASSERT_TRUE(page);
    QSignalSpy failed(page, &QRScanPage::readFailed);
    // Called directly rather than by a click; the notice must come out in the language set before
    // the page was built.
    page->pastePicture();
    ASSERT_TRUE(!failed.isEmpty() || failed.wait(20000));
    EXPECT_EQ(page->notice(), QStringLiteral("此图片中没有找到二维码"));
    nav->pop();
    EXPECT_EQ(QCoro::waitFor(std::move(scanning)), std::nullopt);
}

// A person cancelling the file chooser stays on the page, and nothing is said.
TEST_F(QrScanPageTest, ACancelledChoiceLeavesThePageAsItWas) {
    auto scanning = QRScanPage::scan(nav);
    auto* page = qobject_cast<QRScanPage*>(nav->currentPage());
    ASSERT_TRUE(page);
    // An empty list is how the fake picker plays a cancelled chooser.
    picker->next.clear();
    page->choosePicture();
    // Both parts are needed: a page that has not asked yet is not reading either, so isReading()
    // alone could pass before the chooser was reached.
    ASSERT_TRUE(test::waitUntil([&] { return picker->calls == 1 && !page->isReading(); }));
    EXPECT_EQ(page->notice(), QString());
    EXPECT_EQ(nav->currentPage(), page);
    nav->pop();
    EXPECT_EQ(QCoro::waitFor(std::move(scanning)), std::nullopt);
}
