/*
 * Writes pictures strip by strip through the PNG writer and checks what is left on disk. A writer
 * is begun with the full size, fed rows from top to bottom and then finished. Only a finished
 * picture may leave a file, so the failure cases destroy the writer before they look for one.
 */
#include "chat/png_stream_writer.h"
#include "support/test_env.h"

#include <sys/stat.h>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace vorel::test {
namespace {

using PngStreamWriterTest = AppTest;

// The white diagonal makes the rows differ from one another, so a row that is lost or written in
// the wrong place shows up in the comparison.
QImage strip(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    QPainter p(&image);
    p.setPen(Qt::white);
    p.drawLine(0, 0, width - 1, height - 1);
    return image;
}

TEST_F(PngStreamWriterTest, RowsWrittenInStripsMakeOnePictureForTheUserAlone) {
    const QString path = env->temporaryPath() + QStringLiteral("/picture.png");
    {
        // An older file that others may read is already at the path. The mode check at the end
        // shows that its permissions do not carry over to the picture.
        QFile existing(path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("an older file of the same name");
        existing.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    const QImage top = strip(40, 30, QColor(200, 20, 20, 128));
    const QImage bottom = strip(40, 12, QColor(20, 20, 200));
    PngStreamWriter png(path);
    // The height announced here is the sum of both strips, 30 + 12 = 42 rows.
    ASSERT_TRUE(png.begin(QSize(40, 42)));
    ASSERT_TRUE(png.writeRows(top));
    ASSERT_TRUE(png.writeRows(bottom));
    ASSERT_TRUE(png.finish()) << png.errorString().toStdString();

    const QImage read(path);
    ASSERT_EQ(read.size(), QSize(40, 42));
    // Both sides are converted to the same non-premultiplied format, because QImage compares
    // pixels and the strips were painted premultiplied.
    EXPECT_EQ(read.copy(0, 0, 40, 30).convertToFormat(QImage::Format_ARGB32),
              top.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(read.copy(0, 30, 40, 12).convertToFormat(QImage::Format_ARGB32),
              bottom.convertToFormat(QImage::Format_ARGB32));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type, leaving read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PngStreamWriterTest, AnUnfinishedOrWrongPictureLeavesNoFile) {
    struct Case {
        const char* name;
        std::function<void(PngStreamWriter&)> write;
    };
    // Each step gets a writer already begun for 10 by 10 pixels, so 5 rows are too few, a width of
    // 11 does not fit and 11 rows are one too many.
    const Case cases[] = {
        {"dropped before the end", [](PngStreamWriter& p) { EXPECT_TRUE(p.writeRows(strip(10, 5, Qt::red))); }},
        {"a strip of another width", [](PngStreamWriter& p) { EXPECT_FALSE(p.writeRows(strip(11, 5, Qt::red))); }},
        {"more rows than announced", [](PngStreamWriter& p) { EXPECT_FALSE(p.writeRows(strip(10, 11, Qt::red))); }},
        {"finished with rows missing", [](PngStreamWriter& p) { EXPECT_FALSE(p.finish()); }},
    };
    const QString path = env->temporaryPath() + QStringLiteral("/broken.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope ends the writer's life before the file is looked for, since the
            // clean-up may happen as late as its destructor.
            PngStreamWriter png(path);
            ASSERT_TRUE(png.begin(QSize(10, 10)));
            c.write(png);
        }
        EXPECT_FALSE(QFile::exists(path));
    }
    // A missing folder is not created: begin() itself fails and leaves a message to show.
    PngStreamWriter nowhere(env->temporaryPath() + QStringLiteral("/no/such/folder/x.png"));
    EXPECT_FALSE(nowhere.begin(QSize(10, 10)));
    EXPECT_FALSE(nowhere.errorString().isEmpty());
}

}  // namespace
}  // namespace vorel::test
