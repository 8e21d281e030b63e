/*
 * Shows and edits the settings of one group chat room. The constructor copies the current values
 * from the room, shows a spinner and starts load(), which reads the masks and API configurations
 * and then lets build() put the controls in the spinner's place. Changes reach the room in two
 * ways: a chosen mask, a chosen API and the history limits go to it at once, while blur, opacity,
 * streaming and the prompt wait on the page until save(). The coroutines may outlast the page, so
 * they hold a QPointer to it and check that after waiting, before they touch its members.
 */
#include "chat/ui/group/group_chat_settings_page.h"

#include "chat/group/group_chat_room.h"
#include "chat/ui/page_app_bar.h"
#include "core/ui/avatar_widget.h"
#include "core/ui/busy_spinner.h"
#include "core/async.h"
#include "core/error_funnel.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/flow_layout.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toggle_switch.h"
#include "platform/log.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace vorel {
namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 15px; margin-top: 12px;"));
    return label;
}

// Clears the room's messages; a failure is shown and the dialog stays for another try.
QCoro::Task<bool> resetConversation(std::shared_ptr<GroupChatRoom> room) {
    // The task owns a share of the room through its parameter, so the room lives until the reset
    // has ended, even if the page is gone by then.
    try {
        auto resetting = room->resetMessages();
        co_await std::move(resetting);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatSettingsPage - resetting the chat failed: ") + errorText(e));
        ToastUtils::showError(pickText("聊天记录重置失败", "Chat record reset failed"));
        co_return false;
    }
}

QString blurLabel(double v) { return EnhancedSlider::fixed(v, 1); }
// Rounding matters because 0.29 * 100 lands just below 29 in floating point; truncation would show
// 28%, qRound gives 29%.
QString opacityLabel(double v) { return QString::number(qRound(v * 100)) + u'%'; }

// A checkable button flips its own state on a click before `clicked` is emitted, and these chips
// are not in an exclusive group. selectMask() and selectApi() therefore set the state of all their
// chips again after each click.
QPushButton* chip(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setObjectName(QStringLiteral("choiceChip"));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(mid); border-radius: 8px; padding: 6px 12px; "
                                    "color: palette(text); } QPushButton:checked { background: palette(highlight); "
                                    "color: palette(highlighted-text); }"));
    return b;
}

}  // namespace

GroupChatSettingsPage::GroupChatSettingsPage(std::shared_ptr<GroupChatRoom> room, QWidget* parent)
    : QWidget(parent), m_room(std::move(room)) {
    setObjectName(QStringLiteral("groupChatSettingsPage"));
    const Json& record = m_room->record();
    m_blur = m_room->backgroundBlur();
    m_opacity = m_room->backgroundOpacity();
    m_streaming = m_room->enableStreaming();
    // m_maskId stays unset when the record has no mask with an id, which later leaves all mask
    // chips unchecked.
    if (const Json* mask = jsonMember(record, "mask"); mask && mask->is_object() && jsonMember(*mask, "id"))
        m_maskId = jsonText(*mask, "id");
    if (const Json* api = jsonMember(record, "api")) m_apiId = jsonText(*api, "id");

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageAppBar(pickText("群聊设置", "Group chat settings"), this);
    auto* saveButton = new QPushButton(pickText("保存", "Save"), bar);
    saveButton->setObjectName(QStringLiteral("saveGroupSettings"));
    connect(saveButton, &QPushButton::clicked, this, [this] { fireAndForget(save()); });
    bar->addTrailing(saveButton);
    column->addWidget(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(scroll);
    m_body = new QVBoxLayout(m_content);
    m_body->setContentsMargins(16, 8, 16, 16);
    // A placeholder until load() is done; build() removes it when it empties m_body.
    m_body->addWidget(new BusySpinner(28, 3, palette().text().color(), m_content), 0, Qt::AlignCenter);
    scroll->setWidget(m_content);
    column->addWidget(scroll, 1);
    // Has to come last: a QCoro task runs at once up to its first real wait, so load() may reach
    // build() before this constructor returns, and build() needs m_content and m_body.
    fireAndForget(load());
}

QCoro::Task<void> GroupChatSettingsPage::load() {
    QPointer<GroupChatSettingsPage> self(this);
    // A share of its own keeps the room and its stores alive across the wait, when `this` may
    // already be destroyed.
    const auto room = m_room;
    Json masks = Json::array();
    Json apis = Json::array();
    // The two reads fail separately. If the masks cannot be read, their list stays empty and the
    // API configurations are still loaded and shown, and the other way round.
    try {
        masks = room->stores().roles().getMaskConfigs();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatSettingsPage - reading the masks failed: ") + errorText(e));
    }
    try {
        auto reading = room->stores().apiConfigs().getApiConfigs();
        apis = co_await std::move(reading);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("GroupChatSettingsPage - reading the API configurations failed: ") + errorText(e));
    }
    // The page can be destroyed during the wait above, so no member may be touched before this
    // check.
    if (!self) co_return;
    m_masks = masks.is_array() ? masks : Json::array();
    m_apis = apis.is_array() ? apis : Json::array();
    build();
    m_loaded = true;
}

