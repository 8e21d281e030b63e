/*
 * Reads the text of a QR code from a picture file or from the clipboard and hands it back as the
 * result of a navigator page. scan pushes the page and waits; choosePicture and pastePicture each
 * start a coroutine that gets a picture, and both end in readPicture, which looks for codes. A
 * code goes through finish, which pops the page with the text and so wakes scan; a failure goes
 * through say, and the page stays open for another try. m_reading lets one read run at a time,
 * from setReading(true) before decoding until readPicture clears it. The page can be deleted
 * during a wait, so the coroutines check a QPointer after each one.
 */
#include "core/ui/qr_scan_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/picture_bytes.h"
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
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace vorel {

namespace {

QString noCodeText() { return pickText("此图片中没有找到二维码", "No code found in this picture"); }

// A picture is read turned as its camera took it, so a photo of a code taken sideways reads too.
PictureBytes::Decoding asTaken() {
    PictureBytes::Decoding how;
    how.turned = true;
    return how;
}

// The bytes of the picture the clipboard offers, in the first picture format it has (a program
// that copied a picture offers it encoded); empty when it offers none.
QByteArray offeredPictureBytes(const QMimeData& data) {
    QStringList formats;
    for (const QString& format : data.formats())
        if (format.startsWith(QLatin1String("image/"))) formats << format;
    // The formats every decoder here reads first; whatever else is offered after them.
    const QStringList preferred{QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                QStringLiteral("image/webp"), QStringLiteral("image/bmp"), QStringLiteral("image/gif")};
    // The rank is the position in `preferred`, or the list's size (5) for a format it lacks. An
    // offer of image/tiff, image/bmp and image/png gets the ranks 5, 3 and 0 and is tried as png,
    // bmp, tiff. The sort is stable, so unlisted formats keep the order in which the source
    // program offered them.
    std::stable_sort(formats.begin(), formats.end(), [&preferred](const QString& a, const QString& b) {
        const auto rank = [&preferred](const QString& f) {
            const qsizetype i = preferred.indexOf(f);
            return i < 0 ? preferred.size() : i;
        };
        return rank(a) < rank(b);
    });
    // A format can be announced and still deliver no data; the next one is tried then.
    for (const QString& format : std::as_const(formats)) {
        QByteArray bytes = data.data(format);
        if (!bytes.isEmpty()) return bytes;
    }
    return {};
}

}  // namespace

QRScanPage::QRScanPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appPage"));
    // A plain QWidget subclass paints a style sheet background only with this attribute.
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
    // The paste key works while the focus is on the page or on one of its children. The strong
    // focus policy below lets the page itself take the focus.
    paste->setContext(Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, this, &QRScanPage::pastePicture);
    setFocusPolicy(Qt::StrongFocus);
}

QString QRScanPage::notice() const { return m_notice->text(); }

// The flag is tested as well as the buttons being disabled, because the paste shortcut and direct
// callers do not go through a button.
void QRScanPage::choosePicture() {
    if (!m_reading) fireAndForget(readFromFile());
}

void QRScanPage::pastePicture() {
    if (!m_reading) fireAndForget(readFromClipboard());
}

// Ending a read does not clear the "Reading…" notice: the caller follows with say, which replaces
// it, or with finish, which closes the page.
void QRScanPage::setReading(bool reading) {
    m_reading = reading;
    m_choose->setEnabled(!reading);
    m_paste->setEnabled(!reading);
    if (reading) m_notice->setText(pickText("正在读取…", "Reading…"));
}

// Every failure goes through here, including a missing file chooser and a clipboard without a
// picture. A cancelled file choice does not, so it emits nothing.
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
    // The exception is kept and handled after the try block, so that the check that the page still
    // exists comes before any use of it.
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
    // A file that cannot be decoded is expected to give a null picture, which readPicture reports.
    QImage picture = co_await PictureBytes::decodeFileOffThread(chosen.first(), asTaken());
    if (!self) co_return;
    co_await readPicture(std::move(picture));
}

QCoro::Task<void> QRScanPage::readFromClipboard() {
    const QPointer<QRScanPage> self(this);
    // The clipboard owns this object and its content can change during a wait, so everything
    // needed is taken out of it before the first co_await.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // A picture another program copied arrives as its encoded bytes, decoded here off the UI
    // thread and with its bounds checked; asking the clipboard for the picture itself would decode
    // it on this thread with no bound at all. A picture this process copied is already one.
    QByteArray bytes;
    QImage picture;
    QString file;
    const QStringList formats = data ? data->formats() : QStringList();
    const bool encoded = std::any_of(formats.cbegin(), formats.cend(),
                                     [](const QString& f) { return f.startsWith(QLatin1String("image/")); });
    if (encoded)
        bytes = offeredPictureBytes(*data);
    else if (data && data->hasImage())
        picture = qvariant_cast<QImage>(data->imageData());
    // Reached also when an image format was announced but gave no bytes. Only the first local file
    // counts; web addresses are skipped.
    if (data && bytes.isEmpty() && picture.isNull() && data->hasUrls()) {
        // A file manager copies a picture file as its address.
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) {
                file = url.toLocalFile();
                break;
            }
    }
    if (bytes.isEmpty() && picture.isNull() && file.isEmpty()) {
        say(pickText("剪贴板中没有图片", "There is no picture on the clipboard"));
        co_return;
    }
    setReading(true);
    // Three cases: encoded bytes are decoded, a picture already in memory is used as it is, and
    // otherwise the file is decoded.
    if (!bytes.isEmpty())
        picture = co_await PictureBytes::decodeOffThread(std::move(bytes), asTaken());
    else if (picture.isNull())
        picture = co_await PictureBytes::decodeFileOffThread(file, asTaken());
    if (!self) co_return;
    co_await readPicture(std::move(picture));
}

// Runs with m_reading set and must clear it on each path where the page still exists, or no
// further picture could be tried.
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
        // Without a scanner plug-in the list stays empty and the person sees the "no code" notice.
        // A scanner that throws ends the same way, with the cause in the log.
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
    // The navigator that opened the page is preferred; the lookup from the widget serves a page
    // opened without scan, or one whose navigator is gone. Popping is allowed only while this page
    // is on top, as otherwise another page would be closed.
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
    // Set before the push, so finish and goBack already know their navigator when the page
    // appears.
    page->m_navigator = navigator;
    auto shown = navigator->pushForResult(page, QString::fromLatin1(kRoute));
    const QVariant result = co_await std::move(shown);
    // Leaving by the back control carries no text; an invalid or empty result therefore counts as
    // no code.
    if (!result.isValid() || result.toString().isEmpty()) co_return std::nullopt;
    co_return result.toString();
}

}  // namespace vorel
