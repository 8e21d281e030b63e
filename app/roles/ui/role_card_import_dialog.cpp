/*
 * Shows a dialog that takes role card JSON from a picked file or from typed or pasted text and
 * hands the parsed card to a callback. Both the file button and the paste button only fill the
 * text box m_text, and importCard later reads that box, so each source goes through the same
 * parsing. The file choice is a coroutine, so the dialog may be gone by the time it resumes. A
 * failed parse leaves the dialog open with its text, while a good card is passed on before the
 * dialog closes.
 */
#include "roles/ui/role_card_import_dialog.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/file_picker.h"
#include "platform/plugin_registry.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {
// Card files are small; anything this large is not one.
constexpr qint64 kMaxCardFileBytes = 32LL * 1024 * 1024;
}  // namespace

RoleCardImportDialog::RoleCardImportDialog(std::function<void(const RoleAssists::CardImport&)> onImport,
                                           QWidget* parent)
    : QDialog(parent), m_onImport(std::move(onImport)), m_text(nullptr) {
    setObjectName(QStringLiteral("roleCardImportDialog"));
    setWindowTitle(pickText("导入角色卡", "Import role card"));
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(pickText("导入角色卡", "Import role card"), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    column->addWidget(title);

    auto* select = new QPushButton(pickText("选择文件", "Select File"), this);
    select->setObjectName(QStringLiteral("roleCardImportSelect"));
    column->addWidget(select);
    // The slot cannot wait for a coroutine, so the task is started and left to itself. selectFile
    // therefore reports its own errors inside.
    connect(select, &QPushButton::clicked, this, [this] { fireAndForget(selectFile()); });

    column->addWidget(new QLabel(pickText("或粘贴角色卡JSON数据:", "Or paste role card JSON data:"), this));
    auto* box = new QWidget(this);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(2);
    m_text = new QPlainTextEdit(box);
    m_text->setObjectName(QStringLiteral("roleCardImportText"));
    m_text->setPlaceholderText(pickText("粘贴JSON数据...", "Paste JSON data..."));
    const int line = m_text->fontMetrics().lineSpacing();
    // Room for ten lines of text plus 12 pixels: with a line spacing of 16 the box is 172 pixels
    // high.
    m_text->setFixedHeight(line * 10 + 12);
    boxColumn->addWidget(m_text);
    auto* tools = new QHBoxLayout();
    tools->addStretch();
    auto* paste = new QToolButton(box);
    paste->setObjectName(QStringLiteral("roleCardImportPaste"));
    paste->setText(pickText("粘贴", "Paste"));
    auto* clear = new QToolButton(box);
    clear->setObjectName(QStringLiteral("roleCardImportClear"));
    clear->setText(pickText("清空", "Clear"));
    tools->addWidget(paste);
    tools->addWidget(clear);
    boxColumn->addLayout(tools);
    column->addWidget(box);
    connect(paste, &QToolButton::clicked, this, &RoleCardImportDialog::pasteFromClipboard);
    connect(clear, &QToolButton::clicked, m_text, &QPlainTextEdit::clear);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("roleCardImportCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* import = new QPushButton(pickText("导入", "Import"), this);
    import->setObjectName(QStringLiteral("roleCardImportConfirm"));
    import->setProperty("role", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(import);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(import, &QPushButton::clicked, this, &RoleCardImportDialog::importCard);

    // Runs last because sizeHint needs the finished layout. A parent window 1000 pixels wide gives
    // a dialog 800 wide; without a parent Qt picks the size.
    if (parent) resize(int(parent->window()->width() * 0.8), sizeHint().height());
}

QCoro::Task<void> RoleCardImportDialog::selectFile() {
    // The dialog can be destroyed while the file picker is open. The guard turns null then, and
    // m_text must not be touched after the wait without checking it.
    QPointer<RoleCardImportDialog> self(this);
    try {
        auto* picker = plugin<FilePicker>();
        if (!picker) throw std::runtime_error("no file picker");
        FilePicker::PickOptions options;
        options.type = FilePicker::FileType::Custom;
        options.extensions = {QStringLiteral("json")};
        auto picking = picker->pickFiles(options);
        const QStringList files = co_await std::move(picking);
        if (!self || files.isEmpty()) co_return;
        QFile file(files.first());
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(toStd(file.errorString()));
        // The size is checked before readAll, so an oversized file is refused without being loaded
        // into memory. A file of exactly 33554432 bytes still passes.
        if (file.size() > kMaxCardFileBytes)
            throw std::runtime_error(toStd(pickText("角色卡文件过大", "Card file is too large")));
        m_text->setPlainText(utf8Text(file.readAll()));
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("读取文件失败: ", "Reading the file failed: ") + errorText(e));
    }
}

void RoleCardImportDialog::pasteFromClipboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    // A clipboard without text leaves the box as it is, so pressing Paste by mistake does not wipe
    // what was typed.
    if (!text.isEmpty()) m_text->setPlainText(text);
}

void RoleCardImportDialog::importCard() {
    RoleAssists::CardImport card;
    try {
        // MissingCardData is caught ahead of the general handler, so its message appears without
        // the prefix about unreadable JSON. Both handlers return before the callback.
        card = RoleAssists::parseCardImport(m_text->toPlainText());
    } catch (const RoleAssists::MissingCardData& e) {
        ToastUtils::showError(errorText(e));
        return;
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("解析JSON失败: ", "Reading the JSON failed: ") + errorText(e));
        return;
    }
    // The card is handed on while the dialog is still open; accept comes last.
    if (m_onImport) m_onImport(card);
    ToastUtils::showInfo(pickText("角色卡导入成功", "Role card imported"));
    accept();
}

}  // namespace vorel
