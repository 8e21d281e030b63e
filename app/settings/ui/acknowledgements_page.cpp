/*
 * Shows a scrolling column of cards, one for each entry of components(), with a licence chip on
 * each. A chip's click starts showLicenseDialog(), which loads the licence text from the
 * application's resources and shows it in a dialog of its own. The text is loaded before any
 * window is made, so a failure ends in a toast alone. The page keeps no state: cards and handlers
 * carry copies of the component's data.
 */
#include "settings/ui/acknowledgements_page.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/plain_text.h"
#include "settings/ui/info_page_frame.h"

#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <stdexcept>

namespace vorel {

namespace {
QPushButton* licenseChip(LicenseType license, QWidget* parent) {
    auto* chip = new QPushButton(licenseLabel(license), parent);
    chip->setObjectName(QStringLiteral("licenseChip"));
    chip->setCursor(Qt::PointingHandCursor);
    // The inner string is completed first, for example to "rgba(10,20,30,1)", and then fills the
    // outer %1 as one piece. Red, green and blue are 0 to 255, while alphaF() is a fraction from 0
    // to 1.
    chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                       " padding: 4px 10px; min-height: 16px; }")
                            .arg(QStringLiteral("rgba(%1,%2,%3,%4)")
                                     .arg(licenseChipColor(license).red())
                                     .arg(licenseChipColor(license).green())
                                     .arg(licenseChipColor(license).blue())
                                     .arg(licenseChipColor(license).alphaF())));
    return chip;
}
}  // namespace

// The list is built anew on each call, and its order is the order of the cards. To add a
// component, add an entry here; its licence must have an asset that licenseText() can open, or its
// chip ends in an error toast.
QList<AcknowledgementsPage::Component> AcknowledgementsPage::components() {
    return {
        {QStringLiteral("Qt 6"), QStringLiteral("Cross-platform application and UI framework"), LicenseType::lgpl3},
        {QStringLiteral("Qt WebEngine"), QStringLiteral("Embedded web view for LivePages and the browser"),
         LicenseType::lgpl3},
        {QStringLiteral("QCoro"), QStringLiteral("C++ coroutines for Qt"), LicenseType::mit},
        {QStringLiteral("nlohmann/json"), QStringLiteral("JSON for modern C++"), LicenseType::mit},
        {QStringLiteral("SQLite"), QStringLiteral("Embedded SQL database engine with full-text search"),
         LicenseType::publicDomain},
        {QStringLiteral("QtKeychain"), QStringLiteral("Platform-independent access to the system keychain"),
         LicenseType::bsd2Clause},
        {QStringLiteral("OpenSSL"), QStringLiteral("Cryptography library"), LicenseType::apache2},
        {QStringLiteral("libzip"), QStringLiteral("Reading and writing ZIP archives"), LicenseType::bsd3Clause},
        {QStringLiteral("cmark-gfm"), QStringLiteral("GitHub Flavored Markdown parser and renderer"),
         LicenseType::bsd2Clause},
        {QStringLiteral("Gumbo"), QStringLiteral("HTML5 parsing library"), LicenseType::apache2},
        {QStringLiteral("PCRE2"), QStringLiteral("Perl-compatible regular expressions"), LicenseType::bsd3Clause},
        {QStringLiteral("libqrencode"), QStringLiteral("QR code encoding library"), LicenseType::lgpl21},
        {QStringLiteral("ZXing-C++"), QStringLiteral("Barcode and QR code decoding library"), LicenseType::apache2},
        {QStringLiteral("libexif"), QStringLiteral("Reading EXIF metadata of pictures"), LicenseType::lgpl21},
        {QStringLiteral("GStreamer"), QStringLiteral("Multimedia framework behind audio and video playback"),
         LicenseType::lgpl21},
        {QStringLiteral("ONNX Runtime"), QStringLiteral("Machine-learning inference runtime"), LicenseType::mit},
        {QStringLiteral("Silero VAD"), QStringLiteral("Voice activity detection model"), LicenseType::mit},
        {QStringLiteral("tiktoken"), QStringLiteral("cl100k_base token encoding data"), LicenseType::mit},
        {QStringLiteral("cppjieba"), QStringLiteral("Chinese word segmentation"), LicenseType::mit},
        {QStringLiteral("LXGW WenKai"), QStringLiteral("Open-source Chinese font"), LicenseType::ofl11},
    };
}

