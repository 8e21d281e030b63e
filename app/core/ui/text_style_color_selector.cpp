/*
 * Builds a tile whose heading previews message colours and whose opened body has one swatch per
 * colour row. A table ties each row to its texts, and rebuild recreates the widgets from m_colors
 * and m_expanded whenever either is set. A click on a row's swatch starts pickRowColor, which
 * awaits the picker and tells the owner through that row's callback. The choice is not stored
 * here, so the swatches change when the owner answers with setColors.
 */
#include "core/ui/text_style_color_selector.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/color_picker_dialog.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/tap_area.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace vorel {

namespace {

constexpr int kSwatch = 30;

// A round swatch of one colour with a thin translucent white ring.
class ColorSwatch final : public QAbstractButton {
public:
    ColorSwatch(const QColor& color, const char* name, QWidget* parent) : QAbstractButton(parent), m_color(color) {
        setObjectName(QLatin1String(name));
        setFixedSize(kSwatch, kSwatch);
        setCursor(Qt::PointingHandCursor);
        // Also kept as a dynamic property, so the colour can be read through a plain QObject
        // pointer.
        setProperty("swatchColor", color);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1.5));
        p.setBrush(m_color);
        // The inset makes room for the ring: in the 30-pixel widget the circle is 28 across, and
        // the 1.5-wide pen reaches 0.75 beyond it, so nothing is clipped at the edge.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    QColor m_color;
};

struct ColorRowInfo {
    TextStyleColorSelector::Row row;
    const char* zh;
    const char* en;
    const char* pickerZh;
    const char* pickerEn;
};

// The body lists its rows in this order. Both languages are kept because pickText chooses when the
// widgets are built or the picker opens. A new Row needs an entry here, a case in rowColor and a
// branch in both selections of pickRowColor.
const ColorRowInfo kColorRows[] = {
    {TextStyleColorSelector::Row::Normal, "普通文字颜色", "Normal text color", "选择普通文字颜色",
     "Select normal text color"},
    {TextStyleColorSelector::Row::Italic, "斜体文字颜色", "Italic text color", "选择斜体文字颜色",
     "Select italic text color"},
    {TextStyleColorSelector::Row::Bold, "加粗文字颜色", "Bold text color", "选择加粗文字颜色",
     "Select bold text color"},
    {TextStyleColorSelector::Row::BlockquoteBg, "引用块背景色", "Blockquote background color", "选择引用块背景色",
     "Select blockquote background color"},
    {TextStyleColorSelector::Row::NicknameBg, "昵称背景色", "Nickname background color", "选择昵称背景色",
     "Select nickname background color"},
};

}  // namespace

TextStyleColorSelector::TextStyleColorSelector(QString title, Colors colors, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_colors(std::move(colors)), m_callbacks(std::move(callbacks)),
      m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("textStyleColorSelector"));
    m_column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void TextStyleColorSelector::setColors(Colors colors) {
    m_colors = std::move(colors);
    rebuild();
}

void TextStyleColorSelector::setExpanded(bool expanded) {
    m_expanded = expanded;
    rebuild();
}

// Everything needed after the wait is copied into locals first, so the coroutine touches no member
// once the picker has closed, even if the tile was destroyed meanwhile.
QCoro::Task<void> TextStyleColorSelector::pickRowColor(Row row) {
    // Starts at the first entry so that the pointer is never null; the loop then moves it to the
    // matching row.
    const ColorRowInfo* info = &kColorRows[0];
    for (const auto& r : kColorRows)
        if (r.row == row) info = &r;
    const QColor current = rowColor(row);
    const QColor fallback = row == Row::Normal         ? m_colors.defaultNormal
                            : row == Row::Italic       ? m_colors.defaultItalic
                            : row == Row::Bold         ? m_colors.defaultBold
                            : row == Row::BlockquoteBg ? m_colors.defaultBlockquoteBg
                                                       : m_colors.defaultNicknameBg;
    // Copied by value, as both the reset handler and the code after the wait use it. The callback
    // may be empty, hence the test before each call.
    const ColorChanged report = row == Row::Normal         ? m_callbacks.normal
                                : row == Row::Italic       ? m_callbacks.italic
                                : row == Row::Bold         ? m_callbacks.bold
                                : row == Row::BlockquoteBg ? m_callbacks.blockquoteBg
                                                           : m_callbacks.nicknameBg;
    // Reset reports the default at once (not custom); the picker then answers nothing.
    auto onReset = [report](const QColor& color) {
        if (report) report(color, false);
    };
    auto picking = ColorPickerDialog::show(this, current, fallback, onReset, pickText(info->pickerZh, info->pickerEn));
    const std::optional<QColor> chosen = co_await std::move(picking);
    // No value means that nothing was picked, and the owner hears nothing here. A picked colour
    // counts as custom even when it equals the row's default.
    if (chosen && report) report(*chosen, true);
}

