#include "core/ui/floating_dialog_frame.h"

#include "core/ui/app_theme.h"

#include <QDialog>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>

namespace vorel {

namespace {

const char* const kFloating = "floating";

// A one-pixel outline around the dialog, above its content and blind to the mouse.
class DialogEdge final : public QWidget {
public:
    explicit DialogEdge(QWidget* dialog) : QWidget(dialog) {
        setObjectName(QStringLiteral("floatingDialogEdge"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(AppTheme::scheme().outline, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The shade over the window while a dialog floats above it; for a dialog that closes on a click
// outside, it takes the window's clicks and closes the dialog with the first.
class WindowScrim final : public QWidget {
public:
    WindowScrim(QWidget* window, QDialog* closing) : QWidget(window), m_closing(closing) {
        setObjectName(QStringLiteral("floatingDialogScrim"));
        if (!closing) setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 120)); }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (m_closing) m_closing->reject();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

private:
    QPointer<QDialog> m_closing;
};

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

bool FloatingDialogFrame::closesOnOutsideClick(const QDialog* dialog) {
    return dialog && dialog->property("closesOnOutsideClick").toBool();
}

bool FloatingDialogFrame::isFloating(const QDialog* dialog, const QWidget* window) {
    if (!dialog || !window) return false;
    return dialog->width() < window->width() || dialog->height() < window->height();
}

FloatingDialogFrame::FloatingDialogFrame(QDialog* dialog, QWidget* window)
    : m_dialog(dialog), m_window(window), m_dialogObject(dialog), m_windowObject(window) {
    if (!isFloating(dialog, window)) return;
    dialog->setProperty(kFloating, true);
    repolish(dialog);
    m_edge = new DialogEdge(dialog);
    m_edge->setGeometry(dialog->rect());
    m_edge->show();
    m_edge->raise();
    dialog->installEventFilter(this);
    if (window->isVisible()) {
        m_scrim = new WindowScrim(window, closesOnOutsideClick(dialog) ? dialog : nullptr);
        m_scrim->setGeometry(window->rect());
        m_scrim->show();
        m_scrim->raise();
        window->installEventFilter(this);
    }
}

FloatingDialogFrame::~FloatingDialogFrame() {
    delete m_scrim.data();
    delete m_edge.data();
    if (m_dialog && m_dialog->property(kFloating).isValid()) {
        m_dialog->setProperty(kFloating, QVariant());
        repolish(m_dialog);
    }
}

bool FloatingDialogFrame::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the dialog and the window send events while they are destroyed (their
    // children leaving), when neither may be touched as what it was.
    const QEvent::Type type = event->type();
    if (type != QEvent::Resize && type != QEvent::ChildAdded && type != QEvent::Show)
        return QObject::eventFilter(watched, event);
    if (watched == m_dialogObject && m_edge) {
        if (type == QEvent::Resize) m_edge->setGeometry(m_dialog->rect());
        // Whatever the dialog adds later stays beneath its edge.
        else m_edge->raise();
    } else if (watched == m_windowObject && m_scrim && type == QEvent::Resize) {
        // Raised once: what the window shows later (a toast) comes above the shade.
        m_scrim->setGeometry(m_window->rect());
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vorel
