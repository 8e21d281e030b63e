/*
 * Edits a query string either as plain text or as rows of names and values. The edit button parses
 * the text into pairs and opens a dialog with one row per pair; accepting it builds the text anew
 * and reports it through the callback. Text that does not parse brings up an error toast instead
 * of the dialog. Typing in the line reports each edit through the same callback.
 */
#include "ai/ui/query_parameter_editor.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

ParameterEditorDialog::ParameterEditorDialog(const QueryParameters::Pairs& parameters, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("parameterEditor"));
    setWindowTitle(pickText("编辑查询参数", "Edit query parameters"));
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    m_rows = new QVBoxLayout(body);
    // This stretch stays the last layout item and keeps the rows at the top; addParameter() counts
    // on it when it inserts.
    m_rows->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    auto* add = new QPushButton(QStringLiteral("+ ") + pickText("添加参数", "Add parameter"), this);
    add->setObjectName(QStringLiteral("addParameter"));
    connect(add, &QPushButton::clicked, this, [this] { addParameter(); });
    layout->addWidget(add);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    auto* confirm = buttons->addButton(pickText("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    confirm->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Needs m_rows and its stretch in place, since each call inserts in front of the stretch.
    for (const auto& [name, value] : parameters) addParameter(name, value);
    resize(560, 420);
}

void ParameterEditorDialog::addParameter(const QString& name, const QString& value) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    auto* key = new QLineEdit(name, row);
    key->setPlaceholderText(pickText("名称", "Name"));
    auto* val = new QLineEdit(value, row);
    val->setPlaceholderText(pickText("值", "Value"));
    auto* remove = new QToolButton(row);
    setPaintedIcon(remove, PaintedIcon::close);
    remove->setToolTip(pickText("删除参数", "Delete parameter"));
    h->addWidget(key, 2);
    h->addWidget(val, 3);
    h->addWidget(remove);
    // Inserts just before the stretch: with two rows the count is 3, so the new row goes to index
    // 2 and the stretch moves to 3.
    m_rows->insertWidget(m_rows->count() - 1, row);
    m_items.append({row, key, val});
    // Looks the row up by pointer at click time because indexes shift: after row 0 is removed, the
    // former row 1 sits at index 0. Returning at the match ends the loop before it can go on over
    // the shortened list.
    connect(remove, &QToolButton::clicked, this, [this, row] {
        for (int i = 0; i < m_items.size(); ++i)
            if (m_items[i].row == row) return removeParameter(i);
    });
}

void ParameterEditorDialog::removeParameter(int index) {
    if (index < 0 || index >= m_items.size()) return;
    // The call can come from a button inside this row, so deletion waits for the event loop
    // instead of destroying the sender during its own signal. The entry leaves m_items at once, so
    // rows() no longer reads it.
    m_items[index].row->deleteLater();
    m_items.removeAt(index);
}

// Returns the pairs in display order, since rows are only appended; names and values come as
// typed, blank ones included.
QueryParameters::Pairs ParameterEditorDialog::rows() const {
    QueryParameters::Pairs out;
    for (const Item& item : m_items) out.append({item.keyController->text(), item.valueController->text()});
    return out;
}

QueryParameterEditor::QueryParameterEditor(const QString& initialValue, std::function<void(const QString&)> onChanged,
                                           const QString& labelText, const QString& hintText, const QString& helperText,
                                           QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(plainLabel(labelText, this));
    auto* h = new QHBoxLayout();
    m_controller = new QLineEdit(initialValue, this);
    m_controller->setPlaceholderText(hintText);
    m_controller->setAccessibleName(labelText);
    m_editButton = new QToolButton(this);
    setPaintedIcon(m_editButton, PaintedIcon::edit);
    m_editButton->setToolTip(pickText("编辑参数", "Edit parameters"));
    h->addWidget(m_controller, 1);
    h->addWidget(m_editButton);
    v->addLayout(h);
    if (!helperText.isEmpty()) {
        auto* helper = plainLabel(helperText, this);
        helper->setWordWrap(true);
        v->addWidget(helper);
    }
    // textEdited fires for user input only, so a setText() from code does not reach the callback
    // this way.
    connect(m_controller, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_onChanged) m_onChanged(text);
    });
    connect(m_editButton, &QToolButton::clicked, this, &QueryParameterEditor::showParameterEditor);
}

// Calls the callback itself because setText() does not emit textEdited. The whole text is replaced
// by what build() returns, even if no row was changed.
void QueryParameterEditor::apply(const QueryParameters::Pairs& parameters) {
    const QString text = QueryParameters::build(parameters);
    m_controller->setText(text);
    if (m_onChanged) m_onChanged(text);
}

void QueryParameterEditor::showParameterEditor() {
    QString error;
    const auto parsed = QueryParameters::parse(m_controller->text(), &error);
    if (!parsed) {
        // The field keeps its text; the user learns why the rows cannot open.
        ToastUtils::showError(error);
        return;
    }
    // The pairs are passed by value into the coroutine frame, so they do not depend on `parsed`,
    // which ends with this function while the dialog is still open.
    auto run = [](QPointer<QueryParameterEditor> self, QueryParameters::Pairs pairs) -> QCoro::Task<void> {
        auto* dialog = new ParameterEditorDialog(pairs, self);
        QPointer<ParameterEditorDialog> guard(dialog);
        auto shown = DialogRunner::run(dialog);
        const int code = co_await std::move(shown);
        // Applies only on acceptance and only if editor and dialog both survived the wait; a
        // cancel leaves the text alone and makes no callback.
        if (self && guard && code == QDialog::Accepted) self->apply(guard->result());
        if (guard) guard->deleteLater();
    };
    fireAndForget(run(this, *parsed));
}

}  // namespace vorel
