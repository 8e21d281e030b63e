/*
 * Shows shortcut tiles in two boxes, Favorites and Others, and lets the person open them, reorder
 * them and move them between the boxes. ShortcutPage owns the two id lists; the boxes and tiles
 * only display them and report taps and drops back through onTap, dropOnTile and dropOnBox. A drop
 * changes the lists, saves the favorites where they changed, and schedules a rebuild that replaces
 * the tiles. That rebuild must wait for the event loop, because the drop is still running inside a
 * tile or box. A drag carries just the shortcut's id under the page's own MIME type, and anything
 * else is refused.
 */
#include "core/ui/shortcut_page.h"

#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/creator_routes.h"
#include "core/ui/hold_action.h"
#include "core/ui/layout_helpers.h"
#include "storage/stores/preference_value_store.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace vorel {

namespace {

constexpr int kTileHeight = 80;
constexpr int kGap = 12;
constexpr double kTileRadius = 12;
constexpr int kTileIconSize = 22;
constexpr double kDashStroke = 1.5;

struct ShortcutInfo {
    const char* id;
    const char* zh;
    const char* en;
    PaintedIcon icon;
    const char* route;  // null: no page of the panel
};

// Every id the page knows; "cloud" has a label, an icon and a route but no tile.
const ShortcutInfo kShortcuts[] = {
    {"chat", "聊天设置", "Chat Settings", PaintedIcon::chatBubble, nullptr},
    {"masks", "面具", "Masks", PaintedIcon::mask, routes::kCreatorMasks},
    {"knowledge", "知识库", "Knowledge", PaintedIcon::book, routes::kCreatorKnowledge},
    {"custom_prompts", "自定义提示词", "Custom Prompts", PaintedIcon::puzzle, routes::kCreatorCustomPrompts},
    {"common_texts", "常用文字", "Common Texts", PaintedIcon::notes, routes::kCreatorCommonTexts},
    {"injected_prompts", "注入提示词", "Injected Prompts", PaintedIcon::plug, routes::kCreatorInjectedPrompts},
    {"eventbook", "事件书", "Event Book", PaintedIcon::bookmarkBook, routes::kCreatorEventBook},
    {"mcp", "MCP", "MCP", PaintedIcon::wrench, routes::kCreatorMcp},
    {"livepage", "LivePage", "LivePage", PaintedIcon::flask, routes::kCreatorLivePage},
    {"cloud", "云服务", "Cloud Service", PaintedIcon::cloud, routes::kCreatorCloud},
};

// Returns null for an unknown id. The public lookups then fall back: label gives the id itself,
// icon gives the apps icon and route gives an empty string.
const ShortcutInfo* findShortcut(const QString& id) {
    for (const auto& s : kShortcuts)
        if (id == QLatin1String(s.id)) return &s;
    return nullptr;
}

// The dashed outline of a drop place: a rounded rectangle stroked in dashes of 6 with gaps of 4.
void paintDashedOutline(QPainter& p, const QRectF& area, const QColor& color) {
    QPen pen(color, kDashStroke);
    // Qt counts dash lengths in pen widths, so the pixels are divided by the stroke: 6 / 1.5 gives
    // 4 widths.
    pen.setDashPattern({6.0 / kDashStroke, 4.0 / kDashStroke});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path; moving the path in by half the stroke (0.75) keeps the whole
    // line inside the area.
    const double half = kDashStroke / 2;
    p.drawRoundedRect(area.adjusted(half, half, -half, -half), kTileRadius, kTileRadius);
}

// An empty result means "not a shortcut" and makes the callers ignore the event, so a file or text
// dragged in from elsewhere is not accepted.
QString dragPayload(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(QLatin1String(ShortcutPage::kMimeType))) return {};
    return QString::fromUtf8(mime->data(QLatin1String(ShortcutPage::kMimeType)));
}

// resizeEvent measures the label with the same font that paintEvent draws with; both must come
// from here, or the scroll distance would not match the text.
QFont labelFont(const QFont& base, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(12);
    f.setWeight(weight);
    return f;
}

