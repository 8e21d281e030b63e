/*
 * Shows the form that adds or edits one MCP server record, with a header list, a connection test
 * and, when adding, a JSON import. Name, URL and active state live in their widgets until saving,
 * while header pairs live in m_headers, from which the rows are rebuilt whenever a pair is added,
 * removed or imported. Saving validates the form, writes the record through the store and pops the
 * page; testing tries the current form values without storing them. The coroutines hold a QPointer
 * to the page, because it may be destroyed while they wait.
 */
#include "tools/ui/mcp_server_form_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/toggle_switch.h"
#include "storage/record_clock.h"
#include "storage/stores/mcp_server_store.h"
#include "tools/mcp/mcp_client.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Returns the frame for the caller to place and hands back its layout through body, which the
// caller then fills. The style rule selects by object name, so the background and rounded corners
// apply to the frame and not to the widgets inside it. An empty heading adds no title, which lets
// the caller build its own title row.
QFrame* card(QWidget* parent, const QString& heading, QVBoxLayout** body) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("mcpFormCard"));
    frame->setStyleSheet(QStringLiteral("#mcpFormCard { background: %1; border-radius: 12px; }")
                             .arg(AppTheme::scheme().surfaceContainer.name()));
    *body = new QVBoxLayout(frame);
    if (!heading.isEmpty()) {
        auto* title = plainLabel(heading, frame);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        (*body)->addWidget(title);
    }
    return frame;
}

// The label starts hidden and empty; showFieldError reveals it once there is a message.
QLabel* fieldError(QWidget* parent, const char* name) {
    auto* label = plainLabel({}, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().error.name()));
    label->hide();
    return label;
}

void showFieldError(QLabel* label, const QString& text) {
    label->setText(text);
    // An empty text hides the label, so a corrected field loses its old message and the layout
    // gives back the space.
    label->setVisible(!text.isEmpty());
}

// A masked field with a button that reveals its text.
void maskWithReveal(QLineEdit* field) {
    field->setEchoMode(QLineEdit::Password);
    QAction* eye = field->addAction(paintedIcon(PaintedIcon::visibilityOff), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("mcpHeaderReveal"));
    eye->setToolTip(pickText("显示", "Show"));
    // The field is the connection's context and the action's parent, so the captured pointers are
    // not used after the field is gone.
    QObject::connect(eye, &QAction::triggered, field, [field, eye] {
        // The mode before the click decides the new state. From Password, show is true: the text
        // becomes readable, the icon turns to visibility and the tooltip offers Hide. The icon
        // thus tells the present state and the tooltip the next action.
        const bool show = field->echoMode() == QLineEdit::Password;
        field->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(paintedIcon(show ? PaintedIcon::visibility : PaintedIcon::visibilityOff));
        eye->setToolTip(show ? pickText("隐藏", "Hide") : pickText("显示", "Show"));
    });
}

}  // namespace

Json McpServerTestResult::toJson() const {
    Json j = Json::object();
    j["success"] = success;
    j["message"] = toStd(message);
    // Absent optionals are written as null, so the keys are present after a failed test too; the
    // test time is in milliseconds since the epoch.
    j["availableTools"] = availableTools ? Json(*availableTools) : Json(nullptr);
    j["responseTime"] = responseTime ? Json(*responseTime) : Json(nullptr);
    j["testedAt"] = testedAt.toMSecsSinceEpoch();
    return j;
}

