// The role editor's model assists: the more menu, translation, avatar generation, the card import
// dialog and the hand-off to the AI role update page. They change only the editor's fields.

#include "ai/ai_error.h"
#include "core/ui/busy_spinner.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/painted_icon.h"
#include "core/ui/textarea_with_full_screen.h"
#include "prompt/think_tag_filter.h"
#include "roles/avatar_generator.h"
#include "roles/role_assists.h"
#include "roles/ui/avatar_prompt_dialog.h"
#include "roles/ui/role_card_import_dialog.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/roles_routes.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/prompt_store.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>

namespace vorel {

namespace {

// The text of a failure as a toast shows it: a provider's failure as it reads, one the
// application raised itself after "Exception: ".
QString raisedText(const std::exception& e) {
    // The pointer form of dynamic_cast gives null for other exception types instead of throwing,
    // so the check can run inside a catch handler. It also matches classes derived from AIError.
    if (dynamic_cast<const AIError*>(&e)) return errorText(e);
    return QStringLiteral("Exception: ") + errorText(e);
}

// Asks for the language to translate into; nothing when cancelled.
QCoro::Task<std::optional<QString>> askTargetLanguage(QWidget* context) {
    auto dialog = std::make_unique<QDialog>(DialogRunner::host(context));
    dialog->setObjectName(QStringLiteral("translateLanguageDialog"));
    dialog->setWindowTitle(pickText("选择要翻译为的语言", "Select language to translate"));
    auto* column = new QVBoxLayout(dialog.get());
    auto* title = new QLabel(pickText("选择要翻译为的语言", "Select language to translate"), dialog.get());
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    column->addWidget(new QLabel(pickText("目标语言", "Target language"), dialog.get()));
    // The field starts with the language of the current locale, so Confirm can be pressed at once
    // without typing.
    auto* field = new QLineEdit(isChineseLocale() ? QStringLiteral("中文") : QStringLiteral("English"), dialog.get());
    field->setObjectName(QStringLiteral("translateLanguageField"));
    field->setPlaceholderText(pickText("请输入目标语言", "Please enter target language"));
    column->addWidget(field);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog.get());
    cancel->setObjectName(QStringLiteral("translateLanguageCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* confirm = new QPushButton(pickText("确定", "Confirm"), dialog.get());
    confirm->setObjectName(QStringLiteral("translateLanguageConfirm"));
    confirm->setProperty("role", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    dialog->setMinimumWidth(320);
    QPointer<QDialog> guard(dialog.get());
    auto shown = DialogRunner::run(dialog.get());
    const int result = co_await std::move(shown);
    if (!guard || result != QDialog::Accepted) co_return std::nullopt;
    // The text is returned as typed. An emptied field is still an answer: the optional then holds
    // an empty string, which handleTranslate does not treat as a cancel, since it tests only for
    // nullopt.
    co_return field->text();
}

}  // namespace

// ---- More menu ----

QStringList RoleConfigDialog::menuEntries() const {
    // The values serve twice: buildMoreMenu turns them into menu items and runMenuAction refuses
    // any value not among them. An m_isEdit role gets six entries, any other role three
    // (translate, import, ai_update).
    QStringList entries{QStringLiteral("translate"), QStringLiteral("import")};
    if (m_isEdit)
        entries << QStringLiteral("export_json") << QStringLiteral("export_png") << QStringLiteral("export_avatar_png");
    entries << QStringLiteral("ai_update");
    return entries;
}

QCoro::Task<void> RoleConfigDialog::showMoreMenu() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    // Both the editor and the menu can be destroyed during the wait below, the menu being a child
    // of m_more, so each is held in a QPointer and tested again afterwards.
    QPointer<RoleConfigDialog> self(this);
    QPointer<QMenu> menu(buildMoreMenu());
    // Under the button, its right edge on the button's: the menu opens into the editor.
    const QPoint at = m_more->mapToGlobal(QPoint(m_more->width() - menu->sizeHint().width(), m_more->height()));
    auto showing = nav->showMenu(menu, at);
    QAction* chosen = co_await std::move(showing);
    // The action belongs to the menu, so its value is copied out before the menu is released. A
    // menu dismissed without a choice gives a null action, hence an empty value, and nothing runs.
    const QString value = chosen ? chosen->data().toString() : QString();
    // The menu may still be finishing its own hiding: it goes once control is back in the loop.
    if (menu) menu->deleteLater();
    if (!self || value.isEmpty()) co_return;
    auto running = runMenuAction(value);
    co_await std::move(running);
}

QMenu* RoleConfigDialog::buildMoreMenu() {
    const QHash<QString, QString> labels{
        {QStringLiteral("translate"), pickText("翻译角色设置", "Translate role settings")},
        {QStringLiteral("import"), pickText("导入角色设置", "Import role settings")},
        {QStringLiteral("export_json"), pickText("导出角色为JSON", "Export Role as JSON")},
        {QStringLiteral("export_png"), pickText("导出角色为PNG", "Export Role as PNG")},
        {QStringLiteral("export_avatar_png"), pickText("导出头像", "Export Avatar")},
        {QStringLiteral("ai_update"), pickText("智能修改", "AI update")}};
    auto* menu = new QMenu(m_more);
    menu->setObjectName(QStringLiteral("roleMoreMenu"));
    // The value travels in the action's data and the label is only shown. A value added to
    // menuEntries without a label here would appear as a blank item, because QHash::value answers
    // an empty string for an unknown key.
    for (const QString& value : menuEntries()) menu->addAction(labels.value(value))->setData(value);
    return menu;
}

// There is no co_await here, so the reference to the value is read only before the function
// returns the chosen task. Any value not matched above the last line ends up at the AI update
// page, which is why runMenuAction checks the value against menuEntries first.
QCoro::Task<void> RoleConfigDialog::menuAction(const QString& value) {
    if (value == QLatin1String("translate")) return handleTranslate();
    if (value == QLatin1String("import")) return showImportDialog();
    if (value == QLatin1String("export_json")) return exportAsJson();
    if (value == QLatin1String("export_png")) return exportAsPng();
    if (value == QLatin1String("export_avatar_png")) return exportAvatarAsPng();
    return navigateToAIUpdate();
}

QCoro::Task<void> RoleConfigDialog::runMenuAction(QString value) {
    // Only what the menu offers this role runs (no export of a role that is not made yet).
    if (!menuEntries().contains(value)) co_return;
    auto running = menuAction(value);
    co_await std::move(running);
}

void RoleConfigDialog::done(int result) {
    // A translation still running ends with the editor, and so does its progress bar.
    if (m_translating) ToastUtils::hideCurrentSnackBar();
    // The flag is cleared before the request is cancelled, so handleTranslate finds the run ended
    // whenever its wait resumes, and drops the reply instead of writing it into a closing editor.
    m_translating = false;
    m_translator.cancel();
    QDialog::done(result);
}

// ---- Translation ----

QCoro::Task<void> RoleConfigDialog::handleTranslate() {
    // The run asks for the language, loads the active configuration, then walks a list of fields
    // and awaits one reply after another. m_translating is the shared stop signal: the toast's
    // action and done() clear it, and the loop looks at it around each request.
    QPointer<RoleConfigDialog> self(this);
    auto asking = askTargetLanguage(this);
    const std::optional<QString> language = co_await std::move(asking);
    // A closed editor may still exist as a hidden object, so a live pointer alone is not enough to
    // go on; isVisible covers that case.
    if (!language || !self || !isVisible()) co_return;
    // The flag is set only after the language was chosen, so another call may have started its run
    // while this one was asking. Nothing suspends between this test and the assignment below, so
    // two calls cannot both pass.
    if (m_translating) co_return;  // one run at a time
    m_translating = true;
    Json config;
    try {
        auto loading = RoleAssists::loadActiveConfig(m_apiConfigs);
        config = co_await std::move(loading);
    } catch (const std::exception& e) {
        m_translating = false;
        if (self) ToastUtils::showError(pickText("翻译失败: ", "Translation failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // The prompt is built once and reused for each request: the target language sits in the system
    // message, while the user message carries nothing but the text of one field.
    const QString systemPrompt = RoleAssists::translateSystemPrompt(RoleAssists::loadOverrides(m_prompts), *language);
    ToastUtils::showPersistent(pickText("正在翻译中，请耐心等待，请不要离开本页面...", "Translating please wait"),
                               pickText("取消翻译", "Cancel translation"), [self] {
                                   // The toast is not owned by the editor and its button may be
                                   // pressed after the editor is gone, so the action holds a
                                   // QPointer rather than a bare this.
                                   if (!self) return;
                                   self->m_translating = false;
                                   self->m_translator.cancel();
                               });

    // One request per field and per greeting, so a reply can never change how many greetings there
    // are or where one ends (a greeting may hold line breaks of its own).
    struct Entry {
        // The text is read through a function when the entry's turn comes, not when the list is
        // built, so edits made while earlier fields were being translated are included. The label
        // names the field in a failure toast.
        QString label;
        std::function<QString()> read;
        std::function<void(const QString&)> write;
    };
    // The inner functions copy the widget pointer. They run after this helper has returned, so a
    // reference to its parameter would dangle.
    const auto entry = [](const char* zh, const char* en, TextareaWithFullScreen* t) {
        return Entry{pickText(zh, en), [t] { return t->text(); }, [t](const QString& v) { t->setText(v); }};
    };
    // These functions hold the editor by raw pointer, so they may run only after the loop has
    // tested self. The creator notes are not in the list and keep their text.
    std::vector<Entry> entries{
        {pickText("角色名称", "Role name"), [this] { return m_name->text(); },
         [this](const QString& v) { m_name->setText(v); }},
        entry("角色设定", "Role settings", m_desp),
        entry("第一条消息", "First message", m_firstMessage),
        entry("性格特点", "Personality", m_personality),
        entry("场景设定", "Scenario", m_scenario),
        entry("对话示例", "Message examples", m_mesExample),
        entry("角色提示词", "System prompt", m_systemPrompt),
        entry("历史记录后处理指令", "Post-history instructions", m_postHistory),
    };
    // The number of greetings is fixed here, while the index counts from 0 and the label from 1: i
    // = 0 is shown as greeting 1.
    for (int i = 0; i < int(m_greetingFields.size()); ++i) {
        const QString number = QString::number(i + 1);
        // The list may shrink while requests are running, so both functions check the index again.
        // With three greetings at the start and one removed since, i = 2 is past the end, reads as
        // empty and is skipped. Trimming makes a greeting of blanks count as empty too.
        entries.push_back(
            {pickText("备选问候语 ", "Alternate greeting ") + number,
             [this, i] { return i < m_greetingFields.size() ? m_greetingFields[i]->text().trimmed() : QString(); },
             [this, i](const QString& v) {
                 if (i < m_greetingFields.size()) m_greetingFields[i]->setText(v);
             }});
    }
    for (const Entry& e : entries) {
        // This matters before the first request: an editor closed while the configuration was
        // loading has already had m_translating cleared by done().
        if (!self || !m_translating || !isVisible()) break;
        const QString text = e.read();
        if (text.isEmpty()) continue;
        const Json messages = Json::array({Json{{"role", "system"}, {"content", toStd(systemPrompt)}},
                                           Json{{"role", "user"}, {"content", toStd(text)}}});
        std::optional<QString> reply;
        QString failure;
        try {
            auto sending = m_translator.sendMessage(config, messages);
            reply = co_await std::move(sending);
        } catch (const std::exception& ex) {
            // The failure is only noted here and reported after the check below, because
            // cancelling may itself end the request with an exception, and that must not be shown
            // as a failed translation.
            failure = errorText(ex);
        }
        // Cancelled or closed meanwhile: whatever came back is not written.
        if (!self || !m_translating || !isVisible()) break;
        if (!reply) {
            ToastUtils::showError(pickText("翻译失败: ", "Translation failed: ") + e.label + QStringLiteral(" - ") +
                                  failure);
            // One failed field does not end the run: it keeps its old text and the next entry is
            // tried.
            continue;
        }
        e.write(ThinkTagFilter::filter(*reply));
    }
    if (!self || !isVisible()) co_return;
    ToastUtils::hideCurrentSnackBar();
    // m_translating is still true here unless the run was cancelled, and that picks the message.
    // It must therefore be read before it is reset below.
    ToastUtils::showInfo(m_translating ? pickText("翻译成功", "Translated")
                                       : pickText("翻译已取消", "Translation cancelled"));
    m_translating = false;
}

// ---- Avatar generation ----

QCoro::Task<void> RoleConfigDialog::checkImageModelConfig() {
    QPointer<RoleConfigDialog> self(this);
    // The answer is collected in a local because the editor may be gone after the wait; the member
    // is touched only once self has been tested.
    bool available = false;
    try {
        auto loading = RoleAssists::loadActiveConfig(m_apiConfigs);
        available = AvatarGenerator::hasImageModel(co_await std::move(loading));
    } catch (const std::exception&) {
        // Without a readable configuration there is no image model to offer.
    }
    if (!self || !available) co_return;
    m_imageModelAvailable = true;
    updateGenerateButton();
}

// The button and spinner follow entirely from two flags, so this has to be called after either
// changes. While generating with an image model available, the button stays visible but disabled
// and without its icon, next to the spinner; without a model both are hidden.
void RoleConfigDialog::updateGenerateButton() {
    m_generate->setVisible(m_imageModelAvailable);
    m_generate->setEnabled(!m_generating);
    m_generate->setIcon(m_generating ? QIcon() : paintedIcon(PaintedIcon::sparkle, AppTheme::scheme().primary));
    m_generateSpinner->setVisible(m_imageModelAvailable && m_generating);
}

QCoro::Task<void> RoleConfigDialog::generateAIAvatar() {
    if (m_generating) co_return;
    QPointer<RoleConfigDialog> self(this);
    // The prompt dialog starts from the role's current description and the image size chosen last
    // time in this editor.
    auto dialog = std::make_unique<AvatarPromptDialog>(m_desp->text(), m_imageSize, DialogRunner::host(this));
    QPointer<AvatarPromptDialog> guard(dialog.get());
    auto shown = DialogRunner::run(dialog.get());
    const int answer = co_await std::move(shown);
    if (!self || !guard || answer != QDialog::Accepted) co_return;
    // This size is the dialog's own text value for the picture, not the widget's QSize. It is kept
    // in the member so the next prompt dialog starts with it.
    m_imageSize = dialog->size();
    const QString prompt = dialog->prompt();
    dialog.reset();
    // m_generating is tested again because it was still unset while the dialog was open, so
    // another generation could have begun in the meantime.
    if (prompt.isEmpty() || m_generating) co_return;
    m_generating = true;
    updateGenerateButton();
    // This stays empty when loading or generating throws. The handler then falls through rather
    // than returning, so that the end of the method can release the busy state.
    QString picture;
    try {
        auto loading = RoleAssists::loadActiveConfig(m_apiConfigs);
        const Json config = co_await std::move(loading);
        auto generating = AvatarGenerator::generate(config, prompt, m_imageSize);
        picture = co_await std::move(generating);
    } catch (const std::exception& e) {
        if (self) {
            const QString text = errorText(e);
            // The key check looks at the plain error text; the prefix that raisedText may add is
            // only for the general message.
            ToastUtils::showError(AvatarGenerator::isInvalidToken(text)
                                      ? pickText("API密钥无效，请核查API密钥是否正确、是否和供应商匹配",
                                                 "API key invalid, please check if the API key is correct and matches "
                                                 "the supplier")
                                      : pickText("生成头像失败: ", "Generating the picture failed: ") + raisedText(e));
        }
    }
    if (!self) co_return;
    if (!picture.isEmpty()) {
        auto cropping = processImportedImage(picture);
        co_await std::move(cropping);
        // The crop and the background are copies in the documents folder by now.
        QFile::remove(picture);
        // This test comes after the file is removed, so the generated picture is cleaned up even
        // when the editor was closed during cropping.
        if (!self) co_return;
    }
    m_generating = false;
    updateGenerateButton();
}

// ---- Card import ----

QCoro::Task<void> RoleConfigDialog::showImportDialog() {
    QPointer<RoleConfigDialog> self(this);
    // The card arrives through the callback, so the dialog's result code is not looked at. The
    // dialog is owned by this coroutine and stays alive until the wait below ends.
    auto dialog = std::make_unique<RoleCardImportDialog>(
        [self](const RoleAssists::CardImport& card) {
            if (self) self->applyCardImport(card);
        },
        DialogRunner::host(this));
    auto shown = DialogRunner::run(dialog.get());
    co_await std::move(shown);
}

void RoleConfigDialog::applyCardImport(const RoleAssists::CardImport& card) {
    // All eight texts are overwritten without testing whether the card has them. The creator notes
    // are left alone.
    m_name->setText(card.fields.value(QStringLiteral("name")));
    m_desp->setText(card.fields.value(QStringLiteral("description")));
    m_personality->setText(card.fields.value(QStringLiteral("personality")));
    m_scenario->setText(card.fields.value(QStringLiteral("scenario")));
    m_firstMessage->setText(card.fields.value(QStringLiteral("first_mes")));
    m_mesExample->setText(card.fields.value(QStringLiteral("mes_example")));
    m_systemPrompt->setText(card.fields.value(QStringLiteral("system_prompt")));
    m_postHistory->setText(card.fields.value(QStringLiteral("post_history_instructions")));
    // A card that brings no greetings keeps those already in the editor.
    if (card.greetings) setAlternateGreetingsFromList(*card.greetings);
    // The advanced section is opened by checking its header button. The lookup relies on
    // m_personality sitting two widget levels below the section, and takes direct children only,
    // so a header nested deeper is not picked. If the header is not found there, the section stays
    // closed.
    if (!m_advancedOpen)
        if (auto* header = m_personality->parentWidget()->parentWidget()->findChild<QToolButton*>(
                QStringLiteral("roleSection"), Qt::FindDirectChildrenOnly))
            header->setChecked(true);
}

// ---- AI role update ----

Json RoleConfigDialog::aiUpdateArguments() {
    // Greetings are sent trimmed and blank ones are dropped: "Hi " and "  " become a list holding
    // just "Hi".
    QStringList greetings;
    for (const QString& g : alternateGreetings())
        if (!g.trimmed().isEmpty()) greetings << g.trimmed();
    // applyAIUpdateResult reads these same ten keys back, so a key renamed here must be renamed
    // there as well.
    Json args = Json::object();
    args["name"] = toStd(m_name->text());
    args["description"] = toStd(m_desp->text());
    args["personality"] = toStd(m_personality->text());
    args["scenario"] = toStd(m_scenario->text());
    args["first_mes"] = toStd(m_firstMessage->text());
    args["mes_example"] = toStd(m_mesExample->text());
    args["creator_notes"] = toStd(m_creatorNotes->text());
    args["system_prompt"] = toStd(m_systemPrompt->text());
    args["post_history_instructions"] = toStd(m_postHistory->text());
    args["alternate_greetings"] = toJsonArray(greetings);
    return args;
}

void RoleConfigDialog::applyAIUpdateResult(const Json& result) {
    // An answer that is not an object leaves the form untouched.
    if (!result.is_object()) return;
    // The nine texts are written without asking whether their keys are present, so the answer is
    // taken as a whole role and not as a list of changes.
    const auto text = [&result](const char* key) { return jsonText(result, key); };
    m_name->setText(text("name"));
    m_desp->setText(text("description"));
    m_personality->setText(text("personality"));
    m_scenario->setText(text("scenario"));
    m_firstMessage->setText(text("first_mes"));
    m_mesExample->setText(text("mes_example"));
    m_creatorNotes->setText(text("creator_notes"));
    m_systemPrompt->setText(text("system_prompt"));
    m_postHistory->setText(text("post_history_instructions"));
    // Greetings are accepted as a list or as a single text. When the key is absent or holds
    // another type, the current greetings stay.
    if (const Json* greetings = jsonMember(result, "alternate_greetings")) {
        if (greetings->is_array())
            setAlternateGreetingsFromList(jsonStringList(*greetings));
        else if (greetings->is_string())
            setAlternateGreetingsFromString(toQ(greetings->get<std::string>()));
    }
}

QCoro::Task<void> RoleConfigDialog::navigateToAIUpdate() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QPointer<RoleConfigDialog> self(this);
    auto pushing =
        nav->pushNamedForResult(QString::fromLatin1(routes::kRoleUpdateAI), QVariant::fromValue(aiUpdateArguments()));
    const QVariant result = co_await std::move(pushing);
    // Leaving the page without an answer gives a variant of another type, or an invalid one. The
    // exact type test stops there, where value<Json>() would quietly produce a default Json.
    if (!self || result.metaType() != QMetaType::fromType<Json>()) co_return;
    applyAIUpdateResult(result.value<Json>());
}

}  // namespace vorel
