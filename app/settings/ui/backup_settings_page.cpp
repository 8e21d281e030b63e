/*
 * Drives a page that packs the application's data into an archive and restores data from one, with
 * each long step written as a coroutine. Buttons start the coroutines, which set one of three busy
 * flags, move a shared progress value and status text, and call `refresh()`, where visibility and
 * enabled state are derived from those members. Opening a file ends in `showPreview()`, whose view
 * edits the page's option members in place; `restoreBackup()` later passes those members to the
 * restorer. Since the page may be destroyed during a wait, the coroutines hold a `QPointer` to it
 * and test it before touching members again.
 */
#include "settings/ui/backup_settings_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/file_picker.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "platform/share_sheet.h"
#include "settings/ui/backup_preview_view.h"
#include "storage/backup/backup_creator.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_previewer.h"
#include "storage/backup/backup_restorer.h"
#include "storage/stores/app_stores.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

// QProgressBar counts in whole numbers, so the 0 to 1 fraction in `m_progress` is scaled by this:
// 0.1 becomes step 100 of 1000.
constexpr int kProgressSteps = 1000;
// The engine's own fraction fills this stretch of the bar while the archive is written.
constexpr double kPackStart = 0.3;
// The stretch from here to 1.0 is left for the save or share step that follows the packing.
constexpr double kPackEnd = 0.7;

// Scales the label's own font instead of setting a fixed size, so a 10 point default gives a 12
// point heading.
QLabel* backupHeading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    label->setFont(f);
    return label;
}

QLabel* greyText(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().onSurfaceVariant.name()));
    return label;
}

// The password asked for a new archive and for opening one. Opens empty and hidden every time. For
// a new archive it says what going without a password costs: the API keys stay out of it.
class BackupPasswordDialog final : public QDialog {
public:
    // The same dialog serves creating and opening; `forNewArchive` adds just the note about keys.
    // `accept()` and `reject()` supply the result code that `promptBackupPassword()` turns into a
    // password or a cancellation.
    BackupPasswordDialog(bool forNewArchive, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("backupPasswordDialog"));
        setWindowTitle(pickText("请输入备份密码", "Enter backup password"));
        setModal(true);
        auto* column = new QVBoxLayout(this);
        column->addWidget(backupHeading(pickText("请输入备份密码", "Enter backup password"), this));
        column->addWidget(new QLabel(pickText("备份密码（可选）", "Backup Password (Optional)"), this));
        auto* row = new QHBoxLayout();
        m_field = new QLineEdit(this);
        m_field->setObjectName(QStringLiteral("backupPasswordField"));
        m_field->setEchoMode(QLineEdit::Password);
        m_field->setPlaceholderText(pickText("不填写密码也可继续进行备份", "Leave empty to proceed without password"));
        row->addWidget(m_field, 1);
        auto* eye = new QToolButton(this);
        eye->setObjectName(QStringLiteral("backupPasswordEye"));
        eye->setCheckable(true);
        eye->setIcon(paintedIcon(PaintedIcon::visibilityOff));
        eye->setToolTip(pickText("显示密码", "Show password"));
        // The toggle changes how the text is drawn and not the text itself, so the typed password
        // survives switching back and forth. The icon shows the current state: open while the
        // characters are readable.
        connect(eye, &QToolButton::toggled, this, [this, eye](bool shown) {
            m_field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            eye->setIcon(paintedIcon(shown ? PaintedIcon::visibility : PaintedIcon::visibilityOff));
        });
        row->addWidget(eye);
        column->addLayout(row);
        if (forNewArchive) {
            auto* keys = greyText(pickText("不设置密码时，备份不包含API密钥；设置密码后，API密钥将加密保存在备份中。",
                                           "Without a password the backup does not include the API keys; with a "
                                           "password they are kept in it, encrypted."),
                                  this);
            keys->setObjectName(QStringLiteral("backupPasswordKeysNote"));
            column->addWidget(keys);
        }
        auto* buttons = new QHBoxLayout();
        buttons->addStretch();
        auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
        cancel->setObjectName(QStringLiteral("backupPasswordCancel"));
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        auto* proceed = new QPushButton(pickText("继续", "Continue"), this);
        proceed->setObjectName(QStringLiteral("backupPasswordContinue"));
        // As the default button it also answers the Enter key, so a password can be typed and
        // confirmed from the keyboard.
        proceed->setDefault(true);
        connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(cancel);
        buttons->addWidget(proceed);
        column->addLayout(buttons);
        // Comes last because the size hint counts the widgets already in the layout, including the
        // optional note.
        resize(360, sizeHint().height());
    }
    // Spaces at both ends are dropped, so " abc " gives "abc" and a field of spaces counts as no
    // password. Creating and opening both read the password here, which keeps the two trimmed
    // alike; changing the rule for one of them would stop matching input from opening the archive.
    [[nodiscard]] QString password() const { return m_field->text().trimmed(); }