void GroupChatSettingsPage::build() {
    // takeAt() only detaches the layout item. The widget remains a child of m_content and would
    // stay visible, so it is deleted along with its item.
    while (QLayoutItem* item = m_body->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* c = m_content;
    // Without masks the whole section is left out, as a mask is optional. The API section below
    // appears even when its list is empty.
    if (!m_masks.empty()) {
        m_body->addWidget(heading(pickText("选择面具（可选）", "Select mask (optional)"), c));
        auto* host = new QWidget(c);
        auto* flow = new FlowLayout(host, 8, 8);
        for (const Json& mask : m_masks) {
            // The chip has no text of its own; the avatar and the name sit in a layout inside the
            // button.
            QPushButton* b = chip(QString(), host);
            auto* inner = new QHBoxLayout(b);
            inner->setContentsMargins(8, 4, 12, 4);
            auto* avatar = new AvatarWidget(jsonText(mask, "avatar"), 30, false, b);
            // Lets a click on the avatar fall through to the button beneath; the name label needs
            // the same.
            avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* name = plainLabel(jsonText(mask, "name"), b);
            name->setAttribute(Qt::WA_TransparentForMouseEvents);
            inner->addWidget(avatar);
            inner->addWidget(name);
            // A push button works out its size from its own text and icon, not from a layout
            // inside it. Without this minimum the chip would be too small for the avatar and the
            // name.
            b->setMinimumSize(inner->sizeHint());
            // The id travels with the button, so selectMask() can find the chosen chip without
            // relying on the order of m_masks.
            b->setProperty("configId", jsonText(mask, "id"));
            b->setChecked(m_maskId && *m_maskId == jsonText(mask, "id"));
            // The handler holds its own copy of the mask, so it does not depend on m_masks after
            // this loop.
            connect(b, &QPushButton::clicked, this, [this, mask] { selectMask(mask); });
            m_maskChips << b;
            flow->addWidget(b);
        }
        m_body->addWidget(host);
    }
    m_body->addWidget(heading(pickText("选择API配置（必选）", "Select API configuration (required)"), c));
    auto* apiHost = new QWidget(c);
    auto* apiFlow = new FlowLayout(apiHost, 8, 8);
    for (const Json& api : m_apis) {
        QPushButton* b = chip(jsonText(api, "name"), apiHost);
        b->setProperty("configId", jsonText(api, "id"));
        b->setChecked(jsonText(api, "id") == m_apiId);
        connect(b, &QPushButton::clicked, this, [this, api] { selectApi(api); });
        m_apiChips << b;
        apiFlow->addWidget(b);
    }
    m_body->addWidget(apiHost);

    auto* history = new QPushButton(paintedIcon(PaintedIcon::settings),
                                    pickText("群聊历史消息和上行字数设置", "Group chat history and tokens"), c);
    history->setObjectName(QStringLiteral("historySettingsButton"));
    connect(history, &QPushButton::clicked, this, [this] { fireAndForget(editHistorySettings()); });
    m_body->addSpacing(12);
    m_body->addWidget(history);
    m_budgets = new QLabel(c);
    m_budgets->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
    m_budgets->setWordWrap(true);
    m_body->addWidget(m_budgets);
    // Fills the label just created; editHistorySettings() calls the same method after a change.
    refreshBudgets();

    m_body->addWidget(heading(pickText("背景设置", "Background settings"), c));
    m_body->addWidget(new QLabel(pickText("背景模糊强度", "Background blur strength"), c));
    // A change made on the slider arrives in setBlur(), which keeps the value and gives it back to
    // the slider with a new label. The opacity slider works the same way through setOpacity().
    m_blurSlider = new EnhancedSlider(m_blur, 0, 20, 20, blurLabel(m_blur), [this](double v) { setBlur(v); }, 1, 1, c);
    m_body->addWidget(m_blurSlider);
    m_body->addWidget(new QLabel(pickText("背景透明度", "Background opacity"), c));
    m_opacitySlider =
        new EnhancedSlider(m_opacity, 0, 1, 10, opacityLabel(m_opacity), [this](double v) { setOpacity(v); }, 0.1, 1, c);
    m_body->addWidget(m_opacitySlider);

    m_body->addWidget(heading(pickText("AI回复设置", "AI reply settings"), c));
    auto* streamRow = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel(pickText("流式输出", "Streaming output"), c));
    auto* subtitle = new QLabel(pickText("开启后AI回复将逐字显示，关闭后等待完整回复",
                                         "After enabling, AI reply will be displayed word by word, and after disabling, "
                                         "wait for the complete reply"),
                                c);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
    texts->addWidget(subtitle);
    streamRow->addLayout(texts, 1);
    m_streamSwitch = new ToggleSwitch(c);
    m_streamSwitch->setObjectName(QStringLiteral("streamingSwitch"));
    m_streamSwitch->setChecked(m_streaming);
    // Only the member changes here; the room learns of it in save().
    connect(m_streamSwitch, &ToggleSwitch::toggled, this, [this](bool on) { m_streaming = on; });
    streamRow->addWidget(m_streamSwitch);
    m_body->addLayout(streamRow);

    TextareaWithFullScreen::Options options;
    options.labelText = pickText("对话提示词（可选）", "System prompt (optional)");
    options.hintText = pickText("在本对话中生效的系统提示词", "System prompt that takes effect in this conversation");
    options.maxLines = 5;
    m_prompt = new TextareaWithFullScreen(options, c);
    // The widget itself holds the edited prompt, with no member beside it, and save() reads the
    // text from there.
    m_prompt->setText(jsonText(m_room->record(), "system_prompt"));
    m_body->addSpacing(12);
    m_body->addWidget(m_prompt);

    auto* reset = new QPushButton(pickText("重新初始化聊天", "Reinitialize chat"), c);
    reset->setObjectName(QStringLiteral("reinitializeButton"));
    connect(reset, &QPushButton::clicked, this, [this] { fireAndForget(confirmReset()); });
    m_body->addSpacing(12);
    m_body->addWidget(reset);
    // Takes up the spare height, so the controls stay together at the top when the page is taller
    // than they are.
    m_body->addStretch(1);
}

