/*
 * Shows a story's metadata, cast and generation settings for editing and merges them into the
 * stored record on Save. The constructor builds the form and starts initializeServices, which
 * loads the configuration, the API list, the role library and the cast and then completes
 * m_loaded, which saveAllSettings waits for. Edits go to m_cast, m_selectedApiId and
 * m_contextCount, and rebuildCast and rebuildApis make the widgets anew from them; text fields
 * keep their own values until they are read. Coroutines hold the page weakly, because it may be
 * closed while they wait.
 */
#include "story/ui/story_info_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/avatar_widget.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/flow_layout.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"
#include "storage/stores/story_store.h"
#include "story/story_cast.h"
#include "story/story_data.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace vorel {

namespace {

// The colour is taken from the scheme once, when the label is made.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(AppTheme::scheme().onSurfaceVariant)));
    return label;
}

QLabel* sectionHeading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPixelSize(16);
    label->setFont(f);
    return label;
}

QLineEdit* lineField(const char* name, const QString& hint, const QString& text, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    return field;
}

// The language is picked first and the number filled in after: 50 gives "50条" or "50 lines".
QString countText(qint64 count) {
    return pickText(QStringLiteral("%1条"), QStringLiteral("%1 lines")).arg(count);
}

// For display only; the entry keeps its empty name.
QString roleLabel(const Json& entry) {
    const QString name = jsonText(entry, "name");
    return name.isEmpty() ? pickText("未命名角色", "Unnamed Role") : name;
}

// A row of the role picker: the whole row picks the role.
class PickRow final : public QWidget {
public:
    PickRow(std::function<void()> onPick, QWidget* parent) : QWidget(parent), m_onPick(std::move(onPick)) {}

protected:
    // The pick happens on release inside the row, so a press can be called off by dragging away.
    // The callback may close the dialog that owns this row, so nothing follows it.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (isEnabled() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onPick)
            m_onPick();
    }

private:
    std::function<void()> m_onPick;
};

// The green tick of a role already in the cast; it keeps its colour on its disabled row.
class TickMark final : public QWidget {
public:
    explicit TickMark(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

protected:
    // QLabel greys its pixmap out when it is disabled, so the tick is painted directly instead.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(0, 0, paintedIconPixmap(PaintedIcon::check, 20, QColor(0x4C, 0xAF, 0x50), devicePixelRatioF()));
    }
};

// Returns the dialog without showing it; the caller runs it and deletes it. The library and cast
// are read only while the rows are built, and each row keeps its own copy of its role, so the
// references need not outlive this call.
QDialog* pickerDialog(const Json& library, const Json& cast, std::function<void(const Json&)> onPick, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("storyAddRoleDialog"));
    dialog->setWindowTitle(pickText("添加角色", "Add role"));
    dialog->setMinimumWidth(360);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(sectionHeading(dialog->windowTitle(), dialog));
    auto* area = new QScrollArea(dialog);
    area->setFixedHeight(400);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(area);
    auto* rows = new QVBoxLayout(host);
    rows->setContentsMargins(0, 0, 0, 0);
    if (library.empty()) {
        auto* none = new QLabel(pickText("暂无角色，请先创建角色", "No roles yet: create a role first"), host);
        none->setObjectName(QStringLiteral("storyAddRoleEmpty"));
        none->setAlignment(Qt::AlignCenter);
        rows->addWidget(none, 1);
    }
    // onPick runs code from outside, after which the dialog may be gone; the weak pointer is
    // checked before accept is called.
    QPointer<QDialog> guard(dialog);
    for (const Json& role : library) {
        // A role already in the cast stays listed with a tick, but its row is disabled so that it
        // cannot be picked a second time.
        const bool inCast = StoryCast::contains(cast, jsonText(role, "id"));
        auto* row = new PickRow(
            [guard, onPick, role] {
                // The role is handed on before the dialog closes, so the caller needs no result
                // from the dialog.
                if (onPick) onPick(role);
                if (guard) guard->accept();
            },
            host);
        row->setObjectName(QStringLiteral("storyAddRoleRow"));
        row->setProperty("roleId", jsonText(role, "id"));
        row->setEnabled(!inCast);
        row->setCursor(inCast ? Qt::ArrowCursor : Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 6, 4, 6);
        line->addWidget(new AvatarWidget(jsonText(role, "avatar"), 40, false, row));
        auto* texts = new QVBoxLayout();
        auto* name = plainLabel(roleLabel(role), row);
        // Role names are shown literally, even when they contain markup.
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        if (const QString desp = jsonText(role, "desp"); !desp.isEmpty()) {
            auto* detail = new ElidedLabel(desp, 2, row);
            detail->setColor(Qt::gray);
            texts->addWidget(detail);
        }
        line->addLayout(texts, 1);
        if (inCast) {
            auto* tick = new TickMark(row);
            tick->setObjectName(QStringLiteral("storyAddRoleTick"));
            line->addWidget(tick);
        }
        // Clicks on the avatar, the texts or the tick have to land on the row itself. findChildren
        // also returns nested children but only those that exist by now, so this must stay after
        // the last one is added.
        for (QWidget* child : row->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        rows->addWidget(row);
    }
    rows->addStretch(1);
    area->setWidget(host);
    column->addWidget(area);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("storyAddRoleCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return dialog;
}

}  // namespace

