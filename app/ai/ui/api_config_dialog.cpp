/*
 * Shows the editor page for one API configuration and turns what the user enters into a record.
 * Editing widgets write into m_fields as they change, and code that changes a value for the user
 * goes through setField, which updates m_fields first. The constructor fills m_fields and then
 * calls build(), which also records widgets by field key so that validation, presets and imports
 * can find them. Saving hands the record to the owner's callback, while duplicating writes to the
 * store itself. Network, file and dialog work runs in coroutines that hold a QPointer, since the
 * editor may be gone when they resume.
 */
#include "ai/ui/api_config_dialog.h"

#include "ai/ai_service_factory.h"
#include "ai/api_config_qr_code.h"
#include "ai/api_connection_test.h"
#include "ai/ui/model_text_field.h"
#include "ai/ui/query_parameter_editor.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/qr_scan_page.h"
#include "platform/file_selector.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "prompt/ui/regex_rules_editor_widget.h"
#include "storage/provider_presets.h"
#include "storage/stores/api_config_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

namespace vorel {

namespace {

const QString kHintKey = QStringLiteral("K");

// An empty key sends the base key only to the base API's own host; an address elsewhere gets none.
QString keyHint() { return pickText("不填则使用基础API密钥（仅限同一主机）", "Empty: the base API key, same host only"); }
QString paramsHint() {
    return pickText("使用query格式，如: quality=hd&role.name=xiaoxiao",
                    "Use query format, e.g.: quality=hd&role.name=xiaoxiao");
}

// Text the DeepSeekFix button puts into the API system prompt, in place of what is there and not
// after it. The literals join into one string, so a piece needs its own trailing space wherever a
// new word follows.
const QString kDeepSeekFixPrompt = QStringLiteral(
    "When playing, please first consider the type of the story world (such as modern city/romance/science fiction/detective/"
    "light novel/fantasy/western fantasy/classical martial arts, etc.), then determine the worldview of the story, do not "
    "mix elements of multiple story types (do not add science fiction elements to the story of martial arts). When playing "
    "the role, make sure the role's speech is within the story world, do not make any speech that is beyond the worldview. "
    "At the same time, the plot should be strictly self-consistent logically, do not use elements that are not consistent "
    "with the worldview to drive the plot.\n    ");

// No preset and a preset without "models" both give an empty list. refreshModelLists keeps the two
// cases apart by calling this only when a provider is selected, so an empty list there means a
// provider that names no models.
QStringList presetModels(const std::optional<Json>& preset) {
    if (!preset || !preset->contains("models")) return {};
    return jsonStringList((*preset)["models"]);
}

}  // namespace

// Without a config the editor starts from the defaults for a new configuration, and the controls
// that need an existing record are left out. Nothing is saved or reported to the callbacks here.
ApiConfigDialog::ApiConfigDialog(ApiConfigStore& store, std::optional<Json> config, RecordCallback onSave,
                                 RecordCallback onDuplicate, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)), m_onSave(std::move(onSave)), m_onDuplicate(std::move(onDuplicate)),
      m_store(store) {
    setObjectName(QStringLiteral("apiConfigDialog"));
    if (m_config) {
        m_fields = ApiConfig::fieldsFrom(*m_config);
        // Has to be known before build(), because the advanced section reads it to decide whether
        // it starts open.
        m_showAdvancedSettings = ApiConfig::opensAdvancedSettings(*m_config);
        m_id = jsonText(*m_config, "id");
    } else {
        m_fields = ApiConfig::newFields();
    }
    // The id is settled once, here, so that repeated saves from this editor all carry the same
    // one. A stored record without an id gets a new one in the same way as a new configuration.
    if (m_id.isEmpty()) m_id = ApiConfig::newId();
    // Comes last: the widgets take their first texts from m_fields, and one filled in later would
    // show the old value until setField is called for it.
    build();
}

// Names the menu's actions in display order. A new configuration offers "import" and "scan_qr"; an
// existing one offers "import", "export_json", "scan_qr" and "generate_qr". showMenu uses the same
// strings to look up labels and to choose the work, so a new entry needs a label and a branch
// there too.
QStringList ApiConfigDialog::menuEntries() const {
    QStringList entries{QStringLiteral("import")};
    if (m_config) entries << QStringLiteral("export_json");
    entries << QStringLiteral("scan_qr");
    if (m_config) entries << QStringLiteral("generate_qr");
    return entries;
}

// Returns the message shown under a field, or an empty string when the key has no error label or
// the label is hidden. isHidden() is true only for a label that is itself hidden, so the answer
// does not depend on the editor being on screen.
QString ApiConfigDialog::validationMessage(const QString& key) const {
    const QLabel* label = m_errors.value(key);
    return label && !label->isHidden() ? label->text() : QString();
}

// Changes one text field from code. m_fields is written before any widget, so the change handlers
// that compare with m_fields find equal text and stop. A field whose details have not been opened
// yet has no widget: m_fields alone takes the value, and the widget reads it when it is built.
void ApiConfigDialog::setField(const QString& key, const QString& value) {
    m_fields.setText(key, value);
    if (auto* edit = m_edits.value(key); edit && edit->text() != value) edit->setText(value);
    if (auto* spec = m_specs.value(key)) {
        // A protocol the selector does not list is added under its raw value, so showing a record
        // does not change its protocol. With the five standard entries at 0 to 4, an unlisted
        // value gives -1 here, is appended, and becomes index 5.
        int index = spec->findData(value);
        if (index < 0) {
            spec->addItem(value, value);
            index = spec->count() - 1;
        }
        spec->setCurrentIndex(index);
    }
    // Setting equal text again would still move the cursor and clear the undo history, which would
    // disturb typing.
    if (key == QLatin1String("apiSystemPrompt") && m_systemPrompt && m_systemPrompt->toPlainText() != value)
        m_systemPrompt->setPlainText(value);
    // The label takes the text as it is, but the slider needs a number. "0.7" puts the slider at
    // 0.7; text that does not parse, such as an empty one, puts it at 0.0.
    if (key == QLatin1String("temperature") && m_temperatureText) {
        m_temperatureText->setText(value);
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (m_temperatureSlider) m_temperatureSlider->setValue(ok ? v : 0.0, value);
    }
    // These are the three fields that decide whether the model list can be asked for.
    if (key == QLatin1String("apiKey") || key == QLatin1String("apiBaseUrl") || key == QLatin1String("apiSpec"))
        refreshModelListButton();
}

// Adds the message line for a field and files it under the field's key. It stays hidden until
// handleSubmit has something to say. The layout moves the label into the widget it lays out, and
// handleSubmit asks that parent whether the field is on show.
void ApiConfigDialog::addErrorLabel(QVBoxLayout* layout, const QString& key) {
    auto* error = new QLabel(this);
    error->setStyleSheet(QStringLiteral("color: #e57373;"));
    error->hide();
    layout->addWidget(error);
    m_errors.insert(key, error);
}

