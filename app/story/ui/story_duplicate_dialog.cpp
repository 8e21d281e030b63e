#include "story/ui/story_duplicate_dialog.h"

#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

StoryDuplicateDialog::StoryDuplicateDialog(const QString& existingTitle, const QString& newTitle, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("storyDuplicateDialog"));
    setWindowTitle(pickText("发现重复故事", "Found duplicate story"));
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);

    auto* title = plainLabel(windowTitle(), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(wrapped(pickText("检测到相同ID的故事已存在：", "Detected duplicate story by ID"), this));

    auto* box = new QFrame(this);
    box->setProperty("role", QStringLiteral("tinted"));
    auto* boxColumn = new QVBoxLayout(box);
    auto* existing = wrapped(pickText("现有故事: ", "Existing story: ") + existingTitle, box);
    existing->setObjectName(QStringLiteral("existingStoryTitle"));
    QFont bold = existing->font();
    bold.setBold(true);
    existing->setFont(bold);
    auto* incoming = wrapped(pickText("新导入故事: ", "New imported story: ") + newTitle, box);
    incoming->setObjectName(QStringLiteral("newStoryTitle"));
    boxColumn->addWidget(existing);
    boxColumn->addWidget(incoming);
    column->addWidget(box);
    column->addWidget(wrapped(pickText("您希望如何处理？", "How to handle?"), this));

    auto* row = new QHBoxLayout();
    row->addStretch();
    const struct {
        const char* name;
        QString label;
        std::optional<bool> answer;
    } buttons[] = {
        {"duplicateCancel", pickText("取消", "Cancel"), std::nullopt},
        {"duplicateKeepBoth", pickText("创建新故事", "Create new story"), false},
        {"duplicateOverwrite", pickText("覆盖现有故事", "Overwrite existing story"), true},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.label, this);
        button->setObjectName(QLatin1String(b.name));
        button->setProperty("role", QStringLiteral("text"));
        const std::optional<bool> answer = b.answer;
        connect(button, &QPushButton::clicked, this, [this, answer] {
            m_answer = answer;
            if (answer)
                accept();
            else
                reject();
        });
        row->addWidget(button);
    }
    column->addLayout(row);
}

QCoro::Task<std::optional<bool>> StoryDuplicateDialog::ask(AppNavigator* navigator, QString existingTitle,
                                                           QString newTitle) {
    if (!navigator) co_return std::nullopt;
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<StoryDuplicateDialog> dialog = new StoryDuplicateDialog(existingTitle, newTitle, navigator->window());
    auto shown = navigator->showDialog(dialog.data());
    const int result = co_await std::move(shown);
    if (!dialog) co_return std::nullopt;
    const std::optional<bool> answer = result == QDialog::Accepted ? dialog->answer() : std::nullopt;
    dialog->deleteLater();
    co_return answer;
}

}  // namespace vorel
