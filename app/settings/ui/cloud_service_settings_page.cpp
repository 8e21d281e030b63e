/*
 * Lets the user set the cloud address and CloudKey, log in, choose an end-to-end encryption
 * password, switch chat sync on and try the stored key on sample text. The address and sync switch
 * go to the preferences, while the CloudKey, key parameters and derived key go to the secure
 * store. Slow work runs in coroutines started from the constructor and from clicks; they change a
 * few state members and then call refresh(), which maps that state onto the widgets. The page can
 * be closed during any wait, so coroutines that continue on the page hold a QPointer to it and
 * check it after each suspension.
 */
#include "settings/ui/cloud_service_settings_page.h"

#include "ai/api_config_qr_code.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/json.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/qr_scan_page.h"
#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toggle_switch.h"
#include "platform/file_selector.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "platform/secure_store.h"
#include "platform/share_sheet.h"
#include "settings/cloud_sync_service.h"
#include "storage/stores/preference_value_store.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

// The code is rendered at 256 pixels and shown at 200, so the picture is scaled down and never
// stretched.
constexpr int kQrImageSize = 256;
constexpr int kQrShownSize = 200;
// The mask has a fixed length, so the hidden view says nothing about how long the password is.
const QString kMasked = QStringLiteral("********");

// The secure items, each by its fixed name. Without a secure store nothing reads and nothing is
// written, which the callers report as a failure.
QCoro::Task<std::optional<QString>> readItem(SecureStore* secure, const char* item) {
    if (!secure) co_return std::nullopt;
    co_return co_await secure->read(QString::fromLatin1(item));
}
// `value` is taken by value because a coroutine can outlive the caller's expression; a reference
// to a temporary could dangle after the first suspension.
QCoro::Task<bool> writeItem(SecureStore* secure, const char* item, QString value) {
    if (!secure) co_return false;
    co_return co_await secure->write(QString::fromLatin1(item), std::move(value));
}
QCoro::Task<bool> removeItem(SecureStore* secure, const char* item) {
    if (!secure) co_return false;
    co_return co_await secure->remove(QString::fromLatin1(item));
}

// A secret line: hidden at first, with an eye action at its end that shows and hides it.
QLineEdit* secretField(const char* name, const QString& hint, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(hint);
    QAction* eye = field->addAction(paintedIcon(PaintedIcon::visibilityOff), QLineEdit::TrailingPosition);
    // The action is named after its field, so "cloudKey" gets "cloudKeyEye".
    eye->setObjectName(QLatin1String(name) + QStringLiteral("Eye"));
    eye->setToolTip(pickText("显示/隐藏", "Show/Hide"));
    QObject::connect(eye, &QAction::triggered, field, [field, eye] {
        // The echo mode itself is the state, so there is no separate flag to keep in step. The
        // action belongs to the field, which is also the connection's context, so both captured
        // pointers live as long as the connection.
        const bool show = field->echoMode() == QLineEdit::Password;
        field->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(paintedIcon(show ? PaintedIcon::visibility : PaintedIcon::visibilityOff));
    });
    return field;
}

// A file holding only the password, readable only by the user.
void writePrivateText(const QString& path, const QString& text) {
    // QSaveFile writes to a temporary file and moves it into place on commit, so a failure leaves
    // an existing target as it was. The permissions are set before the text is written, so the
    // password is not in the file while others could still open it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(text.toUtf8()) < 0 || !file.commit())
        throw std::runtime_error(toStd(file.errorString()));
}

QString passwordFileName() {
    // The millisecond timestamp gives each export its own name, so a later password does not
    // replace an earlier file by default.
    return QStringLiteral("vorel_e2ee_password_%1.txt").arg(QDateTime::currentMSecsSinceEpoch());
}

