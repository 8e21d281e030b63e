// The Basic settings tab: role, mask and API pickers with their editors, the title, the role-play,
// streaming and auto-speech switches, the knowledge-book reference count, the chat's own request
// limits and reinitialising the chat.
#include "ai/ui/api_config_dialog.h"
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_management_tabs.h"
#include "chat/ui/chat_management_widgets.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/flow_layout.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/toggle_switch.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "worldinfo/ui/mask_config_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel::chat_management {

namespace {

// Chooses which of the model's lists, selections and tap methods a picker section works with;
// addPicker and openEditor branch on it.
enum class Picker : quint8 { Role, Mask, Api };

// A view over the page's model. User edits go straight to the model, whose changed signal brings
// sync() to copy the state back into the widgets. Editors and dialogs run as coroutines started
// with fireAndForget, so the tab may be destroyed while one waits; they hold a guarded self or a
// shared model handle for what follows the wait.
class BasicTab final : public QWidget {
public:
    // Builds the widgets in display order and connects them to the model. The picker sections are
    // not built here but by the first sync(), because their content depends on the model's lists
    // and choices.
    explicit BasicTab(ChatManagementPage& page) : QWidget(&page), m_page(page), m_model(page.model()) {
        setObjectName(QStringLiteral("chatBasicTab"));
        const TabColumn tab = makeTabColumn(this, "chatBasicScroll");
        QVBoxLayout* column = tab.column;
        QWidget* body = column->parentWidget();

        auto* idRow = plainLabel({}, body);
        idRow->setObjectName(QStringLiteral("chatConversationId"));
        idRow->setTextInteractionFlags(Qt::TextSelectableByMouse);
        idRow->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().outline.name()));
        idRow->setText(pickText("当前对话ID：", "Conversation ID: ") + m_model.chatId());
        column->addWidget(idRow);

        // An inner layout of its own lets sync() empty and refill the pickers without disturbing
        // the rest of the column. It must be added to the column before addPicker runs, since that
        // takes the parent widget from it.
        m_pickers = new QVBoxLayout();
        m_pickers->setSpacing(8);
        column->addLayout(m_pickers);

