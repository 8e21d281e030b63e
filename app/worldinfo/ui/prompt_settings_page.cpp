/*
 * Lists one card per editable template and lets the user override its text, return it to the
 * built-in one or clear the overrides together. The store owns the overrides; m_overrides follows
 * it through the rules from listRules(), which draw the cards again by calling rebuild(). A click
 * on a card runs editPrompt(), which waits for the editor and writes the outcome to the store, not
 * to the card. If the stored overrides cannot be read, m_unreadable holds their raw text, and both
 * editing and resetting have to get past keepUnreadable() before they write.
 */
#include "worldinfo/ui/prompt_settings_page.h"

#include "ai/api_config.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "prompt/prompt_templates.h"
#include "storage/stores/prompt_store.h"
#include "worldinfo/ui/prompt_edit_dialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

namespace vorel {

namespace {

// The display data of one template. It has no key field: an entry belongs to a key purely by its
// position in kTemplates.
struct TemplateInfo {
    const char* nameZh;
    const char* nameEn;
    const char* descriptionZh;
    const char* descriptionEn;
    PaintedIcon icon;
};

// In the order of the editable keys.
constexpr TemplateInfo kTemplates[] = {
    {"角色扮演系统提示词", "Role Play System Prompt", "控制AI如何扮演角色与用户对话",
     "Control how AI plays a role and interacts with users", PaintedIcon::sparkle},
    {"角色设定提示词", "Role Settings Prompt", "定义角色的详细设定信息",
     "Define the detailed setting information of the role", PaintedIcon::person},
    {"性格特点提示词", "Personality Prompt", "定义角色的性格特点", "Define the personality characteristics of the role",
     PaintedIcon::heart},
    {"场景设定提示词", "Scenario Prompt", "定义角色所处的场景", "Defines the scene the role is in",
     PaintedIcon::compass},
    {"事件描述提示词", "Event Description Prompt", "事件书事件提示模版", "Describes the active event",
     PaintedIcon::checklist},
    {"事件完成检查提示词", "Event Completion Prompt", "判断事件是否完成的提示词",
     "Judges whether an event is complete", PaintedIcon::checkCircle},
    {"对话示例提示词", "Message Example Prompt", "提供角色的对话示例", "Gives the role's example dialogue",
     PaintedIcon::chatBubble},
    {"历史记录后指令提示词", "Post History Instructions Prompt", "在历史记录后添加的指令",
     "Add instructions after the history record", PaintedIcon::list},
    {"面具设置提示词", "Mask Settings Prompt", "定义面具的设定信息", "Define the setting information of the mask",
     PaintedIcon::mask},
    {"记忆提取提示词", "Memory Extractor Prompt", "从对话中提取记忆的提示词", "Extract memory from the conversation",
     PaintedIcon::puzzle},
    {"角色信息提取提示词", "Character Info Extractor Prompt",
     "基于对话与记事本数据分析角色信息变更，并输出写回记事本的更新",
     "Analyze chat and notebook data to detect character info changes and produce notebook updates",
     PaintedIcon::notes},
    {"记忆使用提示词", "Memory Prompt", "使用记忆的提示词", "Used when memories are included", PaintedIcon::bookmark},
    {"AI帮答提示词", "Suggested Replies Prompt", "生成用户回复建议的提示词", "Generate user reply suggestions",
     PaintedIcon::magicWand},
    {"标题生成提示词", "Title Prompt", "生成对话标题的提示词", "Generate the title of the conversation",
     PaintedIcon::article},
    {"知识库使用提示词", "Knowledge Base Prompt", "使用知识库信息时的提示词", "Use knowledge base information",
     PaintedIcon::bookmarkBook},
    {"历史消息总结提示词", "History Summary Prompt", "总结归档对话并提取记忆的提示词",
     "Summarize the conversation and extract memory", PaintedIcon::history},
    {"群聊系统提示词", "Group Chat System Prompt", "控制AI如何扮演角色与多人互动",
     "Control how AI plays a role and interacts with multiple users", PaintedIcon::atSign},
    {"翻译提示词", "Translation Prompt", "用于翻译文本的提示词", "Translate text", PaintedIcon::globe},
    {"永久记忆提示词", "Persistent Memory Prompt", "在对话中引用历史永久记忆时使用的提示词", "Use persistent memory",
     PaintedIcon::save},
    {"朋友圈动态生成提示词", "Moments Generator Prompt", "根据聊天记录生成朋友圈动态内容", "Generate moments content",
     PaintedIcon::heartFilled},
    {"朋友圈评论回复提示词", "Moments Comment Reply Prompt", "生成角色对朋友圈评论的回复",
     "Generate moments comment reply", PaintedIcon::comment},
    {"故事续写提示词", "Story Continuation Prompt", "生成故事的后续对话内容", "Generate story continuation",
     PaintedIcon::book},
    {"故事单句重写提示词", "Story Line Rewrite Prompt", "重写故事中的单句对话", "Rewrites one line of a story",
     PaintedIcon::edit},
    {"故事后续重写提示词", "Story Follow-on Rewrite Prompt", "重写故事的后续对话内容",
     "Rewrites the lines that follow", PaintedIcon::refresh},
    {"故事结尾生成提示词", "Story Ending Prompt", "为已完结故事生成续集内容", "Generate story ending",
     PaintedIcon::stopCircle},
    {"聊天重写提示词", "Chat Rewrite Prompt", "用于聊天消息重写时的指导提示词", "Rewrite chat message",
     PaintedIcon::undo},
    {"图片上下文总结提示词", "Image Context Summary Prompt", "用于总结图片上下文信息生成角色说明的提示词",
     "Summarises what a picture shows, to describe a role", PaintedIcon::image},
    {"图片转角色卡提示词", "Image to Role Card Prompt", "用于分析图片生成完整角色卡片信息的提示词",
     "Turns a picture into a complete role card", PaintedIcon::apps},
    {"角色更新AI系统提示词", "Role Update System Prompt", "用于AI修改角色设定的系统提示词",
     "The system prompt the AI uses when it changes a role's settings", PaintedIcon::settings},
    {"LivePage生成提示词", "LivePage Generation Prompt", "根据用户描述生成完整的LivePage配置",
     "Generate complete LivePage configuration from user description", PaintedIcon::description},
    {"LivePage修改提示词", "LivePage Modification Prompt", "基于当前配置与修改需求调整LivePage",
     "Modify LivePage based on current config and requirements", PaintedIcon::wrench},
    {"记事本自动加载提示词", "Notebook Auto-load Prompt", "当记事本数据自动加载到对话上下文时使用的提示词",
     "Prompt used when notebook data is auto-loaded into chat context", PaintedIcon::notes},
};
// Catches an entry added or dropped by accident, but not a wrong order. A new editable key needs
// its entry at the same position as in editablePromptKeys(), or the cards after it show the wrong
// names.
static_assert(std::size(kTemplates) == 32);

// Finds the entry by the key's position among the editable keys. indexOf() gives -1 for a key that
// is not editable, and a position past the table is refused too; both yield null, which the
// callers turn into a fallback. The pointer refers to a constant table and stays valid.
const TemplateInfo* infoOf(PromptKey key) {
    const int at = editablePromptKeys().indexOf(key);
    return at >= 0 && at < int(std::size(kTemplates)) ? &kTemplates[at] : nullptr;
}

// One template's card: it opens the editor on a click.
class TemplateCard final : public QWidget {
public:
    TemplateCard(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {
        setObjectName(QStringLiteral("promptTemplateCard"));
        // A plain QWidget subclass paints a style sheet background only with this attribute set.
        setAttribute(Qt::WA_StyledBackground, true);
        setCursor(Qt::PointingHandCursor);
        // The colour is read once, when the card is made, so a card takes on another scheme only
        // when rebuild() creates it anew. The selector uses the object name, which keeps the
        // background off the labels inside.
        setStyleSheet(QStringLiteral("#promptTemplateCard { background: %1; border-radius: 12px; }")
                          .arg(AppTheme::scheme().surfaceContainerHigh.name()));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and only if the pointer is still over the card, so a press can be
        // abandoned by dragging away. The callback is the last thing done here, with no access to
        // the card after it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

}  // namespace

QString PromptSettingsPage::displayName(PromptKey key) {
    const TemplateInfo* info = infoOf(key);
    // A key without a table entry is shown under its internal name.
    return info ? pickText(info->nameZh, info->nameEn) : promptKeyName(key);
}

QString PromptSettingsPage::description(PromptKey key) {
    const TemplateInfo* info = infoOf(key);
    return info ? pickText(info->descriptionZh, info->descriptionEn) : QString();
}

PaintedIcon PromptSettingsPage::icon(PromptKey key) {
    const TemplateInfo* info = infoOf(key);
    return info ? info->icon : PaintedIcon::article;
}

// listRules() is called while the page is still being built, and its lambdas use m_store and
// m_list when they run. That is why load() waits until the end of the constructor, when the layout
// for the cards exists.
PromptSettingsPage::PromptSettingsPage(PromptStore& store, QWidget* parent)
    : QWidget(parent), m_store(store), m_overrides(this, listRules()) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(pickText("提示词设置", "Prompt Settings"), "promptSettingsBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    QToolButton* resetAll = bar->addIconButton("promptSettingsResetAll", PaintedIcon::restore,
                                               pickText("重置全部提示词", "Reset All Prompts"));
    column->addWidget(bar);
    // The reset is a coroutine that waits for a dialog, so the click only starts it.
    connect(resetAll, &QToolButton::clicked, this, [this] { fireAndForget(showResetConfirmDialog()); });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    m_list = new QVBoxLayout(body);
    m_list->setContentsMargins(12, 4, 12, 12);
    m_list->setSpacing(8);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    // An override written anywhere (another page, an import, a restore) shows here as it is stored.
    connect(&m_store, &PromptStore::customPromptChanged, this,
            [this](const QString& key, StoreChanges kinds) { m_overrides.note(key, kinds); });
    // The overrides are read at once (the cards are built when they are in).
    m_overrides.load();
}

namespace {

// Turns the stored object into a list of rows, as the list follower works on rows with a key.
// {"title": "abc"} becomes one row {"key": "title", "text": "abc"}; customPrompts() does the
// reverse.
std::vector<Json> overrideRows(const Json& prompts) {
    std::vector<Json> rows;
    for (auto it = prompts.begin(); it != prompts.end(); ++it) rows.push_back(Json{{"key", it.key()}, {"text", *it}});
    return rows;
}

}  // namespace

// Tells m_overrides how to identify a row, how to read the store in full or for some keys, and
// what to do after a successful or failed read. The lambdas capture this, so they must not run
// after the page is gone.
ListFollower<Json>::Rules PromptSettingsPage::listRules() {
    ListFollower<Json>::Rules rules;
    rules.keyOf = [](const Json& row) { return jsonText(row, "key"); };
    // The store is read on the spot; readyTask() only wraps the finished value in the task type
    // that the rule has to return.
    rules.readAll = [this] { return readyTask(overrideRows(m_store.getCustomPrompts())); };
    rules.read = [this](std::vector<QString> keys) {
        // One copy of the overrides serves the whole batch, so the keys in it are answered from
        // the same state.
        const Json prompts = m_store.getCustomPrompts();
        ListFollower<Json>::Stored stored;
        for (const QString& key : keys) {
            const auto it = prompts.find(toStd(key));
            // A key that is no longer stored is reported with no value instead of being left out,
            // which is how the follower can tell a removed override from one it was not told
            // about.
            if (it == prompts.end())
                stored.emplace_back(key, std::nullopt);
            else
                stored.emplace_back(key, Json{{"key", toStd(key)}, {"text", *it}});
        }
        return readyTask(std::move(stored));
    };
    // The changed keys are ignored and the full list is drawn again; the number of cards is small
    // and fixed by the editable keys.
    rules.shown = [this](const std::vector<QString>&) { rebuild(); };
    rules.failed = [this](const QString& error) {
        // Listed without overrides; the stored text is kept in a file before a save replaces it.
        logLine(QStringLiteral("读取自定义提示词失败: ") + error);
        // Keeping the raw text here is what makes keepUnreadable() act before the next write.
        // While it is set, the page has not yet put that text anywhere else.
        m_unreadable = m_store.customPromptsText();
        ToastUtils::showError(
            pickText("无法读取已保存的自定义提示词，列表中显示的是默认提示词",
                     "The stored custom prompts cannot be read; the templates are listed without them"));
        // The cards come from the template keys and not from the overrides, so the list can still
        // be drawn and used after a failed read.
        rebuild();
    };
    return rules;
}

// Puts the followed rows back into one object, key to text. It reflects what m_overrides has
// loaded, so it is empty until the first read is in.
Json PromptSettingsPage::customPrompts() const {
    Json out = Json::object();
    for (const Json& row : m_overrides.rows()) out[toStd(jsonText(row, "key"))] = row.value("text", Json(""));
    return out;
}

// Must be called before any write to the overrides; true means the caller may go on. With
// unreadable text pending it first copies that text to a file, then clears the store and reloads
// the list. False means the caller must stop, and the user has already been told why.
bool PromptSettingsPage::keepUnreadable() {
    if (!m_unreadable) return true;
    // The error starts out filled, so a missing path provider counts as a failure without a branch
    // of its own. Only a successful write clears it.
    QString error = QStringLiteral("no documents folder");
    QString path;
    if (auto* paths = plugin<PathProvider>()) {
        // The time in milliseconds is part of the file name, so a later rescue gets a file of its
        // own instead of replacing an earlier one.
        path = paths->documentsPath() + QStringLiteral("/custom_prompts_unreadable_") +
               QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".json");
        if (ApiConfig::writePrivateFile(path, m_unreadable->toUtf8(), &error)) error.clear();
    }
    if (!error.isEmpty()) {
        ToastUtils::showError(pickText("无法保留读取不了的自定义提示词，未保存: ",
                                       "The unreadable custom prompts could not be kept, nothing was saved: ") +
                              error);
        // m_unreadable is still set here, so the next attempt to save tries the file again.
        return false;
    }
    // Dropped only now that the file holds the text; before the write, this was the page's one
    // copy.
    m_unreadable.reset();
    ToastUtils::showInfo(pickText("读取不了的自定义提示词已另存为 ", "The unreadable custom prompts were kept in ") +
                         path);
    // The store is cleared after the copy is written, never before, so a failed write cannot cost
    // the user the stored text.
    if (!m_store.clearCustomPrompts()) {
        ToastUtils::showError(pickText("自定义提示词未能保存", "The custom prompts could not be saved"));
        return false;
    }
    // The list can be read again now.
    m_overrides.load();
    return true;
}

// Throws the cards away and builds them again in the order of editablePromptKeys(). Nothing is
// updated in place, so pointers to cards or their labels must not be kept across a call.
void PromptSettingsPage::rebuild() {
    clearLayout(m_list);
    const ColorScheme& s = AppTheme::scheme();
    for (PromptKey key : editablePromptKeys()) {
        // The key is captured by value and the work runs on the page, so an editor that is still
        // open is not affected when its card is replaced. The card has no parent until it is added
        // to m_list below.
        auto* card = new TemplateCard([this, key] { fireAndForget(editPrompt(key)); }, nullptr);
        // Identifies the card by its key, since the cards share one object name.
        card->setProperty("promptKey", promptKeyName(key));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 8, 10);
        auto* picture = paintedIconLabel(icon(key), 28, card, s.primary);
        picture->setObjectName(QStringLiteral("promptTemplateIcon"));
        row->addWidget(picture);
        row->addSpacing(8);
        auto* texts = new QVBoxLayout();
        auto* name = plainLabel(displayName(key), card);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        auto* desc = plainLabel(description(key), card);
        desc->setWordWrap(true);
        desc->setStyleSheet(QStringLiteral("color: %1;").arg(s.onSurfaceVariant.name()));
        texts->addWidget(name);
        texts->addWidget(desc);
        row->addLayout(texts, 1);
        // The badge depends on whether an override is stored, not on how its text compares with
        // the built-in one.
        if (m_overrides.find(promptKeyName(key))) {
            auto* badge = new QLabel(pickText("已自定义", "Customized"), card);
            badge->setObjectName(QStringLiteral("promptTemplateCustomized"));
            badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 2px 8px;")
                                     .arg(s.primaryContainer.name(), s.onPrimaryContainer.name()));
            row->addWidget(badge);
        }
        auto* chevron = new QLabel(card);
        chevron->setPixmap(paintedIcon(PaintedIcon::chevronRight).pixmap(20, 20));
        row->addWidget(chevron);
        m_list->addWidget(card);
    }
    m_list->addStretch();
}

