/*
 * Builds the editor's title bar, its two tabs and the manual form, and carries out loading,
 * saving, previewing and exporting on them. The widgets are the only place that holds what the
 * user typed: form() reads them into a LivePageForm and setForm() writes one back, so save,
 * preview, export and clear all go through that pair. The current tab, m_saving and m_generating
 * decide what the buttons show, and refreshActions() has to follow a change of any of them. Slow
 * work runs in coroutines started with fireAndForget, where a QPointer taken beforehand tells
 * whether the page outlived a wait.
 */
#include "livepage/ui/live_page_ai_create_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/l10n.h"
#include "core/share_utils.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toggle_switch.h"
#include "livepage/live_page_exchange.h"
#include "livepage/ui/live_page_overlay.h"
#include "livepage/ui/live_page_ui_p.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/preference_value_store.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

QString savedTitle(bool editing) {
    return editing ? pickText("编辑 LivePage", "Edit LivePage") : pickText("创建 LivePage", "Create LivePage");
}

// Turns a blank optional field into nullopt, so the manager receives it as absent instead of as an
// empty string. It does not trim; save() passes trimmed text, so a note of three spaces also ends
// up as nullopt.
std::optional<QString> unlessEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The parent owns the field, so the page keeps plain pointers and deletes nothing itself. The name
// is read as Latin-1, which the ASCII identifiers passed here satisfy.
QLineEdit* lineField(QWidget* parent, const char* name, const QString& hint) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    return field;
}

TextareaWithFullScreen* textArea(QWidget* parent, const char* name, const QString& label, const QString& hint,
                                 int lines) {
    TextareaWithFullScreen::Options options;
    options.labelText = label;
    options.hintText = hint;
    options.maxLines = lines;
    auto* area = new TextareaWithFullScreen(options, parent);
    area->setObjectName(QLatin1String(name));
    return area;
}

// Stand-by data for a preview whose form has no usable sample. It is built on the first call and
// shared by reference, so preview() copies it before it may put other data in its place.
const Json& previewData() {
    static const Json data{{"preview", true}, {"message", "This is a preview"}};
    return data;
}

}  // namespace

// The order of the steps matters: refreshActions() dereferences widgets of the bar and of both
// tabs, so all of them are built first, and initialize() starts last because it may switch tabs
// and refresh the buttons. The stores pointer is copied into m_stores, not moved, since the
// initializer of m_manager still reads the parameter.
LivePageAiCreatePage::LivePageAiCreatePage(std::shared_ptr<AppStores> stores, std::optional<QString> id,
                                           QWidget* parent)
    : QWidget(parent), m_stores(stores), m_manager(stores->livePages()), m_id(std::move(id)) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new PageTitleBar(savedTitle(isEditing()), "livePageEditorBack", PaintedIcon::back, pickText("返回", "Back"),
                             this);
    // Each progress indicator sits beside the button it replaces. refreshActions() shows one of
    // the pair at a time, here this one while generating and m_barGenerate otherwise.
    m_barBusy = livepage_ui::smallProgress(m_bar, "livePageBarBusy");
    m_barGenerate = m_bar->addTextButton("livePageBarGenerate", pickText("生成", "Generate"));
    m_menuButton = m_bar->addIconButton("livePageEditorMenu", PaintedIcon::more, pickText("更多", "More"));
    m_previewButton = m_bar->addIconButton("livePagePreview", PaintedIcon::visibility, pickText("预览", "Preview"));
    m_barSaving = livepage_ui::smallProgress(m_bar, "livePageBarSaving");
    m_barSave = m_bar->addTextButton("livePageBarSave", pickText("保存", "Save"));
    column->addWidget(m_bar);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("livePageTabs"));
    m_tabs->setExpanding(true);
    m_tabs->addTab(isEditing() ? pickText("智能更新", "AI Update") : pickText("智能创建", "AI Create"));
    m_tabs->addTab(isEditing() ? pickText("手动更新", "Manual Update") : pickText("手动创建", "Manual Create"));
    column->addWidget(m_tabs);

    // The pages go in the same order as the tabs, because the tab index is passed straight to the
    // stack. Index 0 is the AI tab and 1 the manual form; other methods use these numbers
    // directly, so reordering the tabs means changing them too.
    m_tabPages = new QStackedWidget(this);
    m_tabPages->addWidget(buildAiTab());
    m_tabPages->addWidget(buildManualTab());
    column->addWidget(m_tabPages, 1);

    // Connected only after the tabs and their pages exist. Adding the first tab to an empty
    // QTabBar makes it current and emits currentChanged, which would reach this handler while
    // m_tabPages is still null.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_tabPages->setCurrentIndex(index);
        refreshActions();
    });
    connect(m_barGenerate, &QPushButton::clicked, this, [this] { fireAndForget(generateWithAI()); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] { fireAndForget(showMenu()); });
    connect(m_previewButton, &QToolButton::clicked, this, [this] { fireAndForget(preview()); });
    connect(m_barSave, &QPushButton::clicked, this, [this] { fireAndForget(save()); });

    refreshActions();
    fireAndForget(initialize());
}

