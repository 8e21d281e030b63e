/*
 * Builds a tile that previews message fonts in its heading and, when open, shows a box per row
 * that leads to the font picker. On construction it starts listing the system fonts on a worker
 * thread and reads the custom fonts from the library; both lists are handed to the picker when it
 * opens. A picked name goes to the owner through the row's callback, and the tile shows it after
 * setFonts. Setting fonts, toggling and reloading custom fonts all end in rebuild, which recreates
 * the widgets.
 */
#include "core/ui/text_style_font_selector.h"

#include "core/async.h"
#include "core/custom_font_library.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/font_picker_dialog.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/tap_area.h"

#include <QCoro/QCoroFuture>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

// The name that stands for the default font. It is compared literally, both to choose a display
// name and to decide the is-custom flag, so it must stay equal to the defaults in Fonts.
const QString kDefault = QStringLiteral("Default");

struct FontRowInfo {
    TextStyleFontSelector::Row row;
    const char* zh;
    const char* en;
    const char* pickerZh;
    const char* pickerEn;
};

// The body lists its rows in this order, and pickRowFont looks up the picker's title here.
const FontRowInfo kFontRows[] = {
    {TextStyleFontSelector::Row::Normal, "普通文字字体", "Normal text font", "选择普通文字字体",
     "Select normal text font"},
    {TextStyleFontSelector::Row::Italic, "斜体文字字体", "Italic text font", "选择斜体文字字体",
     "Select italic text font"},
    {TextStyleFontSelector::Row::Bold, "加粗文字字体", "Bold text font", "选择加粗文字字体", "Select bold text font"},
};

// A small "Aa" chip for the heading, drawn in the given family and style. The parent owns the
// returned label.
QLabel* sample(const QString& family, bool italic, bool bold, const QColor& background, const QColor& ink,
               QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("Aa"), parent);
    label->setObjectName(QStringLiteral("fontSample"));
    QFont f = FontPickerDialog::fontFor(family, label->font());
    f.setPixelSize(12);
    f.setItalic(italic);
    f.setBold(bold);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 2px 6px;")
                             .arg(background.name(), ink.name()));
    return label;
}

}  // namespace

// Translates for display only; callbacks and Fonts keep the stored name. "LXGWWenKai" is shown as
// "LXGW WenKai" in English, while "Arial" comes back unchanged.
QString TextStyleFontSelector::fontDisplayName(const QString& font) {
    if (font == kDefault) return pickText("默认字体", "Default Font");
    if (font == QLatin1String("LXGWWenKai")) return pickText("霞鹜文楷", "LXGW WenKai");
    if (font == QLatin1String("I.Ming")) return pickText("一点明朝体", "I.Ming");
    return font;
}

// Begins with the same three names that loadSystemFonts puts before a successful listing, so the
// presets are offered either way.
QStringList TextStyleFontSelector::fallbackFonts() {
    return {kDefault,
            QStringLiteral("LXGWWenKai"),
            QStringLiteral("I.Ming"),
            QStringLiteral("Roboto"),
            QStringLiteral("Arial"),
            QStringLiteral("Helvetica"),
            QStringLiteral("Times New Roman"),
            QStringLiteral("Georgia"),
            QStringLiteral("Verdana"),
            QStringLiteral("Courier New"),
            QStringLiteral("monospace"),
            QStringLiteral("serif"),
            QStringLiteral("sans-serif"),
            QStringLiteral("cursive"),
            QStringLiteral("fantasy")};
}

TextStyleFontSelector::TextStyleFontSelector(QString title, Fonts fonts, Callbacks callbacks,
                                             CustomFontLibrary* fontLibrary, SystemFontLister systemFonts,
                                             QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_fonts(std::move(fonts)), m_callbacks(std::move(callbacks)),
      m_fontLibrary(fontLibrary), m_systemFonts(std::move(systemFonts)), m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("textStyleFontSelector"));
    m_column->setContentsMargins(0, 0, 0, 0);
    // Must come before loadSystemFonts, which copies the lister at once.
    if (!m_systemFonts) m_systemFonts = [] { return QFontDatabase::families(); };
    fireAndForget(loadSystemFonts());
    // Ends in rebuild, which creates the tile's widgets for the first time.
    loadCustomFonts();
}

