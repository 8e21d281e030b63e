/*
 * Shows a list of regex rules as editable cards, with a switch for the whole feature, a group
 * filter, a rule dialog, import and export. The widget holds its own copy of the rules; an edit
 * builds a new list, hands it to the owner's callback, stores it through setScripts and then asks
 * for a save. After such a change rebuild replaces the visible part, so card handlers can work
 * with positions in the list. Dialogs, file picking and sharing are awaited in coroutines, which
 * check through a QPointer that the widget still lives before touching it again.
 */
#include "prompt/ui/regex_rules_editor_widget.h"

#include "ai/api_config.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/l10n.h"
#include "core/share_utils.h"
#include "core/toast_utils.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/file_selector.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "prompt/js_regex.h"
#include "prompt/regex_rules_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {
// The word shown to the user on cards and in the dialog; stored lists and rule files use other
// texts.
QString placementName(RegexPlacement p) {
    return p == RegexPlacement::beforeToApi ? pickText("API请求", "API Request") : pickText("AI回复", "AI Reply");
}
}  // namespace

// Takes over the rules and callbacks. Any callback may be empty, as each is tested before it is
// called.
RegexRulesWidget::RegexRulesWidget(QList<RegexScript> scripts,
                                   std::function<void(const QList<RegexScript>&)> onScriptsChanged, bool enabled,
                                   std::function<void(bool)> onEnabledChanged, std::function<void()> onAutoSave,
                                   QWidget* parent)
    : QWidget(parent), m_scripts(std::move(scripts)), m_onScriptsChanged(std::move(onScriptsChanged)),
      m_enabled(enabled), m_onEnabledChanged(std::move(onEnabledChanged)), m_onAutoSave(std::move(onAutoSave)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    auto* header = new QCheckBox(pickText("正则处理设置", "Regex Processing Settings"), this);
    header->setObjectName(QStringLiteral("regexEnabled"));
    // Set before the signal is connected, so the initial state is not reported to the owner as a
    // change.
    header->setChecked(m_enabled);
    connect(header, &QCheckBox::toggled, this, [this](bool on) {
        // Must be stored before rebuild, which reads it to show or hide the rules.
        m_enabled = on;
        if (m_onEnabledChanged) m_onEnabledChanged(on);
        rebuild();
    });
    v->addWidget(header);
    auto* note =
        new QLabel(pickText("启用后，可使用正则表达式处理消息内容，支持在发送到API前或保存到数据库前进行文本替换",
                            "When enabled, message content can be processed with regular expressions, supporting text "
                            "replacement before sending to API or saving to database"),
                   this);
    note->setWordWrap(true);
    v->addWidget(note);
    // This layout stays for the life of the widget; rebuild only exchanges the content widget
    // inside it.
    m_body = new QVBoxLayout();
    v->addLayout(m_body);
    rebuild();
}

// Replaces the rules and the view without calling any callback, so the owner can use it to push a
// list in without getting it back as an edit.
void RegexRulesWidget::setScripts(const QList<RegexScript>& scripts) {
    m_scripts = scripts;
    // When the selected group has no rule left, the selection goes back to all groups. Otherwise
    // the list would stay empty while the group box, which no longer has that entry, showed "All".
    if (m_selectedGroup && RegexRulesEditor::rulesOf(m_scripts, m_selectedGroup).isEmpty()) m_selectedGroup.reset();
    rebuild();
}

// An empty optional means all groups. The list itself is not changed, so no callback runs and
// nothing is saved.
void RegexRulesWidget::selectGroup(const std::optional<QString>& group) {
    m_selectedGroup = group;
    rebuild();
}

// The common path for edits. The owner gets the new list first and the save request comes last, so
// a save that reads the owner's data already finds the change there.
void RegexRulesWidget::changeScripts(const QList<RegexScript>& scripts) {
    if (m_onScriptsChanged) m_onScriptsChanged(scripts);
    setScripts(scripts);
    if (m_onAutoSave) m_onAutoSave();
}

void RegexRulesWidget::setAllEnabled(bool enabled) {
    changeScripts(RegexRulesEditor::setGroupEnabled(m_scripts, m_selectedGroup, enabled));
}

