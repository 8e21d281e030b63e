/*
 * Draws the top of a feed: a gradient, a faint picture over it, a refresh chip, and a ringed
 * avatar above the role's name. setRefresh(), setRole() and resizeEvent() all end in place(),
 * which positions the parts by hand from the current size and their size hints, as there is no
 * layout object. A click on the chip leaves as refreshRequested(), and progress comes back in
 * through setRefresh().
 */
#include "moments/ui/moments_feed_header.h"

#include "core/ui/avatar_widget.h"
#include "core/ui/busy_spinner.h"
#include "core/l10n.h"
#include "core/ui/background_image.h"
#include "core/ui/elided_label.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace vorel {

namespace {

constexpr int kHeaderAvatar = 80;
constexpr int kHeaderRing = 3;
constexpr double kHeaderPictureOpacity = 0.3;

// A white disc behind the avatar: its ring.
class AvatarRing final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()));
    }
};

}  // namespace

MomentsFeedHeader::MomentsFeedHeader(WebPictureLoader::Options pictures, QWidget* parent)
    : QWidget(parent), m_picture(new BackgroundImage(this)) {
    setObjectName(QStringLiteral("momentsHeader"));
    setFixedHeight(kHeight);
    m_picture->setWebOnly(true);
    m_picture->setAllowLocalAddresses(pictures.allowLocal);
    m_picture->setTrustedOrigins(pictures.trustedOrigins);

    m_refresh = new QPushButton(this);
    m_refresh->setObjectName(QStringLiteral("momentsRefreshChip"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setStyleSheet(QStringLiteral(
        "#momentsRefreshChip { background: rgba(0,0,0,110); color: white; border: 1px solid rgba(255,255,255,60);"
        " border-radius: 16px; padding: 6px 14px; }"));
    m_spinner = new BusySpinner(14, 2, Qt::white, m_refresh);
    m_spinner->hide();
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (!m_generating) Q_EMIT refreshRequested();
    });

    m_ring = new AvatarRing(this);
    // 80 for the avatar plus 3 on both sides gives a disc of 86; moving the avatar to (3, 3)
    // leaves an even ring.
    m_ring->setFixedSize(kHeaderAvatar + 2 * kHeaderRing, kHeaderAvatar + 2 * kHeaderRing);
    auto* shadow = new QGraphicsDropShadowEffect(m_ring);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(12);
    m_ring->setGraphicsEffect(shadow);
    m_avatar = new AvatarWidget(QString(), kHeaderAvatar, false, m_ring);
    m_avatar->move(kHeaderRing, kHeaderRing);
    // One line at the right, cut with an ellipsis when the name is longer than the width.
    m_name = new ElidedLabel({}, 1, this);
    m_name->setObjectName(QStringLiteral("momentsHeaderName"));
    QFont bold = m_name->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    m_name->setFont(bold);
    m_name->setColor(Qt::white);
    m_name->setHorizontalAlignment(Qt::AlignRight);
    // Has to come after all the children exist, since place() measures and moves them.
    setRefresh(false, false);
}

void MomentsFeedHeader::setPicture(const QString& address) { m_picture->setImagePath(address, kHeaderPictureOpacity); }

void MomentsFeedHeader::setRole(const QString& avatar, const QString& name) {
    m_avatar->setAvatar(avatar);
    m_name->setText(name);
    // A new name may change the label's size hint, from which place() takes the height of the
    // bottom line and the ring's position above it.
    place();
}

void MomentsFeedHeader::setRefresh(bool shown, bool generating) {
    m_generating = generating;
    m_refresh->setVisible(shown);
    m_refresh->setText(generating ? pickText("刷新中...", "Refreshing...") : pickText("刷新动态", "Refresh moments"));
    // While generating a spinner stands where the sparkle was.
    QPixmap blank(16, 16);
    // The icon stays 16 wide but invisible, so the text keeps clear of the spinner that turns in
    // its place.
    blank.fill(Qt::transparent);
    m_refresh->setIcon(generating ? QIcon(blank) : paintedIcon(PaintedIcon::sparkle, Qt::white));
    m_refresh->setEnabled(!generating);
    m_spinner->setVisible(generating);
    // The two texts can differ in width, so the chip is measured again and the name fitted beside
    // it.
    place();
}

void MomentsFeedHeader::place() {
    m_picture->setGeometry(rect());
    const QSize chip = m_refresh->sizeHint();
    m_refresh->setGeometry(16, height() - 16 - chip.height(), chip.width(), chip.height());
    // In the chip's own coordinates: 1 for the border and 14 for the left padding put the spinner
    // over the blank icon.
    m_spinner->move(15, (chip.height() - m_spinner->height()) / 2);
    const int nameHeight = m_name->sizeHint().height();
    // Counted up from the bottom: margin 16, the name, a gap of 6, then the ring. With a name 20
    // high the ring starts at 280 - 16 - 20 - 6 - 86 = 152.
    const int ringTop = height() - 16 - nameHeight - 6 - m_ring->height();
    m_ring->move(width() - 16 - m_ring->width(), ringTop);
    // The name shares the bottom line with the refresh chip: it takes the room right of it.
    const int nameLeft = m_refresh->isHidden() ? 16 : 16 + chip.width() + 8;
    // A chip 120 wide puts the name at 144, so a header 400 wide leaves it 240; in a very narrow
    // one qMax keeps the width from going negative. The chip is tested with isHidden() because
    // isVisible() is also false while the header itself is not yet on screen.
    m_name->setGeometry(nameLeft, height() - 16 - nameHeight, qMax(0, width() - 16 - nameLeft), nameHeight);
}

void MomentsFeedHeader::resizeEvent(QResizeEvent*) { place(); }

void MomentsFeedHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient diagonal(rect().topLeft(), rect().bottomRight());
    diagonal.setColorAt(0, QColor(0x21, 0x21, 0x21));
    diagonal.setColorAt(1, QColor(0x12, 0x12, 0x12));
    p.fillRect(rect(), diagonal);
}

}  // namespace vorel
