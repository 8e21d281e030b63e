/*
 * Builds the two dialogs that ask how a story should be generated, and hands their answers back
 * from coroutines. Each constructor stacks a title, a scrolling column and a button row; the
 * static ask creates the dialog, waits for DialogRunner and reads the answer only if the dialog
 * still exists and was accepted. In the continuation dialog m_count and m_selection hold the
 * state: slider, chips and Reset change them and call refresh, which writes them back to the
 * widgets. The requirement stays in its text field until it is read.
 */
#include "story/ui/story_generation_dialogs.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_theme.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/flow_layout.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "story/story_data.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace vorel {

namespace {

// What Reset goes back to; the default of StoryGenerationChoice::count in the header has the same
// value and should change with it.
constexpr qint64 kDefaultCount = 6;

// The plain text format shows story text as it is written: a quoted line with "<b>" in it keeps
// the tag visible instead of turning bold.
QLabel* textLine(const QString& text, QWidget* parent, bool bold = false) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

// The name becomes the object name through QLatin1String, so it must stay within Latin-1.
QPushButton* dialogButton(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setProperty("role", QStringLiteral("text"));
    return b;
}

// Shared by both dialogs, so the field has the same object name in each of them.
TextareaWithFullScreen* requirementField(QWidget* parent) {
    TextareaWithFullScreen::Options options;
    options.labelText = pickText("续写要求", "What should happen next?");
    options.hintText = pickText("例如：增加新角色，推进剧情，增加冲突，温馨结局...",
                                "For example: add new roles, advance the plot, add conflict, warm ending...");
    options.maxLines = 3;
    options.inlineDecoration = false;
    auto* field = new TextareaWithFullScreen(options, parent);
    field->setObjectName(QStringLiteral("storyRequirementField"));
    field->field()->setPlaceholderText(options.hintText);
    field->field()->setStyleSheet(QStringLiteral("QPlainTextEdit { border: none; }"));
    return field;
}

QString sentences(qint64 count) {
    return isChineseLocale() ? QStringLiteral("%1句").arg(count) : QStringLiteral("%1 sentences").arg(count);
}

// The content of a dialog scrolls; the buttons stay below it.
QVBoxLayout* scrollingContent(QDialog* dialog, QVBoxLayout* outer) {
    // Callers get only the column back. They reach the widget it lays out through
    // column->parentWidget() and use that as the parent of their rows.
    auto* area = new QScrollArea(dialog);
    // fitContent finds the area by this name, so the two must change together.
    area->setObjectName(QStringLiteral("storyDialogContent"));
    // The host follows the width of the viewport, so long labels wrap; with the horizontal bar
    // off, anything wider could not be reached.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(area);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    area->setWidget(host);
    outer->addWidget(area, 1);
    return column;
}

// The content shows whole when it fits in most of the window, and scrolls beyond that.
void fitContent(QDialog* dialog) {
    auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("storyDialogContent"));
    if (!area || !area->widget()) return;
    // The height is measured against the whole window the dialog belongs to, not just its direct
    // parent widget.
    const QWidget* host = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    // A window 800 pixels high leaves 560 for the content, the same as is assumed without a
    // parent.
    const int room = host ? int(host->height() * 0.7) : 560;
    QWidget* content = area->widget();
    // A viewport of 50 pixels or less is not taken as a usable width for measuring wrapped text;
    // the dialog's minimum width, 360 in both dialogs, is used instead.
    const int width = area->viewport()->width() > 50 ? area->viewport()->width() : dialog->minimumWidth();
    // Wrapped labels get taller as the width shrinks, so the height is asked for at a given width
    // where the layout supports that.
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // With 560 pixels of room, content of 300 gets 304 and shows whole, while content of 900 gets
    // 560 and scrolls. In a window only 250 high the room of 175 is raised to 200. This is a
    // minimum, so the user can still enlarge the dialog.
    area->setMinimumHeight(std::min(needed + 4, std::max(200, room)));
}

QLabel* dialogTitle(const QString& text, QWidget* parent) {
    auto* title = textLine(text, parent, true);
    title->setObjectName(QStringLiteral("storyDialogTitle"));
    QFont f = title->font();
    f.setPixelSize(18);
    title->setFont(f);
    return title;
}

}  // namespace