// One shortcut: icon over its label on the secondary container colour. A tap runs it; moved with
// the mouse down it starts a drag carrying its id; held still for 500 ms, or through its context
// menu, it moves into the other box; it takes drops of other tiles.
class ShortcutTile final : public QWidget {
public:
    ShortcutTile(ShortcutPage* page, QString id, ShortcutPage::Box box, int index, QWidget* parent)
        : QWidget(parent), m_page(page), m_id(std::move(id)), m_box(box), m_index(index),
          m_move(new HoldAction(this, box == ShortcutPage::Box::Favorites ? pickText("移到备选", "Move to Others")
                                                                          : pickText("移到常用", "Move to Favorites"))),
          m_marquee(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("shortcutTile"));
        setProperty("shortcutId", m_id);
        setFixedHeight(kTileHeight);
        setMinimumWidth(60);
        setAcceptDrops(true);
        setCursor(Qt::PointingHandCursor);
        setToolTip(ShortcutPage::label(m_id));
        connect(m_move, &HoldAction::triggered, this, [this] {
            // The button is still down when a hold fires. Clearing the flag keeps the release that
            // follows from counting as a tap, and a later move from starting a drag.
            m_pressed = false;
            const auto other =
                m_box == ShortcutPage::Box::Favorites ? ShortcutPage::Box::Reserves : ShortcutPage::Box::Favorites;
            m_page->dropOnBox(m_id, other);
        });
        // A label wider than the tile scrolls sideways and back.
        m_marquee->setLoopCount(-1);
        connect(m_marquee, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_offset = v.toDouble();
            update();
        });
    }

    [[nodiscard]] QString id() const { return m_id; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& s = AppTheme::scheme();
        const QColor fill = s.secondaryContainer.isValid() ? s.secondaryContainer : s.secondary;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The outline lies in the outer 1.5 pixels, and the body is inset by 2, so the fill does
        // not cover the dashes. It is drawn before the opacity changes, which fades only the tile
        // that is being dragged.
        if (m_dropHover) paintDashedOutline(p, rect(), s.primary);
        if (m_dragSource) p.setOpacity(0.4);
        QPainterPath shape;
        const QRectF body = QRectF(rect()).adjusted(2, 2, -2, -2);
        shape.addRoundedRect(body, kTileRadius, kTileRadius);
        p.fillPath(shape, fill);
        const QColor ink = s.onSecondaryContainer;
        const QFont font = labelFont(this->font(), QFont::DemiBold);
        const QFontMetrics fm(font);
        // Icon, a gap of 6 and the text line are centred as one block. With a line height of 16
        // that is 22 + 6 + 16 = 44, so the block starts at (80 - 44) / 2 = 18.
        const int top = (height() - (kTileIconSize + 6 + fm.height())) / 2;
        p.drawPixmap(QPointF((width() - kTileIconSize) / 2.0, top),
                     paintedIconPixmap(ShortcutPage::icon(m_id), kTileIconSize, ink, devicePixelRatioF()));
        // The label can be wider than the tile while it scrolls; the clip keeps it inside the
        // rounded body.
        p.setClipPath(shape);
        p.setFont(font);
        p.setPen(ink);
        const QString text = ShortcutPage::label(m_id);
        const int textWidth = fm.horizontalAdvance(text);
        const double room = body.width() - 16;
        // A label that fits is centred, any other starts 10 pixels from the left edge and moves by
        // m_offset. In a tile 100 wide with a text of 110, the overflow is 30: x runs from 10 to
        // -20, and the text then ends at 90, leaving the same margin on the right.
        const double x = textWidth <= room ? (width() - textWidth) / 2.0 : body.left() + 8 - m_offset;
        p.drawText(QPointF(x, top + kTileIconSize + 6 + fm.ascent()), text);
    }

    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        const int textWidth =
            QFontMetrics(labelFont(font(), QFont::DemiBold)).horizontalAdvance(ShortcutPage::label(m_id));
        // The room is width() - 20, the same as body.width() - 16 in paintEvent. The two must
        // agree, or a label would scroll though it was drawn centred, or stand still though it was
        // cut off.
        const double overflow = textWidth - (width() - 20);
        // A new width makes the old distance wrong, so the scroll starts over, or stays off when
        // the label now fits.
        m_marquee->stop();
        m_offset = 0;
        if (overflow <= 0) return;
        // A longer way takes longer, so the speed stays readable: an overflow of 30 gives 2400 +
        // 1200 = 3600 ms a round. The keys rest at the start, go to the end, rest there and come
        // back, so the endless loop has no jump. The easing applies to the progress of the whole
        // round, not to each stretch between two keys.
        m_marquee->setDuration(int(2400 + overflow * 40));
        m_marquee->setKeyValueAt(0.0, 0.0);
        m_marquee->setKeyValueAt(0.2, 0.0);
        m_marquee->setKeyValueAt(0.5, overflow);
        m_marquee->setKeyValueAt(0.7, overflow);
        m_marquee->setKeyValueAt(1.0, 0.0);
        m_marquee->setEasingCurve(QEasingCurve::InOutQuad);
        m_marquee->start();
    }

    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
        m_pressPos = e->position().toPoint();
        m_pressed = true;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // The mouse moved with the button down: the desktop's drag.
        if (m_pressed && (e->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance())
            startDrag();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const bool tap = m_pressed && e->button() == Qt::LeftButton;
        m_pressed = false;
        // Letting go outside the tile cancels the tap. After a hold or a drag m_pressed is already
        // false, so neither opens the shortcut.
        if (tap && rect().contains(e->position().toPoint())) m_page->onTap(m_id);
    }

    void dragEnterEvent(QDragEnterEvent* e) override {
        if (dragPayload(e->mimeData()).isEmpty()) return e->ignore();
        m_dropHover = true;
        update();
        e->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override {
        m_dropHover = false;
        update();
    }
    void dropEvent(QDropEvent* e) override {
        m_dropHover = false;
        update();
        const QString dragged = dragPayload(e->mimeData());
        // The payload is checked again here, as dragEnterEvent keeps nothing of what it saw.
        if (dragged.isEmpty()) return e->ignore();
        e->acceptProposedAction();
        m_page->dropOnTile(dragged, m_box, m_index);
    }

private:
    void startDrag() {
        // The drag takes over the mouse from here; with the flag cleared, further moves cannot
        // start a second drag.
        m_pressed = false;
        QPointer<ShortcutTile> self(this);
        auto* mime = new QMimeData;
        mime->setData(QLatin1String(ShortcutPage::kMimeType), m_id.toUtf8());
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->setPixmap(chip());
        // The carried picture has the tile's size, so the press position inside the tile is also
        // the right point to hold it by.
        drag->setHotSpot(m_pressPos);
        m_dragSource = true;
        update();
        drag->exec(Qt::MoveAction);
        // exec() runs until the drop, and events are handled meanwhile. The rebuild that a drop
        // schedules can delete this tile before exec() returns, so its members are used only if it
        // still exists.
        if (!self) return;
        m_dragSource = false;
        update();
    }

    // What the pointer carries: icon and bold label on the primary container colour, with a shadow.
    [[nodiscard]] QPixmap chip() const {
        const ColorScheme& s = AppTheme::scheme();
        const qreal ratio = devicePixelRatioF();
        // The pixmap is made in device pixels and then given the ratio, so the drawing below works
        // in logical pixels and stays sharp on a scaled screen.
        QPixmap pixmap(size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The margins hold the shadow. In a tile 80 high the body spans 2 to 70; the widest shadow
        // is moved down by 4 and grown by 4, so it ends at 78, inside the picture.
        const QRectF body = QRectF(rect()).adjusted(4, 2, -4, -10);
        // Four faint layers from wide to narrow lie over each other, so the shadow is darkest near
        // the body and fades outwards.
        for (int i = 4; i > 0; --i) {
            QPainterPath shadow;
            shadow.addRoundedRect(body.translated(0, 4).adjusted(-i, -i, i, i), kTileRadius + i, kTileRadius + i);
            p.fillPath(shadow, QColor(0, 0, 0, 18));
        }
        QPainterPath shape;
        shape.addRoundedRect(body, kTileRadius, kTileRadius);
        p.fillPath(shape, s.primaryContainer);
        const QFont font = labelFont(this->font(), QFont::Bold);
        const QFontMetrics fm(font);
        const int top = int(body.top() + (body.height() - (kTileIconSize + 6 + fm.height())) / 2);
        p.drawPixmap(QPointF((width() - kTileIconSize) / 2.0, top),
                     paintedIconPixmap(ShortcutPage::icon(m_id), kTileIconSize, s.onPrimaryContainer, ratio));
        p.setFont(font);
        p.setPen(s.onPrimaryContainer);
        p.drawText(QRectF(body.left() + 4, top + kTileIconSize + 6, body.width() - 8, fm.height()),
                   Qt::AlignHCenter | Qt::AlignVCenter,
                   fm.elidedText(ShortcutPage::label(m_id), Qt::ElideRight, int(body.width() - 8)));
        return pixmap;
    }

    ShortcutPage* m_page;
    QString m_id;
    ShortcutPage::Box m_box;
    int m_index;
    HoldAction* m_move;
    QVariantAnimation* m_marquee;
    double m_offset = 0;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_dropHover = false;
    bool m_dragSource = false;
};

// A dashed tile-sized place after a box's last tile while a drag hovers over the box's free space.
class DropPlaceholder final : public QWidget {
public:
    explicit DropPlaceholder(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("shortcutDropPlaceholder"));
        setFixedHeight(kTileHeight);
        // Lookups by pointer position pass over the placeholder, so the box stays the widget under
        // the pointer when the placeholder appears there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintDashedOutline(p, rect(), AppTheme::scheme().primary);
    }
};

}  // namespace

