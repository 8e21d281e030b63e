/*
 * Builds the form for one role's moments settings and keeps its automatic posting plan. The two
 * parts are saved differently: general settings stay in members and leave only as the navigator
 * result, while the plan is written to the preferences soon after each change and again on Save.
 * The build methods create the widgets, and the refresh methods redraw them from the members, so
 * the loads run after building and end in a refresh. Coroutines hold a QPointer to the page and
 * test it after each wait before using members again.
 */
#include "moments/ui/moments_settings_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/plain_text.h"
#include "moments/background_fetch_service.h"
#include "moments/moment_auto_scheduler.h"
#include "moments/moments_services.h"
#include "moments/ui/moments_routes.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantMap>
#include <cmath>

namespace vorel {

namespace {

// A plan's preference key is this prefix and the role's id, or the role's name for older plans.
// planToWrite tests for the key and writePlan removes the older one.
const QString kPlanPrefix = QStringLiteral("moments_auto_config_");
constexpr const char* kUnsplashDevelopers = "https://unsplash.com/developers";

// Chips that wrap onto further rows when the line is full.
class ChipFlow final : public QLayout {
public:
    explicit ChipFlow(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // A layout owns its items, and QLayout does not delete those a subclass stores, so they are
    // taken and deleted here.
    ~ChipFlow() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { m_items << item; }
    int count() const override { return int(m_items.size()); }
    // value() gives null for an index out of range, which is how callers walking the items find
    // the end.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same walk that setGeometry applies, so the height promised for a width is
    // the height the chips then take.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    // The hint is only as large as the largest chip in each direction; the real height for several
    // lines comes through heightForWidth.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
        return size;
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    // Puts the items left to right, starts a new line when one does not fit, and answers the total
    // height. With apply false nothing moves. For width 200 and chips 90, 90 and 60 wide, all 30
    // high, the second ends at 188 and stays; the third would end at 256, so it goes to y = 38 and
    // the height is 68.
    int place(const QRect& rect, bool apply) const {
        constexpr int kGap = 8;
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            const QSize hint = item->sizeHint();
            // right() is the last pixel inside the rectangle, hence the + 1. The first test keeps
            // a chip wider than the whole line at the line's start instead of leaving an empty
            // line above it.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += lineHeight + kGap;
                lineHeight = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + kGap;
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y();
    }
    QList<QLayoutItem*> m_items;
};

QLabel* sectionHeading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPixelSize(16);
    label->setFont(f);
    return label;
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,30);"));
    return line;
}

// A row with a title, a note under it and a switch at the end.
QWidget* switchRow(const QString& title, const QString& text, QCheckBox* toggle, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout();
    auto* heading = plainLabel(title, row);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    texts->addWidget(heading);
    if (!text.isEmpty()) texts->addWidget(note(text, row));
    layout->addLayout(texts, 1);
    // Reparenting hands the switch to the row, which is why callers may create it without a
    // parent.
    toggle->setParent(row);
    layout->addWidget(toggle);
    return row;
}

// The counterpart of variantOf: an unset choice travels as an invalid variant and comes back as
// nullopt, so "nothing chosen" is kept apart from any text.
std::optional<QString> optionalText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

QVariant variantOf(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

// A missing "enabled", or one holding anything but the boolean true, counts as off; groups that
// are not objects are passed over.
bool anyGroupEnabled(const Json& plan) {
    const Json* groups = jsonMember(plan, "groups");
    if (!groups || !groups->is_array()) return false;
    for (const Json& g : *groups)
        if (g.is_object() && g.value("enabled", Json(false)) == Json(true)) return true;
    return false;
}

}  // namespace

// ---- arguments and result ----

QVariant MomentsSettingsPage::argumentsToVariant(const Arguments& arguments) {
    QVariantMap map;
    map.insert(QStringLiteral("maxChatRecords"), arguments.settings.maxChatRecords);
    map.insert(QStringLiteral("enableImageGeneration"), arguments.settings.enableImageGeneration);
    map.insert(QStringLiteral("unsplashAccessKey"), arguments.settings.unsplashAccessKey);
    map.insert(QStringLiteral("selectedApiId"), variantOf(arguments.settings.selectedApiId));
    map.insert(QStringLiteral("selectedChatId"), variantOf(arguments.settings.selectedChatId));
    map.insert(QStringLiteral("roleId"), arguments.roleId);
    map.insert(QStringLiteral("roleName"), arguments.roleName);
    return map;
}

MomentsSettingsPage::Arguments MomentsSettingsPage::argumentsFromVariant(const QVariant& value) {
    const QVariantMap map = value.toMap();
    Arguments arguments;
    // The default covers maps without this key, where toInt() alone would give 0. The role id
    // falls back to "unknown" in the same way below.
    arguments.settings.maxChatRecords = map.value(QStringLiteral("maxChatRecords"), 20).toInt();
    arguments.settings.enableImageGeneration = map.value(QStringLiteral("enableImageGeneration")).toBool();
    arguments.settings.unsplashAccessKey = map.value(QStringLiteral("unsplashAccessKey")).toString();
    arguments.settings.selectedApiId = optionalText(map.value(QStringLiteral("selectedApiId")));
    arguments.settings.selectedChatId = optionalText(map.value(QStringLiteral("selectedChatId")));
    arguments.roleId = map.value(QStringLiteral("roleId"), QStringLiteral("unknown")).toString();
    arguments.roleName = map.value(QStringLiteral("roleName")).toString();
    return arguments;
}

QVariant MomentsSettingsPage::outcomeToVariant(const Outcome& outcome) {
    QVariantMap map;
    if (outcome.kind == Outcome::Kind::Clear) {
        map.insert(QStringLiteral("action"), QStringLiteral("clear"));
        return map;
    }
    // Any other outcome becomes an invalid variant, which outcomeFromVariant reads as an empty map
    // with no action, leaving the kind at its default.
    if (outcome.kind != Outcome::Kind::Save) return {};
    Arguments carried;
    // Only the settings count in a save result. The role fields in the map are defaults from the
    // fresh Arguments, and outcomeFromVariant does not take them over.
    carried.settings = outcome.settings;
    map = argumentsToVariant(carried).toMap();
    map.insert(QStringLiteral("action"), QStringLiteral("save"));
    return map;
}

MomentsSettingsPage::Outcome MomentsSettingsPage::outcomeFromVariant(const QVariant& value) {
    const QVariantMap map = value.toMap();
    const QString action = map.value(QStringLiteral("action")).toString();
    Outcome outcome;
    if (action == QLatin1String("clear")) {
        outcome.kind = Outcome::Kind::Clear;
    } else if (action == QLatin1String("save")) {
        outcome.kind = Outcome::Kind::Save;
        outcome.settings = argumentsFromVariant(value).settings;
    }
    return outcome;
}

QString MomentsSettingsPage::timeText(double hour) {
    // Rounded to the minute as a whole, so 7.999 reads 08:00 rather than 07:60.
    const long total = std::lround(std::max(0.0, hour) * 60.0);
    return QStringLiteral("%1:%2").arg(total / 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

// ---- the page ----

MomentsSettingsPage::MomentsSettingsPage(MomentsServices& services, Arguments arguments, QWidget* parent)
    : QWidget(parent), m_services(services), m_arguments(std::move(arguments)),
      m_maxChatRecords(m_arguments.settings.maxChatRecords),
      m_enableImageGeneration(m_arguments.settings.enableImageGeneration),
      m_selectedApiId(m_arguments.settings.selectedApiId), m_selectedChatId(m_arguments.settings.selectedChatId) {
    setObjectName(QStringLiteral("momentsSettingsPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageTitleBar(pickText("朋友圈设置", "Moments settings"), "momentsSettingsBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    m_save = bar->addTextButton("momentsSettingsSave", pickText("保存", "Save"));
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(16, 8, 16, 24);
    sections->setSpacing(16);
    // The builders run before any load, and each draws its section once from the initial members.
    // The loads started at the end of this constructor redraw into these widgets and so must come
    // after them.
    sections->addWidget(buildApiSection(body));
    sections->addWidget(buildChatSection(body));
    sections->addWidget(buildRecordsSection(body));
    sections->addWidget(buildImageSection(body));
    sections->addWidget(divider(body));
    sections->addWidget(buildAutoSection(body));
    sections->addWidget(divider(body));
    m_clear = new QPushButton(pickText("清空朋友圈", "Clear moments"), body);
    m_clear->setObjectName(QStringLiteral("momentsClearAll"));
    m_clear->setStyleSheet(QStringLiteral("QPushButton { background: #c62828; color: white; border: none; }"));
    sections->addWidget(m_clear);
    sections->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    m_autoSaveTimer = new QTimer(this);
    // Each hour change restarts this single-shot timer, so dragging a slider leads to one write
    // once it has rested for kSaveDelayMs.
    m_autoSaveTimer->setSingleShot(true);
    m_autoSaveTimer->setInterval(kSaveDelayMs);
    connect(m_autoSaveTimer, &QTimer::timeout, this, [this] { fireAndForget(saveAndReport()); });
    connect(m_save, &QPushButton::clicked, this, [this] { fireAndForget(handleSubmit()); });
    connect(m_clear, &QPushButton::clicked, this, [this] { fireAndForget(confirmClear()); });

    // The loads run one after the other without holding the page up; each redraws what it filled.
    loadAutoGenConfig();
    // The pointer is passed as a parameter, not captured: the lambda object is gone after this
    // statement, while the parameter lives in the coroutine's own frame across its waits.
    fireAndForget([](QPointer<MomentsSettingsPage> self) -> QCoro::Task<void> {
        co_await self->loadApiConfigs();
        if (!self) co_return;
        co_await self->loadRoleChats();
        if (self) self->m_ready = true;
    }(QPointer<MomentsSettingsPage>(this)));
}

MomentsSettingsPage::~MomentsSettingsPage() {
    // An hour change still waiting for its save is not lost with the page.
    if (m_autoSaveTimer && m_autoSaveTimer->isActive()) {
        // The timer is a child and still exists here, as children are deleted only in the base
        // destructor. writePlan does not wait on anything, so the plan is written before the
        // members go; activation is synced only if that worked.
        m_autoSaveTimer->stop();
        if (writePlan()) fireAndForget(m_services.scheduler().syncActivation());
    }
}

MomentsSettings MomentsSettingsPage::settings() const {
    MomentsSettings s;
    s.maxChatRecords = m_maxChatRecords;
    s.enableImageGeneration = m_enableImageGeneration;
    // The key is read straight from its field, while the other settings are kept in members by
    // their handlers. It is trimmed as in handleSubmit, so the value checked there is the value
    // handed out.
    s.unsplashAccessKey = m_accessKey->text().trimmed();
    s.selectedApiId = m_selectedApiId;
    s.selectedChatId = m_selectedChatId;
    return s;
}

QWidget* MomentsSettingsPage::buildApiSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sectionHeading(pickText("API设置", "API Settings"), section));
    column->addWidget(note(pickText("选择用于生成朋友圈内容的API配置（不选择时使用默认配置）",
                                    "The API configuration that writes moments; with none chosen, the default one is used"),
                           section));
    m_apiChips = new QWidget(section);
    m_apiChips->setObjectName(QStringLiteral("momentsApiChips"));
    m_apiChipsColumn = new QVBoxLayout(m_apiChips);
    m_apiChipsColumn->setContentsMargins(0, 4, 0, 0);
    column->addWidget(m_apiChips);
    refreshApiChips();
    return section;
}

void MomentsSettingsPage::refreshApiChips() {
    // Deleted later: the chip that was clicked is among them.
    while (QLayoutItem* item = m_apiChipsColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Detaching the old row takes it out of the section at once, although its deletion
            // waits for the event loop; only the new row is then a child of m_apiChips.
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt gives up the layout item, which is separate from its widget and has to be deleted
        // as well.
        delete item;
    }
    if (m_apiConfigs.empty()) {
        auto* none = new QLabel(pickText("暂无API配置", "No API configs"), m_apiChips);
        none->setObjectName(QStringLiteral("momentsNoApi"));
        none->setStyleSheet(QStringLiteral("color: grey;"));
        m_apiChipsColumn->addWidget(none);
        return;
    }
    auto* flow = new QWidget(m_apiChips);
    auto* layout = new ChipFlow(flow);
    for (const Json& config : m_apiConfigs) {
        const QString id = jsonText(config, "id");
        auto* chip = new QPushButton(jsonText(config, "name"), flow);
        chip->setObjectName(QStringLiteral("momentsApiChip"));
        chip->setProperty("role", QStringLiteral("chip"));
        chip->setProperty("apiId", id);
        chip->setCheckable(true);
        // m_selectedApiId alone decides which chip is checked. A click toggles the checkable
        // button by itself, and the rebuild in the handler puts the marks back in line with the
        // member.
        chip->setChecked(m_selectedApiId && *m_selectedApiId == id);
        // Choosing the chosen chip changes nothing: there is no way back to "none".
        connect(chip, &QPushButton::clicked, this, [this, id] {
            m_selectedApiId = id;
            refreshApiChips();
        });
        layout->addWidget(chip);
    }
    m_apiChipsColumn->addWidget(flow);
}

QWidget* MomentsSettingsPage::buildChatSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sectionHeading(pickText("来源对话", "Source Chat"), section));
    m_chat = new QComboBox(section);
    m_chat->setObjectName(QStringLiteral("momentsSourceChat"));
    m_chat->setPlaceholderText(pickText("未选择（默认第一个对话）", "None chosen (the first chat is used)"));
    column->addWidget(m_chat);
    // activated comes only from the person's own choice, not from filling the list, so
    // refreshChats cannot overwrite m_selectedChatId through it.
    connect(m_chat, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) m_selectedChatId = m_chat->itemData(index).toString();
    });
    refreshChats();
    return section;
}

