/*
 * Edits one role in a form and hands the result as JSON to a callback. Pictures, videos, the
 * threshold, regex rules and enabled books are written to m_form as they change, while typed text
 * stays in the widgets until syncForm copies it over, so code that needs current text has to sync
 * first. Saving checks the fields, asks before taking another role's name, builds the JSON and
 * closes; regex changes are saved silently with the editor left open. File choice, cropping, book
 * loading and export are coroutines that check a QPointer to the editor after waiting. The same
 * form also feeds the JSON and PNG card exports.
 */
#include "roles/ui/role_config_dialog.h"

#include "browser/ui/video_selector.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/file_name_utils.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_theme.h"
#include "core/ui/avatar_circle.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/crop_helper.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/group_selector.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/photo_capture_dialog.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/file_picker.h"
#include "platform/file_selector.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "roles/avatar_generator.h"
#include "roles/card_files.h"
#include "roles/character_book.h"
#include "roles/character_card.h"
#include "roles/png_processor.h"
#include "storage/path_utils.h"
#include "storage/record_clock.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/role_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

namespace vorel {

namespace {

// The entry for all books is an ordinary string in the group list and is recognised by comparing
// text. A book group with the same name therefore merges into it.
QString allGroup() { return pickText("全部", "All"); }

// Makes a message label that starts hidden and takes no room. validate later sets its text and
// shows or hides it.
QLabel* errorLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setStyleSheet(QStringLiteral("color: #FF8A80;"));
    l->hide();
    return l;
}

// Opens the picker for one kind of file. A missing picker throws inside the coroutine, so the
// exception reaches the caller at its co_await, where the try block has to be. Callers treat an
// empty list as nothing chosen.
QCoro::Task<QStringList> pickFiles(FilePicker::FileType type) {
    auto* picker = plugin<FilePicker>();
    if (!picker) throw std::runtime_error("no image picker");
    FilePicker::PickOptions options;
    options.type = type;
    auto picking = picker->pickFiles(options);
    co_return co_await std::move(picking);
}

}  // namespace

// Fills the form from the given config, builds the widgets from it and then starts the slower
// lookups. m_isEdit only says that a config was given, so an imported card without an id also
// counts as an edit for the title.
RoleConfigDialog::RoleConfigDialog(AppStores& stores, std::optional<Json> initialConfig,
                                   std::function<void(const Json&)> onSubmit, QWidget* parent)
    : QDialog(parent), m_roles(stores.roles()), m_knowledgeBooks(stores.knowledgeBooks()),
      m_apiConfigs(stores.apiConfigs()), m_prompts(stores.prompts()),
      m_imageSize(QString::fromLatin1(AvatarGenerator::kSquare)), m_form(RoleConfig::fromConfig(initialConfig)),
      m_onSubmit(std::move(onSubmit)), m_isEdit(initialConfig.has_value()) {
    setObjectName(QStringLiteral("roleConfigDialog"));
    if (parent)
        resize(parent->size());
    else
        resize(480, 900);
    // The group list starts with the single entry for all books, because buildForm already draws
    // the knowledge section before any book has been read.
    m_groups = {allGroup()};
    m_selectedGroup = allGroup();
    // A card that came without a picture (a map without id, from an import) gets the application's
    // picture as its avatar, so that it can be saved as it came; the person may pick another.
    if (m_form.initial && !m_form.initial->contains("id") && !m_form.avatarFile && !m_form.importedImage) {
        // Failing to write the picture does not stop the editor. The avatar stays unset, and
        // handleSubmit then asks for one.
        try {
            m_form.avatarFile = CropHelper::writeDefaultAvatar();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("默认头像写入失败: ") + errorText(e));
        }
    }
    buildForm();
    // The baseline for unsaved changes is taken after the default avatar and the widgets are in
    // place, so neither counts as an edit. It reads the widgets, so it cannot move above
    // buildForm.
    m_savedEdits = editsSnapshot();
    // The editor opens without waiting for the books. The knowledge section shows its empty notice
    // until this task redraws it.
    fireAndForget(loadKnowledgeBooks());
    fireAndForget(checkImageModelConfig());
}

void RoleConfigDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The avatar cropper for an imported picture is a dialog over the editor: it opens once the
    // editor is on screen, so that it stacks above it.
    if (!m_importStarted && m_form.importedImage) {
        // A dialog can be shown more than once. The flag keeps a later show event from opening the
        // cropper again for the same imported picture.
        m_importStarted = true;
        // The queued call runs after this event has been handled. The path is copied into the
        // lambda, and Qt drops the call if the editor is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, file = *m_form.importedImage] { fireAndForget(processImportedImage(file)); },
            Qt::QueuedConnection);
    }
}

