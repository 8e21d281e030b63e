/*
 * Builds the form for one injected prompt, keeps the edits in its widgets until Save and then
 * turns them into the prompt's JSON. The constructor fills the fields from m_params and save()
 * reads them back, except for the id, which comes straight from m_params, and the depth, which
 * lives in m_depth and is mirrored by the slider and its label. The position choice decides
 * whether the depth row is visible. The group picker runs as a coroutine that waits for a dialog
 * and then writes into the group field, so it has to allow for the page being gone when it
 * resumes.
 */
#include "worldinfo/ui/prompt_edit_screen.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "worldinfo/injected_prompt.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

namespace {

// The comparison with this limit is strict: 10 groups get no search field, 11 groups do.
constexpr int kSearchAbove = 10;

// A choice over fixed values; a stored value that is none of them is offered as it is, so that it
// survives a save unless another value is picked.
QComboBox* choiceBox(const QList<QPair<QString, QString>>& entries, const QString& current, const char* name,
                     QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    // The label is what the user sees and the stored value travels as item data, so callers must
    // read currentData() and not the text, which may be translated.
    for (const auto& [value, label] : entries) box->addItem(label, value);
    int at = box->findData(current);
    // findData() gives -1 for a value that is not in the list. With three fixed roles and a stored
    // role "tool", a fourth entry "tool" is appended and at becomes 3, so the box shows it and
    // currentData() returns it unchanged.
    if (at < 0) {
        box->addItem(current, current);
        at = box->count() - 1;
    }
    box->setCurrentIndex(at);
    return box;
}

// The group picker: the groups (searchable above ten), each with a copy button; the chosen name or
// nothing.
class GroupPickerDialog final : public QDialog {
public:
    GroupPickerDialog(const QStringList& groups, QWidget* parent) : QDialog(parent), m_groups(groups) {
        setObjectName(QStringLiteral("groupPickerDialog"));
        setMinimumWidth(320);
        auto* column = new QVBoxLayout(this);
        // The count in the title covers the full list and does not follow the search.
        auto* title = plainLabel(pickText(QStringLiteral("选择分组 (%1个)").arg(groups.size()),
                                          QStringLiteral("Select group (%1 groups)").arg(groups.size())),
                                 this);
        QFont f = title->font();
        f.setPointSizeF(f.pointSizeF() * 1.2);
        title->setFont(f);
        column->addWidget(title);
        auto* content = new QWidget(this);
        // The height is fixed so that the dialog keeps its size while the search shortens the
        // list.
        content->setFixedHeight(400);
        auto* contentColumn = new QVBoxLayout(content);
        contentColumn->setContentsMargins(0, 0, 0, 0);
        // For a short list m_search stays null, and rebuild() has to check for that.
        if (groups.size() > kSearchAbove) {
            m_search = new QLineEdit(content);
            m_search->setObjectName(QStringLiteral("groupPickerSearch"));
            m_search->setPlaceholderText(pickText("搜索分组...", "Search group..."));
            m_search->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
            m_search->setClearButtonEnabled(true);
            connect(m_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
            contentColumn->addWidget(m_search);
        }
        auto* scroll = new QScrollArea(content);
        scroll->setWidgetResizable(true);
        auto* body = new QWidget(scroll);
        // Installing the layout on body makes body the parent of the row widgets that rebuild()
        // adds later.
        m_rows = new QVBoxLayout(body);
        m_rows->setContentsMargins(0, 0, 0, 0);
        scroll->setWidget(body);
        contentColumn->addWidget(scroll, 1);
        column->addWidget(content);
        auto* row = new QHBoxLayout();
        row->addStretch();
        auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
        cancel->setObjectName(QStringLiteral("groupPickerCancel"));
        cancel->setProperty("role", QStringLiteral("text"));
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        row->addWidget(cancel);
        column->addLayout(row);
        // The first fill comes last because rebuild() needs m_rows, and m_search where there is
        // one.
        rebuild();
    }

    // Empty until a row is clicked; Cancel leaves it empty, so the caller can test both the dialog
    // result and this name.
    [[nodiscard]] const QString& chosen() const { return m_chosen; }

private:
    // Fills the list again from m_groups, keeping the names that contain the search text in any
    // letter case. It runs once from the constructor and then on each change of the search text.
    void rebuild() {
        clearLayout(m_rows);
        // Without a search field the needle is empty, and an empty needle is contained in any
        // name, so the filter lets the full list through.
        const QString needle = m_search ? m_search->text().toLower() : QString();
        int shown = 0;
        for (const QString& name : m_groups) {
            if (!name.toLower().contains(needle)) continue;
            ++shown;
            // The line is created without a parent; adding it to m_rows below hands it to the
            // scroll body, which then owns it.
            auto* line = new QWidget();
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(4, 0, 4, 0);
            auto* pick = new QPushButton(name, line);
            pick->setObjectName(QStringLiteral("groupPickerRow"));
            pick->setProperty("role", QStringLiteral("text"));
            pick->setStyleSheet(QStringLiteral("text-align: left;"));
            auto* copy = new QToolButton(line);
            copy->setObjectName(QStringLiteral("groupPickerCopy"));
            copy->setIcon(paintedIcon(PaintedIcon::copy));
            copy->setToolTip(pickText("复制", "Copy"));
            h->addWidget(pick, 1);
            h->addWidget(copy);
            // The name is captured by value, so the button does not depend on the loop variable.
            // It is stored before accept(), because the code waiting for the dialog reads chosen()
            // once the dialog has finished.
            connect(pick, &QPushButton::clicked, this, [this, name] {
                m_chosen = name;
                accept();
            });
            // Copying leaves the dialog open and the choice untouched, so a name can be copied
            // without being picked.
            connect(copy, &QToolButton::clicked, this, [name] {
                QGuiApplication::clipboard()->setText(name);
                ToastUtils::showInfo(pickText("已复制到剪贴板", "Copied to the clipboard"));
            });
            m_rows->addWidget(line);
        }
        if (shown == 0) {
            auto* none = new QLabel(pickText("未找到匹配的分组", "No matching group"));
            none->setObjectName(QStringLiteral("groupPickerEmpty"));
            none->setAlignment(Qt::AlignCenter);
            none->setStyleSheet(QStringLiteral("color: grey;"));
            m_rows->addWidget(none, 1);
        }
        // The stretch takes the space that is left over, which keeps a few rows at the top instead
        // of spreading them over the height.
        m_rows->addStretch();
    }

    // The unfiltered list; rebuild() only reads it, so clearing the search brings the hidden names
    // back.
    QStringList m_groups;
    QLineEdit* m_search = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QString m_chosen;
};

}  // namespace

// m_depth is read from m_params and not from params, which has already been moved from. This
// relies on m_params being declared before m_depth in the class, since members are initialised in
// declaration order.
PromptEditScreen::PromptEditScreen(Params params, std::function<void(Json)> onSave, QWidget* parent)
    : QWidget(parent), m_params(std::move(params)), m_onSave(std::move(onSave)), m_depth(m_params.depth) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* bar = new PageTitleBar(m_params.title, "promptEditBack", PaintedIcon::close, pickText("关闭", "Close"), this);
    QPushButton* saveButton = bar->addTextButton("promptEditSave", pickText("保存", "Save"));
    column->addWidget(bar);
    connect(saveButton, &QPushButton::clicked, this, &PromptEditScreen::save);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    form->setSpacing(8);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    form->addWidget(new QLabel(pickText("名称", "Name"), body));
    m_name = new QLineEdit(m_params.name, body);
    m_name->setObjectName(QStringLiteral("promptEditName"));
    m_name->setPlaceholderText(pickText("请输入提示词名称", "Please enter prompt name"));
    form->addWidget(m_name);

