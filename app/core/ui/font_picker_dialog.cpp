/*
 * Builds the font page around one pending choice, m_selectedFont, which the lists, the name field
 * and the chips change through selectFont(). A change of mode builds the middle section anew with
 * rebuildList(), as does a choice made outside Manual mode, and the preview follows. The choice
 * leaves the page through finish(), which pops the navigator the page is on. Adding and deleting
 * font files are coroutines that wait for the library or for an answer, so they check that the
 * page still exists before touching it again.
 */
#include "core/ui/font_picker_dialog.h"

#include "core/async.h"
#include "core/custom_font_library.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/plain_text.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Names a user often types; the same texts in both languages.
const char* const kManualChips[] = {"微软雅黑",        "PingFang SC", "Helvetica Neue", "Arial",
                                    "Times New Roman", "Georgia",     "Courier New"};

QLabel* smallLabel(const QString& text, QWidget* parent, int pixelSize) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    return label;
}

}  // namespace

// `base` comes in by value, so the caller's font is unchanged. Replacing the family list keeps the
// size, weight and other attributes: a 14 pixel base with "Georgia" asks for Georgia at 14 pixels.
QFont FontPickerDialog::fontFor(const QString& family, QFont base) {
    if (family.isEmpty() || family == QLatin1String("Default")) return base;
    base.setFamilies({family});
    return base;
}