QString AcknowledgementsPage::licenseText(LicenseType license) {
    // The ":/" prefix reads from the resources compiled into the application, so a failure means
    // the asset was not built in, not that a file is missing on the user's disk. The exception
    // names the path.
    QFile file(QStringLiteral(":/") + licenseAssetPath(license));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Unable to load asset: %1").arg(licenseAssetPath(license)).toStdString());
    return QString::fromUtf8(file.readAll());
}

AcknowledgementsPage::AcknowledgementsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("acknowledgementsPage"));
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* thanks = new QLabel(pickText("感谢以下开源项目", "Thanks to the following open source projects"), body);
    thanks->setAlignment(Qt::AlignCenter);
    column->addWidget(thanks);
    auto* scroll = new QScrollArea(body);
    // The list takes the viewport's width, which lets the descriptions wrap anew when the page is
    // resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(12, 8, 12, 12);
    cards->setSpacing(8);
    for (const Component& c : components()) {
        auto* card = new QFrame(list);
        card->setObjectName(QStringLiteral("acknowledgementCard"));
        // The selector names the card, so the dark rounded background is not repeated on the
        // labels and the chip inside it.
        card->setStyleSheet(
            QStringLiteral("#acknowledgementCard { background: rgba(0,0,0,90); border-radius: 12px; }"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(14, 10, 10, 10);
        auto* texts = new QVBoxLayout();
        auto* name = plainLabel(c.name, card);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        auto* description = plainLabel(c.description, card);
        QFont small = description->font();
        // Relative to the label's own size, so it follows the application font: 10 points become
        // 8.5.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        description->setFont(small);
        description->setWordWrap(true);
        texts->addWidget(name);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        auto* chip = licenseChip(c.license, card);
        row->addWidget(chip);
        // Name and licence are copied into the handler, because the component belongs to a
        // temporary list that is gone once the loop ends.
        connect(chip, &QPushButton::clicked, this,
                [this, n = c.name, l = c.license] { fireAndForget(showLicenseDialog(n, l)); });
        cards->addWidget(card);
    }
    // Takes up the height left over when the cards do not fill the page, so that they keep their
    // own height at the top.
    cards->addStretch();
    scroll->setWidget(list);
    // QScrollArea::setWidget() turns background filling on for the widget it is given, so this has
    // to come after it; set earlier, it would be undone.
    list->setAutoFillBackground(false);  // the gradient shows between the cards
    column->addWidget(scroll, 1);
    layOutInfoPage(this, pickText("致谢", "Acknowledgements"), "acknowledgementsBack", body);
}

// Both parameters are taken by value: the coroutine goes on after the click handler has returned,
// and references would then point to nothing.
QCoro::Task<void> AcknowledgementsPage::showLicenseDialog(QString name, LicenseType license) {
    QString text;
    try {
        // Loaded ahead of the dialog, so that an unreadable asset leaves no empty window behind.
        text = licenseText(license);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("错误", "Error") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<QDialog> dialog = new QDialog(DialogRunner::host(this));
    dialog->setObjectName(QStringLiteral("licenseDialog"));
    const QString title = name + QStringLiteral(" ") + pickText("许可证", "License");
    dialog->setWindowTitle(title);
    dialog->resize(560, 640);
    auto* column = new QVBoxLayout(dialog.data());
    auto* heading = plainLabel(title, dialog.data());
    heading->setObjectName(QStringLiteral("licenseDialogTitle"));
    QFont f = heading->font();
    f.setBold(true);
    // Scaled from the default size: a 10 point font gives a 12 point heading.
    f.setPointSizeF(f.pointSizeF() * 1.2);
    heading->setFont(f);
    column->addWidget(heading);
    auto* view = new QPlainTextEdit(text, dialog.data());
    view->setObjectName(QStringLiteral("licenseText"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono(QStringLiteral("monospace"));
    // The style hint makes Qt choose a fixed-pitch font where no family called "monospace" is
    // installed, which keeps the layout of the licence text.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    view->setFont(mono);
    column->addWidget(view, 1);
    auto* close = new QPushButton(pickText("关闭", "Close"), dialog.data());
    close->setObjectName(QStringLiteral("licenseDialogClose"));
    close->setProperty("role", QStringLiteral("text"));
    column->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    auto shown = DialogRunner::run(dialog.data());
    co_await std::move(shown);
    // Closing the dialog does not delete it. The pointer is null when the window took the dialog
    // with it during the wait, and then there is nothing left to release.
    if (dialog) dialog->deleteLater();
}

}  // namespace vorel