    form->addWidget(new QLabel(pickText("分组", "Group"), body));
    auto* groupRow = new QHBoxLayout();
    // A missing group and an empty one look the same in the field, and save() passes on the
    // trimmed text in both cases.
    m_group = new QLineEdit(m_params.group.value_or(QString()), body);
    m_group->setObjectName(QStringLiteral("promptEditGroup"));
    m_group->setPlaceholderText(pickText("请输入分组名称", "Please enter group name"));
    groupRow->addWidget(m_group, 1);
    // With no groups to offer the button is not created, and groupPickerButton() returns null.
    if (!m_params.availableGroups.isEmpty()) {
        m_groupPicker = new QToolButton(body);
        m_groupPicker->setObjectName(QStringLiteral("promptEditGroupPicker"));
        setDisclosureIcon(m_groupPicker, true);
        m_groupPicker->setToolTip(pickText("选择分组", "Select group"));
        // pickGroup() is a coroutine and a click handler cannot wait for it, so it is started and
        // left to finish by itself.
        connect(m_groupPicker, &QToolButton::clicked, this, [this] { fireAndForget(pickGroup()); });
        groupRow->addWidget(m_groupPicker);
    }
    form->addLayout(groupRow);

    form->addWidget(boldLabel(pickText("角色:", "Role:"), body));
    // For the roles the value doubles as the label, so they read the same in both languages.
    m_role = choiceBox({{InjectedPrompt::kSystem, InjectedPrompt::kSystem},
                        {InjectedPrompt::kUser, InjectedPrompt::kUser},
                        {InjectedPrompt::kAssistant, InjectedPrompt::kAssistant}},
                       m_params.role, "promptEditRole", body);
    form->addWidget(m_role);

