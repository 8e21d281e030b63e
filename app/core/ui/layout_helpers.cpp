/*
 * Builds small widgets, empties layouts and fits dialogs, menus, button text and scroll content
 * into windows that may be narrow. Each function works alone on what it is given, except that
 * placeDialogOver takes its limits from dialogArea and fitToViewportWidth leaves a
 * ViewportWidthFollower behind that goes on listening to the viewport. Sizes are settled before
 * positions, since clamping a position needs the final width and height.
 */
#include "core/ui/layout_helpers.h"
#include "core/ui/plain_text.h"
#include "core/ui/window_drag_strip.h"


#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Calls its function with the width of the viewport it watches whenever that viewport is resized.
class ViewportWidthFollower final : public QObject {
public:
    // Being a child of the viewport, it is deleted with it and needs no other owner. The first fit
    // runs here, before any resize event.
    ViewportWidthFollower(QWidget* viewport, std::function<void(int)> fit)
        : QObject(viewport), m_fit(std::move(fit)), m_width(viewport->width()) {
        viewport->installEventFilter(this);
        m_fit(m_width);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const int width = static_cast<QWidget*>(watched)->width();
            // A change of height alone is skipped. The new width is stored before the call, so a
            // resize to that same width raised from inside `m_fit` does not run it again.
            if (width != m_width) {
                m_width = width;
                m_fit(width);
            }
        }
        // False lets the viewport handle its own resize as usual.
        return false;
    }

private:
    std::function<void(int)> m_fit;
    int m_width;
};

}  // namespace

void clearLayout(QLayout* layout) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // The item only refers to the widget, so deleting it now leaves the widget alive until its
        // deferred deletion.
        delete item;
    }
}

QWidget* busyIndicatorArea(QWidget* parent) {
    auto* area = new QWidget(parent);
    auto* column = new QVBoxLayout(area);
    column->addStretch();
    auto* bar = new QProgressBar(area);
    bar->setObjectName(QStringLiteral("busyIndicator"));
    // An empty range makes Qt show a busy animation instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 4);
    column->addWidget(bar, 0, Qt::AlignCenter);
    column->addStretch();
    return area;
}

QLabel* centredText(const QString& text, int pixelSize, bool bold, const char* name, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    if (name) label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    label->setFont(f);
    return label;
}

QLabel* boldLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QRect dialogArea(const QWidget* window) {
    QRect area = window->geometry();
    // The search also descends into child windows, so a strip counts only if it belongs to
    // `window` itself. Its lower edge moves the top down while the bottom stays: a window at y 100
    // with a 40-pixel strip at its top gives an area starting at 140.
    for (const WindowDragStrip* strip : window->findChildren<const WindowDragStrip*>())
        if (strip->isVisible() && strip->window() == window) {
            area.setTop(area.top() + strip->mapTo(window, QPoint(0, strip->height())).y());
            break;
        }
    return area;
}

void placeDialogOver(QDialog* dialog, QWidget* over) {
    if (!dialog || !over) return;
    QWidget* window = over->window();
    if (!window || !window->isVisible() || !dialog->isWindow()) return;
    const QRect frame = dialogArea(window);
    // WA_Resized marks a dialog that was given a size explicitly; that size is kept, otherwise the
    // size hint is asked.
    QSize size = dialog->testAttribute(Qt::WA_Resized) ? dialog->size() : dialog->sizeHint();
    if (!size.isValid() || size.isEmpty()) size = dialog->size();  // no layout to ask
    // The later bound wins: a 500-wide dialog over a 360-wide area becomes 360, but a minimum
    // width of 400 brings it back to 400.
    size = size.boundedTo(frame.size()).expandedTo(dialog->minimumSize()).boundedTo(dialog->maximumSize());
    // Made narrower than it asked for, wrapping text takes more lines: the height follows the width.
    if (QLayout* layout = dialog->layout(); layout && layout->hasHeightForWidth())
        size.setHeight(std::min(std::max(size.height(), layout->totalHeightForWidth(size.width())),
                                std::min(frame.height(), dialog->maximumHeight())));
    dialog->resize(size);
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(frame.center());
    // Right and bottom are corrected before left and top, so a dialog larger than the screen keeps
    // its top-left corner visible.
    if (const QScreen* screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        if (placed.right() > room.right()) placed.moveRight(room.right());
        if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
        if (placed.left() < room.left()) placed.moveLeft(room.left());
        if (placed.top() < room.top()) placed.moveTop(room.top());
    }
    dialog->move(placed.topLeft());
}

void popupInsideWindow(QMenu* menu, QPoint globalPos, const QWidget* over) {
    if (!menu) return;
    const QWidget* window = over ? over->window() : nullptr;
    if (!window || !window->isVisible()) {
        menu->popup(globalPos);
        return;
    }
    // Polishing applies the style first, so that the size hint measures the menu as it will be
    // drawn.
    menu->ensurePolished();
    const QSize size = menu->sizeHint();
    const QRect room(window->mapToGlobal(QPoint(0, 0)), window->size());
    QPoint at = globalPos;
    // QRect::right() is left + width - 1, hence the + 1. In a window from x 100, 400 wide, a
    // 150-wide menu asked for at 450 opens at 350. The outer qMax lets the left edge win when the
    // menu is wider than the window.
    at.setX(qMax(room.left(), qMin(at.x(), room.right() + 1 - size.width())));
    at.setY(qMax(room.top(), qMin(at.y(), room.bottom() + 1 - size.height())));
    menu->popup(at);
}

void setElidedButtonText(QAbstractButton* button, const QString& text, int maxTextWidth) {
    if (!button) return;
    button->ensurePolished();  // the style sheet may set the font the text is measured in
    const QString shown = button->fontMetrics().elidedText(text, Qt::ElideRight, std::max(maxTextWidth, 1));
    button->setText(shown);
    // The tooltip is replaced on each call, so text that fits also clears the one left by a longer
    // text.
    button->setToolTip(shown == text ? QString() : plainToolTip(text));
}

void fitToViewportWidth(QScrollArea* scroll, std::function<void(int width)> fit) {
    if (!scroll || !fit) return;
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport owns the follower. A second call adds another beside the first, and both fits
    // then run.
    new ViewportWidthFollower(scroll->viewport(), std::move(fit));
}

}  // namespace vorel