// A box of tiles on the surface colour, two tiles a row; its free space takes drops.
class ShortcutBox final : public QWidget {
public:
    // Two columns with equal stretch keep the tiles the same width, also when a row holds only
    // one.
    ShortcutBox(ShortcutPage* page, ShortcutPage::Box box, QWidget* parent)
        : QWidget(parent), m_page(page), m_box(box), m_grid(new QGridLayout(this)) {
        setObjectName(box == ShortcutPage::Box::Favorites ? QStringLiteral("shortcutFavorites")
                                                          : QStringLiteral("shortcutReserves"));
        setAcceptDrops(true);
        m_grid->setContentsMargins(kGap, kGap, kGap, kGap);
        m_grid->setSpacing(kGap);
        m_grid->setColumnStretch(0, 1);
        m_grid->setColumnStretch(1, 1);
    }

    // Makes every tile anew, since a tile keeps its box and index for life. Index 3 goes to row 1,
    // column 1. The placeholder pointer is reset too, so the next drag over the box makes a fresh
    // one at the place the new count gives.
    void setTiles(const QStringList& ids) {
        clearLayout(m_grid);
        m_placeholder = nullptr;
        for (int i = 0; i < ids.size(); ++i)
            m_grid->addWidget(new ShortcutTile(m_page, ids[i], m_box, i, this), i / 2, i % 2);
        m_count = int(ids.size());
        // An empty box keeps the height of one row, 80 + 2 * 12 = 104, so there is still a place
        // to drop a tile on.
        if (m_count == 0) setMinimumHeight(kTileHeight + 2 * kGap);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
        p.fillPath(shape, AppTheme::scheme().surface);
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (dragPayload(e->mimeData()).isEmpty()) return e->ignore();
        showPlaceholder(true);
        e->acceptProposedAction();
    }
    // Moving from the free space onto a tile also counts as leaving, as tiles take drops
    // themselves; the placeholder then gives way to the tile's own outline.
    void dragLeaveEvent(QDragLeaveEvent*) override { showPlaceholder(false); }
    void dropEvent(QDropEvent* e) override {
        showPlaceholder(false);
        const QString dragged = dragPayload(e->mimeData());
        if (dragged.isEmpty()) return e->ignore();
        e->acceptProposedAction();
        m_page->dropOnBox(dragged, m_box);
    }

private:
    void showPlaceholder(bool on) {
        if (on && !m_placeholder) {
            m_placeholder = new DropPlaceholder(this);
            // The first free cell after the tiles: with 5 tiles this is row 2, column 1.
            m_grid->addWidget(m_placeholder, m_count / 2, m_count % 2);
            m_placeholder->show();
        } else if (!on && m_placeholder) {
            m_grid->removeWidget(m_placeholder);
            // Deleted later rather than at once, because this runs inside a drag event of the box.
            m_placeholder->deleteLater();
            m_placeholder = nullptr;
        }
    }

