#include "core/ui/layout_helpers.h"
#include "core/ui/plain_text.h"


#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace vorel {

void clearLayout(QLayout* layout) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QWidget* busyIndicatorArea(QWidget* parent) {
    auto* area = new QWidget(parent);
    auto* column = new QVBoxLayout(area);
    column->addStretch();
    auto* bar = new QProgressBar(area);
    bar->setObjectName(QStringLiteral("busyIndicator"));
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

void placeDialogOver(QDialog* dialog, QWidget* over) {
    if (!dialog || !over) return;
    QWidget* window = over->window();
    if (!window || !window->isVisible() || !dialog->isWindow()) return;
    const QRect frame = window->geometry();
    QSize size = dialog->testAttribute(Qt::WA_Resized) ? dialog->size() : dialog->sizeHint();
    if (!size.isValid() || size.isEmpty()) size = dialog->size();  // no layout to ask
    size = size.boundedTo(frame.size()).expandedTo(dialog->minimumSize()).boundedTo(dialog->maximumSize());
    dialog->resize(size);
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(frame.center());
    if (const QScreen* screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        if (placed.right() > room.right()) placed.moveRight(room.right());
        if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
        if (placed.left() < room.left()) placed.moveLeft(room.left());
        if (placed.top() < room.top()) placed.moveTop(room.top());
    }
    dialog->move(placed.topLeft());
}

}  // namespace vorel
