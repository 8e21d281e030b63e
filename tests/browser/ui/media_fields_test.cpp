/*
 * Checks the field that picks a video and the small preview of an image reference. The selector
 * holds nothing, a web address or a file reference; a click opens a dialog whose entries lead to
 * the file picker, to an address dialog or to clearing, and a changed value goes to the callback.
 * The preview shortens the reference to text and leaves loading to its thumbnail, whose state the
 * tests read. A loopback server plays the web and the fixture's picker answers with files set
 * beforehand, so much of the work is waiting for the right sign that a step is over.
 */
#include "browser/ui/url_image_preview.h"
#include "browser/ui/video_selector.h"
#include "core/ui/background_image.h"
#include "support/loopback_http_server.h"
#include "support/roles_fixture.h"

#include <QBuffer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel::test {
namespace {

class MediaFieldsTest : public RolesTest {
protected:
    // A selector in the window; every value it reports is recorded.
    VideoSelector* selector(std::optional<QString> value) {
        // The window is the parent and owns the selector, so a test need not delete it.
        auto* s = new VideoSelector(
            std::move(value), QStringLiteral("Standing video"),
            [this](const std::optional<QString>& v) { reported.append(v); }, QStringLiteral("Pick a clip"),
            window.get());
        // No layout places the selector, so it gets its size here. It must also be shown, or its
        // child labels would never count as visible.
        s->resize(440, s->sizeHint().height());
        s->show();
        return s;
    }
    // Opens the source dialog by clicking the box and answers which entries it offers.
    QStringList openSourceDialog(VideoSelector* s) {
        QTest::mouseClick(s->findChild<QWidget*>(QStringLiteral("videoSelectorBox")), Qt::LeftButton);
        auto* dialog = waitForVisible<QDialog>(QStringLiteral("videoSourceDialog"));
        // No dialog gives an empty list, so the caller's comparison fails instead of a null
        // pointer being used.
        if (!dialog) return {};
        QStringList entries;
        // Entries are told apart by object name, which keeps the checks independent of their
        // wording.
        for (auto* b : dialog->findChildren<QToolButton*>()) entries << b->objectName();
        return entries;
    }
    // Picks an entry of the source dialog, which openSourceDialog must have opened before.
    void choose(const char* entry) {
        auto* dialog = waitForVisible<QDialog>(QStringLiteral("videoSourceDialog"));
        ASSERT_TRUE(dialog);
        QTest::mouseClick(dialog->findChild<QToolButton*>(QString::fromLatin1(entry)), Qt::LeftButton);
    }
    static QString shownText(VideoSelector* s) {
        return s->findChild<QLabel*>(QStringLiteral("videoSelectorText"))->text();
    }

    // A list of optionals tells "never reported", an empty list, from "reported as cleared", a
    // list holding nullopt.
    QList<std::optional<QString>> reported;
};

TEST_F(MediaFieldsTest, TheSelectorShowsAnAddressUpToFortyCharactersAndAFileByItsName) {
    // The part up to the slash has 15 characters, and 15 + 25 = 40.
    const QString forty = QStringLiteral("https://v.test/") + QString(25, QLatin1Char('a'));
    ASSERT_EQ(forty.size(), 40);
    const struct {
        std::optional<QString> value;
        QString shown;
    } rows[] = {
        {std::nullopt, "Click to choose: Standing video"},
        {forty, "Video URL set: " + forty},
        {forty + "b", "Video URL set: " + forty + "..."},
        {QStringLiteral("rel://video_1700000000000.mp4"), "Video selected: video_1700000000000.mp4"},
        {QStringLiteral("file:///home/me/clips/walk.mov"), "Video selected: walk.mov"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown.toStdString());
        auto* s = selector(row.value);
        EXPECT_EQ(shownText(s), row.shown);
        EXPECT_EQ(s->displayText(), row.shown);
        // The check mark stands for a value being set, of either kind.
        EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("videoSelectorCheck"))->isVisible(), row.value.has_value());
        // Deleted in the loop so that one selector at a time stands in the window.
        delete s;
    }
}