// Reads both numbers back from the room rather than taking them from the dialog, so the line shows
// what the room holds. Before build() there is no label and nothing happens.
void GroupChatSettingsPage::refreshBudgets() {
    if (!m_budgets) return;
    m_budgets->setText(pickText("当前设置：每个角色历史消息数 ", "Current settings: history messages per role ") +
                       QString::number(m_room->historyCount()) +
                       pickText("，最大上行字数 ", ", maximum context characters ") +
                       QString::number(m_room->maxTokens()));
}

void GroupChatSettingsPage::selectMask(const Json& mask) {
    const QString id = jsonText(mask, "id");
    // A click on the mask already chosen takes the choice back. Starting with none, a click on "a"
    // sets "a", and a second click clears it and passes nullopt to the room.
    if (m_maskId && *m_maskId == id) {
        m_maskId.reset();
        m_room->chooseMask(std::nullopt);
    } else {
        m_maskId = id;
        m_room->chooseMask(mask);
    }
    // Leaves at most the chosen id checked, whatever state the click itself gave the button; with
    // no mask chosen, all are unchecked.
    for (QPushButton* b : std::as_const(m_maskChips)) b->setChecked(m_maskId && b->property("configId").toString() == *m_maskId);
}

void GroupChatSettingsPage::selectApi(const Json& api) {
    const QString id = jsonText(api, "id");
    // An API is required, so unlike a mask it cannot be deselected: a second click on the same one
    // changes nothing in the room.
    if (id != m_apiId) {
        m_apiId = id;
        m_room->chooseApi(api);
    }
    // Also runs when the choice is unchanged, because the click has just unchecked the active chip
    // and it must be checked again.
    for (QPushButton* b : std::as_const(m_apiChips)) b->setChecked(b->property("configId").toString() == m_apiId);
}