QColor TextStyleColorSelector::rowColor(Row row) const {
    switch (row) {
    case Row::Normal:
        return m_colors.normal;
    case Row::Italic:
        return m_colors.italic;
    case Row::Bold:
        return m_colors.bold;
    case Row::BlockquoteBg:
        return m_colors.blockquoteBg;
    case Row::NicknameBg:
        return m_colors.nicknameBg;
    }
    // Reached just for a value outside the enum, and gives an invalid colour. The switch has no
    // default label, so compilers can warn when a new Row is not handled.
    return {};
}

// Replaces the whole content instead of updating it, so pointers to the heading, swatches or body
// must not be kept across setColors or setExpanded.
void TextStyleColorSelector::rebuild() {
    clearLayout(m_column);
    auto* heading = new TapArea([this] { setExpanded(!m_expanded); }, this);
    heading->setObjectName(QStringLiteral("colorSelectorHeading"));
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(16, 8, 12, 8);
    row->addWidget(plainLabel(m_title, heading), 1);
    // The nickname background has no swatch in the heading.
    row->addWidget(new ColorSwatch(m_colors.normal, "headingSwatch", heading));
    // Italic and bold appear in the heading when they have a colour of their own: with neither
    // flag set it shows two swatches, normal and blockquote, and with both set four.
    if (m_colors.useCustomItalic) row->addWidget(new ColorSwatch(m_colors.italic, "headingSwatch", heading));
    if (m_colors.useCustomBold) row->addWidget(new ColorSwatch(m_colors.bold, "headingSwatch", heading));
    row->addWidget(new ColorSwatch(m_colors.blockquoteBg, "headingSwatch", heading));
    // Buttons would swallow the click; made transparent, they let it through to the heading, which
    // toggles the tile. The body does not exist yet, so its swatches stay clickable.
    for (auto* s : heading->findChildren<ColorSwatch*>()) s->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* arrow = new QLabel(heading);
    arrow->setPixmap(
        paintedIconPixmap(m_expanded ? PaintedIcon::expandLess : PaintedIcon::expandMore, 20, {}, devicePixelRatioF()));
    row->addWidget(arrow);
    m_column->addWidget(heading);
    // A closed tile has no body widgets at all; they are created on opening.
    if (!m_expanded) return;

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("colorSelectorBody"));
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(16, 0, 12, 8);
    for (const auto& info : kColorRows) {
        auto* line = new QHBoxLayout();
        auto* label = new QLabel(pickText(info.zh, info.en), body);
        QFont f = label->font();
        f.setPixelSize(16);
        // The italic and bold labels show their own style; the other three stay upright and
        // regular.
        f.setItalic(info.row == Row::Italic);
        f.setBold(info.row == Row::Bold);
        label->setFont(f);
        line->addWidget(label, 1);
        auto* swatch = new ColorSwatch(rowColor(info.row), "rowSwatch", body);
        swatch->setProperty("colorRow", int(info.row));
        // The row is captured by value, as the handler runs long after the loop. A click handler
        // cannot await, so the task is started and left to finish by itself.
        connect(swatch, &QAbstractButton::clicked, this, [this, r = info.row] { fireAndForget(pickRowColor(r)); });
        line->addWidget(swatch);
        rows->addLayout(line);
    }
    m_column->addWidget(body);
}

}  // namespace vorel