QWidget* ApiConfigDialog::buildTopBar() {
    auto* bar = new QWidget(this);
    auto* h = new QHBoxLayout(bar);
    auto* close = new QToolButton(bar);
    setPaintedIcon(close, PaintedIcon::close);
    close->setObjectName(QStringLiteral("closeEditor"));
    connect(close, &QToolButton::clicked, this, &ApiConfigDialog::closeEditor);
    h->addWidget(close);
    auto* title = new QLabel(pickText("API配置", "API Configuration"), bar);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    h->addWidget(title, 1);
    // Tests the same condition as the two export entries in menuEntries(): only an editor opened
    // on a record offers a copy.
    if (m_config) {
        auto* dup = new QToolButton(bar);
        setPaintedIcon(dup, PaintedIcon::copy);
        dup->setObjectName(QStringLiteral("createDuplicate"));
        dup->setToolTip(pickText("创建副本", "Create Duplicate"));
        connect(dup, &QToolButton::clicked, this, [this] { fireAndForget(createDuplicate()); });
        h->addWidget(dup);
    }
    m_menuButton = new QToolButton(bar);
    m_menuButton->setObjectName(QStringLiteral("apiConfigMenuButton"));
    setPaintedIcon(m_menuButton, PaintedIcon::more);
    m_menuButton->setToolTip(pickText("更多选项", "More options"));
    connect(m_menuButton, &QToolButton::clicked, this, &ApiConfigDialog::showMenu);
    h->addWidget(m_menuButton);
    m_saveButton = new QToolButton(bar);
    m_saveButton->setObjectName(QStringLiteral("apiConfigSave"));
    m_saveButton->setText(pickText("保存", "Save"));
    // Goes through handleSubmit and not saveConfig, so the required fields are checked before a
    // record is built.
    connect(m_saveButton, &QToolButton::clicked, this, &ApiConfigDialog::handleSubmit);
    h->addWidget(m_saveButton);
    return bar;
}

// Adds a labelled text box that starts with the value in m_fields, and registers it so that
// setField can update it and handleSubmit can show a message below it.
QLineEdit* ApiConfigDialog::addLine(QVBoxLayout* layout, const QString& key, const QString& label,
                                    const QString& hint) {
    layout->addWidget(plainLabel(label, this));
    auto* edit = new QLineEdit(m_fields.text(key), this);
    edit->setObjectName(key);
    edit->setAccessibleName(label);
    edit->setPlaceholderText(hint);
    connect(edit, &QLineEdit::textChanged, this, [this, key](const QString& text) {
        // Stops when the change came from setField, which has already stored the text and
        // refreshes the button itself. Typed text differs from m_fields and goes on to be stored.
        if (m_fields.text(key) == text) return;
        m_fields.setText(key, text);
        if (key == QLatin1String("apiKey") || key == QLatin1String("apiBaseUrl")) refreshModelListButton();
    });
    layout->addWidget(edit);
    m_edits.insert(key, edit);
    addErrorLabel(layout, key);
    return edit;
}

// Adds a protocol selector for one key. The order matters: the selector is registered before
// setField so that setField can find it, and the signal is connected last so that filling the list
// does not reach the handler.
QComboBox* ApiConfigDialog::addSpecSelector(QVBoxLayout* layout, const QString& key, const QString& label) {
    layout->addWidget(plainLabel(label, this));
    auto* combo = new QComboBox(this);
    combo->setObjectName(key);
    combo->setAccessibleName(label);
    // The first text is what the user sees; the second is kept as item data and is what goes into
    // m_fields.
    const std::pair<QString, QString> choices[] = {{"OpenAI", "openai"},
                                                   {"Claude", "claude"},
                                                   {"Gemini", "gemini"},
                                                   {"CozeBot", "coze"},
                                                   {pickText("默认", "Default"), "default"}};
    for (const auto& [text, value] : choices) combo->addItem(text, value);
    // A selector shown on an empty text starts at "openai".
    if (m_fields.text(key).isEmpty()) m_fields.setText(key, QStringLiteral("openai"));
    m_specs.insert(key, combo);
    setField(key, m_fields.text(key));
    connect(combo, &QComboBox::currentIndexChanged, this, [this, key, combo](int) {
        const QString value = combo->currentData().toString();
        if (m_fields.text(key) == value) return;
        m_fields.setText(key, value);
        if (key == QLatin1String("apiSpec")) refreshModelListButton();
    });
    layout->addWidget(combo);
    addErrorLabel(layout, key);
    return combo;
}

// Adds a model box that can also offer lists of names. The inner text box goes into m_edits like
// any other, so setField needs no special case, and the field itself goes into m_models, through
// which refreshModelLists hands out the names.
ModelTextField* ApiConfigDialog::addModelField(QVBoxLayout* layout, const QString& key, const QString& label) {
    auto* field = new ModelTextField(label, this);
    field->setObjectName(key);
    field->edit()->setText(m_fields.text(key));
    connect(field->edit(), &QLineEdit::textChanged, this,
            [this, key](const QString& text) { m_fields.setText(key, text); });
    m_edits.insert(key, field->edit());
    m_models.insert(key, field);
    layout->addWidget(field);
    // The chat model is the only model handleSubmit asks for, so the other model boxes get no
    // message line.
    if (key == QLatin1String("chatModel")) {
        addErrorLabel(layout, key);
    }
    return field;
}

// Builds one purpose's row: the model name is always in the row, and the remaining settings sit in
// a holder that the button opens. The details callback runs at most once; closing the holder only
// hides it, so its widgets and their texts remain for the next opening.
QWidget* ApiConfigDialog::buildPurposeRow(const QString& modelKey, const QString& label,
                                          const std::function<QWidget*()>& details) {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    auto* inner = new QVBoxLayout();
    addModelField(inner, modelKey, label);
    row->addLayout(inner, 1);
    auto* toggle = new QToolButton(box);
    // The name is derived from the model key: "summaryModel" gives "summaryModelDetails".
    toggle->setObjectName(modelKey + QStringLiteral("Details"));
    setPaintedIcon(toggle, PaintedIcon::plus);
    toggle->setCheckable(true);
    row->addWidget(toggle, 0, Qt::AlignBottom);
    v->addLayout(row);
    auto* holder = new QWidget(box);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(16, 0, 0, 0);
    holder->hide();
    v->addWidget(holder);
    // Details are built when first shown, so a protocol selector inside sets its default only then.
    connect(toggle, &QToolButton::toggled, this, [toggle, holder, holderLayout, details](bool on) {
        // An empty holder means the details were never opened. Until then an empty protocol in
        // m_fields stays empty, and values set by a preset or an import wait in m_fields for the
        // new widgets to pick up.
        if (on && holderLayout->count() == 0) holderLayout->addWidget(details());
        holder->setVisible(on);
        setPaintedIcon(toggle, on ? PaintedIcon::minus : PaintedIcon::plus);
    });
    return box;
}

