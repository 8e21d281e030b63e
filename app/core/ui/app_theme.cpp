/*
 * Turns one seed colour into the look of the whole application: apply() derives a dark scheme,
 * stores it in a process-wide state and sets the palette and style sheet made from it. The two
 * functions that build these work only from the scheme passed in and leave the state alone. Code
 * that paints by hand reads the stored scheme instead, which holds a usable default before the
 * first apply(). No lock guards the state, so it belongs to the GUI thread.
 */
#include "core/ui/app_theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace vorel {

namespace {
// Both members start from the same default seed, so seed() and scheme() agree even when nothing
// has been applied yet. Whoever changes one must change the other.
struct ThemeState {
    QColor seed = QColor::fromRgba(AppTheme::kDefaultSeed);
    ColorScheme scheme = ColorScheme::darkFromSeed(QColor::fromRgba(AppTheme::kDefaultSeed));
};
// Built at the first call, so it does not depend on the order in which static objects of other
// files are set up. scheme() returns a reference into this object: after the next apply() the same
// reference shows the new colours, so copy the scheme to keep the old ones.
ThemeState& state() {
    static ThemeState s;
    return s;
}

// Opaque colours in their short hex form, the rest with their alpha.
QString css(const QColor& c) { return c.alpha() == 255 ? c.name(QColor::HexRgb) : AppTheme::cssRgba(c); }
}  // namespace

QString AppTheme::cssRgba(const QColor& c) {
    // Put together piece by piece: the bubbles of a chat ask for hundreds of these while it opens,
    // and every `arg` would read the pattern again.
    QString out;
    // The longest result, "rgba(255,255,255,255)", has 21 characters, so the text grows without a
    // second allocation.
    out.reserve(24);
    out += QLatin1String("rgba(");
    for (const int part : {c.red(), c.green(), c.blue()}) {
        out += QString::number(part);
        out += u',';
    }
    // The alpha is written as an integer from 0 to 255, the same scale as the literal
    // rgba(255,255,255,30) in the style sheet, and not as the fraction from 0 to 1 that web pages
    // use.
    out += QString::number(c.alpha());
    out += u')';
    return out;
}

// Works on its own copy, so the caller's colour is unchanged. The old opacity is replaced and not
// multiplied: 0.38 gives an alpha of 97 of 255 whatever the colour had before.
QColor AppTheme::withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

const ColorScheme& AppTheme::scheme() { return state().scheme; }
QColor AppTheme::seed() { return state().seed; }

// setColor() without a colour group sets the active, inactive and disabled groups alike, so a
// window that loses focus keeps its colours.
QPalette AppTheme::palette(const ColorScheme& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.surface);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surfaceContainerLow);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::ToolTipBase, c.inverseSurface);
    p.setColor(QPalette::ToolTipText, c.onInverseSurface);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.tertiary);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.surfaceContainerLowest);
    p.setColor(QPalette::Light, c.surfaceContainerHighest);
    p.setColor(QPalette::Shadow, c.shadow);
    // Has to come after the calls above, which also fill the disabled group and would overwrite
    // these dimmed text colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, withAlpha(c.onSurface, 0.38));
    return p;
}