    ShortcutPage* m_page;
    ShortcutPage::Box m_box;
    QGridLayout* m_grid;
    QPointer<QWidget> m_placeholder;
    int m_count = 0;
};

// The ids that may appear as tiles. The order matters: load fills Others in this order.
QStringList ShortcutPage::catalogue() {
    return {QStringLiteral("chat"),           QStringLiteral("masks"),        QStringLiteral("knowledge"),
            QStringLiteral("custom_prompts"), QStringLiteral("common_texts"), QStringLiteral("injected_prompts"),
            QStringLiteral("eventbook"),      QStringLiteral("mcp"),          QStringLiteral("livepage")};
}

QStringList ShortcutPage::defaultFavorites() {
    return {QStringLiteral("chat"), QStringLiteral("common_texts"), QStringLiteral("mcp"), QStringLiteral("livepage"),
            QStringLiteral("knowledge")};
}

QString ShortcutPage::label(const QString& id) {
    const ShortcutInfo* s = findShortcut(id);
    return s ? pickText(s->zh, s->en) : id;
}

PaintedIcon ShortcutPage::icon(const QString& id) {
    const ShortcutInfo* s = findShortcut(id);
    return s ? s->icon : PaintedIcon::apps;
}

QString ShortcutPage::route(const QString& id) {
    const ShortcutInfo* s = findShortcut(id);
    return s && s->route ? QString::fromLatin1(s->route) : QString();
}

