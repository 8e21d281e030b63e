/*
 * Feeds generated QR pictures to the scanner and compares the texts it returns. The helpers turn a
 * clean code into harder input: rotated, without a background, or small inside a large photo. One
 * scanner reads all the cases in turn, and a picture without a code, or a null one, has to give an
 * empty list.
 */
#include "plugins/zxing_code_scanner.h"
#include "support/qr_pictures.h"

#include <QCoro/QCoroTask>
#include <QPainter>
#include <QTransform>

using namespace vorel;

namespace {

// The picture `picture` turned a quarter, as a phone photo taken sideways.
QImage turned(const QImage& picture) { return picture.transformed(QTransform().rotate(90)); }

// Black code modules on a transparent background, as a PNG exported from a design tool.
QImage onTransparency(const QImage& picture) {
    QImage out(picture.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    // Pixels darker than 128 become opaque black and the rest stay transparent. Qt::transparent is
    // black with zero alpha, so a reader that ignored alpha would see black on black and find no
    // code.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128) out.setPixel(x, y, qRgba(0, 0, 0, 255));
    return out;
}

// A small code in the corner of a large photo.
QImage inALargePhoto(const QImage& code) {
    QImage photo(2400, 1800, QImage::Format_RGB32);
    photo.fill(QColor(0x70, 0x80, 0x60));
    QPainter painter(&photo);
    // The code is stretched to 360 by 300 and ends at 2260 by 1600, inside the 2400 by 1800 photo,
    // so no part of it is cut off.
    painter.drawImage(1900, 1300, code.scaled(360, 300));
    painter.end();
    return photo;
}

QImage blank() {
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return picture;
}

}  // namespace

TEST(ZxingCodeScannerTest, ReadsTheTextsOfTheCodesAPictureShows) {
    const QString card = QStringLiteral("https://cards.example/oc/林月.json?v=2&lang=zh");
    const QString api = QStringLiteral("name=My%20API&apiKey=sk-1&apiBaseUrl=https%3A%2F%2Fapi.example%2Fv1");
    // 900 characters need many modules, which is why this case asks for a larger picture below.
    const QString longText = QString(900, QLatin1Char('x'));
    struct Case {
        const char* name;
        QImage picture;
        QStringList texts;
    };
    const Case cases[] = {
        {"a link with Chinese letters", test::qrPicture(card), {card}},
        {"an API configuration's query text", test::qrPicture(api), {api}},
        {"a long text in a dense code", test::qrPicture(longText, 600), {longText}},
        {"a photo taken sideways", turned(test::qrPicture(card)), {card}},
        {"a code on a transparent background", onTransparency(test::qrPicture(card)), {card}},
        {"a small code in a large photo", inALargePhoto(test::qrPicture(card)), {card}},
        {"a picture without a code", blank(), {}},
        {"no picture at all", QImage(), {}},
    };
    ZxingCodeScanner scanner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QCoro::waitFor(scanner.readCodes(c.picture)), c.texts);
    }
}