TEST_F(MediaFieldsTest, TheAddressDialogRefusesOtherSchemesAndKeepsTheValue) {
    const QString start = QStringLiteral("https://v.test/idle.mp4");
    auto* s = selector(start);
    // The entry for clearing is offered because a value is set; without one the list has two
    // entries.
    EXPECT_EQ(openSourceDialog(s), QStringList({"videoSourceAlbum", "videoSourceUrl", "videoSourceClear"}));
    choose("videoSourceUrl");
    auto* dialog = waitForVisible<QDialog>(QStringLiteral("videoUrlDialog"));
    ASSERT_TRUE(dialog);
    auto* input = dialog->findChild<QPlainTextEdit*>(QStringLiteral("videoUrlInput"));
    EXPECT_EQ(input->toPlainText(), start) << "the dialog starts with the address";
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("videoUrlConfirm"));

    // Spaces alone count as empty and get their own message, so the text is trimmed before the
    // scheme is looked at.
    const struct {
        const char* typed;
        const char* toast;
    } refusals[] = {{"   ", "Please enter a video URL"}, {"ftp://x", "Please enter a valid HTTP or HTTPS URL"}};
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.typed);
        input->setPlainText(QString::fromLatin1(r.typed));
        QTest::mouseClick(confirm, Qt::LeftButton);
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("videoUrlError"));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isVisible()) << "said inside the dialog, under the field";
        EXPECT_EQ(error->text(), QString::fromLatin1(r.toast));
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
        EXPECT_EQ(s->value(), start);
    }
    // A refusal never reaches the callback, so nothing has been reported after both of them.
    EXPECT_TRUE(reported.isEmpty());

    // The field takes several lines, so a line break can come along with pasted text. It is
    // trimmed off together with the spaces.
    input->setPlainText(QStringLiteral("  https://v.test/talk.webm\n"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    // The report need not have arrived when the click returns, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, (QList<std::optional<QString>>{QStringLiteral("https://v.test/talk.webm")}));
    EXPECT_EQ(shownText(s), "Video URL set: https://v.test/talk.webm");
    EXPECT_TRUE(s->isUrl());
}

TEST_F(MediaFieldsTest, CancellingKeepsWhatWasTypedAndClearingReportsNothing) {
    auto* s = selector(QStringLiteral("rel://video_1.mp4"));
    openSourceDialog(s);
    choose("videoSourceUrl");
    auto* dialog = waitForVisible<QDialog>(QStringLiteral("videoUrlDialog"));
    ASSERT_TRUE(dialog);
    auto* input = dialog->findChild<QPlainTextEdit*>(QStringLiteral("videoUrlInput"));
    EXPECT_TRUE(input->toPlainText().isEmpty()) << "a file value leaves the address field empty";
    input->setPlainText(QStringLiteral("https://half.typed/"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("videoUrlCancel")), Qt::LeftButton);
    // The old dialog must be gone before the next one opens, or the search by name could find the
    // old one.
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(s->value(), QStringLiteral("rel://video_1.mp4"));

    // The unfinished text outlives the dialog. It fills the field the next time, where the value,
    // being a file, would leave it empty.
    openSourceDialog(s);
    choose("videoSourceUrl");
    auto* again = waitForVisible<QDialog>(QStringLiteral("videoUrlDialog"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->findChild<QPlainTextEdit*>(QStringLiteral("videoUrlInput"))->toPlainText(), "https://half.typed/");
    QTest::mouseClick(again->findChild<QPushButton*>(QStringLiteral("videoUrlCancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !again->isVisible(); }));

    openSourceDialog(s);
    choose("videoSourceClear");
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    // Exactly one report, the clearing: had either cancel reported something, the list would be
    // longer.
    EXPECT_EQ(reported, (QList<std::optional<QString>>{std::nullopt}));
    EXPECT_EQ(shownText(s), "Click to choose: Standing video");
    EXPECT_EQ(openSourceDialog(s), QStringList({"videoSourceAlbum", "videoSourceUrl"})) << "nothing left to clear";
}

TEST_F(MediaFieldsTest, APickedClipIsCopiedIntoTheDocumentsAsMp4AndAFailedPickChangesNothing) {
    const QString clip = env->temporaryPath() + QStringLiteral("/clip.mov");
    {
        // The inner block ends the life of the file object, which flushes and closes the clip
        // before it is picked.
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 3145745 bytes, 17 more than three whole MiB, so a copy that lost a short last block
        // would fail the size check below.
        f.write(QByteArray(3 * 1024 * 1024 + 17, 'm'));
    }
    picker->next = {clip};
    auto* s = selector(std::nullopt);
    openSourceDialog(s);
    choose("videoSourceAlbum");
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    // The report is itself an optional, and it must hold a value before the next line reads it.
    ASSERT_TRUE(reported.last());
    const QString stored = *reported.last();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^rel://video_\\d{13}\\.mp4$")).match(stored).hasMatch())
        << stored.toStdString();
    const QString copy = PathUtils::getAbsolutePath(stored);
    EXPECT_EQ(QFileInfo(copy).absolutePath(), QDir(env->documentsPath()).absolutePath());
    EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(clip).size());
    EXPECT_EQ(shownText(s), "Video selected: " + QFileInfo(copy).fileName());

    // A file that cannot be read: an error toast, the value as it was, no partial copy.
    const QStringList before = QDir(env->documentsPath()).entryList(QDir::Files);
    picker->next = {env->temporaryPath() + QStringLiteral("/vanished.mov")};
    openSourceDialog(s);
    choose("videoSourceAlbum");
    // A failed pick reports no value, so the toast is the sign to wait for. Until one is
    // remembered, value_or supplies an empty string.
    ASSERT_TRUE(
        waitUntil([] { return ToastUtils::rememberedText().value_or(QString()).startsWith("Choosing the video failed: "); }));
    EXPECT_EQ(s->value(), stored);
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(QDir(env->documentsPath()).entryList(QDir::Files), before);

    // Cancelling the picker changes nothing either.
    picker->next = {};
    openSourceDialog(s);
    choose("videoSourceAlbum");
    // Cancelling gives neither a report nor a new toast, so the number of picker calls is what can
    // be waited for: one copied, one failed, one cancelled.
    ASSERT_TRUE(waitUntil([&] { return picker->calls == 3; }));
    EXPECT_EQ(s->value(), stored);
}

TEST_F(MediaFieldsTest, ThePreviewShortensLongReferencesAndTakesNoSpaceWhenEmpty) {
    // Here the part up to the slash has 17 characters, and 17 + 23 = 40.
    const QString forty = QStringLiteral("https://img.test/") + QString(23, QLatin1Char('p'));
    ASSERT_EQ(forty.size(), 40);
    const QString fortyOne = forty + QLatin1Char('q');
    EXPECT_EQ(UrlImagePreview::formatUrl(forty), forty);
    // One character over the limit cuts the middle out: 18 + 3 + 18 = 39 characters. The differing
    // last letter shows that the end is kept.
    EXPECT_EQ(UrlImagePreview::formatUrl(fortyOne), fortyOne.left(18) + "..." + fortyOne.right(18));
    EXPECT_EQ(UrlImagePreview::formatUrl(fortyOne).size(), 39);

    auto* column = new QVBoxLayout(window.get());
    auto* above = new QLabel(QStringLiteral("above"), window.get());
    auto* empty = new UrlImagePreview(QString(), 32, QStringLiteral("Background: "), window.get());
    auto* below = new QLabel(QStringLiteral("below"), window.get());
    column->setSpacing(6);
    column->addWidget(above);
    column->addWidget(empty);
    column->addWidget(below);
    // The stretch takes the spare height. Without it the labels would share that height and the
    // gap between them would say nothing.
    column->addStretch();
    // What the layout received shows, and the layout has placed it.
    ASSERT_TRUE(waitForLayoutShown(window.get()));
    endEventLoopTurn();
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(empty->sizeHint().height(), 0);
    // bottom() is the last row inside the label, hence the 1. A label covering rows 0 to 19 puts
    // the next at 19 + 1 + 6 = 26; an empty preview that still counted would add another 6.
    EXPECT_EQ(below->y(), above->geometry().bottom() + 1 + 6) << "no room and no extra spacing";
    EXPECT_TRUE(empty->text().isEmpty());

    // Setting an image is enough to bring the preview back; the test never calls show on it.
    empty->setImage(fortyOne);
    endEventLoopTurn();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "Background: " + fortyOne.left(18) + "..." + fortyOne.right(18));
    // The thumbnail's 32 pixels are the least height, and a taller font raises it.
    EXPECT_EQ(empty->height(), qMax(32, empty->fontMetrics().height()));
}

TEST_F(MediaFieldsTest, ThePreviewThumbnailShowsThePictureOrTheBrokenImageView) {
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString local = env->documentsPath() + QStringLiteral("/bg.png");
    ASSERT_TRUE(red.save(local));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // Declared after the picture bytes, which the handler reads by reference, so the server is
    // destroyed before them.
    LoopbackHttpServer server;
    server.setHandler([&](const LoopbackHttpServer::Request& r) {
        if (r.path() == "/bg.png") {
            LoopbackHttpServer::Response slow;
            slow.headers = {{"Content-Type", "image/png"}};
            // The first ten bytes arrive alone and the rest after a pause. That leaves time to see
            // the loading state, and the incomplete picture must not count as broken.
            slow.pieces = {png.left(10), png.mid(10)};
            slow.pauseMs = 100;
            return slow;
        }
        return LoopbackHttpServer::Response::text("nothing here", 404);
    });

    auto preview = [&](const QString& image, bool allowLocal = false) {
        auto* p = new UrlImagePreview(std::nullopt, 28, QStringLiteral("Image: "), window.get());
        // This must come before setImage, which starts the loading and so needs the permission
        // already in place.
        p->thumbnail()->setAllowLocalAddresses(allowLocal);
        p->setImage(image);
        p->show();
        return p;
    };
    // Local files are read within setImage, so the state is final at once, for the missing file
    // below too. Only web pictures need a wait.
    EXPECT_EQ(preview(QStringLiteral("rel://bg.png"))->thumbnail()->state(), BackgroundImage::State::Shown);
    EXPECT_EQ(preview(local)->thumbnail()->state(), BackgroundImage::State::Shown);
    auto* missing = preview(QStringLiteral("rel://gone.png"));
    EXPECT_EQ(missing->thumbnail()->state(), BackgroundImage::State::Error);

    auto* web = preview(server.url("/bg.png"), true);
    EXPECT_EQ(web->thumbnail()->state(), BackgroundImage::State::Loading);
    ASSERT_TRUE(waitUntil([&] { return web->thumbnail()->state() == BackgroundImage::State::Shown; }));
    auto* notFound = preview(server.url("/none.png"), true);
    ASSERT_TRUE(waitUntil([&] { return notFound->thumbnail()->state() == BackgroundImage::State::Error; }));
    // A picture address from outside text may not reach this machine.
    auto* refused = preview(server.url("/bg.png?again"));
    ASSERT_TRUE(waitUntil([&] { return refused->thumbnail()->state() == BackgroundImage::State::Error; }));
    // The two requests are /bg.png and /none.png. The error state alone would not prove the
    // refusal; a third request would show that the address had been contacted.
    EXPECT_EQ(server.requests().size(), 2);
}

}  // namespace
}  // namespace vorel::test
