/*
 * Edits one notebook entry, or collects a new one, as key, category and value. The constructor
 * fills the form and starts reading the chat's stored categories, which pickCategory() later
 * offers in a menu beside the free text field. The page writes nothing to the store itself: save()
 * checks the fields and pops the page with the result, leaving the storing to whoever opened it.
 */
#include "worldinfo/ui/notebook_data_edit_screen.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/log.h"
#include "storage/stores/notebook_store.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vorel {

namespace {

// The categories that are offered even when the chat has none stored. The static list is built on
// the first call and shared afterwards.
const QStringList& editorSuggestions() {
    static const QStringList names{QStringLiteral("character"), QStringLiteral("scene"), QStringLiteral("item")};
    return names;
}

}  // namespace

NotebookDataEditScreen::NotebookDataEditScreen(QString title, std::optional<Json> entry, QString chatId,
                                               NotebookStore& notebook, QWidget* parent)
    : QWidget(parent), m_chatId(std::move(chatId)), m_notebook(notebook) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(title, "notebookEditBack", PaintedIcon::back, pickText("返回", "Back"), this);
    QPushButton* saveButton = bar->addTextButton("notebookEditSave", pickText("保存", "Save"));
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    form->setSpacing(6);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // Without an entry this is an empty object and the form starts blank, apart from the category,
    // which starts as "character". With an entry its own category is shown.
    const Json shown = entry.value_or(Json::object());
    m_keyField = EventBookUi::labelledField(
        form, pickText("数据键", "Data Key"),
        pickText("例如: player_name, current_location", "For example: player_name, current_location"),
        entry ? jsonText(shown, "key") : QString(), "notebookEditKey", body);

    auto* categoryLabel = new QLabel(pickText("记事本分类", "Data Category"), body);
    form->addWidget(categoryLabel);
    auto* categoryRow = new QHBoxLayout();
    m_categoryField = new QLineEdit(entry ? jsonText(shown, "category") : QStringLiteral("character"), body);
    m_categoryField->setObjectName(QStringLiteral("notebookEditCategory"));
    m_categoryField->setPlaceholderText(pickText("例如: character, scene, item", "For example: character, scene, item"));
    categoryRow->addWidget(m_categoryField, 1);
    m_categoryButton = PageTitleBar::iconButton(body, "notebookEditCategoryPick", PaintedIcon::expandMore,
                                                pickText("选择分类", "Choose category"));
    categoryRow->addWidget(m_categoryButton);
    form->addLayout(categoryRow);

    auto* valueHeading = new QLabel(pickText("数据值", "Data Value"), body);
    form->addWidget(valueHeading);
    TextareaWithFullScreen::Options options;
    options.hintText = pickText("输入数据值", "Enter the value");
    options.labelText = pickText("数据值", "Data Value");
    options.inlineDecoration = false;
    options.maxLines = 8;
    m_valueField = new TextareaWithFullScreen(options, body);
    m_valueField->setObjectName(QStringLiteral("notebookEditValue"));
    m_valueField->setText(entry ? jsonText(shown, "value") : QString());
    form->addWidget(m_valueField);
    form->addStretch();

    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(m_categoryButton, &QToolButton::clicked, this, [this] { fireAndForget(pickCategory()); });
    // Started last and not waited for, so the form can be used while the categories are still
    // being read.
    fireAndForget(loadAvailableCategories());
}

// Merges the built-in names with the stored ones, without duplicates and sorted: stored "weapon"
// and "item" give character, item, scene, weapon. nullopt means the read failed, and then the
// built-in names come back in their own order. An empty stored list is not a failure and is sorted
// like any other.
QStringList NotebookDataEditScreen::categoryChoices(const std::optional<QStringList>& stored) {
    if (!stored) return editorSuggestions();
    QStringList all = editorSuggestions() + *stored;
    all.removeDuplicates();
    std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) { return a < b; });
    return all;
}

QCoro::Task<void> NotebookDataEditScreen::loadAvailableCategories() {
    QPointer<NotebookDataEditScreen> self(this);
    std::optional<QStringList> stored;
    try {
        auto reading = m_notebook.getKvDataCategories(m_chatId);
        stored = co_await std::move(reading);
    } catch (const std::exception&) {
        // The editorSuggestions alone serve; the store logged the failure.
    }
    // The screen may have been closed during the read, so the member is set only if it still
    // exists.
    if (self) m_availableCategories = categoryChoices(stored);
}

QCoro::Task<void> NotebookDataEditScreen::pickCategory() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QPointer<NotebookDataEditScreen> self(this);
    auto menu = std::make_unique<QMenu>();  // owned here alone: the page may go first
    menu->setObjectName(QStringLiteral("notebookEditCategoryMenu"));
    // The name is stored as data too and read back from there, because a menu treats "&" in an
    // action's text as a shortcut mark.
    for (const QString& name : m_availableCategories) menu->addAction(name)->setData(name);
    auto showing = nav->showMenu(menu.get(), m_categoryButton->mapToGlobal(QPoint(0, m_categoryButton->height())));
    QAction* chosen = co_await std::move(showing);
    if (!self || !chosen) co_return;
    // Replaces whatever was typed; the field can still be edited by hand afterwards.
    m_categoryField->setText(chosen->data().toString());
}

// Returns false after showing an error when the key or the value is blank, with the key checked
// first, and leaves the page open. Blanks around all three fields are cut off, so a key typed as "
// hp " is returned as "hp". An empty category is accepted as it is.
bool NotebookDataEditScreen::save() {
    const QString key = m_keyField->text().trimmed();
    const QString value = m_valueField->text().trimmed();
    if (key.isEmpty()) {
        ToastUtils::showError(pickText("数据键不能为空", "Key cannot be empty"));
        return false;
    }
    if (value.isEmpty()) {
        ToastUtils::showError(pickText("数据值不能为空", "Value cannot be empty"));
        return false;
    }
    QVariantMap result;
    result.insert(QStringLiteral("key"), key);
    result.insert(QStringLiteral("category"), m_categoryField->text().trimmed());
    result.insert(QStringLiteral("value"), value);
    // The map becomes the result of the page for its opener. Without a navigator nothing is
    // popped, yet the answer is still true, as it stands for the fields having passed the checks.
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(result);
    return true;
}

}  // namespace vorel