// Members are initialised in declaration order, which this list relies on: `options` is moved into
// m_options first, the selection and the custom list are then copied from m_options, and
// m_listHolder must exist before the column laid out on it. The custom list is a separate copy
// because adding or deleting a font replaces it while the page is open.
FontPickerDialog::FontPickerDialog(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_selectedFont(m_options.currentFont),
      m_localCustomFonts(m_options.customFonts), m_modes(new QButtonGroup(this)), m_listHolder(new QWidget(this)),
      m_listColumn(new QVBoxLayout(m_listHolder)), m_preview(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("fontPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar =
        new PageTitleBar(m_options.title, "fontPickerClose", PaintedIcon::close, pickText("关闭", "Close"), this);
    // Closing pops without a result (the bar's own button pops the navigator the page is on).
    auto* reset =
        bar->addIconButton("fontPickerReset", PaintedIcon::restore, pickText("重置为默认", "Reset to default"));
    column->addWidget(bar);

    auto* modes = new QHBoxLayout();
    modes->setContentsMargins(12, 4, 12, 4);
    const struct {
        Mode mode;
        const char* zh;
        const char* en;
        PaintedIcon icon;
        const char* name;
    } modeButtons[] = {{Mode::Preset, "预设", "Preset", PaintedIcon::list, "fontModePreset"},
                       {Mode::Manual, "输入", "Manual", PaintedIcon::edit, "fontModeManual"},
                       {Mode::Custom, "自定义", "Custom", PaintedIcon::fontDownload, "fontModeCustom"}};
    for (const auto& b : modeButtons) {
        auto* button = new QPushButton(paintedIcon(b.icon), pickText(b.zh, b.en), this);
        button->setObjectName(QLatin1String(b.name));
        button->setCheckable(true);
        button->setProperty("role", QStringLiteral("chip"));
        // The mode's number serves as the button's id, so the idClicked handler below can turn it
        // back into a Mode.
        m_modes->addButton(button, int(b.mode));
        modes->addWidget(button, 1);
    }
    m_modes->button(int(Mode::Preset))->setChecked(true);
    column->addLayout(modes);
    m_listColumn->setContentsMargins(12, 0, 12, 0);
    // Stretch 2 here against 1 for the preview row gives the choices the larger share of the spare
    // height.
    column->addWidget(m_listHolder, 2);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* heading = new QLabel(pickText("字体预览", "Font Preview"), this);
    QFont hf = heading->font();
    hf.setPixelSize(16);
    hf.setBold(true);
    heading->setFont(hf);
    heading->setContentsMargins(12, 4, 12, 0);
    column->addWidget(heading);
    m_preview->setObjectName(QStringLiteral("fontPreview"));
    m_preview->setReadOnly(true);
    auto* previewRow = new QHBoxLayout();
    previewRow->setContentsMargins(12, 4, 12, 4);
    previewRow->addWidget(m_preview);
    column->addLayout(previewRow, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(12, 4, 12, 12);
    auto* resetDefault = new QPushButton(pickText("重置默认", "Reset to default"), this);
    resetDefault->setObjectName(QStringLiteral("fontPickerResetDefault"));
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("fontPickerCancel"));
    auto* confirm = new QPushButton(pickText("确定", "Confirm"), this);
    confirm->setObjectName(QStringLiteral("fontPickerConfirm"));
    confirm->setProperty("role", QStringLiteral("filled"));
    bottom->addWidget(resetDefault);
    bottom->addStretch();
    bottom->addWidget(cancel);
    bottom->addWidget(confirm);
    column->addLayout(bottom);

    connect(reset, &QToolButton::clicked, this, &FontPickerDialog::resetFromTopBar);
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) { setMode(Mode(id)); });
    // Reports the reset and also closes the page with the default font, whereas the reset in the
    // title bar leaves the page open.
    connect(resetDefault, &QPushButton::clicked, this, [this] {
        if (m_options.onReset) m_options.onReset(m_options.defaultFont);
        finish(m_options.defaultFont);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { finish({}); });
    // An empty selection, as when the page was opened with an empty current font, is returned as
    // the default font's name.
    connect(confirm, &QPushButton::clicked, this,
            [this] { finish(m_selectedFont.isEmpty() ? m_options.defaultFont : m_selectedFont); });
    // The first fill is done by hand because checking the Preset button above emits no idClicked;
    // that signal comes from clicks.
    rebuildList();
    updatePreview();
}

void FontPickerDialog::finish(const QVariant& result) {
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(result);
}

// Runs on a click on a mode button but can also be called from code, so it checks the button
// itself; setChecked() emits no idClicked and so cannot call back into here. m_mode has to change
// before rebuildList(), which picks the section by it.
void FontPickerDialog::setMode(Mode mode) {
    m_mode = mode;
    if (QAbstractButton* b = m_modes->button(int(mode))) b->setChecked(true);
    // Preset and Custom start again from the font the page opened with; Manual keeps the choice.
    if (mode != Mode::Manual) m_selectedFont = m_options.currentFont;
    rebuildList();
    // rebuildList() has just made a new, empty field, so the kept choice is put back into it; the
    // default font is shown as an empty field with its placeholder. setText() emits no textEdited,
    // so this does not count as typing.
    if (mode == Mode::Manual && m_manualField)
        m_manualField->setText(m_selectedFont == m_options.defaultFont ? QString() : m_selectedFont);
    updatePreview();
}

// In Manual mode the section stays as it is: rebuilding would replace the field under the user's
// cursor on every keystroke. In the other modes the rebuild moves the bold mark to the new choice.
void FontPickerDialog::selectFont(const QString& font) {
    m_selectedFont = font;
    if (m_mode != Mode::Manual) rebuildList();
    updatePreview();
}

void FontPickerDialog::resetFromTopBar() {
    if (m_options.onReset) m_options.onReset(m_options.defaultFont);
    selectFont(m_options.defaultFont);
}

void FontPickerDialog::updatePreview() {
    QFont f = fontFor(m_selectedFont, font());
    f.setPixelSize(14);
    m_preview->setFont(f);
    m_preview->setPlainText(kPreviewText);
    // Line height is a block format, so it is applied after setPlainText(), which replaces the
    // blocks. 150 with ProportionalHeight means one and a half times the normal line height, and
    // merging leaves the other block properties alone.
    QTextCursor cursor(m_preview->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(spacing);
}

void FontPickerDialog::rebuildList() {
    clearLayout(m_listColumn);
    switch (m_mode) {
    case Mode::Preset:
        m_listColumn->addWidget(buildFontList(m_listHolder));
        break;
    case Mode::Manual:
        m_listColumn->addWidget(buildManualInput(m_listHolder));
        break;
    case Mode::Custom:
        m_listColumn->addWidget(buildCustomFontList(m_listHolder));
        break;
    }
}

QWidget* FontPickerDialog::buildFontList(QWidget* parent) {
    if (m_options.isLoading) {
        auto* busy = new QProgressBar(parent);
        busy->setObjectName(QStringLiteral("fontListLoading"));
        // A range from 0 to 0 turns the progress bar into a busy indicator with no known end.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        return busy;
    }
    const QString marked = m_selectedFont;
    auto* list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("fontPresetList"));
    for (const QString& name : std::as_const(m_options.availableFonts)) {
        // Giving the list as parent also inserts the item. The text may be a display name, so the
        // real font name goes into UserRole, where the click handler reads it back.
        auto* item = new QListWidgetItem(m_options.getDisplayName ? m_options.getDisplayName(name) : name, list);
        item->setData(Qt::UserRole, name);
        QFont f = fontFor(name, list->font());
        f.setWeight(name == marked ? QFont::Bold : QFont::Normal);
        item->setFont(f);
        if (name == marked) {
            item->setSelected(true);
            list->setCurrentItem(item);
        }
    }
    if (QListWidgetItem* current = list->currentItem()) list->scrollToItem(current);
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { selectFont(item->data(Qt::UserRole).toString()); });
    return list;
}

