/*
 * Asks how a batch of prompts should be imported and returns the answer as a PromptImportOptions.
 * The constructor builds the radio buttons with their index in kMethods as button id, and
 * options() maps the checked id back to the method's name. ask() is the usual way in: it shows the
 * dialog, waits for it and reads options() only after it was accepted.
 */
#include "worldinfo/ui/prompt_import_dialog.h"

#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/plain_text.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

namespace {
// The position in this array is the button id and also the index into the labels in the
// constructor, so the two lists must keep the same order and length.
const char* const kMethods[] = {"merge", "add_new", "replace"};
}

// The count is only displayed. The group field is created in the initialiser list, but gets its
// place when it is added to the column further down.
PromptImportDialog::PromptImportDialog(int count, QWidget* parent)
    : QDialog(parent), m_methods(new QButtonGroup(this)), m_group(new QLineEdit(this)) {
    setObjectName(QStringLiteral("promptImportDialog"));
    setWindowTitle(pickText("导入提示词", "Import Prompts"));
    setMinimumWidth(340);
    auto* column = new QVBoxLayout(this);
    auto* title = plainLabel(windowTitle(), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    column->addWidget(title);
    auto* countLabel = plainLabel(pickText("提示词数量: ", "Prompt count: ") + QString::number(count), this);
    countLabel->setObjectName(QStringLiteral("promptImportCount"));
    column->addWidget(countLabel);
    column->addWidget(new QLabel(pickText("请选择导入方式:", "Select import method:"), this));
    // Same order as kMethods: the label at index 1 stands for "add_new".
    const QString labels[] = {pickText("合并添加", "Merge"), pickText("全新添加", "Add as new"),
                              pickText("替换全部", "Replace All")};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(labels[i], this);
        radio->setObjectName(QStringLiteral("promptImport_%1").arg(QLatin1String(kMethods[i])));
        // Checking the first button means that a method is selected even if the user touches
        // nothing.
        radio->setChecked(i == 0);
        // The explicit id is what checkedId() returns later; without it the group would assign ids
        // of its own, which do not match the array.
        m_methods->addButton(radio, i);
        column->addWidget(radio);
    }
    auto* groupLabel = new QLabel(pickText("指定分组（可选）", "Specify Group (Optional)"), this);
    column->addWidget(groupLabel);
    m_group->setObjectName(QStringLiteral("promptImportGroup"));
    m_group->setPlaceholderText(pickText("留空则保持原分组", "Leave empty to keep original group"));
    column->addWidget(m_group);
    auto* explanation = new QLabel(pickText("如果填写，所有导入的提示词将被分到该分组",
                                            "If filled, all imported prompts will be grouped into this group"),
                                   this);
    explanation->setWordWrap(true);
    QFont small = explanation->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    explanation->setFont(small);
    column->addWidget(explanation);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("promptImportCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* import = new QPushButton(pickText("导入", "Import"), this);
    import->setObjectName(QStringLiteral("promptImportConfirm"));
    import->setProperty("role", QStringLiteral("text"));
    row->addWidget(cancel);
    row->addWidget(import);
    column->addLayout(row);
    // Both buttons only close the dialog with a result. The fields are not validated, as an empty
    // group is a valid answer.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(import, &QPushButton::clicked, this, &QDialog::accept);
}

PromptImportOptions PromptImportDialog::options() const {
    PromptImportOptions options;
    // checkedId() is -1 when no button is checked. The range test below turns that, or an id past
    // the end, into index 0, "merge"; id 2 gives "replace".
    const int chosen = m_methods->checkedId();
    options.method = QLatin1String(kMethods[chosen >= 0 && chosen < 3 ? chosen : 0]);
    // A group of nothing but spaces becomes empty, which the hint under the field describes as
    // keeping the original groups.
    options.group = m_group->text().trimmed();
    return options;
}

QCoro::Task<std::optional<PromptImportOptions>> PromptImportDialog::ask(AppNavigator* navigator, int count) {
    // Without a navigator there is no window to show the dialog in, and the caller gets the same
    // answer as for a cancel.
    if (!navigator) co_return std::nullopt;
    OwnedDialog<PromptImportDialog> dialog(new PromptImportDialog(count, navigator->window()));
    auto shown = navigator->showDialog(dialog.get());
    const int result = co_await std::move(shown);
    if (result != QDialog::Accepted) co_return std::nullopt;
    // The options are read from the widgets while dialog is still in scope, and the caller
    // receives a plain value that does not refer to them.
    co_return dialog->options();
}

}  // namespace vorel