ShortcutPage::ShortcutPage(PreferenceValueStore* preferences, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("shortcutPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(0);
    m_favoritesBox = new ShortcutBox(this, Box::Favorites, content);
    column->addWidget(m_favoritesBox);
    column->addSpacing(12);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("shortcutDivider"));
    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(16, 0, 16, 0);
    dividerRow->addWidget(divider);
    column->addLayout(dividerRow);
    column->addSpacing(12);
    m_reservesBox = new ShortcutBox(this, Box::Reserves, content);
    column->addWidget(m_reservesBox);
    column->addSpacing(12);
    m_hint = new QLabel(content);
    m_hint->setObjectName(QStringLiteral("shortcutHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_hint->setWordWrap(true);
    QFont hintFont = m_hint->font();
    hintFont.setPixelSize(12);
    m_hint->setFont(hintFont);
    m_hint->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    column->addWidget(m_hint);
    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Last, because load ends in rebuild, which needs both boxes and the hint to exist.
    load();
}

ShortcutPage::~ShortcutPage() = default;

// Only the favorites are stored; Others is whatever the catalogue has beyond them. No saved list,
// an empty one or no store gives the defaults, which leave masks, custom_prompts, injected_prompts
// and eventbook for Others. The defaults are not written back until the person changes something.
void ShortcutPage::load() {
    m_favorites = m_preferences ? m_preferences->getShortcutFavorites() : QStringList();
    if (m_favorites.isEmpty()) m_favorites = defaultFavorites();
    m_reserves.clear();
    for (const QString& id : catalogue())
        if (!m_favorites.contains(id)) m_reserves << id;
    rebuild();
}

// A saved favorite that is not in the catalogue, such as "cloud", gets no tile but stays in
// m_favorites, so later saves keep it.
QStringList ShortcutPage::shownTiles(Box box) const {
    if (box == Box::Reserves) return m_reserves;
    const QStringList known = catalogue();
    QStringList shown;
    for (const QString& id : m_favorites)
        if (known.contains(id)) shown << id;
    return shown;
}

void ShortcutPage::rebuild() {
    // Cleared here, so that a direct rebuild, as on a language change, also settles one that was
    // scheduled: its timer then finds nothing to do.
    m_rebuildPending = false;
    m_favoritesBox->setTiles(shownTiles(Box::Favorites));
    m_reservesBox->setTiles(shownTiles(Box::Reserves));
    m_hint->setText(pickText("长按或右键单击按钮，可在常用与备选之间移动",
                             "Hold a tile or right-click it to move it between Favorites and Others"));
}

void ShortcutPage::scheduleRebuild() {
    // A drop arrives inside a tile's own event handler: the tiles are replaced after it returns.
    if (m_rebuildPending) return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending) rebuild();
    });
}

