#include "core/picture_bytes.h"

#include "support/hostile_pictures.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QTemporaryDir>
#include <functional>

using namespace vorel;
using namespace vorel::test;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace

// Every way a picture from outside is decoded (its bytes, a file, either on a worker) refuses a PNG
// that declares more than it holds before a decoder sees it: nothing like its 2 GB is ever held.
TEST(PictureBytesTest, EveryWayRefusesAPictureDeclaringMoreThanItHolds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray bomb = pngDeclaringTwoGigabytes();
    const QString bombFile = writeBytes(dir.filePath(QStringLiteral("bomb.png")), bomb);
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString redFile = writeBytes(dir.filePath(QStringLiteral("red.jpg")), encoded(red, "JPEG"));
    // A file past the cap is not read at all, whatever it holds.
    QFile big(dir.filePath(QStringLiteral("big.png")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(encoded(red, "PNG"));
    ASSERT_TRUE(big.resize(PictureBytes::kFileLimitBytes + 1));
    big.close();

    const long before = peakResidentMiB();
    const struct {
        const char* name;
        std::function<QImage()> decode;
        bool picture;
    } rows[] = {
        {"bytes", [&] { return PictureBytes::decode(bomb); }, false},
        {"bytes on a worker", [&] { return QCoro::waitFor(PictureBytes::decodeOffThread(bomb)); }, false},
        {"a file", [&] { return PictureBytes::decodeFile(bombFile); }, false},
        {"a file on a worker", [&] { return QCoro::waitFor(PictureBytes::decodeFileOffThread(bombFile)); }, false},
        {"a file past the cap", [&] { return PictureBytes::decodeFile(big.fileName()); }, false},
        {"a missing file", [&] { return PictureBytes::decodeFile(dir.filePath(QStringLiteral("none.png"))); }, false},
        {"a whole picture file", [&] { return PictureBytes::decodeFile(redFile); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QImage image = row.decode();
        EXPECT_EQ(!image.isNull(), row.picture);
    }
    EXPECT_LT(peakResidentMiB() - before, 256) << "a decoder trusted the declared length";

    // The size a thumbnail needs, decoded as such: the smallest that covers the square.
    PictureBytes::Decoding thumbnail;
    thumbnail.coverSide = 10;
    EXPECT_EQ(PictureBytes::decodeFile(redFile, thumbnail).size(), QSize(20, 10));
}