// The widgets must all exist before rebuildSections runs, and that first run shows the page with
// empty lists until the loads have filled them. Name, author, description and link come from the
// passed meta, while the prompt is read from the content inside the record.
StoryInfoPage::StoryInfoPage(std::shared_ptr<AppStores> stores, Args args, QWidget* parent)
    : QWidget(parent), m_stores(std::move(stores)), m_args(std::move(args)) {
    setObjectName(QStringLiteral("appPage"));
    // A QWidget subclass paints the background from a style sheet only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(pickText("故事设置", "Story settings"), "storyInfoBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    QPushButton* save = bar->addTextButton("storyInfoSave", pickText("保存", "Save"));
    save->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(AppTheme::scheme().primary)));
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(16, 16, 16, 16);
    fields->setSpacing(6);
    const Json& meta = m_args.meta;
    fields->addWidget(sectionHeading(pickText("基本信息", "Basic information"), form));
    fields->addWidget(caption(pickText("名称", "Name"), form));
    m_name =
        lineField("storyInfoName", pickText("请输入故事名称", "Please enter story name"), jsonText(meta, "name"), form);
    fields->addWidget(m_name);
    fields->addWidget(caption(pickText("作者", "Author"), form));
    m_author = lineField("storyInfoAuthor", pickText("请输入作者名称", "Please enter author name"),
                         jsonText(meta, "author"), form);
    fields->addWidget(m_author);
    fields->addWidget(caption(pickText("故事描述", "Story description"), form));
    m_detail = new QPlainTextEdit(jsonText(meta, "detail"), form);
    m_detail->setObjectName(QStringLiteral("storyInfoDetail"));
    m_detail->setPlaceholderText(pickText("请输入故事详情描述……", "Please enter story description..."));
    // Tab moves on to the next field instead of inserting a tab character.
    m_detail->setTabChangesFocus(true);
    // Room for three lines plus 24 pixels: a line spacing of 18 gives 78.
    m_detail->setFixedHeight(QFontMetrics(m_detail->font()).lineSpacing() * 3 + 24);
    fields->addWidget(m_detail);
    fields->addWidget(caption(pickText("链接", "Link"), form));
    m_link = lineField("storyInfoLink", pickText("请输入相关链接", "Please enter link"), jsonText(meta, "link"), form);
    fields->addWidget(m_link);
    fields->addWidget(caption(pickText("故事提示词（可选）", "Story prompt (Optional)"), form));
    TextareaWithFullScreen::Options prompt;
    prompt.labelText = pickText("故事提示词", "Story prompt");
    prompt.hintText = pickText("请输入故事提示词，用于指导AI生成和续写故事内容",
                               "Please enter story prompt, used to guide AI to generate and rewrite story content");
    prompt.maxLines = 4;
    prompt.inlineDecoration = false;
    m_prompt = new TextareaWithFullScreen(prompt, form);
    m_prompt->setObjectName(QStringLiteral("storyInfoPrompt"));
    m_prompt->field()->setPlaceholderText(prompt.hintText);
    // The stored prompt; content that cannot be read leaves the field empty.
    if (const Json* content = jsonMember(m_args.record, "content")) {
        // The content is JSON kept as text within the record, so it has to be parsed on its own,
        // down to a fixed nesting depth.
        const auto decoded = parseJson(jsonText(m_args.record, "content").toUtf8(), kStoryJsonMaxDepth);
        if (decoded && decoded->is_object())
            m_prompt->setText(jsonText(*decoded, "system_prompt"));
        else
            logLine(QStringLiteral("解析故事提示词失败: ") +
                    (content->is_string() ? QStringLiteral("invalid JSON") : QStringLiteral("not text")));
    }
    fields->addWidget(m_prompt);
    m_openLink = new QPushButton(paintedIcon(PaintedIcon::openInNew, AppTheme::scheme().primary),
                                 pickText("打开链接", "Open link"), form);
    m_openLink->setObjectName(QStringLiteral("storyInfoOpenLink"));
    fields->addWidget(m_openLink);
    fields->addSpacing(12);

    auto* castHeader = new QHBoxLayout();
    castHeader->addWidget(sectionHeading(pickText("角色管理", "Role management"), form), 1);
    auto* addRole = new QPushButton(paintedIcon(PaintedIcon::plus, AppTheme::scheme().primary),
                                    pickText("添加角色", "Add role"), form);
    addRole->setObjectName(QStringLiteral("storyInfoAddRole"));
    addRole->setProperty("role", QStringLiteral("text"));
    castHeader->addWidget(addRole);
    fields->addLayout(castHeader);
    // A layout of its own for the cast cards, so that rebuildCast can empty and refill it without
    // touching the rest of the form.
    m_castList = new QVBoxLayout();
    m_castList->setSpacing(8);
    fields->addLayout(m_castList);
    auto* divider = new QFrame(form);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(AppTheme::scheme().outlineVariant)));
    fields->addSpacing(8);
    fields->addWidget(divider);
    // The button exists only when the opener passed a restart callback.
    if (m_args.restart) {
        auto* restart = new QPushButton(pickText("重新开始故事", "Restart story"), form);
        restart->setObjectName(QStringLiteral("storyInfoRestart"));
        fields->addWidget(restart);
        connect(restart, &QPushButton::clicked, this, &StoryInfoPage::restartStory);
    }

    // Its parent, the form, is also where rebuildCast and buildCastCard take the parent for their
    // widgets from, so the section must exist before the first rebuild.
    m_aiSection = new QWidget(form);
    auto* ai = new QVBoxLayout(m_aiSection);
    ai->setContentsMargins(0, 12, 0, 0);
    ai->addWidget(sectionHeading(pickText("AI生成配置", "AI generation"), m_aiSection));
    ai->addWidget(
        caption(pickText("选择用于故事生成功能的API配置", "The API configuration that writes the story"), m_aiSection));
    m_apiChips = new QWidget(m_aiSection);
    m_apiLayout = new FlowLayout(m_apiChips, 8, 8);
    ai->addWidget(m_apiChips);
    m_noApis = new QLabel(pickText("暂无API配置，请在设置中添加", "No API configuration yet: add one first"), m_aiSection);
    m_noApis->setObjectName(QStringLiteral("storyInfoNoApis"));
    m_noApis->setStyleSheet(QStringLiteral("color: grey;"));
    ai->addWidget(m_noApis);
    ai->addSpacing(12);
    ai->addWidget(sectionHeading(pickText("对话上下文条数", "Lines of context"), m_aiSection));
    ai->addWidget(
        caption(pickText("生成时使用的上下文对话数量（最后N条）", "How many earlier lines the AI reads when it writes"), m_aiSection));
    auto* countRow = new QHBoxLayout();
    // The slider keeps a plain callback, so the page is checked through a weak pointer before it
    // is touched.
    QPointer<StoryInfoPage> self(this);
    // From 5 to 500 in 99 steps: 495 / 99 = 5, so the slider moves through 5, 10, 15 and so on.
    m_countSlider = new EnhancedSlider(
        double(m_contextCount), 5, 500, 99, countText(m_contextCount),
        [self](double value) {
            if (self) self->setContextCount(value);
        },
        5, 0, m_aiSection);
    m_countSlider->setObjectName(QStringLiteral("storyInfoContextSlider"));
    m_countValue = plainLabel(countText(m_contextCount), m_aiSection);
    m_countValue->setObjectName(QStringLiteral("storyInfoContextValue"));
    m_countSlider->bindValueLabel(m_countValue);
    countRow->addWidget(m_countSlider, 1);
    countRow->addWidget(m_countValue);
    ai->addLayout(countRow);
    fields->addWidget(m_aiSection);
    fields->addStretch(1);
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    connect(save, &QPushButton::clicked, this, [this] { fireAndForget(saveAllSettings()); });
    connect(m_openLink, &QPushButton::clicked, this, &StoryInfoPage::openLink);
    connect(addRole, &QPushButton::clicked, this, [this] { fireAndForget(showAddRoleDialog()); });
    // m_initialised is still false here, so this first run hides the AI section; the run at the
    // end of initializeServices shows it.
    rebuildSections();
    fireAndForget(initializeServices());
}