        column->addWidget(heading(pickText("对话标题", "Chat title"), body, false));
        m_title = new QLineEdit(body);
        m_title->setObjectName(QStringLiteral("chatTitleField"));
        m_title->setPlaceholderText(pickText("请输入对话标题", "Please enter chat title"));
        column->addWidget(m_title);
        // textEdited fires for typing only, not for setText, so the text that sync() writes into
        // the field does not come back as an edit.
        connect(m_title, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.title = text; });

        m_rolePlay = addSwitchRow(column, pickText("角色扮演模式", "Role play mode"),
                                  pickText("开启后AI将扮演所选角色进行对话",
                                           "After enabling, AI will play the selected role in the conversation"),
                                  "chatRolePlaySwitch");
        connect(m_rolePlay.toggle, &ToggleSwitch::clicked, this, [this](bool on) { m_model.setRolePlay(on); });
        m_stream = addSwitchRow(column, pickText("启用流式输出", "Stream the reply"),
                                pickText("开启后AI将逐字输出对话内容",
                                         "The reply appears word by word as it is written"),
                                "chatStreamSwitch");
        connect(m_stream.toggle, &ToggleSwitch::clicked, this,
                [this](bool on) { m_model.setValue("stream_enabled", on); });
        m_speech = addSwitchRow(column, pickText("自动语音播放", "Auto speech"), QString(), "chatAutoSpeechSwitch");
        connect(m_speech.toggle, &ToggleSwitch::clicked, this,
                [this](bool on) { m_model.setValue("auto_speech_enabled", on); });

        // The label stands above its slider: in English it is longer than a narrow window leaves beside it.
        auto* refLabel = new QLabel(pickText("知识库引用对话条数：", "Earlier messages in the knowledge book search:"), body);
        refLabel->setWordWrap(true);
        column->addWidget(refLabel);
        auto* refRow = new QHBoxLayout();
        // The slider runs from 0 to 20 in 20 divisions, one message per step. Its value is a
        // double and is stored as a whole number, since the setting is a count.
        m_reference = new EnhancedSlider(
            0, 0, 20, 20, QStringLiteral("0"),
            [this](double v) { m_model.setValue("recent_history_count", qint64(v)); }, 1, 0, body);
        m_reference->setObjectName(QStringLiteral("chatReferenceSlider"));
        refRow->addWidget(m_reference, 1);
        m_referenceValue = new QLabel(body);
        m_reference->bindValueLabel(m_referenceValue);
        refRow->addWidget(m_referenceValue);
        column->addLayout(refRow);
        m_referenceNote = note(QString(), body, "chatReferenceNote");
        column->addWidget(m_referenceNote);

        column->addWidget(divider(body));
        m_override = addSwitchRow(column, pickText("独立聊天设置", "Independent Chat Settings"),
                                  pickText("启用后将使用下方设置，否则使用全局设置",
                                           "When enabled, use settings below; otherwise use global settings"),
                                  "chatOverrideSwitch");
        connect(m_override.toggle, &ToggleSwitch::clicked, this,
                [this](bool on) { m_model.setValue("override_global_settings", on); });
        // Both limit fields live in this box, so sync() shows or hides them together, with their
        // headings and error lines, according to the override switch.
        m_overrideBox = new QWidget(body);
        auto* overrideColumn = new QVBoxLayout(m_overrideBox);
        overrideColumn->setContentsMargins(0, 0, 0, 0);
        m_budget = overrideField(overrideColumn, pickText("对话最大上行字数", "Conversation Max Tokens"),
                                 pickText("设置此对话的最大上行字数（默认使用全局设置）",
                                          "Set max tokens for this conversation (default uses global settings)"),
                                 QStringLiteral("tokens"), "chatBudgetField", &m_budgetError);
        m_history = overrideField(overrideColumn, pickText("对话历史消息条数", "Conversation History Count"),
                                  pickText("设置此对话的历史消息条数（默认使用全局设置）",
                                           "Set history count for this conversation (default uses global settings)"),
                                  pickText("条", ""), "chatHistoryField", &m_historyError);
        // The model receives the raw text, not a number, so an empty or half-typed limit can be
        // held as it is until validation.
        connect(m_budget, &QLineEdit::textEdited, this, [this](const QString& t) { m_model.setBudgetText(t); });
        connect(m_history, &QLineEdit::textEdited, this, [this](const QString& t) { m_model.setHistoryText(t); });
        column->addWidget(m_overrideBox);

        auto* reset = new QPushButton(pickText("重新初始化聊天", "Reinitialize chat"), body);
        reset->setObjectName(QStringLiteral("chatReinitialize"));
        column->addWidget(reset);
        column->addStretch();
        connect(reset, &QPushButton::clicked, this, [this] { fireAndForget(askReset()); });

        // From here on, any announced model change refreshes the whole tab, while validated
        // touches only the two error lines.
        connect(&m_model, &ChatManagementModel::changed, this, [this] { sync(); });
        connect(&m_page, &ChatManagementPage::validated, this, [this] { showMessages(); });
        // This runs last because sync() writes to nearly every widget created above. The picker
        // key is still empty at this point, so the call also builds the picker sections for the
        // first time.
        sync();
    }

