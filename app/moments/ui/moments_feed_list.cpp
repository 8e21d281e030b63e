/*
 * Shows a role's feed as one list of keyed rows: a header, then an empty note, a spinner or the
 * moments, and at the end a load-more button and a footer. Controller signals lead to refresh(),
 * which first brings the id index up to date in followMoments(), then updates the rows already
 * built, and last hands the new key list to the base class. buildRow() makes the widget that
 * belongs to a key. User input goes out through MomentsFeedActions. The controller and the actions
 * are held by reference and must outlive the list.
 */
#include "moments/ui/moments_feed_list.h"

#include "core/ui/busy_spinner.h"
#include "core/l10n.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "moments/moments_page_controller.h"
#include "moments/ui/moment_row_widget.h"
#include "moments/ui/moments_feed_actions.h"
#include "moments/ui/moments_feed_header.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Fixed rows have plain keys and moments have a prefix, so a moment whose id is "header" gets
// "m:header" and cannot be taken for the header row.
const QString kHeaderKey = QStringLiteral("header");
const QString kEmptyKey = QStringLiteral("empty");
const QString kSpinnerKey = QStringLiteral("spinner");
const QString kMoreKey = QStringLiteral("more");
const QString kFooterKey = QStringLiteral("footer");
const QString kMomentPrefix = QStringLiteral("m:");
constexpr int kFooterPadding = 20;

// The application's mark, drawn: a rounded emblem with a "V" and the name beside it.
class FooterLogo final : public QWidget {
public:
    using QWidget::QWidget;
    // The padding lies wholly below the mark, since paintEvent() centres it within the logo height
    // only.
    QSize sizeHint() const override { return {200, MomentsFeedList::kFooterLogoHeight + kFooterPadding}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(0.5);
        const int logo = MomentsFeedList::kFooterLogoHeight;
        QFont font = p.font();
        font.setPixelSize(30);
        font.setBold(true);
        p.setFont(font);
        const QString name = QStringLiteral("VOrel");
        // Measured after setFont(), as fontMetrics() describes the painter's current font.
        const int textWidth = p.fontMetrics().horizontalAdvance(name);
        const int emblem = 44;
        const int total = emblem + 12 + textWidth;
        // Centres emblem, gap and name as one block. With a name 84 wide the block is 44 + 12 + 84
        // = 140, so in a row 400 wide it starts at 130.
        const QPointF origin((width() - total) / 2.0, (logo - emblem) / 2.0);
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(origin, QSizeF(emblem, emblem)), 12, 12);
        // The points are fractions of the emblem, so the letter scales with it: at 44 its lowest
        // point is 31.68 below the top edge.
        QPainterPath v;
        v.moveTo(origin + QPointF(emblem * 0.28, emblem * 0.3));
        v.lineTo(origin + QPointF(emblem * 0.5, emblem * 0.72));
        v.lineTo(origin + QPointF(emblem * 0.72, emblem * 0.3));
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(v);
        p.setPen(Qt::white);
        p.drawText(QRectF(origin.x() + emblem + 12, 0, textWidth + 4, logo), Qt::AlignVCenter | Qt::AlignLeft, name);
    }
};

// Returns the button without icon or text. updateEmptyBlock() fills these in and finds both
// widgets by the object names set here, so a name changed here must change there too.
QPushButton* sparkleButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("momentsGenerateButton"));
    button->setProperty("role", QStringLiteral("filled"));
    auto* spinner = new BusySpinner(14, 2, Qt::white, button);
    spinner->setObjectName(QStringLiteral("momentsGenerateSpinner"));
    spinner->move(14, 9);
    spinner->hide();
    return button;
}

}  // namespace