void MomentsSettingsPage::refreshChats() {
    const QSignalBlocker block(m_chat);
    m_chat->clear();
    // Stays -1 when no chat is chosen or the chosen one is not listed; the box then shows its
    // placeholder.
    int selected = -1;
    for (const Json& chat : m_roleChats) {
        const QString id = jsonText(chat, "id");
        QString label = jsonText(chat, "title");
        // A chat without a title is shown by its id, so no entry is blank.
        if (label.isEmpty()) label = id;
        m_chat->addItem(label, id);
        if (m_selectedChatId && *m_selectedChatId == id) selected = m_chat->count() - 1;
    }
    m_chat->setCurrentIndex(selected);
}

QWidget* MomentsSettingsPage::buildRecordsSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sectionHeading(pickText("聊天记录数量", "Chat messages read"), section));
    // Reads m_maxChatRecords each time it is called. The slider's callback keeps its own copy,
    // which captures only the page and so outlives this method.
    const auto line = [this] {
        return pickText("最大聊天记录: ", "Most chat messages read: ") + QString::number(m_maxChatRecords);
    };
    m_recordsLine = plainLabel(line(), section);
    m_recordsLine->setObjectName(QStringLiteral("momentsRecordsLine"));
    column->addWidget(m_recordsLine);
    // The figures have to agree with each other: 5 to 100 in 19 parts is (100 - 5) / 19 = 5, the
    // step given after the callback.
    m_records = new EnhancedSlider(
        m_maxChatRecords, 5, 100, 19, line(),
        [this, line](double value) {
            m_maxChatRecords = int(value);
            m_recordsLine->setText(line());
            // The slider is handed the stored whole number and a new label, so it and the line
            // above show the same count.
            m_records->setValue(m_maxChatRecords, line());
        },
        5, 0, section);
    m_records->setObjectName(QStringLiteral("momentsRecordsSlider"));
    column->addWidget(m_records);
    return section;
}