// Builds the collapsible part of the form: a row for each special purpose, then the temperature,
// the chat parameters and the API system prompt. The body is built even when it starts closed;
// only the details inside the purpose rows wait until they are opened.
QWidget* ApiConfigDialog::buildAdvancedSection() {
    auto* section = new QWidget(this);
    auto* v = new QVBoxLayout(section);
    auto* header = new QToolButton(section);
    header->setObjectName(QStringLiteral("advancedSettings"));
    header->setText(pickText("进阶设置", "Advanced Settings"));
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setDisclosureIcon(header, m_showAdvancedSettings);
    v->addWidget(header);
    auto* body = new QWidget(section);
    auto* b = new QVBoxLayout(body);
    b->setContentsMargins(8, 0, 0, 0);
    v->addWidget(body);

    // Turns a function that fills a layout into one that returns a finished widget, as
    // buildPurposeRow expects. The filler is captured by value because it runs on a later click,
    // long after this method has returned.
    auto detailsOf = [this](std::function<void(QVBoxLayout*)> fill) {
        return [this, fill] {
            auto* w = new QWidget(this);
            auto* l = new QVBoxLayout(w);
            l->setContentsMargins(0, 0, 0, 0);
            fill(l);
            return static_cast<QWidget*>(w);
        };
    };
    // Used inside the details fillers, which capture it by copy for the same reason. The editor
    // starts from the stored text and reports changes through its callback, straight into
    // m_fields.
    auto params = [this](QVBoxLayout* l, const QString& key, const QString& label) {
        auto* editor = new QueryParameterEditor(
            m_fields.text(key), [this, key](const QString& t) { m_fields.setText(key, t); }, label, paramsHint(), {},
            this);
        editor->setObjectName(key);
        l->addWidget(editor);
    };
    // Of the six purposes only summary and vision have a protocol selector. handleSubmit lists
    // those two keys next to "apiSpec", so a selector added to another row needs adding there as
    // well if it is to be checked.
    b->addWidget(
        buildPurposeRow("embeddingModel", pickText("嵌入模型", "Embedding Model"), detailsOf([this](QVBoxLayout* l) {
                            addLine(l, "embeddingApiUrl", pickText("嵌入API URL", "Embedding API URL"));
                            addLine(l, "embeddingApiKey", pickText("嵌入API密钥", "Embedding API Key"), keyHint());
                        })));
    b->addWidget(
        buildPurposeRow("summaryModel", pickText("总结模型", "Summary Model"), detailsOf([this](QVBoxLayout* l) {
                            addSpecSelector(l, "summaryApiSpec", pickText("总结API协议", "Summary API Protocol"));
                            addLine(l, "summaryApiUrl", pickText("总结API URL", "Summary API URL"));
                            addLine(l, "summaryApiKey", pickText("总结API密钥", "Summary API Key"), keyHint());
                        })));
    b->addWidget(
        buildPurposeRow("speechModel", pickText("语音模型", "Speech Model"), detailsOf([this, params](QVBoxLayout* l) {
                            addLine(l, "speechApiUrl", pickText("语音API URL", "Speech API URL"));
                            addLine(l, "speechApiKey", pickText("语音API密钥", "Speech API Key"), keyHint());
                            params(l, "speechModelParams", pickText("语音模型参数", "Speech Model Parameters"));
                        })));
    b->addWidget(
        buildPurposeRow("imageModel", pickText("生图模型", "Image Model"), detailsOf([this, params](QVBoxLayout* l) {
                            addLine(l, "imageApiUrl", pickText("生图API URL", "Image API URL"));
                            addLine(l, "imageApiKey", pickText("生图API密钥", "Image API Key"), keyHint());
                            params(l, "imageModelParams", pickText("生图模型参数", "Image Model Parameters"));
                        })));
    b->addWidget(buildPurposeRow("visionModel", pickText("视觉模型", "Vision model"), detailsOf([this](QVBoxLayout* l) {
                                     addSpecSelector(l, "visionApiSpec",
                                                     pickText("视觉API协议", "Vision API Protocol"));
                                     addLine(l, "visionApiUrl", pickText("视觉API地址", "Vision API URL"));
                                     addLine(l, "visionApiKey", pickText("视觉API密钥", "Vision API key"),
                                             pickText("输入视觉API密钥", "Enter the vision API key"));
                                 })));
    b->addWidget(
        buildPurposeRow("asrModel", pickText("语音识别模型", "ASR Model"), detailsOf([this, params](QVBoxLayout* l) {
                            addLine(l, "asrApiUrl", pickText("语音识别API URL", "ASR API URL"));
                            addLine(l, "asrApiKey", pickText("语音识别API密钥", "ASR API Key"), keyHint());
                            params(l, "asrModelParams", pickText("语音识别模型参数", "ASR Model Parameters"));
                        })));

    // Temperature.
    m_temperatureSwitch = new QCheckBox(pickText("温度控制", "Temperature Control"), body);
    m_temperatureSwitch->setObjectName(QStringLiteral("enableTemperature"));
    m_temperatureSwitch->setChecked(m_fields.enableTemperature);
    b->addWidget(m_temperatureSwitch);
    auto* tempRow = new QWidget(body);
    auto* th = new QHBoxLayout(tempRow);
    th->setContentsMargins(0, 0, 0, 0);
    bool ok = false;
    // Text that is not a number starts the slider at 0.0, while the label beside it gets the
    // stored text unchanged.
    const double t = m_fields.text("temperature").toDouble(&ok);
    // A moved slider stores its value with one decimal, so 0.7000000001 becomes "0.7" in m_fields
    // and in the label. setField tests m_temperatureText and m_temperatureSlider before using
    // them.
    m_temperatureSlider = new EnhancedSlider(
        ok ? t : 0.0, 0.0, 2.0, 20, m_fields.text("temperature"),
        [this](double v) { setField("temperature", QString::number(v, 'f', 1)); }, 0.1, 1, tempRow);
    m_temperatureText = plainLabel(m_fields.text("temperature"), tempRow);
    m_temperatureText->setObjectName(QStringLiteral("temperatureText"));
    m_temperatureSlider->bindValueLabel(m_temperatureText);
    th->addWidget(m_temperatureSlider, 1);
    th->addWidget(m_temperatureText);
    tempRow->setVisible(m_fields.enableTemperature);
    b->addWidget(tempRow);
    // Switching the temperature off hides the row but leaves its text in m_fields, so switching it
    // on again brings back the former value.
    connect(m_temperatureSwitch, &QCheckBox::toggled, this, [this, tempRow](bool on) {
        m_fields.enableTemperature = on;
        tempRow->setVisible(on);
    });

    auto* chatParams = new QueryParameterEditor(
        m_fields.text("chatModelParams"), [this](const QString& text) { m_fields.setText("chatModelParams", text); },
        pickText("对话模型参数", "Chat Model Parameters"),
        pickText("使用query格式，如: max_tokens=4096&top_p=0.9", "Use query format, e.g.: max_tokens=4096&top_p=0.9"),
        pickText("此参数仅对OpenAI兼容接口有效", "This parameter is only valid for OpenAI-compatible interfaces"),
        body);
    chatParams->setObjectName(QStringLiteral("chatModelParams"));
    b->addWidget(chatParams);

    b->addWidget(new QLabel(pickText("API提示词", "API System Prompt"), body));
    m_systemPrompt = new QPlainTextEdit(m_fields.text("apiSystemPrompt"), body);
    m_systemPrompt->setObjectName(QStringLiteral("apiSystemPrompt"));
    m_systemPrompt->setPlaceholderText(
        pickText("使用本API时会生效的系统提示词，将在全局系统提示词之后添加",
                 "The system prompt that will be added after the global system prompt when using this API"));
    // Limits the box to about five lines; longer prompts scroll. With a line spacing of 16 pixels
    // the limit is 16 * 5 + 12 = 92 pixels.
    m_systemPrompt->setMaximumHeight(m_systemPrompt->fontMetrics().lineSpacing() * 5 + 12);
    connect(m_systemPrompt, &QPlainTextEdit::textChanged, this,
            [this] { m_fields.setText("apiSystemPrompt", m_systemPrompt->toPlainText()); });
    b->addWidget(m_systemPrompt);
    auto* templateButton = new QPushButton(QStringLiteral("DeepSeekFix"), body);
    connect(templateButton, &QPushButton::clicked, this, [this] { setField("apiSystemPrompt", kDeepSeekFixPrompt); });
    b->addWidget(templateButton, 0, Qt::AlignLeft);

    // The first state is applied by hand because the toggled signal is connected only afterwards,
    // and setChecked alone would leave the body as it was.
    body->setVisible(m_showAdvancedSettings);
    header->setChecked(m_showAdvancedSettings);
    connect(header, &QToolButton::toggled, this, [header, body](bool on) {
        body->setVisible(on);
        setDisclosureIcon(header, on);
    });
    return section;
}