McpServerFormPage::McpServerFormPage(McpServerStore& servers, std::optional<McpServerConfig> server, QWidget* parent)
    : QWidget(parent), m_servers(servers), m_server(std::move(server)) {
    setObjectName(QStringLiteral("appPage"));
    auto* column = new QVBoxLayout(this);
    auto* bar = new PageTitleBar(isEditing() ? pickText("编辑服务器", "Edit MCP Server")
                                             : pickText("添加服务器", "Add MCP Server"),
                                 "mcpFormBack", PaintedIcon::back, pickText("返回", "Back"), this);
    // Import is offered just when adding. On an edit page m_import gets no button, which is why
    // setSaving tests it before use.
    if (!isEditing()) {
        m_import = bar->addIconButton("mcpFormImport", PaintedIcon::fileUpload, pickText("JSON 导入", "JSON Import"));
        connect(m_import, &QToolButton::clicked, this, [this] { fireAndForget(showImportDialog()); });
    }
    m_barSave = bar->addTextButton("mcpFormBarSave", pickText("保存", "Save"));
    // This button and the large one at the foot of the form start the same saveServer, whose
    // m_saving check turns away a second start while a write is running.
    connect(m_barSave, &QPushButton::clicked, this, [this] { fireAndForget(saveServer()); });
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* body = new QVBoxLayout(content);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // card sets this pointer, so it may be used only after the call below.
    QVBoxLayout* basics = nullptr;
    body->addWidget(card(content, pickText("基本信息", "Basic information"), &basics));
    basics->addWidget(new QLabel(pickText("服务器名称", "Server Name"), content));
    m_name = new QLineEdit(content);
    m_name->setObjectName(QStringLiteral("mcpFormName"));
    m_name->setPlaceholderText(pickText("例如: Wikipedia MCP", "For example: Wikipedia MCP"));
    basics->addWidget(m_name);
    m_nameError = fieldError(content, "mcpFormNameError");
    basics->addWidget(m_nameError);
    basics->addWidget(new QLabel(pickText("服务器 URL", "Server URL"), content));
    m_url = new QLineEdit(content);
    m_url->setObjectName(QStringLiteral("mcpFormUrl"));
    m_url->setPlaceholderText(pickText("例如: ", "For example: ") + QStringLiteral("https://example.com/mcp"));
    basics->addWidget(m_url);
    m_urlError = fieldError(content, "mcpFormUrlError");
    basics->addWidget(m_urlError);
    auto* activeRow = new QHBoxLayout();
    activeRow->addWidget(new QLabel(pickText("激活服务器", "Activate server"), content), 1);
    m_active = new ToggleSwitch(content);
    m_active->setObjectName(QStringLiteral("mcpFormActive"));
    activeRow->addWidget(m_active);
    basics->addLayout(activeRow);

    QVBoxLayout* headers = nullptr;
    // No heading is passed because this card's title row also holds the add button.
    body->addWidget(card(content, {}, &headers));
    auto* headerTitle = new QHBoxLayout();
    auto* headerLabel = new QLabel(QStringLiteral("HTTP Headers"), content);
    QFont bold = headerLabel->font();
    bold.setBold(true);
    headerLabel->setFont(bold);
    headerTitle->addWidget(headerLabel, 1);
    auto* addHeaderButton =
        PageTitleBar::iconButton(content, "mcpFormAddHeader", PaintedIcon::plus, pickText("添加 Header", "Add header"));
    connect(addHeaderButton, &QToolButton::clicked, this, &McpServerFormPage::addHeader);
    headerTitle->addWidget(addHeaderButton);
    headers->addLayout(headerTitle);
    // The rows get a layout of their own, so buildHeaderRows can clear it without touching the
    // title row above.
    m_headerRows = new QVBoxLayout();
    headers->addLayout(m_headerRows);

    m_testButton = new QPushButton(paintedIcon(PaintedIcon::search), pickText("测试连接", "Test connection"), content);
    m_testButton->setObjectName(QStringLiteral("mcpFormTest"));
    connect(m_testButton, &QPushButton::clicked, this, [this] { fireAndForget(testConnection()); });
    body->addWidget(m_testButton);
    m_resultBox = new QFrame(content);
    m_resultBox->setObjectName(QStringLiteral("mcpFormTestResult"));
    auto* resultRow = new QHBoxLayout(m_resultBox);
    m_resultIcon = new QLabel(m_resultBox);
    resultRow->addWidget(m_resultIcon, 0, Qt::AlignTop);
    m_resultText = plainLabel({}, m_resultBox);
    m_resultText->setObjectName(QStringLiteral("mcpFormTestMessage"));
    m_resultText->setWordWrap(true);
    resultRow->addWidget(m_resultText, 1);
    // Stays hidden until showTestResult has a result to display.
    m_resultBox->hide();
    body->addWidget(m_resultBox);
    m_saveButton = new QPushButton(isEditing() ? pickText("更新服务器", "Update server") : pickText("添加服务器", "Add server"),
                                   content);
    m_saveButton->setObjectName(QStringLiteral("mcpFormSave"));
    m_saveButton->setMinimumHeight(48);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { fireAndForget(saveServer()); });
    body->addWidget(m_saveButton);
    body->addStretch();

    // Prefills the form from the record being edited. A record without headers leaves m_headers as
    // it is, and the rows are built after this block because they are made from that list.
    if (m_server) {
        m_name->setText(m_server->name);
        m_url->setText(m_server->url);
        m_active->setChecked(m_server->isActive);
        if (m_server->headers) m_headers = *m_server->headers;
    }
    buildHeaderRows();
}