// The count is brought into 1 to 20, and a cast that is no array becomes an empty one, which
// simply yields no chips. refresh writes to the count line, the slider and the chips, so it may
// run only after all of them exist, near the end.
StoryContinueDialog::StoryContinueDialog(Mode mode, qint64 count, QStringList selection, const Json& cast,
                                         QWidget* parent)
    : QDialog(parent), m_count(std::clamp<qint64>(count, 1, 20)), m_selection(std::move(selection)),
      m_cast(cast.is_array() ? cast : Json::array()) {
    const bool rewrite = mode == Mode::RewriteFollowing;
    setObjectName(rewrite ? QStringLiteral("storyRewriteDialog") : QStringLiteral("storyContinueDialog"));
    setWindowTitle(
        rewrite
            ? pickText("重写后续对话（设置会被记住）", "Rewrite what follows (your choices are remembered)")
            : pickText("自定义故事续写（设置会被记住）", "Continue the story your way (your choices are remembered)"));
    setMinimumWidth(360);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(dialogTitle(windowTitle(), this));
    QVBoxLayout* column = scrollingContent(this, outer);
    QWidget* host = column->parentWidget();
    if (rewrite) {
        column->addWidget(textLine(pickText("从选择的对话开始，重新生成后续内容：",
                                            "Rewrite the story from the selected line on:"),
                                   host));
        auto* warning = new QFrame(host);
        warning->setObjectName(QStringLiteral("storyRewriteWarning"));
        warning->setStyleSheet(
            QStringLiteral("#storyRewriteWarning { background: rgba(255,152,0,26);"
                           " border: 1px solid rgba(255,152,0,128); border-radius: 8px; }"));
        auto* row = new QHBoxLayout(warning);
        auto* icon = new QLabel(warning);
        icon->setPixmap(paintedIconPixmap(PaintedIcon::warning, 20, QColor(0xFF, 0x98, 0x00), devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* text = textLine(pickText("注意：原有的后续对话内容将被完全替换",
                                       "Warning: every line after this one will be replaced"),
                              warning);
        text->setStyleSheet(QStringLiteral("color: #FFB74D; background: transparent; border: none;"));
        row->addWidget(text, 1);
        column->addWidget(warning);
    } else {
        column->addWidget(textLine(
            pickText("为当前故事生成自定义续写内容：", "Describe how the story should go on:"), host));
    }
    m_countLine = textLine(QString(), host);
    m_countLine->setObjectName(QStringLiteral("storyCountLine"));
    column->addWidget(m_countLine);
    // The slider takes a plain callback rather than a connection that Qt would cut when the dialog
    // dies, so the callback checks a weak pointer.
    QPointer<StoryContinueDialog> self(this);
    // From 1 to 20 in 19 steps: (20 - 1) / 19 = 1, so each step is one sentence.
    m_slider = new EnhancedSlider(
        double(m_count), 1, 20, 19, sentences(m_count),
        [self](double value) {
            if (self) self->setCount(value);
        },
        1, 0, host);
    m_slider->setObjectName(QStringLiteral("storyCountSlider"));
    column->addWidget(m_slider);
    column->addWidget(
        textLine(pickText("指定参与角色（可选）：", "Roles who take part (optional)"), host, true));
    auto* auto_ = textLine(pickText("未指定角色，由AI自动决定", "Any role"), host);
    auto_->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
    column->addWidget(auto_);
    auto* chips = new QWidget(host);
    auto* flow = new FlowLayout(chips, 8, 8);
    for (const Json& entry : m_cast) {
        const QString id = jsonText(entry, "id");
        const QString name = StoryData::roleName(entry);
        // A role without a name still gets a chip; the selection goes by id, not by the text
        // shown.
        auto* chip = new QPushButton(name.isEmpty() ? pickText("未知角色", "Unknown role") : name, chips);
        chip->setObjectName(QStringLiteral("storyRoleChip"));
        // refresh compares this property with m_selection to decide whether the chip is on.
        chip->setProperty("roleId", id);
        chip->setCheckable(true);
        // The id is captured by value because the loop variable is gone when the click comes.
        connect(chip, &QPushButton::clicked, this, [this, id] { toggleRole(id); });
        flow->addWidget(chip);
        m_chips << chip;
    }
    column->addWidget(chips);
    column->addWidget(textLine(
        pickText("续写要求（可选）：", "What should happen next? (optional)"), host, true));
    m_requirement = requirementField(host);
    column->addWidget(m_requirement);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = dialogButton(pickText("取消", "Cancel"), "storyDialogCancel", this);
    auto* resetButton = dialogButton(pickText("重置", "Reset"), "storyDialogReset", this);
    auto* confirm =
        dialogButton(rewrite ? pickText("重写后续", "Rewrite what follows") : pickText("续写", "Continue writing"),
                     "storyDialogConfirm", this);
    buttons->addWidget(cancel);
    buttons->addWidget(resetButton);
    buttons->addWidget(confirm);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Reset keeps the dialog open and leaves the requirement text as typed; only the count and the
    // roles go back.
    connect(resetButton, &QPushButton::clicked, this, [this] {
        reset();
        ToastUtils::showInfo(pickText("已重置为默认设置", "Reset to default settings"));
    });
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    refresh();
    // A first fit from the sizes known so far; showEvent repeats it when the dialog is shown.
    fitContent(this);
}

// The height is set before the base class handles the event, so the dialog does not appear at the
// old one.
void StoryContinueDialog::showEvent(QShowEvent* event) {
    fitContent(this);
    QDialog::showEvent(event);
}

void StoryRewriteSingleDialog::showEvent(QShowEvent* event) {
    fitContent(this);
    QDialog::showEvent(event);
}

void StoryContinueDialog::setCount(double value) {
    // NaN and infinity have no integer value, and converting them would be undefined.
    if (!std::isfinite(value)) return;
    // The fraction is cut off before the range is applied: 7.9 gives 7, 0.4 gives 0 and then 1, 25
    // gives 20.
    m_count = std::clamp<qint64>(qint64(std::trunc(value)), 1, 20);
    refresh();
}

// A role switched on again goes to the end, which keeps the order of choice: from a, b, toggling a
// twice gives b, a. Ids without a chip are left alone.
void StoryContinueDialog::toggleRole(const QString& id) {
    if (m_selection.contains(id))
        m_selection.removeAll(id);
    else
        m_selection << id;
    refresh();
}

void StoryContinueDialog::reset() {
    m_count = kDefaultCount;
    m_selection.clear();
    refresh();
}

// Brings the widgets in line with m_count and m_selection; every change to either has to end here.
// setCount arrives from the slider's own callback, so the slider is also set to the whole number
// that was stored.
void StoryContinueDialog::refresh() {
    m_countLine->setText(isChineseLocale() ? QStringLiteral("生成对话数量：%1句").arg(m_count)
                                           : QStringLiteral("Generate count: %1").arg(m_count));
    m_slider->setValue(double(m_count), sentences(m_count));
    const ColorScheme& scheme = AppTheme::scheme();
    for (QPushButton* chip : std::as_const(m_chips)) {
        const bool on = m_selection.contains(chip->property("roleId").toString());
        // A click has already flipped the checkable button by itself; this sets it from the
        // selection. setChecked does not emit clicked, so toggleRole is not called again.
        chip->setChecked(on);
        chip->setIcon(on ? paintedIcon(PaintedIcon::check, Qt::white) : QIcon());
        chip->setStyleSheet(
            on ? QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1; border-radius: 8px;"
                                " padding: 4px 12px; }")
                     .arg(AppTheme::cssRgba(scheme.primary))
               : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                " border-radius: 8px; padding: 4px 12px; }")
                     .arg(AppTheme::cssRgba(scheme.onSurfaceVariant), AppTheme::cssRgba(scheme.outline)));
    }
}

