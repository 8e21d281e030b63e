/*
 * Shows what a backup holds, working from a JSON preview, and collects the user's choice of what
 * to restore. The constructor builds the heading, info card, content card and buttons once, from
 * top to bottom. Category switches write to m_options, while item boxes write to m_detailed
 * through setItemChosen and setAllChosen. In both maps a missing entry means chosen. m_sections
 * remembers the boxes of a category, so that refreshSection can bring them back in line with
 * m_detailed after a change. The buttons just emit signals; the restoring itself is left to
 * whoever receives them.
 */
#include "settings/ui/backup_preview_view.h"

#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/toggle_switch.h"
#include "storage/backup/backup_previewer.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

constexpr int kIconSize = 22;
constexpr int kItemIndent = 24;

// What each icon of the view shows, in one place; the pictures are the application's own set.
enum Icon {
    InfoIcon,
    ListIcon,
    ApiIcon,
    PersonIcon,
    FaceIcon,
    SettingsIcon,
    LayoutIcon,
    ChatIcon,
    BookIcon,
    BooksIcon,
    DocumentIcon,
    StyleIcon,
    EventIcon,
    ExploreIcon,
    NoteIcon,
    MoodIcon,
    TimelineIcon,
    MemoryIcon,
    WarningIcon,
};

// Takes an int because the icon is passed around as a plain int, so the compiler can't point out
// an enumerator without a case. A new Icon value needs its own case here, or it silently falls
// through to the info picture.
PaintedIcon pictureOf(int icon) {
    switch (icon) {
    case InfoIcon:
        return PaintedIcon::info;
    case ListIcon:
        return PaintedIcon::list;
    case ApiIcon:
        return PaintedIcon::key;
    case PersonIcon:
        return PaintedIcon::person;
    case FaceIcon:
        return PaintedIcon::mask;
    case SettingsIcon:
        return PaintedIcon::settings;
    case LayoutIcon:
        return PaintedIcon::apps;
    case ChatIcon:
        return PaintedIcon::chatBubble;
    case BookIcon:
        return PaintedIcon::book;
    case BooksIcon:
        return PaintedIcon::bookmarkBook;
    case DocumentIcon:
        return PaintedIcon::description;
    case StyleIcon:
        return PaintedIcon::article;
    case EventIcon:
        return PaintedIcon::checklist;
    case ExploreIcon:
        return PaintedIcon::compass;
    case NoteIcon:
        return PaintedIcon::notes;
    case MoodIcon:
        return PaintedIcon::heart;
    case TimelineIcon:
        return PaintedIcon::history;
    case MemoryIcon:
        return PaintedIcon::bookmark;
    case WarningIcon:
        return PaintedIcon::warning;
    }
    return PaintedIcon::info;
}

// The warning icon has a fixed colour so that it stands out under each theme; the others take the
// scheme's primary colour as it is when the label is made.
QLabel* iconLabel(QWidget* parent, int icon, int size = kIconSize) {
    const QColor tint = icon == WarningIcon ? QColor(0xFF, 0xA7, 0x26) : AppTheme::scheme().primary;
    return paintedIconLabel(pictureOf(icon), size, parent, tint);
}

// Much of the text comes from the backup, so the format is forced to plain text: with QLabel's
// automatic detection, a name such as "<b>x</b>" would be drawn as markup. The tone is a dynamic
// property, which style sheets can select on; without one the property stays unset.
QLabel* textLabel(const QString& text, QWidget* parent, const char* tone = nullptr) {
    auto* label = plainLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (tone) label->setProperty("tone", tone);
    return label;
}

// A text that ends with an ellipsis where it would need more than `maxLines` lines.
class ElidedLabel final : public QLabel {
public:
    // The Ignored width policy keeps a long text from widening the layout: the label takes
    // whatever width it is given and shortens its text to fit. The full text stays in m_text and
    // in the tool tip, since text() may hold the shortened form.
    ElidedLabel(QString text, int maxLines, QWidget* parent)
        : QLabel(parent), m_text(std::move(text)), m_maxLines(maxLines) {
        setTextFormat(Qt::PlainText);
        setWordWrap(maxLines > 1);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(plainToolTip(m_text));
        setText(m_text);
    }
    // Returns the text as it was passed in, whereas text() returns what is currently shown.
    [[nodiscard]] QString fullText() const { return m_text; }

protected:
    // Works out the visible text again from m_text at each new width, so a label that grows gets
    // back words it had lost. Setting the text asks for a new layout, which can resize the label
    // again; the comparison ends that cycle once the text has settled.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QString shown = elided(width());
        if (shown != text()) setText(shown);
    }
    // The height follows the full text rather than the shown one, so shortening doesn't change it.
    // With maxLines 2, a text that needs five lines asks for two line heights and a text that fits
    // on one line asks for one. The 40 matches the minimum width set in the constructor.
    [[nodiscard]] QSize minimumSizeHint() const override {
        return {40, fontMetrics().lineSpacing() * std::min(m_maxLines, lineCount(std::max(width(), 40)))};
    }
    [[nodiscard]] QSize sizeHint() const override { return minimumSizeHint(); }

