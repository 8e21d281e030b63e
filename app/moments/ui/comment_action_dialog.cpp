/*
 * Asks what to do with one comment and keeps the answer for the caller to read after closing. The
 * constructor builds two pages in one stack, the actions first and the editor second, and
 * setEditing switches between them. Whether a regenerate button exists at all depends on the
 * comment's author. The buttons that give an answer end in finish, which stores the action and
 * accepts, while cancelling on the first page rejects and leaves the action at None. Saving goes
 * through save, which refuses empty text and turns unchanged text into None.
 */
#include "moments/ui/comment_action_dialog.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "moments/moments_user.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vorel {

namespace {

QPushButton* textButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setProperty("role", QStringLiteral("text"));
    return button;
}

}  // namespace

CommentActionDialog::CommentActionDialog(const Json& comment, const Json& roleConfig, QWidget* parent)
    : QDialog(parent), m_author(jsonText(comment, "user")), m_text(jsonText(comment, "content")) {
    setObjectName(QStringLiteral("commentActionDialog"));
    setMinimumWidth(360);
    QString roleName = jsonText(roleConfig, "name");
    if (roleName.isEmpty()) roleName = pickText("角色", "Role");
    // The user's name is ruled out first, so a role that shares it does not get the user's
    // comments counted as its own. The fallback name lets a role without a name still match its
    // comments.
    m_roleComment = !isMomentsUserName(m_author) && m_author == roleName;

    auto* column = new QVBoxLayout(this);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("commentActionTitle"));
    QFont big = m_title->font();
    big.setBold(true);
    big.setPixelSize(18);
    m_title->setFont(big);
    column->addWidget(m_title);
    m_modes = new QStackedWidget(this);
    column->addWidget(m_modes);

    // Action mode.
    auto* actions = new QWidget(m_modes);
    auto* actionColumn = new QVBoxLayout(actions);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    auto* intro = plainLabel(
        pickText("对 ", "Comment operation for ") + m_author + pickText(" 的这条评论进行操作：", ""), actions);
    intro->setWordWrap(true);
    actionColumn->addWidget(intro);
    auto* quoted = plainLabel(QStringLiteral("\"") + m_text + QStringLiteral("\""), actions);
    quoted->setObjectName(QStringLiteral("commentActionQuote"));
    quoted->setWordWrap(true);
    // The quote can hold any characters, so markup in it is shown literally and not rendered.
    quoted->setTextFormat(Qt::PlainText);
    QFont italic = quoted->font();
    italic.setItalic(true);
    quoted->setFont(italic);
    quoted->setStyleSheet(QStringLiteral("background: rgba(255,255,255,15); border-radius: 6px; padding: 8px;"));
    actionColumn->addWidget(quoted);
    auto* buttons = new QHBoxLayout();
    QPushButton* cancel = textButton(pickText("取消", "Cancel"), "commentActionCancel", actions);
    QPushButton* edit = textButton(pickText("编辑", "Edit"), "commentActionEdit", actions);
    buttons->addWidget(cancel, 1);
    buttons->addWidget(edit, 1);
    // For other comments m_regenerate stays null, so users of regenerateButton() must check it.
    if (m_roleComment) {
        m_regenerate = textButton(pickText("重写", "Regenerate"), "commentActionRegenerate", actions);
        buttons->addWidget(m_regenerate, 1);
        connect(m_regenerate, &QPushButton::clicked, this, [this] { finish(Action::Regenerate); });
    }
    QPushButton* remove = textButton(pickText("删除", "Delete"), "commentActionDelete", actions);
    remove->setStyleSheet(QStringLiteral("color: #e53935;"));
    buttons->addWidget(remove, 1);
    actionColumn->addLayout(buttons);
    // Added first, so this page has index 0 and the editor gets 1; isEditing and setEditing rely
    // on that order.
    m_modes->addWidget(actions);

    // Edit mode.
    auto* editing = new QWidget(m_modes);
    auto* editColumn = new QVBoxLayout(editing);
    editColumn->setContentsMargins(0, 0, 0, 0);
    auto* editIntro = plainLabel(pickText("编辑 ", "Edit ") + m_author + pickText(" 的评论：", "'s comment"), editing);
    editIntro->setWordWrap(true);
    editColumn->addWidget(editIntro);
    TextareaWithFullScreen::Options options;
    options.hintText = pickText("请输入评论内容...", "Please enter comment content...");
    options.maxLines = 5;
    m_editor = new TextareaWithFullScreen(options, editing);
    m_editor->setText(m_text);
    editColumn->addWidget(m_editor);
    auto* editButtons = new QHBoxLayout();
    editButtons->addStretch(1);
    QPushButton* back = textButton(pickText("取消", "Cancel"), "commentEditCancel", editing);
    QPushButton* save = textButton(pickText("保存", "Save"), "commentEditSave", editing);
    editButtons->addWidget(back);
    editButtons->addWidget(save);
    editColumn->addLayout(editButtons);
    m_modes->addWidget(editing);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(edit, &QPushButton::clicked, this, [this] { setEditing(true); });
    connect(remove, &QPushButton::clicked, this, [this] { finish(Action::Delete); });
    connect(back, &QPushButton::clicked, this, [this] {
        // Going back drops the draft, so the next edit starts from the original text again.
        m_editor->setText(m_text);
        setEditing(false);
    });
    connect(save, &QPushButton::clicked, this, &CommentActionDialog::save);
    // Gives the first page its titles and size, which nothing above has set.
    setEditing(false);
}

bool CommentActionDialog::isEditing() const { return m_modes->currentIndex() == 1; }

void CommentActionDialog::setEditing(bool editing) {
    m_modes->setCurrentIndex(editing ? 1 : 0);
    m_title->setText(editing ? pickText("编辑评论", "Edit comment") : pickText("评论操作", "Comment operation"));
    setWindowTitle(m_title->text());
    adjustSize();
}

void CommentActionDialog::save() {
    const QString text = m_editor->text().trimmed();
    // Returns without closing, so the person can go on typing.
    if (text.isEmpty()) {
        ToastUtils::showWarning(pickText("评论内容不能为空", "Comment content cannot be empty"));
        return;
    }
    // Both sides are compared trimmed: a stored "hi " and a typed " hi" count as unchanged, and
    // the dialog closes with nothing to store.
    if (text == m_text.trimmed()) {
        ToastUtils::showInfo(pickText("评论内容没有变化", "Comment content no change"));
        finish(Action::None);
        return;
    }
    // Set before finish, because the caller may read editedText() as soon as the dialog closes.
    m_edited = text;
    finish(Action::Save);
}

void CommentActionDialog::finish(Action action) {
    // Stored before accept, which ends the dialog. Unchanged text is accepted too, with None, so
    // the caller must go by action() and not by the dialog's result code.
    m_action = action;
    accept();
}

}  // namespace vorel