QWidget* MomentsSettingsPage::buildImageSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    m_imageSwitch = new QCheckBox();
    m_imageSwitch->setObjectName(QStringLiteral("momentsImageSwitch"));
    m_imageSwitch->setChecked(m_enableImageGeneration);
    column->addWidget(switchRow(pickText("生成配图", "Add a picture"),
                                pickText("为朋友圈动态自动生成配图", "Draws a picture for each moment"),
                                m_imageSwitch, section));

    m_keySection = new QWidget(section);
    auto* keyColumn = new QVBoxLayout(m_keySection);
    keyColumn->setContentsMargins(0, 8, 0, 0);
    keyColumn->addWidget(sectionHeading(QStringLiteral("Unsplash Access Key"), m_keySection));
    keyColumn->addWidget(note(pickText("用于获取高质量配图的API密钥", "Unsplash Access Key notes"), m_keySection));
    m_accessKey = new QLineEdit(m_arguments.settings.unsplashAccessKey, m_keySection);
    m_accessKey->setObjectName(QStringLiteral("momentsAccessKey"));
    m_accessKey->setPlaceholderText(pickText("请输入Unsplash Access Key", "Please enter Unsplash Access Key"));
    // A secret: hidden unless the person asks to see it.
    m_accessKey->setEchoMode(QLineEdit::Password);
    QAction* reveal = m_accessKey->addAction(paintedIcon(PaintedIcon::visibility), QLineEdit::TrailingPosition);
    reveal->setObjectName(QStringLiteral("momentsAccessKeyReveal"));
    reveal->setCheckable(true);
    reveal->setToolTip(pickText("显示", "Show"));
    connect(reveal, &QAction::toggled, this, [this, reveal](bool shown) {
        m_accessKey->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        reveal->setToolTip(shown ? pickText("隐藏", "Hide") : pickText("显示", "Show"));
    });
    keyColumn->addWidget(m_accessKey);
    m_accessKeyError = new QLabel(
        pickText("启用配图时，Unsplash Access Key 不能为空", "Unsplash access key cannot be empty"), m_keySection);
    m_accessKeyError->setObjectName(QStringLiteral("momentsAccessKeyError"));
    m_accessKeyError->setStyleSheet(QStringLiteral("color: #ef5350;"));
    m_accessKeyError->hide();
    keyColumn->addWidget(m_accessKeyError);
    auto* how = new QFrame(m_keySection);
    how->setProperty("role", QStringLiteral("tinted"));
    auto* howColumn = new QVBoxLayout(how);
    auto* howTitle = new QLabel(pickText("如何获取Unsplash Access Key：", "How to get Unsplash Access Key:"), how);
    QFont bold = howTitle->font();
    bold.setBold(true);
    howTitle->setFont(bold);
    howColumn->addWidget(howTitle);
    for (const QString& line : {pickText("1. 访问 ", "1. Visit ") + QLatin1String(kUnsplashDevelopers),
                                pickText("2. 创建新应用", "2. Create new application"),
                                pickText("3. 复制Access Key", "3. Copy Access Key")}) {
        auto* label = plainLabel(line, how);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        howColumn->addWidget(label);
    }
    keyColumn->addWidget(how);
    column->addWidget(m_keySection);

    // Connected after the initial setChecked, so building the section does not run this handler;
    // the direct refreshImageSection call below sets the first visibility instead.
    connect(m_imageSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_enableImageGeneration = on;
        refreshImageSection();
    });
    // The message goes away as soon as the person types; whether the key is still empty is tested
    // again only on Save.
    connect(m_accessKey, &QLineEdit::textEdited, this, [this] { m_accessKeyError->hide(); });
    refreshImageSection();
    return section;
}