private:
    // Lays the full text out at the given width and counts the lines. An empty text still counts
    // as one line, so the label never asks for zero height.
    [[nodiscard]] int lineCount(int width) const {
        QTextLayout layout(m_text, font());
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        return std::max(lines, 1);
    }
    // Returns the text cut to m_maxLines lines at this width. Before the label has a usable width
    // the full text is returned, because there is nothing to measure against.
    [[nodiscard]] QString elided(int width) const {
        if (width <= 0) return m_text;
        const QFontMetrics metrics(font());
        if (m_maxLines <= 1) return metrics.elidedText(m_text, Qt::ElideRight, width);
        QTextLayout layout(m_text, font());
        layout.beginLayout();
        QString out;
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (++lines == m_maxLines) {
                out += metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width);
                break;
            }
            // Earlier lines are joined without a break, because the label's own word wrap splits
            // them again at the same width. The slice is taken by position from m_text, so the
            // spaces between words are kept.
            out += m_text.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        return out;
    }

    QString m_text;
    int m_maxLines;
};

// A titled group whose content shows only when its header is clicked; starts collapsed.
class ExpandableGroup final : public QWidget {
public:
    ExpandableGroup(const QString& title, const QString& objectName, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        m_header = new QToolButton(this);
        m_header->setObjectName(objectName);
        m_header->setText(title);
        m_header->setCheckable(true);
        setDisclosureIcon(m_header, false);
        m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_body = new QWidget(this);
        // An explicit hide outlasts the parent being shown, so the body stays closed until the
        // header is toggled.
        m_body->setVisible(false);
        m_bodyLayout = new QVBoxLayout(m_body);
        m_bodyLayout->setContentsMargins(8, 0, 0, 4);
        m_bodyLayout->setSpacing(2);
        column->addWidget(m_header);
        column->addWidget(m_body);
        QObject::connect(m_header, &QToolButton::toggled, this, [this](bool open) {
            setDisclosureIcon(m_header, open);
            m_body->setVisible(open);
        });
    }
    // Rows are added through this layout, which places them under the body widget even if they
    // were created with another parent, so they open and close with it.
    [[nodiscard]] QVBoxLayout* body() const { return m_bodyLayout; }

private:
    QToolButton* m_header;
    QWidget* m_body;
    QVBoxLayout* m_bodyLayout;
};

// The frame always carries a QVBoxLayout. buildInfoCard and buildContentCard rely on that when
// they static_cast frame->layout(), so another layout type here would break both.
QFrame* card(QWidget* parent, const QString& objectName) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setProperty("role", "card");
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    return frame;
}

QWidget* cardHeading(QWidget* parent, int icon, const QString& text) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 4);
    // The icon keeps its own width, while the title below has stretch 1 and takes the rest of the
    // row.
    layout->addWidget(iconLabel(row, icon));
    auto* title = textLabel(text, row);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.1);
    title->setFont(f);
    layout->addWidget(title, 1);
    return row;
}

// "Label:" followed directly by its value in bold.
QLabel* infoLine(QWidget* parent, const QString& label, const QString& value, const char* valueColour = nullptr) {
    auto* line = new QLabel(parent);
    line->setTextFormat(Qt::RichText);
    // The line is rich text so that one label can hold both a normal and a bold part, hence label
    // and value are escaped. In the coloured form both markers are filled by a single arg call, so
    // a "%1" inside a file name is not taken for a marker. The colour goes into the style
    // unescaped and must be a valid CSS colour.
    const QString styled =
        valueColour
            ? QStringLiteral("<b style=\"color:%1\">%2</b>").arg(QLatin1String(valueColour), value.toHtmlEscaped())
            : QStringLiteral("<b>%1</b>").arg(value.toHtmlEscaped());
    line->setText(label.toHtmlEscaped() + styled);
    line->setWordWrap(true);
    return line;
}

// A wrapped, italic remark; the tone goes on to textLabel, so it must be one of the values the
// application's styling knows.
QLabel* note(QWidget* parent, const QString& text, const char* tone) {
    auto* label = textLabel(text, parent, tone);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setItalic(true);
    label->setFont(f);
    return label;
}

QString countText(qint64 n) { return QString::number(n); }

const Json* member(const Json& object, const char* key) { return jsonMember(object, key); }

// The fallback is used when member finds nothing under the key. A key that is present goes through
// jsonText even if its text turns out empty, so callers that want to skip empty text test for it
// themselves.
QString textOr(const Json& item, const char* key, const QString& fallback) {
    return member(item, key) ? jsonText(item, key) : fallback;
}

}  // namespace

