#include "core/ui/qr_scan_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "platform/camera_code_scanner.h"
#include "platform/file_picker.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

QString noCodeText() { return pickText("此图片中没有找到二维码", "No code found in this picture"); }

// A picture file read whole, turned as its camera took it; a null image when it is none.
QImage loadPicture(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace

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
    auto* how = centredText(pickText("选择一张带有二维码的图片，或粘贴剪贴板中的图片",
                                     "Choose a picture with the QR code, or paste one from the clipboard"),
                            15, false, "qrScanHow", this);
    how->setStyleSheet(QStringLiteral("color: grey;"));
    column->addWidget(how);
    column->addSpacing(20);

    auto makeButton = [this](const QString& text, PaintedIcon glyph, const char* name) {
        auto* button = new QPushButton(paintedIcon(glyph), text, this);
        button->setObjectName(QLatin1String(name));
        button->setMinimumHeight(44);
        return button;
    };
    m_choose = makeButton(pickText("选择图片", "Choose picture"), PaintedIcon::image, "qrScanChoose");
    m_paste = makeButton(pickText("粘贴图片", "Paste picture"), PaintedIcon::copy, "qrScanPaste");
    m_paste->setToolTip(QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText));
    auto* buttons = new QVBoxLayout();
    buttons->setContentsMargins(40, 0, 40, 0);
    buttons->setSpacing(12);
    buttons->addWidget(m_choose);
    buttons->addWidget(m_paste);
    column->addLayout(buttons);
    column->addSpacing(16);
    m_notice = centredText(QString(), 16, false, "qrScanNotice", this);
    column->addWidget(m_notice);
    column->addStretch(2);

    connect(back, &QToolButton::clicked, this, &QRScanPage::goBack);
    connect(m_choose, &QPushButton::clicked, this, &QRScanPage::choosePicture);
    connect(m_paste, &QPushButton::clicked, this, &QRScanPage::pastePicture);
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    paste->setContext(Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, this, &QRScanPage::pastePicture);
    setFocusPolicy(Qt::StrongFocus);
}

QString QRScanPage::notice() const { return m_notice->text(); }

void QRScanPage::choosePicture() {
    if (!m_reading) fireAndForget(readFromFile());
}

void QRScanPage::pastePicture() {
    if (!m_reading) fireAndForget(readFromClipboard());
}

void QRScanPage::setReading(bool reading) {
    m_reading = reading;
    m_choose->setEnabled(!reading);
    m_paste->setEnabled(!reading);
    if (reading) m_notice->setText(pickText("正在读取…", "Reading…"));
}

void QRScanPage::say(const QString& text) {
    m_notice->setText(text);
    emit readFailed();
}

QCoro::Task<void> QRScanPage::readFromFile() {
    const QPointer<QRScanPage> self(this);
    auto* picker = plugin<FilePicker>();
    if (!picker) {
        say(pickText("无法打开文件选择器", "The file chooser is not available"));
        co_return;
    }
    FilePicker::PickOptions options;
    options.title = pickText("选择图片", "Choose picture");
    options.type = FilePicker::FileType::Image;
    std::exception_ptr failure;
    QStringList chosen;
    try {
        chosen = co_await picker->pickFiles(options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        logLine(QStringLiteral("QRScanPage - 选择图片失败: ") + errorText(failure));
        say(pickText("无法打开文件选择器", "The file chooser is not available"));
        co_return;
    }
    if (chosen.isEmpty()) co_return;  // cancelled: nothing to say
    setReading(true);
    QFuture<QImage> loading = QtConcurrent::run(&loadPicture, chosen.first());
    QImage picture = co_await awaitFuture(std::move(loading));
    if (!self) co_return;
    co_await readPicture(std::move(picture));
}

QCoro::Task<void> QRScanPage::readFromClipboard() {
    const QPointer<QRScanPage> self(this);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QImage picture;
    QString file;
    if (data && data->hasImage()) {
        picture = qvariant_cast<QImage>(data->imageData());
    } else if (data && data->hasUrls()) {
        // A file manager copies a picture file as its address.
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) {
                file = url.toLocalFile();
                break;
            }
    }
    if (picture.isNull() && file.isEmpty()) {
        say(pickText("剪贴板中没有图片", "There is no picture on the clipboard"));
        co_return;
    }
    setReading(true);
    if (picture.isNull()) {
        QFuture<QImage> loading = QtConcurrent::run(&loadPicture, file);
        picture = co_await awaitFuture(std::move(loading));
        if (!self) co_return;
    }
    co_await readPicture(std::move(picture));
}

QCoro::Task<void> QRScanPage::readPicture(QImage picture) {
    const QPointer<QRScanPage> self(this);
    if (picture.isNull()) {
        setReading(false);
        say(pickText("无法读取这张图片", "This picture cannot be read"));
        co_return;
    }
    auto* scanner = plugin<CameraCodeScanner>();
    QStringList codes;
    std::exception_ptr failure;
    try {
        if (scanner) codes = co_await scanner->readCodes(std::move(picture));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    setReading(false);
    if (failure) logLine(QStringLiteral("QRScanPage - 读取二维码失败: ") + errorText(failure));
    for (const QString& code : codes)
        if (!code.isEmpty()) {
            finish(code);
            co_return;
        }
    say(noCodeText());
}

void QRScanPage::finish(const QString& text) {
    AppNavigator* nav = m_navigator ? m_navigator.data() : AppNavigator::of(this);
    if (nav && nav->currentPage() == this) nav->pop(text);
}

void QRScanPage::goBack() {
    AppNavigator* nav = m_navigator ? m_navigator.data() : AppNavigator::of(this);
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