MomentsFeedList::MomentsFeedList(MomentsPageController& controller, MomentsFeedActions& actions, Options options,
                                 QWidget* parent)
    : WindowedRowList(-1, 160, parent), m_controller(controller), m_actions(actions), m_options(std::move(options)) {
    setObjectName(QStringLiteral("momentsFeed"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The gaps between rows and below the last one match the rows' own surface.
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, AppTheme::scheme().surface);
    palette.setColor(QPalette::Window, AppTheme::scheme().surface);
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    // A scroll builds at once only the rows that come into sight.
    setBuildAheadWhenIdle(true);
    // These two signals name no moment and so run the full refresh; the two below carry an id and
    // touch just that row, if it is built.
    connect(&m_controller, &MomentsPageController::momentsChanged, this, &MomentsFeedList::refresh);
    connect(&m_controller, &MomentsPageController::stateChanged, this, &MomentsFeedList::refresh);
    connect(&m_controller, &MomentsPageController::replyStateChanged, this, [this](const QString& id) {
        if (MomentRowWidget* row = rowFor(id)) updateRowState(row);
    });
    connect(&m_controller, &MomentsPageController::commentTextChanged, this, [this](const QString& id) {
        if (MomentRowWidget* row = rowFor(id)) row->setCommentText(m_controller.commentText(id));
    });
    // Fills the list from what the controller already holds, without waiting for a first signal.
    refresh();
}

// Reads m_momentKeys, so followMoments() must have run for the controller's current moments. Two
// moments a and b with more to load give header, m:a, m:b, more, footer.
QStringList MomentsFeedList::keys() const {
    const Json& moments = m_controller.moments();
    QStringList keys{kHeaderKey};
    if (moments.empty()) keys << kEmptyKey;
    // While loading, the spinner takes the place of the moments, the load-more button and the
    // footer. With no moments it stands below the empty block, which remains.
    if (m_controller.isLoading()) {
        keys << kSpinnerKey;
        return keys;
    }
    keys << m_momentKeys;
    if (!moments.empty() && m_controller.hasMore()) keys << kMoreKey;
    if (!moments.empty()) keys << kFooterKey;
    return keys;
}

// Brings m_momentKeys and m_indexOfMoment in line with the controller. Returns true when the
// moments followed before are unchanged, so built rows need no new content, and false after a
// rebuild.
bool MomentsFeedList::followMoments() {
    const Json& moments = m_controller.moments();
    // refresh() also runs on mere state changes; an equal delivery number and an equal count mean
    // the keys still hold.
    if (m_controller.deliveries() == m_followedDeliveries && m_followedMoments == moments.size()) return true;
    // A page delivered after the moments followed so far adds its own keys alone: "load more" costs
    // the page, not everything loaded before it.
    const bool appended = m_controller.deliveries() == m_followedDeliveries + 1 &&
                          m_controller.unchangedByLastDelivery() == m_followedMoments && m_followedMoments > 0;
    // With 20 moments followed and one delivery that keeps those 20 and brings the count to 30,
    // the loop starts at 20 and adds at most ten keys. The unchanged count speaks of the last
    // delivery only, so two deliveries since the last look start over at 0.
    size_t from = m_followedMoments;
    if (!appended) {
        m_indexOfMoment.clear();
        m_momentKeys.clear();
        from = 0;
    }
    for (size_t i = from; i < moments.size(); ++i) {
        const QString id = jsonText(moments[i], "id");
        // A repeated id keeps its first position and gets no second key, so each key names one
        // row.
        if (m_indexOfMoment.contains(id)) continue;
        m_indexOfMoment.insert(id, int(i));
        m_momentKeys << kMomentPrefix + id;
    }
    m_followedDeliveries = m_controller.deliveries();
    // Counts repeated ids too, so it may exceed the number of keys; it is compared with the
    // controller's counts, not with m_momentKeys.
    m_followedMoments = moments.size();
    return appended;
}
// The role's own picture if it has one, else a placeholder made from the role's id: id 7 gives the
// base followed by seed/7/400/280. The base is joined as it is, so it must bring its own closing
// slash.
QString MomentsFeedList::headerPicture() const {
    const QString chosen = jsonText(m_controller.currentRoleConfig(), "headerImage");
    if (!chosen.isEmpty()) return chosen;
    // The same picture for a role every time: the service draws it from the role's id.
    return m_options.placeholderBase + QStringLiteral("seed/") + jsonText(m_controller.currentRoleConfig(), "id") +
           QStringLiteral("/400/280");
}

void MomentsFeedList::refresh() {
    const Json& moments = m_controller.moments();
    // Must come before the loop and before keys(), as both use the index or the key list it
    // renews.
    const bool kept = followMoments();
    for (int row : builtRows()) {
        QWidget* w = rowWidget(row);
        if (auto* moment = qobject_cast<MomentRowWidget*>(w)) {
            if (kept) {
                // Its moment is as it was; only its state (commenting, typing) may have changed.
                updateRowState(moment);
                continue;
            }
            const int index = m_indexOfMoment.value(moment->momentId(), -1);
            // The moment has left the feed: the row is not touched, and its key is missing from
            // the list passed to setRows().
            if (index < 0) continue;
            // The index was renewed above, so it fits the present array even if the moment has
            // moved.
            moment->setMoment(moments[size_t(index)]);
            updateRowState(moment);
        } else if (auto* header = qobject_cast<MomentsFeedHeader*>(w)) {
            updateHeader(header);
        } else if (rowKey(row) == kEmptyKey) {
            updateEmptyBlock(w);
        }
    }
    setRows(keys());
}

// Null when there is no widget for that key or it is not a moment row; qobject_cast passes null
// through, and the signal handlers test for it.
MomentRowWidget* MomentsFeedList::rowFor(const QString& momentId) const {
    return qobject_cast<MomentRowWidget*>(rowWidget(rowOf(kMomentPrefix + momentId)));
}

MomentsFeedHeader* MomentsFeedList::header() const {
    return qobject_cast<MomentsFeedHeader*>(rowWidget(rowOf(kHeaderKey)));
}

void MomentsFeedList::updateHeader(MomentsFeedHeader* header) const {
    const Json& role = m_controller.currentRoleConfig();
    header->setPicture(headerPicture());
    header->setRole(jsonText(role, "avatar"), jsonText(role, "name"));
    // With no moments the chip hides, as the empty block offers the same action with its own
    // button.
    header->setRefresh(!m_controller.moments().empty(), m_controller.isGenerating());
}

void MomentsFeedList::updateEmptyBlock(QWidget* block) const {
    auto* button = block->findChild<QPushButton*>(QStringLiteral("momentsGenerateButton"));
    auto* spinner = block->findChild<QWidget*>(QStringLiteral("momentsGenerateSpinner"));
    if (!button || !spinner) return;
    const bool generating = m_controller.isGenerating();
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    button->setIcon(generating ? QIcon(blank) : paintedIcon(PaintedIcon::sparkle, AppTheme::scheme().onPrimary));
    button->setText(generating ? pickText("刷新中...", "Refreshing...") : pickText("刷新动态", "Refresh moments"));
    button->setEnabled(!generating);
    spinner->setVisible(generating);
}

void MomentsFeedList::updateRowState(MomentRowWidget* row) const {
    const QString id = row->momentId();
    const std::optional<QString> open = m_controller.commentingMomentId();
    // The controller names at most one moment as being commented on, so opening the box on one row
    // closes it on the others when they are updated.
    row->setCommenting(open && *open == id, m_controller.commentText(id));
    row->setTyping(m_controller.isGeneratingReply(id));
}

QWidget* MomentsFeedList::buildRow(int row) {
    const QString key = rowKey(row);
    if (key == kHeaderKey) {
        auto* header = new MomentsFeedHeader(m_options.pictures, viewport());
        connect(header, &MomentsFeedHeader::refreshRequested, this, [this] { m_actions.generateNewMoments(); });
        updateHeader(header);
        return header;
    }
    if (key == kEmptyKey) {
        auto* block = new QWidget(viewport());
        block->setObjectName(QStringLiteral("momentsEmptyBlock"));
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(16, 40, 16, 40);
        column->setSpacing(16);
        auto* text = new QLabel(pickText("暂无朋友圈动态", "No moments now"), block);
        text->setObjectName(QStringLiteral("momentsEmptyText"));
        text->setAlignment(Qt::AlignCenter);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, QColor(255, 255, 255, 150));
        text->setPalette(palette);
        column->addWidget(text);
        QPushButton* button = sparkleButton(block);
        connect(button, &QPushButton::clicked, this, [this] {
            if (!m_controller.isGenerating()) m_actions.generateNewMoments();
        });
        column->addWidget(button, 0, Qt::AlignCenter);
        // Gives the button its first icon, text and state; later changes come through refresh().
        updateEmptyBlock(block);
        return block;
    }
    if (key == kSpinnerKey) {
        auto* holder = new QWidget(viewport());
        holder->setObjectName(QStringLiteral("momentsLoading"));
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 32, 0, 32);
        column->addWidget(new BusySpinner(28, 3, Qt::gray, holder), 0, Qt::AlignCenter);
        return holder;
    }
    if (key == kMoreKey) {
        auto* holder = new QWidget(viewport());
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(16, 12, 16, 12);
        auto* button = new QPushButton(paintedIcon(PaintedIcon::expandMore), pickText("加载更多", "Load more"), holder);
        button->setObjectName(QStringLiteral("momentsLoadMore"));
        connect(button, &QPushButton::clicked, this, [this] { m_actions.loadMoreMoments(); });
        column->addWidget(button, 0, Qt::AlignCenter);
        return holder;
    }
    if (key == kFooterKey) {
        auto* footer = new FooterLogo(viewport());
        footer->setObjectName(QStringLiteral("momentsFooter"));
        return footer;
    }
    // A key not handled above is a moment's: "m:42" without its prefix looks up id 42. An id
    // missing from the index gives -1 and a row made from an empty object, instead of an access
    // outside the array.
    const int index = m_indexOfMoment.value(key.mid(kMomentPrefix.size()), -1);
    const Json& moments = m_controller.moments();
    MomentRowContext context;
    const Json& role = m_controller.currentRoleConfig();
    context.roleAvatar = jsonText(role, "avatar");
    context.typingName = jsonText(role, "name");
    if (context.typingName.isEmpty()) context.typingName = QStringLiteral("AI");
    context.pictures = m_options.pictures;
    context.actions = &m_actions;
    auto* moment = new MomentRowWidget(index >= 0 ? moments[size_t(index)] : Json::object(), context, viewport());
    // A row may be built while its comment box is open or a reply is under way, so it takes over
    // that state at once.
    updateRowState(moment);
    return moment;
}

// Only moment rows are told their width here; the other kinds go by their own layouts or size
// hints.
void MomentsFeedList::prepareRow(QWidget* row, int width) {
    if (auto* moment = qobject_cast<MomentRowWidget*>(row)) moment->setRowWidth(width);
}

}  // namespace vorel