// Creates all the widgets, top bar first and then the scrolling form. Called once, from the
// constructor, since it installs the editor's layout and fills the key-to-widget maps.
void ApiConfigDialog::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(buildTopBar());
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* form = new QWidget(scroll);
    auto* v = new QVBoxLayout(form);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    addLine(v, "name", pickText("名称", "Name"));
    addSpecSelector(v, "apiSpec", pickText("API协议", "API Protocol"));
    // The key row: hidden text, an eye button and the preset's key link.
    v->addWidget(new QLabel(pickText("API密钥", "API Key"), form));
    // This row is not made with addLine because the box shares its line with two buttons. It
    // therefore has to do the same registration by hand: without the entry in m_edits a preset or
    // an import could not update the box, and without the error label handleSubmit would skip the
    // check for the key.
    auto* keyRow = new QHBoxLayout();
    auto* key = new QLineEdit(m_fields.text("apiKey"), form);
    key->setObjectName(QStringLiteral("apiKey"));
    key->setEchoMode(QLineEdit::Password);
    key->setPlaceholderText(
        pickText("选常用服务商后，右侧会显示注册链接",
                 "After selecting a common provider, the registration link will be displayed on the right"));
    connect(key, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_fields.text("apiKey") == text) return;
        m_fields.setText("apiKey", text);
        refreshModelListButton();
    });
    m_edits.insert("apiKey", key);
    auto* eye = new QToolButton(form);
    setPaintedIcon(eye, PaintedIcon::visibility);
    eye->setCheckable(true);
    connect(eye, &QToolButton::toggled, key,
            [key](bool shown) { key->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    m_keyLink = new QToolButton(form);
    // Stays hidden until refreshModelLists finds a selected provider with an address for the link.
    m_keyLink->hide();
    connect(m_keyLink, &QToolButton::clicked, this, [this] {
        if (!m_selectedProvider) return;
        const QUrl url(jsonText(*m_selectedProvider, "keyApplyUrl"));
        // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
        // into the coroutine's own frame, whereas captures live in the lambda object, which is
        // gone once the click handler returns and so before a suspended launch resumes.
        auto open = [](QPointer<ApiConfigDialog> self, QUrl target) -> QCoro::Task<void> {
            auto* launcher = plugin<UrlLauncher>();
            bool launched = false;
            if (launcher) {
                auto run = launcher->launch(target);
                launched = co_await std::move(run);
            }
            // A missing launcher and a failed launch end in the same message, and neither is
            // reported once the editor has closed.
            if (!launched && self) ToastUtils::showError(pickText("无法打开链接", "Failed to open link"));
        };
        fireAndForget(open(this, url));
    });
    keyRow->addWidget(key, 1);
    keyRow->addWidget(eye);
    keyRow->addWidget(m_keyLink);
    v->addLayout(keyRow);
    addErrorLabel(v, "apiKey");

    addLine(v, "apiBaseUrl", pickText("API基础URL", "API Base URL"));
    addModelField(v, "chatModel", pickText("对话模型", "Chat Model"));

    m_modelListButton = new QPushButton(pickText("获取模型列表", "Get Model List"), form);
    m_modelListButton->setObjectName(QStringLiteral("getModelList"));
    connect(m_modelListButton, &QPushButton::clicked, this, [this] { fireAndForget(fetchModelList()); });
    v->addWidget(m_modelListButton);

    auto* buttons = new QHBoxLayout();
    auto* providers = new QPushButton(pickText("常用服务商", "Providers"), form);
    providers->setObjectName(QStringLiteral("providers"));
    connect(providers, &QPushButton::clicked, this, [this] { showProviderList(true); });
    m_testButton = new QPushButton(pickText("测试API", "Test API"), form);
    m_testButton->setObjectName(QStringLiteral("testApi"));
    connect(m_testButton, &QPushButton::clicked, this, [this] { fireAndForget(runConnectionTest()); });
    buttons->addWidget(providers, 1);
    buttons->addWidget(m_testButton, 1);
    v->addLayout(buttons);
    auto* shortList = new QPushButton(pickText("服务商(常用)", "Providers (short list)"), form);
    shortList->setObjectName(QStringLiteral("providersShort"));
    connect(shortList, &QPushButton::clicked, this, [this] { showProviderList(false); });
    v->addWidget(shortList);

    v->addWidget(buildAdvancedSection());

    auto* agent = new QCheckBox(pickText("Agent 模式", "Agent Mode"), form);
    agent->setObjectName(QStringLiteral("agentMode"));
    agent->setChecked(m_fields.agentMode);
    connect(agent, &QCheckBox::toggled, this, [this](bool on) { m_fields.agentMode = on; });
    v->addWidget(agent);
    auto* agentNote =
        new QLabel(pickText("启用增强型 AI 服务，支持工具调用、多步推理等高级功能。可能增加额外的调用次数",
                            "Enable enhanced AI services with support for tool calling, multi-step reasoning, and "
                            "other advanced features. May result in additional API calls"),
                   form);
    agentNote->setWordWrap(true);
    v->addWidget(agentNote);

    // The rule list is replaced by what the rules editor reports; a stored list that could not be
    // read stays as it was until the user changes the rules.
    auto* regex = new RegexRulesWidget(
        m_fields.regexScripts,
        [this](const QList<RegexScript>& rules) {
            m_fields.regexScripts = rules;
            m_fields.unreadableRegexSettings.reset();
        },
        m_fields.regexEnabled, [this](bool on) { m_fields.regexEnabled = on; }, [this] { autoSaveConfig(); }, form);
    regex->setObjectName(QStringLiteral("regexRules"));
    v->addWidget(regex);
    v->addStretch(1);

    // Runs after every row has been added, because it hands the name lists to the model fields
    // registered so far and sets the key link, which must exist by then.
    refreshModelLists();
    refreshModelListButton();
}

void ApiConfigDialog::refreshModelListButton() {
    // While the form is being built, the "apiSpec" selector already calls setField, which ends up
    // here before the button has been created.
    if (!m_modelListButton) return;
    m_modelListButton->setVisible(!m_fields.text("apiKey").isEmpty() && !m_fields.text("apiBaseUrl").isEmpty() &&
                                  !m_fields.text("apiSpec").isEmpty());
}

// Passes the fetched and the provider's model names to every model field and brings the key link
// up to date. Call it after changing m_fetchedModels or m_selectedProvider; neither change reaches
// the widgets by itself.
void ApiConfigDialog::refreshModelLists() {
    // No value means that no provider is selected, which differs from a selected provider with an
    // empty list.
    std::optional<QStringList> provider;
    if (m_selectedProvider) provider = presetModels(m_selectedProvider);
    for (ModelTextField* field : std::as_const(m_models)) field->setLists(m_fetchedModels, provider);
    if (m_keyLink) {
        const QString url = m_selectedProvider ? jsonText(*m_selectedProvider, "keyApplyUrl") : QString();
        m_keyLink->setVisible(!url.isEmpty());
        const QString text = m_selectedProvider ? jsonText(*m_selectedProvider, "keyApplyText") : QString();
        // A provider that has an address but no text of its own gets the general "Apply" caption.
        m_keyLink->setText(text.isEmpty() ? pickText("申请", "Apply") : text);
    }
}

// Fills the form from a provider's preset. Values go through setField one at a time, so open
// widgets follow and closed details find the values in m_fields later.
void ApiConfigDialog::selectProvider(const Json& preset) {
    m_selectedProvider = preset;
    // Only these keys are taken from a preset. The name and the base API key are not among them,
    // so what the user entered there survives a change of provider.
    static const char* const keys[] = {
        "apiSpec",           "apiBaseUrl",   "chatModel",   "embeddingModel",   "embeddingApiUrl", "speechModel",
        "speechModelParams", "speechApiUrl", "imageModel",  "imageModelParams", "imageApiUrl",     "asrModel",
        "asrModelParams",    "asrApiUrl",    "visionModel", "visionApiUrl",     "visionApiKey",    "visionApiSpec"};
    // A key that is missing or null leaves the current value alone: a preset without "imageModel"
    // keeps the image model already entered. An empty text is a value and does clear the field.
    for (const char* key : keys)
        if (preset.contains(key) && !preset[key].is_null()) setField(QString::fromLatin1(key), jsonText(preset, key));
    refreshModelLists();
}

// Lets the user pick a provider and applies the choice. With showAll false only presets whose area
// is "cn" are listed. Closing the dialog without a choice changes nothing.
void ApiConfigDialog::showProviderList(bool showAll) {
    auto run = [](QPointer<ApiConfigDialog> self, bool all) -> QCoro::Task<void> {
        auto* dialog = new QDialog(self);
        dialog->setObjectName(QStringLiteral("providerList"));
        dialog->setWindowTitle(pickText("选择服务商", "Select Provider"));
        auto* layout = new QVBoxLayout(dialog);
        // The buttons write to this local by reference. That holds because the coroutine stays
        // suspended, with its locals alive, until the dialog has finished. The preset itself is
        // captured by copy, since the loop variable ends with each round.
        std::optional<Json> chosen;
        for (const Json& preset : ApiProvider::providers()) {
            if (!all && jsonText(preset, "area") != QLatin1String("cn")) continue;
            auto* button = new QPushButton(jsonText(preset, "name") + QLatin1Char('\n') + jsonText(preset, "apiSpec") +
                                               pickText("API协议", "API Protocol"),
                                           dialog);
            button->setObjectName(jsonText(preset, "id"));
            QObject::connect(button, &QPushButton::clicked, dialog, [dialog, &chosen, preset] {
                chosen = preset;
                dialog->accept();
            });
            layout->addWidget(button);
        }
        // The dialog is a child of the editor, so closing the editor can delete it while this
        // waits. The guard keeps deleteLater from being called on a dialog that is already gone.
        QPointer<QDialog> guard(dialog);
        auto shown = DialogRunner::run(dialog);
        const int code = co_await std::move(shown);
        if (self && code == QDialog::Accepted && chosen) self->selectProvider(*chosen);
        if (guard) guard->deleteLater();
    };
    fireAndForget(run(this, showAll));
}

// Builds the record and gives it to the owner. With closeDialog false it is a save in passing,
// which is silently skipped while the fields are not fit for one. With closeDialog true that test
// is left out, because handleSubmit has already checked the visible fields.
void ApiConfigDialog::saveConfig(bool closeDialog, bool showToast) {
    if (!closeDialog && !ApiConfig::canAutoSave(m_fields)) return;
    const Json record = ApiConfig::buildRecord(m_fields, m_id);
    if (m_onSave) m_onSave(record);
    if (showToast) ToastUtils::showInfo(pickText("配置保存成功", "Configuration saved successfully"));
    if (closeDialog) closeEditor();
}

// Checks the required fields and saves and closes if they pass. Every check runs even after one
// has failed, so the user sees all the messages at once.
void ApiConfigDialog::handleSubmit() {
    bool valid = true;
    auto check = [&](const QString& key, const QString& message) {
        QLabel* label = m_errors.value(key);
        // A field inside a closed section is not checked, as its message could not be seen. The
        // parent is asked and not the label, which is itself hidden until there is an error.
        // isVisibleTo(this) looks only at widgets below the editor, so it also works while the
        // editor is not on screen.
        if (!label || !label->parentWidget() || !label->parentWidget()->isVisibleTo(this)) return;
        const auto error = ApiConfig::requireText(m_fields.text(key), message);
        // No error gives an empty text and hides the label, which clears the message of an earlier
        // attempt once the field is filled.
        label->setText(error.value_or(QString()));
        label->setVisible(error.has_value());
        if (error) valid = false;
    };
    check("name", pickText("请输入名称", "Please enter name"));
    check("apiKey", pickText("请输入API密钥", "Please enter API key"));
    check("apiBaseUrl", pickText("请输入API基础URL", "Please enter API base URL"));
    check("chatModel", pickText("请输入对话模型", "Please enter chat model"));
    // The summary and vision selectors exist only after their details were opened. contains() has
    // to come first, because operator[] would insert a null pointer for a missing key and the call
    // on it would crash.
    for (const char* spec : {"apiSpec", "summaryApiSpec", "visionApiSpec"})
        if (m_specs.contains(spec) && m_specs[spec]->isVisibleTo(this))
            check(spec, pickText("请选择API协议", "Please select an API protocol"));
    if (valid) saveConfig(true, false);
}

// Leaves the editor without saving anything itself; the close button comes straight here, while
// Save comes through saveConfig after the record was handed over. As the navigator's current page
// the editor is popped, otherwise it is only hidden.
void ApiConfigDialog::closeEditor() {
    Q_EMIT closed();
    if (auto* nav = AppNavigator::of(this); nav && nav->currentPage() == this) {
        nav->pop();
        return;
    }
    hide();
}

// Called from the test report. Going through setField updates the box along with m_fields.
void ApiConfigDialog::setBaseUrlWithVersion() {
    setField("apiBaseUrl", ApiConnectionTest::withVersion(m_fields.text("apiBaseUrl")));
}

// Asks the service for its models and offers them in every model field. The names stay in
// m_fetchedModels for this editor, so choosing another provider later still passes them on.
QCoro::Task<void> ApiConfigDialog::fetchModelList() {
    QPointer<ApiConfigDialog> self(this);
    ToastUtils::showPersistent(pickText("正在获取模型列表...", "Getting model list..."), pickText("知道了", "Got it"),
                               {}, AppTheme::scheme().primary);
    // The values are copied before the wait, so typing while the request runs does not alter it.
    Json config{{"apiBaseUrl", toStd(m_fields.text("apiBaseUrl").trimmed())},
                {"apiKey", toStd(m_fields.text("apiKey").trimmed())},
                {"apiSpec", toStd(m_fields.text("apiSpec").trimmed())}};
    try {
        auto fetch = AIServiceFactory::getModelList(config);
        const QStringList models = co_await std::move(fetch);
        // The progress message is persistent, so it has to be taken down on success and on failure
        // alike. This happens before the test of self, or the message would stay up after the
        // editor was closed.
        ToastUtils::hideCurrentSnackBar();
        // Beyond this point members are used, and they are gone if the editor was destroyed during
        // the wait.
        if (!self) co_return;
        m_fetchedModels = models;
        refreshModelLists();
        ToastUtils::showInfo(
            pickText(QStringLiteral("成功获取 %1 个模型，亦可手动输入模型名称"),
                     QStringLiteral("Found %1 models; you can also type a model name"))
                .arg(models.size()));
    } catch (...) {
        const QString error = errorText(std::current_exception());
        ToastUtils::hideCurrentSnackBar();
        if (self) ToastUtils::showError(pickText("获取模型列表失败: ", "Failed to get model list: ") + error);
    }
}

// Tests the connection with the values now in the form, saved or not, and shows a report of one
// plain and one streamed request.
QCoro::Task<void> ApiConfigDialog::runConnectionTest() {
    QPointer<ApiConfigDialog> self(this);
    const Json config = ApiConnectionTest::testConfig(m_fields.text("apiBaseUrl"), m_fields.text("apiKey"),
                                                      m_fields.text("chatModel"), m_fields.text("apiSpec"));
    ToastUtils::showPersistent(pickText("API配置测试中，请稍候...", "Testing the API configuration, please wait..."),
                               pickText("知道了", "Got it"), {}, AppTheme::scheme().primary);
    try {
        auto test = ApiConnectionTest::run(config);
        const ApiTestResults results = co_await std::move(test);
        ToastUtils::hideCurrentSnackBar();
        if (!self) co_return;

        // Making the editor the parent is sound here because self was tested just above and
        // nothing waits in between.
        auto* dialog = new QDialog(this);
        dialog->setObjectName(QStringLiteral("apiTestReport"));
        dialog->setWindowTitle(pickText("API测试报告", "API Test Report"));
        auto* outer = new QVBoxLayout(dialog);
        auto* scroll = new QScrollArea(dialog);
        scroll->setWidgetResizable(true);
        auto* body = new QWidget(scroll);
        auto* v = new QVBoxLayout(body);
        scroll->setWidget(body);
        outer->addWidget(scroll);
        auto divider = [body, v] {
            auto* line = new QFrame(body);
            line->setFrameShape(QFrame::HLine);
            v->addWidget(line);
        };
        auto bold = [body, v](const QString& text, const QString& colour = {}) {
            auto* label = plainLabel(text, body);
            label->setStyleSheet(QStringLiteral("font-weight: bold;") +
                                 (colour.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(colour)));
            v->addWidget(label);
        };
        if (results.versionHint) {
            bold(pickText("API版本提示:", "API Version Hint:"), QStringLiteral("orange"));
            auto* hint = new QLabel(
                pickText("检测到API基础URL未包含版本号，可能需要添加/v1",
                         "The API base URL has no version number; you may need to add /v1"),
                body);
            hint->setWordWrap(true);
            v->addWidget(hint);
            auto* add = new QPushButton(pickText("添加/v1并关闭", "Add /v1 and Close"), body);
            add->setObjectName(QStringLiteral("addVersion"));
            // The slot may use the editor because the dialog is its child and cannot outlive it.
            // accept() only ends the dialog; the coroutine below schedules its deletion.
            connect(add, &QPushButton::clicked, dialog, [this, dialog] {
                dialog->accept();
                setBaseUrlWithVersion();
            });
            v->addWidget(add, 0, Qt::AlignHCenter);
            divider();
        }
        divider();
        bold(pickText("非流式请求:", "Non-streaming Request:"));
        for (const QString& line : ApiConnectionTest::reportLines(results.plain, false))
            v->addWidget(plainLabel(line, body));
        v->addSpacing(12);
        bold(pickText("流式请求", "Streaming Request"));
        for (const QString& line : ApiConnectionTest::reportLines(results.streamed, true))
            v->addWidget(plainLabel(line, body));
        auto* buttons = new QDialogButtonBox(dialog);
        buttons->addButton(pickText("关闭", "Close"), QDialogButtonBox::RejectRole);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        outer->addWidget(buttons);
        QPointer<QDialog> guard(dialog);
        auto shown = DialogRunner::run(dialog);
        // The result is ignored: the only button with an effect does its work in its own slot.
        co_await std::move(shown);
        if (guard) guard->deleteLater();
    } catch (...) {
        const QString error = errorText(std::current_exception());
        ToastUtils::hideCurrentSnackBar();
        if (self) ToastUtils::showError(pickText("测试过程出错: ", "The test failed: ") + error);
    }
}

// Asks whether the API keys may be part of an export. There are three outcomes: no value when the
// user cancels, false to leave the keys out, and true to include them. Callers must treat the
// missing value as "stop" and not as "without keys".
QCoro::Task<std::optional<bool>> ApiConfigDialog::askIncludeKeys() {
    // Exports and QR codes can travel further than the user means; the keys go only when confirmed.
    auto asking = ChoiceDialog::ask(
        AppNavigator::of(this), pickText("包含API密钥?", "Include API keys?"),
        pickText("导出内容将以明文包含API密钥。是否包含?",
                 "The export will contain the API keys in plain text. Include them?"),
        {{pickText("取消", "Cancel")}, {pickText("不包含", "Leave out")}, {pickText("包含", "Include")}});
    const int answer = co_await std::move(asking);
    // The answer follows the order of the choices: 0 is Cancel, 1 is Leave out and 2 is Include.
    // Anything at or below 0 stops the export, 1 yields false and 2 yields true, so reordering the
    // choices means changing these two lines.
    if (answer <= 0) co_return std::nullopt;
    co_return answer == 2;
}

// Writes the configuration as indented JSON into the downloads folder. The document is made from
// m_fields, so it holds the texts as they stand in the form, including changes not yet saved.
QCoro::Task<void> ApiConfigDialog::exportAsJson() {
    QPointer<ApiConfigDialog> self(this);
    auto ask = askIncludeKeys();
    const auto includeKeys = co_await std::move(ask);
    // Tests whether there is an answer, not what it is; a refusal to include the keys still goes
    // on to export.
    if (!self || !includeKeys) co_return;
    try {
        const QByteArray text =
            dumpIndented(ApiConfig::exportDocument(m_fields, *includeKeys, QDateTime::currentDateTime())).toUtf8();
        auto* paths = plugin<PathProvider>();
        // A missing path provider and a provider without a downloads folder are handled alike,
        // through the empty path.
        const QString folder = paths ? paths->downloadsPath() : QString();
        if (folder.isEmpty()) {
            ToastUtils::showError(pickText("无法获取保存目录", "There is no folder to save into"));
            co_return;
        }
        const QString path = QDir(folder).filePath(
            ApiConfig::exportFileName(m_fields.text("name"), QDateTime::currentMSecsSinceEpoch()));
        QString error;
        // A failed write becomes an exception so that it is reported by the same handler as a
        // failure to build the document.
        if (!ApiConfig::writePrivateFile(path, text, &error)) throw std::runtime_error(toStd(error));
        FileDelivery::announce(pickText("导出成功", "Exported"), path);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (self) ToastUtils::showError(pickText("导出失败", "Export Failed") + QStringLiteral(": ") + error);
    }
}

QCoro::Task<void> ApiConfigDialog::generateQrCode() {
    QPointer<ApiConfigDialog> self(this);
    auto ask = askIncludeKeys();
    const auto includeKeys = co_await std::move(ask);
    if (!self || !includeKeys) co_return;
    QString error;
    // Both steps report into the same error text. If rendering fails, image is empty, saving is
    // skipped and path stays empty too, so the single test of path covers both failures.
    const auto image = ApiConfigQrCode::render(ApiConfig::qrPayload(m_fields, *includeKeys), &error);
    // The desktop has no photo library: the image goes to the Pictures folder and the path is shown.
    const auto path =
        image ? ApiConfigQrCode::savePng(*image, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                         QDateTime::currentMSecsSinceEpoch(), &error)
              : std::nullopt;
    if (!path) {
        ToastUtils::showError(pickText("二维码生成失败", "QR code generation failed") + QStringLiteral(": ") + error);
        co_return;
    }
    ToastUtils::showInfo(pickText("二维码已生成并保存到: ", "QR code generated and saved to: ") + *path, 4000);
}

// Asks for a name, stores a copy of the form's present values under it and offers to switch to the
// copy. The write goes directly to the store, not through m_onSave, and the configuration being
// edited keeps its own id.
QCoro::Task<void> ApiConfigDialog::createDuplicate() {
    QPointer<ApiConfigDialog> self(this);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("duplicateName"));
    dialog->setWindowTitle(pickText("创建API配置副本", "Create API Configuration Duplicate"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(pickText("新配置名称", "New Configuration Name"), dialog));
    // Suggests a name made from the current one: "Main" becomes "Main (Copy)" in English.
    auto* nameEdit = new QLineEdit(m_fields.text("name") + pickText("副本", " (Copy)"), dialog);
    nameEdit->setPlaceholderText(pickText("请输入新配置的名称", "Please enter the name for the new configuration"));
    layout->addWidget(nameEdit);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    auto* confirm = buttons->addButton(pickText("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Confirm is wired to its own check and not to the box's accepted signal, so a blank name
    // shows a message and leaves the dialog open.
    connect(confirm, &QPushButton::clicked, dialog, [dialog, nameEdit] {
        if (nameEdit->text().trimmed().isEmpty()) {
            ToastUtils::showError(pickText("请输入有效的名称", "Please enter a valid name"));
            return;
        }
        dialog->accept();
    });
    layout->addWidget(buttons);
    QPointer<QDialog> guard(dialog);
    auto shown = DialogRunner::run(dialog);
    const int code = co_await std::move(shown);
    // The text box belongs to the dialog, so it may be read only while the dialog exists, and the
    // name is copied out before the dialog is scheduled for deletion.
    const QString name = guard ? nameEdit->text().trimmed() : QString();
    if (guard) guard->deleteLater();
    if (!self || code != QDialog::Accepted || name.isEmpty()) co_return;

    try {
        // The store outlives the editor, which may close while the list is read.
        ApiConfigStore& store = m_store;
        const Json duplicate = ApiConfig::buildDuplicate(m_fields, name);
        auto write = store.putApiConfig(duplicate);
        // A write that reports failure without throwing is turned into an exception, so both kinds
        // end in the same message.
        if (!co_await std::move(write)) throw std::runtime_error("the configurations could not be saved");
        // By now the duplicate is stored. Closing the editor during the write only skips the
        // message and the question about switching.
        if (!self) co_return;
        ToastUtils::showInfo(pickText("已创建API配置副本: ", "API configuration duplicate created: ") + name);
        auto* box = new QMessageBox(
            QMessageBox::NoIcon, pickText("创建API配置副本", "Create API Configuration Duplicate"),
            pickText("是否立即切换到新副本?", "Switch to the new duplicate now?"), QMessageBox::NoButton, this);
        box->addButton(pickText("取消", "Cancel"), QMessageBox::RejectRole);
        auto* yes = box->addButton(pickText("确定", "Confirm"), QMessageBox::AcceptRole);
        QPointer<QMessageBox> boxGuard(box);
        auto asked = DialogRunner::run(box);
        co_await std::move(asked);
        const bool switchNow = boxGuard && boxGuard->clickedButton() == yes;
        if (boxGuard) boxGuard->deleteLater();
        // Declining leaves the duplicate in the store and this editor on its original
        // configuration.
        if (self && switchNow && m_onDuplicate) m_onDuplicate(duplicate);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (self) ToastUtils::showError(pickText("创建副本失败: ", "Failed to create duplicate: ") + error);
    }
}

// Applies JSON text to a copy of the fields. If m_fields were changed directly, showImported would
// find no differences and the widgets would go on showing the old texts.
void ApiConfigDialog::processImportData(const QString& text) {
    ApiConfigFields updated = m_fields;
    const bool ok = ApiConfig::applyImport(updated, text);
    showImported(updated, ok);
}

// Takes over imported texts and reports the outcome. Only texts that differ go through setField,
// so unchanged widgets are left alone.
void ApiConfigDialog::showImported(const ApiConfigFields& updated, bool ok) {
    // Fields filled before a failing key keep their texts.
    for (const QString& key : ApiConfig::textKeys())
        if (updated.text(key) != m_fields.text(key)) setField(key, updated.text(key));
    if (ok)
        ToastUtils::showInfo(pickText("导入成功", "Imported"));
    else
        ToastUtils::showError(pickText("导入失败: JSON格式错误", "Import failed: the JSON is not valid"));
}

void ApiConfigDialog::importFromClipboard() {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) {
        ToastUtils::showError(pickText("剪贴板为空", "Clipboard is empty"));
        return;
    }
    processImportData(text);
}

// Imports from a file the user picks. A cancelled file dialog ends quietly, while a missing file
// dialog, an oversized file or a read error ends in one error message.
QCoro::Task<void> ApiConfigDialog::importFromFile() {
    QPointer<ApiConfigDialog> self(this);
    try {
        auto* selector = plugin<FileSelector>();
        if (!selector) throw std::runtime_error("no file dialog");
        auto pick =
            selector->openFile(pickText("导入API配置", "Import API Config"), {QStringLiteral("JSON (*.json)")}, {});
        const auto path = co_await std::move(pick);
        if (!self || !path) co_return;
        // A configuration is a few hundred bytes: a file far larger is refused before it is read,
        // and reading and parsing run on a worker.
        const QString file = *path;
        const QString tooLarge = pickText("文件超过 1 MB", "the file is larger than 1 MB");
        if (QFileInfo(file).size() > kMaxImportBytes) throw std::runtime_error(toStd(tooLarge));
        // Separates two kinds of trouble. A non-empty failure means the file was not read to its
        // end, and nothing is applied; ok false with an empty failure means the text was read but
        // could not be fully imported, and showImported still takes over what was filled.
        struct Imported {
            ApiConfigFields fields;
            bool ok = false;
            QString failure;
        };
        // The worker gets copies of the path, the message and the fields, so it touches nothing
        // that belongs to the editor, which may be destroyed meanwhile.
        QFuture<Imported> reading = QtConcurrent::run([file, tooLarge, fields = m_fields]() -> Imported {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly)) return {fields, false, in.errorString()};
            // Reading one byte past the limit tells a full-sized file from a larger one: exactly
            // kMaxImportBytes passes, one more is refused. This also catches a file that grew
            // after its size was checked, without ever reading all of it.
            const QByteArray bytes = in.read(kMaxImportBytes + 1);
            if (bytes.size() > kMaxImportBytes) return {fields, false, tooLarge};
            Imported out{fields, false, {}};
            out.ok = ApiConfig::applyImport(out.fields, QString::fromUtf8(bytes));
            return out;
        });
        const Imported imported = co_await awaitFuture(reading);
        if (!self) co_return;
        // Thrown on this side of the wait so that the handler below shows it.
        if (!imported.failure.isEmpty()) throw std::runtime_error(toStd(imported.failure));
        showImported(imported.fields, imported.ok);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (self) ToastUtils::showError(pickText("导入失败", "Import Failed") + QStringLiteral(": ") + error);
    }
}