void MomentsSettingsPage::refreshImageSection() {
    m_keySection->setVisible(m_enableImageGeneration);
    // Without this, a message from an earlier attempt to save would show again when pictures are
    // switched back on.
    if (!m_enableImageGeneration) m_accessKeyError->hide();
}

QWidget* MomentsSettingsPage::buildAutoSection(QWidget* parent) {
    // The posting plan's own texts are Chinese in both languages, as the plan's slots are.
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sectionHeading(pickText("自动生成朋友圈", "Automatic moments"), section));
    m_autoSwitch = new QCheckBox();
    m_autoSwitch->setObjectName(QStringLiteral("momentsAutoSwitch"));
    column->addWidget(switchRow(pickText("启用自动生成", "Post automatically"),
                                pickText("开启后可设置定时自动生成朋友圈动态", "When on, moments are posted at the times you set"),
                                m_autoSwitch, section));
    m_autoDetails = new QWidget(section);
    auto* details = new QVBoxLayout(m_autoDetails);
    details->setContentsMargins(0, 8, 0, 0);
    details->setSpacing(12);
    for (int slot = 0; slot < 3; ++slot) details->addWidget(buildSlotCard(slot, m_autoDetails));
    auto* info = new QFrame(m_autoDetails);
    info->setProperty("role", QStringLiteral("tinted"));
    auto* infoColumn = new QVBoxLayout(info);
    auto* infoTitle = new QLabel(pickText("说明", "How it works"), info);
    QFont bold = infoTitle->font();
    bold.setBold(true);
    infoTitle->setFont(bold);
    infoColumn->addWidget(infoTitle);
    auto* infoText = new QLabel(
        pickText("• 后台每15分钟检查一次，在设定时间的前后1小时内发布\n"
                 "• 每天每个时间段只会生成一次\n"
                 "• 生成时将使用当前的朋友圈配置（API、对话来源等）",
                 "• A check runs every 15 minutes; a slot posts within an hour before or after its time\n"
                 "• Each slot posts at most once a day\n"
                 "• Posts use the current moments settings (API, source chat and so on)"),
        info);
    infoText->setObjectName(QStringLiteral("momentsAutoInfo"));
    infoText->setWordWrap(true);
    infoColumn->addWidget(infoText);
    // Whether posts also come while the application is closed depends on the desktop: said as it is.
    m_runsWhileClosedNote = new QLabel(info);
    m_runsWhileClosedNote->setObjectName(QStringLiteral("momentsAutoWhileClosed"));
    m_runsWhileClosedNote->setWordWrap(true);
    infoColumn->addWidget(m_runsWhileClosedNote);
    refreshRunsWhileClosedNote();
    details->addWidget(info);
    m_autoLog = new QPushButton(pickText("后台执行日志", "Background logs"), m_autoDetails);
    m_autoLog->setObjectName(QStringLiteral("momentsAutoLogButton"));
    details->addWidget(m_autoLog);
    column->addWidget(m_autoDetails);

    // A switch is a single deliberate change and is saved at once, unlike the hour sliders, which
    // go through the timer. refreshAutoSection blocks signals, so showing a loaded plan does not
    // come through here and save it again.
    connect(m_autoSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_autoGenEnabled = on;
        refreshAutoSection();
        fireAndForget(saveAndReport());
    });
    connect(m_autoLog, &QPushButton::clicked, this, [this] {
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pushNamed(QLatin1String(routes::kMomentsAutoLog));
    });
    refreshAutoSection();
    return section;
}