// Opens the editor for one template, waits until it is closed and stores what it handed over. The
// cards are not touched here.
QCoro::Task<void> PromptSettingsPage::editPrompt(PromptKey key) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    // The page can be destroyed while the editor is open, so its survival is checked after the
    // wait, before any member is used.
    QPointer<PromptSettingsPage> self(this);
    const std::string name = toStd(promptKeyName(key));
    // The same copy goes to the editor and into the comparison after it, so both work with one
    // built-in text.
    const QString defaultText = PromptTemplates::text(key);
    std::optional<QString> current;
    // With no override stored, current stays empty, which the editor can tell apart from an
    // override with an empty text.
    if (const Json* row = m_overrides.find(toQ(name))) current = jsonText(*row, "text");
    // Outer: the editor was saved; inner: the new override, or none to remove it.
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    // The callback captures the shared result and neither the page nor this coroutine, so it stays
    // valid whichever of them ends first.
    auto* editor = new PromptEditDialog(displayName(key), defaultText, current,
                                        [result](std::optional<QString> value) { *result = std::move(value); });
    auto shown = nav->pushForResult(editor);
    co_await std::move(shown);
    // Leaving with the back button keeps the outer value empty and nothing is written. A save of
    // the built-in text sets the outer value with an empty inner one, which removes the override;
    // a save of "abc" sets both, and "abc" is stored.
    if (!self || !*result) co_return;
    const std::optional<QString>& value = **result;
    // Comes before the write, because storing a new override would otherwise replace the
    // unreadable text while no copy of it exists.
    if (!keepUnreadable()) co_return;
    // A text that is the built-in one (as "{{original}}" alone gives) removes the override too.
    const bool stored = m_store.setCustomPrompt(toQ(name), !value || *value == defaultText ? std::nullopt : value);
    // Only a failure is reported. After a success the badge follows from the store's
    // customPromptChanged signal.
    if (!stored) ToastUtils::showError(pickText("自定义提示词未能保存", "The custom prompts could not be saved"));
}

// Clears the overrides after the user has typed the word "reset".
QCoro::Task<void> PromptSettingsPage::showResetConfirmDialog() {
    QPointer<PromptSettingsPage> self(this);
    const ConfirmWordDialog::Texts texts{
        pickText("重置全部提示词", "Reset All Prompts"),
        pickText("此操作将清除所有自定义提示词设置。\n请输入\"reset\"以确认操作。",
                 "This operation will clear all custom prompt settings. Please enter 'reset' to confirm."),
        pickText("请输入\"reset\"", "Please enter 'reset'"), pickText("确定", "Confirm"),
        pickText("输入的确认词不正确", "Incorrect confirmation word")};
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("reset"), texts);
    const bool confirmed = co_await std::move(asking);
    // A dismissed dialog ends here without a change, and so does a page that was closed during the
    // wait.
    if (!self || !confirmed) co_return;
    // A reset discards stored text as well, so unreadable overrides are saved to a file first; if
    // that fails, nothing is cleared.
    if (!keepUnreadable()) co_return;
    if (!m_store.clearCustomPrompts())
        ToastUtils::showError(pickText("自定义提示词未能保存", "The custom prompts could not be saved"));
}

}  // namespace vorel
