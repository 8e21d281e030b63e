#include "core/ui/qr_scan_page.h"

#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

QRScanPage::QRScanPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("qrScanBack"));
    setPaintedIcon(back, PaintedIcon::back);
    back->setToolTip(pickText("返回", "Back"));
    bar->addWidget(back);
    auto* title = centredText(pickText("扫描二维码", "Scan QR Code"), 20, false, "qrScanTitle", this);
    title->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    bar->addWidget(title, 1);
    column->addLayout(bar);

    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("qrScanIcon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(paintedIconPixmap(PaintedIcon::qrScanner, 80, AppTheme::withAlpha(AppTheme::scheme().primary, 0.5),
                                      devicePixelRatioF()));
    column->addWidget(icon);
    column->addSpacing(16);
    column->addWidget(centredText(pickText("扫描二维码", "Scan QR Code"), 24, false, "qrScanHeading", this));
    column->addSpacing(8);
    // The explanation is the same English text in both interface languages.
    column->addWidget(centredText(QStringLiteral("QR code scanning is not available on desktop platforms.\n"
                                                 "Please use the mobile app (Android/iOS) for QR code scanning."),
                                  16, false, "qrScanNotice", this));
    column->addStretch(2);

    connect(back, &QToolButton::clicked, this, &QRScanPage::goBack);
}

void QRScanPage::goBack() {
    AppNavigator* nav = m_navigator ? m_navigator.data() : AppNavigator::navigatorKey().data();
    if (nav && nav->currentPage() == this) nav->pop();
}

QCoro::Task<std::optional<QString>> QRScanPage::scan(AppNavigator* navigator) {
    if (!navigator) co_return std::nullopt;
    auto* page = new QRScanPage;
    page->m_navigator = navigator;
    auto shown = navigator->pushForResult(page, QString::fromLatin1(kRoute));
    const QVariant result = co_await std::move(shown);
    if (!result.isValid() || result.toString().isEmpty()) co_return std::nullopt;
    co_return result.toString();
}

}  // namespace vorel
