/*
 * Builds the form for a new conversation and turns the choices made on it into a stored chat
 * record. The members hold the choices: a handler changes them and the form is then drawn anew
 * from them, except for the ratio slider, which updates itself and its labels in place. The
 * constructor draws the form with empty lists, then the stores are read and it is drawn again with
 * roles, masks and configurations. Saving builds one record from the members, waits for it to be
 * stored, hands it to the creation callback and closes the dialog. Both coroutines watch for the
 * dialog being destroyed while they wait.
 */
#include "chat/ui/chat_record_dialog.h"

#include "chat/ui/chat_management_widgets.h"

#include "chat/chat_record.h"
#include "chat/display_settings.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/flow_layout.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/log.h"
#include "storage/chat_meta_manager.h"
#include "storage/record_clock.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <cmath>

namespace vorel {

namespace {

QLabel* boldHeading(const QString& text, QWidget* parent) {
    auto* l = plainLabel(text, parent);
    // The group heading counts the chosen roles in a long line: it wraps in a narrow window.
    l->setWordWrap(true);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace

ChatRecordDialog::ChatRecordDialog(ChatServices services, std::function<void(const Json&)> onCreated,
                                   std::optional<QString> roleId, QWidget* parent, StoreChat storeChat)
    : QDialog(parent), m_services(std::move(services)), m_storeChat(std::move(storeChat)),
      m_onCreated(std::move(onCreated)), m_roleId(std::move(roleId)),
      m_save(new QPushButton(pickText("保存", "Save"), this)), m_form(nullptr), m_systemPrompt(nullptr) {
    // Without a store function from the caller, the record goes to the chat list. The lambda holds
    // its own copy of the list pointer and does not reach through the dialog.
    if (!m_storeChat)
        m_storeChat = [list = m_services.chatList](Json record) { return list->addChatRecord(std::move(record)); };
    setObjectName(QStringLiteral("chatRecordDialog"));
    if (parent)
        resize(parent->size());
    else
        resize(480, 900);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 4, 8, 4);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("chatRecordClose"));
    setPaintedIcon(close, PaintedIcon::close);
    bar->addWidget(close);
    bar->addWidget(new QLabel(pickText("新建对话", "New conversation"), this), 1);
    m_save->setObjectName(QStringLiteral("chatRecordSave"));
    m_save->setProperty("role", QStringLiteral("text"));
    bar->addWidget(m_save);
    outer->addLayout(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    m_form = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    // The system prompt keeps its text across rebuilds of the form.
    m_systemPrompt = new TextareaWithFullScreen(
        {pickText("对话提示词（可选）", "System prompt (optional)"),
         pickText("在本对话中生效的系统提示词", "System prompt that takes effect in this conversation"),
         3,
         {},
         false,
         false},
        this);
    m_systemPrompt->setObjectName(QStringLiteral("chatSystemPrompt"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { fireAndForget(handleSubmit()); });
    // Save starts disabled because nothing is loaded yet. The prompt field and the form layout
    // must exist by now, as rebuild uses both.
    updateSaveEnabled();
    rebuild();
    fireAndForget(initServices());
}

QCoro::Task<void> ChatRecordDialog::initServices() {
    // The dialog may be destroyed while the configurations are being read. Until the check after
    // the wait, results go into locals and no member is touched.
    QPointer<ChatRecordDialog> self(this);
    AppStores& stores = *m_services.stores;
    Json roles = Json::array(), masks = Json::array(), apis = Json::array();
    // Each reading has its own try, so one that fails is logged and leaves its list an empty array
    // while the others still load. With no configurations, Save stays disabled.
    try {
        roles = stores.roles().getRoleConfigs();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取角色失败: ") + QString::fromUtf8(e.what()));
    }
    try {
        masks = stores.roles().getMaskConfigs();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取面具失败: ") + QString::fromUtf8(e.what()));
    }
    try {
        auto reading = stores.apiConfigs().getApiConfigs();
        apis = co_await std::move(reading);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取API配置失败: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    m_roles = roles;
    m_masks = masks;
    m_apis = apis;
    m_groupChatEnabled = stores.preferences().getGroupChatEnabled();
    // A dialog opened for a role starts with that role chosen and role play on. One role needs no
    // call to updateSettingsBasedOnSelectedRoles, which changes nothing for a single role.
    if (m_roleId) {
        m_rolePlay = true;
        m_selectedRoleIds = {*m_roleId};
    }
    // The first active configuration wins, since later ones are passed over once an id is set:
    // with the second and third marked active, the second is chosen. With none active, the first
    // in the list is taken, because a chat needs one.
    for (const auto& a : m_apis)
        if (!m_selectedApiId && jsonText(a, "isActive") == QLatin1String("true")) m_selectedApiId = jsonText(a, "id");
    if (!m_selectedApiId && !m_apis.empty()) m_selectedApiId = jsonText(m_apis[0], "id");
    // Masks have no such fallback: with none active, the chat starts without a mask.
    for (const auto& m : m_masks)
        if (!m_selectedMaskId && jsonText(m, "isActive") == QLatin1String("true")) m_selectedMaskId = jsonText(m, "id");
    // Only the settings present in the stored defaults replace the dialog's own starting values.
    if (const auto defaults = stores.preferences().getDefaultDisplaySettings()) {
        if (defaults->contains("chat_display_ratio"))
            m_displayRatio = DisplaySettings::memberOr(defaults, "chat_display_ratio").get<double>();
        if (defaults->contains("allow_new_topic"))
            m_allowNewTopic = DisplaySettings::memberOr(defaults, "allow_new_topic").get<bool>();
    }
    // Set before updateSaveEnabled, which reads it; Save can now be enabled if there is a
    // configuration.
    m_loaded = true;
    updateSaveEnabled();
    rebuild();
}

void ChatRecordDialog::updateSaveEnabled() {
    // No configuration to answer the chat, or a store already running: nothing to save (a double
    // click must not create two chats).
    m_save->setEnabled(m_loaded && !m_saving && !m_apis.empty());
}

// A click on a chosen role removes it, and a click on another adds it. Removing the last one also
// ends role play and brings the new topic button back. The dependent settings are brought into
// line before the form is drawn, so it shows their new values.
void ChatRecordDialog::toggleRole(const QString& id) {
    if (m_selectedRoleIds.contains(id)) {
        m_selectedRoleIds.removeAll(id);
        if (m_selectedRoleIds.isEmpty()) {
            m_rolePlay = false;
            m_allowNewTopic = true;
        }
    } else {
        // With group chat off the new role replaces the old one: A chosen and B clicked gives B
        // alone. With it on, the same click gives A and B, which makes a group.
        if (!m_groupChatEnabled) m_selectedRoleIds.clear();
        m_selectedRoleIds << id;
        m_rolePlay = true;
    }
    updateSettingsBasedOnSelectedRoles();
    rebuild();
}

void ChatRecordDialog::toggleMask(const QString& id) {
    // A second click on the chosen mask clears it, as a mask is optional.
    if (m_selectedMaskId == id)
        m_selectedMaskId.reset();
    else
        m_selectedMaskId = id;
    rebuild();
}

void ChatRecordDialog::selectApi(const QString& id) {
    // A configuration cannot be unchosen. A click on the chosen chip unchecks the button itself,
    // and the rebuild draws it checked again from the stored id.
    m_selectedApiId = id;
    rebuild();
}

// Sets the values that follow from the number of roles: none gives the plain chat's values, two or
// more the group's. Exactly one role changes nothing, so going from two roles to one keeps the
// ratio at 100 and both switches off until the user changes them.
void ChatRecordDialog::updateSettingsBasedOnSelectedRoles() {
    if (m_selectedRoleIds.isEmpty()) {
        m_displayRatio = 50.0;
        m_longTermMemory = false;
        m_allowNewTopic = true;
    } else if (m_selectedRoleIds.size() >= 2) {
        m_displayRatio = 100.0;
        m_longTermMemory = false;
        m_allowNewTopic = false;
    }
}

// Empties the form and draws it again from the members, so a handler must store its change before
// calling this. The prompt field is the one widget that is kept: it moves to the dialog first, so
// that emptying the form cannot delete it, and returns to its place further down.
void ChatRecordDialog::rebuild() {
    m_systemPrompt->setParent(this);
    m_systemPrompt->hide();
    while (QLayoutItem* item = m_form->takeAt(0)) {
        // Hidden at once: the old form would otherwise show under the new one until it is deleted.
        if (item->widget() && item->widget() != m_systemPrompt) {
            item->widget()->hide();
            // Deleted later, not here, because a chip's click handler calls rebuild directly: the
            // button that sent the signal is inside one of these rows and must outlive its own
            // signal.
            item->widget()->deleteLater();
        }
        // takeAt hands over the layout item, and deleting the item does not delete its widget.
        delete item;
    }
    QWidget* host = m_form->parentWidget();
    // Chips wrap onto more rows instead of widening the dialog past a narrow window.
    auto chipRow = [this, host]() {
        // Each row is a widget of its own, and adding a chip to its layout makes the chip its
        // child, so removing the row from the form takes its chips with it.
        auto* row = new QWidget(host);
        auto* layout = new FlowLayout(row, 8, 8);
        layout->setContentsMargins(0, 0, 0, 0);
        m_form->addWidget(row);
        return layout;
    };
    auto chip = [host](const QString& text, const QIcon& icon, bool checked, const char* name) {
        auto* b = new QPushButton(host);
        b->setObjectName(QString::fromLatin1(name));
        b->setProperty("role", QStringLiteral("chip"));
        setElidedButtonText(b, text, chat_management::kChipTextWidth);
        b->setCheckable(true);
        b->setChecked(checked);
        // Configuration chips pass an empty icon, and a picture that cannot be read gives one too;
        // such chips show text alone.
        if (!icon.isNull()) {
            b->setIcon(icon);
            b->setIconSize(QSize(30, 30));
        }
        return b;
    };
    if (!m_roles.empty()) {
        const int n = int(m_selectedRoleIds.size());
        // The group chat setting is tested first, then the group mode. With group chat on and
        // three roles chosen, the title counts them: "Group chat: 3 roles chosen".
        QString title = !m_groupChatEnabled ? pickText("选择角色（单选）", "Choose a role")
                        : isGroupMode()
                            ? pickText(QStringLiteral("选择群聊角色（已选择%1个，群聊模式）"),
                                       QStringLiteral("Group chat: %1 roles chosen"))
                                  .arg(n)
                            : pickText("选择角色（单选或多选）", "Choose one role, or several for a group chat");
        m_form->addWidget(boldHeading(title, host));
        auto* row = chipRow();
        for (const auto& role : m_roles) {
            const QString id = jsonText(role, "id");
            auto* b = chip(jsonText(role, "name"), chat_management::chipAvatar(role), m_selectedRoleIds.contains(id),
                           "roleChip");
            connect(b, &QPushButton::clicked, this, [this, id] { toggleRole(id); });
            row->addWidget(b);
        }
    }
    if (!m_masks.empty()) {
        m_form->addWidget(boldHeading(pickText("选择面具（可选）", "Select mask (optional)"), host));
        auto* row = chipRow();
        for (const auto& mask : m_masks) {
            const QString id = jsonText(mask, "id");
            auto* b =
                chip(jsonText(mask, "name"), chat_management::chipAvatar(mask), m_selectedMaskId == id, "maskChip");
            connect(b, &QPushButton::clicked, this, [this, id] { toggleMask(id); });
            row->addWidget(b);
        }
    }
    m_form->addWidget(boldHeading(pickText("选择API配置（必选）", "Select API configuration (required)"), host));
    auto* apiRow = chipRow();
    for (const auto& api : m_apis) {
        const QString id = jsonText(api, "id");
        auto* b = chip(jsonText(api, "name"), {}, m_selectedApiId == id, "apiChip");
        connect(b, &QPushButton::clicked, this, [this, id] { selectApi(id); });
        apiRow->addWidget(b);
    }
    // Back into the form with its text; setParent hides a widget, so it has to be shown again.
    m_systemPrompt->setParent(host);
    m_systemPrompt->show();
    m_form->addWidget(m_systemPrompt);
    auto switchRow = [this, host](const QString& title, const QString& subtitle, bool on, const char* name,
                                  std::function<void(bool)> set) {
        // The explanation wraps under the title, so a narrow window never scrolls sideways.
        auto* box = new QCheckBox(title, host);
        box->setObjectName(QString::fromLatin1(name));
        box->setChecked(on);
        m_form->addWidget(box);
        if (!subtitle.isEmpty()) {
            auto* note = plainLabel(subtitle, host);
            note->setWordWrap(true);
            // An explicit minimum width replaces the one the label would ask for, so the text
            // wraps instead of holding the form wide.
            note->setMinimumWidth(1);
            note->setContentsMargins(24, 0, 0, 4);
            note->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.6); font-size: 12px;"));
            m_form->addWidget(note);
        }
        // The value is stored at once, but the redraw is queued, so the box finishes its own click
        // before the form hides and replaces it. The queued call is tied to the dialog and is
        // dropped if the dialog goes first.
        connect(box, &QCheckBox::toggled, this, [this, set = std::move(set)](bool v) {
            set(v);
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
    };
    if (!isGroupMode()) {
        // Role play is offered only with exactly one role. Turning it off also turns the new topic
        // button on, which the redraw then shows in the next switch.
        if (m_selectedRoleIds.size() == 1)
            switchRow(pickText("角色扮演模式", "Role play mode"), {}, m_rolePlay, "rolePlaySwitch", [this](bool v) {
                m_rolePlay = v;
                if (!v) m_allowNewTopic = true;
            });
        switchRow(pickText("显示新话题按钮", "Show new topic button"),
                  pickText("开启后在输入框左侧显示按钮",
                           "After enabling, a button will be displayed on the left side of the input box"),
                  m_allowNewTopic, "newTopicSwitch", [this](bool v) { m_allowNewTopic = v; });
        switchRow(pickText("开启长期记忆", "Enable long-term memory"),
                  pickText("开启后AI将记住之前的对话内容",
                           "After enabling, AI will remember the previous conversation content"),
                  m_longTermMemory, "longTermMemorySwitch", [this](bool v) { m_longTermMemory = v; });
        m_form->addWidget(boldHeading(pickText("聊天显示比例", "Chat display ratio"), host));
        auto* ratioBox = new QWidget(host);
        auto* ratioRow = new QHBoxLayout(ratioBox);
        ratioRow->setContentsMargins(0, 0, 0, 0);
        // The cast drops the fraction, so 66.9 is shown as 66%.
        const auto percent = [](double ratio) { return QString::number(int(ratio)) + QStringLiteral("%"); };
        auto* value = plainLabel(percent(m_displayRatio), host);
        auto* note = new QLabel(host);
        note->setWordWrap(true);  // a long line would widen the form past a narrow window
        auto describe = [note](double ratio) { note->setText(chat_management::displayRatioNote(ratio)); };
        describe(m_displayRatio);
        // The slider proposes a value; the dialog keeps it and shows it on the slider.
        auto shown = std::make_shared<EnhancedSlider*>(nullptr);
        // The callback is created before the slider exists, so it reaches the slider through the
        // shared holder, filled just after construction; the null check covers a call before that.
        // It updates the slider and labels without a rebuild, which would replace the slider in
        // the middle of a drag.
        auto* slider = new EnhancedSlider(
            m_displayRatio, 10, 100, 90, percent(m_displayRatio),
            [this, shown, value, describe, percent](double v) {
                m_displayRatio = v;
                if (*shown) (*shown)->setValue(v, percent(v));
                value->setText(percent(v));
                describe(v);
            },
            1, 0, host);
        *shown = slider;
        slider->setObjectName(QStringLiteral("displayRatioSlider"));
        slider->bindValueLabel(value);
        ratioRow->addWidget(slider, 1);
        ratioRow->addWidget(value);
        m_form->addWidget(ratioBox);
        m_form->addWidget(note);
    } else {
        auto* info = new QLabel(
            paintedIconHtml(PaintedIcon::info, 14) + QStringLiteral(" ") +
                pickText("群聊模式已自动开启全屏显示，关闭长期记忆",
                         "A group chat uses the whole screen and has no long-term memory"),
            host);
        info->setObjectName(QStringLiteral("groupModeInfo"));
        info->setTextFormat(Qt::RichText);
        info->setWordWrap(true);
        m_form->addWidget(info);
    }
    // Takes up the spare height, so the rows stay together at the top of a tall dialog.
    m_form->addStretch();
}

QCoro::Task<void> ChatRecordDialog::handleSubmit() {
    // The same conditions as on the button, checked again for a submit that arrives while one
    // runs. The saving flag is set before the first wait, so a second call ends here. The list
    // being non-empty is also what allows the fallback to its first entry below.
    if (m_saving || m_apis.empty()) co_return;
    QPointer<ChatRecordDialog> self(this);
    m_saving = true;
    updateSaveEnabled();
    AppStores& stores = *m_services.stores;
    ChatRecord::NewChat chat;
    chat.displayDefaults = stores.preferences().getDefaultDisplaySettings();
    chat.group = m_selectedRoleIds.size() >= 2;
    if (chat.group) {
        // The roles keep the order in which they were chosen, and an id with no loaded record is
        // left out.
        for (const auto& id : m_selectedRoleIds) {
            const Json found = findRecordById(m_roles, id, Json());
            if (!found.is_null()) chat.roles.push_back(found);
        }
    } else if (!m_selectedRoleIds.isEmpty()) {
        const Json found = findRecordById(m_roles, m_selectedRoleIds.first(), Json());
        if (!found.is_null()) chat.roles.push_back(found);
    }
    // With no mask chosen the field keeps its initial value; a chosen id that is not found gives
    // an empty object.
    if (m_selectedMaskId) chat.mask = findRecordById(m_masks, *m_selectedMaskId, Json::object());
    // The chat keeps a copy of the configuration without its keys; requests resolve them by id.
    chat.api = ApiConfigStore::withoutApiKeys(findRecordById(m_apis, m_selectedApiId.value_or(QString()), m_apis[0]));
    chat.rolePlay = m_rolePlay;
    chat.longTermMemory = m_longTermMemory;
    chat.allowNewTopic = m_allowNewTopic;
    chat.displayRatio = m_displayRatio;
    chat.systemPrompt = m_systemPrompt->text();
    // Time and id are fixed here, before storing, so the record handed to the creation callback
    // carries the same ones as the record given to the store.
    chat.now = RecordClock::nowIso();
    chat.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Json record = ChatRecord::buildNew(chat);
    try {
        // A local copy keeps the function and what it captured alive through the wait, even if the
        // dialog and its member are destroyed.
        StoreChat store = m_storeChat;
        auto storing = store(record);
        co_await std::move(storing);
    } catch (const std::exception& e) {
        // The choices stay; the user can try again.
        if (self) {
            // Only a failure lifts the saving flag. After a success it stays set, so Save cannot
            // run again while the dialog closes.
            m_saving = false;
            updateSaveEnabled();
        }
        // Shown even if the dialog is gone, so the user still learns that the chat was not stored.
        ToastUtils::showError(QString::fromUtf8(e.what()));
        co_return;
    }
    // If the dialog was destroyed during the wait, the chat is stored but the creation callback is
    // not called.
    if (!self) co_return;
    if (m_onCreated) m_onCreated(record);
    accept();
}

}  // namespace vorel
