/*
 * Lays out a small modal form from top to bottom: title, prompt field, shape choice and buttons.
 * The buttons end the dialog through accept() and reject(), and the caller then reads prompt() and
 * size() straight from the widgets, so both must be called while the dialog still exists.
 */
#include "roles/ui/avatar_prompt_dialog.h"

#include "core/l10n.h"
#include "roles/avatar_generator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vorel {

AvatarPromptDialog::AvatarPromptDialog(const QString& prompt, const QString& size, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("avatarPromptDialog"));
    setWindowTitle(pickText("输入图像生成提示词", "Enter a prompt for the picture"));
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(pickText("输入图像生成提示词", "Enter a prompt for the picture"), this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    m_prompt = new QPlainTextEdit(prompt, this);
    m_prompt->setObjectName(QStringLiteral("avatarPromptText"));
    m_prompt->setPlaceholderText(pickText("请描述你想要生成的头像", "Please describe the image you want to generate"));
    // Room for five lines plus 12 pixels for frame and margins: a line spacing of 17 gives 97.
    // Longer prompts scroll inside the field.
    m_prompt->setFixedHeight(m_prompt->fontMetrics().lineSpacing() * 5 + 12);
    column->addWidget(m_prompt);
    column->addWidget(new QLabel(pickText("选择图像尺寸", "Select image size"), this));
    auto* sizes = new QHBoxLayout();
    // Radio buttons with one parent exclude each other, so no button group is needed. A `size`
    // other than kPortrait, an empty one included, preselects the square.
    m_square = new QRadioButton(pickText("方版", "Square"), this);
    m_square->setObjectName(QStringLiteral("avatarSizeSquare"));
    m_portrait = new QRadioButton(pickText("竖版", "4:7"), this);
    m_portrait->setObjectName(QStringLiteral("avatarSizePortrait"));
    (size == QLatin1String(AvatarGenerator::kPortrait) ? m_portrait : m_square)->setChecked(true);
    sizes->addWidget(m_square);
    sizes->addWidget(m_portrait);
    sizes->addStretch();
    column->addLayout(sizes);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("avatarPromptCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* generate = new QPushButton(pickText("生成", "Generate"), this);
    generate->setObjectName(QStringLiteral("avatarPromptGenerate"));
    generate->setProperty("role", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(generate);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(generate, &QPushButton::clicked, this, &QDialog::accept);
    // Nine tenths of the parent's window, at most 480 pixels: a window 500 wide gives 450, one
    // 1280 wide gives 480. Without a parent, Qt picks the size.
    if (parent) resize(qMin(480, int(parent->window()->width() * 0.9)), sizeHint().height());
}

// The text as typed; it is neither trimmed nor checked for being empty.
QString AvatarPromptDialog::prompt() const { return m_prompt->toPlainText(); }

// One button is enough to ask, because exactly one of the two is checked from the constructor on.
QString AvatarPromptDialog::size() const {
    return QString::fromLatin1(m_portrait->isChecked() ? AvatarGenerator::kPortrait : AvatarGenerator::kSquare);
}

}  // namespace vorel