// Fills a template: every @name in the text stands for a value from the table below it, while
// colours written out stay the same under any seed. A name without a row in the table would stay
// in the sheet as plain text and spoil its rule, so add the row together with the name.
QString AppTheme::styleSheet(const ColorScheme& c) {
    // Some sizes depend on each other. A plain button is at least 20 + 2*7 + 2*1 = 36 px high, and
    // its radius of 18 is half of that, which rounds the ends fully; a radio indicator is 14 + 2*2
    // = 18 px wide with a radius of 9, which makes it a circle. Selectors on a property such as
    // role or tone are matched when a widget is polished, so a property changed later shows only
    // after the widget is polished again.
    QString s = QStringLiteral(R"(
QWidget { color: @onSurface; }
QMainWindow, QDialog, #appRoot, #appPage { background: @surface; }
QDialog[floating="true"] { background: @surfaceContainerHigh; }
QToolTip { background: @inverseSurface; color: @onInverseSurface; border: none; padding: 4px 8px; }
QPushButton { background: @surfaceContainerHigh; color: @primary; border: 1px solid @outlineVariant;
  border-radius: 18px; padding: 7px 16px; min-height: 20px; }
QPushButton:hover { background: @surfaceContainerHighest; }
QPushButton:pressed { background: @secondaryContainer; }
QPushButton:disabled { color: @disabledText; border-color: @outlineVariant; }
QPushButton[role="filled"] { background: @primary; color: @onPrimary; border: none; }
QPushButton[role="filled"]:hover { background: @primaryHover; }
QPushButton[role="filled"]:disabled { background: @surfaceContainerHighest; color: @disabledText; }
QPushButton[role="text"] { background: transparent; border: none; padding: 6px 10px; }
QPushButton[role="chip"] { background: transparent; color: @onSurfaceVariant; border: 1px solid @outline;
  border-radius: 8px; padding: 4px 12px; min-height: 20px; }
QPushButton[role="chip"]:checked { background: @secondaryContainer; color: @onSecondaryContainer; border-color: @secondaryContainer; }
QToolButton { background: transparent; border: none; border-radius: 16px; padding: 4px; color: @onSurfaceVariant; }
QToolButton:hover { background: @surfaceContainerHighest; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {
  background: @surfaceContainerHighest; color: @onSurface; border: 1px solid @outline; border-radius: 4px;
  padding: 6px 8px; selection-background-color: @primary; selection-color: @onPrimary; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus { border: 2px solid @primary; }
QComboBox { padding-right: 28px; }
QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: center right; width: 28px; border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/assets/icons/arrow_down.svg); width: 12px; height: 12px; }
QComboBox QAbstractItemView { background: @surfaceContainer; border: none; selection-background-color: @secondaryContainer; }
QMenu { background: @surfaceContainer; border: none; border-radius: 4px; padding: 8px 0; }
QMenu::item { padding: 8px 24px 8px 16px; color: @onSurface; }
QMenu::item:selected { background: @surfaceContainerHighest; }
QMenu::separator { height: 1px; background: @outlineVariant; margin: 4px 0; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }
QScrollBar::handle { background: @outlineVariant; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page { background: none; border: none; width: 0; height: 0; }
QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; border: 2px solid @onSurfaceVariant;
  background: transparent; }
QCheckBox::indicator { border-radius: 3px; }
QRadioButton::indicator { border-radius: 9px; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: @primary; }
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: @disabledText; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: @primary; border: 2px solid @primary; }
QCheckBox::indicator:checked { image: url(:/assets/icons/check_@markTone.svg); }
QRadioButton::indicator:checked { image: url(:/assets/icons/dot_@markTone.svg); }
QTabWidget::pane { background: transparent; border: none; border-top: 1px solid @outlineVariant; }
QTabBar::tab { background: transparent; color: @onSurfaceVariant; padding: 8px 16px; border: none; }
QTabBar::tab:selected { color: @primary; border-bottom: 2px solid @primary; }
QListView, QTreeView, QTableView { background: @surface; border: none; alternate-background-color: @surfaceContainerLow; }
QListView::item:selected, QTreeView::item:selected { background: @secondaryContainer; color: @onSecondaryContainer; }
QGroupBox { border: 1px solid @outlineVariant; border-radius: 12px; margin-top: 12px; padding-top: 8px; }
#dragStrip { background: @surface; }
#dragStrip QToolButton { background: transparent; border: none; border-radius: 0; }
#dragStrip QToolButton:hover { background: @surfaceContainerHighest; }
#dragStrip #windowClose:hover { background: #C42B1C; }
#homeNavigationBar QToolButton { color: @onSurfaceVariant; background: transparent; border: none; border-radius: 12px; padding: 4px 2px; }
#homeNavigationBar QToolButton:checked { color: @primary; font-weight: 600; background: @primaryTint; }
#toast { border-radius: 4px; border: 1px solid @outline; }
#toast[kind="info"] { background: @toastSurface; }
#toast[kind="warning"], #toast[kind="error"] { background: @errorToast; }
#toast QLabel { color: white; }
#toast QPushButton { background: transparent; color: white; border: none; padding: 4px 8px; }
#errorView { background: #8B0000; }
#errorView QLabel, #errorView QToolButton { color: white; }
#errorView #errorBox { background: rgba(255,255,255,30); border-radius: 8px; }
#errorView QPushButton { background: rgba(255,255,255,40); color: white; border: 1px solid rgba(255,255,255,90); }
#confirmWordDialog { background: @surfaceContainerHigh; border-radius: 28px; }
QFrame[role="tinted"] { background: @primaryTint; border-radius: 8px; padding: 4px; }
QTextBrowser#markdownView { background: transparent; border: none; padding: 0; }
QFrame[role="card"] { background: @surfaceContainerLow; border: 1px solid @outlineVariant; border-radius: 12px; }
QFrame[role="goodBox"] { background: rgba(102,187,106,28); border: 1px solid rgba(102,187,106,120); border-radius: 8px; }
QLabel[role="error"] { color: @error; }
QLabel[tone="good"] { color: #66BB6A; }
QLabel[tone="bad"] { color: #EF5350; }
QLabel[tone="warn"] { color: #FFA726; }
QLabel[tone="info"] { color: #42A5F5; }
QLabel[tone="accent"] { color: @primary; }
QLabel[tone="muted"] { color: @onSurfaceVariant; }
QLabel[role="badge"] { border: 1px solid; border-radius: 4px; padding: 0 4px; }
QLabel[role="badge"][tone="warn"] { border-color: #FFA726; }
QLabel[role="badge"][tone="info"] { border-color: #42A5F5; }
QPushButton[role="neutral"] { background: @surfaceContainerHighest; color: @onSurface; }
QTextEdit#chatInputField { background: transparent; color: white; border: none; padding: 4px; }
)");
    // Raises the brightness by 8 percent: an HSV value of 200 becomes 216. Where that would pass
    // the maximum, Qt lowers the saturation instead, so a fully bright colour turns paler.
    const QColor primaryHover = c.primary.lighter(108);
    // The order matters: a name that begins with another name must come before it. Were @surface
    // replaced first, @surfaceContainerLow would become a colour followed by "ContainerLow"; for
    // the same reason Lowest stands before Low, and @primaryHover before @primary. @markTone is no
    // colour but part of an icon's file name: a primary of #D4AF37 has a grey value of 168, above
    // 140, and so picks check_dark.svg and dot_dark.svg.
    const std::pair<const char*, QString> roles[] = {
        {"@surfaceContainerLowest", css(c.surfaceContainerLowest)},
        {"@surfaceContainerLow", css(c.surfaceContainerLow)},
        {"@surfaceContainerHighest", css(c.surfaceContainerHighest)},
        {"@surfaceContainerHigh", css(c.surfaceContainerHigh)},
        {"@surfaceContainer", css(c.surfaceContainer)},
        {"@onSurfaceVariant", css(c.onSurfaceVariant)},
        {"@onSurface", css(c.onSurface)},
        {"@surface", css(c.surface)},
        {"@onInverseSurface", css(c.onInverseSurface)},
        {"@inverseSurface", css(c.inverseSurface)},
        {"@onPrimary", css(c.onPrimary)},
        {"@primaryHover", css(primaryHover)},
        {"@primaryTint", css(withAlpha(c.primary, 0.12))},
        {"@primary", css(c.primary)},
        {"@onSecondaryContainer", css(c.onSecondaryContainer)},
        {"@secondaryContainer", css(c.secondaryContainer)},
        {"@outlineVariant", css(c.outlineVariant)},
        {"@outline", css(c.outline)},
        // Toasts are opaque: the page's text never shows through them.
        {"@errorToast", css(withAlpha(c.errorContainer, 1.0))},
        {"@toastSurface", css(c.surfaceContainerHighest)},
        {"@error", css(c.error)},
        {"@disabledText", css(withAlpha(c.onSurface, 0.38))},
        // The tick and the dot over the primary fill, in whichever of the two tones reads on it.
        {"@markTone", QString::fromLatin1(qGray(c.primary.rgb()) > 140 ? "dark" : "light")},
    };
    // Each pass replaces all places of one name, in table order, before the next name is looked
    // for.
    for (const auto& [token, value] : roles) s.replace(QLatin1String(token), value);
    return s;
}

// The state is stored before the application is looked up, so scheme() and seed() follow the new
// seed even when there is nothing to style.
void AppTheme::apply(const QColor& seed) {
    ThemeState& st = state();
    st.seed = seed;
    st.scheme = ColorScheme::darkFromSeed(seed);
    // Null both without an application object and with one that has no widgets, such as a plain
    // QCoreApplication.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    // The base style does not depend on the seed, so it is set by the first call that finds an
    // application; later calls change only colours.
    static bool styled = false;
    if (!styled) {
        // The application takes ownership of the style. If the factory has no Fusion, the current
        // style stays and later calls do not try again.
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
        styled = true;
    }
    QApplication::setPalette(palette(st.scheme));
    // Makes Qt style all existing widgets anew, which takes time in a full window, so call apply()
    // for a real change of colour and not repeatedly.
    app->setStyleSheet(styleSheet(st.scheme));
}

}  // namespace vorel