McpServerFormPage::~McpServerFormPage() = default;

// Throws the rows away and makes them anew from m_headers. A full rebuild is needed because each
// row's handlers capture its index: when row 0 of three is removed, the former rows 1 and 2 must
// write to pairs 0 and 1. Changing the list's length without calling this would leave rows editing
// the wrong pair.
void McpServerFormPage::buildHeaderRows() {
    clearLayout(m_headerRows);
    // An empty list shows a note with its own add button in place of rows.
    if (m_headers.isEmpty()) {
        auto* empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("mcpFormNoHeaders"));
        auto* column = new QVBoxLayout(empty);
        auto* icon = new QLabel(empty);
        icon->setPixmap(paintedIconPixmap(PaintedIcon::list, 32, {}, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* note = new QLabel(pickText("暂无自定义 Headers", "No custom headers"), empty);
        note->setAlignment(Qt::AlignCenter);
        column->addWidget(note);
        auto* add = new QPushButton(paintedIcon(PaintedIcon::plus), pickText("添加 Header", "Add header"), empty);
        add->setObjectName(QStringLiteral("mcpFormAddFirstHeader"));
        connect(add, &QPushButton::clicked, this, &McpServerFormPage::addHeader);
        column->addWidget(add, 0, Qt::AlignCenter);
        m_headerRows->addWidget(empty);
        return;
    }
    for (int i = 0; i < m_headers.size(); ++i) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("mcpFormHeaderRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* key = new QLineEdit(m_headers[i].first, row);
        key->setObjectName(QStringLiteral("mcpFormHeaderKey"));
        key->setPlaceholderText(QStringLiteral("Authorization"));
        auto* value = new QLineEdit(m_headers[i].second, row);
        value->setObjectName(QStringLiteral("mcpFormHeaderValue"));
        value->setPlaceholderText(QStringLiteral("Bearer your-token"));
        maskWithReveal(value);
        auto* remove = PageTitleBar::iconButton(row, "mcpFormRemoveHeader", PaintedIcon::close,
                                                pickText("删除 Header", "Delete header"));
        // Stacks a small caption over a field. The label belongs to the row, and the returned
        // layout has no owner until addLayout takes it.
        auto labelled = [row](const QString& caption, QLineEdit* field) {
            auto* column = new QVBoxLayout();
            column->setSpacing(2);
            auto* label = plainLabel(caption, row);
            QFont small = label->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            label->setFont(small);
            column->addWidget(label);
            column->addWidget(field);
            return column;
        };
        // Stretch factors 2 and 3 share out the width, so a value field gets about three fifths of
        // the space left by the button.
        line->addLayout(labelled(pickText("Header名称", "Header key"), key), 2);
        line->addLayout(labelled(pickText("Header值", "Header value"), value), 3);
        line->addWidget(remove, 0, Qt::AlignBottom);
        // Each keystroke goes straight into the list, so a rebuild does not lose typed text.
        // textEdited fires for user edits and not for setText. The bound check ignores an edit
        // from a row whose index the list no longer has.
        connect(key, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (i < m_headers.size()) m_headers[i].first = text;
        });
        connect(value, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (i < m_headers.size()) m_headers[i].second = text;
        });
        connect(remove, &QToolButton::clicked, this, [this, i] { removeHeader(i); });
        m_headerRows->addWidget(row);
    }
}

void McpServerFormPage::addHeader() {
    // The new pair is blank; if it is left so, headersMap drops it and it is never saved.
    m_headers.append(QPair<QString, QString>());
    buildHeaderRows();
}