void ShortcutPage::saveFavorites() {
    if (m_preferences) m_preferences->saveShortcutFavorites(m_favorites);
}

void ShortcutPage::onTap(const QString& id) {
    // "chat" has no route and is opened by the owner's hook instead. Without a hook, a route or a
    // navigator a tap does nothing.
    if (id == QLatin1String("chat")) {
        if (m_hooks.openChatDefaults) m_hooks.openChatDefaults(this);
        return;
    }
    const QString name = route(id);
    if (name.isEmpty()) return;
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pushNamed(name);
}

// Moves an id inside one list; returns false and leaves the list alone when the id is not in it.
// `index` is the target's place before the removal.
bool ShortcutPage::reorder(QStringList& list, const QString& dragged, int index) {
    const int from = int(list.indexOf(dragged));
    if (from < 0) return false;
    list.removeAt(from);
    const int length = int(list.size());
    // Either way the dragged id lands right after the tile it was dropped on.
    const int at = from >= index ? std::clamp(index + 1, 0, length) : std::clamp(index, 0, length);
    list.insert(at, dragged);
    return true;
}

// The index counts the tiles shown in the target box; one out of range, or a tile dropped on
// itself, changes nothing. The id must be in one of the two lists, so an unknown id in a payload
// is dropped. An id that changes boxes leaves its old list first, so it is never in both.
void ShortcutPage::dropOnTile(const QString& dragged, Box box, int index) {
    const QStringList shown = shownTiles(box);
    if (index < 0 || index >= shown.size() || dragged == shown[index]) return;
    if (box == Box::Favorites) {
        if (m_favorites.contains(dragged)) {
            reorder(m_favorites, dragged, index);
        } else if (m_reserves.contains(dragged)) {
            m_reserves.removeAll(dragged);
            m_favorites.insert(std::clamp(index + 1, 0, int(m_favorites.size())), dragged);
        } else {
            return;
        }
        saveFavorites();
    } else {
        if (m_reserves.contains(dragged)) {
            // No save here: the order inside Others is not stored and lasts only until the next
            // load.
            reorder(m_reserves, dragged, index);
        } else if (m_favorites.contains(dragged)) {
            m_favorites.removeAll(dragged);
            m_reserves.insert(std::clamp(index + 1, 0, int(m_reserves.size())), dragged);
            saveFavorites();
        } else {
            return;
        }
    }
    scheduleRebuild();
}

// Moves an id to the end of the other list. Hold, context menu and a drop on free space all end
// here. An id already in the target box stays where it is, and nothing is saved.
void ShortcutPage::dropOnBox(const QString& dragged, Box box) {
    if (box == Box::Favorites) {
        if (m_favorites.contains(dragged) || !m_reserves.contains(dragged)) return;
        m_reserves.removeAll(dragged);
        m_favorites << dragged;
    } else {
        if (!m_favorites.contains(dragged)) return;
        m_favorites.removeAll(dragged);
        m_reserves << dragged;
    }
    saveFavorites();
    scheduleRebuild();
}

void ShortcutPage::changeEvent(QEvent* event) {
    // Tiles take their tooltip and menu text when they are made, so a new language needs new
    // tiles, not just a repaint.
    if (event->type() == QEvent::LanguageChange) rebuild();
    QWidget::changeEvent(event);
}

}  // namespace vorel