// Fixed text, not derived from the preview: if the set of restored settings changes, both
// languages have to be edited here. buildInfoCard shows it for each backup.
QString BackupPreviewView::settingsCarried() {
    return pickText(
        "备份包含的设置：API 配置、角色与面具、聊天默认设置（系统提示词、历史条数、最大令牌数、温度）、"
        "提示词、朋友圈设置和发现页的目录地址。主题、语言、浏览器书签与历史、分页大小、群聊默认设置和"
        "缓存设置留在各自的设备上，不随备份恢复。",
        "Settings a backup carries: API configurations, roles and masks, the chat defaults (system "
        "prompt, history count, max tokens, temperature), prompts, moments settings and the Discovery "
        "catalogue addresses. The theme, language, browser bookmarks and history, page size, group chat "
        "defaults and cache settings stay with each device and are not restored.");
}

// The preview must be a JSON object, because value() throws on other types. The members have to be
// set before the build methods run, since these read the preview and take the initial state of
// switches and boxes from the two maps.
BackupPreviewView::BackupPreviewView(Json preview, QString archiveFileName, RestoreOptions& options,
                                     DetailedOptions& detailed, QWidget* parent)
    : QWidget(parent), m_preview(std::move(preview)), m_archiveFileName(std::move(archiveFileName)), m_options(options),
      m_detailed(detailed) {
    setObjectName(QStringLiteral("backupPreviewView"));
    // Both maps are later indexed by string key, which throws on an array or a plain value, so
    // anything that is not an object is replaced by an empty one. Empty means that everything is
    // chosen.
    if (!m_options.is_object()) m_options = Json::object();
    if (!m_detailed.is_object()) m_detailed = Json::object();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    column->addWidget(buildHeading());
    column->addWidget(buildInfoCard());
    column->addWidget(buildContentCard());
    column->addWidget(buildButtons());
}

// Disables just the Restore button while a restore runs, so it can't be started twice; Cancel is
// left as it is. The button is created in buildButtons, the last step of the constructor.
void BackupPreviewView::setRestoring(bool restoring) {
    if (m_restoreButton) m_restoreButton->setEnabled(!restoring);
}

// Gives 0 for a missing key and for a value that is not an array, so callers can print the number
// without further checks.
int BackupPreviewView::listSize(const char* key) const {
    const Json* list = member(m_preview, key);
    return list && list->is_array() ? int(list->size()) : 0;
}

QWidget* BackupPreviewView::buildHeading() {
    auto* heading = textLabel(pickText("备份详情", "Backup Details"), this);
    heading->setObjectName(QStringLiteral("backupDetailsHeading"));
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.35);
    heading->setFont(f);
    return heading;
}