private:
    // Adds one heading, digit field and error line to the column and returns the field. The error
    // label goes out through the last parameter, named after the field: chatBudgetField gets
    // chatBudgetFieldError. The column must already belong to a widget, which becomes the parent
    // of all of them.
    QLineEdit* overrideField(QVBoxLayout* column, const QString& label, const QString& hint, const QString& suffix,
                             const char* name, QLabel** error) {
        QWidget* parent = column->parentWidget();
        column->addWidget(heading(label, parent, false));
        auto* row = new QHBoxLayout();
        auto* field = new QLineEdit(parent);
        field->setObjectName(QLatin1String(name));
        field->setPlaceholderText(hint);
        // Digits only; the value is read as a 64-bit number, as the limits go far past 2^31.
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
        row->addWidget(field, 1);
        // The history field has no unit in English, where its suffix is an empty string, so no
        // empty label is added to the row.
        if (!suffix.isEmpty()) row->addWidget(plainLabel(suffix, parent));
        column->addLayout(row);
        *error = new QLabel(parent);
        (*error)->setObjectName(QLatin1String(name) + QStringLiteral("Error"));
        (*error)->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().error.name()));
        (*error)->hide();
        // The label starts hidden and takes no room until showMessages() has a text for it.
        column->addWidget(*error);
        return field;
    }

    // Copies the page's validation texts into the two error lines. An empty text hides its line,
    // so a corrected field loses its message at the next validation.
    void showMessages() {
        m_budgetError->setText(m_page.budgetMessage());
        m_budgetError->setVisible(!m_page.budgetMessage().isEmpty());
        m_historyError->setText(m_page.historyMessage());
        m_historyError->setVisible(!m_page.historyMessage().isEmpty());
    }

    // A picker may take at most a fifth of the window: a 900 pixel window allows 180. Without a
    // window height the limit is 500.
    [[nodiscard]] int pickerMaxHeight() const {
        const QWidget* w = window();
        return w && w->height() > 0 ? w->height() / 5 : 500;
    }

    // Adds one section to m_pickers: a heading row with its add and edit buttons, then a scrolling
    // area of chips, one for each record. Nothing is updated in place; sync() clears the layout
    // and calls this again for each kind.
    void addPicker(Picker kind) {
        const Json& list = kind == Picker::Role ? m_model.roles : kind == Picker::Mask ? m_model.masks : m_model.apis;
        const std::optional<QString>& selected = kind == Picker::Role   ? m_model.selectedRoleId
                                                 : kind == Picker::Mask ? m_model.selectedMaskId
                                                                        : m_model.selectedApiId;
        // An empty role or mask list leaves out its entire section, including the add button. The
        // API section stays even when empty, because a configuration is required and the first one
        // has to be added from here.
        if (kind != Picker::Api && list.empty()) return;
        QWidget* parent = m_pickers->parentWidget();
        auto* head = new QWidget(parent);
        auto* headRow = new QHBoxLayout(head);
        headRow->setContentsMargins(0, 4, 0, 0);
        const QString title = kind == Picker::Role ? pickText("选择角色（可选）", "Select role (optional)")
                              : kind == Picker::Mask
                                  ? pickText("选择面具（可选）", "Select mask (optional)")
                                  : pickText("选择API配置（必选）", "Select API configuration (required)");
        headRow->addWidget(heading(title, head), 1);
        const char* prefix = kind == Picker::Role ? "Role" : kind == Picker::Mask ? "Mask" : "Api";
        QToolButton* add =
            PageTitleBar::iconButton(head, QByteArray("chatAdd").append(prefix).constData(), PaintedIcon::plus,
                                     kind == Picker::Role   ? pickText("添加角色", "Add role")
                                     : kind == Picker::Mask ? pickText("添加面具", "Add Mask")
                                                            : pickText("添加API", "Add API"));
        headRow->addWidget(add);
        connect(add, &QToolButton::clicked, this, [this, kind] { fireAndForget(openEditor(kind, false)); });
        // Editing needs a choice, so the button exists only with one. The chosen id may still
        // point to a record that is no longer in the list, which openEditor() checks.
        if (selected) {
            QToolButton* edit =
                PageTitleBar::iconButton(head, QByteArray("chatEdit").append(prefix).constData(), PaintedIcon::edit,
                                         kind == Picker::Role   ? pickText("编辑角色", "Edit role")
                                         : kind == Picker::Mask ? pickText("编辑面具", "Edit Mask")
                                                                : pickText("编辑API", "Edit API"));
            headRow->addWidget(edit);
            connect(edit, &QToolButton::clicked, this, [this, kind] { fireAndForget(openEditor(kind, true)); });
        }
        m_pickers->addWidget(head);

        auto* area = new QScrollArea(parent);
        area->setObjectName(QByteArray("chatPicker").append(prefix));
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->verticalScrollBar()->setFixedWidth(2);
        auto* chips = new QWidget(area);
        auto* flow = new FlowLayout(chips, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        QPushButton* picked = nullptr;
        for (const Json& record : list) {
            const QString id = jsonText(record, "id");
            auto* chip = new QPushButton(chips);
            chip->setObjectName(QByteArray("chatChip").append(prefix));
            chip->setProperty("role", QStringLiteral("chip"));
            setElidedButtonText(chip, jsonText(record, "name"), kChipTextWidth);
            chip->setProperty("recordId", id);
            chip->setCheckable(true);
            // A record without an id is never shown as picked, even if the stored choice is an
            // empty string.
            chip->setChecked(!id.isEmpty() && selected == id);
            if (chip->isChecked()) picked = chip;
            if (kind != Picker::Api) {
                const QIcon icon = chipAvatar(record);
                if (!icon.isNull()) {
                    chip->setIcon(icon);
                    chip->setIconSize(QSize(30, 30));
                }
            }
            // The handler keeps the id by value, so it does not depend on the list's record after
            // this loop. The chip is checkable and flips itself on a click, before the model has
            // decided what the tap means.
            connect(chip, &QPushButton::clicked, this, [this, kind, id] {
                if (kind == Picker::Role) m_model.tapRole(id);
                if (kind == Picker::Mask) m_model.tapMask(id);
                if (kind == Picker::Api) {
                    m_model.tapApi(id);
                    // Tapping the picked chip unchecks it on screen although the model's choice is
                    // the same, so the key would match and nothing would be redrawn. Emptying the
                    // key makes the next sync() rebuild the chips with the right one checked.
                    m_shownPickers.clear();  // tapping the picked configuration keeps it picked
                    sync();
                }
            });
            flow->addWidget(chip);
        }
        area->setWidget(chips);
        // The chips are wrapped for the column's width less 32 pixels, but for at least 200, as
        // the width can be small before the tab is first laid out.
        const int needed = flow->heightForWidth(std::max(200, m_pickers->parentWidget()->width() - 32));
        // The height follows the chips between a floor of 36 and the window's limit. With a limit
        // of 180, a need of 70 gives 74, a need of 20 gives 36, and a need of 300 gives 180 with
        // scrolling.
        area->setFixedHeight(std::min(pickerMaxHeight(), std::max(36, needed + 4)));
        m_pickers->addWidget(area);
        if (picked) {
            QPointer<QScrollArea> guard(area);
            QPointer<QPushButton> chip(picked);
            // Scrolling to the picked chip waits for the event loop, since the chips have no final
            // positions yet. Half the area's height as margin brings the chip towards the middle.
            // With the area as the timer's context, the call is dropped if a rebuild deletes the
            // area first.
            QTimer::singleShot(0, area, [guard, chip] {
                if (guard && chip) guard->ensureWidgetVisible(chip, 0, guard->height() / 2);
            });
        }
    }

    // Brings every widget in line with the model. It runs on each change, including those caused
    // by this tab's own fields, so it must leave a widget that is already right undisturbed.
    void sync() {
        // The chips (with their pictures) are rebuilt only when a list or a choice changed, not on
        // every change of another value.
        const QString shown = dumpCompact(m_model.roles) + dumpCompact(m_model.masks) + dumpCompact(m_model.apis) +
                              m_model.selectedRoleId.value_or(QStringLiteral("-")) + u'\n' +
                              m_model.selectedMaskId.value_or(QStringLiteral("-")) + u'\n' +
                              m_model.selectedApiId.value_or(QStringLiteral("-"));
        if (shown != m_shownPickers) {
            m_shownPickers = shown;
            clearLayout(m_pickers);
            addPicker(Picker::Role);
            addPicker(Picker::Mask);
            addPicker(Picker::Api);
        }
        // Setting the text moves the cursor to the end, so an equal text is left alone. Without
        // this test, typing in the middle of the title could throw the cursor to the end. The two
        // limit fields below follow the same rule.
        if (m_title->text() != m_model.title) m_title->setText(m_model.title);
        m_rolePlay.toggle->setChecked(m_model.flag("role_play_enabled"));
        m_stream.toggle->setChecked(m_model.flag("stream_enabled"));
        const bool speech = m_model.autoSpeechAvailable();
        m_speech.toggle->setEnabled(speech);
        // When speech is unavailable the switch shows off, but the stored flag is not changed, so
        // an earlier "on" shows again once the role and API support it.
        m_speech.toggle->setChecked(speech && m_model.flag("auto_speech_enabled"));
        m_speech.subtitle->setText(
            speech ? pickText("开启后AI回复将自动播放语音", "After enabling, AI will automatically play the voice")
                   : pickText("需要选择有语音配置的角色和支持语音的API",
                              "You need to select a role with voice configuration and an API "
                              "that supports voice"));
        m_speech.subtitle->show();
        const qint64 refs = m_model.integer("recent_history_count");
        m_reference->setValue(double(refs), QString::number(refs));
        m_referenceValue->setText(QString::number(refs));
        m_referenceNote->setText(refs > 0
                                     ? pickText(QStringLiteral("引用最近 %1 条历史对话消息"),
                                                QStringLiteral("The knowledge book search also reads the last %1 messages"))
                                           .arg(refs)
                                     : pickText("不引用历史对话消息", "The knowledge book search reads only the new message"));
        const bool override = m_model.flag("override_global_settings");
        m_override.toggle->setChecked(override);
        m_overrideBox->setVisible(override);
        if (m_budget->text() != m_model.budgetText) m_budget->setText(m_model.budgetText);
        if (m_history->text() != m_model.historyText) m_history->setText(m_model.historyText);
    }

    // Opens the editor for one kind, filled with the current choice when edit is true and empty
    // otherwise. The delivery callbacks go through self, because an editor may deliver after the
    // tab has gone. Edited and new records take different model methods.
    QCoro::Task<void> openEditor(Picker kind, bool edit) {
        QPointer<BasicTab> self(this);
        if (kind == Picker::Role) {
            std::optional<Json> role;
            if (edit) {
                role = m_model.selectedRole();
                if (!role) co_return;  // the picked role is no longer stored: nothing to edit
            }
            // The role editor comes from a hook the page is given; when the hook is empty, the
            // button does nothing.
            if (!m_page.hooks().editRole) co_return;
            auto editing = m_page.hooks().editRole(this, role, [self, edit](const Json& delivered) {
                if (!self) return;
                if (edit)
                    self->m_model.putEditedRole(delivered);
                else
                    self->m_model.putRole(delivered);
            });
            co_await std::move(editing);
        } else if (kind == Picker::Mask) {
            std::optional<Json> mask;
            if (edit) {
                mask = m_model.selectedMask();
                if (!mask) co_return;
            }
            OwnedDialog<MaskConfigDialog> dialog(new MaskConfigDialog(
                mask,
                [self, edit](const Json& delivered) {
                    if (!self) return;
                    if (edit)
                        self->m_model.putEditedMask(delivered);
                    else
                        self->m_model.addMask(delivered);
                },
                DialogRunner::host(this)));
            auto shown = DialogRunner::run(dialog.get());
            co_await std::move(shown);
        } else {
            auto editing = editApi(edit);
            co_await std::move(editing);
        }
    }

    // Pushes the API editor as a page and waits for it to close, then reloads the configurations.
    // If the user duplicated the configuration in it, the copy becomes the choice and the editor
    // opens again on that copy.
    QCoro::Task<void> editApi(bool edit) {
        QPointer<BasicTab> self(this);
        std::optional<Json> config;
        if (edit) {
            config = m_model.selectedApi();
            if (!config) co_return;
        }
        QPointer<AppNavigator> nav = AppNavigator::of(this);
        if (!nav) co_return;
        // Shared between this coroutine and the duplicate callback. It stays empty unless a copy
        // was made, and that is how the code after the wait tells a duplicate from an ordinary
        // close.
        auto copy = std::make_shared<std::optional<Json>>();
        // The callback needs the editor, but it is passed to the editor's own constructor. This
        // handle is therefore created empty, captured, and filled right after construction.
        auto editorHandle = std::make_shared<QPointer<QWidget>>();
        ApiConfigDialog::RecordCallback onDuplicate;
        if (edit)
            onDuplicate = [copy, nav, editorHandle](const Json& record) {
                // The editor stored the copy; the page switches to it and opens it anew.
                *copy = record;
                // Popping only while the editor is the current page keeps a late callback from
                // closing some other page.
                if (nav && *editorHandle && nav->currentPage() == editorHandle->data()) nav->pop();
            };
        auto* editor = new ApiConfigDialog(
            m_page.stores().apiConfigs(), config,
            [self, edit](const Json& record) {
                if (self) fireAndForget(self->storeApi(record, edit));
            },
            onDuplicate);
        *editorHandle = editor;
        auto shown = nav->pushForResult(editor);
        co_await std::move(shown);
        if (!self || m_page.isClosed()) co_return;
        // The shared handle keeps the model alive through the reload even if the page is destroyed
        // meanwhile; the reference member could not do that.
        const std::shared_ptr<ChatManagementModel> model = m_page.modelHandle();
        auto reloading = model->reloadApiConfigs();
        co_await std::move(reloading);
        // Each wait can outlive the tab or the page, so both are tested again. Without a copy the
        // flow ends here, with the lists already reloaded.
        if (!self || m_page.isClosed() || !*copy) co_return;
        m_model.tapApi(jsonText(**copy, "id"));
        // Reopening from the event loop lets this coroutine finish first instead of nesting one
        // editor flow in another. The new call reads the choice set just above.
        QTimer::singleShot(0, this, [self] {
            if (self && !self->m_page.isClosed()) fireAndForget(self->editApi(true));
        });
    }

    // Stores an edited or new configuration and shows a toast when the model reports failure. It
    // holds the model by shared handle and uses no member after the wait, so the save does not
    // need the tab to stay open.
    QCoro::Task<void> storeApi(Json record, bool edit) {
        const std::shared_ptr<ChatManagementModel> model = m_page.modelHandle();
        auto storing = model->putApi(std::move(record), edit);
        if (!co_await std::move(storing))
            ToastUtils::showError(pickText("保存API配置失败", "Saving the API configuration failed"));
    }

    // Resets the chat only after the user has typed the word "reset". The word is the same in both
    // languages; only the surrounding texts are translated.
    QCoro::Task<void> askReset() {
        QPointer<BasicTab> self(this);
        ConfirmWordDialog::Texts texts;
        texts.title = pickText("确认重置", "Confirm Reset");
        texts.message =
            pickText("请输入\"reset\"以确认重置对话：", "Please enter \"reset\" to confirm reset conversation: ");
        texts.hint = pickText("请输入\"reset\"", "Please enter 'reset'");
        texts.confirmLabel = pickText("重置", "Reset");
        texts.wrongWordWarning = pickText("输入不正确", "The word is not correct");
        AppNavigator* nav = AppNavigator::of(this);
        auto asking =
            ConfirmWordDialog::ask(nav, QStringLiteral("reset"), texts);
        const bool confirmed = co_await std::move(asking);
        // The page is reached through this tab, so a tab destroyed while the dialog was open drops
        // the reset, even a confirmed one.
        if (confirmed && self) m_page.resetChat();
    }

    // Plain references that do not keep their objects alive. After a wait, a coroutine must test
    // self before using either.
    ChatManagementPage& m_page;
    ChatManagementModel& m_model;
    QVBoxLayout* m_pickers = nullptr;
    // The key of the chips now on screen. A composed key contains line breaks and so is never
    // empty, which makes clearing this string a dependable way to force a rebuild.
    QString m_shownPickers;
    QLineEdit* m_title = nullptr;
    SwitchRow m_rolePlay, m_stream, m_speech, m_override;
    EnhancedSlider* m_reference = nullptr;
    QLabel* m_referenceValue = nullptr;
    QLabel* m_referenceNote = nullptr;
    QWidget* m_overrideBox = nullptr;
    QLineEdit* m_budget = nullptr;
    QLineEdit* m_history = nullptr;
    QLabel* m_budgetError = nullptr;
    QLabel* m_historyError = nullptr;
};

}  // namespace

// The tab is created as a child of the page, which owns it from then on unless it is given another
// parent.
QWidget* makeBasicTab(ChatManagementPage& page) { return new BasicTab(page); }

}  // namespace vorel::chat_management