    form->addWidget(boldLabel(pickText("位置:", "Position:"), body));
    m_position =
        choiceBox({{InjectedPrompt::kRelative, InjectedPrompt::positionLabel(InjectedPrompt::kRelative)},
                   {InjectedPrompt::kChatHistory, InjectedPrompt::positionLabel(InjectedPrompt::kChatHistory)}},
                  m_params.position, "promptEditPosition", body);
    form->addWidget(m_position);
    // Connected only after choiceBox() has made its selection. m_depthRow has no value yet at this
    // point, so a call to updateDepthRow() any earlier would use an uninitialised pointer; the
    // first call is made at the end of the constructor.
    connect(m_position, &QComboBox::currentIndexChanged, this, [this] { updateDepthRow(); });

    m_depthRow = new QWidget(body);
    m_depthRow->setObjectName(QStringLiteral("promptEditDepthRow"));
    auto* depthColumn = new QVBoxLayout(m_depthRow);
    depthColumn->setContentsMargins(0, 0, 0, 0);
    depthColumn->addWidget(boldLabel(pickText("深度:", "Depth:"), m_depthRow));
    auto* depthLine = new QHBoxLayout();
    // The slider reports a double and the cast cuts off the fraction, so 4.9 would become 4. The
    // callback goes through setDepth(), which keeps m_depth, the slider and the label in step.
    m_depthSlider = new EnhancedSlider(
        double(m_depth), 1, 100, 100, QString::number(m_depth), [this](double value) { setDepth(qint64(value)); }, 1, 0,
        m_depthRow);
    m_depthSlider->setObjectName(QStringLiteral("promptEditDepth"));
    m_depthValue = plainLabel(QString::number(m_depth), m_depthRow);
    m_depthValue->setObjectName(QStringLiteral("promptEditDepthValue"));
    m_depthSlider->bindValueLabel(m_depthValue);
    // A fixed width stops the slider from changing its length when the number goes from one digit
    // to two or three.
    m_depthValue->setFixedWidth(50);
    m_depthValue->setAlignment(Qt::AlignCenter);
    depthLine->addWidget(m_depthSlider, 1);
    depthLine->addWidget(m_depthValue);
    depthColumn->addLayout(depthLine);
    form->addWidget(m_depthRow);