// Builds the card from top to bottom, with lines and notes that depend on what the preview holds.
// The order of the addWidget calls is the order on screen.
QWidget* BackupPreviewView::buildInfoCard() {
    QFrame* frame = card(this, QStringLiteral("backupInfoCard"));
    auto* layout = static_cast<QVBoxLayout*>(frame->layout());
    layout->addWidget(cardHeading(frame, InfoIcon, pickText("备份信息", "Backup Info")));
    layout->addWidget(infoLine(frame, pickText("文件名:", "File Name:"), m_archiveFileName));
    // The time is converted to the device's zone: 22:30 UTC appears as 00:30 of the next day on a
    // device two hours ahead. A missing or unreadable timestamp gives an invalid QDateTime, whose
    // text is empty, so the line then shows just its label.
    const QDateTime created = QDateTime::fromString(jsonText(m_preview, "timestamp"), Qt::ISODateWithMs).toLocalTime();
    layout->addWidget(
        infoLine(frame, pickText("创建时间:", "Created:"), created.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    // The size is in bytes: 1572864 / 1048576 gives "1.50 MB". The key is looked up first because
    // operator[] would add a null entry for a missing one, and get<double> throws on null.
    const double megabytes = member(m_preview, "size") ? m_preview["size"].get<double>() / 1048576.0 : 0.0;
    layout->addWidget(infoLine(frame, pickText("文件大小:", "File Size:"),
                               QString::number(megabytes, 'f', 2) + QStringLiteral(" MB")));
    const bool hasDatabase = m_preview.value("hasDatabase", false);
    // There are three cases: true, false and not stated. A preview without the key gets no line at
    // all, though the rest of the view treats it like false.
    if (m_preview.contains("hasDatabase")) {
        auto* line =
            infoLine(frame, pickText("包含数据库:", "Contains the database:"),
                     hasDatabase ? pickText("是", "Yes") : pickText("否", "No"), hasDatabase ? "#66BB6A" : "#EF5350");
        line->setObjectName(QStringLiteral("containsDatabaseLine"));
        layout->addWidget(line);
    }
    if (hasDatabase) {
        layout->addWidget(note(frame,
                               pickText("此备份包含聊天数据库，将根据选择的聊天记录进行恢复。",
                                        "This backup contains chat database, it will be restored according to the "
                                        "selected chat records."),
                               "good"));
    }
    auto* settingsNote = note(frame, settingsCarried(), "muted");
    settingsNote->setObjectName(QStringLiteral("settingsCarriedNote"));
    layout->addWidget(settingsNote);
    // The two tests are asked separately because neither has to hold; in that case the card says
    // nothing about keys.
    if (BackupPreviewer::lacksApiKeys(m_preview)) {
        auto* keysNote = note(frame,
                              pickText("此备份不包含API密钥（创建时未设置密码）。恢复的API配置会保留本机已有的密钥，"
                                       "本机没有的配置需要重新填写密钥。",
                                       "This backup carries no API keys (it was made without a password). Restored API "
                                       "configurations keep the keys this device already has; the others need their "
                                       "keys entered again."),
                              "warn");
        keysNote->setObjectName(QStringLiteral("noApiKeysNote"));
        layout->addWidget(keysNote);
    } else if (BackupPreviewer::carriesApiKeys(m_preview)) {
        auto* keysNote = note(frame,
                              pickText("此备份包含API密钥（创建时设置了密码），恢复API配置时会一并恢复。",
                                       "This backup carries the API keys (it was made with a password); restoring "
                                       "the API configurations brings them back."),
                              "good");
        keysNote->setObjectName(QStringLiteral("apiKeysNote"));
        layout->addWidget(keysNote);
    }
    const Json* memories = member(m_preview, "memories");
    // An absent or empty list gets neither the note nor the group. The rows are for information
    // only: they have no check boxes, and nothing here is written to the maps.
    if (memories && memories->is_array() && !memories->empty()) {
        const QString n = countText(qint64(memories->size()));
        auto* memoryNote = note(frame,
                                pickText("此备份包含", "This backup contains ") + n +
                                    pickText("个长期记忆文件，将随聊天记录一起恢复。",
                                             " long term memory files, it will be restored with the chat records."),
                                "good");
        memoryNote->setObjectName(QStringLiteral("memoryNote"));
        layout->addWidget(memoryNote);
        auto* group = new ExpandableGroup(pickText("长期记忆文件列表", "Long Term Memory Files List"),
                                          QStringLiteral("expand_memories"), frame);
        for (const Json& memory : *memories) {
            auto* row = new QWidget(group);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 2, 0, 2);
            rowLayout->addWidget(iconLabel(row, MemoryIcon, 18), 0, Qt::AlignTop);
            auto* text = new QVBoxLayout();
            // The title falls back in steps, from the chat's title to the file name to a fixed
            // text. These steps test for empty text, not just for a missing key, so a blank title
            // is replaced too.
            QString title = jsonText(memory, "chatTitle");
            if (title.isEmpty()) title = jsonText(memory, "fileName");
            if (title.isEmpty()) title = pickText("未知聊天", "Unknown Chat");
            text->addWidget(new ElidedLabel(title, 1, row));
            text->addWidget(
                textLabel(pickText("记忆条数: ", "Memory count: ") + textOr(memory, "count", "0"), row, "muted"));
            rowLayout->addLayout(text, 1);
            group->body()->addWidget(row);
        }
        layout->addWidget(group);
    }
    return frame;
}

// Builds one category's row: icon, title, a subtitle of at most two lines, and a switch. The key
// names the entry in m_options and also ends the object names of the subtitle and the switch, so
// it must be unique among the categories.
QWidget* BackupPreviewView::buildRestoreOption(const QString& key, const QString& title, const QString& subtitle,
                                               int icon) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->addWidget(iconLabel(row, icon), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout();
    text->setSpacing(1);
    auto* titleLabel = textLabel(title, row);
    QFont f = titleLabel->font();
    f.setBold(true);
    titleLabel->setFont(f);
    text->addWidget(titleLabel);
    auto* subtitleLabel = new ElidedLabel(subtitle, 2, row);
    subtitleLabel->setObjectName(QStringLiteral("subtitle_") + key);
    subtitleLabel->setProperty("tone", "muted");
    text->addWidget(subtitleLabel);
    layout->addLayout(text, 1);
    auto* toggle = new ToggleSwitch(row);
    toggle->setObjectName(QStringLiteral("restoreSwitch_") + key);
    const Json* value = member(m_options, toStd(key).c_str());
    // Only an explicit false turns the switch off; a missing key or a value of another type leaves
    // it on. This runs before the connect below, so showing the initial state writes nothing to
    // m_options and an untouched category stays absent from it.
    toggle->setChecked(!value || !value->is_boolean() || value->get<bool>());
    // Writes the category's own flag and leaves its item choices in m_detailed alone, so they are
    // still there when the switch is turned on again.
    connect(toggle, &ToggleSwitch::toggled, this, [this, key](bool on) { m_options[toStd(key)] = on; });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// The same rule as for the switches: an item is chosen unless its entry is exactly false. With
// {"chats": {"a": false}}, item "a" is not chosen, while "b" and the items of other categories
// are.
bool BackupPreviewView::isItemChosen(const QString& category, const QString& key) const {
    const Json* items = member(m_detailed, toStd(category).c_str());
    const Json* value = items && items->is_object() ? member(*items, toStd(key).c_str()) : nullptr;
    return !value || !value->is_boolean() || value->get<bool>();
}

// Stores one item's choice, creating the category's map on first use, then refreshes the section
// so that Select All and other boxes with the same key follow.
void BackupPreviewView::setItemChosen(const QString& category, const QString& key, bool chosen) {
    Json& items = m_detailed[toStd(category)];
    if (!items.is_object()) items = Json::object();
    items[toStd(key)] = chosen;
    refreshSection(category);
}

// Sets the whole category to one value, in two passes: the entries already in the map, then the
// keys that have a box on screen.
void BackupPreviewView::setAllChosen(const QString& category, bool chosen) {
    Json& items = m_detailed[toStd(category)];
    if (!items.is_object()) items = Json::object();
    // This pass also reaches entries without a row in this preview; one left at false would keep
    // Select All unticked in refreshSection.
    for (auto it = items.begin(); it != items.end(); ++it) *it = chosen;
    // Items the caller's map does not hold yet count as chosen; they follow the box too.
    for (const QString& key : m_sections.value(category).boxes.keys()) items[toStd(key)] = chosen;
    refreshSection(category);
}

// Copies the state of m_detailed into the section's boxes; the data flows from map to boxes, not
// back. A category without registered boxes returns at once. Select All is ticked when no map
// entry and no box speaks against it: for rows a, b and c, {"a": false} unticks it, and {"a":
// true} ticks it again because b and c count as chosen by default.
void BackupPreviewView::refreshSection(const QString& category) {
    auto it = m_sections.find(category);
    if (it == m_sections.end()) return;
    bool every = true;
    const Json* items = member(m_detailed, toStd(category).c_str());
    if (items && items->is_object())
        for (const Json& value : *items)
            if (!value.is_boolean() || !value.get<bool>()) every = false;
    for (auto box = it->boxes.constBegin(); box != it->boxes.constEnd(); ++box) {
        const bool chosen = isItemChosen(category, box.key());
        if (!chosen) every = false;
        // Several rows can share one selection key and thus one choice, so a key holds a list of
        // boxes and ticking one ticks the rest.
        for (QCheckBox* check : box.value()) {
            // The state comes from the map already; without the blocker each change would call
            // setItemChosen and start another refresh.
            const QSignalBlocker quiet(check);
            check->setChecked(chosen);
        }
    }
    if (it->selectAll) {
        // Signals must stay blocked here. Unticking one item unticks this box, and if that were
        // announced, setAllChosen would run with false and clear all the other items too.
        const QSignalBlocker quiet(it->selectAll);
        it->selectAll->setChecked(every);
    }
}

// Builds the row of one item and registers its box in m_sections. The category decides icon, title
// and detail lines; a category not handled below would get the list icon and an empty title. The
// item must be a JSON object, which buildItemSection checks before calling.
QWidget* BackupPreviewView::buildItemRow(const QString& category, const Json& item) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    auto* text = new QVBoxLayout();
    text->setSpacing(1);
    int icon = ListIcon;
    QString title;
    QStringList lines;
    QString badge;
    const char* badgeTone = nullptr;
    const QString id = jsonText(item, "id");
    // Shared by roles and masks. It adds the description and the avatar remark to the column at
    // once, before the title label exists, which is why the title is later inserted at position 0.
    // The avatar is just tested for being present, not drawn.
    auto roleLike = [&](const QString& fallback, int rowIcon) {
        icon = rowIcon;
        title = textOr(item, "name", fallback);
        if (!jsonText(item, "description").isEmpty())
            text->addWidget(new ElidedLabel(jsonText(item, "description"), 2, row));
        if (!jsonText(item, "avatar").isEmpty()) {
            auto* avatar = textLabel(pickText("包含头像", "Contains Avatar"), row, "accent");
            QFont small = avatar->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            avatar->setFont(small);
            text->addWidget(avatar);
        }
    };
    if (category == QLatin1String("apiConfigs")) {
        icon = ApiIcon;
        title = textOr(item, "name", pickText("未命名API", "Unnamed API"));
        lines << pickText("模型: ", "Model: ") + textOr(item, "chatModel", pickText("未指定", "Unknown Model"));
    } else if (category == QLatin1String("roleConfigs")) {
        roleLike(pickText("未命名角色", "Unnamed Role"), PersonIcon);
    } else if (category == QLatin1String("maskConfigs")) {
        roleLike(pickText("未命名面具", "Unnamed Mask"), FaceIcon);
    } else if (category == QLatin1String("chats")) {
        icon = ChatIcon;
        title = textOr(item, "title", pickText("未知聊天", "Unknown Chat"));
        lines << pickText("消息条数: ", "Message count: ") + textOr(item, "messageCount", "0");
        const bool fromDatabase = item.value("fromDatabase", false);
        // Each chat gets one of the two badges; without a fromDatabase entry it counts as coming
        // from files.
        badge = fromDatabase ? pickText("仅数据库", "Database only") : pickText("仅文件", "Files only");
        badgeTone = fromDatabase ? "warn" : "info";
    } else if (category == QLatin1String("stories")) {
        icon = BookIcon;
        title = textOr(item, "title", pickText("未命名故事", "Unnamed Story"));
        lines << pickText("作者: ", "Author: ") + textOr(item, "author", pickText("未知作者", "Unknown Author"));
        if (!jsonText(item, "description").isEmpty()) lines << jsonText(item, "description");
    } else if (category == QLatin1String("knowledgeBooks")) {
        icon = DocumentIcon;
        title = textOr(item, "fileName", pickText("未命名知识库", "Unnamed Knowledge Book"));
        if (member(item, "type")) lines << pickText("类型: ", "Type: ") + jsonText(item, "type");
        if (member(item, "size")) lines << pickText("大小: ", "Size: ") + jsonText(item, "size");
    } else if (category == QLatin1String("injectedPrompts")) {
        icon = StyleIcon;
        title = textOr(item, "name", pickText("未命名提示词", "Unnamed Prompt"));
    } else if (category == QLatin1String("eventBooks")) {
        icon = EventIcon;
        title = textOr(item, "name", pickText("未命名事件书", "Unnamed Event Book"));
        if (member(item, "description")) lines << jsonText(item, "description");
        lines << pickText("事件条数: ", "Event count: ") + textOr(item, "eventCount", "0");
    } else if (category == QLatin1String("homeSettings")) {
        icon = ExploreIcon;
        title = textOr(item, "name", pickText("未命名API", "Unnamed API"));
        lines << jsonText(item, "url");
    } else if (category == QLatin1String("kvdata")) {
        icon = NoteIcon;
        title = textOr(item, "name", pickText("未命名", "Unnamed"));
        lines << QStringLiteral("ID: ") + id;
    } else if (category == QLatin1String("momentsConfigs")) {
        // This category mixes different kinds of entries, told apart by id: the configuration, the
        // stored moments data and anything else, which gets just a name and the mood icon.
        title = textOr(item, "name", pickText("未命名配置", "Unnamed configuration"));
        if (id == QLatin1String("moments_config")) {
            icon = SettingsIcon;
            lines << pickText("最大聊天记录: ", "Most chat messages read: ") + textOr(item, "maxChatRecords", "0");
            // Shown as true only for a boolean true; a missing entry or another type reads as
            // false.
            const Json* images = member(item, "enableImageGeneration");
            lines << pickText("启用图片生成: ", "Enable image generation: ") +
                         (images && images->is_boolean() && images->get<bool>() ? QStringLiteral("true")
                                                                                : QStringLiteral("false"));
            if (!jsonText(item, "selectedApiId").isEmpty())
                lines << pickText("选择的API: ", "Selected API: ") + jsonText(item, "selectedApiId");
        } else if (id == QLatin1String("moments_data")) {
            icon = TimelineIcon;
            lines << pickText("总动态数: ", "Total moments: ") + textOr(item, "totalMoments", "0");
            const Json* stats = member(item, "roleStats");
            if (stats && stats->is_array() && !stats->empty())
                lines << pickText("角色条数: ", "Role count: ") + countText(qint64(stats->size()));
        } else {
            icon = MoodIcon;
        }
    }
    auto* titleLabel = new ElidedLabel(title, 1, row);
    titleLabel->setObjectName(QStringLiteral("itemTitle"));
    // Goes in at the top because roleLike may already have put widgets into this column.
    text->insertWidget(0, titleLabel);
    for (const QString& line : lines) {
        auto* label = new ElidedLabel(line, 1, row);
        label->setProperty("tone", "muted");
        text->addWidget(label);
    }
    if (!badge.isEmpty()) {
        auto* badgeLabel = textLabel(badge, row, badgeTone);
        badgeLabel->setObjectName(QStringLiteral("sourceBadge"));
        badgeLabel->setProperty("role", "badge");
        QFont small = badgeLabel->font();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        badgeLabel->setFont(small);
        auto* badgeRow = new QHBoxLayout();
        badgeRow->addWidget(badgeLabel);
        badgeRow->addStretch(1);
        text->addLayout(badgeRow);
    }
    if (category == QLatin1String("momentsConfigs") && id == QLatin1String("moments_data"))
        text->addWidget(note(
            row,
            pickText("注意：朋友圈动态数据会从数据库中恢复", "Note: Moments data will be restored from the database"),
            "warn"));
    // Added only now because the icon is not known until the category has been handled; it still
    // comes before the text in the row, so it stands on the left.
    layout->addWidget(iconLabel(row, icon, 18), 0, Qt::AlignTop);
    layout->addLayout(text, 1);

    const QString key = BackupSelection::selectionKey(item);
    auto* check = new QCheckBox(row);
    check->setProperty("selectionKey", key);
    // The state is set before the signal is connected, so building the row doesn't write an entry
    // into m_detailed. Choices the caller already made show up here.
    check->setChecked(isItemChosen(category, key));
    connect(check, &QCheckBox::toggled, this, [this, category, key](bool on) { setItemChosen(category, key, on); });
    // Without this registration refreshSection couldn't update the box and setAllChosen would miss
    // an item that has no map entry yet.
    m_sections[category].boxes[key].append(check);
    layout->addWidget(check, 0, Qt::AlignVCenter);
    return row;
}

// Builds the collapsible item list below a category's switch. Returns nullptr when there is
// nothing to show, so the caller must test the result. The key is at once the preview's list name,
// the category in m_detailed and the key in m_sections.
QWidget* BackupPreviewView::buildItemSection(const QString& key, const QString& listTitle) {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("items_") + key);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(kItemIndent, 0, 0, 4);
    layout->setSpacing(6);
    if (key == QLatin1String("chats")) {
        // The database note stands outside the collapsible group, so it is visible while the list
        // is closed, and even when the preview lists no chats.
        if (QWidget* box = buildChatNote()) layout->addWidget(box);
    }
    const Json* list = member(m_preview, toStd(key).c_str());
    // Without items the section survives only if the chat note was added above; otherwise the
    // empty widget is deleted at once, as it would stay behind as a child of the view.
    if (!list || !list->is_array() || list->empty()) {
        if (layout->count() == 0) {
            delete section;
            return nullptr;
        }
        return section;
    }
    auto* group = new ExpandableGroup(listTitle, QStringLiteral("expand_") + key, section);
    auto* allRow = new QWidget(group);
    auto* allLayout = new QHBoxLayout(allRow);
    allLayout->setContentsMargins(0, 2, 0, 2);
    allLayout->addWidget(textLabel(pickText("全选/取消", "Select All/Cancel"), allRow), 1);
    auto* selectAll = new QCheckBox(allRow);
    selectAll->setObjectName(QStringLiteral("selectAll_") + key);
    allLayout->addWidget(selectAll);
    // Reacts to the user's clicks alone: refreshSection blocks this signal when it sets the box
    // itself.
    connect(selectAll, &QCheckBox::toggled, this, [this, key](bool on) { setAllChosen(key, on); });
    m_sections[key].selectAll = selectAll;
    group->body()->addWidget(allRow);
    auto* divider = new QFrame(group);
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty("tone", "muted");
    group->body()->addWidget(divider);
    // Entries that are not objects are passed over, since buildItemRow reads them by key. They
    // still count in the numbers shown in the category's subtitle, which come from the array's
    // size.
    for (const Json& item : *list)
        if (item.is_object()) group->body()->addWidget(buildItemRow(key, item));
    layout->addWidget(group);
    // Has to come after the loop, when all boxes are registered. Select All starts unticked and
    // gets its true state here, for example ticked when m_detailed holds nothing for this
    // category.
    refreshSection(key);
    return section;
}

