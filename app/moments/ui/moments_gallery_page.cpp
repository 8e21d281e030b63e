/*
 * Shows a set of pictures as equal pages side by side on one strip and moves that strip beneath
 * fixed buttons. The strip's place is the current page's position plus m_offset, a pixel distance
 * that drags write, the settling animation brings back to zero and placePages turns into geometry.
 * Buttons, arrow keys and page-turning drags go through showPage, which also loads the
 * neighbouring pictures and updates the side buttons. The back, edit and Escape handlers close the
 * page by popping the navigator.
 */
#include "moments/ui/moments_gallery_page.h"

#include "core/ui/busy_spinner.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/share_utils.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/zoomable_image_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVariantMap>
#include <cmath>

namespace vorel {

namespace {

constexpr double kPageTurn = 0.2;     // share of the width a drag must pass to turn the page
constexpr double kEdgeDrag = 1 / 3.;  // how far the strip follows a drag past either end
constexpr int kSettleMs = 280;

QToolButton* whiteButton(QWidget* parent, const char* name, PaintedIcon icon, const QString& tip) {
    QToolButton* b = PageTitleBar::iconButton(parent, name, icon, tip);
    b->setIcon(paintedIcon(icon, Qt::white));
    return b;
}

QWidget* errorMark(QWidget* parent) {
    auto* mark = new QLabel(parent);
    mark->setPixmap(
        paintedIconPixmap(PaintedIcon::brokenImage, 48, QColor(255, 255, 255, 150), parent->devicePixelRatioF()));
    mark->setFixedSize(48, 48);
    return mark;
}

}  // namespace

// Flattens the arguments into plain strings, numbers and flags; the addresses become text here and
// QUrl again in argumentsFromVariant. Both methods must use the same key names, since a key only
// one of them knows is dropped without notice.
QVariant MomentsGalleryPage::argumentsToVariant(const Arguments& arguments) {
    QVariantMap map;
    map.insert(QStringLiteral("images"), arguments.images);
    map.insert(QStringLiteral("index"), arguments.index);
    map.insert(QStringLiteral("momentId"), arguments.momentId);
    map.insert(QStringLiteral("editable"), arguments.editable);
    map.insert(QStringLiteral("allowLocal"), arguments.pictures.allowLocal);
    QStringList origins;
    for (const QUrl& origin : arguments.pictures.trustedOrigins) origins << origin.toString();
    map.insert(QStringLiteral("trustedOrigins"), origins);
    map.insert(QStringLiteral("timeoutMs"), arguments.pictures.timeoutMs);
    return map;
}

// Missing keys fall back quietly: no pictures, index 0, not editable. Only the timeout needs a
// default of its own, as toInt() on a missing value would give 0.
MomentsGalleryPage::Arguments MomentsGalleryPage::argumentsFromVariant(const QVariant& value) {
    const QVariantMap map = value.toMap();
    Arguments arguments;
    arguments.images = map.value(QStringLiteral("images")).toStringList();
    arguments.index = map.value(QStringLiteral("index")).toInt();
    arguments.momentId = map.value(QStringLiteral("momentId")).toString();
    arguments.editable = map.value(QStringLiteral("editable")).toBool();
    arguments.pictures.allowLocal = map.value(QStringLiteral("allowLocal")).toBool();
    for (const QString& origin : map.value(QStringLiteral("trustedOrigins")).toStringList())
        arguments.pictures.trustedOrigins << QUrl(origin);
    arguments.pictures.timeoutMs = map.value(QStringLiteral("timeoutMs"), WebPictureLoader::kTimeoutMs).toInt();
    return arguments;
}

MomentsGalleryPage::MomentsGalleryPage(Arguments arguments, QWidget* parent)
    : QWidget(parent), m_arguments(std::move(arguments)), m_strip(new QWidget(this)), m_bar(new QWidget(this)),
      m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("momentsGallery"));
    setFocusPolicy(Qt::StrongFocus);
    const int count = int(m_arguments.images.size());
    // The inner max keeps the upper bound at 0 when there are no pictures, because std::clamp
    // needs its low bound not to exceed its high one. Index 7 of 3 pictures starts at page 2.
    m_start = std::clamp(m_arguments.index, 0, std::max(0, count - 1));
    m_current = m_start;
    for (int i = 0; i < count; ++i) {
        // Each picture gets its view at once, so m_views and the image list share their indices;
        // load() is left to loadNear.
        auto* view = new ZoomableImageView(m_arguments.images[i], m_arguments.pictures, m_strip);
        view->setViews(new BusySpinner(32, 3, Qt::white), errorMark(view));
        m_views << view;
    }

    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 6, 8, 6);
    auto* back = whiteButton(m_bar, "galleryBack", PaintedIcon::back, pickText("返回", "Back"));
    row->addWidget(back);
    row->addStretch(1);
    if (m_arguments.editable) {
        m_edit = whiteButton(m_bar, "galleryEdit", PaintedIcon::edit, pickText("编辑配图", "Edit image"));
        row->addWidget(m_edit);
        connect(m_edit, &QToolButton::clicked, this, [this] {
            if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(QString::fromLatin1(kEditResult));
        });
    }
    m_share = whiteButton(m_bar, "galleryShare", PaintedIcon::share, pickText("分享", "Share"));
    row->addWidget(m_share);
    connect(back, &QToolButton::clicked, this, [this] {
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
    });
    connect(m_share, &QToolButton::clicked, this, [this] { fireAndForget(shareImage()); });

    m_previous = whiteButton(this, "galleryPrevious", PaintedIcon::chevronLeft, pickText("上一张", "Previous"));
    m_next = whiteButton(this, "galleryNext", PaintedIcon::chevronRight, pickText("下一张", "Next"));
    for (QToolButton* b : {m_previous, m_next}) {
        b->setIconSize(QSize(32, 32));
        b->setVisible(count > 1);
    }
    connect(m_previous, &QToolButton::clicked, this, &MomentsGalleryPage::previous);
    connect(m_next, &QToolButton::clicked, this, &MomentsGalleryPage::next);

    m_animation->setDuration(kSettleMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_offset = v.toDouble();
        placePages();
    });
    loadNear(m_current);
    updateButtons();
}

