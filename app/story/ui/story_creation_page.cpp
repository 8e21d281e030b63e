/*
 * Shows the form for a new story and saves what it holds as one record. The page starts on a
 * spinner; once the role library is read the form replaces it, and until then neither the role
 * dialog nor story creation will start. The chosen roles live in m_selection, which dialog ticks
 * and chip buttons change through setRoleSelected; refreshSelection has to follow before the card
 * shows the change. Creating checks the fields, packs them into a story document and awaits the
 * store. The page may be destroyed during a wait, so code after one goes through a QPointer first.
 */
#include "story/ui/story_creation_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/avatar_widget.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/flow_layout.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "storage/record_clock.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"
#include "storage/stores/story_store.h"
#include "story/story_cast.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

QString roleName(const Json& role) {
    const QString name = jsonText(role, "name");
    return name.isEmpty() ? pickText("未命名角色", "Unnamed Role") : name;
}

// Compares ids alone, so a role counts as held even if its other fields differ from the copy in
// the selection.
bool holdsRole(const Json& selection, const QString& id) {
    for (const Json& r : selection)
        if (jsonText(r, "id") == id) return true;
    return false;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPixelSize(16);
    label->setFont(f);
    return label;
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(AppTheme::scheme().onSurfaceVariant)));
    return label;
}

// Starts hidden and without text; validate() fills it in and shows it when its field fails.
QLabel* errorLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(AppTheme::cssRgba(AppTheme::scheme().error)));
    label->hide();
    return label;
}