// The requirement is trimmed on reading: " rain " gives "rain", and blanks alone give an empty
// string.
StoryGenerationChoice StoryContinueDialog::choice() const {
    return {m_count, m_selection, m_requirement->text().trimmed()};
}

// The selection and cast come by value, so they live in the coroutine itself and do not depend on
// the caller's variables.
QCoro::Task<std::optional<StoryGenerationChoice>> StoryContinueDialog::ask(QWidget* context, Mode mode, qint64 count,
                                                                           QStringList selection, Json cast) {
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<StoryContinueDialog> dialog =
        new StoryContinueDialog(mode, count, std::move(selection), cast, DialogRunner::host(context));
    auto shown = DialogRunner::run(dialog.data());
    const int result = co_await std::move(shown);
    // A dialog destroyed along with its window counts as cancelled, and nothing of it may be read.
    if (!dialog) co_return std::nullopt;
    // deleteLater only deletes once control is back in the event loop, so choice() can still read
    // the fields below.
    dialog->deleteLater();
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return dialog->choice();
}

StoryRewriteSingleDialog::StoryRewriteSingleDialog(const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("storyRewriteSingleDialog"));
    setWindowTitle(pickText("重写本句", "Rewrite line"));
    setMinimumWidth(360);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(dialogTitle(windowTitle(), this));
    QVBoxLayout* column = scrollingContent(this, outer);
    QWidget* host = column->parentWidget();
    column->addWidget(textLine(
        pickText("重新生成当前选中的这句对话：", "Rewrite the selected line:"), host));
    // The quotation marks are added for display only; the text itself is not changed.
    auto* quote = textLine(QLatin1Char('"') + text + QLatin1Char('"'), host);
    quote->setObjectName(QStringLiteral("storyRewriteQuote"));
    QFont italic = quote->font();
    italic.setItalic(true);
    quote->setFont(italic);
    quote->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(255,255,255,20); border-radius: 8px; padding: 10px; }"));
    column->addWidget(quote);
    column->addWidget(textLine(
        pickText("续写要求（可选）：", "What should happen next? (optional)"), host, true));
    m_requirement = requirementField(host);
    column->addWidget(m_requirement);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = dialogButton(pickText("取消", "Cancel"), "storyDialogCancel", this);
    auto* confirm = dialogButton(pickText("重写本句", "Rewrite line"), "storyDialogConfirm", this);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    fitContent(this);
}

QString StoryRewriteSingleDialog::requirement() const { return m_requirement->text().trimmed(); }

// Goes the same way as StoryContinueDialog::ask. Confirming with nothing typed returns an empty
// string, which callers must keep apart from nullopt, the cancelled case.
QCoro::Task<std::optional<QString>> StoryRewriteSingleDialog::ask(QWidget* context, QString text) {
    QPointer<StoryRewriteSingleDialog> dialog = new StoryRewriteSingleDialog(text, DialogRunner::host(context));
    auto shown = DialogRunner::run(dialog.data());
    const int result = co_await std::move(shown);
    if (!dialog) co_return std::nullopt;
    dialog->deleteLater();
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return dialog->requirement();
}

}  // namespace vorel