void McpServerFormPage::removeHeader(int index) {
    // An index outside the list is ignored, without a rebuild.
    if (index < 0 || index >= m_headers.size()) return;
    m_headers.removeAt(index);
    buildHeaderRows();
}

// Turns the rows into the headers to save or send, dropping pairs with an empty name or value.
// With ("Authorization", "Bearer x") and ("X-Id", ""), just the first remains. If nothing remains
// the result is nullopt and not an empty list, so the record carries no headers at all. The texts
// are not trimmed, so a single space counts as filled in.
std::optional<McpHeaders> McpServerFormPage::headersMap() const {
    McpHeaders out;
    for (const auto& [key, value] : m_headers)
        if (!key.isEmpty() && !value.isEmpty()) setMcpHeader(out, key, value);
    if (out.isEmpty()) return std::nullopt;
    return out;
}

// Checks both fields before returning, so that two mistakes are shown together. Each call also
// refreshes both labels: a field that is now valid passes an empty text, which hides its earlier
// message.
bool McpServerFormPage::validate() {
    const QString name = m_name->text().trimmed();
    showFieldError(m_nameError, name.isEmpty() ? pickText("请输入服务器名称", "Please enter server name") : QString());
    const QString url = m_url->text().trimmed();
    QString urlProblem;
    if (url.isEmpty())
        urlProblem = pickText("请先输入服务器 URL", "Please enter MCP server URL");
    else if (!mcpServerUrl(url))
        urlProblem = pickText("请输入有效的 URL 格式", "Please enter valid URL");
    showFieldError(m_urlError, urlProblem);
    return !name.isEmpty() && urlProblem.isEmpty();
}

// Locks both save buttons and the import during a write, so the form is not refilled from JSON
// meanwhile, and puts the captions back afterwards. Each path of saveServer that has called this
// with true must call it with false while the page still exists.
void McpServerFormPage::setSaving(bool saving) {
    m_saving = saving;
    m_saveButton->setEnabled(!saving);
    m_barSave->setEnabled(!saving);
    m_saveButton->setText(saving ? pickText("保存中...", "Saving...")
                                 : (isEditing() ? pickText("更新服务器", "Update server")
                                                : pickText("添加服务器", "Add server")));
    m_barSave->setText(saving ? pickText("保存中...", "Saving...") : pickText("保存", "Save"));
    if (m_import) m_import->setEnabled(!saving);
}

void McpServerFormPage::setTesting(bool testing) {
    // Affects the test button alone; saving stays possible while a test runs.
    m_testing = testing;
    m_testButton->setEnabled(!testing);
    m_testButton->setText(testing ? pickText("测试中...", "Testing") : pickText("测试连接", "Test connection"));
}

// Writes the form to the store as a new or updated record. The checks run before setSaving(true),
// so leaving early needs no reset of the buttons.
QCoro::Task<void> McpServerFormPage::saveServer() {
    if (m_saving || !validate()) co_return;
    const std::optional<McpHeaders> headers = headersMap();
    // Header pairs are sent as they are: a name must be a token and a value a single line.
    if (headers) {
        for (const auto& [key, value] : *headers) {
            const QString problem = mcpHeaderProblem(key, value);
            if (!problem.isEmpty()) {
                // The first bad pair ends the save with its message, and nothing has been written
                // yet.
                ToastUtils::showError(problem);
                co_return;
            }
        }
    }
    // Becomes null if the page is destroyed during the write, so it must be checked after each
    // co_await before a member or widget is touched.
    QPointer<McpServerFormPage> self(this);
    setSaving(true);
    const QDateTime now = QDateTime::currentDateTime();
    McpServerConfig record;
    // An edit starts from a copy of the stored record, so its id, creation time and any field the
    // form does not show are kept. A new record gets a fresh id, and its creation and update times
    // are the same instant.
    if (m_server) {
        record = *m_server;
    } else {
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record.createdAt = now;
    }
    record.name = m_name->text().trimmed();
    record.url = m_url->text().trimmed();
    record.headers = headers;
    record.isActive = m_active->isChecked();
    record.updatedAt = now;
    McpServerStore& servers = m_servers;
    const bool editing = isEditing();
    try {
        if (editing) {
            auto writing = servers.updateMcpServer(record.id, record.toRow());
            co_await std::move(writing);
        } else {
            auto writing = servers.insertMcpServer(record.toRow());
            co_await std::move(writing);
        }
        // The write has already succeeded here; without the page there is just nothing left to
        // report or close.
        if (!self) co_return;
        ToastUtils::showInfo(editing ? pickText("服务器已更新", "Server updated") : pickText("服务器已添加", "Server added"));
        // The buttons are restored before pop, while the page is certainly still there, and a page
        // without a navigator stays usable.
        setSaving(false);
        if (auto* nav = AppNavigator::of(this)) nav->pop(true);
        co_return;
    } catch (const std::exception& e) {
        // The form keeps its contents after a failure, and the reset below lets the user try
        // again.
        if (self) ToastUtils::showError(pickText("保存失败: ", "Saving failed: ") + errorText(e));
    }
    if (self) setSaving(false);
}