// Creates the widgets once and fills them from m_form. Values are set before the matching signals
// are connected, so loading a role does not look like a change made by the person. The greeting
// and knowledge lists need their layouts to exist before the rebuild methods are called.
void RoleConfigDialog::buildForm() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 4, 8, 4);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("roleClose"));
    setPaintedIcon(close, PaintedIcon::close);
    auto* title = plainLabel(m_isEdit ? pickText("编辑角色", "Edit role") : pickText("添加角色", "Add role"), this);
    title->setObjectName(QStringLiteral("roleEditorTitle"));
    m_more = PageTitleBar::iconButton(this, "roleMore", PaintedIcon::more, pickText("更多选项", "More options"));
    auto* save = new QPushButton(pickText("保存", "Save"), this);
    save->setObjectName(QStringLiteral("roleSave"));
    save->setProperty("role", QStringLiteral("text"));
    bar->addWidget(close);
    bar->addWidget(title, 1);
    bar->addWidget(m_more);
    bar->addWidget(save);
    connect(m_more, &QToolButton::clicked, this, [this] { fireAndForget(showMoreMenu()); });
    outer->addLayout(bar);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this] { fireAndForget(handleSubmit()); });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Avatar and its buttons.
    m_avatar = new AvatarCircle(120, body);
    m_avatar->setSource(m_form.avatarFile.value_or(QString()));
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    auto* pickRow = new QHBoxLayout();
    auto* gallery = new QPushButton(pickText("相册", "Gallery"), body);
    gallery->setObjectName(QStringLiteral("roleGallery"));
    auto* camera = new QPushButton(pickText("拍摄", "Take Photo"), body);
    camera->setObjectName(QStringLiteral("roleCamera"));
    // Generate shows once the active configuration turns out to name an image model; while it runs a
    // small ring stands in for its icon.
    m_generate = new QPushButton(pickText("生成", "Generate"), body);
    m_generate->setObjectName(QStringLiteral("roleGenerate"));
    m_generate->setIcon(paintedIcon(PaintedIcon::sparkle, AppTheme::scheme().primary));
    m_generate->hide();
    m_generateSpinner = new BusySpinner(16, 2.0, AppTheme::scheme().primary, body);
    m_generateSpinner->hide();
    pickRow->addStretch();
    pickRow->addWidget(gallery);
    pickRow->addWidget(camera);
    pickRow->addWidget(m_generateSpinner);
    pickRow->addWidget(m_generate);
    pickRow->addStretch();
    column->addLayout(pickRow);
    PhotoCaptureDialog::setUpCameraButton(camera);
    connect(gallery, &QPushButton::clicked, this, [this] { fireAndForget(pickImage()); });
    connect(camera, &QPushButton::clicked, this, [this] { fireAndForget(takePhoto()); });
    connect(m_generate, &QPushButton::clicked, this, [this] { fireAndForget(generateAIAvatar()); });

    // The helper parents each field to the scroll body. Fields meant for a folding section have to
    // be moved into that section's widget afterwards.
    auto textarea = [body](const char* label, const char* labelEn, const char* hint, const char* hintEn, int lines,
                           const QString& text, const char* name) {
        auto* t = new TextareaWithFullScreen(
            {pickText(label, labelEn), pickText(hint, hintEn), lines, {}, false, false}, body);
        t->setObjectName(QString::fromLatin1(name));
        t->setText(text);
        return t;
    };

    column->addWidget(new QLabel(pickText("角色名称", "Role name"), body));
    m_name = new QLineEdit(m_form.name, body);
    m_name->setObjectName(QStringLiteral("roleName"));
    m_name->setPlaceholderText(pickText("请输入角色名称", "Please enter role name"));
    column->addWidget(m_name);
    m_nameError = errorLabel(body, "roleNameError");
    column->addWidget(m_nameError);
    m_desp = textarea("角色设定", "Role settings", "请输入角色设定", "Please enter role settings", 5, m_form.desp,
                      "roleDesp");
    column->addWidget(m_desp);
    m_firstMessage =
        textarea("第一条消息", "First message", "请输入角色的第一条消息（可选）",
                 "Please enter the first message of the role (optional)", 3, m_form.firstMessage, "roleFirstMessage");
    column->addWidget(m_firstMessage);
    column->addWidget(new QLabel(pickText("语音模型参数", "Speech Model Parameters"), body));
    m_languageParams = new QLineEdit(m_form.languageParams, body);
    m_languageParams->setObjectName(QStringLiteral("roleLanguageParams"));
    m_languageParams->setPlaceholderText(pickText("使用query格式，如: quality=hd&role.name=xiaoxiao",
                                                  "Use query format, e.g.: quality=hd&role.name=xiaoxiao"));
    column->addWidget(m_languageParams);
    column->addWidget(new QLabel(pickText("朗读的文字内容", "Speech content filter"), body));
    m_speechFilter = new QComboBox(body);
    m_speechFilter->setObjectName(QStringLiteral("roleSpeechFilter"));
    m_speechFilter->setToolTip(pickText("选择语音朗读时的文字过滤方式", "Please enter speech content filter"));
    // The translated label is what the person sees, while the untranslated value travels as item
    // data. syncForm reads that data, so the stored value does not depend on the language.
    for (const auto& f : RoleConfig::speechContentFilters())
        m_speechFilter->addItem(pickText(f.zh, f.en), QString::fromLatin1(f.value));
    // A stored value that is not in the list gives -1 and leaves the combo box on its first entry,
    // which the next syncForm then takes into the form.
    const int filterIndex = m_speechFilter->findData(m_form.speechContentFilter);
    if (filterIndex >= 0) m_speechFilter->setCurrentIndex(filterIndex);
    column->addWidget(m_speechFilter);

    // Background.
    column->addWidget(boldLabel(pickText("背景图片", "Background Image"), body));
    m_backgroundBox = new QWidget(body);
    auto* bgColumn = new QVBoxLayout(m_backgroundBox);
    bgColumn->setContentsMargins(0, 0, 0, 0);
    m_backgroundPreview = new QLabel(m_backgroundBox);
    m_backgroundPreview->setObjectName(QStringLiteral("roleBackgroundPreview"));
    m_backgroundPreview->setAlignment(Qt::AlignCenter);
    // QLabel has no click signal, so the dialog watches the label's events itself and handles the
    // press in eventFilter.
    m_backgroundPreview->installEventFilter(this);
    m_backgroundPreview->setCursor(Qt::PointingHandCursor);
    bgColumn->addWidget(m_backgroundPreview);
    m_backgroundButton = new QPushButton(m_backgroundBox);
    m_backgroundButton->setObjectName(QStringLiteral("roleBackgroundButton"));
    bgColumn->addWidget(m_backgroundButton, 0, Qt::AlignRight);
    column->addWidget(m_backgroundBox);
    connect(m_backgroundButton, &QPushButton::clicked, this, [this] { fireAndForget(pickBackground()); });
    updateBackground();

    // Videos: a picked file (copied into the documents folder) or an address.
    const auto videoField = [this, body, column](bool idle) {
        // One lambda builds both selectors, and the flag decides which form field is read here and
        // which one setVideo writes later. A selector reporting no value is passed on as an empty
        // string.
        const std::optional<QString>& current = idle ? m_form.idleVideo : m_form.talkingVideo;
        auto* selector = new VideoSelector(
            current, idle ? pickText("站立视频", "Standing video") : pickText("说话视频", "Talking video"),
            [this, idle](const std::optional<QString>& value) { setVideo(idle, value.value_or(QString())); },
            idle ? pickText("角色站立时的背景视频", "A video shown behind the role while it is not speaking")
                 : pickText("角色说话时的背景视频", "A video shown behind the role while it speaks"),
            body);
        selector->setObjectName(idle ? QStringLiteral("roleIdleVideo") : QStringLiteral("roleTalkingVideo"));
        column->addWidget(selector);
        return selector;
    };
    m_idleVideo = videoField(true);
    m_talkingVideo = videoField(false);

    // Advanced settings.
    auto* advanced = new QWidget(body);
    auto* adv = new QVBoxLayout(advanced);
    m_personality = textarea("性格特点 (Personality)", "Personality", "请描述角色的性格特点",
                             "Please enter personality", 3, m_form.personality, "rolePersonality");
    m_scenario = textarea("场景设定 (Scenario)", "Scenario",
                          "请描述角色所处的场景。注意：启用事件书时，场景设定将被忽略",
                          "Describe the scene the role is in. With an event book on, the scenario is ignored.", 3,
                          m_form.scenario, "roleScenario");
    m_mesExample = textarea("对话示例 (Message Example)", "Message examples", "请输入对话示例",
                            "Example dialogue in the role's voice", 5, m_form.mesExample, "roleMesExample");
    m_systemPrompt =
        textarea("角色提示词 (System Prompt)", "System prompt", "请输入角色提示词",
                 "Instructions the model follows as this role", 5, m_form.systemPrompt, "roleSystemPrompt");
    m_postHistory =
        textarea("历史记录后指令 (Post History Instructions)", "Post-history instructions",
                 "请输入历史记录后指令", "Instructions placed after the chat history", 3,
                 m_form.postHistoryInstructions, "rolePostHistory");
    // These fields were created as children of the scroll body. Moving them into the advanced
    // widget makes them fold away with that section.
    for (auto* t : {m_personality, m_scenario, m_mesExample, m_systemPrompt, m_postHistory}) {
        t->setParent(advanced);
        adv->addWidget(t);
    }
    auto* greetingHeader = new QHBoxLayout();
    greetingHeader->addWidget(
        new QLabel(pickText("备选问候语 (Alternate Greetings)", "Alternate greetings"), advanced),
        1);
    auto* addGreeting = new QToolButton(advanced);
    addGreeting->setObjectName(QStringLiteral("roleAddGreeting"));
    setPaintedIcon(addGreeting, PaintedIcon::plus);
    addGreeting->setToolTip(pickText("添加备选问候语", "Add Alternate Greeting"));
    greetingHeader->addWidget(addGreeting);
    adv->addLayout(greetingHeader);
    connect(addGreeting, &QToolButton::clicked, this, [this] { addAlternateGreeting(); });
    auto* greetings = new QWidget(advanced);
    // The greeting cards get a layout and host widget of their own, so rebuildGreetings can clear
    // them without touching the header or the other advanced fields.
    m_greetingList = new QVBoxLayout(greetings);
    m_greetingList->setContentsMargins(0, 0, 0, 0);
    adv->addWidget(greetings);
    m_creatorNotes = textarea(
        "创作者笔记 (creator_notes)", "Creator notes",
        "请输入创作者笔记，用于记录角色的创作背景、设计思路等信息",
        "Please enter creator notes to record the character's creative background, design ideas, and other information",
        3, m_form.creatorNotes, "roleCreatorNotes");
    m_creatorNotes->setParent(advanced);
    adv->addWidget(m_creatorNotes);
    column->addWidget(section(pickText("进阶设置", "Advanced Settings"), &m_advancedOpen, advanced));
    // Can run only now, since it draws into m_greetingList. It also replaces m_form.greetings with
    // the filtered list, so the form and the cards start out equal.
    setAlternateGreetingsFromList(m_form.greetings);

    // Knowledge settings.
    auto* knowledge = new QWidget(body);
    auto* kn = new QVBoxLayout(knowledge);
    m_thresholdLabel = boldLabel(QString(), knowledge);
    m_thresholdLabel->setObjectName(QStringLiteral("roleThresholdLabel"));
    kn->addWidget(m_thresholdLabel);
    m_threshold = new QSlider(Qt::Horizontal, knowledge);
    m_threshold->setObjectName(QStringLiteral("roleThreshold"));
    m_threshold->setRange(0, 20);
    // The slider has 20 steps of 0.05, and the stored value is clamped to 0..1 first. For example
    // 0.73 gives 14.6, which rounds to position 15. The signal is not connected yet, so the form
    // keeps 0.73 until the person moves the slider.
    m_threshold->setValue(int(std::lround(std::clamp(m_form.threshold, 0.0, 1.0) * 20)));
    m_thresholdLabel->setText(pickText("相似度查询阈值: ", "Similarity threshold: ") +
                              QString::number(m_form.threshold, 'f', 2));
    // Position 15 becomes 0.75. The number and its text form are updated together, so that the two
    // cannot disagree when the role is built.
    connect(m_threshold, &QSlider::valueChanged, this, [this](int v) {
        m_form.threshold = v / 20.0;
        m_form.thresholdText = RoleConfig::numberText(m_form.threshold);
        m_thresholdLabel->setText(pickText("相似度查询阈值: ", "Similarity threshold: ") +
                                  QString::number(m_form.threshold, 'f', 2));
    });
    kn->addWidget(m_threshold);
    auto* note =
        new QLabel(pickText("值越高要求相似度越高，召回内容越少",
                            "The higher the value, the higher the similarity threshold, the less content is recalled"),
                   knowledge);
    note->setStyleSheet(QStringLiteral("color: grey;"));
    note->setWordWrap(true);
    kn->addWidget(note);
    kn->addWidget(new QLabel(pickText("最大召回条数", "Max recall count"), knowledge));
    m_recallCount = new QLineEdit(m_form.maxRecallCount, knowledge);
    m_recallCount->setObjectName(QStringLiteral("roleRecallCount"));
    m_recallCount->setPlaceholderText(pickText("请输入最大召回条数", "Please enter max recall count"));
    // Only a hint for on-screen keyboards. Other text can still be entered, which is why validate
    // checks the count on Save.
    m_recallCount->setInputMethodHints(Qt::ImhDigitsOnly);
    kn->addWidget(m_recallCount);
    m_recallError = errorLabel(knowledge, "roleRecallError");
    kn->addWidget(m_recallError);
    auto* recallNote =
        new QLabel(pickText("数值越大召回内容越多，可能影响响应速度",
                            "The larger the value, the more content is recalled, which may affect response speed"),
                   knowledge);
    recallNote->setStyleSheet(QStringLiteral("color: grey;"));
    recallNote->setWordWrap(true);
    kn->addWidget(recallNote);
    kn->addWidget(boldLabel(pickText("选择启用的知识库:", "Select enabled knowledge books: "), knowledge));
    auto* books = new QWidget(knowledge);
    m_knowledgeList = new QVBoxLayout(books);
    m_knowledgeList->setContentsMargins(0, 0, 0, 0);
    kn->addWidget(books);
    column->addWidget(section(pickText("知识库设置", "Knowledge settings"), &m_knowledgeOpen, knowledge));
    // No book has been loaded at this point, so this draws the empty notice. loadKnowledgeBooks
    // draws the section again with the real list.
    rebuildKnowledge();

    // Regex rules: the switch and the rule count; the rules view reports through setRegexRules.
    auto* regex = new QWidget(body);
    auto* rx = new QVBoxLayout(regex);
    m_regexSwitch = new QCheckBox(pickText("启用正则处理", "Enable regex processing"), regex);
    m_regexSwitch->setObjectName(QStringLiteral("roleRegexSwitch"));
    m_regexSwitch->setChecked(m_form.regexEnabled);
    m_regexCount = new QLabel(regex);
    m_regexCount->setText(pickText("%1 条规则", "%1 rules").arg(m_form.regexRules.size()));
    rx->addWidget(m_regexSwitch);
    rx->addWidget(m_regexCount);
    // Connected after setChecked, because setRegexEnabled saves the role. In the other order,
    // opening a role with regex processing on would save it at once.
    connect(m_regexSwitch, &QCheckBox::toggled, this, &RoleConfigDialog::setRegexEnabled);
    column->addWidget(section(pickText("正则处理设置", "Regex Processing Settings"), &m_regexOpen, regex));
    column->addStretch();
}