// The value is stored first and the slider is optional, so a call before build() still counts: the
// slider is then created from m_blur. The room is not told until save().
void GroupChatSettingsPage::setBlur(double value) {
    m_blur = value;
    if (m_blurSlider) m_blurSlider->setValue(value, blurLabel(value));
}

void GroupChatSettingsPage::setOpacity(double value) {
    m_opacity = value;
    if (m_opacitySlider) m_opacitySlider->setValue(value, opacityLabel(value));
}

// Works before build() as well, since the switch takes its first state from m_streaming. Once the
// switch exists, its toggled handler writes the same value back.
void GroupChatSettingsPage::setStreaming(bool on) {
    m_streaming = on;
    if (m_streamSwitch) m_streamSwitch->setChecked(on);
}

QCoro::Task<void> GroupChatSettingsPage::save() {
    QPointer<GroupChatSettingsPage> self(this);
    const auto room = m_room;
    // Collected before the wait, so changes made while saving runs do not alter what is being
    // saved.
    GroupChatRoom::Settings settings{m_blur, m_opacity, m_streaming, m_prompt ? m_prompt->text() : QString()};
    try {
        auto saving = room->saveSettings(settings);
        co_await std::move(saving);
    } catch (...) {
        // The page stays open; the error goes where unexpected failures are shown.
        ErrorFunnel::report(std::current_exception());
        co_return;
    }
    // The page may have been closed by the user while the room was saving; there is then nothing
    // left to close.
    if (self) close();
}

// Each text is read by itself, with spaces around it ignored. Text that is empty or too large for
// an int gives 5 for the history and 5000 for the budget, so " 12 " and "" return 12 and 5000.
std::pair<int, int> GroupChatSettingsPage::historyValues(const QString& history, const QString& budget) {
    bool okHistory = false;
    bool okBudget = false;
    const int h = history.trimmed().toInt(&okHistory);
    const int b = budget.trimmed().toInt(&okBudget);
    return {okHistory ? h : 5, okBudget ? b : 5000};
}