// Lists the server's tools with the values now in the form, saved or not. It does not call
// validate, so a server can be tested before it has a name. Failures inside the try block become a
// result with success false, shown in the same box as a good one.
QCoro::Task<void> McpServerFormPage::testConnection() {
    const QString url = m_url->text().trimmed();
    if (url.isEmpty()) {
        ToastUtils::showError(pickText("请先输入服务器 URL", "Please enter MCP server URL"));
        co_return;
    }
    if (m_testing) co_return;
    QPointer<McpServerFormPage> self(this);
    // The old result is cleared and hidden first, so it cannot be taken for the outcome of the
    // test now running.
    m_testResult.reset();
    showTestResult();
    setTesting(true);
    McpServerTestResult result;
    QElapsedTimer clock;
    // Started before the client is made, so the response time covers creating it as well as
    // listing the tools.
    clock.start();
    std::shared_ptr<McpClient> client;
    try {
        const auto endpoint = mcpServerUrl(url);
        // Thrown inside the try block so that a malformed URL is reported like a failed
        // connection.
        if (!endpoint) throw McpError(("Invalid URL: " + mcpLoggableUrl(url)).toStdString());
        client = McpClient::create(m_name->text().trimmed(), *endpoint, headersMap());
        auto listing = client->listToolsWithin(kTestTimeLimitMs);
        const auto tools = co_await std::move(listing);
        // An empty optional means the time limit ran out; a server with no tools gives an empty
        // list instead and passes with a count of 0.
        if (!tools) throw McpError(pickText("连接超时", "Connection timed out").toStdString());
        result.success = true;
        result.message = pickText("连接测试成功！", "Connection test successful!");
        result.availableTools = int(tools->size());
        result.responseTime = clock.elapsed();
    } catch (const std::exception& e) {
        result.success = false;
        result.message = pickText("连接测试失败: ", "Connection test failed: ") + errorText(e);
    }
    // Closing comes before the page check, so the client is closed even when the page has gone.
    // The pointer is null when the URL was rejected before a client was made.
    if (client) client->close();
    if (!self) co_return;
    result.testedAt = QDateTime::currentDateTime();
    m_testResult = result;
    // The button is released whatever the outcome, since the catch block above lets failures reach
    // this point too.
    setTesting(false);
    showTestResult();
    if (result.success)
        ToastUtils::showInfo(result.message);
    else
        ToastUtils::showError(result.message);
}

// Brings the result box in line with m_testResult: hidden without a result, otherwise filled and
// coloured by success or failure.
void McpServerFormPage::showTestResult() {
    if (!m_testResult) {
        m_resultBox->hide();
        return;
    }
    const ColorScheme& scheme = AppTheme::scheme();
    const bool ok = m_testResult->success;
    m_resultIcon->setPixmap(paintedIconPixmap(ok ? PaintedIcon::checkCircle : PaintedIcon::warning, 20,
                                              ok ? scheme.primary : scheme.error, devicePixelRatioF()));
    m_resultText->setText(m_testResult->message);
    // Exposes the outcome as a property of the widget; the style sheet below does not read it and
    // gets its colours from ok.
    m_resultBox->setProperty("success", ok);
    m_resultBox->setStyleSheet(QStringLiteral("#mcpFormTestResult { border-radius: 8px; background: %1; } "
                                              "#mcpFormTestResult QLabel { color: %2; }")
                                   .arg(ok ? scheme.primaryContainer.name() : scheme.errorContainer.name(),
                                        ok ? scheme.onPrimaryContainer.name() : scheme.onErrorContainer.name()));
    m_resultBox->show();
}

