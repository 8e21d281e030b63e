/*
 * Builds the common pieces of the chat management tabs: the scrolling column, the row with a
 * switch, small text styles, a divider and the wording of percentages. A tab asks for its column
 * first and adds content to it; the column's parentWidget() is the body that new widgets should
 * have as parent. Nothing here keeps state between calls, and colours are read from the current
 * scheme when a widget is made.
 */
#include "chat/ui/chat_management_widgets.h"

#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/plain_text.h"
#include "core/ui/toggle_switch.h"
#include "storage/path_utils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace vorel::chat_management {

TabColumn makeTabColumn(QWidget* tab, const char* name) {
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setObjectName(QLatin1String(name));
    // The body follows the width of the viewport. With the horizontal bar switched off, content
    // that cannot shrink or wrap would be cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 24);
    column->setSpacing(8);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    return {scroll, column};
}

// The column must already belong to a widget, as the row takes its parent from there. The switch
// is returned unset and unconnected, which is left to the caller.
SwitchRow addSwitchRow(QVBoxLayout* column, const QString& title, const QString& subtitle, const char* name) {
    QWidget* parent = column->parentWidget();
    SwitchRow out;
    out.row = new QWidget(parent);
    auto* line = new QHBoxLayout(out.row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLabel = plainLabel(title, out.row);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    out.subtitle = note(subtitle, out.row);
    out.subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(out.subtitle);
    line->addLayout(texts, 1);
    out.toggle = new ToggleSwitch(out.row);
    out.toggle->setObjectName(QLatin1String(name));
    out.toggle->setAccessibleName(title);
    line->addWidget(out.toggle, 0, Qt::AlignVCenter);
    column->addWidget(out.row);
    return out;
}

QIcon chipAvatar(const Json& record) {
    const QString stored = jsonText(record, "avatar");
    // A remote picture is not fetched here; like a missing or unreadable file, it gives an empty
    // icon.
    if (stored.isEmpty() || stored.startsWith(QLatin1String("http"))) return {};
    QPixmap source(PathUtils::getAbsolutePath(stored));
    if (source.isNull()) return {};
    QPixmap round(30, 30);
    round.fill(Qt::transparent);
    QPainter p(&round);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(0, 0, 30, 30);
    p.setClipPath(circle);
    // The picture is scaled to cover the circle and drawn from its top left corner: 60 by 120
    // becomes 30 by 60, of which the upper half shows.
    p.drawPixmap(0, 0, source.scaled(30, 30, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return QIcon(round);
}

QLabel* heading(const QString& text, QWidget* parent, bool bold, int pixelSize) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(bold);
    // A size of zero or less keeps the label's own font size.
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    label->setFont(f);
    return label;
}

QLabel* note(const QString& text, QWidget* parent, const char* name) {
    auto* label = plainLabel(text, parent);
    if (name) label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().onSurfaceVariant.name()));
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().outlineVariant.name()));
    return line;
}

// A hair above the value before truncating: 0.29 * 100 is 28.999... in binary and must read 29.
QString percentOf(double fraction) { return QString::number(qint64(std::trunc(fraction * 100.0 + 1e-9))) + u'%'; }

QString wholePercent(double percent) { return QString::number(qint64(std::trunc(percent))) + u'%'; }

QString displayRatioNote(double percent) {
    // Only exactly 100 gets this sentence; 99.9 falls through and is worded as 99%.
    if (percent == 100.0) return pickText("聊天占据全部屏幕空间", "The chat takes the whole screen");
    // Without a picture or video to show above them the messages take the whole height anyway.
    return pickText(QStringLiteral("有背景图片或视频时，聊天占据 %1% 的屏幕空间"),
                    QStringLiteral("With a background picture or video, the chat takes %1% of the screen"))
        .arg(qint64(std::trunc(percent)));
}

}  // namespace vorel::chat_management