LivePageAiCreatePage::~LivePageAiCreatePage() = default;

// Creates the eight inputs that form() reads and setForm() fills, and the Save and Clear buttons
// that refreshActions() updates. A new input needs a line in both form() and setForm(), or its
// value is lost on the way to the store or back.
QWidget* LivePageAiCreatePage::buildManualTab() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("livePageManualTab"));
    // Lets the content follow the width of the viewport. Without it the content would keep its own
    // preferred width, and with horizontal scrolling off its right side could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form takes the width it is given (the floating panel's is narrow) and only scrolls down.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(16, 12, 16, 16);
    form->setSpacing(8);

    form->addWidget(boldLabel(pickText("名称 *", "Name *"), content));
    m_name = lineField(content, "livePageName", pickText("例如：状态面板", "Example: Status Panel"));
    form->addWidget(m_name);
    form->addWidget(boldLabel(QStringLiteral("Slug *"), content));
    m_slug = lineField(content, "livePageSlug", pickText("例如：status-panel", "Example: status-panel"));
    form->addWidget(m_slug);
    // Only tells the rule; typing is not restricted. The check itself happens in save(), through
    // LivePageManager::isValidSlug().
    auto* slugRule = new QLabel(
        pickText("仅包含小写字母、数字、下划线、连字符", "Only lowercase letters, digits, underscores, and hyphens"),
        content);
    slugRule->setObjectName(QStringLiteral("livePageSlugRule"));
    slugRule->setWordWrap(true);
    slugRule->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().onSurfaceVariant.name()));
    form->addWidget(slugRule);
    form->addWidget(boldLabel(pickText("图标 (emoji)", "Icon (emoji)"), content));
    m_icon = lineField(content, "livePageIcon", pickText("例如：📊", "Example: 📊"));
    form->addWidget(m_icon);

    auto* switchRow = new QHBoxLayout();
    auto* showIconLabel = new QLabel(pickText("在卡片上显示图标", "Show icon on card"), content);
    showIconLabel->setWordWrap(true);
    // The stretch gives the label all the spare width, which keeps the switch at the right edge
    // and lets a long label wrap.
    switchRow->addWidget(showIconLabel, 1);
    m_showIcon = new ToggleSwitch(content);
    m_showIcon->setObjectName(QStringLiteral("livePageShowIcon"));
    // A new page starts with its icon shown. For a stored page setForm() replaces this once the
    // page is read.
    m_showIcon->setChecked(true);
    switchRow->addWidget(m_showIcon);
    form->addLayout(switchRow);

    m_htmlCode = textArea(content, "livePageHtmlCode", pickText("HTML 代码 *", "HTML Code *"),
                          pickText("完整的 HTML 代码...", "Full HTML code..."), 10);
    form->addWidget(m_htmlCode);
    m_dataDefine =
        textArea(content, "livePageDataDefine", pickText("数据定义 (JSON Schema)", "Data Define (JSON Schema)"),
                 pickText("定义需要的数据结构...", "Define the required data structure..."), 5);
    form->addWidget(m_dataDefine);
    m_dataDemo = textArea(content, "livePageDataDemo", pickText("样本数据 (JSON)", "Sample Data (JSON)"),
                          pickText("用于预览的样本 JSON 数据...", "Sample JSON data for preview..."), 5);
    form->addWidget(m_dataDemo);
    auto* copyTagButton = new QPushButton(paintedIcon(PaintedIcon::copy), pickText("复制", "Copy"), content);
    copyTagButton->setObjectName(QStringLiteral("livePageCopyTag"));
    form->addWidget(copyTagButton, 0, Qt::AlignLeft);
    m_note = textArea(content, "livePageNote", pickText("备注", "Note"),
                      pickText("关于这个 LivePage 的说明...", "Description about this LivePage..."), 3);
    form->addWidget(m_note);

    auto* bottom = new QHBoxLayout();
    m_clearButton = new QPushButton(pickText("清空所有", "Clear all"), content);
    m_clearButton->setObjectName(QStringLiteral("livePageClearAll"));
    m_saveButton = new QPushButton(paintedIcon(PaintedIcon::save), pickText("保存", "Save"), content);
    m_saveButton->setObjectName(QStringLiteral("livePageSave"));
    // The stretch factors 1 and 2 give Save twice the width of Clear: of 300 free pixels about 100
    // go to Clear and 200 to Save.
    bottom->addWidget(m_clearButton, 1);
    bottom->addWidget(m_saveButton, 2);
    form->addSpacing(8);
    form->addLayout(bottom);
    // Takes up the height left over in a tall window, so the fields stay together at the top
    // instead of spreading out.
    form->addStretch();
    scroll->setWidget(content);

    connect(copyTagButton, &QPushButton::clicked, this, [this] { copyTag(); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { clearAll(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { fireAndForget(save()); });
    return scroll;
}

int LivePageAiCreatePage::currentTab() const { return m_tabs->currentIndex(); }
// Moving the tab bar is enough, as its currentChanged handler switches the page and refreshes the
// buttons. Asking for the tab that is already current emits nothing, so a caller that changed
// other state must call refreshActions() itself.
void LivePageAiCreatePage::setCurrentTab(int index) { m_tabs->setCurrentIndex(index); }

// Returns a snapshot of the raw text, untrimmed; the callers trim where blanks matter. save() and
// exportLivePage() take it once, before their first wait, so typing during the wait does not
// change what they write.
LivePageForm LivePageAiCreatePage::form() const {
    LivePageForm f;
    f.name = m_name->text();
    f.slug = m_slug->text();
    f.icon = m_icon->text();
    f.htmlCode = m_htmlCode->text();
    f.dataDefine = m_dataDefine->text();
    f.dataDemo = m_dataDemo->text();
    f.note = m_note->text();
    f.showIcon = m_showIcon->isChecked();
    return f;
}

// Overwrites all eight inputs without asking, including those that are empty in the given form, so
// whatever was typed before is gone.
void LivePageAiCreatePage::setForm(const LivePageForm& f) {
    m_name->setText(f.name);
    m_slug->setText(f.slug);
    m_icon->setText(f.icon);
    m_htmlCode->setText(f.htmlCode);
    m_dataDefine->setText(f.dataDefine);
    m_dataDemo->setText(f.dataDemo);
    m_note->setText(f.note);
    m_showIcon->setChecked(f.showIcon);
}

// Works out everything from the current tab, m_generating, m_saving and the configuration, so
// calling it once too often does no harm. Example: on tab 1 with m_saving true, the bar shows the
// menu, Preview and the saving indicator but no Save, while the form's own Save is disabled and
// reads "Saving...".
void LivePageAiCreatePage::refreshActions() {
    const bool aiTab = currentTab() == 0;
    m_barGenerate->setVisible(aiTab && !m_generating);
    m_barBusy->setVisible(aiTab && m_generating);
    m_menuButton->setVisible(!aiTab);
    m_previewButton->setVisible(!aiTab);
    m_barSave->setVisible(!aiTab && !m_saving);
    m_barSave->setEnabled(!m_saving);
    m_barSaving->setVisible(!aiTab && m_saving);
    m_saveButton->setEnabled(!m_saving);
    m_saveButton->setText(m_saving ? pickText("保存中...", "Saving...") : pickText("保存", "Save"));
    m_clearButton->setEnabled(!m_saving);

    // Read-only instead of disabled, so the request can still be selected and copied while the
    // answer is awaited.
    m_request->field()->setReadOnly(m_generating);
    if (m_selectImageButton) {
        m_selectImageButton->setVisible(hasVisionModel());
        m_selectImageButton->setEnabled(!m_generating);
    }
    m_copyPromptButton->setEnabled(!m_generating);
    m_generateButton->setEnabled(!m_generating);
    m_generateButton->setText(m_generating ? pickText("生成中...", "Generating...")
                                           : pickText("AI 生成", "AI Generate"));
}

// Reads the API configuration and then, when there is an id, the stored page. Each step catches
// its own exceptions, so a failed configuration does not keep the page from being read.
QCoro::Task<void> LivePageAiCreatePage::initialize() {
    QPointer<LivePageAiCreatePage> self(this);
    try {
        auto reading = m_stores->apiConfigs().getConfigOrActive(m_stores->preferences().getLivePageApiConfigId());
        // The result waits in a local until the page is known to exist. Assigning the awaited
        // value straight to m_apiConfig would write into a destroyed object if the page had closed
        // meanwhile.
        Json config = co_await std::move(reading);
        if (!self) co_return;
        m_apiConfig = std::move(config);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePage editor - reading the API configuration failed: ") + errorText(e));
        if (!self) co_return;
        // An empty object counts as having no configuration: generateWithAI() turns it down with a
        // toast, and preview() does not pass it on.
        m_apiConfig = Json::object();
    }
    if (m_id) {
        // A stored page opens on its form. Switching before the read means the tab does not jump
        // when a slow load ends.
        m_tabs->setCurrentIndex(1);
        try {
            auto loading = m_manager.getLivePageById(*m_id);
            const std::optional<LivePageConfig> page = co_await std::move(loading);
            if (!self) co_return;
            // A page that is not found leaves the form as it is, without a message. save() looks
            // the id up again and reports it there if it is still missing.
            if (page) setForm(LivePageForm::fromConfig(*page));
        } catch (const std::exception& e) {
            if (self) ToastUtils::showError(pickText("加载数据失败: ", "Loading the data failed: ") + errorText(e));
        }
    }
    if (!self) co_return;
    // Set after a failed read as well: the flag says that loading has ended, not that it
    // succeeded.
    m_loaded = true;
    refreshActions();
    // Emitted last, so a listener finds the flag, the fields and the buttons in their final state.
    Q_EMIT loaded();
}

QCoro::Task<void> LivePageAiCreatePage::showMenu() {
    QPointer<LivePageAiCreatePage> self(this);
    auto choosing =
        livepage_ui::chooseFromMenu(m_menuButton, {{QStringLiteral("export"), pickText("导出", "Export")},
                                                   {QStringLiteral("paste"), pickText("粘贴", "Paste")},
                                                   {QStringLiteral("clear"), pickText("清空所有", "Clear all")}});
    const QString value = co_await std::move(choosing);
    if (!self) co_return;
    // The fixed keys are compared, not the translated labels, so the language plays no part. A
    // value that matches none of the three does nothing.
    if (value == QLatin1String("export"))
        co_await exportLivePage();
    else if (value == QLatin1String("paste"))
        co_await showPasteDialog();
    else if (value == QLatin1String("clear"))
        clearAll();
}

// Takes the fields as they stand, saved or not, and checks nothing first, unlike exportLivePage(),
// which needs a name, a slug and HTML.
void LivePageAiCreatePage::copyTag() {
    QGuiApplication::clipboard()->setText(form().copyTagText());
    ToastUtils::showInfo(pickText("已复制到剪贴板", "Copied to the clipboard"));
}

// Writes a default LivePageForm into the widgets, so the icon switch takes that type's default
// too. The store, m_id, the request and the pictures are untouched: after clearing an edited page,
// Save still updates the same record.
void LivePageAiCreatePage::clearAll() { setForm(LivePageForm{}); }

// Checks the form, then updates the stored page or creates a new one, and closes the page with
// true on success. The checks report only the first problem, in the order name, slug, slug
// characters, HTML, and run before m_saving is set, so leaving there has nothing to undo. Example:
// " status-panel " is trimmed and accepted, while "Status Panel" breaks the rule shown under the
// field.
QCoro::Task<void> LivePageAiCreatePage::save() {
    // The buttons are disabled during a save, but the method is public and can be called without
    // them, so a second call is turned away here.
    if (m_saving) co_return;
    const LivePageForm typed = form();
    const QString name = typed.name.trimmed();
    const QString slug = typed.slug.trimmed();
    const QString html = typed.htmlCode.trimmed();
    if (name.isEmpty()) {
        ToastUtils::showWarning(pickText("请输入名称", "Please enter a name"));
        co_return;
    }
    if (slug.isEmpty()) {
        ToastUtils::showWarning(pickText("请输入 slug", "Please enter a slug"));
        co_return;
    }
    if (!LivePageManager::isValidSlug(slug)) {
        ToastUtils::showWarning(pickText("Slug 只能包含小写字母、数字、下划线、连字符",
                                          "A slug may hold only lower-case letters, digits, underscores and hyphens"));
        co_return;
    }
    if (html.isEmpty()) {
        ToastUtils::showWarning(pickText("请输入 HTML 代码", "Please enter the HTML code"));
        co_return;
    }
    QPointer<LivePageAiCreatePage> self(this);
    // Set before the first wait, so a second call already finds it true. From here on, each way
    // out that leaves the page open must clear it and call refreshActions(), or both Save buttons
    // stay unusable.
    m_saving = true;
    refreshActions();
    const std::optional<QString> icon = unlessEmpty(typed.icon.trimmed());
    const std::optional<QString> dataDefine = unlessEmpty(typed.dataDefine.trimmed());
    const std::optional<QString> dataDemo = unlessEmpty(typed.dataDemo.trimmed());
    const std::optional<QString> note = unlessEmpty(typed.note.trimmed());
    bool saved = false;
    try {
        if (m_id) {
            auto loading = m_manager.getLivePageById(*m_id);
            const std::optional<LivePageConfig> stored = co_await std::move(loading);
            // Thrown, not returned, so that the catch below clears m_saving and shows the message
            // like any other failure.
            if (!stored) throw std::runtime_error(toStd(pickText("LivePage 不存在", "the LivePage no longer exists")));
            // Starts from the record as just read and replaces only what the form covers, so
            // whatever else the record holds is carried over unchanged.
            LivePageConfig page = *stored;
            page.name = name;
            page.slug = slug;
            page.icon = icon;
            page.showIcon = typed.showIcon;
            page.htmlCode = html;
            page.dataDefine = dataDefine;
            page.dataDemo = dataDemo;
            page.note = note;
            auto updating = m_manager.updateLivePage(std::move(page));
            saved = co_await std::move(updating);
        } else {
            auto creating =
                m_manager.createLivePage(name, slug, html, icon, typed.showIcon, dataDefine, dataDemo, note);
            saved = co_await std::move(creating);
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        m_saving = false;
        refreshActions();
        ToastUtils::showError(pickText("保存失败: ", "Saving failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // Cleared before the outcome is examined, so the buttons work again while the slug question
    // below is still being answered.
    m_saving = false;
    refreshActions();
    if (saved) {
        ToastUtils::showInfo(isEditing() ? pickText("更新成功", "LivePage updated") : pickText("创建成功", "LivePage created"));
        // The toast comes first and the coroutine ends right after, because popping may destroy
        // this page. Without a navigator the page stays open.
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(true);
        co_return;
    }
    // A false result without an exception gives no reason, so the slug is checked afterwards to
    // choose between the two messages. The id of an edited page goes along, as that page already
    // holds its slug.
    auto checking = m_manager.isSlugAvailable(slug, m_id.value_or(QString()));
    const bool available = co_await std::move(checking);
    if (!self) co_return;
    if (available)
        ToastUtils::showError(pickText("保存失败", "Save failed"));
    else
        ToastUtils::showError(pickText(QStringLiteral("Slug \"%1\" 已被使用，请使用其他名称"),
                                       QStringLiteral("The slug \"%1\" is taken; please choose another"))
                                  .arg(slug));
}

// Shows the form as typed, without storing it; only the HTML is required. Nothing of the page is
// used after the co_await, so no QPointer is kept.
QCoro::Task<void> LivePageAiCreatePage::preview() {
    const LivePageForm typed = form();
    const QString html = typed.htmlCode.trimmed();
    if (html.isEmpty()) {
        ToastUtils::showWarning(pickText("请先输入 HTML 代码才能预览", "Enter the HTML code first to preview it"));
        co_return;
    }
    Json data = previewData();
    const QString demo = typed.dataDemo.trimmed();
    if (!demo.isEmpty()) {
        std::optional<Json> parsed = parseJson(demo);
        // Only a JSON object will do. Text that does not parse and valid JSON of another kind,
        // such as [1, 2], both fall back to the default data with a warning, while a blank sample
        // falls back silently.
        if (parsed && parsed->is_object())
            data = std::move(*parsed);
        else
            ToastUtils::showWarning(pickText("样本数据格式错误，使用默认数据预览",
                                              "The sample data is no JSON object; the preview uses the default data"));
    }
    LivePageOverlayInputs inputs;
    inputs.slug = typed.slug.trimmed().isEmpty() ? QStringLiteral("preview") : typed.slug.trimmed();
    inputs.name = typed.name.trimmed().isEmpty() ? pickText("LivePage 预览", "LivePage Preview") : typed.name.trimmed();
    inputs.htmlCode = html;
    inputs.data = std::move(data);
    // Skipped while the configuration is still being read or after its read failed; the preview
    // then opens without one.
    if (m_apiConfig && m_apiConfig->is_object() && !m_apiConfig->empty()) inputs.api = *m_apiConfig;
    // The seed colour goes over as a function, so it is looked up at each call instead of being
    // fixed when the overlay opens.
    LivePageOverlayServices services{m_stores, []() -> std::optional<QColor> { return AppTheme::seed(); }, {}};
    co_await openLivePageOverlay(this, std::move(inputs), std::move(services));
}

// Writes the typed form to a temporary JSON file first, and only then asks whether to share it or
// keep it. Unsaved edits are therefore exported too.
QCoro::Task<void> LivePageAiCreatePage::exportLivePage() {
    QPointer<LivePageAiCreatePage> self(this);
    const LivePageForm typed = form();
    const Json exported = typed.exportObject();
    // Looks at the exported object instead of the widgets, so the check sees the values after
    // exportObject() has dealt with them.
    if (jsonString(exported, "name").isEmpty() || jsonString(exported, "slug").isEmpty() ||
        jsonString(exported, "htmlCode").isEmpty()) {
        ToastUtils::showWarning(pickText("请先填写名称、Slug 和 HTML 代码", "Please fill in Name, Slug and HTML code"));
        co_return;
    }
    try {
        auto* paths = plugin<PathProvider>();
        const QString path = LivePageExchange::writeExportFile(typed, paths ? paths->temporaryPath() : QString());
        if (!self) co_return;
        AppNavigator* nav = AppNavigator::of(this);
        auto asking = ChoiceDialog::ask(
            nav,
            pickText("LivePage生成完成！", "LivePage generated successfully!"),
            pickText("LivePage 文件已生成完成，您希望分享文件还是直接保存到下载目录？",
                     "The LivePage file has been generated. Would you like to share it or save it to the download "
                     "directory?"),
            {{pickText("保存到下载目录", "Save to the Downloads folder")}, {pickText("分享", "Share")}});
        const int answer = co_await std::move(asking);
        if (!self) co_return;
        // The answer is the position in the option list above, so reordering the options changes
        // its meaning. Only 1, Share, is handled here; any other answer goes on to the downloads
        // copy.
        if (answer == 1) {
            auto sharing = ShareUtils::shareFiles(
                {ShareFile{path, std::nullopt, QStringLiteral("application/json")}}, std::nullopt,
                pickText("LivePage 配置: ", "LivePage config: ") + typed.name.trimmed());
            const ShareResult shared = co_await std::move(sharing);
            // Announced only on success; any other share status ends without a message.
            if (self && shared.status == ShareResultStatus::success)
                FileDelivery::announce(pickText("导出成功", "Exported"), shared.savedPath());
            co_return;
        }
        // The file is copied where downloads go, so it outlives the temporary folder.
        const QString copy = LivePageExchange::copyInto(path, paths ? paths->downloadsPath() : QString());
        if (!self) co_return;
        FileDelivery::announceText(QStringLiteral("Backup file created: ") + copy +
                                       QStringLiteral("\n\nYou can find it at the above location."),
                                   copy, 5000);
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("导出失败: ", "Export failed: ") + errorText(e));
    }
}

}  // namespace vorel