// Builds the group row, the list header and one card per shown rule from the current members. It
// must run after any change to the rules, the selected group or the switch, because the widgets do
// not follow the members by themselves.
void RegexRulesWidget::rebuild() {
    // Deletion is put off because rebuild often runs inside a signal of a widget in this very
    // content, such as a card's check box. Deleting it at once would destroy the sender while its
    // signal is still being handled.
    if (m_content) m_content->deleteLater();
    m_content = new QWidget(this);
    m_body->addWidget(m_content);
    // The content is built even while the feature is off, just hidden.
    m_content->setVisible(m_enabled);
    auto* v = new QVBoxLayout(m_content);
    v->setContentsMargins(0, 0, 0, 0);

    // Groups exist only as texts on the rules. They are collected in order of first appearance,
    // with empty ones skipped: rules in b, a, b give the entries b, a.
    QStringList groups;
    for (const RegexScript& r : m_scripts)
        if (r.group && !r.group->isEmpty() && !groups.contains(*r.group)) groups << *r.group;
    // Without any grouped rule the whole row is left out, including its menu; importing is then
    // reached through the Add Rule button.
    if (!groups.isEmpty()) {
        auto* row = new QHBoxLayout();
        auto* combo = new QComboBox(m_content);
        combo->setObjectName(QStringLiteral("regexGroup"));
        combo->addItem(pickText("全部", "All"));
        combo->addItems(groups);
        // Entry 0 is "All", so groups are shifted by one: with groups a and b, a selected b has
        // index 1 and becomes entry 2. An unknown group gives -1 and so falls on entry 0.
        combo->setCurrentIndex(m_selectedGroup ? int(groups.indexOf(*m_selectedGroup)) + 1 : 0);
        // The activated signal comes from a choice by the user, not from setCurrentIndex, so
        // filling the box does not trigger another rebuild. The handler keeps its own copy of the
        // groups because the local list is gone by then.
        connect(combo, &QComboBox::activated, this,
                [this, groups](int i) { selectGroup(i == 0 ? std::nullopt : std::optional<QString>(groups[i - 1])); });
        row->addWidget(combo, 1);
        auto* menuButton = new QToolButton(m_content);
        setPaintedIcon(menuButton, PaintedIcon::more);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(menuButton);
        menu->addAction(pickText("全部启用", "Enable All"), this, [this] { setAllEnabled(true); });
        menu->addAction(pickText("全部禁用", "Disable All"), this, [this] { setAllEnabled(false); });
        menu->addAction(pickText("导入", "Import"), this, [this] { fireAndForget(importRegexRules()); });
        menu->addAction(pickText("导出", "Export"), this, [this] { fireAndForget(exportCurrentGroup()); });
        menuButton->setMenu(menu);
        row->addWidget(menuButton);
        v->addLayout(row);
    }

    auto* listHeader = new QHBoxLayout();
    listHeader->addWidget(new QLabel(pickText("正则规则列表", "Regex Rules List"), m_content), 1);
    auto* add = new QToolButton(m_content);
    add->setObjectName(QStringLiteral("addRule"));
    add->setText(pickText("添加规则", "Add Rule"));
    add->setPopupMode(QToolButton::InstantPopup);
    auto* addMenu = new QMenu(add);
    addMenu->addAction(pickText("创建规则", "Create Rule"), this, [this] { showRuleDialog(); });
    addMenu->addAction(pickText("从剪贴板导入", "Import from Clipboard"), this, [this] { importFromClipboard(); });
    addMenu->addAction(pickText("从文件导入", "Import from File"), this, [this] { fireAndForget(importFromFile()); });
    add->setMenu(addMenu);
    listHeader->addWidget(add);
    v->addLayout(listHeader);

    const QList<RegexScript> shown = RegexRulesEditor::rulesOf(m_scripts, m_selectedGroup);
    if (shown.isEmpty()) {
        v->addWidget(plainLabel(m_selectedGroup ? pickText("当前分组没有正则规则", "Current group has no regex rules")
                                                : pickText("暂无正则规则，点击添加规则创建",
                                                           "No regex rules yet, click Add Rule to create"),
                                m_content));
    }
    for (const RegexScript& rule : shown) {
        // The position in the full list, not among the shown rules: with a group selected, the
        // first card may stand for the fifth rule. The handlers below keep this number, and it
        // fits because setScripts rebuilds the cards whenever the list is replaced.
        const int index = int(m_scripts.indexOf(rule));
        auto* card = new QWidget(m_content);
        card->setObjectName(QStringLiteral("rule_") + rule.id);
        auto* c = new QVBoxLayout(card);
        auto* top = new QHBoxLayout();
        QString title = rule.scriptName;
        // The group is named only while all groups are listed; with one selected it would be the
        // same on each card.
        if (rule.group && !m_selectedGroup) title += QStringLiteral("  [") + *rule.group + QLatin1Char(']');
        // An open end is written out: a maximum of 5 alone reads "0-5", a minimum of 2 alone reads
        // "2-∞". With neither limit the depth is left out.
        if (rule.minDepth || rule.maxDepth)
            title += QStringLiteral("  Depth: %1-%2")
                         .arg(rule.minDepth.value_or(0))
                         .arg(rule.maxDepth ? QString::number(*rule.maxDepth) : QStringLiteral("∞"));
        title += QStringLiteral("  ") + placementName(rule.placement);
        top->addWidget(plainLabel(title, card), 1);
        auto* on = new QCheckBox(card);
        on->setChecked(rule.enabled);
        connect(on, &QCheckBox::toggled, this, [this, index](bool checked) {
            // The edit is made on a copy, since changeScripts has to hand the owner the finished
            // list before the member is replaced.
            QList<RegexScript> next = m_scripts;
            next[index] = next[index].copyWith(checked);
            changeScripts(next);
        });
        top->addWidget(on);
        auto* edit = new QToolButton(card);
        setPaintedIcon(edit, PaintedIcon::edit);
        connect(edit, &QToolButton::clicked, this, [this, index] { showRuleDialog(index); });
        top->addWidget(edit);
        auto* del = new QToolButton(card);
        setPaintedIcon(del, PaintedIcon::trash);
        connect(del, &QToolButton::clicked, this, [this, index, name = rule.scriptName] {
            // The lambda captures nothing and takes all it needs as parameters. Those are copied
            // into the coroutine and survive the wait for the dialog, while captures would die
            // with the lambda object as soon as this handler returns.
            auto run = [](QPointer<RegexRulesWidget> self, int i, QString n) -> QCoro::Task<void> {
                auto* box = new QMessageBox(
                    QMessageBox::NoIcon, pickText("确认删除", "Confirm Delete"),
                    pickText("确定要删除 ", "Are you sure you want to delete ") + n + QStringLiteral("?"),
                    QMessageBox::NoButton, self);
                // The text contains the rule's name. With the default format Qt would guess, and a
                // name that looks like markup would be rendered instead of shown as typed.
                box->setTextFormat(Qt::PlainText);
                box->addButton(pickText("取消", "Cancel"), QMessageBox::RejectRole);
                auto* yes = box->addButton(pickText("删除", "Delete"), QMessageBox::DestructiveRole);
                // The box is a child of the widget and is destroyed with it, possibly while the
                // question is still open.
                QPointer<QMessageBox> guard(box);
                auto shown = DialogRunner::run(box);
                co_await std::move(shown);
                // Closing the box without pressing a button counts as a refusal, because only the
                // Delete button is accepted.
                const bool confirmed = guard && guard->clickedButton() == yes;
                if (guard) guard->deleteLater();
                // The members may be used only after this check, as the widget can be gone once
                // the wait is over.
                if (!self || !confirmed) co_return;
                QList<RegexScript> next = self->m_scripts;
                next.removeAt(i);
                // The same sequence as changeScripts, with the message placed before the save
                // request.
                if (self->m_onScriptsChanged) self->m_onScriptsChanged(next);
                self->setScripts(next);
                ToastUtils::showInfo(pickText("正则规则已删除", "Regex rule deleted"));
                if (self->m_onAutoSave) self->m_onAutoSave();
            };
            fireAndForget(run(this, index, name));
        });
        top->addWidget(del);
        c->addLayout(top);
        c->addWidget(plainLabel(pickText("查找", "Find") + QStringLiteral(": ") + rule.findRegex, card));
        if (!rule.replaceString.isEmpty())
            c->addWidget(plainLabel(pickText("替换", "Replace") + QStringLiteral(": ") + rule.replaceString, card));
        v->addWidget(card);
    }
}