StoryInfoPage::~StoryInfoPage() = default;

// Loads one thing after another. The configuration comes first so that the selected id is known
// when loadApiConfigs draws the chips. After each wait the page is checked before a member is
// used.
QCoro::Task<void> StoryInfoPage::initializeServices() {
    QPointer<StoryInfoPage> self(this);
    // Only marks the section as ready to show; rebuildSections at the end acts on it.
    m_initialised = true;
    auto config = loadStoryConfig();
    co_await std::move(config);
    if (!self) co_return;
    auto apis = loadApiConfigs();
    co_await std::move(apis);
    if (!self) co_return;
    loadAllRoleConfigs();
    loadStoryRoles();
    // Releases a save that is waiting. The loads catch and log their own exceptions, so a failed
    // one does not keep the save waiting.
    m_loaded.complete(true);
    rebuildSections();
}

// Takes the API id and the context count from the story's content. Without an id of its own, the
// story gets the id of the default API configuration. If something throws on the way, the default
// is asked for once more.
QCoro::Task<void> StoryInfoPage::loadStoryConfig() {
    QPointer<StoryInfoPage> self(this);
    // The coroutine's own share keeps the stores alive while it waits, even if the page is
    // destroyed.
    const std::shared_ptr<AppStores> stores = m_stores;
    try {
        if (jsonMember(m_args.record, "content")) {
            const auto content = parseJson(jsonText(m_args.record, "content").toUtf8(), kStoryJsonMaxDepth);
            // Caught further down in this function: the reason is logged and the default
            // configuration is tried.
            if (!content || !content->is_object()) throw std::runtime_error("the story is not a JSON object");
            if (const Json* id = jsonMember(*content, "selectedApiId"))
                m_selectedApiId =
                    id->is_null() ? std::nullopt : std::optional<QString>(jsonText(*content, "selectedApiId"));
            if (const Json* count = jsonMember(*content, "contextCount")) {
                // A stored null means 50 lines, and a missing key leaves the member as it was.
                if (count->is_null())
                    m_contextCount = 50;
                else if (const auto n = StoryData::integer(*content, "contextCount"))
                    m_contextCount = *n;
                else
                    throw std::runtime_error("contextCount is not a whole number");
            }
            // The story's own choice wins, and the store is not asked at all.
            if (m_selectedApiId) co_return;
        }
        auto loading = stores->apiConfigs().getDefaultApiConfig();
        const Json config = co_await std::move(loading);
        // The page may have closed during the wait; then the result is dropped.
        if (self) m_selectedApiId = jsonText(config, "id");
        co_return;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("加载故事配置失败: ") + errorText(e));
    }
    // Reached only after an exception, as the successful ways return above. C++ forbids co_await
    // inside a catch block, so the second attempt has to stand after it.
    if (!self) co_return;
    // Once more, the default configuration alone.
    try {
        auto loading = stores->apiConfigs().getDefaultApiConfig();
        const Json config = co_await std::move(loading);
        if (self) m_selectedApiId = jsonText(config, "id");
    } catch (const std::exception& again) {
        logLine(QStringLiteral("加载默认API配置也失败: ") + errorText(again));
    }
}