QCoro::Task<void> GroupChatSettingsPage::editHistorySettings() {
    QPointer<GroupChatSettingsPage> self(this);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("groupHistoryDialog"));
    dialog->setWindowTitle(pickText("群聊设置", "Group chat settings"));
    auto* lay = new QVBoxLayout(dialog);
    auto* title = new QLabel(pickText("群聊设置", "Group chat settings"), dialog);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    lay->addWidget(title);
    // Adds a caption, a number field and a help text to the dialog and returns the field, so the
    // caller can name it and read it later. All three are children of the dialog and go away with
    // it.
    auto field = [&](const QString& label, const QString& help, const QString& hint, int value) {
        lay->addWidget(plainLabel(label, dialog));
        auto* edit = new QLineEdit(QString::number(value), dialog);
        edit->setPlaceholderText(hint);
        // Blocks letters and a minus sign while typing, but an empty field is still possible when
        // the dialog is accepted, which is why historyValues() has fallbacks.
        edit->setValidator(new QIntValidator(0, std::numeric_limits<int>::max(), edit));
        lay->addWidget(edit);
        auto* helpLabel = plainLabel(help, dialog);
        helpLabel->setWordWrap(true);
        helpLabel->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
        lay->addWidget(helpLabel);
        return edit;
    };
    QLineEdit* history = field(pickText("每个角色的历史消息数量", "History messages per role"),
                               pickText("每个角色能看到的最近消息数量，建议设置较小值",
                                        "How many recent messages each role sees; a small number is recommended"),
                               pickText("请输入群聊历史消息数（默认20）",
                                        "Please enter the number of group chat history records (default 20)"),
                               m_room->historyCount());
    history->setObjectName(QStringLiteral("historyCountField"));
    QLineEdit* budget = field(pickText("每个角色的最大上行字数", "Max context characters per role"),
                              pickText("发送给每个角色的最大上下文长度，建议设置较小值",
                                       "The longest context sent to each role; a small number is recommended"),
                              pickText("请输入群聊最大上行字数（默认20000）",
                                       "Please enter the maximum number of tokens (default 20000)"),
                              m_room->maxTokens());
    budget->setObjectName(QStringLiteral("maxTokensField"));
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(pickText("保存", "Save"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    lay->addWidget(buttons);
    auto shown = DialogRunner::run(dialog);
    const int result = co_await std::move(shown);
    if (!self) co_return;  // the dialog went with the page
    // The fields belong to the dialog, so their text is taken before the dialog is handed over for
    // deletion.
    const auto [historyCount, maxTokens] = historyValues(history->text(), budget->text());
    // Done before the result is checked, so a cancelled dialog is removed too instead of staying a
    // hidden child of the page.
    dialog->deleteLater();
    if (result != QDialog::Accepted) co_return;
    // Goes to the room right away and does not wait for the page's own Save button.
    m_room->saveHistorySettings(historyCount, maxTokens);
    refreshBudgets();
    ToastUtils::showInfo(pickText("群聊设置已保存", "Group chat settings saved"));
}

QCoro::Task<void> GroupChatSettingsPage::confirmReset() {
    QPointer<GroupChatSettingsPage> self(this);
    const QString ask = pickText("请输入\"reset\"以确认重置对话：", "Please enter \"reset\" to confirm reset the conversation:");
    const ConfirmWordDialog::Texts texts{pickText("确认重置", "Confirm Reset"), ask, ask, pickText("重置", "Reset"),
                                         pickText("聊天记录重置失败", "Chat record reset failed")};
    const auto room = m_room;
    // Captures the room and not the page, so the action never touches a page that has been
    // destroyed.
    auto action = [room] { return resetConversation(room); };
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("reset"), texts, action);
    const bool done = co_await std::move(asking);
    // Without a confirmed and successful reset the page stays as it is.
    if (!self || !done) co_return;
    // Closing may lead to the end of the page, so what follows uses no member.
    close();
    ToastUtils::showInfo(pickText("聊天记录已重置", "The chat was reset"));
}

void GroupChatSettingsPage::close() {
    // Pops only while this page is the current one. After a long save or reset another page may be
    // on top, or this one may already have left, and a plain pop would remove the wrong page.
    if (AppNavigator* nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
}

}  // namespace vorel