private:
    QLineEdit* m_field;
};

// The last word of a successful restore: its only way out is the restart, since the running
// application still holds what the restore replaced and would write it back.
class RestartDialog final : public QDialog {
public:
    // Takes the hook by value and moves it into the button's handler, so the dialog can still
    // restart the application after the page that supplied the hook is gone.
    RestartDialog(std::function<void()> relaunch, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("restoreRestartDialog"));
        setWindowTitle(pickText("恢复完成！", "Restore completed!"));
        setModal(true);
        auto* column = new QVBoxLayout(this);
        column->addWidget(backupHeading(pickText("恢复完成！", "Restore completed!"), this));
        auto* text = new QLabel(
            QStringLiteral("Backup restored successfully!\n\nThe application restarts now to apply all changes."),
            this);
        text->setWordWrap(true);
        column->addWidget(text);
        auto* row = new QHBoxLayout();
        row->addStretch();
        auto* restart = new QPushButton(pickText("重启应用", "Restart App"), this);
        restart->setObjectName(QStringLiteral("restoreRestartButton"));
        // The dialog is closed before the hook runs, so it already has its result when the restart
        // begins. An empty hook is allowed: the button then just closes the dialog.
        connect(restart, &QPushButton::clicked, this, [this, relaunch = std::move(relaunch)] {
            accept();
            if (relaunch) relaunch();
        });
        row->addWidget(restart);
        column->addLayout(row);
    }
    // Escape and closing the window leave the dialog where it is.
    void reject() override {}
};

// `archive` copied into `folder` under its own name, or with " (n)" before the extension when that
// name is taken. Readable only by the user: the archive may carry keys.
QString copyUnderFreeName(const QString& archive, const QString& folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) throw std::runtime_error("no download directory");
    const QFileInfo source(archive);
    // `completeBaseName()` cuts at the last dot, so "data.v2.zip" splits into "data.v2" and
    // ".zip", and the first alternative name is "data.v2 (1).zip". A file without an extension
    // gets no trailing dot.
    const QString base = source.completeBaseName();
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    // The plain name is tried first, then the numbers 1 to 999; when all of them are taken the
    // loop ends and the function throws.
    for (int n = 0; n < 1000; ++n) {
        const QString name = n == 0 ? base + suffix : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        const QString target = QDir(folder).filePath(name);
        if (QFileInfo::exists(target)) continue;
        QFile file(archive);
        if (!file.copy(target)) {
            // `QFile::copy()` does not overwrite. If another program created the target after the
            // check above, the copy fails with the file now present, and the next number is tried.
            // Other failures, such as a full disk, end the search with the system's message.
            if (QFileInfo::exists(target) && file.error() == QFileDevice::CopyError) continue;
            throw std::runtime_error(toStd(file.errorString()));
        }
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return target;
    }
    throw std::runtime_error("no free file name in the download directory");
}

}  // namespace