// On failure the list stays as it was and the error is only logged, so the rest of the page still
// loads.
QCoro::Task<void> StoryInfoPage::loadApiConfigs() {
    QPointer<StoryInfoPage> self(this);
    const std::shared_ptr<AppStores> stores = m_stores;
    try {
        auto loading = stores->apiConfigs().getApiConfigs();
        Json configs = co_await std::move(loading);
        if (!self) co_return;
        // Anything but an array counts as an empty list, which rebuildApis shows as the "no
        // configuration" text.
        m_apiConfigs = configs.is_array() ? std::move(configs) : Json::array();
        rebuildApis();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("加载API配置失败: ") + errorText(e));
    }
}

// Reads the library that the role picker offers. This call does not wait, so the page cannot go
// away in the middle and needs no weak pointer.
void StoryInfoPage::loadAllRoleConfigs() {
    try {
        const Json roles = m_stores->roles().getRoleConfigs();
        m_roleLibrary = roles.is_array() ? roles : Json::array();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("加载角色配置失败: ") + errorText(e));
    }
}

// Content that is no object or has no list of roles leaves the cast alone without a log line; an
// entry of the wrong kind is logged.
void StoryInfoPage::loadStoryRoles() {
    try {
        const auto content = parseJson(jsonText(m_args.record, "content").toUtf8(), kStoryJsonMaxDepth);
        if (!content || !content->is_object()) return;
        const Json* roles = jsonMember(*content, "roles");
        if (!roles || !roles->is_array()) return;
        // Collected apart and moved over only when complete: with an object followed by the number
        // 5, the second entry throws and the first is not taken over either.
        Json cast = Json::array();
        for (const Json& entry : *roles) {
            if (!entry.is_object()) throw std::runtime_error("a cast entry is not an object");
            cast.push_back(entry);
        }
        m_cast = std::move(cast);
        rebuildCast();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("加载故事角色失败: ") + errorText(e));
    }
}

void StoryInfoPage::rebuildSections() {
    // Goes by the text in the field at the moment of the call.
    m_openLink->setVisible(!m_link->text().isEmpty());
    m_aiSection->setVisible(m_initialised);
    rebuildCast();
    rebuildApis();
}

// Draws the chips and the context count again from the members. A click on a chip leads here
// through setSelectedApiId, so clearLayout meets a button that is still emitting its signal and
// must not destroy it on the spot.
void StoryInfoPage::rebuildApis() {
    clearLayout(m_apiLayout);
    for (const Json& config : m_apiConfigs) {
        const QString id = jsonText(config, "id");
        const QString name = jsonText(config, "name");
        auto* chip = new QPushButton(name.isEmpty() ? pickText("未命名配置", "Unnamed configuration") : name, m_apiChips);
        chip->setObjectName(QStringLiteral("storyInfoApiChip"));
        chip->setProperty("role", QStringLiteral("chip"));
        chip->setProperty("apiId", id);
        chip->setCheckable(true);
        // An id that is not in the list checks no chip, yet it stays selected and is saved.
        chip->setChecked(m_selectedApiId && *m_selectedApiId == id);
        connect(chip, &QPushButton::clicked, this, [this, id] { setSelectedApiId(id); });
        m_apiLayout->addWidget(chip);
    }
    // The text and the chip area take turns: exactly one of them is switched on.
    m_noApis->setVisible(m_apiConfigs.empty());
    m_apiChips->setVisible(!m_apiConfigs.empty());
    // A count read from the story or set by the slider reaches both the handle and the number
    // beside it here.
    m_countSlider->setValue(double(m_contextCount), countText(m_contextCount));
    m_countValue->setText(countText(m_contextCount));
}

