/*
 * Lays a title bar over a form whose labels and starting values come from the caller, so one
 * screen serves both creating and editing. Until Save is clicked the widgets hold the input, and
 * nothing here writes to a store. save() reads the fields, stops with a warning at the first check
 * that fails, and otherwise hands a map to the navigator for whoever opened the screen to act on.
 */
#include "worldinfo/ui/knowledge_book_edit_screen.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/textarea_with_full_screen.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>

namespace vorel {

KnowledgeBookEditScreen::KnowledgeBookEditScreen(Texts texts, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(texts.screenTitle, "knowledgeEditClose", PaintedIcon::close,
                                 pickText("关闭", "Close"), this);
    QPushButton* saveButton = bar->addTextButton("knowledgeEditSave", pickText("保存", "Save"));
    column->addWidget(bar);

    auto* body = new QWidget(this);
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    form->setSpacing(6);
    m_title = EventBookUi::labelledField(form, texts.titleLabel, texts.titleHint, texts.title, "knowledgeEditTitle",
                                         body);
    m_group = EventBookUi::labelledField(form, pickText("分组", "Group"), pickText("请输入分组名称", "Please enter group name"),
                                         texts.group, "knowledgeEditGroup", body);
    TextareaWithFullScreen::Options options;
    options.labelText = texts.contentLabel;
    options.hintText = pickText("请输入知识库内容", "Please enter knowledge book content");
    // The text is what the book is: its box takes all the height the title and group leave.
    options.maxLines = 6;
    options.fillHeight = true;
    m_content = new TextareaWithFullScreen(options, body);
    m_content->setObjectName(QStringLiteral("knowledgeEditContent"));
    m_content->setText(texts.content);
    // Both stretch factors are needed: this one gives the text box the spare height of the form,
    // and the one on the body gives the form the spare height of the page.
    form->addWidget(m_content, 1);
    column->addWidget(body, 1);

    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
}

// A refusal leaves the screen open with the typed values in place. The group is not checked, so an
// empty one goes out as an empty string. True means that both checks passed.
bool KnowledgeBookEditScreen::save() {
    if (m_title->text().isEmpty()) {
        ToastUtils::showWarning(pickText("标题不能为空", "Title cannot be empty"));
        return false;
    }
    if (m_content->text().isEmpty()) {
        ToastUtils::showWarning(pickText("内容不能为空", "Content cannot be empty"));
        return false;
    }
    QVariantMap result;
    result.insert(QStringLiteral("title"), m_title->text());
    result.insert(QStringLiteral("group"), m_group->text());
    result.insert(QStringLiteral("content"), m_content->text());
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(result);
    return true;
}

}  // namespace vorel
