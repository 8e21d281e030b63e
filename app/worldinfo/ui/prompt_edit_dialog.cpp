/*
 * Builds a page for editing a custom prompt next to its default text and passes the result to the
 * onSave callback. onTextChanged is the centre: it compares the editor with the text the page
 * opened with and updates the clear button and the preview. There are two ways back, the clear
 * button to the opening text and reset, after a confirmation, to the default; both change only the
 * editor. Nothing reaches the owner until save, which fills in the placeholder, calls onSave and
 * then leaves the page.
 */
#include "worldinfo/ui/prompt_edit_dialog.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "prompt/prompt_templates.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// A framed, selectable, read-only text sized to show all of it.
QPlainTextEdit* framedText(const QString& text, const char* name, QWidget* parent) {
    auto* box = new QPlainTextEdit(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Height stays between 120 and 260 pixels; longer text scrolls inside the box.
    box->setMinimumHeight(120);
    box->setMaximumHeight(260);
    return box;
}

// Keeps the clear button at the top right corner of the text field.
class CornerKeeper final : public QObject {
public:
    // Owned by the field, so the filter lives as long as the field it watches. The button must be
    // a child of the field, since place() moves it in the field's coordinates.
    CornerKeeper(QWidget* field, QWidget* button) : QObject(field), m_field(field), m_button(button) {
        field->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The event is only observed and still reaches the field, as the base class returns false.
        if (watched == m_field && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
        return QObject::eventFilter(watched, event);
    }

private:
    // A field 400 wide and a button 24 wide put the button at x 362, leaving 14 pixels at the
    // right.
    void place() { m_button->move(m_field->width() - m_button->sizeHint().width() - 14, 6); }
    QWidget* m_field;
    QWidget* m_button;
};

}  // namespace

// The opening text falls back to the member m_defaultPrompt, as the parameter has been moved from
// by then; that member must therefore be initialised before m_openedWith. A custom prompt that is
// present but empty opens as empty text.
PromptEditDialog::PromptEditDialog(QString title, QString defaultPrompt, std::optional<QString> customPrompt,
                                   std::function<void(std::optional<QString>)> onSave, QWidget* parent)
    : QWidget(parent), m_defaultPrompt(std::move(defaultPrompt)), m_openedWith(customPrompt.value_or(m_defaultPrompt)),
      m_onSave(std::move(onSave)) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* bar = new PageTitleBar(title, "promptTemplateBack", PaintedIcon::back, pickText("返回", "Back"), this);
    bar->titleLabel()->setWordWrap(true);
    QToolButton* resetButton =
        bar->addIconButton("promptTemplateReset", PaintedIcon::restore, pickText("重置", "Reset"));
    QPushButton* saveButton = bar->addTextButton("promptTemplateSave", pickText("保存", "Save"));
    column->addWidget(bar);
    // reset() is a coroutine that waits for an answer, so the click handler starts it and does not
    // wait.
    connect(resetButton, &QToolButton::clicked, this, [this] { fireAndForget(reset()); });
    connect(saveButton, &QPushButton::clicked, this, &PromptEditDialog::save);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    form->setSpacing(8);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    m_defaultToggle = new QToolButton(body);
    m_defaultToggle->setObjectName(QStringLiteral("promptTemplateShowDefault"));
    m_defaultToggle->setText(pickText("查看默认提示词", "View Default Prompt"));
    m_defaultToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setDisclosureIcon(m_defaultToggle, false);
    form->addWidget(m_defaultToggle);
    m_defaultSection = new QWidget(body);
    auto* defaultColumn = new QVBoxLayout(m_defaultSection);
    defaultColumn->setContentsMargins(0, 0, 0, 0);
    defaultColumn->addWidget(framedText(m_defaultPrompt, "promptTemplateDefault", m_defaultSection));
    auto* copyRow = new QHBoxLayout();
    copyRow->addStretch();
    auto* copy = new QPushButton(paintedIcon(PaintedIcon::copy), pickText("复制", "Copy"), m_defaultSection);
    copy->setObjectName(QStringLiteral("promptTemplateCopy"));
    copy->setProperty("role", QStringLiteral("text"));
    copyRow->addWidget(copy);
    defaultColumn->addLayout(copyRow);
    m_defaultSection->hide();
    form->addWidget(m_defaultSection);
    connect(m_defaultToggle, &QToolButton::clicked, this, [this] { setDefaultExpanded(!m_isDefaultExpanded); });
    connect(copy, &QPushButton::clicked, this, &PromptEditDialog::copyDefault);

    form->addWidget(heading(pickText("自定义提示词", "Custom Prompt"), body));
    TextareaWithFullScreen::Options options;
    options.hintText = pickText("请输入自定义提示词", "Please enter custom prompt");
    options.fixedHeight = 300;
    options.onChanged = [this](const QString&) { onTextChanged(); };
    m_area = new TextareaWithFullScreen(options, body);
    m_area->setObjectName(QStringLiteral("promptTemplateCustom"));
    m_area->setText(m_openedWith);
    form->addWidget(m_area);
    // Parented to the field itself, so it floats over the text and takes no room in the layout.
    m_clear = new QToolButton(m_area->field());
    m_clear->setObjectName(QStringLiteral("promptTemplateClear"));
    m_clear->setIcon(paintedIcon(PaintedIcon::close));
    m_clear->setIconSize(QSize(16, 16));
    m_clear->setToolTip(pickText("恢复打开时的内容", "Back to the text it opened with"));
    m_clear->hide();
    new CornerKeeper(m_area->field(), m_clear);
    // Afterwards the text equals m_openedWith again, so onTextChanged hides this button.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_area->setText(m_openedWith);
        onTextChanged();
    });

    m_previewSection = new QWidget(body);
    auto* previewColumn = new QVBoxLayout(m_previewSection);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->addWidget(heading(pickText("预览:", "Preview:"), m_previewSection));
    m_preview = framedText(QString(), "promptTemplatePreview", m_previewSection);
    previewColumn->addWidget(m_preview);
    form->addWidget(m_previewSection);
    form->addStretch();
    // Sets the first state of the clear button and the preview. It has to come after both are
    // built, because onTextChanged uses them without a check.
    onTextChanged();
}

