/*
 * Draws one card per entry of a JSON array and writes each edit back into that array, which is the
 * widget's only state. A card's signals reach the setters through lambdas that hold the card's
 * index. Adding, removing or choosing an operator changes which widgets are needed, so those paths
 * redraw every card, while typing changes only the array. An index stays right only until the
 * array changes length, so each such change must be followed by rebuild().
 */
#include "worldinfo/ui/status_conditions_editor.h"

#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "prompt/json_text.h"
#include "prompt/status_condition.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// What a condition's member shows: text as it is, any other stored value in its text form.
QString memberText(const Json& condition, const char* key) {
    // A missing member becomes an empty field, so an incomplete condition still gets a card.
    const Json* member = jsonMember(condition, key);
    return member ? jsonValueText(*member) : QString();
}

// The "eq" fallback is for display: {"key": "hp"} shows as "eq", but nothing is written to the
// condition until the user picks an operator.
QString opOf(const Json& condition) {
    return condition.is_object() && condition.contains("op") ? memberText(condition, "op") : QStringLiteral("eq");
}

// Decides in rebuild() whether a card gets a value field. It leaves the stored value alone.
bool usesNoValue(const QString& op) { return op == QLatin1String("empty") || op == QLatin1String("notempty"); }

}  // namespace

// Input that is not an array is replaced by an empty one, so the size checks and indexing below
// can rely on an array. The rebuild() at the end needs m_cards, so it has to stay after the layout
// is made.
StatusConditionsEditor::StatusConditionsEditor(const QString& heading, Json conditions, QWidget* parent)
    : QWidget(parent), m_conditions(conditions.is_array() ? std::move(conditions) : Json::array()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new QHBoxLayout();
    auto* title = plainLabel(heading, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    auto* add = new QPushButton(paintedIcon(PaintedIcon::plus, AppTheme::scheme().primary),
                                pickText("添加条件", "Add Condition"), this);
    add->setObjectName(QStringLiteral("statusConditionAdd"));
    add->setProperty("role", QStringLiteral("text"));
    header->addWidget(add);
    column->addLayout(header);
    m_cards = new QVBoxLayout();
    m_cards->setSpacing(8);
    column->addLayout(m_cards);
    connect(add, &QPushButton::clicked, this, [this] { addCondition(); });
    rebuild();
}

void StatusConditionsEditor::addCondition() {
    m_conditions.push_back(StatusCondition::newCondition());
    rebuild();
}

// Later entries move down by one: after removing index 1 of three, the former entry 2 answers to
// index 1. The redraw gives the remaining cards their new numbers and indexes.
void StatusConditionsEditor::removeCondition(int index) {
    if (index < 0 || index >= int(m_conditions.size())) return;
    m_conditions.erase(m_conditions.begin() + index);
    rebuild();
}

// Runs on each keystroke, so it must not redraw: that would replace the field being typed in. An
// index out of range is ignored.
void StatusConditionsEditor::setKey(int index, const QString& key) {
    if (index >= 0 && index < int(m_conditions.size())) m_conditions[size_t(index)]["key"] = toStd(key);
}

// Redraws because the value field comes and goes with the operator. Going from "eq" to "empty" and
// back shows the old value again, as "value" is not touched here.
void StatusConditionsEditor::setOperator(int index, const QString& op) {
    if (index < 0 || index >= int(m_conditions.size())) return;
    m_conditions[size_t(index)]["op"] = toStd(op);
    rebuild();
}

// The value is stored as text whatever it was before: editing a stored number 5 into 57 leaves the
// string "57".
void StatusConditionsEditor::setValue(int index, const QString& value) {
    if (index >= 0 && index < int(m_conditions.size())) m_conditions[size_t(index)]["value"] = toStd(value);
}

void StatusConditionsEditor::rebuild() {
    EventBookUi::clearLayout(m_cards);
    if (m_conditions.empty()) {
        auto* none = new QLabel(pickText("请添加状态条件", "Please add status condition"));
        none->setObjectName(QStringLiteral("statusConditionNone"));
        none->setAlignment(Qt::AlignCenter);
        none->setStyleSheet(QStringLiteral("color: grey;"));
        m_cards->addWidget(none);
        return;
    }
    const ColorScheme& colors = AppTheme::scheme();
    for (int i = 0; i < int(m_conditions.size()); ++i) {
        const Json& condition = m_conditions[size_t(i)];
        auto* card = new QFrame();
        card->setObjectName(QStringLiteral("statusConditionCard"));
        card->setAttribute(Qt::WA_StyledBackground, true);
        // The object name in the selector keeps this style on the card itself; without it the
        // labels and fields inside would take the background too.
        card->setStyleSheet(QStringLiteral("#statusConditionCard { background: %1; border-radius: 10px; }")
                                .arg(colors.surfaceContainerHigh.name()));
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(12, 6, 6, 10);
        auto* header = new QHBoxLayout();
        header->addWidget(plainLabel(pickText("条件 #", "Condition #") + QString::number(i + 1), card), 1);
        auto* remove = PageTitleBar::iconButton(card, "statusConditionRemove", PaintedIcon::trash,
                                                pickText("删除条件", "Delete condition"));
        header->addWidget(remove);
        column->addLayout(header);

        column->addWidget(new QLabel(pickText("键", "Key"), card));
        auto* key = new QLineEdit(memberText(condition, "key"), card);
        key->setObjectName(QStringLiteral("statusConditionKey"));
        column->addWidget(key);

        column->addWidget(new QLabel(pickText("操作符", "Operator"), card));
        auto* op = new QComboBox(card);
        op->setObjectName(QStringLiteral("statusConditionOp"));
        // The label is what the user reads, while the item data carries the operator as stored.
        // The handler below reads the data, so the display language never reaches the conditions.
        for (const QString& value : StatusCondition::opValues()) op->addItem(StatusCondition::opLabel(value), value);
        const QString current = opOf(condition);
        // An operator outside the list gives -1 and leaves the box without a selection. The stored
        // text stays until another operator is picked.
        op->setCurrentIndex(op->findData(current));
        column->addWidget(op);

        if (!usesNoValue(current)) {
            column->addWidget(new QLabel(pickText("值", "Value"), card));
            auto* value = new QLineEdit(memberText(condition, "value"), card);
            value->setObjectName(QStringLiteral("statusConditionValue"));
            column->addWidget(value);
            connect(value, &QLineEdit::textEdited, this, [this, i](const QString& text) { setValue(i, text); });
        }
        connect(remove, &QToolButton::clicked, this, [this, i] { removeCondition(i); });
        connect(key, &QLineEdit::textEdited, this, [this, i](const QString& text) { setKey(i, text); });
        // The activated signal comes from a user's choice and not from setCurrentIndex(), so
        // filling the box cannot trigger another redraw.
        connect(op, &QComboBox::activated, this,
                [this, i, op](int at) { setOperator(i, op->itemData(at).toString()); });
        m_cards->addWidget(card);
    }
}

}  // namespace vorel
