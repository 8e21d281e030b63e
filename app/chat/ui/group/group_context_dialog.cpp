/*
 * Shows an array of role and content entries as a column of cards, each with its token count,
 * under a title row with the total, and turns the same array into clipboard text. The constructor
 * stores the array and the total and builds the widgets once; nothing refreshes them afterwards.
 * Copying reads the stored array again rather than the labels, so its entries come in the order of
 * the cards.
 */
#include "chat/ui/group/group_context_dialog.h"

#include "ai/token_counter.h"
#include "chat/ui/context_debug_dialog.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace vorel {

// Anything but an array is replaced by an empty one, so the loops here and in copyText() can rely
// on having entries to iterate. The condition is evaluated before the chosen branch moves from
// `context`, so the type test still sees the value intact.
GroupContextDialog::GroupContextDialog(Json context, QWidget* parent)
    : QDialog(parent), m_context(context.is_array() ? std::move(context) : Json::array()) {
    setObjectName(QStringLiteral("groupContextDialog"));
    setWindowTitle(pickText("最后消息上下文", "Last context"));
    setMinimumWidth(520);
    // The total is one count over the whole array and is made apart from the counts on the cards,
    // so it need not equal their sum. When it throws, the dialog still opens and the total stays
    // 0.
    try {
        m_total = TokenCounter::instance().countContextTokens(m_context);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupContextDialog - counting the tokens failed: ") + errorText(e));
    }
    const QString secondary = QStringLiteral("color: palette(link);");

    auto* lay = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(pickText("最后消息上下文", "Last context"), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    titleRow->addWidget(title, 1);
    m_totalLabel = plainLabel(QStringLiteral("~ ") + QString::number(m_total) + QStringLiteral(" Tokens"), this);
    m_totalLabel->setObjectName(QStringLiteral("totalTokens"));
    m_totalLabel->setStyleSheet(QStringLiteral("font-size: 14px; ") + secondary);
    titleRow->addWidget(m_totalLabel);
    lay->addLayout(titleRow);

    auto* body = new QWidget(this);
    // A fixed height gives the dialog the same size for an empty context and for a long one, which
    // scrolls inside it.
    body->setFixedHeight(500);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    if (m_context.empty()) {
        auto* empty = new QLabel(pickText("没有可用的上下文记录，\n请发送消息后再查看", "No context yet: send a message first"), body);
        empty->setObjectName(QStringLiteral("emptyContext"));
        empty->setAlignment(Qt::AlignCenter);
        bodyLayout->addWidget(empty);
    } else {
        auto* scroll = new QScrollArea(body);
        // Lets the card column follow the viewport's width, which the word-wrapped contents need
        // to break their lines there.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* cards = new QWidget(scroll);
        auto* cardsLayout = new QVBoxLayout(cards);
        for (const Json& entry : m_context) {
            const QString role = jsonText(entry, "role");
            const QString content = jsonText(entry, "content");
            auto* card = new QFrame(cards);
            card->setObjectName(QStringLiteral("contextCard"));
            card->setFrameShape(QFrame::StyledPanel);
            auto* cardLayout = new QVBoxLayout(card);
            auto* header = new QHBoxLayout;
            auto* roleLabel = plainLabel(pickText("角色：", "Role:") + role, card);
            roleLabel->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
            header->addWidget(roleLabel, 1);
            auto* count = plainLabel(QStringLiteral("tokens: ") +
                                         QString::number(TokenCounter::instance().countMessageTokens(role, content)),
                                     card);
            count->setStyleSheet(QStringLiteral("font-size: 12px; ") + secondary);
            header->addWidget(count);
            cardLayout->addLayout(header);
            auto* text = plainLabel(pickText("内容：", "Content:") + content, card);
            // Content that looks like HTML is shown as written; a label left to detect the format
            // would render it.
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setStyleSheet(QStringLiteral("font-size: 14px;"));
            cardLayout->addWidget(text);
            cardsLayout->addWidget(card);
        }
        // Takes the spare height, so a few short cards stay together at the top.
        cardsLayout->addStretch(1);
        scroll->setWidget(cards);
        bodyLayout->addWidget(scroll);
    }
    lay->addWidget(body);

    auto* buttons = new QDialogButtonBox(this);
    // The action role makes the box emit neither accepted nor rejected, so copying leaves the
    // dialog open and needs its own connection. The reject role of the other button reaches
    // QDialog::reject through the box.
    QPushButton* copy = buttons->addButton(pickText("复制全部", "Copy all"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyAllButton"));
    QPushButton* close = buttons->addButton(pickText("关闭", "Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(copy, &QPushButton::clicked, this, &GroupContextDialog::copyAll);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

// One entry with role user, content Hi and a count of n gives, in English, the lines "Role: user",
// "Content: Hi" and "tokens: n", then a blank line and the total. The counts per entry are made
// again here, while the total is the one stored by the constructor.
QString GroupContextDialog::copyText() const {
    QStringList parts;
    for (const Json& entry : m_context) {
        const QString role = jsonText(entry, "role");
        const QString content = jsonText(entry, "content");
        const int count = TokenCounter::instance().countMessageTokens(role, content);
        parts << pickText("角色: ", "Role: ") + role + pickText("\n内容: ", "\nContent: ") + content +
                     QStringLiteral("\ntokens: ") + QString::number(count);
    }
    const QString text = parts.join(QStringLiteral("\n\n"));
    // Each entry adds at least its labels, so the text is empty only for an empty context, which
    // then gets no total line either.
    if (text.isEmpty()) return text;
    return text + QStringLiteral("\n\n") +
           pickText("总tokens约为: ", "Total tokens: ") + QString::number(m_total) +
           pickText(" (按cl100k_base计算)", " (cl100k_base)");
}

void GroupContextDialog::copyAll() { ContextDebugDialog::copyContextText(copyText()); }

}  // namespace vorel