// Builds the box above the chat list, or returns nullptr when the backup has no database.
QWidget* BackupPreviewView::buildChatNote() {
    if (!m_preview.value("hasDatabase", false)) return nullptr;
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("chatDatabaseBox"));
    box->setProperty("role", "goodBox");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 8, 10, 8);
    auto* first = new QHBoxLayout();
    first->addWidget(iconLabel(box, InfoIcon, 18), 0, Qt::AlignTop);
    auto* text = textLabel(pickText("此备份包含聊天数据库，将根据选择的聊天记录进行恢复。",
                                    "This backup contains chat database, it will be restored according to the selected "
                                    "chat records."),
                           box, "good");
    text->setWordWrap(true);
    first->addWidget(text, 1);
    column->addLayout(first);
    const qint64 dbChats = m_preview.value("dbChatCount", qint64(0));
    const int fileChats = listSize("fileChatIds");
    // Warns when the database knows more chats than there are chat files: 12 against 9 shows both
    // numbers, while 9 against 9, or fewer in the database, adds no warning.
    if (dbChats > fileChats) {
        auto* second = new QHBoxLayout();
        second->addWidget(iconLabel(box, WarningIcon, 18), 0, Qt::AlignTop);
        auto* warning = textLabel(pickText("数据库中有", "Database has ") + countText(dbChats) +
                                      pickText("个聊天记录，文件系统中有", " chats, file system has ") +
                                      countText(fileChats) + pickText("个聊天文件。", " chats"),
                                  box, "warn");
        warning->setObjectName(QStringLiteral("chatCountWarning"));
        warning->setWordWrap(true);
        second->addWidget(warning, 1);
        column->addLayout(second);
    }
    return box;
}