// Fills m_availableFonts in the background. The tile itself does not show that list, so no rebuild
// follows; pickRowFont passes the list and the loading flag to the picker.
QCoro::Task<void> TextStyleFontSelector::loadSystemFonts() {
    QPointer<TextStyleFontSelector> self(this);
    m_loadingFonts = true;
    // The worker gets its own copy, so it never reaches into a widget that may be destroyed while
    // it runs.
    const SystemFontLister lister = m_systemFonts;
    // Listed off the UI thread (the font database is safe to ask from any thread).
    // Started before the co_await: GCC 12 frees a capturing lambda twice inside a co_await expression.
    QFuture<std::optional<QStringList>> listing = QtConcurrent::run([lister]() -> std::optional<QStringList> {
        try {
            return lister();
        } catch (const std::exception&) {
            // Turns a failure into an empty optional, which differs from a listing that succeeds
            // with no fonts: the first gives the 15 fallback names, the second just the three
            // presets.
            return std::nullopt;
        }
    });
    const auto listed = co_await awaitFuture(listing);
    // The tile may have been destroyed during the wait, so no member is touched before this test.
    if (!self) co_return;
    if (listed) {
        // The presets come first: a system listing of "Arial" alone gives Default, LXGWWenKai,
        // I.Ming, Arial.
        m_availableFonts = QStringList{kDefault, QStringLiteral("LXGWWenKai"), QStringLiteral("I.Ming")} + *listed;
    } else {
        m_availableFonts = fallbackFonts();
    }
    m_loadingFonts = false;
}

void TextStyleFontSelector::loadCustomFonts() {
    // Without a library the list is simply empty. The rebuild then draws the names and samples
    // again, since a font they use may have been added or removed.
    m_customFonts = m_fontLibrary ? m_fontLibrary->getCustomFonts() : QStringList();
    rebuild();
}

void TextStyleFontSelector::setFonts(Fonts fonts) {
    m_fonts = std::move(fonts);
    rebuild();
}

void TextStyleFontSelector::setExpanded(bool expanded) {
    m_expanded = expanded;
    rebuild();
}

// Gathers the picker's options from the current state, opens it through the navigator and waits
// for its result. The callback is copied beforehand, because the tile may be gone when the picker
// closes.
QCoro::Task<void> TextStyleFontSelector::pickRowFont(Row row) {
    const FontRowInfo* info = &kFontRows[0];
    for (const auto& r : kFontRows)
        if (r.row == row) info = &r;
    const FontChanged report =
        row == Row::Normal ? m_callbacks.normal : (row == Row::Italic ? m_callbacks.italic : m_callbacks.bold);
    FontPickerDialog::Options options;
    options.title = pickText(info->pickerZh, info->pickerEn);
    options.currentFont = row == Row::Normal ? m_fonts.normal : (row == Row::Italic ? m_fonts.italic : m_fonts.bold);
    options.availableFonts = m_availableFonts;
    options.customFonts = m_customFonts;
    options.isLoading = m_loadingFonts;
    // Reset reports the name it is given as not custom, whatever that name is.
    options.onReset = [report](const QString& font) {
        if (report) report(font, false);
    };
    options.getDisplayName = [](const QString& font) { return fontDisplayName(font); };
    options.fontManager = m_fontLibrary;
    QPointer<TextStyleFontSelector> self(this);
    // Called while the picker is open, so it holds a guarded pointer and does nothing once the
    // tile is gone.
    options.onCustomFontsChanged = [self] {
        if (self) self->loadCustomFonts();
    };
    AppNavigator* nav = AppNavigator::of(this);
    // Without a navigator there is nowhere to show the picker. Returning here, before the dialog
    // is created, leaves nothing to clean up.
    if (!nav) co_return;
    auto picking = nav->pushForResult(new FontPickerDialog(std::move(options)), QStringLiteral("/font_picker"));
    const QVariant result = co_await std::move(picking);
    // An invalid result means that no font was chosen, so the owner's fonts stay as they are.
    if (!result.isValid() || !report) co_return;
    const QString font = result.toString();
    // Picking "Arial" reports true; picking "Default" in the list reports false, just as a reset
    // does.
    report(font, font != kDefault);
}