QWidget* FontPickerDialog::buildManualInput(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    column->addWidget(new QLabel(pickText("字体名称", "Font Name"), box));
    m_manualField = new QLineEdit(box);
    m_manualField->setObjectName(QStringLiteral("fontManualField"));
    m_manualField->setPlaceholderText(
        pickText("输入字体名称，如: Arial, 微软雅黑, etc.", "Enter font name, e.g.: Arial, Microsoft YaHei, etc."));
    m_manualField->setClearButtonEnabled(true);
    column->addWidget(m_manualField);
    auto* note = smallLabel(pickText("提示：输入准确的字体名称，如果字体不存在将显示为默认字体",
                                     "Hint: Enter the exact font name. If the font doesn't exist, it will display as "
                                     "the default font"),
                            box, 12);
    note->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    column->addWidget(note);
    auto* chips = new QHBoxLayout();
    auto* chipsBox = new QWidget(box);
    auto* chipRows = new QVBoxLayout(chipsBox);
    chipRows->setContentsMargins(0, 0, 0, 0);
    int inRow = 0;
    for (const char* name : kManualChips) {
        // Four chips make a row: the fifth name first stores the full row and starts another, so
        // the seven names give rows of four and three. The last row is added after the loop, with
        // a stretch that keeps its chips to the left.
        if (inRow == 4) {
            chipRows->addLayout(chips);
            chips = new QHBoxLayout();
            inRow = 0;
        }
        auto* chip = new QPushButton(QString::fromUtf8(name), chipsBox);
        chip->setObjectName(QStringLiteral("fontManualChip"));
        chip->setProperty("role", QStringLiteral("chip"));
        QFont f = chip->font();
        f.setPixelSize(12);
        chip->setFont(f);
        // Text set from code emits no textEdited, so the chip has to call selectFont() as well as
        // fill the field.
        connect(chip, &QPushButton::clicked, this, [this, n = QString::fromUtf8(name)] {
            m_manualField->setText(n);
            selectFont(n);
        });
        chips->addWidget(chip);
        ++inRow;
    }
    chips->addStretch();
    chipRows->addLayout(chips);
    column->addWidget(chipsBox);
    column->addStretch();
    // textEdited reports the user's edits. Blanks around the name are cut, so " Arial " selects
    // Arial, and a blank field selects the default font instead of an empty name.
    connect(m_manualField, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString typed = text.trimmed();
        selectFont(typed.isEmpty() ? m_options.defaultFont : typed);
    });
    return box;
}

// With no custom fonts the section is the add button and a note, centred by the stretches above
// and below it; otherwise it is the button and a list whose rows each carry a delete button.
QWidget* FontPickerDialog::buildCustomFontList(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    auto* add = new QPushButton(paintedIcon(PaintedIcon::plus), pickText("添加字体", "Add Font"), box);
    add->setObjectName(QStringLiteral("fontAddCustom"));
    column->addWidget(add);
    connect(add, &QPushButton::clicked, this, [this] { fireAndForget(addCustomFont()); });
    if (m_localCustomFonts.isEmpty()) {
        column->addStretch();
        auto* icon = new QLabel(box);
        icon->setPixmap(paintedIconPixmap(PaintedIcon::fontDownload, 48, {}, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* none = smallLabel(pickText("暂无自定义字体", "No custom fonts"), box, 16);
        none->setObjectName(QStringLiteral("fontCustomEmpty"));
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none);
        auto* hint =
            smallLabel(pickText("点击上方按钮添加字体文件", "Click the button above to add font files"), box, 12);
        hint->setAlignment(Qt::AlignCenter);
        column->addWidget(hint);
        column->addStretch();
        return box;
    }
    auto* list = new QListWidget(box);
    list->setObjectName(QStringLiteral("fontCustomList"));
    const QString marked = m_selectedFont;
    for (const QString& family : std::as_const(m_localCustomFonts)) {
        // The item itself has no text: the row widget placed on it shows the names, and UserRole
        // holds the family for the click handler.
        auto* item = new QListWidgetItem(list);
        item->setData(Qt::UserRole, family);
        auto* row = new QWidget(list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 4, 4, 4);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        const QString shown = m_options.fontManager ? m_options.fontManager->getFontDisplayName(family) : family;
        auto* title = plainLabel(shown, row);
        title->setObjectName(QStringLiteral("fontCustomTitle"));
        QFont tf = fontFor(family, title->font());
        tf.setWeight(family == marked ? QFont::Bold : QFont::Normal);
        title->setFont(tf);
        texts->addWidget(title);
        texts->addWidget(smallLabel(family, row, 12));
        line->addLayout(texts, 1);
        auto* remove =
            PageTitleBar::iconButton(row, "fontDeleteCustom", PaintedIcon::close, pickText("删除字体", "Delete Font"));
        connect(remove, &QToolButton::clicked, this, [this, family] { fireAndForget(deleteCustomFont(family)); });
        line->addWidget(remove);
        // A list item does not take its height from its widget, so the row's size hint is handed
        // to it here.
        item->setSizeHint(row->sizeHint());
        list->setItemWidget(item, row);
        if (family == marked) list->setCurrentItem(item);
    }
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { selectFont(item->data(Qt::UserRole).toString()); });
    column->addWidget(list, 1);
    return box;
}

