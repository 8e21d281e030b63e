#pragma once

#include "ai/api_config_qr_code.h"
#include "core/ui/app_navigator.h"
#include "core/ui/qr_scan_page.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTest>

namespace vorel::test {

// A picture of a QR code holding `text`, laid like a photo of it: on a grey page, off centre, with
// a margin of `margin` pixels around the code.
inline QImage qrPicture(const QString& text, int size = 300, int margin = 60) {
    const std::optional<QImage> code = ApiConfigQrCode::render(text, nullptr, size);
    if (!code) return {};
    QImage page(size + 2 * margin + 40, size + 2 * margin, QImage::Format_RGB32);
    page.fill(QColor(0xd8, 0xd8, 0xd8));
    QPainter painter(&page);
    painter.drawImage(margin + 40, margin, *code);
    painter.end();
    return page;
}

// Puts `picture` on the clipboard, as a screenshot tool or an image viewer would.
inline void copyPicture(const QImage& picture) {
    auto* data = new QMimeData;
    data->setImageData(picture);
    QGuiApplication::clipboard()->setMimeData(data);
}

// The scan page on top of `nav`, once it shows.
inline QRScanPage* scanPageOn(AppNavigator* nav) {
    QRScanPage* page = nullptr;
    waitUntil([&] {
        page = nav ? qobject_cast<QRScanPage*>(nav->currentPage()) : nullptr;
        return page && page->isVisible();
    });
    return page;
}

// On the scan page of `nav`, pastes a picture of a QR code holding `text`, as a person with the
// code on the clipboard would; false when no scan page opened.
inline bool pasteQrCode(AppNavigator* nav, const QString& text) {
    QRScanPage* page = scanPageOn(nav);
    if (!page) return false;
    copyPicture(qrPicture(text));
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("qrScanPaste")), Qt::LeftButton);
    return true;
}

}  // namespace vorel::test