// Opens one form for both cases: with an index it is filled from that rule and saving replaces it,
// without one it starts blank and saving appends a rule.
void RegexRulesWidget::showRuleDialog(std::optional<int> index) {
    // A copy, so the form does not depend on the list staying as it is. For an index outside the
    // list value() returns a default rule.
    const std::optional<RegexScript> existing =
        index ? std::optional<RegexScript>(m_scripts.value(*index)) : std::nullopt;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("regexRuleDialog"));
    dialog->setWindowTitle(existing ? pickText("编辑正则规则", "Edit Regex Rule")
                                    : pickText("添加正则规则", "Add Regex Rule"));
    auto* form = new QFormLayout(dialog);
    auto* name = new QLineEdit(existing ? existing->scriptName : QString(), dialog);
    name->setPlaceholderText(pickText("输入规则名称", "Enter rule name"));
    auto* find = new QPlainTextEdit(existing ? existing->findRegex : QString(), dialog);
    find->setPlaceholderText(pickText("例如: \\d+", "e.g.: \\d+"));
    auto* replace = new QPlainTextEdit(existing ? existing->replaceString : QString(), dialog);
    replace->setPlaceholderText(
        pickText("例如: [数字] 或使用 $1, $2 引用捕获组", "e.g.: [number] or use $1, $2 to reference capture groups"));
    auto* notebook = new QCheckBox(pickText("使用替换内容作为笔记本键", "Use replacement as notebook key"), dialog);
    notebook->setChecked(existing && existing->useReplaceStringAsNotebookKey);
    // A blank category is shown as "character", the same default that a new rule carries.
    const QString category = existing ? existing->notebookCategory.trimmed() : QString();
    auto* categoryEdit = new QLineEdit(category.isEmpty() ? QStringLiteral("character") : category, dialog);
    categoryEdit->setVisible(notebook->isChecked());
    connect(notebook, &QCheckBox::toggled, categoryEdit, [categoryEdit](bool on) {
        // Refilled when the option is switched on, so the field does not appear blank. While
        // hidden it keeps its text, which is still read on saving.
        if (on && categoryEdit->text().trimmed().isEmpty()) categoryEdit->setText(QStringLiteral("character"));
        categoryEdit->setVisible(on);
    });
    auto* group = new QLineEdit(existing ? existing->group.value_or(QString()) : QString(), dialog);
    // A missing depth is shown as an empty field, which is different from 0; the placeholder is a
    // hint and is not read as input.
    auto* minDepth =
        new QLineEdit(existing && existing->minDepth ? QString::number(*existing->minDepth) : QString(), dialog);
    minDepth->setPlaceholderText(QStringLiteral("0"));
    auto* maxDepth =
        new QLineEdit(existing && existing->maxDepth ? QString::number(*existing->maxDepth) : QString(), dialog);
    maxDepth->setPlaceholderText(QStringLiteral("10"));
    auto* placement = new QComboBox(dialog);
    // The entries must stand in the order of the enumerators, beforeToApi = 0 and beforeToDatabase
    // = 1, because the index is converted to and from the enum directly, here and on saving.
    placement->addItem(placementName(RegexPlacement::beforeToApi));
    placement->addItem(placementName(RegexPlacement::beforeToDatabase));
    placement->setCurrentIndex(existing ? int(existing->placement) : 0);
    auto* enabled = new QCheckBox(pickText("启用规则", "Enable Rule"), dialog);
    enabled->setChecked(existing ? existing->enabled : true);
    auto* testInput = new QPlainTextEdit(dialog);
    auto* testResult = new QPlainTextEdit(dialog);
    testResult->setReadOnly(true);
    auto* test = new QPushButton(pickText("正则测试", "Regex Test"), dialog);
    // Tries the pattern and replacement as they stand in the form, without saving. The captured
    // fields are children of the dialog, which is also the context of the connection, so they
    // exist whenever this runs.
    connect(test, &QPushButton::clicked, dialog, [find, replace, testInput, testResult] {
        const QString pattern = find->toPlainText().trimmed();
        if (pattern.isEmpty())
            return ToastUtils::showError(pickText("请先输入正则表达式", "Please enter a regex pattern first"));
        const QString input = testInput->toPlainText();
        if (input.isEmpty()) return ToastUtils::showError(pickText("请输入测试文本", "Please enter test text"));
        const JsRegex compiled(pattern);
        // The pattern is compiled beforehand to show the reason for a failure. The old result is
        // cleared so that it does not seem to belong to the broken pattern.
        if (!compiled.isValid()) {
            testResult->clear();
            return ToastUtils::showError(pickText("正则错误: ", "Regex error: ") + compiled.errorString());
        }
        // Depth, placement, the enabled mark and the notebook option play no part in the test.
        const QString out = applySingleRegex(input, pattern, replace->toPlainText()).text;
        testResult->setPlainText(out);
        ToastUtils::showInfo(out == input
                                 ? pickText("正则表达式未匹配到任何内容", "Regex pattern didn't match anything")
                                 : pickText("正则替换测试成功", "Regex replacement test successful"));
    });
    form->addRow(pickText("规则名称", "Rule Name"), name);
    form->addRow(pickText("查找正则表达式", "Find Regex Pattern"), find);
    form->addRow(pickText("替换字符串", "Replace String"), replace);
    form->addRow(notebook);
    form->addRow(pickText("数据类别", "Data Category"), categoryEdit);
    form->addRow(pickText("分组", "Group"), group);
    form->addRow(pickText("最小深度", "Minimum Depth"), minDepth);
    form->addRow(pickText("最大深度", "Maximum Depth"), maxDepth);
    form->addRow(pickText("位置", "Position"), placement);
    form->addRow(enabled);
    form->addRow(pickText("正则测试", "Regex Test"), testInput);
    form->addRow(test, testResult);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    auto* save = buttons->addButton(pickText("保存", "Save"), QDialogButtonBox::AcceptRole);
    // Only rejection is wired to the dialog directly. Save closes it through its own handler,
    // after the rule has been built.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    form->addRow(buttons);
    // Captures by value because the locals of showRuleDialog may be gone when Save is clicked. The
    // widgets are captured as pointers and belong to the dialog.
    connect(save, &QPushButton::clicked, dialog, [=, this] {
        RegexRuleDraft d;
        // An edited rule keeps its id; for a new one the draft's id is left as it is.
        if (existing) d.id = existing->id;
        d.scriptName = name->text();
        d.findRegex = find->toPlainText();
        d.replaceString = replace->toPlainText();
        d.useReplaceStringAsNotebookKey = notebook->isChecked();
        d.notebookCategory = categoryEdit->text();
        d.group = group->text();
        d.minDepth = minDepth->text();
        d.maxDepth = maxDepth->text();
        d.placement = RegexPlacement(placement->currentIndex());
        d.enabled = enabled->isChecked();
        const auto built = RegexRulesEditor::buildRule(d);
        // buildRule returns either the rule or an error text. On an error the dialog stays open
        // with the input intact.
        if (const QString* error = std::get_if<QString>(&built)) return ToastUtils::showError(*error);
        // Starts from the list as it is now, not as it was when the dialog opened, so changes made
        // in between are kept. If the index no longer fits, the rule is appended.
        QList<RegexScript> next = m_scripts;
        if (index && *index >= 0 && *index < next.size())
            next[*index] = std::get<RegexScript>(built);
        else
            next << std::get<RegexScript>(built);
        // Closing does not destroy the dialog on the spot: the coroutine below uses deleteLater,
        // so the captures of this handler remain valid for the next line.
        dialog->accept();
        changeScripts(next);
    });
    auto run = [](QDialog* dlg) -> QCoro::Task<void> {
        QPointer<QDialog> guard(dlg);
        auto shown = DialogRunner::run(dlg);
        co_await std::move(shown);
        if (guard) guard->deleteLater();
    };
    fireAndForget(run(dialog));
}