// The one-time view of a new E2EE password: masked until the eye, with its QR code, a copy, a
// saved text file and the share sheet.
class E2eePasswordDialog final : public QDialog {
public:
    // `qrPng` may be empty; the dialog then simply has no picture, and the other ways to keep the
    // password still work.
    E2eePasswordDialog(const QString& password, const QByteArray& qrPng, QWidget* parent)
        : QDialog(parent), m_password(password) {
        setObjectName(QStringLiteral("e2eePasswordDialog"));
        setWindowTitle(pickText("端到端加密密码", "End-to-End Encryption Password"));
        setModal(true);
        auto* column = new QVBoxLayout(this);
        QLabel* title = boldLabel(pickText("端到端加密密码", "End-to-End Encryption Password"), this);
        QFont big = title->font();
        big.setPointSizeF(big.pointSizeF() * 1.2);
        title->setFont(big);
        column->addWidget(title);
        auto* notice = new QLabel(
            pickText("该密码不会再次显示，请妥善保存。", "This password will not be shown again. Please save it."),
            this);
        notice->setWordWrap(true);
        column->addWidget(notice);

        auto* box = new QFrame(this);
        box->setObjectName(QStringLiteral("e2eePasswordBox"));
        // The rule is tied to the object name because a bare border rule would pass down to the
        // children and frame the label and the button too.
        box->setStyleSheet(QStringLiteral("#e2eePasswordBox { border: 1px solid %1; border-radius: 8px; }")
                               .arg(AppTheme::scheme().outline.name()));
        auto* row = new QHBoxLayout(box);
        m_shown = plainLabel(kMasked, box);
        m_shown->setObjectName(QStringLiteral("e2eePasswordText"));
        m_shown->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        m_shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(m_shown, 1);
        auto* eye = new QToolButton(box);
        eye->setObjectName(QStringLiteral("e2eePasswordEye"));
        // The checked state is the shown/hidden state, so `toggled` delivers the new value
        // directly and nothing else needs to remember it.
        eye->setCheckable(true);
        eye->setIcon(paintedIcon(PaintedIcon::visibilityOff));
        connect(eye, &QToolButton::toggled, this, [this, eye](bool show) {
            m_shown->setText(show ? m_password : kMasked);
            eye->setIcon(paintedIcon(show ? PaintedIcon::visibility : PaintedIcon::visibilityOff));
        });
        row->addWidget(eye);
        column->addWidget(box);

        QPixmap qr;
        // An empty array or data that does not decode as PNG skips the label, so no blank
        // 200-pixel square is left in the layout.
        if (!qrPng.isEmpty() && qr.loadFromData(qrPng, "PNG")) {
            auto* image = new QLabel(this);
            image->setObjectName(QStringLiteral("e2eePasswordQr"));
            image->setPixmap(qr.scaled(kQrShownSize, kQrShownSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            image->setFixedSize(kQrShownSize, kQrShownSize);
            column->addWidget(image, 0, Qt::AlignHCenter);
        }

        auto* buttons = new QHBoxLayout();
        // Creates one text button per action, left to right in call order. The dialog is the
        // connection's context, so a handler cannot run after the dialog is destroyed.
        auto add = [this, buttons](const char* name, const QString& text, auto onClick) {
            auto* button = new QPushButton(text, this);
            button->setObjectName(QLatin1String(name));
            button->setProperty("role", QStringLiteral("text"));
            connect(button, &QPushButton::clicked, this, onClick);
            buttons->addWidget(button);
        };
        add("e2eeCopy", pickText("复制", "Copy"), [this] {
            // This copies the real password, whereas selecting the label's text while it is masked
            // yields only the asterisks.
            QApplication::clipboard()->setText(m_password);
            ToastUtils::showInfo(pickText("成功", "Success"));
        });
        add("e2eeDownload", pickText("下载为 TXT", "Download as TXT"), [this] { fireAndForget(download()); });
        add("e2eeShare", pickText("分享", "Share"), [this] { fireAndForget(share()); });
        buttons->addStretch();
        add("e2eeClose", pickText("关闭", "Close"), [this] { accept(); });
        column->addLayout(buttons);
    }
    ~E2eePasswordDialog() override { m_password.fill(QLatin1Char('\0')); }

private:
    // Saved where the person chooses, readable only by them.
    QCoro::Task<void> download() {
        QPointer<E2eePasswordDialog> self(this);
        // The copy lives in the coroutine frame. The dialog may be closed while the file selector
        // is open, so nothing after the co_await reads a member.
        const QString password = m_password;
        try {
            auto* selector = plugin<FileSelector>();
            // Throwing sends a missing selector down the same path as a failed write, so both end
            // in the one error message below.
            if (!selector) throw std::runtime_error("no save dialog");
            // The folder is only a suggestion for the selector, so a missing path provider is
            // tolerated and leaves it empty.
            auto* paths = plugin<PathProvider>();
            const QString folder = paths ? paths->downloadsPath() : QString();
            const QStringList filters{QStringLiteral("Text (*.txt)")};
            const std::optional<QString> target = co_await selector->saveFile(pickText("下载为 TXT", "Download as TXT"),
                                                                              passwordFileName(), filters, folder);
            // No target means there is nothing to write, and the task ends without a success or
            // error message.
            if (!target) co_return;
            writePrivateText(*target, password);
            ToastUtils::showInfo(pickText("成功", "Success"));
        } catch (const std::exception& e) {
            ToastUtils::showError(pickText("保存失败: ", "Saving failed: ") + errorText(e));
        }
        (void)self;
    }
    // A private temporary copy handed to the share sheet and removed afterwards.
    QCoro::Task<void> share() {
        const QString password = m_password;
        // Declared outside the try block so that the removal at the end sees the path after
        // success and after an exception alike.
        QString file;
        try {
            auto* sheet = plugin<ShareSheet>();
            auto* paths = plugin<PathProvider>();
            // Both plugins are required here: one does the sharing and the other names the
            // temporary folder. When either is absent, `file` is still empty and the removal is
            // skipped.
            if (!sheet || !paths) throw std::runtime_error("sharing is not available");
            // The path is stored before the write starts, so a copy is also cleaned up when a
            // later step throws.
            file = QDir(paths->temporaryPath()).filePath(passwordFileName());
            writePrivateText(file, password);
            const QList<ShareSheet::File> files{ShareSheet::File{file, QStringLiteral("text/plain")}};
            (void)co_await sheet->shareFiles(files, pickText("Vorel备份文件", "Vorel Backup File"),
                                             pickText("这是您的 VOrel 端到端加密密码，请妥善保存。",
                                                      "This is your VOrel end-to-end encryption password. Please "
                                                      "keep it safe."));
        } catch (const std::exception& e) {
            ToastUtils::showError(pickText("分享失败: ", "Share failed: ") + errorText(e));
        }
        // The share sheet receives a path and not the text, so the file has to exist until
        // shareFiles has completed. Removing it earlier would hand over a path to nothing.
        if (!file.isEmpty()) QFile::remove(file);
    }

    // The unmasked text behind the eye, the copy button and both exports; the label holds it only
    // while it is shown.
    QString m_password;
    QLabel* m_shown = nullptr;
};

}  // namespace

// `secureStore` may be null: reads then yield nothing and writes fail, but the page still opens.
// `preferences` is kept by reference and must outlive the page.
CloudServiceSettingsPage::CloudServiceSettingsPage(PreferenceValueStore& preferences, SecureStore* secureStore,
                                                   Config config, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_secure(secureStore), m_config(std::move(config)) {
    setObjectName(QStringLiteral("cloudServiceSettingsPage"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(pickText("云服务", "Cloud Service"), "cloudBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    m_saveAction = bar->addTextButton("cloudSaveAction", pickText("保存", "Save"));
    connect(m_saveAction, &QPushButton::clicked, this, [this] { fireAndForget(saveAll()); });
    root->addWidget(bar);

    m_loadingView = new QWidget(this);
    auto* loading = new QVBoxLayout(m_loadingView);
    auto* spinner = new QProgressBar(m_loadingView);
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loading->addStretch();
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    loading->addStretch();
    root->addWidget(m_loadingView, 1);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("cloudTabs"));
    // Tabs over the page itself, without a framed pane of another colour.
    m_tabs->setDocumentMode(true);
    // A QTabWidget emits currentChanged when its first tab is added. The signal is connected only
    // after the three tabs exist, because refresh() touches widgets from more than one of them.
    // The Account tab must stay first, as refresh() recognises it by index 0.
    m_tabs->addTab(buildAccountTab(), pickText("账号设置", "Account Settings"));
    m_tabs->addTab(buildServiceTab(), pickText("服务设置", "Service Settings"));
    m_tabs->addTab(buildTestTab(), pickText("加解密测试", "E2EE Test"));
    // Save belongs to the Account tab only.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { refresh(); });
    root->addWidget(m_tabs, 1);
    refresh();
    // The coroutine runs immediately up to its first real suspension, and without a secure store
    // it may not suspend at all. It therefore has to start after the widgets it fills have been
    // built.
    fireAndForget(init());
}

CloudServiceSettingsPage::~CloudServiceSettingsPage() = default;

// Builds the address, CloudKey, login and password parts together and leaves it to refresh() to
// show the ones that fit the current state. The text fields are filled later by init().
QWidget* CloudServiceSettingsPage::buildAccountTab() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* tab = new QWidget(scroll);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    column->addWidget(boldLabel(pickText("云服务器 API 基础 URL", "Cloud API Base URL"), tab));
    m_baseUrl = new QLineEdit(tab);
    m_baseUrl->setObjectName(QStringLiteral("cloudBaseUrl"));
    m_baseUrl->setPlaceholderText(QStringLiteral("cloud service base url"));
    column->addWidget(m_baseUrl);

    column->addSpacing(8);
    column->addWidget(boldLabel(QStringLiteral("CloudKey"), tab));
    m_cloudKey = secretField("cloudKey", pickText("请输入 CloudKey", "Enter CloudKey"), tab);
    QAction* scan = m_cloudKey->addAction(paintedIcon(PaintedIcon::qrScanner), QLineEdit::TrailingPosition);
    scan->setObjectName(QStringLiteral("cloudKeyScan"));
    scan->setToolTip(pickText("扫码导入", "Import by QR code"));
    connect(scan, &QAction::triggered, this, [this] { fireAndForget(scanCloudKey()); });
    column->addWidget(m_cloudKey);

    column->addSpacing(8);
    m_loginButton = new QPushButton(pickText("登录云服务器", "Log in to the cloud server"), tab);
    m_loginButton->setObjectName(QStringLiteral("cloudLogin"));
    connect(m_loginButton, &QPushButton::clicked, this, [this] { fireAndForget(loginCloudServer()); });
    column->addWidget(m_loginButton);

    // Holds the whole password part, which appears once a user id is known. Inside it, m_e2eeSet
    // and m_e2eeUnset take turns: reset when a password is configured, entry when it is not.
    m_e2eeSection = new QWidget(tab);
    m_e2eeSection->setObjectName(QStringLiteral("cloudE2eeSection"));
    auto* e2ee = new QVBoxLayout(m_e2eeSection);
    e2ee->setContentsMargins(0, 0, 0, 0);
    e2ee->addWidget(boldLabel(pickText("端到端加密密码", "End-to-End Encryption Password"), m_e2eeSection));
    m_e2eeSet = new QWidget(m_e2eeSection);
    auto* set = new QVBoxLayout(m_e2eeSet);
    set->setContentsMargins(0, 0, 0, 0);
    auto* setText = new QLabel(
        pickText("原密码不可查看，仅可重置。", "Original password is not viewable; only reset is allowed."), m_e2eeSet);
    setText->setWordWrap(true);
    set->addWidget(setText);
    auto* reset = new QPushButton(pickText("重置密码", "Reset Password"), m_e2eeSet);
    reset->setObjectName(QStringLiteral("cloudResetPassword"));
    connect(reset, &QPushButton::clicked, this, [this] { fireAndForget(resetE2eePassword()); });
    set->addWidget(reset);
    e2ee->addWidget(m_e2eeSet);
    m_e2eeUnset = new QWidget(m_e2eeSection);
    auto* unset = new QVBoxLayout(m_e2eeUnset);
    unset->setContentsMargins(0, 0, 0, 0);
    m_password = secretField("cloudPassword", pickText("输入密码以设置", "Enter a password to set"), m_e2eeUnset);
    QAction* generate = m_password->addAction(paintedIcon(PaintedIcon::magicWand), QLineEdit::TrailingPosition);
    generate->setObjectName(QStringLiteral("cloudPasswordGenerate"));
    generate->setToolTip(pickText("生成", "Generate"));
    // The generated password only fills the field, still masked unless the eye is open. Like a
    // typed one, it takes effect on Save.
    connect(generate, &QAction::triggered, this, [this] { m_password->setText(CloudAccount::generatePassword()); });
    unset->addWidget(m_password);
    e2ee->addWidget(m_e2eeUnset);
    column->addWidget(m_e2eeSection);

    column->addSpacing(12);
    // Does the same as the Save action in the title bar; refresh() enables and disables the two
    // together.
    m_saveButton = new QPushButton(pickText("保存", "Save"), tab);
    m_saveButton->setObjectName(QStringLiteral("cloudSaveButton"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { fireAndForget(saveAll()); });
    column->addWidget(m_saveButton);
    column->addStretch();
    scroll->setWidget(tab);
    return scroll;
}

QWidget* CloudServiceSettingsPage::buildServiceTab() {
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(16, 16, 16, 16);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(pickText("聊天记录同步", "Chat history sync"), tab), 1);
    m_syncSwitch = new ToggleSwitch(tab);
    m_syncSwitch->setObjectName(QStringLiteral("cloudSyncSwitch"));
    // The switch moves only once the new value is stored.
    connect(m_syncSwitch, &ToggleSwitch::clicked, this, [this](bool checked) {
        // The click has already flipped the switch, so it is put back to the stored state with
        // signals blocked. Clicking from off to on gives `checked` true while the switch returns
        // to off; setSyncEnabled then moves it through refresh() if the settings are complete.
        const QSignalBlocker block(m_syncSwitch);
        m_syncSwitch->setChecked(m_syncEnabled);
        fireAndForget(setSyncEnabled(checked));
    });
    row->addWidget(m_syncSwitch);
    column->addLayout(row);
    column->addStretch();
    return tab;
}

QWidget* CloudServiceSettingsPage::buildTestTab() {
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(boldLabel(pickText("端到端加密/解密工具", "E2EE Encryption/Decryption Tool"), tab));
    auto* inner = new QTabWidget(tab);
    inner->setObjectName(QStringLiteral("cloudToolTabs"));
    inner->setDocumentMode(true);
    // Both directions use one builder; the flag picks the texts and object names and decides which
    // set of member pointers is filled.
    inner->addTab(buildToolPage(true), pickText("加密", "Encrypt"));
    inner->addTab(buildToolPage(false), pickText("解密", "Decrypt"));
    column->addWidget(inner, 1);
    return tab;
}

// Creates the input, nonce, button and result of one direction. The handler passes only the
// direction to runTestTool, which finds the matching widgets through the members assigned at the
// end.
QWidget* CloudServiceSettingsPage::buildToolPage(bool encrypt) {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    const QString prefix = encrypt ? QStringLiteral("cloudEncrypt") : QStringLiteral("cloudDecrypt");

    // Input and result share this setup and differ in label, hint and whether the text can be
    // edited.
    auto area = [page](const QString& label, const QString& hint, bool readOnly) {
        TextareaWithFullScreen::Options options;
        options.labelText = label;
        options.hintText = hint;
        options.maxLines = 5;
        options.readOnly = readOnly;
        options.inlineDecoration = false;
        auto* field = new TextareaWithFullScreen(options, page);
        field->field()->setPlaceholderText(hint);
        return field;
    };
    column->addWidget(boldLabel(pickText("输入内容", "Content"), page));
    TextareaWithFullScreen* input =
        area(pickText("输入内容", "Content"), pickText("在此粘贴内容...", "Paste content here..."), false);
    input->setObjectName(prefix + QStringLiteral("Input"));
    column->addWidget(input);

    column->addWidget(boldLabel(encrypt
                                    ? pickText("Nonce (Base64, 留空自动生成)", "Nonce (Base64; made for you when empty)")
                                    : pickText("nonce (Base64)", "Nonce (Base64)"),
                                page));
    auto* nonce = new QLineEdit(page);
    nonce->setObjectName(prefix + QStringLiteral("Nonce"));
    nonce->setPlaceholderText(
        encrypt ? pickText("留空将自动生成12字节随机nonce", "Leave empty and a random 12-byte nonce is made")
                : pickText("输入nonce (Base64)", "Enter nonce (Base64)"));
    column->addWidget(nonce);

    auto* run = new QPushButton(paintedIcon(encrypt ? PaintedIcon::lock : PaintedIcon::lockOpen),
                                encrypt ? pickText("加密", "Encrypt") : pickText("解密", "Decrypt"), page);
    run->setObjectName(prefix + QStringLiteral("Button"));
    // `encrypt` is captured by value, since the parameter is gone by the time the button is
    // clicked.
    connect(run, &QPushButton::clicked, this, [this, encrypt] { fireAndForget(runTestTool(encrypt)); });
    column->addWidget(run);

    auto* resultRow = new QHBoxLayout();
    resultRow->addWidget(boldLabel(pickText("结果", "Result"), page), 1);
    auto* copy = PageTitleBar::iconButton(page, encrypt ? "cloudEncryptCopy" : "cloudDecryptCopy", PaintedIcon::copy,
                                          pickText("复制结果", "Copy Result"));
    resultRow->addWidget(copy);
    column->addLayout(resultRow);
    TextareaWithFullScreen* result = area(pickText("结果", "Result"), QString(), true);
    result->setObjectName(prefix + QStringLiteral("Result"));
    column->addWidget(result);
    connect(copy, &QToolButton::clicked, this, [result] {
        // With no result yet the click does nothing, so the clipboard keeps what it had.
        if (result->text().isEmpty()) return;
        QApplication::clipboard()->setText(result->text());
        ToastUtils::showInfo(pickText("复制结果", "Copy Result"));
    });
    column->addStretch();
    scroll->setWidget(page);

    // Without these assignments runTestTool would have no widgets to read from or write to for
    // this direction.
    if (encrypt) {
        m_encryptInput = input;
        m_encryptNonce = nonce;
        m_encryptResult = result;
    } else {
        m_decryptInput = input;
        m_decryptNonce = nonce;
        m_decryptResult = result;
    }
    return scroll;
}

// The one place where state becomes visible. Code that changes m_loading, m_busy, m_userId,
// m_e2eeConfigured or m_syncEnabled has to call it afterwards, or the page keeps showing the old
// state. It needs the three tabs to be built.
void CloudServiceSettingsPage::refresh() {
    m_loadingView->setVisible(m_loading);
    m_tabs->setVisible(!m_loading);
    // The title bar is outside the tabs, so its Save has to be hidden explicitly on the other tabs
    // and while loading.
    m_saveAction->setVisible(!m_loading && m_tabs->currentIndex() == 0);
    m_saveAction->setEnabled(!m_busy);
    m_saveButton->setEnabled(!m_busy);
    // Login button and password section exclude each other. init() does not restore a user id, so
    // the section appears through loginCloudServer.
    m_loginButton->setVisible(!m_userId);
    m_loginButton->setEnabled(!m_busy);
    m_e2eeSection->setVisible(m_userId.has_value());
    m_e2eeSet->setVisible(m_e2eeConfigured);
    m_e2eeUnset->setVisible(!m_e2eeConfigured);
    m_syncSwitch->setChecked(m_syncEnabled);
}

bool CloudServiceSettingsPage::isAllowed(const QString& url) const {
    return CloudAccount::isAllowedCloudUrl(url, m_config.allowedHostSuffixes);
}

// Returns the trimmed address only if it is filled in and its host is allowed. Otherwise the user
// has already been told why, so callers just stop.
std::optional<QString> CloudServiceSettingsPage::checkedBaseUrl() const {
    const QString url = m_baseUrl->text().trimmed();
    if (url.isEmpty()) {
        ToastUtils::showError(pickText("请先填写云服务器地址", "Please enter cloud server base URL first"));
        return std::nullopt;
    }
    if (!isAllowed(url)) {
        ToastUtils::showError(
            pickText("云服务器域名不在安全白名单内", "The cloud address must be on the list of allowed domains"));
        return std::nullopt;
    }
    return url;
}

// Renders the text as a QR code and encodes it as PNG in memory. An empty array stands for failure
// in either step, and the password dialog then leaves the picture out.
QByteArray CloudServiceSettingsPage::qrPng(const QString& text) {
    const std::optional<QImage> image = ApiConfigQrCode::render(text, nullptr, kQrImageSize);
    if (!image) return {};
    QByteArray png;
    // The buffer writes straight into `png`, so the array holds the encoded image as soon as
    // save() returns.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG")) return {};
    return png;
}

// Collects the stored values first and touches the widgets only at the end, so the form appears
// complete. Fields, configured flag and sync state are set before m_loading is cleared and
// `loaded` is emitted.
QCoro::Task<void> CloudServiceSettingsPage::init() {
    QPointer<CloudServiceSettingsPage> self(this);
    const QString baseUrl = m_preferences.getCloudApiBaseUrl();
    std::optional<QString> cloudKey;
    std::optional<QString> params;
    // A local copy of the pointer, because the second removal below may run after the page, and
    // with it m_secure, is gone.
    SecureStore* const secure = m_secure;
    cloudKey = co_await readItem(m_secure, CloudSyncService::kCloudKeyItem);
    if (!self) co_return;
    params = co_await readItem(m_secure, CloudSyncService::kE2eeParamsItem);
    if (!self) co_return;
    bool configured = false;
    // Missing, empty, unparsable or non-object parameters count as no password, so the page offers
    // the entry field instead of the reset button.
    if (params && !params->isEmpty()) {
        const std::optional<Json> json = parseJson(*params);
        if (json && json->is_object()) {
            if (CloudAccount::isOlderSaltForm(*json)) {
                // Keys of the older form were salted with the CloudKey itself: they are dropped and
                // the person sets a new password.
                (void)co_await removeItem(secure, CloudSyncService::kE2eeParamsItem);
                (void)co_await removeItem(secure, CloudSyncService::kE2eeKeyItem);
                // The two removals are completed even if the page closes in between; only the
                // message needs a living page.
                if (self)
                    ToastUtils::showWarning(pickText("重置后仅对新的同步内容生效，并会清空云端已有数据。",
                                                     "After reset, only new sync content is affected, and existing "
                                                     "cloud data will be cleared."));
            } else {
                configured = true;
            }
        }
    }
    // Checked again because the removals above may have suspended.
    if (!self) co_return;
    m_baseUrl->setText(baseUrl);
    m_cloudKey->setText(cloudKey.value_or(QString()));
    m_e2eeConfigured = configured;
    m_syncEnabled = m_preferences.getCloudChatSyncEnabled();
    m_loading = false;
    refresh();
    emit loaded();
}

// Uses the address and key as typed and stores neither; storing is left to Save. A successful
// login sets m_userId, which unlocks the password section and is needed to derive a key.
QCoro::Task<void> CloudServiceSettingsPage::loginCloudServer() {
    QPointer<CloudServiceSettingsPage> self(this);
    const std::optional<QString> checked = checkedBaseUrl();
    if (!checked) co_return;
    const QString url = *checked;
    const QString key = m_cloudKey->text().trimmed();
    if (key.isEmpty()) {
        ToastUtils::showError(pickText("请输入 CloudKey", "Enter CloudKey"));
        co_return;
    }
    // While busy, both Save buttons and the login button are disabled, so neither can be clicked
    // during the request.
    m_busy = true;
    refresh();
    const std::optional<Json> user = co_await CloudAccount::fetchUserInfo(url, key, m_config.timeouts);
    if (!self) co_return;
    m_busy = false;
    // No answer and an answer without a user id are treated alike, as a failed login.
    const std::optional<QString> id = user ? CloudAccount::userIdOf(*user) : std::nullopt;
    if (id) {
        m_userId = id;
        ToastUtils::showInfo(pickText("云服务器登录成功", "Logged in to cloud server"));
    } else {
        ToastUtils::showError(pickText("云服务器登录失败", "Logging in to the cloud server failed"));
    }
    refresh();
}

QCoro::Task<void> CloudServiceSettingsPage::scanCloudKey() {
    QPointer<CloudServiceSettingsPage> self(this);
    try {
        const std::optional<QString> scanned = co_await QRScanPage::scan(AppNavigator::of(this));
        // A scan that yields nothing ends quietly, and the field keeps its text.
        if (!self || !scanned) co_return;
        // Only the field changes here; the key reaches the secure store with the next Save.
        m_cloudKey->setText(CloudAccount::extractCloudKey(*scanned));
        ToastUtils::showInfo(pickText("导入成功", "Imported"));
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("扫码失败", "Scan Failed") + QStringLiteral(": ") + errorText(e));
    }
}

// Stores the address, then the CloudKey, then a new password if one was entered. The order
// matters: saveE2eePassword reads the CloudKey back from the store to choose the salt, so the key
// must be written before it runs.
QCoro::Task<void> CloudServiceSettingsPage::saveAll() {
    QPointer<CloudServiceSettingsPage> self(this);
    // Stops a save while a login or a key derivation is still running.
    if (m_busy) co_return;
    const std::optional<QString> checked = checkedBaseUrl();
    if (!checked) co_return;
    const QString url = *checked;
    m_preferences.setCloudApiBaseUrl(url);
    const bool keyStored = co_await writeItem(m_secure, CloudSyncService::kCloudKeyItem, m_cloudKey->text().trimmed());
    if (!self) co_return;
    // A failed key write ends the save before any password is processed. The address has already
    // been stored and stays.
    if (!keyStored) {
        ToastUtils::showError(pickText("无法写入安全存储，CloudKey 未保存",
                                       "The secure store could not be written: the CloudKey was not saved"));
        co_return;
    }
    std::optional<QString> newPassword;
    // An empty password field is normal and means that the encryption settings are left alone.
    if (!m_password->text().isEmpty()) {
        newPassword = co_await saveE2eePassword();
        if (!self) co_return;
    }
    ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
    // The value is present only when key and parameters were both stored, so the one-time view
    // does not show a password that has no effect.
    if (newPassword) co_await showE2eePasswordDialog(*newPassword);
}

// Derives a key from the entered password and stores it with its parameters. Returns the password
// only after both writes succeeded and the page is still open; a refusal, a failure or a closed
// page gives nullopt.
QCoro::Task<std::optional<QString>> CloudServiceSettingsPage::saveE2eePassword() {
    QPointer<CloudServiceSettingsPage> self(this);
    // Taken before the first suspension, so later typing in the field cannot change which password
    // is derived and returned.
    const QString password = m_password->text();
    if (password.isEmpty()) {
        ToastUtils::showWarning(pickText("请输入密码", "Please enter a password"));
        co_return std::nullopt;
    }
    // The user id can serve as the salt, so no key is derived before a login has supplied it.
    if (!m_userId) {
        ToastUtils::showWarning(pickText("请先登录云服务器", "Please log in to the cloud server first"));
        co_return std::nullopt;
    }
    const std::optional<QString> storedKey = co_await readItem(m_secure, CloudSyncService::kCloudKeyItem);
    if (!self) co_return std::nullopt;
    // With a CloudKey the salt follows the user, so every device of theirs derives the same key.
    const std::optional<QString> saltUser = storedKey && !storedKey->isEmpty() ? m_userId : std::optional<QString>();

    m_busy = true;
    refresh();
    // Derivation runs on a worker thread so the window stays responsive. The lambda captures
    // copies and touches neither the page nor its widgets, and it turns exceptions into nullopt so
    // that there is one failure path after the wait.
    QFuture<std::optional<CloudAccount::DerivedKey>> deriving =
        QtConcurrent::run([password, saltUser]() -> std::optional<CloudAccount::DerivedKey> {
            try {
                return CloudAccount::deriveKey(password, saltUser);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
    std::optional<CloudAccount::DerivedKey> derived = co_await awaitFuture(deriving);
    // A page closed meanwhile stores nothing: the password dialog could no longer be shown.
    if (!self) co_return std::nullopt;
    // Cleared before the result is looked at, so the buttons work again after a failure too.
    m_busy = false;
    refresh();
    if (!derived) {
        ToastUtils::showError(pickText("无法生成加密密钥", "The encryption key could not be made"));
        co_return std::nullopt;
    }
    // From here on the page may close between two writes. The local pointer lets the pair be
    // finished or rolled back without reading a member.
    SecureStore* const secure = m_secure;
    const bool paramsWritten =
        co_await writeItem(secure, CloudSyncService::kE2eeParamsItem, dumpCompact(derived->params));
    // The key is written only if the parameters were, because `&&` skips the second write after a
    // failed first one. That leaves one half-done case to undo: parameters stored, key not.
    const bool keyWritten =
        paramsWritten && co_await writeItem(secure, CloudSyncService::kE2eeKeyItem, derived->keyBase64);
    derived->keyBase64.fill(QLatin1Char('\0'));
    if (!keyWritten) {
        // Parameters without their key would announce a key that is not there.
        if (paramsWritten) (void)co_await removeItem(secure, CloudSyncService::kE2eeParamsItem);
        if (self)
            ToastUtils::showError(
                pickText("无法写入安全存储，加密参数未保存",
                         "The secure store could not be written: the encryption parameters were not saved"));
        co_return std::nullopt;
    }
    // If the page closed during the writes, both items stay stored and the only thing dropped is
    // the one-time view.
    if (!self) co_return std::nullopt;
    m_e2eeConfigured = true;
    // An emptied field keeps the next Save from deriving and storing a key again.
    m_password->clear();
    ToastUtils::showInfo(pickText("加密参数已保存", "Encryption parameters saved"));
    refresh();
    // The caller needs the text once more for the one-time view, since the field is already empty.
    co_return password;
}

QCoro::Task<void> CloudServiceSettingsPage::showE2eePasswordDialog(QString password) {
    // The picture contains the password itself, so it has to be made before the parameter is
    // overwritten below.
    const QByteArray png = qrPng(password);
    // A QPointer, because the parent may delete the dialog while it is running; the pointer then
    // reads null and the clean-up at the end is skipped.
    QPointer<E2eePasswordDialog> dialog = new E2eePasswordDialog(password, png, DialogRunner::host(this));
    password.fill(QLatin1Char('\0'));
    (void)co_await DialogRunner::run(dialog.data(), AppNavigator::of(this));
    // Deletion waits for the event loop, so a handler of the dialog that is still on the stack can
    // return first.
    if (dialog) dialog->deleteLater();
}

// Works in two steps with a question each: first the local key and its parameters are dropped,
// then the cloud data may be deleted too. Declining the second step leaves the first one done.
QCoro::Task<void> CloudServiceSettingsPage::resetE2eePassword() {
    QPointer<CloudServiceSettingsPage> self(this);
    const QString warning = pickText("重置后仅对新的同步内容生效，并会清空云端已有数据。",
                                     "After reset, only new sync content is affected, and existing cloud data will be "
                                     "cleared.");
    // The answer is the position in this list, so Confirm is 1. Any other answer ends the reset
    // with nothing changed.
    const QList<ChoiceDialog::Choice> confirmChoices{{pickText("取消", "Cancel")}, {pickText("确定", "Confirm"), true}};
    const int confirm = co_await ChoiceDialog::ask(AppNavigator::of(this), pickText("确认重置", "Confirm Reset"),
                                                   warning, confirmChoices);
    if (!self || confirm != 1) co_return;
    // Copied so that the second removal can still run if the page closes during the first.
    SecureStore* const secure = m_secure;
    (void)co_await removeItem(secure, CloudSyncService::kE2eeParamsItem);
    (void)co_await removeItem(secure, CloudSyncService::kE2eeKeyItem);
    if (!self) co_return;
    // Brings the entry field back in place of the reset button, ready for a new password.
    m_e2eeConfigured = false;
    refresh();

    const QString url = m_baseUrl->text().trimmed();
    // Without a usable address there is no cloud to clear, so the second question is not asked.
    // The local reset stands.
    if (url.isEmpty() || !isAllowed(url)) co_return;
    const QList<ChoiceDialog::Choice> clearChoices{{pickText("否", "No")}, {pickText("是", "Yes"), true}};
    const int clear = co_await ChoiceDialog::ask(
        AppNavigator::of(this), pickText("清空云端数据？", "Clear Cloud Data?"),
        pickText("是否同时删除云端所有数据？此操作无法撤销。",
                 "Do you also want to delete all data from the cloud? This action cannot be undone."),
        clearChoices);
    // Only an explicit Yes, at position 1, deletes anything, since the deletion cannot be undone.
    if (!self || clear != 1) co_return;
    const bool cleared = co_await CloudAccount::clearCloudData(url, m_cloudKey->text().trimmed(), m_config.timeouts);
    if (!self) co_return;
    if (cleared)
        ToastUtils::showInfo(pickText("已清空云端数据", "Cloud data cleared"));
    else
        ToastUtils::showWarning(
            pickText("无法清空云端数据，请稍后重试", "Failed to clear cloud data, please try again"));
}

// Turning sync on requires an allowed address, a CloudKey and stored encryption parameters.
// Turning it off has no conditions, so it also works with incomplete settings.
QCoro::Task<void> CloudServiceSettingsPage::setSyncEnabled(bool enabled) {
    QPointer<CloudServiceSettingsPage> self(this);
    if (enabled) {
        const QString url = m_baseUrl->text().trimmed();
        // Address and key are judged by what the fields contain now, even if it has not been
        // saved, while the parameters are looked up in the secure store.
        bool complete = !url.isEmpty() && isAllowed(url) && !m_cloudKey->text().trimmed().isEmpty();
        if (complete) {
            const std::optional<QString> params = co_await readItem(m_secure, CloudSyncService::kE2eeParamsItem);
            if (!self) co_return;
            complete = params && !params->isEmpty();
        }
        if (!complete) {
            ToastUtils::showError(
                pickText("请先完善账号设置中的每一项", "Please complete each item in Account Settings first"));
            // The click handler has already put the switch back, so a refusal needs no further
            // change to it.
            co_return;
        }
    }
    // The preference is written before the member that refresh() reads, so the switch does not
    // show a state that was not handed to the store.
    m_preferences.setCloudChatSyncEnabled(enabled);
    m_syncEnabled = enabled;
    refresh();
    ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
}

// Runs one direction of the test tool with the key that is in the secure store at that moment, so
// it tries out the same item that saveE2eePassword writes.
QCoro::Task<void> CloudServiceSettingsPage::runTestTool(bool encrypt) {
    QPointer<CloudServiceSettingsPage> self(this);
    // The encryption input is taken as typed; the decryption input may carry stray blanks.
    const QString input = encrypt ? m_encryptInput->text() : m_decryptInput->text().trimmed();
    if (input.isEmpty()) {
        ToastUtils::showWarning(pickText("输入内容", "Content"));
        co_return;
    }
    const std::optional<QString> key = co_await readItem(m_secure, CloudSyncService::kE2eeKeyItem);
    if (!self) co_return;
    // No secure store, no stored key and an empty key all end here with the hint to set a password
    // first.
    if (!key || key->isEmpty()) {
        ToastUtils::showError(pickText("端到端加密密码未配置。请先在账户设置中设置密码。",
                                       "E2EE password not configured. Please set it in Account Settings first."));
        co_return;
    }
    // There is no co_await from here on, so the page cannot disappear in between and needs no
    // further check. If the call throws, setText is not reached and the result field keeps its
    // earlier text.
    try {
        if (encrypt) {
            m_encryptResult->setText(CloudAccount::encryptForTest(*key, input, m_encryptNonce->text()));
            ToastUtils::showInfo(pickText("加密成功", "Encryption successful"));
        } else {
            m_decryptResult->setText(CloudAccount::decryptForTest(*key, input, m_decryptNonce->text()));
            ToastUtils::showInfo(pickText("解密成功", "Decryption successful"));
        }
    } catch (const std::exception& e) {
        ToastUtils::showError(errorText(e));
    }
}

}  // namespace vorel