// The card that opens the role dialog; a click anywhere on it.
class ClickableFrame final : public QFrame {
public:
    explicit ClickableFrame(std::function<void()> onClick, QWidget* parent)
        : QFrame(parent), m_onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, and just when the pointer is still inside the frame, so a press can be
    // called off by dragging away before letting go.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onClick) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// The role library with a tick per role; each tick changes the page's selection at once.
class RoleSelectionDialog final : public QDialog {
public:
    // Knows nothing of the page: isSelected is asked once per role while the rows are built, and
    // setSelected is called for each later change of a tick.
    RoleSelectionDialog(const Json& roles, std::function<bool(const QString&)> isSelected,
                        std::function<void(const Json&, bool)> setSelected, QWidget* parent)
        : QDialog(parent) {
        setObjectName(QStringLiteral("storyRoleSelectionDialog"));
        setWindowTitle(pickText("选择角色", "Select role"));
        setMinimumWidth(360);
        auto* column = new QVBoxLayout(this);
        auto* title = heading(windowTitle(), this);
        column->addWidget(title);
        auto* area = new QScrollArea(this);
        area->setFixedHeight(400);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* host = new QWidget(area);
        auto* rows = new QVBoxLayout(host);
        rows->setContentsMargins(0, 0, 0, 0);
        if (roles.empty()) {
            auto* none = new QLabel(pickText("暂无角色，请先创建角色", "No roles yet: create a role first"), host);
            none->setObjectName(QStringLiteral("storyRoleSelectionEmpty"));
            none->setAlignment(Qt::AlignCenter);
            rows->addWidget(none, 1);
        }
        for (const Json& role : roles) {
            auto* row = new QWidget(host);
            row->setProperty("roleId", jsonText(role, "id"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(4, 6, 4, 6);
            auto* tick = new QCheckBox(row);
            tick->setObjectName(QStringLiteral("storyRoleTick"));
            // Set before toggled is connected below. The other way round, opening the dialog with
            // two roles already chosen would report both as newly ticked and append each to the
            // selection a second time.
            tick->setChecked(isSelected(jsonText(role, "id")));
            line->addWidget(tick);
            line->addWidget(new AvatarWidget(jsonText(role, "avatar"), 40, false, row));
            auto* texts = new QVBoxLayout();
            texts->setSpacing(2);
            auto* name = plainLabel(roleName(role), row);
            // Role names are free text; without this the label could take a name such as
            // "<b>Ann</b>" for rich text and hide the tags.
            name->setTextFormat(Qt::PlainText);
            texts->addWidget(name);
            const QString desp = jsonText(role, "desp");
            if (!desp.isEmpty()) {
                auto* detail = new ElidedLabel(desp, 2, row);
                detail->setColor(Qt::gray);
                texts->addWidget(detail);
            }
            line->addLayout(texts, 1);
            // The role is copied into the handler, so a tick hands over the full record and not
            // just an id to look up again.
            connect(tick, &QCheckBox::toggled, this, [setSelected, role](bool on) { setSelected(role, on); });
            rows->addWidget(row);
        }
        // Takes up the spare height, so a short list stays at the top instead of spreading over
        // the fixed 400 pixels.
        rows->addStretch(1);
        area->setWidget(host);
        column->addWidget(area);
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
        cancel->setObjectName(QStringLiteral("storyRoleSelectionCancel"));
        cancel->setProperty("role", QStringLiteral("text"));
        auto* confirm = new QPushButton(pickText("确定", "Confirm"), this);
        confirm->setObjectName(QStringLiteral("storyRoleSelectionConfirm"));
        confirm->setProperty("role", QStringLiteral("text"));
        buttons->addWidget(cancel);
        buttons->addWidget(confirm);
        column->addLayout(buttons);
        // Both buttons merely close the dialog. The ticks have been applied by then, and
        // showRoleSelectionDialog does not look at which button was used.
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    }
};

}  // namespace

// Packs the form into the story document, which createStory stores as text. Title and description
// are each written under two keys with the same trimmed value. For a title "  Dawn " and an empty
// author, meta gets title and name "Dawn" and author "Unknown".
Json StoryCreationPage::buildStoryData(const QString& id, const QString& title, const QString& author,
                                       const QString& description, const QString& prompt, const Json& roles,
                                       const QString& createdAt) {
    Json meta = Json::object();
    meta["title"] = toStd(title.trimmed());
    const QString writer = author.trimmed();
    meta["author"] = toStd(writer.isEmpty() ? QStringLiteral("Unknown") : writer);
    meta["description"] = toStd(description.trimmed());
    meta["name"] = toStd(title.trimmed());
    meta["detail"] = toStd(description.trimmed());
    meta["id"] = toStd(id);
    Json cast = Json::array();
    // cast.empty() is read before the push, so the flag is true for the first role and false for
    // the rest: three roles give true, false, false. The order of the selection therefore matters.
    for (const Json& role : roles) cast.push_back(StoryCast::entryFromRole(role, cast.empty()));
    Json data = Json::object();
    data["meta"] = std::move(meta);
    data["roles"] = std::move(cast);
    data["talks"] = Json::array();
    const QString story = prompt.trimmed();
    // A prompt of nothing but spaces is stored as JSON null, not as an empty string, so the key is
    // present either way.
    data["system_prompt"] = story.isEmpty() ? Json() : Json(toStd(story));
    data["created_at"] = toStd(createdAt);
    data["last_read_index"] = 0;
    return data;
}

StoryCreationPage::StoryCreationPage(AppStores& stores, std::function<void()> onCreated, QWidget* parent)
    : QWidget(parent), m_stores(stores), m_onCreated(std::move(onCreated)) {
    setObjectName(QStringLiteral("appPage"));
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(pickText("创作故事", "Story creation"), "storyCreationBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    // Index 0 is the button and index 1 the spinner; setCreating relies on the order in which they
    // are added.
    m_action = new QStackedWidget(bar);
    m_createButton = new QPushButton(pickText("创建", "Create"), m_action);
    m_createButton->setObjectName(QStringLiteral("storyCreateButton"));
    m_createButton->setProperty("role", QStringLiteral("text"));
    m_action->addWidget(m_createButton);
    auto* spinnerHost = new QWidget(m_action);
    auto* spinnerLayout = new QHBoxLayout(spinnerHost);
    spinnerLayout->addWidget(new BusySpinner(20, 2, AppTheme::scheme().primary, spinnerHost), 0, Qt::AlignCenter);
    m_action->addWidget(spinnerHost);
    // A fixed width taken from the button keeps the title bar from shifting when the spinner takes
    // its place.
    m_action->setFixedWidth(m_createButton->sizeHint().width() + 8);
    bar->row()->addWidget(m_action);
    column->addWidget(bar);

    // Holds the loading spinner at index 0 and the form at index 1. It stays on the first until
    // initStorageService switches it.
    m_body = new QStackedWidget(this);
    auto* loading = new QWidget(m_body);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new BusySpinner(32, 3, AppTheme::scheme().primary, loading), 0, Qt::AlignCenter);
    m_body->addWidget(loading);

    auto* scroll = new QScrollArea(m_body);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(16, 8, 16, 16);
    fields->setSpacing(6);

    fields->addWidget(fieldLabel(pickText("故事标题", "Story title"), form));
    m_title = new QLineEdit(form);
    m_title->setObjectName(QStringLiteral("storyTitleField"));
    m_title->setPlaceholderText(pickText("请输入故事标题", "Please enter story title"));
    fields->addWidget(m_title);
    m_titleError = errorLabel("storyTitleError", form);
    fields->addWidget(m_titleError);
    fields->addSpacing(8);

    fields->addWidget(fieldLabel(pickText("作者（可选）", "Author (Optional)"), form));
    m_author = new QLineEdit(form);
    m_author->setObjectName(QStringLiteral("storyAuthorField"));
    m_author->setPlaceholderText(pickText("请输入作者名称", "Please enter author name"));
    fields->addWidget(m_author);
    fields->addSpacing(8);

    fields->addWidget(fieldLabel(pickText("故事描述", "Story description"), form));
    m_description = new QPlainTextEdit(form);
    m_description->setObjectName(QStringLiteral("storyDescriptionField"));
    m_description->setPlaceholderText(pickText("请输入故事描述", "Please enter story description"));
    // Tab moves on to the next field instead of typing a tab character into the description.
    m_description->setTabChangesFocus(true);
    // Room for three lines plus 24 pixels for the frame and margins: with a line spacing of 16
    // that is 3 * 16 + 24 = 72.
    m_description->setFixedHeight(QFontMetrics(m_description->font()).lineSpacing() * 3 + 24);
    fields->addWidget(m_description);
    m_descriptionError = errorLabel("storyDescriptionError", form);
    fields->addWidget(m_descriptionError);
    fields->addSpacing(12);

    fields->addWidget(heading(pickText("选择角色", "Select role"), form));
    // The dialog is a coroutine and a click handler cannot await it, so it is started and left to
    // finish by itself.
    auto* card = new ClickableFrame([this] { fireAndForget(showRoleSelectionDialog()); }, form);
    card->setObjectName(QStringLiteral("storyRoleCard"));
    // The id selector keeps the background and rounding on the card itself; a bare rule would also
    // reach the labels and chips inside it.
    card->setStyleSheet(QStringLiteral("#storyRoleCard { background: %1; border-radius: 12px; }")
                            .arg(AppTheme::cssRgba(AppTheme::scheme().surfaceContainerHigh)));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 14, 16, 14);
    auto* cardRow = new QHBoxLayout();
    auto* people = new QLabel(card);
    people->setPixmap(paintedIconPixmap(PaintedIcon::plus, 22, AppTheme::scheme().primary, devicePixelRatioF()));
    cardRow->addWidget(people);
    m_selectionHint = new QLabel(pickText("点击选择角色", "Click to select role"), card);
    m_selectionHint->setObjectName(QStringLiteral("storyRoleHint"));
    m_selectionSummary = new QLabel(card);
    m_selectionSummary->setObjectName(QStringLiteral("storyRoleSummary"));
    cardRow->addWidget(m_selectionHint, 1);
    cardRow->addWidget(m_selectionSummary, 1);
    auto* chevron = new QLabel(card);
    chevron->setObjectName(QStringLiteral("storyRoleChevron"));
    chevron->setPixmap(paintedIconPixmap(PaintedIcon::chevronRight, 20, {}, devicePixelRatioF()));
    cardRow->addWidget(chevron);
    cardColumn->addLayout(cardRow);
    m_chips = new QWidget(card);
    m_chipLayout = new FlowLayout(m_chips, 8, 8);
    cardColumn->addWidget(m_chips);
    // Lets clicks on the icon, the texts and the chevron fall through to the card. The chips are
    // left out because their remove buttons need clicks of their own.
    for (QWidget* w : {static_cast<QWidget*>(people), static_cast<QWidget*>(m_selectionHint),
                       static_cast<QWidget*>(m_selectionSummary), static_cast<QWidget*>(chevron)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    fields->addWidget(card);
    fields->addSpacing(12);

    fields->addWidget(heading(pickText("故事提示词（可选）", "Story prompt (Optional)"), form));
    TextareaWithFullScreen::Options prompt;
    prompt.labelText = pickText("故事提示词", "Story prompt");
    prompt.hintText = pickText("请输入故事提示词，用于指导AI生成和续写故事内容", "Describe the story you want…");
    prompt.maxLines = 10;
    prompt.inlineDecoration = false;
    // Ten lines, matching maxLines, plus 24 pixels: a line spacing of 16 gives 184.
    prompt.fixedHeight = QFontMetrics(font()).lineSpacing() * 10 + 24;
    m_prompt = new TextareaWithFullScreen(prompt, form);
    m_prompt->setObjectName(QStringLiteral("storyPromptField"));
    m_prompt->field()->setPlaceholderText(prompt.hintText);
    fields->addWidget(m_prompt);
    fields->addStretch(1);
    scroll->setWidget(form);
    m_body->addWidget(scroll);
    column->addWidget(m_body, 1);

    connect(m_createButton, &QPushButton::clicked, this, [this] { fireAndForget(createStory()); });
    // Brings the card into its empty state, with the hint visible and the summary and chips
    // hidden, before the page is first shown.
    refreshSelection();
    // Reading the roles waits for the event loop, so the constructor returns without touching the
    // store. With the page as context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, &StoryCreationPage::initStorageService);
}

StoryCreationPage::~StoryCreationPage() = default;

// Reads the role library once and then reveals the form. If the read throws, m_loaded stays false,
// so the spinner remains and the dialog and creation keep returning early.
void StoryCreationPage::initStorageService() {
    if (m_loaded) return;
    try {
        m_allRoles = m_stores.roles().getRoleConfigs();
        // Later code loops over this as a list of roles, so any other JSON type is treated as an
        // empty library.
        if (!m_allRoles.is_array()) m_allRoles = Json::array();
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("初始化失败: ", "Initialization failed: ") + errorText(e));
        return;
    }
    m_loaded = true;
    m_body->setCurrentIndex(1);
}

// Appends or removes without touching the card. Adding does not look for the id first: it relies
// on a tick reporting changes alone, starting from the true state. Since adding appends, unticking
// A in A, B, C and ticking it again gives B, C, A, and B becomes the first role of the cast.
void StoryCreationPage::setRoleSelected(const Json& role, bool selected) {
    const QString id = jsonText(role, "id");
    if (selected) {
        m_selection.push_back(role);
    } else {
        Json kept = Json::array();
        for (const Json& r : m_selection)
            if (jsonText(r, "id") != id) kept.push_back(r);
        m_selection = std::move(kept);
    }
}

// Rebuilds the card from m_selection: the old chips are cleared and one is made per role. Hint and
// summary share a place in the row, so exactly one of them is visible.
void StoryCreationPage::refreshSelection() {
    const bool any = !m_selection.empty();
    m_selectionHint->setVisible(!any);
    m_selectionSummary->setVisible(any);
    m_selectionSummary->setText(isChineseLocale() ? QStringLiteral("已选择 %1 个角色").arg(m_selection.size())
                                                  : QStringLiteral("Selected %1 roles").arg(m_selection.size()));
    clearLayout(m_chipLayout);
    for (const Json& role : m_selection) {
        auto* chip = new QFrame(m_chips);
        chip->setObjectName(QStringLiteral("storyRoleChip"));
        chip->setStyleSheet(QStringLiteral("#storyRoleChip { background: %1; border-radius: 16px; }")
                                .arg(AppTheme::cssRgba(AppTheme::scheme().secondaryContainer)));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(4, 4, 4, 4);
        row->setSpacing(6);
        row->addWidget(new AvatarWidget(jsonText(role, "avatar"), 24, false, chip));
        auto* name = plainLabel(roleName(role), chip);
        name->setTextFormat(Qt::PlainText);
        row->addWidget(name);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("storyRoleChipRemove"));
        remove->setIcon(paintedIcon(PaintedIcon::close));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(pickText("移除", "Remove"));
        row->addWidget(remove);
        // The handler keeps its own copy of the role, because setRoleSelected replaces the array
        // that the loop variable refers to.
        connect(remove, &QToolButton::clicked, this, [this, role] {
            setRoleSelected(role, false);
            refreshSelection();
        });
        m_chipLayout->addWidget(chip);
    }
    // With no roles the chip area is hidden, so it adds no empty space below the row.
    m_chips->setVisible(any);
}

// Runs the role dialog over the page and refreshes the card once it closes. Ticks reach
// m_selection while the dialog is open, but the chips are rebuilt just once, at the end.
QCoro::Task<void> StoryCreationPage::showRoleSelectionDialog() {
    if (!m_loaded) co_return;
    QPointer<StoryCreationPage> self(this);
    // The dialog belongs to the host widget, not to this coroutine, and can be gone by the time
    // the wait ends; hence a QPointer here and the check before deleteLater.
    QPointer<RoleSelectionDialog> dialog = new RoleSelectionDialog(
        m_allRoles, [self](const QString& id) { return self && holdsRole(self->m_selection, id); },
        [self](const Json& role, bool on) {
            if (self) self->setRoleSelected(role, on);
        },
        DialogRunner::host(this));
    auto shown = DialogRunner::run(dialog.data());
    co_await std::move(shown);
    if (dialog) dialog->deleteLater();
    // Cancel keeps the ticks made meanwhile too: they show now.
    if (self) self->refreshSelection();
}

// Checks both fields before returning, so a form with two mistakes shows two messages at once.
// Spaces do not count as text, and a corrected field loses its message on the next attempt.
bool StoryCreationPage::validate() {
    const bool titleOk = !m_title->text().trimmed().isEmpty();
    m_titleError->setText(pickText("请输入故事标题", "Please enter story title"));
    m_titleError->setVisible(!titleOk);
    const bool descriptionOk = !m_description->toPlainText().trimmed().isEmpty();
    m_descriptionError->setText(pickText("故事描述不能为空", "Story description cannot be empty"));
    m_descriptionError->setVisible(!descriptionOk);
    return titleOk && descriptionOk;
}

// Sets the flag that turns away a second createStory and swaps the button for the spinner, so the
// two cannot disagree.
void StoryCreationPage::setCreating(bool creating) {
    m_creating = creating;
    m_action->setCurrentIndex(creating ? 1 : 0);
}

// Saves the form as a new story. The checks run first and leave the page as it was, apart from
// their messages. The fields are all read before the wait, so typing during the save does not
// change what is stored.
QCoro::Task<void> StoryCreationPage::createStory() {
    if (m_creating || !m_loaded) co_return;
    if (!validate()) co_return;
    if (m_selection.empty()) {
        ToastUtils::showError(pickText("请至少选择一个角色", "Please choose at least one role"));
        co_return;
    }
    QPointer<StoryCreationPage> self(this);
    setCreating(true);
    try {
        StoryStore& stories = m_stores.stories();
        // An id made from the clock, never one a stored story has: creating must not replace it.
        const QString id = RecordClock::uniqueMillisId([&stories](const QString& c) { return stories.exists(c); });
        const Json data = buildStoryData(id, m_title->text(), m_author->text(), m_description->toPlainText(),
                                         m_prompt->text(), m_selection, RecordClock::nowIso());
        // The record repeats title, author and description next to the full document, which goes
        // into content as JSON text. An empty author stays empty here, while the document inside
        // says "Unknown".
        Json record = Json::object();
        record["id"] = toStd(id);
        record["title"] = toStd(m_title->text().trimmed());
        record["author"] = toStd(m_author->text().trimmed());
        record["description"] = toStd(m_description->toPlainText().trimmed());
        record["content"] = toStd(dumpCompact(data));
        auto adding = m_stores.stories().addStoryConfig(std::move(record));
        co_await std::move(adding);
        // The story is saved whether or not the page still exists; what follows concerns the page,
        // so it is skipped when the page has gone.
        if (self) {
            ToastUtils::showInfo(pickText("故事创建成功", "Story created"));
            if (m_onCreated) m_onCreated();
            // The user may have moved to another page during the save; popping without this check
            // would close that one instead.
            if (AppNavigator* nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
        }
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("创建故事失败: ", "Story creation failed: ") + errorText(e));
    }
    // Reached after success and failure alike, so a failed save gives the button back for another
    // try with the fields untouched.
    if (self) setCreating(false);
}

}  // namespace vorel