QWidget* MomentsSettingsPage::buildSlotCard(int slot, QWidget* parent) {
    // The views are kept per slot so that refreshSlot can redraw one card. The handlers capture
    // the slot number and look up the state in m_slots when they run.
    SlotViews& v = m_slotViews[size_t(slot)];
    v.card = new QFrame(parent);
    v.card->setObjectName(QStringLiteral("momentsSlotCard"));
    auto* column = new QVBoxLayout(v.card);
    column->setContentsMargins(12, 10, 12, 10);
    auto* header = new QHBoxLayout();
    v.title = plainLabel(pickText("时间段 ", "Time slot ") + QString::number(slot + 1), v.card);
    QFont bold = v.title->font();
    bold.setBold(true);
    v.title->setFont(bold);
    v.status = new QLabel(v.card);
    v.status->setStyleSheet(QStringLiteral("color: grey;"));
    v.enabled = new QCheckBox(v.card);
    v.enabled->setObjectName(QStringLiteral("momentsSlotSwitch%1").arg(slot));
    header->addWidget(v.title);
    header->addWidget(v.status);
    header->addStretch(1);
    header->addWidget(v.enabled);
    column->addLayout(header);

    v.details = new QWidget(v.card);
    auto* details = new QVBoxLayout(v.details);
    details->setContentsMargins(0, 4, 0, 0);
    v.clock = new QLabel(v.details);
    v.clock->setObjectName(QStringLiteral("momentsSlotClock%1").arg(slot));
    v.clock->setAlignment(Qt::AlignCenter);
    QFont big = v.clock->font();
    big.setPixelSize(40);
    big.setBold(true);
    v.clock->setFont(big);
    details->addWidget(v.clock);
    details->addWidget(new QLabel(pickText("生成时间", "Posting time"), v.details));
    // 0 to 24 in 48 parts is half an hour a step, matching the 0.5 below. The callback stores the
    // hour first, since refreshSlot draws the clock and label from m_slots, and then starts the
    // delayed save.
    v.hour = new EnhancedSlider(
        m_slots[size_t(slot)].hour, 0, 24, 48, timeText(m_slots[size_t(slot)].hour),
        [this, slot](double value) {
            m_slots[size_t(slot)].hour = value;
            refreshSlot(slot);
            debouncedAutoSave();
        },
        0.5, 1, v.details);
    v.hour->setObjectName(QStringLiteral("momentsSlotHour%1").arg(slot));
    details->addWidget(v.hour);
    v.notify = new QCheckBox();
    v.notify->setObjectName(QStringLiteral("momentsSlotNotify%1").arg(slot));
    details->addWidget(switchRow(pickText("发送本地通知", "Send a notification"), QString(), v.notify, v.details));
    column->addWidget(v.details);

    connect(v.enabled, &QCheckBox::toggled, this, [this, slot](bool on) {
        m_slots[size_t(slot)].enabled = on;
        refreshSlot(slot);
        fireAndForget(saveAndReport());
    });
    // Nothing else on the card depends on this switch, so the handler stores and saves without a
    // refresh.
    connect(v.notify, &QCheckBox::toggled, this, [this, slot](bool on) {
        m_slots[size_t(slot)].notify = on;
        fireAndForget(saveAndReport());
    });
    refreshSlot(slot);
    return v.card;
}