ZoomableImageView* MomentsGalleryPage::view(int index) const {
    return index >= 0 && index < m_views.size() ? m_views[index] : nullptr;
}

void MomentsGalleryPage::loadNear(int index) {
    // view() answers null outside the list, so the first and last pages need no special case here.
    for (int i = index - 1; i <= index + 1; ++i)
        if (ZoomableImageView* v = view(i)) v->load();
}

void MomentsGalleryPage::updateButtons() {
    m_previous->setEnabled(m_current > 0);
    m_next->setEnabled(m_current < pageCount() - 1);
}

void MomentsGalleryPage::placePages() {
    const int w = width();
    // With a width of 800, page 2 at rest puts the strip at x = -1600; an offset of 50 moves it to
    // -1550.
    m_strip->setGeometry(int(std::lround(-m_current * double(w) + m_offset)), 0, w * std::max(1, pageCount()),
                         height());
    for (int i = 0; i < m_views.size(); ++i) m_views[i]->setGeometry(i * w, 0, w, height());
}

// The strip keeps its place on screen while the current page changes, then slides to it.
void MomentsGalleryPage::showPage(int index, bool animated) {
    if (pageCount() == 0) return;
    index = std::clamp(index, 0, pageCount() - 1);
    // Restates the offset relative to the new page. At width 800, going from page 0 to 1 with
    // offset -200 gives 600, and -800 + 600 is again -200, so nothing jumps before the slide.
    m_offset += (index - m_current) * double(width());
    m_current = index;
    loadNear(index);
    updateButtons();
    if (!animated) {
        // A slide still running would go on writing m_offset after the jump, so it is stopped
        // before the offset is cleared.
        m_animation->stop();
        m_offset = 0;
        placePages();
        return;
    }
    settle(index);
}

// The index is not needed: m_offset is measured from m_current, so the resting value is 0 on
// whichever page. OutBack runs slightly past that value and returns, which gives the spring.
void MomentsGalleryPage::settle(int) {
    m_animation->stop();
    m_animation->setStartValue(m_offset);
    m_animation->setEndValue(0.0);
    m_animation->setEasingCurve(QEasingCurve::OutBack);
    m_animation->start();
}

void MomentsGalleryPage::next() { showPage(m_current + 1); }
void MomentsGalleryPage::previous() { showPage(m_current - 1); }

QCoro::Task<void> MomentsGalleryPage::shareImage() {
    if (m_arguments.images.isEmpty()) co_return;
    // The picture the gallery opened at, whichever is shown now.
    const QString address = m_arguments.images[m_start];
    // The page may be closed while the share is under way, so members are out of reach after the
    // await unless self still holds; a failure is then dropped without a message.
    const QPointer<MomentsGalleryPage> self(this);
    std::exception_ptr failure;
    try {
        (void)co_await ShareUtils::shareText(pickText("分享图片: ", "Share image: ") + address,
                                             pickText("朋友圈图片分享", "Moments image share"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) ToastUtils::showError(pickText("分享图片失败: ", "Share image failed: ") + errorText(failure));
}

void MomentsGalleryPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void MomentsGalleryPage::resizeEvent(QResizeEvent*) {
    m_bar->setGeometry(0, 0, width(), m_bar->sizeHint().height());
    m_bar->raise();
    const int side = 48;
    m_previous->setGeometry(8, (height() - side) / 2, side, side);
    m_next->setGeometry(width() - side - 8, (height() - side) / 2, side, side);
    m_previous->raise();
    m_next->raise();
    // Page positions are multiples of the width, so a resize has to lay the strip and its views
    // out again.
    placePages();
}

void MomentsGalleryPage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        previous();
        break;
    case Qt::Key_Right:
        next();
        break;
    case Qt::Key_Escape:
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Drags that a zoomed-in picture did not take page the gallery.
void MomentsGalleryPage::mousePressEvent(QMouseEvent* event) {
    // With fewer than two pages m_dragFrom stays unset, which makes the move and release handlers
    // do nothing.
    if (event->button() != Qt::LeftButton || pageCount() < 2) return;
    m_animation->stop();
    // Taking the offset off lets a drag catch the strip in mid-slide. Pressed at x = 500 with
    // offset 120, the anchor is 380, and a move at 500 gives 120 again.
    m_dragFrom = event->position().x() - m_offset;
}

void MomentsGalleryPage::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom) return;
    double dx = event->position().x() - *m_dragFrom;
    const bool pastStart = m_current == 0 && dx > 0;
    const bool pastEnd = m_current == pageCount() - 1 && dx < 0;
    // Past either end the strip follows a third of the way: a 90 pixel drag moves it 30.
    if (pastStart || pastEnd) dx *= kEdgeDrag;
    m_offset = dx;
    placePages();
}

void MomentsGalleryPage::mouseReleaseEvent(QMouseEvent*) {
    if (!m_dragFrom) return;
    m_dragFrom.reset();
    // At width 1000 an offset of -200 or less turns forward and 200 or more turns back. Shorter
    // drags, and those past an end, slide back to the current page.
    const double turn = width() * kPageTurn;
    if (m_offset <= -turn && m_current < pageCount() - 1)
        showPage(m_current + 1);
    else if (m_offset >= turn && m_current > 0)
        showPage(m_current - 1);
    else
        settle(m_current);
}

}  // namespace vorel