// Splits the text into fresh rules and duplicates of the current ones, or reports why it cannot be
// read. Up to two questions follow: whether to overwrite duplicates, and whether to import the
// resulting number.
void RegexRulesWidget::processImportData(const QString& text) {
    const auto planned = RegexRulesEditor::planImport(text, m_scripts);
    if (const QString* error = std::get_if<QString>(&planned)) return ToastUtils::showError(*error);
    auto run = [](QPointer<RegexRulesWidget> self, RegexRulesEditor::ImportPlan plan) -> QCoro::Task<void> {
        // Stays false when there are no duplicates. Cancelling the first question only leaves the
        // duplicates out; the fresh rules can still be imported.
        bool overwrite = false;
        if (!plan.duplicates.isEmpty()) {
            auto* box = new QMessageBox(
                QMessageBox::NoIcon, pickText("发现重复规则", "Duplicate Rules Found"),
                pickText(
                    QStringLiteral(
                        "发现 %1 条重复规则\n重复规则是指ID相同或查找和替换内容完全相同的规则。\n是否覆盖这些重复规则?"),
                    QStringLiteral(
                        "Found %1 duplicate rules\nDuplicate rules are those with the same ID or "
                        "identical find and replace content.\nDo you want to overwrite these duplicate rules?"))
                    .arg(plan.duplicates.size()),
                QMessageBox::NoButton, self);
            box->addButton(pickText("取消", "Cancel"), QMessageBox::RejectRole);
            auto* yes = box->addButton(pickText("覆盖", "Overwrite"), QMessageBox::AcceptRole);
            QPointer<QMessageBox> guard(box);
            auto shown = DialogRunner::run(box);
            co_await std::move(shown);
            overwrite = guard && guard->clickedButton() == yes;
            if (guard) guard->deleteLater();
            // Needed before the next question, which uses the widget as its parent.
            if (!self) co_return;
        }
        // With 3 fresh rules and 2 duplicates this gives 5 when overwriting and 3 otherwise. If
        // there were only duplicates and they were declined, it is 0 and the import ends without a
        // message.
        const qsizetype count = plan.fresh.size() + (overwrite ? plan.duplicates.size() : 0);
        if (count == 0) co_return;
        auto* box = new QMessageBox(QMessageBox::NoIcon, pickText("导入", "Import"),
                                    pickText(QStringLiteral("将导入 %1 条正则规则，是否继续?"),
                                             QStringLiteral("Will import %1 regex rules, continue?"))
                                        .arg(count),
                                    QMessageBox::NoButton, self);
        box->addButton(pickText("取消", "Cancel"), QMessageBox::RejectRole);
        auto* go = box->addButton(pickText("导入", "Import"), QMessageBox::AcceptRole);
        QPointer<QMessageBox> guard(box);
        auto shown = DialogRunner::run(box);
        co_await std::move(shown);
        const bool confirmed = guard && guard->clickedButton() == go;
        if (guard) guard->deleteLater();
        if (!self || !confirmed) co_return;
        // Merges into the rules as they are after the questions, then notifies the owner, redraws
        // and requests the save in one go.
        self->changeScripts(RegexRulesEditor::merge(self->m_scripts, plan, overwrite));
        ToastUtils::showInfo(
            pickText(QStringLiteral("成功导入 %1 条正则规则"), QStringLiteral("Successfully imported %1 regex rules"))
                .arg(count));
    };
    fireAndForget(run(this, std::get<RegexRulesEditor::ImportPlan>(planned)));
}