void MomentsSettingsPage::refreshSlot(int slot) {
    const Slot& s = m_slots[size_t(slot)];
    SlotViews& v = m_slotViews[size_t(slot)];
    {
        // setChecked would otherwise emit toggled, whose handlers write the plan and show a
        // message each time a card is merely redrawn.
        const QSignalBlocker a(v.enabled);
        const QSignalBlocker b(v.notify);
        v.enabled->setChecked(s.enabled);
        v.notify->setChecked(s.notify);
    }
    v.status->setText(s.enabled ? pickText("已启用", "On") : pickText("未启用", "Off"));
    // Switching a slot off only hides its details; the hour and notification choice stay in
    // m_slots and are still written with the plan.
    v.details->setVisible(s.enabled);
    v.clock->setText(timeText(s.hour));
    v.hour->setValue(s.hour, timeText(s.hour));
    const QString primary = AppTheme::cssRgba(AppTheme::scheme().primary);
    // The selector names the card, so the border does not spread to the labels and switches inside
    // it.
    v.card->setStyleSheet(QStringLiteral("#momentsSlotCard { border: 1px solid %1; border-radius: 12px; }")
                              .arg(s.enabled ? primary : QStringLiteral("rgba(255,255,255,40)")));
    v.title->setStyleSheet(s.enabled ? QStringLiteral("color: %1;").arg(primary) : QString());
}

void MomentsSettingsPage::refreshAutoSection() {
    {
        const QSignalBlocker block(m_autoSwitch);
        m_autoSwitch->setChecked(m_autoGenEnabled);
    }
    m_autoDetails->setVisible(m_autoGenEnabled);
    for (int slot = 0; slot < 3; ++slot) refreshSlot(slot);
}

// ---- loads ----

QCoro::Task<void> MomentsSettingsPage::loadApiConfigs() {
    const QPointer<MomentsSettingsPage> self(this);
    ApiConfigStore& store = m_services.stores().apiConfigs();
    try {
        const Json configs = co_await store.getApiConfigs();
        if (!self) co_return;
        // With nothing chosen, the default configuration is marked as the choice. A later Save
        // then hands out its id explicitly instead of leaving the choice unset.
        if (!m_selectedApiId) {
            // A failing default lookup is caught here on its own, so the list already read is
            // still shown.
            try {
                const Json fallback = co_await store.getDefaultApiConfig();
                if (!self) co_return;
                const QString id = jsonText(fallback, "id");
                if (!id.isEmpty()) m_selectedApiId = id;
            } catch (const std::exception&) {
                // No configuration at all: nothing is chosen.
            }
        }
        // Assigned after both waits, so the chips are drawn once, with the list and the choice
        // together. Anything but an array is treated as no configurations.
        m_apiConfigs = configs.is_array() ? configs : Json::array();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsSettingsPage - 读取API配置失败: ") + errorText(e));
    }
    // Reached after a failed read too; the section is then redrawn from whatever list it held
    // before.
    if (self) refreshApiChips();
}

