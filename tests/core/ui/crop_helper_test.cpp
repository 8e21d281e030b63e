/*
 * Exercises cropping from the size arithmetic up to the finished file. The static helpers are
 * checked directly first, then the coroutines that open a crop dialog, where the test starts the
 * task, clicks a button in the dialog and only then awaits the result. An empty result stands both
 * for a closed dialog and for an unreadable picture, and the remembered toast text tells the two
 * apart.
 */
#include "core/ui/crop_helper.h"
#include "core/ui/crop_dialog.h"
#include "support/hostile_pictures.h"
#include "support/roles_fixture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPushButton>
#include <QToolButton>

namespace vorel::test {
namespace {

class CropHelperTest : public RolesTest {
protected:
    // Encodes a plain red picture in memory. The bytes are PNG whatever source name a test passes
    // with them, so the format written later can only follow from the name.
    static QByteArray pngBytes(QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
};

TEST_F(CropHelperTest, ACutIsScaledToMeetItsBoxEvenUpwards) {
    struct Row {
        QSize cut;
        int maxW, maxH;
        QSize result;
    };
    // The smaller of the two ratios wins: for 1000x2000 in 3840x2160 they are 3.84 and 1.08, so
    // the result is 1080x2160; for 4000x2000 they are 0.96 and 1.08, giving 3840x1920.
    const std::vector<Row> rows{{{256, 256}, 512, 512, {512, 512}},
                                {{1024, 1024}, 512, 512, {512, 512}},
                                {{1000, 2000}, 3840, 2160, {1080, 2160}},
                                {{4000, 2000}, 3840, 2160, {3840, 1920}}};
    for (const auto& r : rows) EXPECT_EQ(CropHelper::scaledSize(r.cut, r.maxW, r.maxH), r.result) << r.cut.width();
}

TEST_F(CropHelperTest, TheSourceNameChoosesPngOrJpegAndTheFileLandsInTheTemporaryFolder) {
    // The last row ends in "png" without a dot, so the suffix has to be compared and not the end
    // of the path.
    const std::vector<std::pair<const char*, bool>> names{{"/pics/a.PNG", true},
                                                          {"/pics/a.png", true},
                                                          {"/pics/a.jpeg", false},
                                                          {"/pics/a.webp", false},
                                                          {"/pics/png", false}};
    for (const auto& [name, png] : names) EXPECT_EQ(CropHelper::writesPng(QString::fromLatin1(name)), png) << name;

    const QString png = CropHelper::writeCut(pngBytes({256, 256}), QStringLiteral("/pics/a.PNG"), 512, 512);
    EXPECT_EQ(QFileInfo(png).absolutePath(), QFileInfo(env->temporaryPath()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(png).fileName().startsWith(QStringLiteral("crop_")));
    EXPECT_TRUE(png.endsWith(QStringLiteral(".png")));
    QImageReader pngReader(png);
    EXPECT_EQ(pngReader.format(), QByteArray("png"));
    EXPECT_EQ(pngReader.size(), QSize(512, 512));

    const QString jpg = CropHelper::writeCut(pngBytes({4000, 2000}), QStringLiteral("/pics/a.jpeg"), 3840, 2160);
    EXPECT_TRUE(jpg.endsWith(QStringLiteral(".jpg")));
    QImageReader jpgReader(jpg);
    EXPECT_EQ(jpgReader.format(), QByteArray("jpeg"));
    EXPECT_EQ(jpgReader.size(), QSize(3840, 1920));
    EXPECT_NE(png, jpg);
}

TEST_F(CropHelperTest, TheDialogHandsBackTheScaledCutOrNothingWhenClosed) {
    const QString source = pictureFile(QStringLiteral("tall.PNG"), {1000, 2000});
    // Both the picture and the window are 1:2, so the frame covers the whole picture and the cut
    // grows by 1.08 to 1080x2160.
    auto task = CropHelper::cropBackground(window.get(), source, QSize(1080, 2160));
    auto* dialog = waitForVisible<CropDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->frame(), QRectF(0, 0, 1000, 2000));  // the whole picture fits the window's shape
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    const auto result = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(result);
    QImageReader reader(*result);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    EXPECT_EQ(reader.size(), QSize(1080, 2160));

    // Cleared so that the last check speaks for the closed dialog alone: closing is a choice, not
    // an error, and leaves no toast.
    ToastUtils::clearSnackBars();
    auto closed = CropHelper::cropAvatar(window.get(), source);
    auto* second = waitForVisible<CropDialog>();
    ASSERT_TRUE(second);
    QTest::mouseClick(second->findChild<QToolButton*>(QStringLiteral("cropClose")), Qt::LeftButton);
    EXPECT_FALSE(QCoro::waitFor(std::move(closed)));
    EXPECT_FALSE(ToastUtils::rememberedText());
}

// A file that is no picture, and one whose chunk declares 2 GB (refused before a decoder could
// hold that much), are both reported and give nothing.
TEST_F(CropHelperTest, AnUnreadablePictureIsReportedAndGivesNothing) {
    // A peak does not fall when memory is freed, so even a short-lived large allocation in either
    // round would show in the difference at the end.
    const long before = peakResidentMiB();
    for (const QByteArray& bytes : {QByteArray("not a picture"), pngDeclaringTwoGigabytes()}) {
        SCOPED_TRACE(bytes.left(16).toStdString());
        ToastUtils::clearSnackBars();
        const QString junk = writeBytes(env->temporaryPath() + QStringLiteral("/junk.png"), bytes);
        EXPECT_FALSE(QCoro::waitFor(CropHelper::cropAvatar(window.get(), junk)));
        // Asserted, because the next line dereferences the optional.
        ASSERT_TRUE(ToastUtils::rememberedText());
        EXPECT_TRUE(ToastUtils::rememberedText()->startsWith(QStringLiteral("Failed to select image: ")));
    }
    EXPECT_LT(peakResidentMiB() - before, 256);
}

}  // namespace
}  // namespace vorel::test