void RegexRulesWidget::importFromClipboard() {
    const QString text = QApplication::clipboard()->text();
    // Qt returns an empty text also when the clipboard holds something other than text, such as an
    // image.
    if (text.isEmpty())
        ToastUtils::showError(pickText("剪贴板为空", "Clipboard is empty"));
    else
        processImportData(text);
}

QCoro::Task<void> RegexRulesWidget::importFromFile() {
    // Taken before the first wait, since the widget may be destroyed while the file dialog is open
    // and "this" alone would not show it.
    QPointer<RegexRulesWidget> self(this);
    auto* selector = plugin<FileSelector>();
    // Without a file selector the import ends silently, as it does below when no file is chosen.
    if (!selector) co_return;
    auto pick =
        selector->openFile(pickText("导入正则规则", "Import Regex Rules"), {QStringLiteral("JSON (*.json)")}, {});
    const auto path = co_await std::move(pick);
    if (!self || !path) co_return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        ToastUtils::showError(pickText("导入失败: ", "Import failed: ") + file.errorString());
        co_return;
    }
    processImportData(QString::fromUtf8(file.readAll()));
}

// Asks for the source and then runs the same import as the entries of the Add Rule menu.
QCoro::Task<void> RegexRulesWidget::importRegexRules() {
    QPointer<RegexRulesWidget> self(this);
    // Two ways in and no button of its own: closing the question cancels.
    QPointer<ChoiceDialog> dialog = new ChoiceDialog(
        pickText("导入方式", "Import Method"), QString(),
        {{pickText("从文件导入", "Import from File")}, {pickText("从剪贴板导入", "Import from Clipboard")}}, this);
    dialog->setObjectName(QStringLiteral("regexImportMethod"));
    auto shown = DialogRunner::run(dialog.data());
    const int result = co_await std::move(shown);
    // The answer is the position in the list of choices above, 0 for the file and 1 for the
    // clipboard, so reordering them means changing the branches below. A closed or vanished dialog
    // gives -1 and nothing is imported.
    const int answer = dialog && result == QDialog::Accepted ? dialog->answer() : -1;
    if (dialog) dialog->deleteLater();
    if (!self) co_return;
    if (answer == 1) {
        importFromClipboard();
    } else if (answer == 0) {
        auto picking = importFromFile();
        co_await std::move(picking);
    }
}