QCoro::Task<void> MomentsSettingsPage::loadRoleChats() {
    const QPointer<MomentsSettingsPage> self(this);
    const QString roleName = m_arguments.roleName;
    ChatStore& chats = m_services.stores().chats();
    // The copied shared pointer keeps the chat list alive across the waits below, even if the page
    // goes away meanwhile.
    const std::shared_ptr<ChatMetaManager> chatList = m_services.chat().chatList;
    try {
        Json summaries = Json::array();
        if (chatList) summaries = co_await chatList->refreshChatRecords();
        if (!self) co_return;
        Json found = Json::array();
        for (const Json& summary : summaries) {
            const Json* id = jsonMember(summary, "id");
            if (!id || !id->is_string()) continue;
            // The record without its messages: only its role is wanted.
            const Json record = co_await chats.getChatRecord(toQ(id->get<std::string>()), false);
            // Every record brings its own wait in this loop, so the page has to be tested again
            // each time round, not just once before it.
            if (!self) co_return;
            const Json* role = jsonMember(record, "role");
            // Chats are matched to the role by its exact name, not by its id; records without a
            // role object are left out.
            if (!role || !role->is_object() || jsonText(*role, "name") != roleName) continue;
            QString title = jsonText(summary, "title");
            // The title comes from the summary, then from the record, then from the id, so the
            // entry has a text to show.
            if (title.isEmpty()) title = jsonText(record, "title");
            if (title.isEmpty()) title = toQ(id->get<std::string>());
            found.push_back({{"id", *id}, {"title", toStd(title)}});
        }
        // The list is replaced only once the loop has finished. If a read throws halfway, the
        // earlier list and the chosen chat both stay as they were.
        m_roleChats = std::move(found);
        if (m_selectedChatId) {
            bool kept = false;
            for (const Json& chat : m_roleChats) kept = kept || jsonText(chat, "id") == *m_selectedChatId;
            // A chosen chat that is no longer among the role's chats is dropped, also when none
            // were found, so settings() does not hand out an id the box cannot show.
            if (!kept) m_selectedChatId.reset();
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsSettingsPage - 读取角色对话失败: ") + errorText(e));
    }
    if (self) refreshChats();
}

void MomentsSettingsPage::loadAutoGenConfig() {
    try {
        PreferenceValueStore& prefs = m_services.stores().preferences();
        const Json byId = prefs.getMomentsAutoConfig(m_arguments.roleId);
        // The plan under the role's id is used if it switches anything on, either as a whole or in
        // one slot. Otherwise the one under the role's name is read, which is where older plans
        // are kept.
        const Json plan = byId.value("enabled", Json(false)) == Json(true) || anyGroupEnabled(byId)
                              ? byId
                              : prefs.getMomentsAutoConfig(m_arguments.roleName);
        m_autoGenEnabled = plan.value("enabled", Json(false)) == Json(true);
        const Json* groups = jsonMember(plan, "groups");
        // Slots are matched by position, so a list of any other length is ignored and m_slots
        // keeps its initial values.
        if (groups && groups->is_array() && groups->size() == 3) {
            for (size_t i = 0; i < 3; ++i) {
                const Json& g = (*groups)[i];
                Slot s;
                const Json* hour = g.is_object() ? jsonMember(g, "hour") : nullptr;
                // A missing or non-numeric hour becomes 9.0, shown as 09:00.
                s.hour = hour && hour->is_number() ? hour->get<double>() : 9.0;
                s.enabled = g.is_object() && g.value("enabled", Json(false)) == Json(true);
                // The defaults lean opposite ways: a slot is enabled only by an explicit true,
                // while its notification is on unless an explicit false says otherwise.
                s.notify = !g.is_object() || g.value("notify", Json(true)) != Json(false);
                m_slots[i] = s;
            }
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsSettingsPage - 读取自动生成配置失败: ") + errorText(e));
    }
    // Outside the try, so the section is also drawn when reading failed, from whatever the members
    // hold by then.
    refreshAutoSection();
}

// ---- the plan ----

Json MomentsSettingsPage::planToWrite() const {
    PreferenceValueStore& prefs = m_services.stores().preferences();
    PreferenceStore& store = m_services.stores().preferenceStore();
    // The plan stored before: under the role's id, else the older one under its name.
    Json previous = prefs.getMomentsAutoConfig(m_arguments.roleId);
    // Here the key itself is tested, so a plan stored under the id counts as the previous one even
    // with everything switched off. The name is tried only when it differs from the id.
    if (!store.contains(kPlanPrefix + m_arguments.roleId) && m_arguments.roleName != m_arguments.roleId)
        previous = prefs.getMomentsAutoConfig(m_arguments.roleName);
    const Json* before = jsonMember(previous, "groups");
    Json groups = Json::array();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const Slot& s = m_slots[i];
        // The page does not hold the day a slot last ran, so it is carried over from the stored
        // plan or written as null. A slot left at 9.0 keeps its day; moved from 9.0 to 9.5 it
        // starts with null, as if it had not run.
        Json lastRun = nullptr;
        // The stored plan may be missing, hold fewer groups or hold entries that are not objects;
        // such slots simply get no last day.
        if (before && before->is_array() && i < before->size() && (*before)[i].is_object()) {
            const Json& was = (*before)[i];
            const Json* hour = jsonMember(was, "hour");
            // A slot at the same hour has posted today already when its day says so.
            if (hour && hour->is_number() && hour->get<double>() == s.hour)
                lastRun = was.value("lastRunDate", Json(nullptr));
        }
        // One group is written per slot, in slot order, because loadAutoGenConfig reads them back
        // by position.
        groups.push_back({{"hour", s.hour}, {"enabled", s.enabled}, {"notify", s.notify}, {"lastRunDate", lastRun}});
    }
    Json plan = Json::object();
    plan["enabled"] = m_autoGenEnabled;
    plan["groups"] = std::move(groups);
    return plan;
}

bool MomentsSettingsPage::writePlan() {
    try {
        // Built before anything is stored or removed, as planToWrite still has to read the last
        // days from the old entry.
        const Json plan = planToWrite();
        m_services.stores().preferences().saveMomentsAutoConfig(m_arguments.roleId, plan);
        PreferenceStore& store = m_services.stores().preferenceStore();
        // The older entry under the name goes only after the plan is stored under the id. When
        // name and id are equal they share one key, and removing it would delete the plan just
        // written.
        if (m_arguments.roleName != m_arguments.roleId) store.remove(kPlanPrefix + m_arguments.roleName);
        // A failed flush is thrown so that it takes the same path as any other failure: logged,
        // and answered with false.
        if (!store.flush()) throw std::runtime_error("the preferences could not be written");
        return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsSettingsPage - 保存自动生成配置失败: ") + errorText(e));
        return false;
    }
}

QCoro::Task<bool> MomentsSettingsPage::saveAutoGenConfig() {
    // A waiting hour change is already in m_slots and goes out with this write, so the timer has
    // nothing left to save.
    m_autoSaveTimer->stop();
    if (!writePlan()) co_return false;
    const QPointer<MomentsSettingsPage> self(this);
    MomentAutoScheduler& scheduler = m_services.scheduler();
    // Runs only after the plan is in the preferences. The answer stays true even if the page
    // closes during this wait, since the plan was written before it; only the note's redraw is
    // skipped.
    co_await scheduler.syncActivation();
    if (self) refreshRunsWhileClosedNote();
    co_return true;
}

// Chooses one of three texts: not started tells what switching a slot on will do; started and
// running while closed says the timer is installed; started without it says that checks need the
// application running. In the last case a detail, if there is one, is added in brackets.
QString MomentsSettingsPage::runsWhileClosedText(bool started, bool runsWhileClosed, const QString& detail) {
    if (!started)
        return pickText("• 开启任一时间段后，VOrel 会安装系统定时器（systemd 用户定时器），关闭期间也能按时发布",
                        "• Once a slot is on, VOrel installs a system timer (a systemd user timer), so posts come "
                        "at their times even while it is closed");
    if (runsWhileClosed)
        return pickText("• 已安装系统定时器：即使 VOrel 已关闭，也会按时发布",
                        "• A system timer is installed: posts come at their times even while VOrel is closed");
    const QString why = detail.isEmpty() ? QString() : pickText("（", " (") + detail + pickText("）", ")");
    return pickText("• 此桌面没有可用的系统定时服务", "• This desktop has no system timer service") + why +
           pickText("：只在 VOrel 运行期间检查，关闭期间错过的时间段会在下次启动时补发",
                    ": checks run only while VOrel runs, and a slot missed while it was closed is posted at the "
                    "next start");
}

void MomentsSettingsPage::refreshRunsWhileClosedNote() {
    const BackgroundFetchService& fetch = m_services.backgroundFetch();
    // Known once the task was set up in this run; a plan switched on here sets it up.
    const bool known = fetch.isStarted() && (fetch.runsWhileClosed() || !fetch.systemDetail().isEmpty());
    m_runsWhileClosedNote->setText(runsWhileClosedText(known, fetch.runsWhileClosed(), fetch.systemDetail()));
}

QCoro::Task<void> MomentsSettingsPage::saveAndReport() {
    const QPointer<MomentsSettingsPage> self(this);
    // The task starts running when called, so the plan is written before the first wait. If the
    // page closes during that wait only the message is lost, not the change.
    const bool saved = co_await saveAutoGenConfig();
    if (!self) co_return;
    if (saved)
        ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
    else
        ToastUtils::showError(pickText("设置保存失败", "Failed to save settings"));
}

// Starting an active QTimer begins its interval again, which is what turns a series of changes
// into one save.
void MomentsSettingsPage::debouncedAutoSave() { m_autoSaveTimer->start(); }

// ---- save and clear ----

QCoro::Task<void> MomentsSettingsPage::handleSubmit() {
    // A key of spaces only counts as empty. The method leaves before anything is written, so
    // neither the plan nor the settings are saved until a key is entered or pictures are switched
    // off.
    if (m_enableImageGeneration && m_accessKey->text().trimmed().isEmpty()) {
        m_accessKeyError->show();
        m_accessKey->setFocus();
        co_return;
    }
    m_accessKeyError->hide();
    const QPointer<MomentsSettingsPage> self(this);
    const bool saved = co_await saveAutoGenConfig();
    if (!self) co_return;
    // A plan that could not be written keeps the page open, so the entered settings are still
    // there for another try.
    if (!saved) {
        ToastUtils::showError(pickText("设置保存失败", "Failed to save settings"));
        co_return;
    }
    Outcome outcome;
    outcome.kind = Outcome::Kind::Save;
    // Collected after the wait, so a change made while the plan was being saved is part of the
    // result.
    outcome.settings = settings();
    // The outcome is complete before the pop, and nothing of the page is used after it, because
    // popping may end the page's life.
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(outcomeToVariant(outcome));
    ToastUtils::showInfo(pickText("配置保存成功", "Configuration saved successfully"));
}

QCoro::Task<void> MomentsSettingsPage::confirmClear() {
    const QPointer<MomentsSettingsPage> self(this);
    const QString instruction =
        pickText("请输入\"clear\"以确认清空朋友圈", "Type \"clear\" to confirm");
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认清空朋友圈", "Clear the moments");
    texts.message = pickText("确定要清空 ", "Clear every moment of ") + m_arguments.roleName +
                    pickText(" 的所有朋友圈动态吗？", "?") + QLatin1Char('\n') + instruction;
    texts.hint = instruction;
    texts.confirmLabel = pickText("清空", "Clear");
    texts.wrongWordWarning = pickText("确认词不正确", "Incorrect confirmation word");
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("clear"), texts);
    const bool confirmed = co_await std::move(asking);
    // self is tested first: the page can disappear while the question is open, and the navigator
    // lookup below needs it.
    if (!self || !confirmed) co_return;
    Outcome outcome;
    // The page removes no moments itself. It closes with this outcome and leaves the clearing to
    // whoever opened it; the settings on the form are not part of the result.
    outcome.kind = Outcome::Kind::Clear;
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(outcomeToVariant(outcome));
}

}  // namespace vorel