// The page may be closed during the wait, so a QPointer taken beforehand tells afterwards whether
// its members may still be used. The library is held by a raw pointer and has to outlive the wait.
QCoro::Task<void> FontPickerDialog::addCustomFont() {
    if (!m_options.fontManager) co_return;
    QPointer<FontPickerDialog> self(this);
    CustomFontLibrary* library = m_options.fontManager;
    auto picking = library->pickAndAddFont();
    const CustomFontLibrary::PickResult result = co_await std::move(picking);
    if (!self) co_return;
    switch (result) {
    case CustomFontLibrary::PickResult::Added:
        if (m_options.onCustomFontsChanged) m_options.onCustomFontsChanged();
        m_localCustomFonts = library->getCustomFonts();
        // Other modes get the new list when Custom is next opened; rebuilding now in Manual would
        // wipe the name being typed.
        if (m_mode == Mode::Custom) rebuildList();
        ToastUtils::showInfo(pickText("字体添加成功", "Font added successfully"));
        break;
    case CustomFontLibrary::PickResult::Cancelled:
        ToastUtils::showWarning(pickText("选择字体被取消", "No font was chosen"));
        break;
    case CustomFontLibrary::PickResult::Failed:
        ToastUtils::showError(pickText("添加字体时出错", "Error adding font"));
        break;
    }
}

// `family` is taken by value: the coroutine keeps its own copy through both waits, during which
// the list it came from can be rebuilt or the page closed.
QCoro::Task<void> FontPickerDialog::deleteCustomFont(QString family) {
    if (!m_options.fontManager) co_return;
    QPointer<FontPickerDialog> self(this);
    CustomFontLibrary* library = m_options.fontManager;
    const QString quoted = QStringLiteral("\"") + family + QStringLiteral("\"");
    auto asking = ChoiceDialog::ask(
        AppNavigator::of(this), pickText("确认删除字体", "Confirm Delete Font"),
        pickText(QStringLiteral("确定要删除字体 ") + quoted + QStringLiteral(" 吗？此操作不可撤销。"),
                 QStringLiteral("Delete the font ") + quoted + QStringLiteral("? This cannot be undone.")),
        {{pickText("取消", "Cancel")}, {pickText("删除", "Delete"), true}});
    const int answer = co_await std::move(asking);
    // Delete is the second choice, index 1; on another answer, or if the page is gone, nothing is
    // deleted.
    if (!self || answer != 1) co_return;
    bool deleted = false;
    try {
        auto deleting = library->deleteCustomFont(family);
        deleted = co_await std::move(deleting);
    } catch (const std::exception&) {
        if (self) ToastUtils::showError(pickText("删除字体时出错", "Error deleting font"));
        co_return;
    }
    if (!self) co_return;
    if (!deleted) {
        ToastUtils::showError(pickText("字体删除失败", "Font delete failed"));
        co_return;
    }
    if (m_options.onCustomFontsChanged) m_options.onCustomFontsChanged();
    m_localCustomFonts = library->getCustomFonts();
    // When the deleted font was the chosen one, the choice falls back to the default. This comes
    // before the rebuild and the preview because both read m_selectedFont.
    if (m_selectedFont == family) m_selectedFont = m_options.defaultFont;
    rebuildList();
    updatePreview();
    ToastUtils::showInfo(pickText("字体删除成功", "Font deleted successfully"));
}

}  // namespace vorel