    form->addWidget(boldLabel(pickText("启用状态:", "Enable Status:"), body));
    m_status = choiceBox({{InjectedPrompt::kGlobal, InjectedPrompt::statusChoiceLabel(InjectedPrompt::kGlobal)},
                          {InjectedPrompt::kManual, InjectedPrompt::statusChoiceLabel(InjectedPrompt::kManual)},
                          {InjectedPrompt::kDisabled, InjectedPrompt::statusChoiceLabel(InjectedPrompt::kDisabled)}},
                         m_params.enableStatus, "promptEditStatus", body);
    form->addWidget(m_status);

    form->addWidget(boldLabel(pickText("提示词内容:", "Prompt Content:"), body));
    TextareaWithFullScreen::Options options;
    options.labelText = pickText("提示词内容", "Prompt Content");
    options.hintText = pickText("请输入提示词内容", "Please enter prompt content");
    options.maxLines = 10;
    options.inlineDecoration = false;  // the heading above says what the field is
    m_content = new TextareaWithFullScreen(options, body);
    m_content->setObjectName(QStringLiteral("promptEditContent"));
    m_content->setText(m_params.content);
    form->addWidget(m_content);
    form->addStretch();
    // The selection made while the form was built triggered nothing, so the depth row gets its
    // first visibility here.
    updateDepthRow();
}

// Sets m_depth first and then both displays. The value is taken as given, with no range check
// here, and save() reads m_depth and not the slider. It needs the slider and the label to exist,
// so it must not be called before the constructor has created them.
void PromptEditScreen::setDepth(qint64 depth) {
    m_depth = depth;
    m_depthSlider->setValue(double(depth), QString::number(depth));
    m_depthValue->setText(QString::number(depth));
}

void PromptEditScreen::updateDepthRow() {
    // Leaving the chat history hides the depth but keeps it.
    m_depthRow->setVisible(m_position->currentData().toString() == InjectedPrompt::kChatHistory);
}

void PromptEditScreen::save() {
    // A name of nothing but spaces counts as empty. Both checks return before anything is handed
    // over, so the page stays open with the user's input.
    if (m_name->text().trimmed().isEmpty()) {
        ToastUtils::showWarning(pickText("名称不能为空", "Name cannot be empty"));
        return;
    }
    if (m_content->text().trimmed().isEmpty()) {
        ToastUtils::showWarning(pickText("内容不能为空", "Content cannot be empty"));
        return;
    }
    InjectedPrompt::Fields fields;
    // The id passes through untouched; for a prompt opened without one it is still absent here.
    fields.id = m_params.promptId;
    fields.name = m_name->text().trimmed();
    // The content is checked in trimmed form but stored as typed, so leading and trailing blank
    // lines survive. The name and the group are trimmed: " Rules " is saved as "Rules".
    fields.content = m_content->text();
    fields.role = m_role->currentData().toString();
    fields.position = m_position->currentData().toString();
    // The depth is passed on even when its row is hidden, so switching to another position and
    // back does not lose it.
    fields.depth = m_depth;
    fields.enableStatus = m_status->currentData().toString();
    fields.group = m_group->text().trimmed();
    // The result is handed over before the page is popped, while the page and its members are
    // certain to exist. Nothing after pop() touches the page.
    if (m_onSave) m_onSave(InjectedPrompt::fromFields(fields));
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
}

// Waits for the picker and copies its choice into the group field; the prompt itself changes only
// on Save.
QCoro::Task<void> PromptEditScreen::pickGroup() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    // Taken before the wait, because the page can be destroyed while the dialog is open and this
    // would then dangle.
    QPointer<PromptEditScreen> self(this);
    // The dialog's parent is the navigator's window and not this page, so its lifetime is not tied
    // to the page's.
    OwnedDialog<GroupPickerDialog> dialog(new GroupPickerDialog(m_params.availableGroups, nav->window()));
    auto shown = nav->showDialog(dialog.get());
    const int result = co_await std::move(shown);
    // The page is tested first, since m_group is reached through this and is valid only while self
    // is set. A cancelled dialog or an empty choice leaves the typed group as it was.
    if (!self || result != QDialog::Accepted || dialog->chosen().isEmpty()) co_return;
    m_group->setText(dialog->chosen());
}

}  // namespace vorel