// Each card remembers its position in m_cast, so any change to the order or length of the cast has
// to be followed by this call; otherwise a card's menu would act on a different role.
void StoryInfoPage::rebuildCast() {
    clearLayout(m_castList);
    if (m_cast.empty()) {
        // The form itself is no member, so it is reached as the parent of the AI section.
        auto* empty =
            new QLabel(pickText("暂无角色，请先创建角色", "No roles yet: create a role first"), m_aiSection->parentWidget());
        empty->setObjectName(QStringLiteral("storyInfoCastEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(64);
        empty->setStyleSheet(QStringLiteral("QLabel { color: grey; border: 1px dashed %1; border-radius: 12px; }")
                                 .arg(AppTheme::cssRgba(AppTheme::scheme().outlineVariant)));
        m_castList->addWidget(empty);
        return;
    }
    for (int i = 0; i < int(m_cast.size()); ++i) m_castList->addWidget(buildCastCard(i));
}

// The index must be valid. The reference to the entry serves only while the card is built; the
// menu handler keeps copies of the index and the main flag, because m_cast may change later.
QWidget* StoryInfoPage::buildCastCard(int index) {
    const Json& entry = m_cast[size_t(index)];
    const bool main = StoryCast::isMain(entry);
    const ColorScheme& scheme = AppTheme::scheme();
    auto* card = new QFrame(m_aiSection->parentWidget());
    card->setObjectName(QStringLiteral("storyInfoCastCard"));
    card->setProperty("roleId", jsonText(entry, "id"));
    // The selector names the card, so the border is not passed on to the labels inside it.
    card->setStyleSheet(
        main ? QStringLiteral("#storyInfoCastCard { border: 2px solid %1; border-radius: 12px; }")
                   .arg(AppTheme::cssRgba(scheme.primary))
             : QStringLiteral("#storyInfoCastCard { border: 1px solid rgba(158,158,158,77); border-radius: 12px; }"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 8, 10);
    // The holder is 4 pixels larger than the avatar to let the star overhang its corner: 18 pixels
    // placed at 26 end exactly at 44.
    auto* avatarHolder = new QWidget(card);
    avatarHolder->setFixedSize(44, 44);
    auto* avatar = new AvatarWidget(StoryCast::avatarOf(entry), 40, false, avatarHolder);
    avatar->move(0, 0);
    if (main) {
        auto* star = new QLabel(avatarHolder);
        star->setObjectName(QStringLiteral("storyInfoMainStar"));
        star->setFixedSize(18, 18);
        star->setAlignment(Qt::AlignCenter);
        star->setPixmap(paintedIconPixmap(PaintedIcon::star, 12, Qt::white, card->devicePixelRatioF()));
        // A radius of 9 on a square of 18 makes a circle.
        star->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 9px;").arg(AppTheme::cssRgba(scheme.primary)));
        star->move(26, 26);
    }
    row->addWidget(avatarHolder, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* nameRow = new QHBoxLayout();
    auto* name = plainLabel(roleLabel(entry), card);
    name->setObjectName(QStringLiteral("storyInfoCastName"));
    name->setTextFormat(Qt::PlainText);
    QFont f = name->font();
    // The main role stands out by a bold name, on top of its border, star and badge.
    f.setBold(main);
    name->setFont(f);
    nameRow->addWidget(name);
    if (main) {
        auto* badge = new QLabel(pickText("主角", "Main role"), card);
        badge->setObjectName(QStringLiteral("storyInfoMainBadge"));
        badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 1px 8px;"
                                            " font-size: 11px; }")
                                 .arg(AppTheme::cssRgba(scheme.primary), AppTheme::cssRgba(scheme.onPrimary)));
        nameRow->addWidget(badge);
    }
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    if (const QString desp = jsonText(entry, "desp"); !desp.isEmpty()) {
        auto* detail = new ElidedLabel(desp, 2, card);
        detail->setColor(Qt::gray);
        texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    auto* more = PageTitleBar::iconButton(card, "storyInfoCastMenu", PaintedIcon::more, pickText("更多", "More"));
    row->addWidget(more, 0, Qt::AlignTop);
    // The menu is made on each click. Its right edge lines up with the button's: a button 40 wide
    // and a menu 160 wide start the menu 120 pixels further left.
    connect(more, &QToolButton::clicked, this, [this, index, main, more] {
        AppNavigator* nav = AppNavigator::of(this);
        if (!nav) return;
        auto* menu = new QMenu(this);
        // The data strings name the actions independently of the display language, so the
        // comparison below does not rest on translated text.
        menu->addAction(pickText("编辑", "Edit"))->setData(QStringLiteral("edit"));
        // The main role is not offered what it already is.
        if (!main) menu->addAction(pickText("设为主角", "Set as main role"))->setData(QStringLiteral("setMain"));
        menu->addAction(pickText("移除", "Remove"))->setData(QStringLiteral("remove"));
        // The lambda captures nothing: captures would live in a temporary that is gone after this
        // statement, while parameters are copied into the coroutine and survive its wait.
        [](QPointer<StoryInfoPage> page, QPointer<AppNavigator> navigator, QMenu* shown, QPoint at,
           int i) -> QCoro::Task<void> {
            QAction* chosen = co_await navigator->showMenu(shown, at);
            // Read before the menu is scheduled for deletion, since the chosen action belongs to
            // it. Closing the menu without a choice gives an empty value, which matches none of
            // the branches.
            const QString value = chosen ? chosen->data().toString() : QString();
            shown->deleteLater();
            // The page may have been closed while the menu was open.
            if (!page) co_return;
            if (value == QLatin1String("edit"))
                fireAndForget(page->showEditRoleDialog(i));
            else if (value == QLatin1String("setMain"))
                page->setMainRole(i);
            else if (value == QLatin1String("remove"))
                fireAndForget(page->removeRoleFromStory(i));
        }(this, nav, menu, more->mapToGlobal(QPoint(more->width() - menu->sizeHint().width(), more->height())), index);
    });
    return card;
}

// The rebuild unchecks the other chips. Clicking the chip that is already selected keeps it on,
// since its state comes from the id and not from the click.
void StoryInfoPage::setSelectedApiId(const QString& id) {
    m_selectedApiId = id;
    rebuildApis();
}

void StoryInfoPage::setContextCount(double value) {
    // NaN and infinity cannot be converted to an integer.
    if (!std::isfinite(value)) return;
    // Only the fraction is dropped, so 55.9 becomes 55; the limits of 5 and 500 are those of the
    // slider.
    m_contextCount = qint64(std::trunc(value));
    rebuildApis();
}

// Opens the text now in the field, saved or not. A refused link and a failed launch show the same
// message.
void StoryInfoPage::openLink() {
    // Strict mode rejects a malformed address instead of repairing it, so blanks around the text
    // are removed first.
    const QUrl url(m_link->text().trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only web pages open from here: a stored link is outside text.
    auto* launcher = plugin<UrlLauncher>();
    // "example.com" is refused because it parses as a bare path with neither scheme nor host. The
    // launcher may be missing, so it is tested before canLaunch is called on it.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !launcher ||
        !launcher->canLaunch(url)) {
        ToastUtils::showError(pickText("无法打开链接", "Cannot open link"));
        return;
    }
    // Everything needed is passed as a parameter and thus kept in the coroutine; it does not use
    // the page, which may close meanwhile.
    [](UrlLauncher* l, QUrl target) -> QCoro::Task<void> {
        auto launching = l->launch(target);
        if (!co_await std::move(launching)) ToastUtils::showError(pickText("无法打开链接", "Cannot open link"));
    }(launcher, url);
}

// The picker adds the role through its callback while it is still open, so its result is not
// looked at; closing it in another way changes nothing.
QCoro::Task<void> StoryInfoPage::showAddRoleDialog() {
    QPointer<StoryInfoPage> self(this);
    // The dialog belongs to its host and can be destroyed with it during the wait, hence the weak
    // pointer and the check before deleteLater.
    QPointer<QDialog> dialog = pickerDialog(
        m_roleLibrary, m_cast,
        [self](const Json& role) {
            if (self) self->addRoleToStory(role);
        },
        DialogRunner::host(this));
    auto shown = DialogRunner::run(dialog.data());
    co_await std::move(shown);
    if (dialog) dialog->deleteLater();
}

void StoryInfoPage::addRoleToStory(const Json& role) {
    // When addRole declines, the cast is unchanged, so there is neither a rebuild nor a message.
    if (!StoryCast::addRole(m_cast, role)) return;
    rebuildCast();
    ToastUtils::showInfo(pickText("角色已添加", "Role added"));
}

// Asks first and removes only on confirmation. The name is copied before the wait, so the question
// does not depend on the entry staying in place.
QCoro::Task<void> StoryInfoPage::removeRoleFromStory(int index) {
    if (index < 0 || index >= int(m_cast.size())) co_return;
    QPointer<StoryInfoPage> self(this);
    const QString name = jsonText(m_cast[size_t(index)], "name");
    const QString text = isChineseLocale()
                             ? QStringLiteral("确定要从故事中移除角色\"%1\"吗？").arg(name)
                             : QStringLiteral("Are you sure you want to remove role \"%1\" from the story?").arg(name);
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认删除", "Confirm Delete"), text,
                                    {{pickText("取消", "Cancel")}, {pickText("删除", "Delete"), true}});
    const int answer = co_await std::move(asking);
    // The answer is the position in the button list: 0 is Cancel and 1 is Delete. Every other
    // value leaves the cast alone.
    if (!self || answer != 1) co_return;
    if (!StoryCast::removeRole(m_cast, index)) co_return;
    rebuildCast();
    ToastUtils::showInfo(pickText("角色已移除", "Role removed"));
}

void StoryInfoPage::setMainRole(int index) {
    // A refused change needs no rebuild. After a successful one the cards are redrawn, which moves
    // the star, the badge and the border.
    if (!StoryCast::setMainRole(m_cast, index)) return;
    rebuildCast();
    ToastUtils::showInfo(pickText("设为主角", "Set as main role"));
}

// Edits the description and personality this story keeps for a role. Nothing reaches the cast
// until Save closes the dialog, and even then it is stored only when the page itself is saved.
QCoro::Task<void> StoryInfoPage::showEditRoleDialog(int index) {
    if (index < 0 || index >= int(m_cast.size())) co_return;
    QPointer<StoryInfoPage> self(this);
    // A copy, not a reference: m_cast can change or move its entries during the wait, and the id
    // is needed afterwards.
    const Json entry = m_cast[size_t(index)];
    auto* dialog = new QDialog(DialogRunner::host(this));
    // The host may destroy the dialog, and the two text fields with it; this pointer tells whether
    // they can still be read.
    QPointer<QDialog> guard(dialog);
    dialog->setObjectName(QStringLiteral("storyEditRoleDialog"));
    dialog->setWindowTitle(pickText("编辑角色 - ", "Edit role - ") + jsonText(entry, "name"));
    dialog->setMinimumWidth(380);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(sectionHeading(dialog->windowTitle(), dialog));
    // Builds one captioned field and returns it, so that its text can be read after the dialog has
    // closed.
    const auto editor = [dialog, column](const QString& label, const QString& title, const QString& hint, int lines,
                                         const QString& text, const char* name) {
        column->addWidget(caption(label, dialog));
        TextareaWithFullScreen::Options options;
        options.labelText = title;
        options.hintText = hint;
        options.maxLines = lines;
        options.inlineDecoration = false;
        auto* field = new TextareaWithFullScreen(options, dialog);
        field->setObjectName(QLatin1String(name));
        field->field()->setPlaceholderText(hint);
        field->setText(text);
        column->addWidget(field);
        return field;
    };
    auto* desp =
        editor(pickText("角色描述 (desp)", "Role description"), pickText("角色描述", "Role description"),
               pickText("请输入角色描述...", "Please enter role description..."), 4, jsonText(entry, "desp"),
               "storyEditRoleDesp");
    auto* personality =
        editor(pickText("性格特点 (Personality)", "Personality"), pickText("性格特点", "Personality"),
               pickText("请输入性格特点...", "Please enter personality..."), 3, jsonText(entry, "personality"),
               "storyEditRolePersonality");
    auto* notes = new QFrame(dialog);
    notes->setProperty("role", QStringLiteral("tinted"));
    auto* notesColumn = new QVBoxLayout(notes);
    auto* notesHead = new QHBoxLayout();
    auto* info = new QLabel(notes);
    info->setPixmap(paintedIconPixmap(PaintedIcon::info, 16, AppTheme::scheme().primary, notes->devicePixelRatioF()));
    notesHead->addWidget(info);
    notesHead->addWidget(new QLabel(pickText("说明", "Notes"), notes), 1);
    notesColumn->addLayout(notesHead);
    auto* notesText = new QLabel(
        pickText("这里编辑的是故事专用的角色设定，会优先于通用角色配置使用。留空则使用通用角色配置中的设定。",
                 "Here you can edit the role settings for the story, which will take precedence over the general role "
                 "settings. If left blank, the settings from the general role settings will be used."),
        notes);
    notesText->setWordWrap(true);
    notesColumn->addWidget(notesText);
    column->addWidget(notes);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("storyEditRoleCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* saveButton = new QPushButton(pickText("保存", "Save"), dialog);
    saveButton->setObjectName(QStringLiteral("storyEditRoleSave"));
    saveButton->setProperty("role", QStringLiteral("text"));
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, dialog, &QDialog::accept);
    auto shown = DialogRunner::run(dialog);
    const int result = co_await std::move(shown);
    // Must come before the texts are read, because desp and personality die with the dialog.
    if (!guard) co_return;
    const QString newDesp = desp->text().trimmed();
    const QString newPersonality = personality->text().trimmed();
    // Done for Save and Cancel alike, and before the page is checked, so that the dialog is also
    // cleaned up when the page has gone.
    dialog->deleteLater();
    if (!self || result != QDialog::Accepted) co_return;
    // The cast may have changed while the dialog was open: the entry is found by its id again.
    const QString id = jsonText(entry, "id");
    // The first entry with the id is updated. If the role was removed meanwhile, nothing matches
    // and the edit is dropped without a message.
    for (int i = 0; i < int(m_cast.size()); ++i)
        if (jsonText(m_cast[size_t(i)], "id") == id) {
            // Empty texts are passed on as well; by the note in the dialog, blank means that the
            // general role settings apply.
            StoryCast::updateRoleInfo(m_cast, i, newDesp, newPersonality);
            rebuildCast();
            ToastUtils::showInfo(pickText("角色信息已更新", "Role info updated"));
            break;
        }
}

// Lays the page's values over a copy of the given record, so keys the page does not know survive,
// both in the record and in its content. It changes nothing on the page and throws when the
// content or its meta has the wrong form; saveAllSettings turns that into a message.
Json StoryInfoPage::buildSavedRecord(const Json& record) const {
    Json saved = Json::object();
    // Copied values become text here, whatever type they had. A record that is no object
    // contributes nothing.
    if (record.is_object())
        for (auto it = record.begin(); it != record.end(); ++it) saved[it.key()] = toStd(jsonAsText(it.value()));
    // Name, author and description are stored twice, here on the record and below in the content's
    // meta, under partly different keys: the name is "title" here and "name" there. Both must be
    // written from the same fields to stay equal.
    saved["title"] = toStd(m_name->text());
    saved["author"] = toStd(m_author->text());
    saved["description"] = toStd(m_detail->toPlainText());
    Json content = Json::object();
    if (jsonMember(record, "content")) {
        auto decoded = parseJson(jsonText(record, "content").toUtf8(), kStoryJsonMaxDepth);
        // Throwing protects the stored story: starting over from an empty object would save the
        // settings and lose the rest of the content. Only a record without any content starts
        // empty.
        if (!decoded || !decoded->is_object())
            throw std::runtime_error(
                toStd(pickText("故事内容不是 JSON 对象", "the story content is not a JSON object")));
        content = std::move(*decoded);
    }
    if (!content.contains("meta")) content["meta"] = Json::object();
    // A reference into content, so the assignments below change it in place; it is last used
    // before more keys are added to content.
    Json& meta = content["meta"];
    if (!meta.is_object()) throw std::runtime_error(toStd(pickText("meta 不是对象", "\"meta\" is not an object")));
    meta["name"] = toStd(m_name->text());
    meta["author"] = toStd(m_author->text());
    meta["detail"] = toStd(m_detail->toPlainText());
    meta["link"] = toStd(m_link->text());
    content["system_prompt"] = toStd(m_prompt->text());
    // No selection is stored as null, which loadStoryConfig reads back as unset and then replaces
    // by the default configuration.
    content["selectedApiId"] = m_selectedApiId ? Json(toStd(*m_selectedApiId)) : Json();
    content["contextCount"] = m_contextCount;
    content["roles"] = m_cast;
    // The content goes back as a JSON string inside the record, the form in which the loading
    // methods parse it.
    saved["content"] = toStd(dumpCompact(content));
    return saved;
}

// Saves once at a time, then closes the page. If it fails, the page stays open with the edits in
// place and can be saved again.
QCoro::Task<void> StoryInfoPage::saveAllSettings() {
    // A second click is ignored, also while the first save is still waiting for the loads.
    if (m_saving) co_return;
    QPointer<StoryInfoPage> self(this);
    m_saving = true;
    // What has not been read yet would be stored as empty: the save waits for the loads.
    co_await m_loaded.future();
    if (!self) co_return;
    try {
        // Asked for at the time of saving, so changes made to the story since this page was opened
        // are kept. Without the callback or a result, the record the page holds is the base.
        std::optional<Json> current = m_args.currentRecord ? m_args.currentRecord() : std::nullopt;
        // Built before the store is called, so content that cannot be merged fails without
        // anything being written.
        const Json saved = buildSavedRecord(current ? *current : m_args.record);
        const std::shared_ptr<AppStores> stores = m_stores;
        // The opener takes the stored record up even when this page was closed meanwhile.
        const auto onSaved = m_args.onSaved;
        auto adding = stores->stories().addStoryConfig(saved);
        co_await std::move(adding);
        if (onSaved) onSaved(saved);
        if (!self) co_return;
        // The next merge on this page starts from what was just stored.
        m_args.record = saved;
        ToastUtils::showInfo(pickText("故事设置已保存", "Story settings saved"));
        // Cleared before pop, which may destroy the page. For the same reason the coroutine
        // returns right after it.
        m_saving = false;
        // Pops only while this page is on top; otherwise another page would be closed in its
        // place.
        if (AppNavigator* nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
        co_return;
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("保存故事设置失败: ", "Story settings save failed: ") + errorText(e));
    }
    // Reached only after a failure, since success returns above; it lets the user try again.
    if (self) m_saving = false;
}

// Runs the opener's callback and leaves without saving, so edits on this page are dropped.
void StoryInfoPage::restartStory() {
    if (m_args.restart) m_args.restart();
    if (AppNavigator* nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
}

}  // namespace vorel