// Each occurrence of the placeholder is replaced, and the copy is needed because replace() edits
// in place. If P is the placeholder and the default is "Help.", then "Be brief. P" becomes "Be
// brief. Help.".
QString PromptEditDialog::processTemplate(const QString& text, const QString& defaultPrompt) {
    QString out = text;
    return out.replace(PromptTemplates::kOriginalPlaceholder, defaultPrompt);
}

// isHidden() reads the section's own flag, so the answer holds even while the page itself is not
// on screen; isVisible() would be false then.
bool PromptEditDialog::isPreviewShown() const { return !m_previewSection->isHidden(); }

QString PromptEditDialog::previewText() const { return m_preview->toPlainText(); }

void PromptEditDialog::onTextChanged() {
    const QString text = m_area->text();
    m_hasChanges = text != m_openedWith;
    m_clear->setVisible(m_hasChanges);
    // Without the placeholder the preview would only repeat the editor, so it is hidden and not
    // refreshed; previewText() then still returns the last one built.
    const bool preview = text.contains(PromptTemplates::kOriginalPlaceholder);
    m_previewSection->setVisible(preview);
    if (preview) m_preview->setPlainText(processTemplate(text, m_defaultPrompt));
}

// The flag, the section and the arrow icon change together here, so go through this method to open
// or close the section.
void PromptEditDialog::setDefaultExpanded(bool expanded) {
    m_isDefaultExpanded = expanded;
    m_defaultSection->setVisible(expanded);
    setDisclosureIcon(m_defaultToggle, expanded);
}

void PromptEditDialog::copyDefault() {
    QGuiApplication::clipboard()->setText(m_defaultPrompt);
    ToastUtils::showInfo(pickText("已复制默认提示词到剪贴板", "Copied default prompt to clipboard"));
}

QCoro::Task<void> PromptEditDialog::reset() {
    // The page can be destroyed while the question is open. The pointer is checked before any
    // member is used after the wait.
    QPointer<PromptEditDialog> self(this);
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认重置", "Confirm Reset"),
                                    pickText("确定要重置为系统默认值吗？这将清除所有自定义内容。",
                                             "Are you sure you want to reset to the system default value? This will "
                                             "clear all custom content."),
                                    {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
    const int answer = co_await std::move(asking);
    // Answers count from 0 in the order of the buttons, so 1 is Confirm; any other result leaves
    // the text alone.
    if (!self || answer != 1) co_return;
    m_area->setText(m_defaultPrompt);
    onTextChanged();
}

void PromptEditDialog::save() {
    const QString text = m_area->text();
    // Text equal to the default is passed as nullopt, meaning no custom prompt; the comparison
    // uses the text before the placeholder is filled in. Other text is handed over with the
    // default already written into it, so a later change of the default does not alter what was
    // saved.
    if (m_onSave)
        m_onSave(text == m_defaultPrompt ? std::nullopt
                                         : std::optional<QString>(processTemplate(text, m_defaultPrompt)));
    // Comes last, after the owner has the result, since leaving the page may end this object's
    // life.
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
}

}  // namespace vorel
