/*
 * Lets the user choose one model name from a list in a modal dialog. The constructor builds the
 * widgets and then calls refresh(), which rebuilds the rows from the full list through filter()
 * and runs again on each change of the search text. A click on a row stores its name and accepts
 * the dialog, so the chosen name stays empty after a cancel.
 */
#include "ai/ui/model_picker_dialog.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/plain_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

ModelPickerDialog::ModelPickerDialog(QStringList models, QWidget* parent)
    : QDialog(parent), m_models(std::move(models)) {
    setObjectName(QStringLiteral("modelPicker"));
    setWindowTitle(pickText(QStringLiteral("选择模型 (%1 个模型)"), QStringLiteral("Choose a model (%1 models)"))
                       .arg(m_models.size()));
    auto* layout = new QVBoxLayout(this);
    // With ten names m_search stays null, with eleven the box appears; refresh() treats null as an
    // empty search.
    if (m_models.size() > 10) {
        m_search = new QLineEdit(this);
        m_search->setPlaceholderText(pickText("搜索模型...", "Search models..."));
        m_search->setClearButtonEnabled(true);
        connect(m_search, &QLineEdit::textChanged, this, &ModelPickerDialog::refresh);
        layout->addWidget(m_search);
    }
    m_list = new QListWidget(this);
    m_list->setFixedHeight(400);
    m_empty = new QLabel(pickText("没有匹配的模型", "No matching models"), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: grey;"));
    layout->addWidget(m_list);
    layout->addWidget(m_empty);
    // The name is stored before accept(), so whoever waits for the dialog can read it once the
    // dialog ends.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_chosen = item->data(Qt::UserRole).toString();
        accept();
    });
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    refresh();
}

QStringList ModelPickerDialog::filter(const QStringList& models, const QString& search) {
    if (search.isEmpty()) return models;
    QStringList out;
    // Both sides are lowered: "ALPHA" finds "alpha-1" and "my-Alpha", but not "beta-2".
    for (const QString& m : models)
        if (m.toLower().contains(search.toLower())) out << m;
    return out;
}

void ModelPickerDialog::refresh() {
    m_list->clear();
    const QStringList shown = filter(m_models, m_search ? m_search->text() : QString());
    for (const QString& name : shown) {
        auto* item = new QListWidgetItem(m_list);
        // The visible text belongs to the row widget, so the item carries the name as data for the
        // click handler.
        item->setData(Qt::UserRole, name);
        auto* row = new QWidget(m_list);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 2, 4, 2);
        h->addWidget(plainLabel(name, row), 1);
        auto* copy = new QToolButton(row);
        copy->setText(pickText("复制", "Copy"));
        copy->setObjectName(QStringLiteral("copyModel"));
        // Captures the name by value because the button outlives this loop pass.
        connect(copy, &QToolButton::clicked, this, [name] {
            QApplication::clipboard()->setText(name);
            ToastUtils::showInfo(pickText("复制到剪贴板成功", "Copied to the clipboard"));
        });
        h->addWidget(copy);
        // The item has no text of its own to size it, so it takes its height from the row widget.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
    m_list->setVisible(!shown.isEmpty());
    m_empty->setVisible(shown.isEmpty());
}

}  // namespace vorel