// Fills the form from pasted JSON and writes nothing to the store; the user still has to save.
void McpServerFormPage::importFromJson(const QString& text) {
    const McpImportResult imported = importMcpServer(text);
    // A name read before the import failed is still put into the form, while the URL, switch and
    // headers keep their values on failure.
    if (imported.nameBeforeFailure) m_name->setText(*imported.nameBeforeFailure);
    if (!imported.server) {
        ToastUtils::showError(imported.error);
        return;
    }
    m_name->setText(imported.server->name);
    m_url->setText(imported.server->url);
    // An imported server starts switched off, whatever the form had before, so the user must
    // activate it deliberately.
    m_active->setChecked(false);
    // Imported headers replace the ones typed so far and are not merged with them; the rows must
    // be rebuilt to match.
    m_headers = imported.server->headers;
    buildHeaderRows();
    ToastUtils::showInfo(pickText("配置已预填到表单，请检查后保存", "Config pre filled to form"));
}

QCoro::Task<void> McpServerFormPage::showImportDialog() {
    if (m_saving) co_return;
    QPointer<McpServerFormPage> self(this);
    // The coroutine owns the dialog, so the text field can still be read after the dialog has
    // closed.
    auto dialog = std::make_unique<QDialog>(DialogRunner::host(this));
    dialog->setObjectName(QStringLiteral("mcpImportDialog"));
    dialog->setWindowTitle(pickText("JSON 导入", "JSON Import"));
    auto* column = new QVBoxLayout(dialog.get());
    auto* formats = new QLabel(pickText("支持以下两种格式：", "Support two formats:"), dialog.get());
    QFont bold = formats->font();
    bold.setBold(true);
    formats->setFont(bold);
    column->addWidget(formats);
    auto* sample = new QLabel(QStringLiteral("1. {\"mcpServers\": {...}}\n2. {\"serverName\": {...}}"), dialog.get());
    QFont small = sample->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    sample->setFont(small);
    column->addWidget(sample);
    column->addWidget(new QLabel(pickText("JSON 内容", "JSON content"), dialog.get()));
    auto* field = new QPlainTextEdit(dialog.get());
    field->setObjectName(QStringLiteral("mcpImportText"));
    field->setPlaceholderText(pickText("粘贴 JSON 配置...", "Paste JSON config..."));
    // Room for eight lines plus 12 pixels: with a line spacing of 16 the minimum is 8 * 16 + 12 =
    // 140.
    field->setMinimumHeight(field->fontMetrics().lineSpacing() * 8 + 12);
    column->addWidget(field);
    auto* clear = new QPushButton(paintedIcon(PaintedIcon::clearAll), pickText("清空", "Clear"), dialog.get());
    clear->setObjectName(QStringLiteral("mcpImportClear"));
    connect(clear, &QPushButton::clicked, field, &QPlainTextEdit::clear);
    column->addWidget(clear, 0, Qt::AlignLeft);
    auto* buttons = new QDialogButtonBox(dialog.get());
    auto* cancel = buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("mcpImportCancel"));
    auto* import = buttons->addButton(pickText("导入", "Import"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("mcpImportConfirm"));
    column->addWidget(buttons);
    QDialog* raw = dialog.get();
    connect(cancel, &QPushButton::clicked, raw, &QDialog::reject);
    // The import button is wired by hand instead of through the box's accepted signal, so that
    // blank input shows an error and leaves the dialog open.
    connect(import, &QPushButton::clicked, raw, [raw, field] {
        if (field->toPlainText().trimmed().isEmpty()) {
            ToastUtils::showError(pickText("请输入 JSON 内容", "Please enter JSON content"));
            return;
        }
        raw->accept();
    });
    auto shown = DialogRunner::run(raw);
    const int code = co_await std::move(shown);
    // The page is checked first because it may have gone while the dialog was open; a cancelled or
    // closed dialog leaves the form as it was.
    if (!self || code != QDialog::Accepted) co_return;
    importFromJson(field->toPlainText().trimmed());
}

}  // namespace vorel