// Writes the rules of the current selection to a temporary JSON file and offers it for sharing.
// Problems on the way are thrown and end in the single catch below.
QCoro::Task<void> RegexRulesWidget::exportCurrentGroup() {
    QPointer<RegexRulesWidget> self(this);
    const QList<RegexScript> shown = RegexRulesEditor::rulesOf(m_scripts, m_selectedGroup);
    if (shown.isEmpty()) {
        ToastUtils::showError(
            pickText("暂无正则规则，点击添加规则创建", "No regex rules yet, click Add Rule to create"));
        co_return;
    }
    const std::optional<QString> group = m_selectedGroup;
    // A null string means no failure. The message is shown after the catch, where one check of the
    // widget covers all cases.
    QString failure;
    try {
        auto* paths = plugin<PathProvider>();
        const QString folder = paths ? paths->temporaryPath() : QString();
        // A missing path provider leads here too, because it leaves the folder empty.
        if (folder.isEmpty()) throw std::runtime_error("no temporary folder");
        const QString path =
            QDir(folder).filePath(RegexRulesEditor::exportFileName(group, QDateTime::currentMSecsSinceEpoch()));
        const QByteArray text =
            dumpIndented(RegexRulesEditor::exportDocument(shown, group, QDateTime::currentDateTime())).toUtf8();
        QString error;
        if (!ApiConfig::writePrivateFile(path, text, &error)) throw std::runtime_error(error.toStdString());
        // The temporary folder is private and goes at logout: the share sheet is where the file
        // gets a place the person chose, and the message says which.
        auto sharing = ShareUtils::shareFiles(
            {ShareFile::fromFile(QFileInfo(path))},
            pickText("正则规则导出 - ", "Regex Rules Export - ") + group.value_or(QStringLiteral("all_groups")));
        const ShareResult shared = co_await std::move(sharing);
        // Any other outcome of the sharing passes without a message, and so does a success after
        // the widget has gone.
        if (self && shared.status == ShareResultStatus::success)
            FileDelivery::announce(pickText("导出成功", "Exported"), shared.savedPath());
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Tests for null rather than empty, so a failure with a blank reason would still be reported.
    if (self && !failure.isNull()) ToastUtils::showError(pickText("导出失败: ", "Export failed: ") + failure);
}

}  // namespace vorel