// Starts with every category selected and the item choice built from an empty object, as no
// archive is open yet. `showPreview()` replaces the item choice once there is a preview to build
// it from, and `clearSelection()` returns both to these values.
BackupSettingsPage::BackupSettingsPage(std::shared_ptr<AppStores> stores, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_stores(std::move(stores)), m_hooks(std::move(hooks)),
      m_restoreOptions(BackupSelection::allCategories()), m_detailedOptions(BackupSelection::allItems(Json::object())) {
    setObjectName(QStringLiteral("backupSettingsPage"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(pickText("备份与恢复", "Backup & Restore"), "backupBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    bar->titleLabel()->setAlignment(Qt::AlignCenter);
    root->addWidget(bar);

    // The loading view and the scroll area share the root layout with equal stretch; `refresh()`
    // shows one and hides the other, so whichever is visible fills the page.
    m_loadingView = new QWidget(this);
    auto* loading = new QVBoxLayout(m_loadingView);
    loading->addStretch();
    auto* spinner = new QProgressBar(m_loadingView);
    // An equal minimum and maximum puts QProgressBar into its busy animation, as the analysis
    // reports no fraction of its own.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    m_loadingStatus = plainLabel({}, m_loadingView);
    m_loadingStatus->setObjectName(QStringLiteral("backupLoadingStatus"));
    m_loadingStatus->setAlignment(Qt::AlignCenter);
    loading->addWidget(m_loadingStatus);
    loading->addStretch();
    root->addWidget(m_loadingView, 1);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(m_scroll);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
    m_startView = buildStartView();
    // The start view has to stay at index 0 of this column, because `showPreview()` inserts the
    // preview at index 1, directly below it and above the progress block.
    m_column->addWidget(m_startView);
    m_progressBlock = buildProgressBlock();
    m_column->addWidget(m_progressBlock);
    auto* note =
        new QLabel(pickText("注意：备份文件包含您的所有应用数据和敏感信息；设置了密码的备份还包含API密钥（加密保存），"
                            "未设密码的备份不含API密钥。请妥善保管您的备份文件。",
                            "Note: Backup file contains all your app data and sensitive information; a backup made "
                            "with a password also carries your API keys (encrypted), one without a password carries "
                            "none. Please keep your backup file safe."),
                   content);
    note->setObjectName(QStringLiteral("backupNote"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().error.name()));
    m_column->addWidget(note);
    m_column->addStretch();
    m_scroll->setWidget(content);
    root->addWidget(m_scroll, 1);
    // Runs last because `refresh()` dereferences the views, labels and buttons created above; the
    // preview view is the one pointer it tests for null.
    refresh();
}

BackupSettingsPage::~BackupSettingsPage() = default;

// The busy flags are tested before the preview because a restore runs with the preview still set:
// with `m_isRestoring` and `m_backupPreview` both present the answer must be Restoring. Preview
// and Start are what remains when nothing is running.
BackupSettingsPage::State BackupSettingsPage::state() const {
    if (m_isLoadingPreview) return State::Loading;
    if (m_isCreatingBackup) return State::Creating;
    if (m_isRestoring) return State::Restoring;
    return m_backupPreview ? State::Preview : State::Start;
}

// Builds the two entry points of the page. Each button launches a coroutine that nobody awaits, so
// those coroutines report their own errors as toasts.
QWidget* BackupSettingsPage::buildStartView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("backupStartView"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(backupHeading(pickText("数据备份", "Data Backup"), view));
    column->addWidget(greyText(
        pickText("备份将保存您的聊天记录、故事和知识库数据，以及下列设置。您可以使用备份文件在其他设备上恢复您的数据。",
                 "A backup saves your chat records, stories and knowledge book data, and the settings below. You "
                 "can use the backup file to restore your data on other devices."),
        view));
    QLabel* carried = greyText(BackupPreviewView::settingsCarried(), view);
    carried->setObjectName(QStringLiteral("settingsCarriedNote"));
    column->addWidget(carried);
    m_createButton =
        new QPushButton(paintedIcon(PaintedIcon::fileDownload), pickText("创建备份", "Create Backup"), view);
    m_createButton->setObjectName(QStringLiteral("createBackupButton"));
    connect(m_createButton, &QPushButton::clicked, this, [this] { fireAndForget(onCreateBackupPressed()); });
    column->addWidget(m_createButton);
    column->addSpacing(12);
    column->addWidget(backupHeading(pickText("恢复备份", "Restore Backup"), view));
    column->addWidget(greyText(pickText("从备份文件恢复您的数据。您可以选择要恢复的内容。",
                                        "Restore your data from a backup file. You can select what to restore."),
                               view));
    m_selectButton =
        new QPushButton(paintedIcon(PaintedIcon::restore), pickText("选择备份文件", "Select Backup File"), view);
    m_selectButton->setObjectName(QStringLiteral("selectBackupFileButton"));
    connect(m_selectButton, &QPushButton::clicked, this, [this] { fireAndForget(selectBackupFile()); });
    column->addWidget(m_selectButton);
    return view;
}

// One block serves both creating and restoring; it sits below the start view and the preview and
// is shown while either flag is set.
QWidget* BackupSettingsPage::buildProgressBlock() {
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("backupProgressBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 8, 0, 8);
    m_progressStatus = plainLabel({}, block);
    m_progressStatus->setObjectName(QStringLiteral("backupProgressStatus"));
    QFont bold = m_progressStatus->font();
    bold.setBold(true);
    m_progressStatus->setFont(bold);
    column->addWidget(m_progressStatus);
    m_progressBar = new QProgressBar(block);
    m_progressBar->setObjectName(QStringLiteral("backupProgressBar"));
    m_progressBar->setRange(0, kProgressSteps);
    m_progressBar->setTextVisible(false);
    column->addWidget(m_progressBar);
    return block;
}

// Brings the widgets in line with the members and can be called repeatedly without side effects on
// the state. Code that changes a busy flag or the preview has to call it afterwards, directly or
// through `setProgress()`, or the page keeps showing the former state.
void BackupSettingsPage::refresh() {
    m_loadingView->setVisible(m_isLoadingPreview);
    m_scroll->setVisible(!m_isLoadingPreview);
    m_loadingStatus->setText(m_statusMessage);
    // The start view gives way to an open preview but stays visible while a backup is created; its
    // two buttons are disabled for that time so that neither job can be started on top of it.
    m_startView->setVisible(!m_backupPreview);
    m_createButton->setEnabled(!m_isCreatingBackup);
    m_selectButton->setEnabled(!m_isCreatingBackup);
    m_progressBlock->setVisible(m_isCreatingBackup || m_isRestoring);
    m_progressStatus->setText(m_statusMessage);
    m_progressBar->setValue(int(m_progress * kProgressSteps));
    if (m_previewView) m_previewView->setRestoring(m_isRestoring);
}

// Flags are set before this is called, since the `refresh()` inside reads them: setting
// `m_isCreatingBackup` first is what makes the progress block appear with its first message.
void BackupSettingsPage::setProgress(double progress, const QString& status) {
    m_progress = progress;
    m_statusMessage = status;
    refresh();
}

// Keeps two answers apart: `nullopt` means the dialog was cancelled or destroyed, while an empty
// string means the person chose to continue without a password. Callers must test the optional and
// not the text.
QCoro::Task<std::optional<QString>> BackupSettingsPage::promptBackupPassword(bool forNewArchive) {
    QPointer<BackupPasswordDialog> dialog = new BackupPasswordDialog(forNewArchive, DialogRunner::host(this));
    const int result = co_await DialogRunner::run(dialog.data(), AppNavigator::of(this));
    // The dialog belongs to the host widget and can be destroyed with it during the wait; the
    // `QPointer` is then null, and that counts as a cancellation.
    if (!dialog) co_return std::nullopt;
    const QString password = dialog->password();
    dialog->deleteLater();
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return password;
}

QCoro::Task<void> BackupSettingsPage::onCreateBackupPressed() {
    QPointer<BackupSettingsPage> self(this);
    const std::optional<QString> password = co_await promptBackupPassword(true);
    // An empty password passes this test and produces an archive without one; a cancelled dialog
    // stops here, before any flag has been set.
    if (!self || !password) co_return;
    co_await createBackup(*password);
}

// Takes the password by value so that the coroutine frame owns it across the waits. The steps are
// packing, asking where the archive goes, delivering it, and clearing the flag. Errors end in a
// toast, and the closing block runs after success and failure alike.
QCoro::Task<void> BackupSettingsPage::createBackup(QString password) {
    QPointer<BackupSettingsPage> self(this);
    // This copy shares ownership of the stores, so they outlive the page if it is closed while the
    // archive is being written.
    const std::shared_ptr<AppStores> stores = m_stores;
    m_isCreatingBackup = true;
    setProgress(0.1, pickText("准备创建备份...", "Preparing backup..."));
    try {
        setProgress(kPackStart, pickText("正在打包数据...", "Packaging data..."));
        const QString packing = m_statusMessage;
        // Maps the engine's 0 to 1 onto the packing stretch: 0.25 becomes about 0.4 of the bar,
        // and a value above 1 is clamped to the end of it at 0.7. The flag test drops reports that
        // arrive after the job has ended, and the saved text keeps the packing message in place.
        auto onProgress = [self, packing](double done) {
            if (self && self->m_isCreatingBackup)
                self->setProgress(kPackStart + (kPackEnd - kPackStart) * std::clamp(done, 0.0, 1.0), packing);
        };
        BackupCreator creator(stores);
        const QString archive = co_await creator.createBackup(password, onProgress);
        // A page closed meanwhile leaves the archive where it was written and says nothing.
        if (!self) co_return;
        setProgress(kPackEnd, pickText("正在保存备份文件...", "Saving backup file..."));

        // Lists are built before the wait: GCC 12 mishandles a braced list inside co_await.
        const QList<ChoiceDialog::Choice> saveOrShare{{pickText("保存到下载目录", "Save to the Downloads folder")},
                                                      {pickText("分享", "Share")}};
        // The answer is an index into the list: 0 is save and 1 is share. Only 1 is tested below,
        // so every other value leads to saving.
        const int answer = co_await ChoiceDialog::ask(
            AppNavigator::of(this), pickText("备份完成！", "Backup completed!"),
            pickText("备份文件已创建完成，您希望分享备份文件还是直接保存到下载目录？",
                     "The backup file is ready. Share it, or save it to the Downloads folder?"),
            saveOrShare);
        if (!self) co_return;

        bool shared = false;
        QString sharedTo;
        if (answer == 1) {
            auto* sheet = plugin<ShareSheet>();
            if (!sheet) throw std::runtime_error(toStd(pickText("无法分享文件", "Sharing files is not available")));
            const QList<ShareSheet::File> files{ShareSheet::File{archive, QStringLiteral("application/zip")}};
            // An unavailable sheet becomes an exception handled by the outer catch. The working
            // archive is deleted only when the outcome is Success.
            const ShareSheet::Delivery delivery = co_await sheet->deliverFiles(
                files, pickText("Vorel备份文件", "Vorel Backup File"),
                pickText("这是您的Vorel应用数据备份文件", "This is your Vorel app data backup file"));
            if (delivery.outcome == ShareSheet::Outcome::Unavailable)
                throw std::runtime_error(toStd(pickText("无法分享文件", "Sharing files is not available")));
            shared = delivery.outcome == ShareSheet::Outcome::Success;
            // `value(0)` yields an empty string when the sheet reports no saved path, where
            // indexing an empty list would not be valid.
            sharedTo = delivery.savedPaths.value(0);
            if (shared) QFile::remove(archive);
        } else {
            // Also when the question was closed without an answer: the archive is kept where the
            // person can find it rather than left in the private working folder.
            try {
                // Looked up before the worker starts. Without a path provider the folder is empty,
                // which `copyUnderFreeName()` answers with an exception, so a missing provider is
                // reported like other save failures.
                const QString downloads = plugin<PathProvider>() ? plugin<PathProvider>()->downloadsPath() : QString();
                // Copying a large archive would freeze the window, so it runs on a pool thread.
                // The lambda captures two strings by value and nothing of the page, which may be
                // gone before the copy ends.
                QFuture<QString> copying = QtConcurrent::run([archive, downloads] {
                    try {
                        return copyUnderFreeName(archive, downloads);
                    } catch (const std::exception& e) {
                        // Carries a failure back inside the same return type as the path: "no
                        // download directory" returns as a line break followed by that text. The
                        // test after the wait recognises the mark, and `mid(1)` strips it before
                        // rethrowing.
                        return QStringLiteral("\n") + QString::fromUtf8(e.what());  // a path never starts so
                    }
                });
                const QString copy = co_await awaitFuture(copying);
                if (copy.startsWith(QLatin1Char('\n'))) throw std::runtime_error(toStd(copy.mid(1)));
                // Reached only when the copy succeeded, so a failed save leaves the original
                // archive in place. It also runs when the page has been closed, as it needs
                // nothing from it.
                QFile::remove(archive);
                if (self)
                    FileDelivery::announceText(QStringLiteral("Backup file created: ") + copy +
                                                   QStringLiteral("\n\nYou can find it at the above location."),
                                               copy, 5000);
            } catch (const std::exception& e) {
                // Caught here instead of by the outer handler because the archive itself was
                // created: the message names the save and not the creation as what failed.
                if (self)
                    ToastUtils::showError(pickText("保存到下载目录失败: ", "Saving to the Downloads folder failed: ") +
                                          errorText(e));
            }
        }
        if (self) {
            setProgress(1.0, pickText("备份完成！", "Backup completed!"));
            if (shared) FileDelivery::announce(pickText("备份创建成功", "Backup created successfully"), sharedTo);
        }
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("创建备份失败: ", "Failed to create backup: ") + errorText(e));
    }
    // Shared by the success and error paths. Without it the buttons would stay disabled and
    // `state()` would keep answering Creating.
    if (self) {
        m_isCreatingBackup = false;
        refresh();
    }
}

// Tries the archive without a password first, asks for one only if that attempt calls for it, and
// tries again once. The paths that end early after loading has begun clear `m_isLoadingPreview`
// and refresh, unless the page is gone; otherwise the spinner would stay up.
QCoro::Task<void> BackupSettingsPage::selectBackupFile() {
    QPointer<BackupSettingsPage> self(this);
    const std::shared_ptr<AppStores> stores = m_stores;
    // Captures nothing, so it does not depend on the page being alive.
    auto failed = [](const QString& reason) {
        ToastUtils::showError(pickText("预览备份失败: ", "Failed to preview backup: ") + reason);
    };
    try {
        auto* picker = plugin<FilePicker>();
        if (!picker) throw std::runtime_error("no file picker");
        FilePicker::PickOptions options;
        options.title = pickText("选择备份文件", "Select Backup File");
        options.type = FilePicker::FileType::Custom;
        options.extensions = {QStringLiteral("zip")};
        const QStringList picked = co_await picker->pickFiles(options);
        // A dismissed picker returns an empty list. Leaving here, before the loading flag is set,
        // keeps the page exactly as it was.
        if (!self || picked.isEmpty() || picked.first().isEmpty()) co_return;
        const QString file = picked.first();

        m_isLoadingPreview = true;
        setProgress(0.1, pickText("正在分析备份文件...", "Analyzing backup file..."));
        std::optional<Json> preview;
        std::optional<QString> password;
        try {
            BackupPreviewer previewer(stores);
            preview = co_await previewer.getBackupPreview(file);
        } catch (const BackupError& e) {
            if (!self) co_return;
            // Only an archive that really wants a password gets the question; a damaged or
            // refused one says why at once.
            if (e.kind() != BackupError::Kind::PasswordNeeded && e.kind() != BackupError::Kind::WrongPassword) {
                failed(errorText(e));
                m_isLoadingPreview = false;
                refresh();
                co_return;
            }
        }
        // The question is asked after the catch block because C++ does not permit `co_await`
        // inside a handler. An empty `preview` carries the decision out of it: the other kinds
        // have already returned, so reaching this line without one means a password is needed.
        if (!preview) {
            ToastUtils::showError(
                pickText("此备份已加密，请输入密码。", "This backup is encrypted. Please enter the password."));
            password = co_await promptBackupPassword(false);
            if (!self) co_return;
            // Cancelling the question abandons the file. An empty answer is not a cancellation and
            // goes on to the second attempt.
            if (!password) {
                m_isLoadingPreview = false;
                refresh();
                co_return;
            }
            try {
                BackupPreviewer previewer(stores);
                preview = co_await previewer.getBackupPreview(file, *password);
            } catch (const BackupError& e) {
                if (!self) co_return;
                // A second refusal ends the attempt instead of asking again; the person picks the
                // file anew to try another password.
                if (e.kind() == BackupError::Kind::PasswordNeeded || e.kind() == BackupError::Kind::WrongPassword)
                    ToastUtils::showError(pickText("备份密码不正确。", "Incorrect backup password."));
                else
                    failed(errorText(e));
                m_isLoadingPreview = false;
                refresh();
                co_return;
            }
            if (!self) co_return;
            // Stored only after the archive has opened with it, because `restoreBackup()` hands it
            // to the restorer without asking again.
            m_backupPassword = password;
            // The request for the password is answered: its message goes with it.
            ToastUtils::hideCurrentSnackBar();
        }
        // Covers the path where the first attempt succeeded, which has not tested the page since
        // its wait.
        if (!self) co_return;
        showPreview(std::move(*preview), file);
    } catch (const std::exception& e) {
        if (!self) co_return;
        failed(errorText(e));
        m_isLoadingPreview = false;
        refresh();
    }
}

// Turns a loaded preview into the visible choice. The item selection is computed first because
// `preview` is moved into the member two lines later and must not be read after that.
void BackupSettingsPage::showPreview(Json preview, QString file) {
    m_detailedOptions = BackupSelection::allItems(preview);
    m_selectedBackupFile = file;
    m_backupPreview = std::move(preview);
    m_isLoadingPreview = false;
    delete m_previewView;
    // The view receives references to the two option members, so each switch the person flips is
    // already in the page when the restore starts and nothing has to be copied back. The members
    // must therefore not be replaced by other objects while the view exists; assigning new values
    // to them is fine.
    m_previewView = new BackupPreviewView(*m_backupPreview, QFileInfo(file).fileName(), m_restoreOptions,
                                          m_detailedOptions, m_scroll->widget());
    m_column->insertWidget(1, m_previewView);
    connect(m_previewView, &BackupPreviewView::cancelRequested, this, [this] { clearSelection(); });
    connect(m_previewView, &BackupPreviewView::restoreRequested, this, [this] { fireAndForget(restoreBackup()); });
    refresh();
}

// Returns the page to its start: file, preview and choices are dropped together so that none of
// them refers to an archive no longer open.
void BackupSettingsPage::clearSelection() {
    m_selectedBackupFile.reset();
    m_backupPreview.reset();
    m_restoreOptions = BackupSelection::allCategories();
    m_detailedOptions = BackupSelection::allItems(Json::object());
    if (m_previewView) {
        // This runs inside a signal sent by the view itself, so deleting it directly would destroy
        // an object whose code is still on the call stack. It is hidden at once, deleted later by
        // the event loop, and the pointer is cleared so that `refresh()` does not use it.
        m_previewView->hide();
        m_previewView->deleteLater();
        m_previewView = nullptr;
    }
    refresh();
}

// Asks for confirmation, restores, and on success ends in the restart dialog. Failure can arrive
// as a result with `ok` false or as an exception, and both are shown as a toast. The preview is
// kept, so after a failure the person can adjust the choice and try again.
QCoro::Task<void> BackupSettingsPage::restoreBackup() {
    QPointer<BackupSettingsPage> self(this);
    if (!m_selectedBackupFile) {
        ToastUtils::showError(pickText("请先选择备份文件", "Please select a backup file"));
        co_return;
    }
    // The flag is raised before the first wait, so a second request made while the confirmation is
    // still open stops here.
    if (m_isRestoring) co_return;
    const std::shared_ptr<AppStores> stores = m_stores;
    m_isRestoring = true;
    setProgress(0.1, pickText("准备恢复备份...", "Preparing the restore..."));
    try {
        const QList<ChoiceDialog::Choice> confirmChoices{{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}};
        const int answer = co_await ChoiceDialog::ask(
            AppNavigator::of(this), pickText("恢复备份", "Restore Backup"),
            pickText("恢复备份会更新现有数据，建议先全量备份后再继续，确定要继续吗？",
                     "Restoring backup will update existing data, it is recommended to make a full backup first, are "
                     "you sure you want to continue?"),
            confirmChoices);
        if (!self) co_return;
        // Index 1 is Confirm; cancelling or closing the question gives another value and returns
        // to the preview with the choices untouched.
        if (answer != 1) {
            m_isRestoring = false;
            refresh();
            co_return;
        }
        setProgress(kPackStart, pickText("正在解压缩备份文件...", "Unpacking backup file..."));
        // What the restart needs once the restore is done, also when the page was closed meanwhile.
        const std::function<void()> relaunch = m_hooks.relaunch;
        const QPointer<AppNavigator> navigator = AppNavigator::of(this);
        const QPointer<QWidget> host = DialogRunner::host(this);
        BackupRestorer restorer(stores);
        const BackupRestorer::Result result =
            co_await restorer.restore(*m_selectedBackupFile, m_restoreOptions, m_detailedOptions, m_backupPassword);
        if (result.ok) {
            if (self) {
                setProgress(1.0, pickText("恢复完成！", "Restore completed!"));
                ToastUtils::showInfo(pickText("恢复完成！", "Restore completed!"));
            }
            // The open lists show the restored records already, but the message windows and
            // conversations still hold what they read before the restore: the restart comes next.
            QPointer<RestartDialog> dialog = new RestartDialog(relaunch, host);
            (void)co_await DialogRunner::run(dialog.data(), navigator);
            if (dialog) dialog->deleteLater();
            if (!self) co_return;
        } else {
            if (!self) co_return;
            setProgress(1.0, pickText("恢复失败！", "Restore failed!"));
            // The restorer's own explanation is appended when there is one; an empty message falls
            // back to the bare text, without a dangling colon.
            ToastUtils::showError(result.message.isEmpty()
                                      ? pickText("恢复失败！", "Restore failed!")
                                      : pickText("恢复失败: ", "Restore failed: ") + result.message);
        }
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("恢复失败: ", "Restore failed: ") + errorText(e));
    }
    // With the flag cleared, `state()` falls back to Preview if the archive is still selected, and
    // the view's Restore button is enabled again.
    if (self) {
        m_isRestoring = false;
        refresh();
    }
}

}  // namespace vorel