void TextStyleFontSelector::rebuild() {
    clearLayout(m_column);
    const ColorScheme& s = AppTheme::scheme();
    auto* heading = new TapArea([this] { setExpanded(!m_expanded); }, this);
    heading->setObjectName(QStringLiteral("fontSelectorHeading"));
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(16, 8, 12, 8);
    row->addWidget(plainLabel(m_title, heading), 1);
    row->addWidget(sample(m_fonts.normal, false, false, s.primaryContainer, s.onPrimaryContainer, heading));
    // The normal sample is always present, the other two only with their flag, so the heading
    // shows one to three chips. Each style has its own colour pair from the scheme, which tells
    // them apart.
    if (m_fonts.useCustomItalic)
        row->addWidget(sample(m_fonts.italic, true, false, s.secondaryContainer, s.onSecondaryContainer, heading));
    if (m_fonts.useCustomBold)
        row->addWidget(sample(m_fonts.bold, false, true, s.tertiaryContainer, s.onTertiaryContainer, heading));
    auto* arrow = new QLabel(heading);
    arrow->setPixmap(
        paintedIconPixmap(m_expanded ? PaintedIcon::expandLess : PaintedIcon::expandMore, 20, {}, devicePixelRatioF()));
    row->addWidget(arrow);
    m_column->addWidget(heading);
    if (!m_expanded) return;

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("fontSelectorBody"));
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(16, 0, 12, 8);
    for (const auto& info : kFontRows) {
        const bool italic = info.row == Row::Italic;
        const bool bold = info.row == Row::Bold;
        auto* line = new QHBoxLayout();
        auto* label = new QLabel(pickText(info.zh, info.en), body);
        QFont lf = label->font();
        lf.setPixelSize(16);
        lf.setItalic(italic);
        lf.setBold(bold);
        label->setFont(lf);
        line->addWidget(label, 1);
        // The row shows the stored italic or bold name whatever the use-custom flags say; those
        // affect the heading alone.
        const QString current = italic ? m_fonts.italic : (bold ? m_fonts.bold : m_fonts.normal);
        auto* box = new TapArea([this, r = info.row] { fireAndForget(pickRowFont(r)); }, body);
        box->setObjectName(QStringLiteral("fontRowBox"));
        box->setProperty("fontRow", int(info.row));
        // The selector names the box by its object name. A bare border rule would be inherited by
        // the label inside, which would then get a frame too.
        box->setStyleSheet(QStringLiteral("#fontRowBox { border: 1px solid %1; border-radius: 6px; }")
                               .arg(AppTheme::cssRgba(AppTheme::withAlpha(s.outline, 0.6))));
        auto* boxRow = new QHBoxLayout(box);
        boxRow->setContentsMargins(10, 4, 10, 4);
        auto* name = plainLabel(fontDisplayName(current), box);
        name->setObjectName(QStringLiteral("fontRowName"));
        // The name is written in its own font. Size and style are set afterwards, so they hold
        // whatever fontFor returns.
        QFont nf = FontPickerDialog::fontFor(current, name->font());
        nf.setPixelSize(14);
        nf.setItalic(italic);
        nf.setBold(bold);
        name->setFont(nf);
        boxRow->addWidget(name);
        line->addWidget(box);
        rows->addLayout(line);
    }
    m_column->addWidget(body);
}

}  // namespace vorel