// Describes the categories in a table and turns each entry into a switch and, where there is one,
// an item list.
QWidget* BackupPreviewView::buildContentCard() {
    QFrame* frame = card(this, QStringLiteral("backupContentCard"));
    auto* layout = static_cast<QVBoxLayout*>(frame->layout());
    layout->addWidget(cardHeading(frame, ListIcon, pickText("备份内容", "Backup Content")));
    const bool hasDatabase = m_preview.value("hasDatabase", false);
    // Without a database the count is shown as 0, even if the preview happens to carry a
    // dbChatCount.
    const QString dbChats = countText(hasDatabase ? m_preview.value("dbChatCount", qint64(0)) : 0);
    // Puts a list's size in full-width brackets. For three entries the result is "（3 ）" with blank
    // set and "（3）" without; a missing list gives "（0）" in both cases.
    auto bracketed = [this](const char* key, bool blank) {
        const Json* list = member(m_preview, key);
        if (!list || !list->is_array()) return QStringLiteral("（0）");
        return QStringLiteral("（") + countText(qint64(list->size())) +
               (blank ? QStringLiteral(" ）") : QStringLiteral("）"));
    };
    struct Category {
        // One key serves everywhere: as list name in the preview, as entry in m_options and
        // m_detailed, in object names and in the comparisons of buildItemRow. Renaming it here
        // alone would cut those links, and the list would appear empty.
        const char* key;
        QString title;
        QString subtitle;
        int icon;
        QString listTitle;  // empty: no item list
    };
    // "<label>" + the number of the preview's items of `key`.
    auto counted = [this](const char* zh, const char* en, const char* key) {
        return pickText(zh, en) + countText(listSize(key));
    };
    // The order here is the order on screen. systemPrompt and customPrompts have an empty list
    // title, so they can only be switched as a whole.
    const Category categories[] = {
        {"apiConfigs", pickText("API配置", "API Config"), counted("API条数: ", "API count: ", "apiConfigs"), ApiIcon,
         pickText("API配置列表", "API Config List")},
        {"roleConfigs", pickText("角色配置", "Role Config"), counted("角色条数: ", "Role count: ", "roleConfigs"),
         PersonIcon, pickText("角色配置列表", "Role Config List")},
        {"maskConfigs", pickText("面具配置", "Mask Config"), counted("面具条数: ", "Mask count: ", "maskConfigs"),
         FaceIcon, pickText("面具配置列表", "Mask Config List")},
        {"systemPrompt",
         pickText("系统提示词", "System Prompt"),
         pickText("包含历史记录数量和Token限制等设置", "Contains history record count and token limit settings"),
         SettingsIcon,
         {}},
        {"customPrompts",
         pickText("自定义提示词", "Custom Prompt"),
         pickText("自定义提示词模板", "Custom prompt template"),
         LayoutIcon,
         {}},
        {"chats", pickText("聊天记录", "Chat Record"),
         counted("聊天记录条数: ", "Chat record count: ", "chats") + pickText(" (数据库记录: ", " (database record: ") +
             dbChats + QStringLiteral(")"),
         ChatIcon, pickText("聊天记录列表", "Chat Record List")},
        {"stories", pickText("故事配置", "Story Config"), counted("故事条数: ", "Story count: ", "stories"), BookIcon,
         pickText("故事配置列表", "Story Config List")},
        {"knowledgeBooks", pickText("知识库", "Knowledge Book"),
         counted("知识库条数: ", "Knowledge book count: ", "knowledgeBooks"), BooksIcon,
         pickText("知识库列表", "Knowledge Book List")},
        {"injectedPrompts", pickText("提示词注入", "Injected Prompt"),
         counted("提示词注入条数: ", "Injected prompt count: ", "injectedPrompts"), StyleIcon,
         pickText("提示词注入列表", "Injected Prompt List")},
        {"eventBooks", pickText("事件书", "Event Book"), counted("事件书条数: ", "Event book count: ", "eventBooks"),
         EventIcon, pickText("事件书列表", "Event Book List")},
        {"homeSettings", pickText("发现页设置", "Discovery Page Settings"),
         pickText("发现页设置: ", "Catalogue addresses: ") + bracketed("homeSettings", true), ExploreIcon,
         pickText("发现页设置列表", "Catalogue addresses")},
        {"kvdata", pickText("记事本数据", "Notepad data"),
         pickText("记事本数据: ", "Notepad data: ") + bracketed("kvdata", false), NoteIcon,
         pickText("记事本数据列表", "Notepad data list")},
        {"momentsConfigs", pickText("朋友圈配置", "Moments Config"),
         counted("朋友圈配置条数: ", "Moments config count: ", "momentsConfigs"), MoodIcon,
         pickText("朋友圈配置列表", "Moments Config List")},
    };
    for (const Category& c : categories) {
        layout->addWidget(buildRestoreOption(QString::fromLatin1(c.key), c.title, c.subtitle, c.icon));
        // The list goes directly under its switch. It stays usable while the switch is off,
        // because nothing connects the two.
        if (!c.listTitle.isEmpty())
            if (QWidget* section = buildItemSection(QString::fromLatin1(c.key), c.listTitle))
                layout->addWidget(section);
    }
    return frame;
}

// Both buttons have stretch 1 and so share the width equally. Creates m_restoreButton, which
// setRestoring needs.
QWidget* BackupPreviewView::buildButtons() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(12);
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), row);
    cancel->setObjectName(QStringLiteral("backupPreviewCancel"));
    cancel->setProperty("role", "neutral");
    m_restoreButton = new QPushButton(pickText("恢复备份", "Restore Backup"), row);
    m_restoreButton->setObjectName(QStringLiteral("backupPreviewRestore"));
    m_restoreButton->setProperty("role", "filled");
    layout->addWidget(cancel, 1);
    layout->addWidget(m_restoreButton, 1);
    connect(cancel, &QPushButton::clicked, this, &BackupPreviewView::cancelRequested);
    // Carries no data: by the time of the click, the choices have already been written to
    // m_options and m_detailed by the switches and boxes.
    connect(m_restoreButton, &QPushButton::clicked, this, &BackupPreviewView::restoreRequested);
    return row;
}

}  // namespace vorel
