/*
 * Draws a clickable card for one LivePage and keeps the data it was clicked with in a small JSON
 * file. The constructor builds the child labels once from m_inputs; after that only the title
 * changes, chosen again by layoutTitle on each resize, while paintEvent draws the box behind the
 * labels. A left click goes through mouseReleaseEvent, which first writes the data with
 * saveToTempFile when there is a chat id, then calls the opener. Saving and loading both get their
 * path from tempFilePath, so a chat id and slug refused by one are refused by the other.
 */
#include "livepage/ui/live_page_card_widget.h"

#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"
#include "storage/path_utils.h"
#include "storage/safe_path.h"

#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>

namespace vorel {

namespace {

// Counted in QChar units and without the ellipsis, so a shortened text is 16 units long.
constexpr int kInlineLimit = 15;

QString colorCss(const QColor& c) { return AppTheme::cssRgba(c); }
QColor withAlpha(const QColor& c, double alpha) { return AppTheme::withAlpha(c, alpha); }

// Only names the folder; saveToTempFile is what creates it, just before writing.
QString tempFolder() { return PathUtils::documentsPath() + QStringLiteral("/livepage_temp"); }

}  // namespace

// The cut at the line break comes before the trim and the length check. "  one\ntwo" gives "one",
// a text of 17 letters gives its first 15 and the ellipsis, and a text that begins with a line
// break gives nothing, which buildDataLine then drops. Numbers and booleans take the dumpCompact
// path, so 3 becomes "3".
QString LivePageCardWidget::valueToInlineString(const Json& value) {
    if (value.is_null()) return {};
    QString text = value.is_string() ? toQ(value.get<std::string>()) : dumpCompact(value);
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    if (lineEnd >= 0) text.truncate(lineEnd);
    text = text.trimmed();
    if (text.size() <= kInlineLimit) return text;
    return text.left(kInlineLimit) + QChar(0x2026);
}

// Keys are not shown, only values: {"a": "x", "b": null, "c": 3} becomes "x • 3". The null yields
// an empty part, and skipping it avoids two separators in a row. Data that is not an object gives
// an empty line.
QString LivePageCardWidget::buildDataLine(const Json& data) {
    if (!data.is_object()) return {};
    QStringList parts;
    for (const auto& value : data) {
        const QString part = valueToInlineString(value);
        if (!part.isEmpty()) parts << part;
    }
    return parts.join(QStringLiteral(" • "));
}

std::optional<QString> LivePageCardWidget::tempFilePath(const QString& chatId, const QString& slug) {
    // Both come from outside text (a record, a reply): each must be one plain path component.
    if (!SafePath::isSafeComponent(chatId) || !SafePath::isSafeComponent(slug)) {
        logLine(QStringLiteral("LivePageCard - refused a data file name outside its folder"));
        return std::nullopt;
    }
    // The names are joined with an underscore: chat "c1" and slug "shop" ask for "c1_shop" with
    // the ending ".json". The check above runs on the two parts separately, before they are
    // joined.
    return SafePath::child(tempFolder(), chatId + QLatin1Char('_') + slug, QStringLiteral(".json"), "LivePage data");
}

// Failures end in a log line and not in a result, so the click that calls this goes on to open the
// page even when nothing was written.
void LivePageCardWidget::saveToTempFile(const QString& chatId, const QString& slug, const Json& data) {
    try {
        const std::optional<QString> path = tempFilePath(chatId, slug);
        if (!path) return;
        // mkpath also succeeds when the folder is already there, so it can run before each write.
        if (!QDir().mkpath(tempFolder())) {
            logLine(QStringLiteral("LivePageCard - the data folder could not be made"));
            return;
        }
        // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
        // leaves the earlier data file as it was. The conditions stop at the first failure:
        // without a successful open and write, commit is not reached.
        QSaveFile file(*path);
        if (!file.open(QIODevice::WriteOnly) || file.write(dumpCompact(data).toUtf8()) < 0 || !file.commit())
            logLine(QStringLiteral("LivePageCard - writing the data file failed: ") + file.errorString());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageCard - writing the data file failed: ") + QString::fromUtf8(e.what()));
    }
}

std::optional<Json> LivePageCardWidget::loadFromTempFile(const QString& chatId, const QString& slug) {
    try {
        const std::optional<QString> path = tempFilePath(chatId, slug);
        // A missing file is the ordinary case of a page not yet opened from this chat, so it
        // returns without a log line, unlike a file that exists but cannot be opened.
        if (!path || !QFile::exists(*path)) return std::nullopt;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
            logLine(QStringLiteral("LivePageCard - reading the data file failed: ") + file.errorString());
            return std::nullopt;
        }
        std::optional<Json> data = parseJson(file.readAll());
        // Text that does not parse, or parses to a list or a plain value, falls through to the
        // empty result at the end. Callers therefore get an object or nothing.
        if (data && data->is_object()) return data;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageCard - reading the data file failed: ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

LivePageCardWidget::LivePageCardWidget(LivePageCardInputs inputs, Opener opener, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_opener(std::move(opener)) {
    setObjectName(QStringLiteral("livePageCard"));
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the card when the pointer enters or leaves, which paintEvent needs for its
    // stronger fill under the mouse.
    setAttribute(Qt::WA_Hover);
    // The card paints its own box; its parts stay see-through whatever the bubble's style says.
    setStyleSheet(
        QStringLiteral("#livePageCard QLabel, #livePageCard QScrollArea, #livePageCard QScrollArea > QWidget "
                       "{ background: transparent; border: none; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 8 + 12, 12, 8 + 12);  // the margin around the box, then its padding
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    outer->addLayout(row);

    const QColor line = lineColor();
    if (m_inputs.showIcon && !m_inputs.icon.isEmpty()) {
        auto* icon = plainLabel(m_inputs.icon, this);
        icon->setTextFormat(Qt::PlainText);  // texts of a page and of a reply are never markup
        QFont f = icon->font();
        f.setPixelSize(24);
        icon->setFont(f);
        row->addWidget(icon);
        row->addSpacing(12);
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("livePageCardTitle"));
    m_title->setTextFormat(Qt::RichText);
    // With the Ignored policy the title's text does not influence the width it is given.
    // layoutTitle picks the text from that width, so otherwise each would depend on the other. It
    // is also why sizeHint measures the title itself.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A rich-text label keeps the pointer's presses for its links; the card has none, and a click
    // on its title or slug opens the page like a click anywhere else on it.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_title);

    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    m_dataLine = plainLabel(buildDataLine(m_inputs.data), nullptr);
    m_dataLine->setTextFormat(Qt::PlainText);
    QFont small = m_dataLine->font();
    small.setPixelSize(12);
    m_dataLine->setFont(small);
    m_dataLine->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colorCss(withAlpha(line, 0.6))));
    scroller->setWidget(m_dataLine);
    // The label keeps the full width of its text and may be wider than the visible strip. For that
    // reason adjustSize must follow once the font is set.
    scroller->setWidgetResizable(false);
    scroller->setFixedHeight(QFontMetrics(small).height() + 2);
    m_dataLine->adjustSize();
    column->addWidget(scroller);
    row->addLayout(column, 1);

    row->addSpacing(12);
    auto* open = new QLabel(this);
    open->setPixmap(paintedIconPixmap(PaintedIcon::openInFull, 20, withAlpha(line, 0.6), devicePixelRatioF()));
    row->addWidget(open, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Gives the title its first text. The layout may not have settled its width yet, so
    // resizeEvent runs this again.
    layoutTitle();
}

QString LivePageCardWidget::dataLine() const { return m_dataLine->text(); }

// Adds up the row as the constructor lays it out, so a changed spacing or icon size there must be
// changed here too. With an icon, a name of 100, a slug of 40 and a data line of 90, the text
// takes 140 + 4 and the width is 12 + 36 + 144 + 32 + 12 = 236. The height comes from the layout.
QSize LivePageCardWidget::sizeHint() const {
    QFont nameFont = font();
    nameFont.setPixelSize(16);
    nameFont.setWeight(QFont::DemiBold);
    QFont slugFont = font();
    slugFont.setPixelSize(12);
    const int title = QFontMetrics(nameFont).horizontalAdvance(m_inputs.name) +
                      QFontMetrics(slugFont).horizontalAdvance(QStringLiteral("  ") + m_inputs.slug);
    const int text = std::max(title, m_dataLine->sizeHint().width()) + 4;
    const int icon = m_inputs.showIcon && !m_inputs.icon.isEmpty() ? 24 + 12 : 0;
    const QMargins m = layout()->contentsMargins();
    return {m.left() + icon + text + 12 + 20 + m.right(), QWidget::sizeHint().height()};
}

QColor LivePageCardWidget::lineColor() const {
    if (m_inputs.textColor) return *m_inputs.textColor;
    return m_inputs.isDark ? QColor(Qt::white) : QColor(Qt::black);
}

// Shows name and slug when both fit, else the name alone over the full width. With 100 pixels
// free, a name of 80 and a slug of 30 do not fit together, so the slug goes and the name stays
// whole; only a name wider than 100 is elided. A width of zero counts as not laid out and gets the
// full text.
void LivePageCardWidget::layoutTitle() {
    QFont nameFont = font();
    nameFont.setPixelSize(16);
    nameFont.setWeight(QFont::DemiBold);
    QFont slugFont = font();
    slugFont.setPixelSize(12);
    const QColor nameColor = m_inputs.textColor ? *m_inputs.textColor
                             : m_inputs.isDark  ? QColor(Qt::white)
                                                : QColor(0, 0, 0, 222);
    const int available = std::max(0, m_title->width());
    const int nameWidth = QFontMetrics(nameFont).horizontalAdvance(m_inputs.name);
    const int slugWidth = QFontMetrics(slugFont).horizontalAdvance(QStringLiteral("  ") + m_inputs.slug);
    m_title->setFont(nameFont);
    const QString nameCss = QStringLiteral("color:%1;font-size:16px;font-weight:600;").arg(colorCss(nameColor));
    if (available > 0 && nameWidth + slugWidth > available) {
        // Elided before it is escaped: measuring escaped text would count "&amp;" as five
        // characters and could cut through it.
        const QString elided = QFontMetrics(nameFont).elidedText(m_inputs.name, Qt::ElideRight, available);
        m_title->setText(QStringLiteral("<span style=\"%1\">%2</span>").arg(nameCss, elided.toHtmlEscaped()));
        return;
    }
    // All four values go into one arg call, which fills the places in a single pass, so a name
    // that contains "%3" is not taken for a placeholder.
    m_title->setText(QStringLiteral("<span style=\"%1\">%2</span><span style=\"color:%3;font-size:12px;"
                                    "font-weight:400;\">&nbsp;&nbsp;%4</span>")
                         .arg(nameCss, m_inputs.name.toHtmlEscaped(), colorCss(withAlpha(lineColor(), 0.3)),
                              m_inputs.slug.toHtmlEscaped()));
}

void LivePageCardWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A card made wider gets its slug back here, and a narrower one loses it.
    layoutTitle();
}

void LivePageCardWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The extra half pixel puts the middle of the one-pixel border on pixel centres, which keeps
    // it sharp. The 8 above and below is the outer margin the constructor reserves.
    const QRectF box = QRectF(rect()).adjusted(0.5, 8.5, -0.5, -8.5);
    QColor fill = m_inputs.isDark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 13);
    // Under the mouse the alpha rises from 26 to 39 on dark and from 13 to 26 on light.
    if (underMouse()) fill.setAlpha(fill.alpha() + 13);
    p.setBrush(fill);
    p.setPen(QPen(withAlpha(lineColor(), 0.5), 1));
    p.drawRoundedRect(box, 12, 12);
}

void LivePageCardWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the card cancels the click. The area that counts is the whole widget, with
    // the margin above and below the painted box.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Written before the opener runs, so the file already holds this card's data when the page
    // opens. Without a chat id there is no file to keep it under.
    if (!m_inputs.chatId.isEmpty()) saveToTempFile(m_inputs.chatId, m_inputs.slug, m_inputs.data);
    if (m_opener) m_opener(this, m_inputs);
}

}  // namespace vorel