QCoro::Task<void> ApiConfigDialog::scanQRCode() {
    QPointer<ApiConfigDialog> self(this);
    auto scanning = QRScanPage::scan(AppNavigator::of(this));
    const std::optional<QString> payload = co_await std::move(scanning);
    if (!self || !payload) co_return;
    // The payload is turned back into JSON text so that a scanned code takes the same path, with
    // the same messages, as a clipboard import.
    processImportData(dumpCompact(ApiConfig::parseQrPayload(*payload)));
}

// Opens the menu below its button and runs the chosen work, waiting for it inside one coroutine.
// As in the other lambdas of this kind, everything is passed as parameters so that it outlives
// this call.
void ApiConfigDialog::showMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("apiConfigMenu"));
    const QHash<QString, QString> labels{{"import", pickText("导入API配置", "Import API Config")},
                                         {"export_json", pickText("导出API配置", "Export API Config")},
                                         {"scan_qr", pickText("扫码导入", "Import by QR code")},
                                         {"generate_qr", pickText("生成二维码", "Generate QR Code")}};
    // Each action carries its entry name as data, so the choice is recognised whatever language
    // its label is in.
    for (const QString& value : menuEntries()) menu->addAction(labels.value(value))->setData(value);
    auto run = [](QPointer<ApiConfigDialog> self, QMenu* m, QPoint at) -> QCoro::Task<void> {
        QPointer<QMenu> guard(m);
        QAction* chosen = nullptr;
        // With a navigator the menu is awaited like a dialog. Without one, exec() runs its own
        // event loop and returns when the menu closes.
        if (auto* nav = AppNavigator::of(self)) {
            auto shown = nav->showMenu(m, at);
            chosen = co_await std::move(shown);
        } else {
            chosen = m->exec(at);
        }
        // Read before the menu is scheduled for deletion, because the action belongs to it.
        // Dismissing the menu gives an empty value, which ends the coroutine below.
        const QString value = chosen ? chosen->data().toString() : QString();
        if (guard) guard->deleteLater();
        if (!self || value.isEmpty()) co_return;
        if (value == QLatin1String("import")) {
            auto* box = new QMessageBox(QMessageBox::NoIcon, pickText("导入API配置", "Import API Config"), {},
                                        QMessageBox::NoButton, self);
            auto* fromFile = box->addButton(pickText("从文件导入", "Import from File"), QMessageBox::ActionRole);
            auto* fromClipboard =
                box->addButton(pickText("从剪贴板导入", "Import from Clipboard"), QMessageBox::ActionRole);
            box->addButton(pickText("取消", "Cancel"), QMessageBox::RejectRole);
            QPointer<QMessageBox> boxGuard(box);
            auto asked = DialogRunner::run(box);
            co_await std::move(asked);
            // The pointer is only compared with the two import buttons. Cancel or a box that has
            // vanished matches neither, so nothing is imported.
            QAbstractButton* clicked = boxGuard ? boxGuard->clickedButton() : nullptr;
            if (boxGuard) boxGuard->deleteLater();
            if (!self) co_return;
            if (clicked == fromFile) {
                auto work = self->importFromFile();
                co_await std::move(work);
            } else if (clicked == fromClipboard) {
                self->importFromClipboard();
            }
        } else if (value == QLatin1String("export_json")) {
            auto work = self->exportAsJson();
            co_await std::move(work);
        } else if (value == QLatin1String("generate_qr")) {
            auto work = self->generateQrCode();
            co_await std::move(work);
        } else if (value == QLatin1String("scan_qr")) {
            auto work = self->scanQRCode();
            co_await std::move(work);
        }
    };
    // The point is the button's lower left corner in screen coordinates: for a button 24 pixels
    // high it is (0, 24) in the button's own coordinates, mapped to the screen.
    fireAndForget(run(this, menu, m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))));
}

}  // namespace vorel