// Wraps a body widget in a box with a header button that folds it. The open flag is kept by
// pointer and written on each toggle, so it must live as long as the header; the callers pass
// members of the dialog.
QWidget* RoleConfigDialog::section(const QString& title, bool* open, QWidget* body) {
    auto* box = new QWidget(body->parentWidget());
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    auto* header = new QToolButton(box);
    header->setObjectName(QStringLiteral("roleSection"));
    header->setText(title);
    header->setCheckable(true);
    header->setChecked(*open);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setDisclosureIcon(header, *open);
    // The body moves into the box only after its old parent has been used as the parent of the
    // box, which keeps the box at the body's former place in the widget tree.
    body->setParent(box);
    body->setVisible(*open);
    column->addWidget(header);
    column->addWidget(body);
    // The toggled signal also fires when code calls setChecked with a new state. validate relies
    // on that to unfold a section.
    connect(header, &QToolButton::toggled, this, [header, body, open](bool on) {
        *open = on;
        body->setVisible(on);
        setDisclosureIcon(header, on);
    });
    return box;
}

// A press on the background preview switches between the small and the enlarged view and is
// consumed here. Other events go to the base class.
bool RoleConfigDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_backgroundPreview && event->type() == QEvent::MouseButtonPress) {
        m_backgroundEnlarged = !m_backgroundEnlarged;
        updateBackground();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Brings the preview and the button text in line with m_form.backgroundFile. It has to be called
// after each change of that field or of m_backgroundEnlarged.
void RoleConfigDialog::updateBackground() {
    const bool has = m_form.backgroundFile.has_value();
    m_backgroundPreview->setVisible(has);
    m_backgroundButton->setText(has ? pickText("更换背景", "Change background")
                                    : pickText("选择背景图片", "Select background image"));
    if (!has) return;
    // The enlarged preview takes 80 percent of the window height, so 720 pixels in a window 900
    // high; otherwise it is 200.
    const int height = m_backgroundEnlarged ? int(window()->height() * 0.8) : 200;
    m_backgroundPreview->setFixedHeight(height);
    // The picture is fitted into the box with its proportions kept. In an editor 480 wide the box
    // is 440 by 200, so a picture of 1000 by 2000 is drawn at 100 by 200. The lower bound of 200
    // keeps the width usable in a very narrow editor.
    QPixmap picture(*m_form.backgroundFile);
    if (!picture.isNull())
        m_backgroundPreview->setPixmap(
            picture.scaled(QSize(qMax(200, width() - 40), height), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// An empty string is stored as no value, so the form tells a missing video from a path by the
// optional alone.
void RoleConfigDialog::setVideo(bool idle, const QString& value) {
    std::optional<QString> v;
    if (!value.isEmpty()) v = value;
    (idle ? m_form.idleVideo : m_form.talkingVideo) = v;
}

// ---- Greetings ----

void RoleConfigDialog::addAlternateGreeting(const QString& text) {
    // The typed text is collected from the fields first, because the rebuild replaces them and
    // m_form.greetings may be older than what is on screen.
    m_form.greetings = alternateGreetings();
    m_form.greetings << text;
    rebuildGreetings();
}

void RoleConfigDialog::removeAlternateGreeting(int index) {
    QStringList current;
    // Reads the fields rather than the form, so edits made in the other cards survive the removal.
    // An index outside the list changes nothing.
    for (auto* f : m_greetingFields) current << f->text();
    if (index < 0 || index >= current.size()) return;
    current.removeAt(index);
    m_form.greetings = current;
    rebuildGreetings();
}

void RoleConfigDialog::setAlternateGreetingsFromList(const QStringList& texts) {
    QStringList kept = RoleConfig::keptGreetings(texts);
    // At least one blank card is shown when a list is set. The notice about having no greetings
    // therefore appears only once the last card has been removed.
    if (kept.isEmpty()) kept << QString();
    m_form.greetings = kept;
    rebuildGreetings();
}

void RoleConfigDialog::setAlternateGreetingsFromString(const QString& text) {
    setAlternateGreetingsFromList(RoleConfig::greetingLines(text));
}

// Returns the texts on screen in card order, blank ones included. The fields hold the current
// text, and m_form.greetings catches up in syncForm or when a card is added or removed.
QStringList RoleConfigDialog::alternateGreetings() const {
    QStringList texts;
    for (auto* f : m_greetingFields) texts << f->text();
    return texts;
}

void RoleConfigDialog::rebuildGreetings() {
    // The field pointers are dropped before the layout is cleared, so the list does not keep
    // pointers to the old cards. The loop below fills it again in the order of m_form.greetings.
    m_greetingFields.clear();
    clearLayout(m_greetingList);
    QWidget* host = m_greetingList->parentWidget();
    if (m_form.greetings.isEmpty()) {
        auto* empty = new QWidget(host);
        empty->setObjectName(QStringLiteral("roleNoGreetings"));
        auto* row = new QVBoxLayout(empty);
        row->addWidget(new QLabel(pickText("暂无备选问候语", "No alternate greetings"), empty), 0, Qt::AlignHCenter);
        auto* add = new QPushButton(pickText("添加备选问候语", "Add Alternate Greeting"), empty);
        row->addWidget(add, 0, Qt::AlignHCenter);
        connect(add, &QPushButton::clicked, this, [this] { addAlternateGreeting(); });
        m_greetingList->addWidget(empty);
        return;
    }
    for (int i = 0; i < m_form.greetings.size(); ++i) {
        auto* card = new QWidget(host);
        card->setObjectName(QStringLiteral("roleGreetingCard"));
        auto* column = new QVBoxLayout(card);
        auto* header = new QHBoxLayout();
        header->addWidget(plainLabel(pickText("备选问候语 ", "Alternate Greeting ") + QString::number(i + 1), card), 1);
        auto* remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("roleRemoveGreeting"));
        setPaintedIcon(remove, PaintedIcon::close);
        remove->setToolTip(pickText("删除备选问候语", "Delete Alternate Greeting"));
        header->addWidget(remove);
        column->addLayout(header);
        auto* field = new TextareaWithFullScreen(
            {{}, pickText("请输入备选问候语", "Please enter alternate greeting"), 3, {}, false, false}, card);
        field->setObjectName(QStringLiteral("roleGreeting"));
        field->setText(m_form.greetings[i]);
        column->addWidget(field);
        m_greetingFields << field;
        // The index is captured by value. It stays right because adding or removing a greeting
        // rebuilds all cards: after card 1 of three is removed, the former cards 2 and 3 are made
        // anew with indexes 0 and 1.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeAlternateGreeting(i); });
        m_greetingList->addWidget(card);
    }
}

// ---- Knowledge books ----

QCoro::Task<void> RoleConfigDialog::loadKnowledgeBooks() {
    QPointer<RoleConfigDialog> self(this);
    try {
        // The store outlives the editor, which may close while the books are read.
        KnowledgeBookStore& storage = m_knowledgeBooks;
        auto readingMeta = storage.getKnowledgeBooksWithMeta();
        const Json meta = co_await std::move(readingMeta);
        auto readingSelected = storage.getSelectedKnowledgeBooks();
        const QStringList selected = co_await std::move(readingSelected);
        // Results are gathered in a local array, so nothing in the editor changes until all reads
        // are done. A book is kept only if it is selected and already vectorized.
        Json kept = Json::array();
        for (const auto& book : meta) {
            const QString name = jsonText(book, "fileName");
            // The cheap name check comes first, so no vector lookup is awaited for a book that is
            // not selected.
            if (!selected.contains(name)) continue;
            auto checking = storage.isVectorized(name);
            if (co_await std::move(checking)) kept.push_back(book);
        }
        // From here on members are touched, so the task ends if the editor closed during one of
        // the waits above.
        if (!self) co_return;
        m_availableBooks = kept;
        // Groups are listed in the order in which they first appear, after the entry for all
        // books. Books in groups A, B, A and one without a group give All, A, B.
        m_groups = {allGroup()};
        for (const auto& book : kept) {
            const QString group = jsonText(book, "group");
            if (!group.isEmpty() && !m_groups.contains(group)) m_groups << group;
        }
        // The chosen group may have no kept book, and then the selection falls back to all books
        // rather than showing an empty list.
        if (!m_groups.contains(m_selectedGroup)) m_selectedGroup = allGroup();
        rebuildKnowledge();
    } catch (const std::exception& e) {
        if (self)
            ToastUtils::showError(pickText("加载知识库失败: ", "Loading the knowledge books failed: ") +
                                  QString::fromUtf8(e.what()));
    }
}

QStringList RoleConfigDialog::filteredKnowledgeBooks() const {
    QStringList names;
    // With the entry for all books selected, books without a group are included; a named group
    // leaves them out.
    const bool all = m_selectedGroup == allGroup();
    for (const auto& book : m_availableBooks)
        if (all || jsonText(book, "group") == m_selectedGroup) names << jsonText(book, "fileName");
    return names;
}

void RoleConfigDialog::rebuildKnowledge() {
    clearLayout(m_knowledgeList);
    QWidget* host = m_knowledgeList->parentWidget();
    // The entry for all books is always in the list, so two entries mean at least one real group.
    // With fewer there is nothing to choose between and the selector is left out.
    if (m_groups.size() >= 2) {
        QSet<QString> groups(m_groups.begin(), m_groups.end());
        auto* selector = new GroupSelector(
            groups, m_selectedGroup,
            [this](const QString& g) {
                m_selectedGroup = g;
                // The rebuild clears the layout that holds the very selector making this call.
                // Queuing it lets the callback return first.
                QMetaObject::invokeMethod(
                    this, [this] { rebuildKnowledge(); }, Qt::QueuedConnection);
            },
            QMargins(0, 4, 0, 4), {}, nullptr, host);
        m_knowledgeList->addWidget(selector);
    }
    const QStringList names = filteredKnowledgeBooks();
    // Two cases end here with different texts: no usable book at all, or none in the chosen group.
    // The group selector above stays, so the person can switch back.
    if (names.isEmpty()) {
        auto* empty = plainLabel(m_availableBooks.empty()
                                     ? pickText("暂无可用知识库，请先在设置中添加并将其设为启用状态",
                                                "No available knowledge books set first")
                                     : pickText("当前分组没有知识库", "Current group has no knowledge books"),
                                 host);
        empty->setObjectName(QStringLiteral("roleNoBooks"));
        empty->setWordWrap(true);
        m_knowledgeList->addWidget(empty);
        return;
    }
    for (const auto& book : m_availableBooks) {
        const QString name = jsonText(book, "fileName");
        if (!names.contains(name)) continue;
        const QString group = jsonText(book, "group");
        auto* box = new QCheckBox(group.isEmpty() ? name : name + QStringLiteral("\n") + group, host);
        box->setObjectName(QStringLiteral("roleBook"));
        box->setProperty("fileName", name);
        // The tick comes from the form's list of names. Names of books that are not shown, because
        // of the group or because they were not loaded, stay in that list untouched.
        box->setChecked(m_form.enabledKnowledgeBooks.contains(name));
        // Connected after setChecked, so drawing the list does not alter the form. The contains
        // check avoids a second entry for the same name, and removeAll clears repeats that were
        // already stored.
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
            if (on && !m_form.enabledKnowledgeBooks.contains(name)) m_form.enabledKnowledgeBooks << name;
            if (!on) m_form.enabledKnowledgeBooks.removeAll(name);
        });
        m_knowledgeList->addWidget(box);
    }
}

// ---- Regex rules ----

void RoleConfigDialog::setRegexEnabled(bool enabled) {
    // Serves both the checkbox and other callers. When the call comes from the checkbox the states
    // already match and only the save follows.
    m_form.regexEnabled = enabled;
    if (m_regexSwitch->isChecked() != enabled) {
        // Without the blocker, setChecked would emit toggled, enter this method again and save the
        // role twice.
        const QSignalBlocker block(m_regexSwitch);
        m_regexSwitch->setChecked(enabled);
    }
    autoSaveConfig();
}

void RoleConfigDialog::setRegexRules(std::vector<RegexScript> rules) {
    // Replaces the whole rule list rather than adding to it, then refreshes the count and saves
    // silently if the role can be saved.
    m_form.regexRules = std::move(rules);
    m_regexCount->setText(pickText("%1 条规则", "%1 rules").arg(m_form.regexRules.size()));
    autoSaveConfig();
}

// ---- Pictures ----

QCoro::Task<void> RoleConfigDialog::pickImage() {
    QPointer<RoleConfigDialog> self(this);
    QStringList files;
    try {
        auto picking = pickFiles(FilePicker::FileType::Image);
        files = co_await std::move(picking);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("选择图片失败: ", "Pick image failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // An empty list means nothing was picked. The editor is checked as well, because the next call
    // is a method on it.
    if (!self || files.isEmpty()) co_return;
    auto processing = processSelectedImage(files.first());
    co_await std::move(processing);
}

QCoro::Task<void> RoleConfigDialog::takePhoto() {
    QPointer<RoleConfigDialog> self(this);
    auto taking = PhotoCaptureDialog::takePhoto(this);
    const std::optional<QString> photo = co_await std::move(taking);
    // No photo means the camera dialog ended without one, and the current avatar stays. Otherwise
    // the photo takes the same cropping path as a picture from the gallery.
    if (!self || !photo) co_return;
    auto processing = processSelectedImage(*photo);
    co_await std::move(processing);
}

QCoro::Task<void> RoleConfigDialog::processSelectedImage(QString file) {
    QPointer<RoleConfigDialog> self(this);
    auto cropping = CropHelper::cropAvatar(this, file);
    const auto cropped = co_await std::move(cropping);
    // Leaving the cropper without a result keeps the previous avatar.
    if (!self || !cropped) co_return;
    try {
        // The form points to a copy in the documents folder, not to the cropper's output. If
        // copying throws, the assignment does not happen and the old avatar remains.
        m_form.avatarFile = CropHelper::copyToDocuments(*cropped, QStringLiteral("avatar_"));
        m_avatar->setSource(*m_form.avatarFile);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("处理导入图片失败: ", "Reading the imported picture failed: ") +
                              QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> RoleConfigDialog::pickBackground() {
    QPointer<RoleConfigDialog> self(this);
    const QString failed = pickText("选择背景图片失败: ", "Choosing the background image failed: ");
    try {
        auto picking = pickFiles(FilePicker::FileType::Image);
        const QStringList files = co_await std::move(picking);
        if (!self || files.isEmpty()) co_return;
        auto cropping = CropHelper::cropBackground(this, files.first(), window()->size());
        const auto cropped = co_await std::move(cropping);
        // Two dialogs have been open by now, the picker and the cropper, and the editor may have
        // closed during either, so it is checked again before the form is changed.
        if (!self || !cropped) co_return;
        m_form.backgroundFile = CropHelper::copyToDocuments(*cropped, QStringLiteral("background_"));
        updateBackground();
    } catch (const std::exception& e) {
        ToastUtils::showError(failed + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> RoleConfigDialog::processImportedImage(QString file) {
    QPointer<RoleConfigDialog> self(this);
    auto cropping = CropHelper::cropAvatar(this, file);
    const auto cropped = co_await std::move(cropping);
    if (!self || !cropped) co_return;
    try {
        // The cropped part becomes the avatar and the whole picture becomes the background. Both
        // copies are made before either field is set, so a failure of the second one leaves the
        // form as it was.
        const QString avatar = CropHelper::copyToDocuments(*cropped, QStringLiteral("avatar_"));
        const QString background = CropHelper::copyToDocuments(file, QStringLiteral("background_"));
        m_form.avatarFile = avatar;
        m_form.backgroundFile = background;
        m_avatar->setSource(avatar);
        updateBackground();
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("处理导入图片失败: ", "Reading the imported picture failed: ") +
                              QString::fromUtf8(e.what()));
    }
}

// ---- Building and saving ----

void RoleConfigDialog::syncForm() {
    // Copies typed text and the filter choice into the form. Pictures, videos, the threshold,
    // regex settings and enabled books are not read here, since their handlers write them when
    // they change. A new text field has to be added to this list or its content will not be saved.
    m_form.name = m_name->text();
    m_form.desp = m_desp->text();
    m_form.firstMessage = m_firstMessage->text();
    m_form.languageParams = m_languageParams->text();
    m_form.personality = m_personality->text();
    m_form.scenario = m_scenario->text();
    m_form.mesExample = m_mesExample->text();
    m_form.systemPrompt = m_systemPrompt->text();
    m_form.postHistoryInstructions = m_postHistory->text();
    m_form.creatorNotes = m_creatorNotes->text();
    m_form.greetings = alternateGreetings();
    m_form.maxRecallCount = m_recallCount->text();
    const QString filter = m_speechFilter->currentData().toString();
    // A combo box without a current entry gives an empty string, and the form then keeps the
    // filter it had.
    if (!filter.isEmpty()) m_form.speechContentFilter = filter;
}

Json RoleConfigDialog::buildConfig() {
    syncForm();
    return RoleConfig::build(m_form);
}

void RoleConfigDialog::autoSaveConfig() {
    syncForm();
    // A role without a name or an avatar is not ready to be saved. The method returns without a
    // message, and the change stays in the form until a later save.
    if (m_form.name.trimmed().isEmpty() || !m_form.avatarFile) return;
    // A silent save never takes another role's name: that needs the user's confirmation on Save.
    try {
        if (RoleConfig::hasNameConflict(*m_roles.roleConfigsView(), m_form.name, m_form.id)) return;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取角色失败: ") + QString::fromUtf8(e.what()));
        return;
    }
    // The baseline moves along with the save, so closing the editor right after a silent save does
    // not ask about discarding changes.
    m_savedEdits = editsSnapshot();
    if (m_onSubmit) m_onSubmit(RoleConfig::build(m_form));
    // Callers may change the regex settings while the editor is hidden; the role is still saved
    // then, but without a message.
    if (isVisible()) ToastUtils::showInfo(pickText("配置保存成功", "Configuration saved successfully"));
}

QStringList RoleConfigDialog::editsSnapshot() {
    syncForm();
    // What a person types and picks; the knowledge books the editor reads in later are not edits.
    QStringList parts;
    // The control character U+001F separates the field's name from its text, so that a name "ab"
    // with text "c" differs from a name "a" with text "bc".
    for (const QLineEdit* e : findChildren<QLineEdit*>()) parts << e->objectName() + u'\x1f' + e->text();
    for (const QPlainTextEdit* e : findChildren<QPlainTextEdit*>())
        parts << e->objectName() + u'\x1f' + e->toPlainText();
    parts.sort();  // rebuilt greeting fields come back in another order of children
    // Added after the sort, so each path keeps a fixed place. Swapping the standing and the
    // talking video is therefore seen as a change.
    for (const std::optional<QString>& picked :
         {m_form.avatarFile, m_form.backgroundFile, m_form.idleVideo, m_form.talkingVideo})
        parts << picked.value_or(QString());
    parts << m_form.speechContentFilter << QString::number(m_form.threshold);
    return parts;
}

bool RoleConfigDialog::hasUnsavedChanges() { return editsSnapshot() != m_savedEdits; }

// Reached from the close button, and in Qt also from Escape and the window's own close control.
// With unsaved edits it does not close but starts the question, and the editor stays open until
// confirmDiscard calls it a second time.
void RoleConfigDialog::reject() {
    // Only an editor on screen has edits a person could still keep; a closed one just ends.
    if (m_discardConfirmed || !isVisible() || !hasUnsavedChanges()) {
        QDialog::reject();
        return;
    }
    fireAndForget(confirmDiscard());
}

QCoro::Task<void> RoleConfigDialog::confirmDiscard() {
    QPointer<RoleConfigDialog> self(this);
    // Owned by the editor's host, which may go while the question is open: held by a guard only.
    const QPointer<QMessageBox> box = new QMessageBox(DialogRunner::host(this));
    box->setObjectName(QStringLiteral("roleDiscardDialog"));
    box->setWindowTitle(pickText("放弃更改？", "Discard changes?"));
    box->setText(pickText("放弃更改？", "Discard changes?"));
    box->setInformativeText(pickText("所做的更改尚未保存，关闭后将会丢失。",
                                     "Your changes have not been saved and will be lost if you close the editor."));
    box->addButton(pickText("继续编辑", "Keep editing"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("roleKeepEditing"));
    QPushButton* discard = box->addButton(pickText("放弃", "Discard"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("roleDiscard"));
    auto shown = DialogRunner::run(box);
    co_await std::move(shown);
    // The box may have been destroyed together with its parent while it was shown. There is no
    // answer to read then, and the task ends.
    if (!box) co_return;
    const bool discarding = box->clickedButton() == discard;
    // The answer is read before the box is released, and the box is released before the editor is
    // checked. In this order it is cleaned up even if the editor is already gone.
    box->deleteLater();
    if (!self || !discarding) co_return;
    // Lets the next reject pass straight through; without it the unsaved edits would bring the
    // same question up again.
    m_discardConfirmed = true;
    reject();
}

// Checks the name and the recall count together, so both messages can show after one press of
// Save. Each call also clears messages that no longer apply.
bool RoleConfigDialog::validate() {
    const bool nameOk = !m_name->text().isEmpty();
    m_nameError->setText(nameOk ? QString() : pickText("请输入角色名称", "Please enter role name"));
    m_nameError->setVisible(!nameOk);
    const QString recall = RoleConfig::recallCountError(m_recallCount->text());
    m_recallError->setText(recall);
    m_recallError->setVisible(!recall.isEmpty());
    // The label sits in the knowledge widget, whose parent is the box made by section. All section
    // headers share one object name, so the search starts at that box and finds only its own
    // header. Checking the header fires toggled, which unfolds the section.
    if (!recall.isEmpty() && !m_knowledgeOpen) {
        // The message sits in a collapsed section: open it so the user sees why nothing happened.
        if (auto* header =
                m_recallError->parentWidget()->parentWidget()->findChild<QToolButton*>(QStringLiteral("roleSection")))
            header->setChecked(true);
    }
    return nameOk && recall.isEmpty();
}

QCoro::Task<bool> RoleConfigDialog::askOverwrite(QWidget* context, QString name) {
    auto box = std::make_unique<QMessageBox>(DialogRunner::host(context));
    box->setObjectName(QStringLiteral("roleExistsDialog"));
    box->setWindowTitle(pickText("角色已存在", "Role already exists"));
    // The role name is part of the message. As plain text, a name such as <b>Mira</b> is shown
    // letter for letter instead of being read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(pickText(QStringLiteral("已存在名为 %1 的角色，是否覆盖？").arg(name),
                          QStringLiteral("Role %1 already exists, do you want to overwrite it?").arg(name)));
    box->addButton(pickText("取消", "Cancel"), QMessageBox::RejectRole);
    QPushButton* overwrite = box->addButton(pickText("覆盖", "Overwrite"), QMessageBox::AcceptRole);
    overwrite->setObjectName(QStringLiteral("roleOverwrite"));
    QPointer<QMessageBox> guard(box.get());
    auto shown = DialogRunner::run(box.get());
    co_await std::move(shown);
    co_return guard && box->clickedButton() == overwrite;
}

QCoro::Task<void> RoleConfigDialog::handleSubmit() {
    // The flag is set while the overwrite question is open, so pressing Save again does not put up
    // a second question.
    if (m_submitting) co_return;
    QPointer<RoleConfigDialog> self(this);
    // Runs before the avatar check so that the messages at the fields appear even when the avatar
    // is missing too.
    const bool valid = validate();
    if (!m_form.avatarFile) {
        ToastUtils::showWarning(pickText("请选择头像图片", "Please select avatar image"));
        co_return;
    }
    if (!valid) co_return;
    // The conflict check below uses m_form.name, which holds the typed name only after this call.
    syncForm();
    std::shared_ptr<const Json> stored;
    try {
        stored = m_roles.roleConfigsView();
    } catch (const std::exception& e) {
        ToastUtils::showError(QString::fromUtf8(e.what()));
        co_return;
    }
    m_submitting = true;
    const bool conflict = RoleConfig::hasNameConflict(*stored, m_form.name, m_form.id);
    // The shared view of the stored roles is let go here, so it is not held for as long as the
    // person takes to answer.
    stored.reset();
    if (conflict) {
        auto asking = askOverwrite(this, m_form.name);
        const bool overwrite = co_await std::move(asking);
        if (!self) co_return;
        m_submitting = false;
        // Declining the overwrite goes back to the open editor with the text kept, so the person
        // can choose another name. The flag has been cleared already, so Save works again.
        if (!overwrite) co_return;
    }
    m_submitting = false;
    // The form is read again here, after the question, so the role is built from what the fields
    // hold at this moment.
    const Json role = buildConfig();
    m_savedEdits = editsSnapshot();
    if (m_onSubmit) m_onSubmit(role);
    // accept closes the editor without passing through reject, so no question about unsaved
    // changes can follow a save.
    accept();
}

// ---- Card export ----

QCoro::Task<Json> RoleConfigDialog::exportedCard() {
    // The form is synced and copied before the first wait. The coroutine starts running when it is
    // called, so the caller's form is still there at this point.
    syncForm();
    const RoleConfig::Form form = m_form;
    std::optional<Json> book = form.initial ? CharacterCard::keptCharacterBook(*form.initial) : std::optional<Json>();
    const auto link = form.initial ? CharacterCard::knowledgeBookLink(*form.initial) : std::nullopt;
    if (book && link) {
        // While the knowledge book made of the card's book is there, the card carries the book as it
        // reads now; once it is gone, the book as the card brought it. The store outlives the
        // editor, which may close meanwhile: the card is made of the copies taken above.
        KnowledgeBookStore& books = m_knowledgeBooks;
        try {
            auto listing = books.getKnowledgeBooks();
            const QStringList names = co_await std::move(listing);
            // If the linked file is no longer listed, the book from the card is used unchanged.
            if (names.contains(link->file)) {
                auto reading = books.readKnowledgeBookContent(link->file);
                const QString text = co_await std::move(reading);
                book = CharacterBook::fromKnowledgeText(*book, text, link->cardName);
            }
        } catch (const std::exception& e) {
            // A failed read does not stop the export. The assignment to book has not happened, so
            // the card goes out with the book it came with.
            logLine(QStringLiteral("读取知识库失败: ") + errorText(e));
        }
    }
    co_return CharacterCard::fromForm(form, book);
}

// Builds the card, makes the picture a PNG and embeds the card in it. The arguments are taken by
// value because the coroutine uses them after waiting, when the caller's strings could be gone.
QCoro::Task<QByteArray> RoleConfigDialog::cardPicture(QString source, bool reencode, QString undecodable) {
    auto building = exportedCard();
    // No member of the editor is used after this wait, so the work can finish even if the editor
    // closes. The exports check for the editor themselves before they save.
    const Json card = co_await std::move(building);
    // Decoding and embedding run on a worker thread, which gets copies of all it needs. It returns
    // the bytes paired with an error text, and an empty text means success.
    auto work = QtConcurrent::run([source, reencode, undecodable, card]() -> std::pair<QByteArray, QString> {
        QString error;
        const QByteArray picture = CardFiles::pictureAsPng(source, reencode, undecodable, &error);
        if (!error.isEmpty()) return {{}, error};
        try {
            QByteArray png = PngProcessor::embedJsonInPng(picture, card, source);
            // A picture the import would refuse is no export: nothing is written, and the person
            // learns which export carries a card this large.
            if (!PngProcessor::importsBack(png))
                return {{},
                        pickText("角色卡太大，导出为 PNG 后将无法再导入。请使用“导出角色为JSON”。",
                                 "The role card is too large to be imported again from a PNG. "
                                 "Use \"Export Role as JSON\" instead.")};
            return {std::move(png), {}};
        } catch (const std::exception& e) {
            return {{}, QString::fromUtf8(e.what())};
        }
    });
    const auto [bytes, error] = co_await awaitFuture(std::move(work));
    // The error text becomes an exception again, so the export that asked for the picture shows it
    // in its own catch block with its own prefix.
    if (!error.isEmpty()) throw std::runtime_error(toStd(error));
    co_return bytes;
}

// Names the file after the role and a time value, such as Mira_1700000000000.json, and returns the
// path written. It reads m_form.name, so the form has to be synced and the editor still there.
QString RoleConfigDialog::saveExport(const QByteArray& bytes, const char* extension) {
    // An export is for the person: it goes where they find it, never into the private data folder.
    return FileDelivery::writeToDownloads(
        bytes,
        m_form.name + QLatin1Char('_') + QString::number(RecordClock::uniqueMillis()) + QString::fromLatin1(extension));
}

QCoro::Task<void> RoleConfigDialog::exportAsJson() {
    QPointer<RoleConfigDialog> self(this);
    try {
        auto building = exportedCard();
        const Json card = co_await std::move(building);
        // saveExport reads the role's name from the form, so a closed editor ends the export here
        // without a file.
        if (!self) co_return;
        const QString path = saveExport(PngProcessor::cardJsonText(card), ".json");
        FileDelivery::announce(pickText("角色卡已导出", "Role card exported"), path);
    } catch (const std::exception& e) {
        if (self)
            ToastUtils::showError(pickText("导出角色卡失败: ", "Exporting the role card failed: ") +
                                  QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> RoleConfigDialog::exportAsPng() {
    QPointer<RoleConfigDialog> self(this);
    syncForm();
    try {
        // The background is the whole picture a card came in; a role without one is carried by its
        // avatar, which every saved role has.
        const std::optional<QString> picture = m_form.backgroundFile ? m_form.backgroundFile : m_form.avatarFile;
        if (!picture)
            throw std::runtime_error(
                toStd(pickText("请先选择背景图片或头像", "Please select a background or an avatar first")));
        const QString source = *picture;
        const QString lower = source.toLower();
        const bool jpeg = lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"));
        // The format is judged by the end of the file name, ignoring case, so Photo.JPEG is
        // accepted as a JPEG and a .webp file is refused before any card is built.
        if (!jpeg && !lower.endsWith(QLatin1String(".png")))
            throw std::runtime_error(toStd(pickText("不支持的图片格式，请选择PNG或JPG文件",
                                                    "Unsupported image format, please select PNG or JPG file")));
        auto making = cardPicture(source, jpeg, pickText("无法解码图片文件", "Cannot decode image file"));
        const QByteArray bytes = co_await std::move(making);
        if (!self) co_return;
        const QString path = saveExport(bytes, ".png");
        FileDelivery::announce(pickText("PNG 角色卡片导出成功", "PNG role card exported successfully"), path);
    } catch (const std::exception& e) {
        if (self)
            ToastUtils::showError(pickText("导出 PNG 角色卡片失败: ", "Failed to export PNG role card: ") +
                                  QString::fromUtf8(e.what()));
    }
}

// Unlike exportAsPng, this uses only the avatar as the picture and lets the person choose where
// the file goes.
QCoro::Task<void> RoleConfigDialog::exportAvatarAsPng() {
    QPointer<RoleConfigDialog> self(this);
    syncForm();
    if (!m_form.avatarFile) {
        ToastUtils::showWarning(pickText("请先选择头像图片", "Please select avatar image first"));
        co_return;
    }
    try {
        const QString source = *m_form.avatarFile;
        // Takes what follows the last dot, so face.v2.PNG gives png. A path without a dot gives
        // the whole path, which then ends in the message about an unsupported format.
        const QString extension = source.toLower().section(QLatin1Char('.'), -1);
        const bool jpeg = extension == QLatin1String("jpg") || extension == QLatin1String("jpeg");
        if (!jpeg && extension != QLatin1String("png"))
            throw std::runtime_error(
                toStd(pickText("不支持的头像图片格式: ", "Unsupported avatar image format: ") + extension));
        auto making = cardPicture(source, jpeg, pickText("无法解码头像图片", "Cannot decode avatar image"));
        // The picture is finished before the save dialog opens, so a card that cannot be built is
        // reported without first asking for a place to put it.
        const QByteArray bytes = co_await std::move(making);
        if (!self) co_return;
        // The name is offered in the save dialog: made safe like every other exported name.
        const QString suggested =
            FileNameUtils::sanitizeFileName(m_form.name + QStringLiteral("_avatar_") +
                                            QString::number(RecordClock::uniqueMillis()) + QStringLiteral(".png"));
        auto* selector = plugin<FileSelector>();
        if (!selector) throw std::runtime_error("no save dialog");
        auto choosing = selector->saveFile(pickText("导出头像", "Export Avatar"), suggested,
                                           {QStringLiteral("PNG (*.png)")}, FileDelivery::downloadsFolder());
        const std::optional<QString> target = co_await std::move(choosing);
        // No target means the save dialog was cancelled. Nothing is written and no message is
        // shown.
        if (!self || !target) co_return;
        CardFiles::writeFile(*target, bytes);
        FileDelivery::announce(pickText("头像角色卡片导出成功", "Avatar role card exported successfully"), *target);
    } catch (const std::exception& e) {
        if (self)
            ToastUtils::showError(pickText("导出头像角色卡片失败: ", "Failed to export avatar role card: ") +
                                  QString::fromUtf8(e.what()));
    }
}

}  // namespace vorel
